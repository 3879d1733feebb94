// Block connection in check-only mode (proof of work and merkle root
// skipped, nothing written) of blocks of 500 transactions, each spending one
// pay-to-key-hash output of a prepared coin view. Every block is connected
// on a fresh cache whose best block is its parent. No signature is in the
// cache: "-maxsigcachesize" is 0 while the transactions are signed, and
// connection keeps verified ones out.
//
// Once with nScriptCheckThreads 0 (the connecting thread checks every script
// itself), once with nScriptCheckThreads N = min(cores, 16) and N - 1
// ThreadScriptCheck workers on the process-wide queue; the paired run
// alternates the two and reports transactions per second and their ratio.
//
// The same blocks also go the whole way to the tip: stored in a block file
// and indexed as an accepted block is (its header's proof of work counts as
// checked on acceptance, as it was there), then SetBestChain on the
// connecting thread alone, during initial download: the block read back,
// checked with its merkle root, connected with its undo record written and
// its index entry updated, the coins flushed into pcoinsTip, and its
// transactions, which the memory pool held, taken out of the pool. The
// paired run sets its rate beside check-only ConnectBlock of the same block.
#include "bench/bench_blocks.h"
#include "bench/bench_util.h"
#include "chain/bestchain.h"
#include "chain/mempool.h"
#include "chain/miner.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "support/serialize.h"
#include "support/version.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace bench;

const unsigned int BLOCK_TXS = 500;
const unsigned int BLOCK_COUNT = 4;
const int PARENT_HEIGHT = 100000;

struct BlockFixture : ParentView {
    SpendingBlock blocks[BLOCK_COUNT];
    // Every input script of the blocks as connection checks it: the part of
    // a connection that the script-check threads share.
    std::vector<CScriptCheck> vScriptChecks;

    BlockFixture() : ParentView(uint256(0xbeef), PARENT_HEIGHT)
    {
        DisableSignatureCache();
        const BenchKeys keys(50);
        const int64 nValue = WHOLE_UNIT;
        const int64 nFee = 100000;
        for (unsigned int b = 0; b < BLOCK_COUNT; b++) {
            // One earlier transaction pays every output that the block spends.
            const CTransaction txFund = AddFundingTransaction(viewBase, keys, uint256(b + 1), BLOCK_TXS, nValue);
            const CScript scriptSig = CScript() << (int64)(PARENT_HEIGHT + 1) << (int64)b;
            blocks[b].Build(keys, parent, txFund, scriptSig, keys.Script(b), nFee, b);
        }
        for (const SpendingBlock& block : blocks)
            for (unsigned int i = 1; i < block.block.vtx.size(); i++) {
                const CTransaction& tx = block.block.vtx[i];
                const COutPoint& prevout = tx.vin[0].prevout;
                vScriptChecks.emplace_back(viewBase.GetCoins(prevout.txid).vout[prevout.n].scriptPubKey, tx, 0,
                                           EVAL_NOCACHE | EVAL_P2SH, 0);
            }
    }

    // The script checks of one pass over every block, on this thread.
    bool CheckAllScripts() const
    {
        bool fOk = true;
        for (const CScriptCheck& check : vScriptChecks)
            fOk &= check();
        return fOk;
    }

    // One pass over every block; false when any is refused.
    bool ConnectAll()
    {
        bool fOk = true;
        for (SpendingBlock& block : blocks)
            fOk &= block.Connect(viewBase);
        return fOk;
    }
};

BlockFixture& Fixture()
{
    static BlockFixture fixture;
    return fixture;
}

void BM_ConnectBlock_OneThread(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    nScriptCheckThreads = 0;
    for (auto _ : state)
        if (!f.ConnectAll())
            state.SkipWithError("block refused");
    state.SetItemsProcessed(state.iterations() * BLOCK_COUNT * BLOCK_TXS);
}

void BM_ConnectBlock_AllCores(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    const int nThreads = ThreadsInAll();
    ScriptCheckWorkers workers(nThreads);
    nScriptCheckThreads = nThreads;
    for (auto _ : state)
        if (!f.ConnectAll())
            state.SkipWithError("block refused");
    state.SetItemsProcessed(state.iterations() * BLOCK_COUNT * BLOCK_TXS);
    state.counters["threads"] = nThreads;
}

// state.range(0): the threads, 0 for ThreadsInAll. Fewer show the scaling
// where a shared machine still has them free.
// cpu_all_per_1, which a loaded machine leaves alone, is the processor time
// of every thread of the process with N threads over that with one, for the
// same blocks: above 1 by what waking, handing over and waiting cost.
void BM_ConnectBlock_SpeedUp(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    const int nThreads = state.range(0) > 0 ? (int)state.range(0) : ThreadsInAll();
    ScriptCheckWorkers workers(nThreads);
    const PairedSeconds s = TimePaired(
        state,
        [&f] {
            nScriptCheckThreads = 0;
            return f.ConnectAll();
        },
        [&f, nThreads] {
            nScriptCheckThreads = nThreads;
            return f.ConnectAll();
        },
        "block refused");
    const double nTxs = (double)state.iterations() * BLOCK_COUNT * BLOCK_TXS;
    const double sOne = s.sFirst;
    const double sAll = s.sSecond;
    state.counters["threads"] = nThreads;
    state.counters["tx_per_s_1"] = nTxs / sOne;
    state.counters["tx_per_s_all"] = nTxs / sAll;
    state.counters["ratio"] = sOne / sAll;
    state.counters["ratio_per_thread"] = sOne / sAll / nThreads;

    state.counters["cpu_all_per_1"] = s.sSecondProcessCpu / s.sFirstProcessCpu;
}

// What of a one-thread connection the script-check threads cannot share:
// check-only connection paired with the same blocks' script checks alone,
// on the connecting thread's processor time. serial_fraction s is the share
// outside the checks, amdahl_bound = 1 / (s + (1 - s) / N) the speed-up on N
// threads that it allows when nothing of it overlaps the checks.
void BM_ConnectBlock_SerialFraction(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    nScriptCheckThreads = 0;
    const PairedSeconds s =
        TimePaired(state, [&f] { return f.ConnectAll(); }, [&f] { return f.CheckAllScripts(); }, "block refused");
    const double nSerial = std::max(0.0, 1.0 - s.sSecondCpu / s.sFirstCpu);
    const double nBlocks = (double)state.iterations() * BLOCK_COUNT;
    const int nThreads = ThreadsInAll();
    state.counters["threads"] = nThreads;
    state.counters["serial_fraction"] = nSerial;
    state.counters["serial_us_per_block"] = (s.sFirstCpu - s.sSecondCpu) / nBlocks * 1e6;
    state.counters["amdahl_bound"] = 1.0 / (nSerial + (1.0 - nSerial) / nThreads);
}

// The fixture's blocks in a block file on a throw-away data directory, with
// a block-tree database in memory, their entries as acceptance leaves them.
// Prepare() puts the node back on the parent before each connection: a
// fresh pcoinsTip over the funded view, the pool holding the block's
// transactions, the entry without undo data.
class StoredBlocks
{
public:
    explicit StoredBlocks(BlockFixture& fIn) : f(fIn)
    {
        pblocktree = new CBlockTreeDB(1 << 20, true);
        LOCK(cs_main);
        for (SpendingBlock& b : f.blocks) {
            CValidationState state;
            CDiskBlockPos pos;
            const unsigned int nSize = ::GetSerializeSize(b.block, STREAM_DISK, CLIENT_VERSION_NUMBER);
            if (!FindBlockPos(state, pos, nSize + 8, b.entry.nHeight, b.block.nTime) || !b.block.WriteToDisk(pos))
                throw std::runtime_error("cannot store the blocks");
            b.entry.nFileNum = pos.nFileNum;
            b.entry.nDataOffset = pos.nOffset;
            b.entry.nTxCount = b.block.vtx.size();
            b.entry.nChainTxCount = b.entry.nTxCount;
            b.entry.fWorkChecked = true;
        }
        fImporting = true;
    }
    ~StoredBlocks()
    {
        LOCK(cs_main);
        fImporting = false;
        mempool.clear();
        pindexBest = nullptr;
        f.parent.pnextMain = nullptr;
        delete pcoinsTip;
        pcoinsTip = nullptr;
        delete pblocktree;
        pblocktree = nullptr;
        UnloadBlockIndex();
    }
    StoredBlocks(const StoredBlocks&) = delete;
    StoredBlocks& operator=(const StoredBlocks&) = delete;

    void Prepare(SpendingBlock& b)
    {
        LOCK(cs_main);
        delete pcoinsTip;
        pcoinsTip = new CCoinsViewCache(f.viewBase);
        pindexBest = &f.parent;
        nBestHeight = f.parent.nHeight;
        f.parent.pnextMain = nullptr;
        b.entry.nStatusBits = BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA;
        b.entry.nUndoOffset = 0;
        mempool.clear();
        LOCK(mempool.cs);
        for (unsigned int i = 1; i < b.block.vtx.size(); i++)
            mempool.addUnchecked(b.block.vtx[i].GetHash(), b.block.vtx[i]);
    }

    // The block became the tip, with its undo data, and left the pool empty.
    static bool Connect(SpendingBlock& b)
    {
        LOCK(cs_main);
        CValidationState state;
        return SetBestChain(state, &b.entry) && pindexBest == &b.entry &&
               (b.entry.nStatusBits & BLOCKSTATUS_HAVE_UNDO) && mempool.size() == 0;
    }

private:
    BlockFixture& f;
    TempDataDir datadir;
};

void BM_SetBestChain_VersusCheckOnly(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    nScriptCheckThreads = 0;
    StoredBlocks stored(f);
    unsigned int nBlock = 0;
    SpendingBlock* pblock = &f.blocks[0];
    const PairedSeconds s = TimePaired(
        state,
        [&] {
            pblock = &f.blocks[nBlock++ % BLOCK_COUNT];
            stored.Prepare(*pblock);
        },
        [&] { return StoredBlocks::Connect(*pblock); }, [&] { return pblock->Connect(f.viewBase); },
        "block refused");
    const double nTxs = (double)state.iterations() * BLOCK_TXS;
    state.counters["tx_per_s_setbest"] = nTxs / s.sFirst;
    state.counters["tx_per_s_check"] = nTxs / s.sSecond;
    state.counters["ratio"] = s.sSecond / s.sFirst;
    state.counters["ratio_cpu"] = s.sSecondCpu / s.sFirstCpu;
}

// The merkle tree of a 500-transaction block, the one piece of block
// connection that must finish before the first script check is queued,
// beside the same double SHA-256 hashes over bytes serialized beforehand:
// the difference is what hashing a transaction as it is serialized costs.
void BM_MerkleTree_VersusRawHashes(benchmark::State& state)
{
    const CBlock& block = Fixture().blocks[0].block;
    std::vector<std::vector<char> > vTxBytes;
    for (const CTransaction& tx : block.vtx) {
        CDataStream ss(STREAM_HASH, NET_PROTOCOL_VERSION);
        ss << tx;
        vTxBytes.emplace_back(ss.begin(), ss.end());
    }
    std::vector<uint256> vTree;
    const PairedSeconds s = TimePaired(
        state, [&block] { return block.BuildMerkleTree() == block.hashMerkleRoot; },
        [&] {
            vTree.clear();
            for (const std::vector<char>& v : vTxBytes)
                vTree.push_back(Hash(v.begin(), v.end()));
            size_t j = 0;
            for (size_t nSize = vTxBytes.size(); nSize > 1; nSize = (nSize + 1) / 2) {
                for (size_t i = 0; i < nSize; i += 2) {
                    const uint256& a = vTree[j + i];
                    const uint256& b = vTree[j + std::min(i + 1, nSize - 1)];
                    vTree.push_back(Hash(a.begin(), a.end(), b.begin(), b.end()));
                }
                j += nSize;
            }
            return vTree.back() == block.hashMerkleRoot;
        },
        "the trees differ");
    const double n = (double)state.iterations();
    state.counters["tree_us"] = s.sFirst / n * 1e6;
    state.counters["raw_us"] = s.sSecond / n * 1e6;
    state.counters["raw/tree"] = s.sSecond / s.sFirst;
}

// The block template over the same state: the pool holds a block's 500
// transactions, every one goes into the template, which is then connected
// in check-only mode, on the connecting thread alone.
void BM_CreateNewBlock(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    nScriptCheckThreads = 0;
    StoredBlocks stored(f);
    stored.Prepare(f.blocks[0]);
    const CScript scriptPubKey = CScript() << OP_TRUE;
    for (auto _ : state) {
        std::unique_ptr<CBlockTemplate> ptemplate(CreateNewBlock(scriptPubKey));
        if (ptemplate->block.vtx.size() != BLOCK_TXS + 1)
            state.SkipWithError("the template left transactions out");
    }
    state.SetItemsProcessed(state.iterations() * BLOCK_TXS);
}

} // namespace

BENCHMARK(BM_ConnectBlock_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectBlock_AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectBlock_SpeedUp)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ConnectBlock_SerialFraction)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_SetBestChain_VersusCheckOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CreateNewBlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MerkleTree_VersusRawHashes)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
