// Transactions and blocks of chosen shapes for the rule tests.
#ifndef QUILLMARK_TEST_COMMON_VALIDATION_H
#define QUILLMARK_TEST_COMMON_VALIDATION_H

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/uint256.h"

#include <vector>

// The network form's size, which every size rule counts.
unsigned int TxSize(const CTransaction& tx);
unsigned int BlockSize(const CBlock& block);

// A coinbase with one output of nValue to OP_TRUE and a scriptSig of
// nScriptBytes bytes; the tag makes coinbases of the same shape distinct.
CTransaction MakeCoinbase(int64 nValue = 50 * 100000000LL, unsigned int nScriptBytes = 2, unsigned char nTag = 0);

// Appends inputs that spend outputs nFirstIndex, nFirstIndex + 1, ... of
// txidFrom with scriptSigs of OP_0 only (push-only, canonical), until the
// transaction is exactly nTarget bytes long. The growth needed must be at
// least 44 bytes.
void PadWithInputs(CTransaction& tx, unsigned int nTarget, const uint256& txidFrom, unsigned int nFirstIndex = 0);

// A block of the transactions with the time given and its merkle root set.
CBlock MakeBlock(const std::vector<CTransaction>& vtx, unsigned int nTime);

#endif
