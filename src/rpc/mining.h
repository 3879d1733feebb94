// The mining commands: the built-in miner's switch and statistics, block
// templates and submitted blocks, and the getwork and getworkex work units
// of external miners.
//
// Every command runs under cs_main (and cs_wallet) taken by the dispatcher;
// that lock alone guards the template state of getblocktemplate and the
// two work-unit states, which hold templates they own and the blocks of
// every unit handed out since the best block last moved.
#ifndef QUILLMARK_RPC_MINING_H
#define QUILLMARK_RPC_MINING_H

#include "rpc/json.h"

class CReserveKey;

// The key that the blocks of getwork and getworkex pay, on pwalletMain;
// null without a wallet and after ShutdownRPCMining. It is reserved from
// the pool by the first work template and kept once a solution of it is
// accepted, so that the next template pays a fresh key.
extern CReserveKey* pMiningKey;

// The start-up calls it after the node started and before the RPC server
// does; without a wallet it does nothing.
void InitRPCMining();
// The shutdown calls it after the RPC server stopped: the reserved key goes
// back to the pool, and the templates and work units go with it.
void ShutdownRPCMining();

// The network's hashes per second: the work of the nLookup blocks that end
// at height nHeight (the best block for -1, or for a height not below it)
// over the span of their times. A window of 0 or less reaches back to the
// last multiple of 2016.
json_spirit::Value GetNetworkHashPS(int nLookup, int nHeight);

json_spirit::Value getnetworkhashps(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getgenerate(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value setgenerate(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value gethashespersec(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getmininginfo(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getblocktemplate(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value submitblock(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getwork(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getworkex(const json_spirit::Array& params, bool fWantHelp);

#endif
