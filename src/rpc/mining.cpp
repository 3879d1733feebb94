#include "rpc/mining.h"

#include "chain/accept.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/miner.h"
#include "chain/validation.h"
#include "crypto/bignum.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "rpc/blockchain.h"
#include "rpc/dispatcher.h"
#include "rpc/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace json_spirit;

CReserveKey* pMiningKey = nullptr;

namespace {

// The state of getblocktemplate: the template and what it was built on.
// pindexPrev is null while no template is valid.
struct CTemplateState {
    CBlockIndex* pindexPrev = nullptr;
    unsigned int nTransactionsUpdatedLast = 0;
    int64 nStart = 0;
    std::unique_ptr<CBlockTemplate> pblocktemplate;

    void Clear()
    {
        pindexPrev = nullptr;
        pblocktemplate.reset();
    }
};

// The work units of one command. Several units share a template block; each
// keeps the coinbase scriptSig that gave its own merkle root, since every
// new unit writes a new one into that block.
class CWorkUnits
{
public:
    // The newest template's block with a new extra nonce, time and zero
    // nonce, remembered under its merkle root; a new template first when
    // the best block moved, or a minute after the pool changed.
    CBlock* NewUnit();
    // The block of the unit whose merkle root the 128 bytes (words swapped
    // back) carry, completed with their time and nonce, then checked as a
    // solution. vchCoinbase, when not empty, replaces the coinbase.
    bool Submit(std::vector<unsigned char>& vchData, const std::vector<unsigned char>& vchCoinbase);
    void Clear();

private:
    typedef std::map<uint256, std::pair<CBlock*, CScript> > NewBlockMap;
    NewBlockMap mapNewBlock;
    std::vector<std::unique_ptr<CBlockTemplate> > vNewBlockTemplate;
    CBlockIndex* pindexPrev = nullptr;
    unsigned int nTransactionsUpdatedLast = 0;
    int64 nStart = 0;
    // The newest of vNewBlockTemplate.
    CBlockTemplate* pblocktemplate = nullptr;
    unsigned int nExtraNonce = 0;
};

// Nothing is shared between the three: each command keeps its own.
CTemplateState templateState;
CWorkUnits workUnits;
CWorkUnits workUnitsEx;

// Seconds a template stands after the pool changed; a new best block
// replaces it at once.
const int64 WORK_TEMPLATE_REFRESH_SECONDS = 60;
const int64 BLOCK_TEMPLATE_REFRESH_SECONDS = 5;

void SwapWords(unsigned char* p, size_t nBytes)
{
    for (size_t i = 0; i + 4 <= nBytes; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

// The checks every work command makes first: a peer to send a found block
// to, and a chain that has caught up, or the work would be wasted.
void EnsureMiningUseful()
{
    if (!MinerPeersConnected())
        throw JSONRPCError(RPCERR_NOT_CONNECTED, "Quillmark is not connected!");
    if (IsInitialBlockDownload())
        throw JSONRPCError(RPCERR_DOWNLOADING, "Quillmark is downloading blocks...");
}

uint256 TargetOf(unsigned int nBits)
{
    return CBigNum().SetCompact(nBits).getuint256();
}

// The 256-bit number as a double, most significant byte first.
double WorkAsDouble(const uint256& n)
{
    double d = 0;
    for (int i = (int)n.size() - 1; i >= 0; i--)
        d = d * 256.0 + (double)n.begin()[i];
    return d;
}

template <typename T>
std::string HexOfSerialized(const T& obj)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << obj;
    return HexStr(ss.begin(), ss.end());
}

} // namespace

CBlock* CWorkUnits::NewUnit()
{
    if (pindexPrev != pindexBest || (nTransactionsUpdated != nTransactionsUpdatedLast &&
                                     GetTime() - nStart > WORK_TEMPLATE_REFRESH_SECONDS)) {
        if (pindexPrev != pindexBest) {
            // Every solution on the old best block would be stale.
            mapNewBlock.clear();
            vNewBlockTemplate.clear();
            pblocktemplate = nullptr;
        }
        // Null until the new template stands, so that a failure builds
        // again at the next request.
        pindexPrev = nullptr;
        nTransactionsUpdatedLast = nTransactionsUpdated;
        CBlockIndex* pindexPrevNew = pindexBest;
        nStart = GetTime();
        std::unique_ptr<CBlockTemplate> pnew(pMiningKey != nullptr ? CreateNewBlockWithKey(*pMiningKey) : nullptr);
        if (!pnew)
            throw JSONRPCError(RPCERR_NO_MEMORY, "Out of memory");
        pblocktemplate = pnew.get();
        vNewBlockTemplate.push_back(std::move(pnew));
        pindexPrev = pindexPrevNew;
    }

    CBlock* pblock = &pblocktemplate->block;
    pblock->UpdateTime(pindexPrev);
    pblock->nNonce = 0;
    IncrementExtraNonce(pblock, pindexPrev, nExtraNonce);
    mapNewBlock[pblock->hashMerkleRoot] = std::make_pair(pblock, pblock->vtx[0].vin[0].scriptSig);
    return pblock;
}

bool CWorkUnits::Submit(std::vector<unsigned char>& vchData, const std::vector<unsigned char>& vchCoinbase)
{
    // Back to the serialized header in bytes 0 to 79.
    SwapWords(vchData.data(), vchData.size());
    uint256 hashMerkleRoot;
    std::memcpy(hashMerkleRoot.begin(), &vchData[36], 32);
    NewBlockMap::const_iterator it = mapNewBlock.find(hashMerkleRoot);
    if (it == mapNewBlock.end())
        return false;
    CBlock* pblock = it->second.first;
    std::memcpy(&pblock->nTime, &vchData[68], 4);
    std::memcpy(&pblock->nNonce, &vchData[76], 4);

    if (vchCoinbase.empty()) {
        pblock->vtx[0].vin[0].scriptSig = it->second.second;
    } else {
        // Read apart from the block: a transaction that fails half-way, or
        // has no input for later units to write their scriptSig into, must
        // not replace the coinbase that the template's other units share.
        CTransaction txCoinbase;
        CDataStream ss(vchCoinbase, STREAM_NETWORK, NET_PROTOCOL_VERSION);
        ss >> txCoinbase;
        if (txCoinbase.vin.empty())
            return false;
        pblock->vtx[0] = std::move(txCoinbase);
    }
    pblock->hashMerkleRoot = pblock->BuildMerkleTree();

    assert(pwalletMain != nullptr);
    // Units are only handed out while the key exists; Clear drops them with it.
    assert(pMiningKey != nullptr);
    return CheckWork(pblock, *pwalletMain, *pMiningKey);
}

void CWorkUnits::Clear()
{
    mapNewBlock.clear();
    vNewBlockTemplate.clear();
    pindexPrev = nullptr;
    pblocktemplate = nullptr;
}

void InitRPCMining()
{
    if (pwalletMain == nullptr)
        return;
    pMiningKey = new CReserveKey(pwalletMain);
}

void ShutdownRPCMining()
{
    // The console may still call in: the states need the lock they always
    // have.
    LOCK(cs_main);
    templateState.Clear();
    workUnits.Clear();
    workUnitsEx.Clear();
    if (pMiningKey == nullptr)
        return;
    pMiningKey->ReturnKey();
    delete pMiningKey;
    pMiningKey = nullptr;
}

Value GetNetworkHashPS(int nLookup, int nHeight)
{
    CBlockIndex* pindexEnd = pindexBest;
    if (nHeight >= 0 && nHeight < nBestHeight)
        pindexEnd = FindBlockByHeight(nHeight);
    if (pindexEnd == nullptr || pindexEnd->nHeight == 0)
        return (int64)0;

    // Back to the block after the last multiple of 2016, although the
    // target changes every 1440 blocks: callers know the window by this.
    if (nLookup <= 0)
        nLookup = pindexEnd->nHeight % 2016 + 1;
    if (nLookup > pindexEnd->nHeight)
        nLookup = pindexEnd->nHeight;

    // Block times need not rise: the span is that of the whole window.
    CBlockIndex* pindexStart = pindexEnd;
    int64 nMinTime = pindexStart->GetBlockTime();
    int64 nMaxTime = nMinTime;
    for (int i = 0; i < nLookup; i++) {
        pindexStart = pindexStart->pprev;
        const int64 nTime = pindexStart->GetBlockTime();
        nMinTime = std::min(nMinTime, nTime);
        nMaxTime = std::max(nMaxTime, nTime);
    }
    if (nMinTime == nMaxTime)
        return (int64)0;

    const double dWork = WorkAsDouble(pindexEnd->nTotalWork - pindexStart->nTotalWork);
    return (int64)(dWork / (double)(nMaxTime - nMinTime));
}

Value getnetworkhashps(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error(
            "getnetworkhashps [blocks] [height]\n"
            "Returns the estimated network hashes per second based on the last 120 blocks.\n"
            "Pass in [blocks] to override # of blocks, -1 specifies since last difficulty change.\n"
            "Pass in [height] to estimate the network speed at the time when a certain block was found.");
    return GetNetworkHashPS(params.size() > 0 ? params[0].get_int() : 120, params.size() > 1 ? params[1].get_int() : -1);
}

Value getgenerate(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error("getgenerate\nReturns true or false.");
    if (pMiningKey == nullptr)
        return false;
    return GetBoolArg("-gen", false);
}

Value setgenerate(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "setgenerate <generate> [genproclimit]\n"
            "<generate> is true or false to turn generation on or off.\n"
            "Generation is limited to [genproclimit] processors, -1 is unlimited.");

    bool fGenerate = params[0].get_bool();
    if (params.size() > 1) {
        const int nGenProcLimit = params[1].get_int();
        ForceSetArg("-genproclimit", strprintf("%d", nGenProcLimit));
        if (nGenProcLimit == 0)
            fGenerate = false;
    }
    ForceSetArg("-gen", fGenerate ? "1" : "0");

    assert(pwalletMain != nullptr);
    // The dispatcher holds cs_main and cs_wallet, which stopping threads
    // need on their way out: they are joined later, by JoinMinerThreads.
    GenerateVantrels(fGenerate, pwalletMain, true);
    return Value::null;
}

Value gethashespersec(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error(
            "gethashespersec\n"
            "Returns a recent hashes per second performance measurement while generating.");
    // A window not restarted for 8 seconds: the miner stopped, or never ran.
    if (GetTimeMillis() - nHPSTimerStart > 8000)
        return (int64)0;
    return (int64)dHashesPerSec;
}

Value getmininginfo(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error("getmininginfo\nReturns an object containing mining-related information.");

    Object obj;
    obj.emplace_back("blocks", (int)nBestHeight);
    obj.emplace_back("currentblocksize", (int64)nLastBlockSize);
    obj.emplace_back("currentblocktx", (int64)nLastBlockTx);
    obj.emplace_back("difficulty", GetDifficulty());
    obj.emplace_back("errors", GetWarnings("statusbar"));
    obj.emplace_back("generate", GetBoolArg("-gen", false));
    obj.emplace_back("genproclimit", ClampIntArg(GetArg("-genproclimit", (int64)-1), INT_MIN, INT_MAX));
    obj.emplace_back("hashespersec", gethashespersec(params, false));
    obj.emplace_back("networkhashps", getnetworkhashps(params, false));
    obj.emplace_back("pooledtx", (uint64)mempool.size());
    obj.emplace_back("testnet", fTestNet);
    return obj;
}

Value getblocktemplate(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error(
            "getblocktemplate [params]\n"
            "Returns data needed to construct a block to work on:\n"
            "  \"version\" : block version\n"
            "  \"previousblockhash\" : hash of current highest block\n"
            "  \"transactions\" : contents of non-coinbase transactions that should be included in the next block\n"
            "  \"coinbaseaux\" : data that should be included in coinbase\n"
            "  \"coinbasevalue\" : maximum allowable input to coinbase transaction, including the generation award "
            "and transaction fees\n"
            "  \"target\" : hash target\n"
            "  \"mintime\" : minimum timestamp appropriate for next block\n"
            "  \"curtime\" : current timestamp\n"
            "  \"mutable\" : list of ways the block template may be changed\n"
            "  \"noncerange\" : range of valid nonces\n"
            "  \"sigoplimit\" : limit of sigops in blocks\n"
            "  \"sizelimit\" : limit of block size\n"
            "  \"bits\" : compressed target of next block\n"
            "  \"height\" : height of the next block\n"
            "See https://github.com/bitcoin/bips/blob/master/bip-0022.mediawiki for the whole block-template protocol.");

    std::string strMode = "template";
    if (params.size() > 0) {
        const Value& modeval = find_value(params[0].get_obj(), "mode");
        if (modeval.type() == str_type)
            strMode = modeval.get_str();
        else if (!modeval.is_null())
            throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid mode");
    }
    if (strMode != "template")
        throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid mode");

    EnsureMiningUseful();

    CTemplateState& s = templateState;
    if (s.pindexPrev != pindexBest || (nTransactionsUpdated != s.nTransactionsUpdatedLast &&
                                       GetTime() - s.nStart > BLOCK_TEMPLATE_REFRESH_SECONDS)) {
        // Null until the new template stands, so that a failure builds
        // again at the next call.
        s.pindexPrev = nullptr;
        s.nTransactionsUpdatedLast = nTransactionsUpdated;
        CBlockIndex* pindexPrevNew = pindexBest;
        s.nStart = GetTime();
        s.pblocktemplate.reset();
        // The caller writes its own coinbase: this one only has to connect.
        s.pblocktemplate.reset(CreateNewBlock(CScript() << OP_TRUE));
        if (!s.pblocktemplate)
            throw JSONRPCError(RPCERR_NO_MEMORY, "Out of memory");
        s.pindexPrev = pindexPrevNew;
    }
    CBlockTemplate& blocktemplate = *s.pblocktemplate;
    CBlock& block = blocktemplate.block;
    block.UpdateTime(s.pindexPrev);
    block.nNonce = 0;

    Array transactions;
    transactions.reserve(block.vtx.size());
    std::map<uint256, int64> mapTxIndex;
    for (size_t i = 0; i < block.vtx.size(); i++) {
        const CTransaction& tx = block.vtx[i];
        const uint256 txid = tx.GetHash();
        mapTxIndex[txid] = (int64)i;
        if (tx.IsCoinBase())
            continue;

        Object entry;
        entry.emplace_back("data", HexOfSerialized(tx));
        entry.emplace_back("hash", txid.GetHex());
        Array deps;
        for (const CTxIn& txin : tx.vin) {
            std::map<uint256, int64>::const_iterator it = mapTxIndex.find(txin.prevout.txid);
            if (it != mapTxIndex.end())
                deps.push_back(it->second);
        }
        entry.emplace_back("depends", std::move(deps));
        entry.emplace_back("fee", blocktemplate.vFees[i]);
        entry.emplace_back("sigops", blocktemplate.vSigOps[i]);
        transactions.push_back(std::move(entry));
    }

    Object aux;
    aux.emplace_back("flags", HexStr(COINBASE_FLAGS.begin(), COINBASE_FLAGS.end()));

    static const Array aMutable = {"time", "transactions", "prevblock"};

    Object result;
    result.emplace_back("version", block.nVersion);
    result.emplace_back("previousblockhash", block.hashPrevBlock.GetHex());
    result.emplace_back("transactions", std::move(transactions));
    result.emplace_back("coinbaseaux", std::move(aux));
    result.emplace_back("coinbasevalue", (int64)block.vtx[0].vout[0].nValue);
    result.emplace_back("target", TargetOf(block.nBits).GetHex());
    result.emplace_back("mintime", s.pindexPrev->GetMedianTimePast() + 1);
    result.emplace_back("mutable", aMutable);
    result.emplace_back("noncerange", "00000000ffffffff");
    result.emplace_back("sigoplimit", (int64)MAX_BLOCK_SIGOPS_COUNT);
    result.emplace_back("sizelimit", (int64)MAX_BLOCK_BYTES);
    result.emplace_back("curtime", (int64)block.nTime);
    result.emplace_back("bits", HexBits(block.nBits));
    result.emplace_back("height", (int64)(s.pindexPrev->nHeight + 1));
    return result;
}

Value submitblock(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "submitblock <hex data> [optional-params-obj]\n"
            "[optional-params-obj] parameter is currently ignored.\n"
            "Attempts to submit new block to network.\n"
            "See https://github.com/bitcoin/bips/blob/master/bip-0022.mediawiki for the whole block-template protocol.");

    const std::vector<unsigned char> vchBlock = ParseHex(params[0].get_str());
    CDataStream ssBlock(vchBlock, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CBlock block;
    try {
        ssBlock >> block;
    } catch (const std::exception&) {
        throw JSONRPCError(RPCERR_BAD_DATA, "Block decode failed");
    }

    CValidationState state;
    if (!ProcessBlock(state, nullptr, &block))
        return "rejected";
    return Value::null;
}

namespace {

// The 128 bytes of a solution; the coinbase bytes come first, so that a
// second parameter of the wrong kind fails before the length does.
Value SubmitWork(CWorkUnits& units, const Array& params)
{
    std::vector<unsigned char> vchData = ParseHex(params[0].get_str());
    std::vector<unsigned char> vchCoinbase;
    if (params.size() > 1)
        vchCoinbase = ParseHex(params[1].get_str());
    if (vchData.size() != 128)
        throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter");
    return units.Submit(vchData, vchCoinbase);
}

// A new unit of the command's state, formatted.
struct CWorkUnitBuffers {
    CBlock* pblock;
    unsigned char pmidstate[32];
    unsigned char pdata[128];
    unsigned char phash1[64];
    uint256 hashTarget;

    explicit CWorkUnitBuffers(CWorkUnits& units) : pblock(units.NewUnit())
    {
        FormatHashBuffers(pblock, (char*)pmidstate, (char*)pdata, (char*)phash1);
        hashTarget = TargetOf(pblock->nBits);
    }

    std::string Data() const { return HexStr(pdata, pdata + sizeof(pdata)); }
    // Least significant byte first.
    std::string Target() const { return HexStr(hashTarget.begin(), hashTarget.end()); }
};

} // namespace

Value getwork(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error(
            "getwork [data]\n"
            "If [data] is not specified, returns formatted hash data to work on:\n"
            "  \"midstate\" : precomputed hash state after hashing the first half of the data (DEPRECATED)\n"
            "  \"data\" : block data\n"
            "  \"hash1\" : formatted hash buffer for second hash (DEPRECATED)\n"
            "  \"target\" : little endian hash target\n"
            "If [data] is specified, tries to solve the block and returns true if it was successful.");

    EnsureMiningUseful();
    if (params.size() > 0)
        return SubmitWork(workUnits, params);

    const CWorkUnitBuffers unit(workUnits);
    Object result;
    result.emplace_back("midstate", HexStr(unit.pmidstate, unit.pmidstate + sizeof(unit.pmidstate)));
    result.emplace_back("data", unit.Data());
    result.emplace_back("hash1", HexStr(unit.phash1, unit.phash1 + sizeof(unit.phash1)));
    result.emplace_back("target", unit.Target());
    return result;
}

Value getworkex(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error(
            "getworkex [data, coinbase]\n"
            "If [data, coinbase] is not specified, returns extended work data.\n");

    EnsureMiningUseful();
    if (params.size() > 0)
        return SubmitWork(workUnitsEx, params);

    const CWorkUnitBuffers unit(workUnitsEx);
    Array merkle;
    for (const uint256& hash : unit.pblock->GetTxBranch(0)) {
        OutputDebugStringF("%s\n", hash.GetHex().c_str());
        merkle.push_back(HexStr(hash.begin(), hash.end()));
    }

    Object result;
    result.emplace_back("data", unit.Data());
    result.emplace_back("target", unit.Target());
    result.emplace_back("coinbase", HexOfSerialized(unit.pblock->vtx[0]));
    result.emplace_back("merkle", std::move(merkle));
    return result;
}
