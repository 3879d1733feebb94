// An external miner for tests: it solves getwork units the way a mining
// program does, from the unit's texts alone.
#ifndef QUILLMARK_TEST_COMMON_WORKUNIT_H
#define QUILLMARK_TEST_COMMON_WORKUNIT_H

#include <string>

// The unit's "data" (256 hex digits) with a nonce whose scrypt hash meets
// "target" (64 hex digits, least significant byte first), written back
// into word 19 as a miner submits it. The words are swapped back to the
// header and the nonces scanned from 0 with the node's fastest scrypt, in
// batches of 256 shared by nThreads threads (0: one per core). The lowest
// solving nonce wins, so the answer does not depend on the threads. Empty
// when the texts do not parse or no nonce of the 2^32 solves.
std::string SolveWorkUnit(const std::string& strDataHex, const std::string& strTargetHex, unsigned int nThreads = 0);

#endif
