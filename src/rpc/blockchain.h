// Commands that read the block chain, the coin set and the memory pool,
// check the chain database and set the wallet's fee rate. Every one runs
// under cs_main (and cs_wallet) taken by the dispatcher; getrawmempool and
// gettxout take mempool.cs inside.
#ifndef QUILLMARK_RPC_BLOCKCHAIN_H
#define QUILLMARK_RPC_BLOCKCHAIN_H

#include "rpc/json.h"

class CBlock;
class CBlockIndex;

// The target of the block's bits as a multiple of the easiest one (bits
// 0x1d00ffff); the best block's when pindex is null, 1.0 without a chain.
double GetDifficulty(const CBlockIndex* pindex = nullptr);

// The block with its place in the chain; pindex is the block's entry.
json_spirit::Object blockToJSON(const CBlock& block, const CBlockIndex* pindex);

json_spirit::Value getblockcount(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getbestblockhash(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getdifficulty(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getrawmempool(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getblock(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getblockhash(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value settxfee(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value gettxoutsetinfo(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value gettxout(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value verifychain(const json_spirit::Array& params, bool fWantHelp);

#endif
