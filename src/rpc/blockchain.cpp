#include "rpc/blockchain.h"

#include "chain/coins.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "primitives/block.h"
#include "rpc/dispatcher.h"
#include "rpc/encode.h"
#include "rpc/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <climits>
#include <stdexcept>
#include <vector>

using namespace json_spirit;

double GetDifficulty(const CBlockIndex* pindex)
{
    if (pindex == nullptr)
        pindex = pindexBest;
    if (pindex == nullptr)
        return 1.0;

    int nShift = (pindex->nBits >> 24) & 0xff;
    double dDiff = 65535.0 / (double)(pindex->nBits & 0x00ffffff);
    while (nShift < 29) {
        dDiff *= 256.0;
        nShift++;
    }
    while (nShift > 29) {
        dDiff /= 256.0;
        nShift--;
    }
    return dDiff;
}

Object blockToJSON(const CBlock& block, const CBlockIndex* pindex)
{
    Object result;
    result.emplace_back("hash", block.GetHash().GetHex());
    // Off the main chain the block's coinbase has no depth.
    result.emplace_back("confirmations", pindex->IsOnMainChain() ? nBestHeight - pindex->nHeight + 1 : -1);
    result.emplace_back("size", (int)::GetSerializeSize(block, STREAM_NETWORK, NET_PROTOCOL_VERSION));
    result.emplace_back("height", pindex->nHeight);
    result.emplace_back("version", block.nVersion);
    result.emplace_back("merkleroot", block.hashMerkleRoot.GetHex());
    Array txs;
    txs.reserve(block.vtx.size());
    for (const CTransaction& tx : block.vtx)
        txs.push_back(tx.GetHash().GetHex());
    result.emplace_back("tx", std::move(txs));
    result.emplace_back("time", (int64)block.nTime);
    result.emplace_back("nonce", block.nNonce);
    result.emplace_back("bits", HexBits(block.nBits));
    result.emplace_back("difficulty", GetDifficulty(pindex));
    if (pindex->pprev != nullptr)
        result.emplace_back("previousblockhash", pindex->pprev->GetBlockHash().GetHex());
    if (pindex->pnextMain != nullptr)
        result.emplace_back("nextblockhash", pindex->pnextMain->GetBlockHash().GetHex());
    return result;
}

Value getblockcount(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error("getblockcount\nReturns the number of blocks in the longest block chain.");
    return nBestHeight.load();
}

Value getbestblockhash(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error("getbestblockhash\nReturns the hash of the best (tip) block in the longest block chain.");
    return hashBestChain.GetHex();
}

Value getdifficulty(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error(
            "getdifficulty\nReturns the proof-of-work difficulty as a multiple of the minimum difficulty.");
    return GetDifficulty();
}

Value getrawmempool(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error("getrawmempool\nReturns all transaction ids in memory pool.");
    std::vector<uint256> vtxid;
    mempool.queryHashes(vtxid);
    Array a;
    a.reserve(vtxid.size());
    for (const uint256& hash : vtxid)
        a.push_back(hash.GetHex());
    return a;
}

Value getblockhash(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("getblockhash <index>\nReturns hash of block in best-block-chain at <index>.");
    const int nHeight = params[0].get_int();
    if (nHeight < 0 || nHeight > nBestHeight)
        throw std::runtime_error("Block number out of range.");
    return FindBlockByHeight(nHeight)->GetBlockHash().GetHex();
}

Value getblock(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error("getblock <hash> [verbose=true]\nIf verbose is false, returns a string that is "
                                 "serialized, hex-encoded data for block <hash>.\nIf verbose is true, returns an "
                                 "Object with information about block <hash>.");
    const uint256 hash(params[0].get_str());
    bool fVerbose = true;
    if (params.size() > 1)
        fVerbose = params[1].get_bool();

    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hash);
    if (mi == mapBlockIndex.end() || mi->second == nullptr)
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Block not found");
    const CBlockIndex* pindex = mi->second;
    CBlock block;
    // A failed read leaves the block empty or half read: never answer that.
    if (!block.ReadFromDisk(pindex))
        throw JSONRPCError(RPCERR_GENERAL, "Can't read block from disk");

    if (!fVerbose) {
        CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
        ss << block;
        return HexStr(ss.begin(), ss.end());
    }
    return blockToJSON(block, pindex);
}

Value settxfee(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("settxfee <amount QMR/KB>\n<amount> is a real and is rounded to the nearest "
                                 "0.00000001 QMR per KB");
    int64 nAmount = 0;
    if (params[0].get_real() != 0.0)
        nAmount = AmountFromValue(params[0]);
    nTransactionFee = nAmount;
    return true;
}

Value gettxoutsetinfo(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error("gettxoutsetinfo\nReturns statistics about the unspent transaction output set.");
    Object ret;
    CCoinsStats stats;
    if (pcoinsTip->GetStats(stats)) {
        ret.emplace_back("height", stats.nHeight);
        ret.emplace_back("bestblock", stats.hashBestBlock.GetHex());
        ret.emplace_back("transactions", stats.nTxWithCoins);
        ret.emplace_back("txouts", stats.nOutputs);
        ret.emplace_back("bytes_serialized", stats.nSerializedBytes);
        ret.emplace_back("hash_serialized", stats.hashCoinSet.GetHex());
        ret.emplace_back("total_amount", ValueFromAmount(stats.nTotalValue));
    }
    return ret;
}

Value gettxout(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 2 || params.size() > 3)
        throw std::runtime_error("gettxout <txid> <n> [includemempool=true]\nReturns details about an unspent "
                                 "transaction output.");
    const uint256 hash(params[0].get_str());
    const int n = params[1].get_int();
    bool fMempool = true;
    if (params.size() > 2)
        fMempool = params[2].get_bool();

    CCoins coins;
    if (fMempool) {
        LOCK(mempool.cs);
        CCoinsViewMemPool view(*pcoinsTip, mempool);
        if (!view.GetCoins(hash, coins))
            return Value::null;
        mempool.pruneSpent(hash, coins);
    } else if (!pcoinsTip->GetCoins(hash, coins)) {
        return Value::null;
    }
    if (n < 0 || !coins.IsAvailable((unsigned int)n))
        return Value::null;

    const CBlockIndex* pindexCoins = pcoinsTip->GetBestBlock();
    const int nTipHeight = pindexCoins != nullptr ? pindexCoins->nHeight : -1;
    Object ret;
    ret.emplace_back("bestblock", pindexCoins != nullptr ? pindexCoins->GetBlockHash().GetHex() : uint256(0).GetHex());
    ret.emplace_back("confirmations", coins.nHeight == POOL_COINS_HEIGHT ? 0 : nTipHeight - coins.nHeight + 1);
    const CTxOut& txout = coins.vout[n];
    ret.emplace_back("value", ValueFromAmount(txout.nValue));
    Object o;
    ScriptPubKeyToJSON(txout.scriptPubKey, o);
    ret.emplace_back("scriptPubKey", std::move(o));
    ret.emplace_back("version", coins.nVersion);
    ret.emplace_back("coinbase", coins.fFromCoinbase);
    return ret;
}

Value verifychain(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error("verifychain [check level] [num blocks]\nVerifies blockchain database.");
    int nCheckLevel = ClampIntArg(GetArg("-checklevel", 3), INT_MIN, INT_MAX);
    int nCheckDepth = ClampIntArg(GetArg("-checkblocks", 288), INT_MIN, INT_MAX);
    if (params.size() > 0)
        nCheckLevel = params[0].get_int();
    if (params.size() > 1)
        nCheckDepth = params[1].get_int();
    return VerifyDB(nCheckLevel, nCheckDepth);
}
