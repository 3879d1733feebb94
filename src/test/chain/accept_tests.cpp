// Block acceptance: the rules that need the parent, known blocks, orphans
// from peers and from imports with the bound on the orphan store, and the
// announcement of a new tip.
#include "chain/accept.h"

#include "chain/main.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "net/node.h"
#include "net/protocol.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/chain.h"
#include "test/common/test_quillmark.h"
#include "test/common/validation.h"

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Gives the whole log line, prefix and newline included, because several tests compare the log for
// equality. A timestamp in front would break those comparisons, so AcceptRulesTest switches
// fLogTimestamps off.
std::string ErrorLine(const std::string& strText)
{
    return "ERROR: " + strText + "\n";
}

//
// The rules of AcceptBlock on a synthetic index: a block that passes them
// all goes on to reserve its space, which a full disk refuses, so nothing
// is stored.
//

uint64 NoFreeSpace(const boost::filesystem::path&)
{
    return 0;
}

// Replaces process-wide state for each test: the free-space source, the block tree database and
// the timestamp flag. TearDown removes the database and the stub before the base class takes down
// its own part, the reverse of the order in SetUp.
class AcceptRulesTest : public NodeStateTest
{
protected:
    RecordingUIHandler ui;

    void SetUp() override
    {
        NodeStateTest::SetUp();
        fLogTimestamps = false;
        SetFreeDiskSpaceSource(NoFreeSpace);
        pblocktree = new CBlockTreeDB(1 << 20, true);
    }
    void TearDown() override
    {
        delete pblocktree;
        // The global is cleared along with the delete, so that nothing run later can reach the
        // freed database through it.
        pblocktree = nullptr;
        SetFreeDiskSpaceSource(nullptr);
        // A shutdown requested while a test ran must not carry over into the next one, since the
        // flag belongs to the process.
        fRequestShutdown = false;
        NodeStateTest::TearDown();
    }
};

// Moves every entry above the genesis entry up so that the tip is at
// nTipHeight: the rules read heights, times and bits of the parent and its
// ancestors only.
void LiftHeights(TestChain& chain, int nTipHeight)
{
    // With a tip at height 12 and a target of 20 the shift is 8, so the entry at height 1 moves to
    // 9 and the tip to 20.
    const int nShift = nTipHeight - chain.Tip()->nHeight;
    // The walk ends at the entry without a parent, so genesis keeps its height and the gap opens
    // directly above it. Links, times and bits stay as they were.
    for (CBlockIndex* pindex = chain.Tip(); pindex->pprev != nullptr; pindex = pindex->pprev)
        pindex->nHeight += nShift;
    // The global best height has to follow the lifted tip, or code that reads it would see the old
    // height.
    nBestHeight = chain.Tip()->nHeight;
}

// One block offered to AcceptBlock and the outcome expected of it. An empty strError doesn't mean
// acceptance: the block then has to get as far as the disk-space failure.
struct RuleCase {
    const char* name;
    bool fTestNet;
    // Height of the parent, the tip of the synthetic chain.
    int nParentHeight;
    int nVersion;
    // Changes the block built on the tip before it is offered.
    std::function<void(CBlock&, const CBlockIndex*)> adjust;
    // The refusal's text; empty when the block passes every rule.
    std::string strError;
    // Compared only when strError is set; a case that passes the rules ends in an error state,
    // which is checked without a score.
    int nScore;
};

// The cast selects the script's integer push, which writes a length byte and then the number, low
// byte first. 710000 is 0x0ad570 and becomes 03 70 d5 0a, the same bytes that one of the cases
// spells out by hand.
CScript HeightPush(int nHeight)
{
    return CScript() << (int64)nHeight;
}

// Needs a coinbase with an input already in place. The change alters the transaction's hash, so
// the merkle root has to be built afterwards.
void SetCoinbaseScript(CBlock& block, const CScript& script)
{
    block.vtx[0].vin[0].scriptSig = script;
}

TEST_F(AcceptRulesTest, RulesAgainstTheParentInOrder)
{
    // A transaction final only above this height: non-final at exactly it.
    auto AddLockedTx = [](CBlock& block, unsigned int nLockTime) {
        CTransaction tx;
        // The sequence number 0 matters: an input with the maximum sequence would make the
        // transaction final whatever its lock time. The spent output is made up, which does no
        // harm because these cases end before inputs are looked up.
        tx.vin.push_back(CTxIn(COutPoint(uint256(7), 0), CScript(), 0));
        tx.vout.push_back(CTxOut(WHOLE_UNIT, CScript() << OP_TRUE));
        tx.nLockTime = nLockTime;
        block.vtx.push_back(tx);
    };
    // The new block's height is the parent's plus one. Parent 20 gives block 21, so lock time 21
    // is refused and 20 passes. Parent 709998 gives block 709999, the last height for version 1 on
    // the main network, and parent 709999 gives 710000, where it is refused. On the test network
    // the same edge lies at 400000.
    const std::vector<RuleCase> vCases = {
        {"passes", false, 20, 1, nullptr, "", 0},
        {"unknown parent", false, 20, 1, [](CBlock& b, const CBlockIndex*) { b.hashPrevBlock = uint256(0xbeef); },
         "AcceptBlock() : prev block not found", 10},
        {"bits not the required ones", false, 20, 1,
         [](CBlock& b, const CBlockIndex*) { b.nBits = 0x1d00ffff; }, "AcceptBlock() : incorrect proof of work", 100},
        {"time equal to the median time past", false, 20, 1,
         [](CBlock& b, const CBlockIndex* p) { b.nTime = (unsigned int)p->GetMedianTimePast(); },
         "AcceptBlock() : block's timestamp is too early", 0},
        {"time one second after the median time past", false, 20, 1,
         [](CBlock& b, const CBlockIndex* p) { b.nTime = (unsigned int)p->GetMedianTimePast() + 1; }, "", 0},
        // Finality is judged at the new block's height, not its parent's.
        {"lock time at the block's height", false, 20, 1,
         [&](CBlock& b, const CBlockIndex*) { AddLockedTx(b, 21); }, "AcceptBlock() : contains a non-final transaction",
         10},
        {"lock time below the block's height", false, 20, 1, [&](CBlock& b, const CBlockIndex*) { AddLockedTx(b, 20); },
         "", 0},
        {"version 1 below the switch height", false, 709998, 1, nullptr, "", 0},
        {"version 1 at the switch height", false, 709999, 1, nullptr, "AcceptBlock() : rejected nVersion=1 block", 0},
        {"version 2 with the height pushed first", false, 709999, 2,
         [](CBlock& b, const CBlockIndex*) { SetCoinbaseScript(b, HeightPush(710000) << OP_TRUE); }, "", 0},
        {"version 2 with the push of 03 70 d5 0a", false, 709999, 2,
         [](CBlock& b, const CBlockIndex*) {
             // These bytes become the script as they stand, without another push around them, so
             // the case pins the encoding independently of HeightPush.
             const std::vector<unsigned char> v = ParseHex("0370d50a");
             SetCoinbaseScript(b, CScript(v.begin(), v.end()));
         },
         "", 0},
        {"version 2 with the parent's height", false, 709999, 2,
         [](CBlock& b, const CBlockIndex*) { SetCoinbaseScript(b, HeightPush(709999)); },
         "AcceptBlock() : block height mismatch in coinbase", 100},
        {"version 2 with the height cut short", false, 709999, 2,
         [](CBlock& b, const CBlockIndex*) {
             // The first byte announces three bytes but only two follow, so the script is shorter
             // than the full height push it has to begin with.
             const std::vector<unsigned char> v = ParseHex("0370d5");
             SetCoinbaseScript(b, CScript(v.begin(), v.end()));
         },
         "AcceptBlock() : block height mismatch in coinbase", 100},
        {"version 2 below the switch height needs no height", false, 709998, 2, nullptr, "", 0},
        {"test network: version 1 at its switch height", true, 399999, 1, nullptr,
         "AcceptBlock() : rejected nVersion=1 block", 0},
        {"test network: version 1 below it", true, 399998, 1, nullptr, "", 0},
    };

    for (const RuleCase& c : vCases) {
        SCOPED_TRACE(c.name);
        // Set before the chain is built and the required bits are computed, so that the whole case
        // runs under one network's rules.
        fTestNet = c.fTestNet;
        {
            // Every block is the first of an empty file: it needs a new chunk.
            LOCK(cs_LastBlockFile);
            infoLastBlockFile.SetNull();
        }
        // Each case gets its own chain because LiftHeights rewrites the heights in the index
        // entries.
        TestChain chain(12);
        LiftHeights(chain, c.nParentHeight);
        const CBlockIndex* pindexPrev = chain.Tip();

        CBlock block;
        block.vtx.push_back(MakeCoinbase(WHOLE_UNIT, 4, 1));
        block.nVersion = c.nVersion;
        block.hashPrevBlock = pindexPrev->GetBlockHash();
        block.nTime = pindexPrev->nTime + 60;
        // Computed once the time is set, as the block itself is an argument, and before adjust, so
        // that a case can put wrong bits in place.
        block.nBits = GetNextWorkRequired(pindexPrev, &block);
        if (c.adjust)
            c.adjust(block, pindexPrev);
        // Comes after adjust, which may add a transaction or change the coinbase. The root is part
        // of the header, so the block's hash is final only from here on.
        block.hashMerkleRoot = block.BuildMerkleTree();

        DebugLogTail log;
        CValidationState state;
        LOCK(cs_main);
        // False is expected in every case, also for blocks that pass the rules, because those fail
        // for lack of disk space. The state and the log below tell the two outcomes apart.
        EXPECT_FALSE(block.AcceptBlock(state));
        EXPECT_EQ(mapBlockIndex.count(block.GetHash()), 0u);
        if (c.strError.empty()) {
            // A full disk is the node's own trouble, so the state must report an error rather than
            // an invalid block. The log is searched instead of compared, which leaves room for
            // other lines around the expected one.
            EXPECT_TRUE(state.IsError());
            EXPECT_NE(log.Read().find(ErrorLine("AcceptBlock() : FindBlockPos failed")), std::string::npos) << log.Read();
        } else {
            // Starts at a value no case expects, so a score that was never filled in can't pass
            // for 0.
            int nScore = -1;
            EXPECT_TRUE(state.IsInvalid(nScore));
            EXPECT_EQ(nScore, c.nScore);
            EXPECT_EQ(log.Read(), ErrorLine(c.strError));
        }
    }
}

TEST_F(AcceptRulesTest, KnownBlockIsRefusedFirst)
{
    CBlock block;
    block.vtx.push_back(MakeCoinbase(WHOLE_UNIT, 4, 1));
    // The parent is unknown as well. If that rule ran first, the result would be "prev block not
    // found" with score 10, so the expected text and score 0 prove the order.
    block.hashPrevBlock = uint256(0xbeef);
    CBlockIndex* pindex = InsertBlockIndex(block.GetHash());

    DebugLogTail log;
    CValidationState state;
    {
        LOCK(cs_main);
        EXPECT_FALSE(block.AcceptBlock(state));
    }
    int nScore = -1;
    EXPECT_TRUE(state.IsInvalid(nScore));
    EXPECT_EQ(nScore, 0);
    EXPECT_EQ(log.Read(), ErrorLine("AcceptBlock() : block already in mapBlockIndex"));
    // The entry leaves the map before it is deleted, so that the global index doesn't keep a
    // dangling pointer.
    mapBlockIndex.erase(block.GetHash());
    delete pindex;
}

//
// Real blocks from peers and imports.
//

// A peer on one end of a socket pair; the test reads what the node sends.
class TestPeer
{
public:
    explicit TestPeer(int nStartingHeight = -1)
    {
        int fds[2];
        // The node gets the first descriptor and the test keeps the second, so whatever the node
        // writes can be read here without a real connection. The address given to the node is only
        // a label.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        fdPeer = fds[1];
        pnode.reset(new CNode((SOCKET)fds[0], CAddress(CService("127.0.0.1", 12333)), "", true));
        pnode->nStartingHeight = nStartingHeight;
    }
    // The body runs before the members are destroyed, so the test's end closes while the node
    // object still exists.
    ~TestPeer() { close(fdPeer); }

    CNode* Node() const { return pnode.get(); }

    // The end hashes of the "getblocks" messages sent since the last call.
    std::vector<uint256> GetBlocksEnds()
    {
        char buf[65536];
        ssize_t n;
        // Without MSG_DONTWAIT the read would block once the socket is drained; with it recv
        // returns -1 and the loop ends.
        while ((n = recv(fdPeer, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
            strPending.append(buf, (size_t)n);
        std::vector<uint256> vEnds;
        // Takes whole messages off the front of the buffer. A header or payload that has arrived
        // only in part stays in strPending for the next call.
        while (strPending.size() >= CMessageHeader::HEADER_SIZE) {
            CDataStream ss(strPending.data(), strPending.data() + CMessageHeader::HEADER_SIZE, STREAM_NETWORK,
                           NET_PROTOCOL_VERSION);
            CMessageHeader header;
            ss >> header;
            const size_t nTotal = CMessageHeader::HEADER_SIZE + header.nMessageSize;
            if (strPending.size() < nTotal)
                break;
            if (header.GetCommand() == "getblocks") {
                uint256 hashEnd;
                // The end hash is the last field of a "getblocks" payload, so it can be cut from
                // the tail without parsing the locator before it. In a message of 200 bytes it is
                // bytes 168 to 199.
                memcpy(hashEnd.begin(), strPending.data() + nTotal - 32, 32);
                vEnds.push_back(hashEnd);
            }
            // Runs for every complete message, so other commands are dropped and can't hold up the
            // ones behind them.
            strPending.erase(0, nTotal);
        }
        return vEnds;
    }

private:
    std::unique_ptr<CNode> pnode;
    int fdPeer;
    std::string strPending;
};

class AcceptChainTest : public NodeChainTest
{
protected:
    // Offers a copy of the fixture block, so the shared one stays intact whatever ProcessBlock
    // does to it. A null pfrom stands for a block without a peer, as in an import; pass pstate
    // when the verdict matters. Takes cs_main itself.
    static bool Process(const std::string& strLabel, CNode* pfrom = nullptr, CValidationState* pstate = nullptr)
    {
        CValidationState stateLocal;
        CBlock block = FixtureBlock(strLabel);
        LOCK(cs_main);
        return ProcessBlock(pstate ? *pstate : stateLocal, pfrom, &block);
    }

    static bool Known(const std::string& strLabel) { return mapBlockIndex.count(FixtureInfo(strLabel).hash) != 0; }
    static uint256 Hash(const std::string& strLabel) { return FixtureInfo(strLabel).hash; }
};

// Both orphan maps hold the same blocks, each under its own hash and its
// parent's hash, and the byte count is theirs.
void ExpectOrphanStoreConsistent()
{
    // Equal sizes, together with the pointer lookup below, tie the two maps to the same block
    // objects and not merely to equal blocks.
    EXPECT_EQ(mapOrphanBlocks.size(), mapOrphanBlocksByPrev.size());
    uint64 nBytes = 0;
    std::set<CBlock*> setBlocks;
    for (const std::pair<const uint256, CBlock*>& item : mapOrphanBlocks) {
        EXPECT_EQ(item.first, item.second->GetHash());
        setBlocks.insert(item.second);
        // Must use the same stream type and version as the store's own accounting, or the sum
        // wouldn't match nOrphanBlocksBytes.
        nBytes += ::GetSerializeSize(*item.second, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    }
    for (const std::pair<const uint256, CBlock*>& item : mapOrphanBlocksByPrev) {
        EXPECT_EQ(item.first, item.second->hashPrevBlock);
        EXPECT_EQ(setBlocks.count(item.second), 1u);
    }
    EXPECT_EQ(nOrphanBlocksBytes, nBytes);
}

TEST_F(AcceptChainTest, KnownBlocksAndOrphansAreRefusedBeforeAnyCheck)
{
    TestPeer peer;
    ASSERT_TRUE(Process("main1"));
    // main2 hasn't been offered yet, so main3 becomes an orphan. It has to come from a peer,
    // because an orphan without one isn't kept.
    ASSERT_TRUE(Process("main3", peer.Node()));

    struct Case {
        const char* pszLabel;
        std::string strError;
    };
    const std::vector<Case> vCases = {
        {"main1", "ProcessBlock() : already have block 1 " + Hash("main1").ToString()},
        {"main3", "ProcessBlock() : already have block (orphan) " + Hash("main3").ToString()},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszLabel);
        DebugLogTail log;
        CValidationState state;
        EXPECT_FALSE(Process(c.pszLabel, peer.Node(), &state));
        int nScore = -1;
        EXPECT_TRUE(state.IsInvalid(nScore));
        EXPECT_EQ(nScore, 0);
        EXPECT_EQ(log.Read(), ErrorLine(c.strError));
    }
}

TEST_F(AcceptChainTest, BlockFailingItsOwnChecksLeavesNothing)
{
    TestPeer peer;
    CBlock block = FixtureBlock("main2");
    block.vtx[0].vout[0].nValue += 1; // the merkle root no longer fits
    DebugLogTail log;
    CValidationState state;
    {
        LOCK(cs_main);
        EXPECT_FALSE(ProcessBlock(state, peer.Node(), &block));
    }
    EXPECT_NE(log.Read().find(ErrorLine("ProcessBlock() : CheckBlock FAILED")), std::string::npos) << log.Read();
    EXPECT_FALSE(state.IsValid());
    // A block's hash covers only its header, so the altered block still carries main2's hash. An
    // entry here would stand in the way of the genuine main2.
    EXPECT_EQ(mapBlockIndex.count(block.GetHash()), 0u);
    EXPECT_TRUE(mapOrphanBlocks.empty());
}

TEST_F(AcceptChainTest, OrphansFromAPeerWaitForTheirParent)
{
    TestPeer peer;
    // main3 first, then main2: each asks for the chain up to the first
    // block still missing below it.
    DebugLogTail log;
    EXPECT_TRUE(Process("main3", peer.Node()));
    // Nothing below main3 is held yet, so it is its own orphan root. Once main2 arrives the root
    // moves down to main2, and the next request ends there.
    EXPECT_EQ(peer.GetBlocksEnds(), std::vector<uint256>{Hash("main3")});
    EXPECT_TRUE(Process("main2", peer.Node()));
    EXPECT_EQ(peer.GetBlocksEnds(), std::vector<uint256>{Hash("main2")});
    EXPECT_NE(log.Read().find("ProcessBlock: ORPHAN BLOCK, prev=" + Hash("main2").ToString() + "\n"),
              std::string::npos);
    EXPECT_EQ(mapOrphanBlocks.size(), 2u);
    ExpectOrphanStoreConsistent();
    EXPECT_FALSE(Known("main2"));
    EXPECT_EQ(TipLabel(), "genesis");
    // Climbs from main3 to its parent main2, which is held, and stops there because main1 is not.
    EXPECT_EQ(GetOrphanRoot(&FixtureBlock("main3")), Hash("main2"));

    // The parent connects both, in order.
    EXPECT_TRUE(Process("main1", peer.Node()));
    EXPECT_EQ(TipLabel(), "main3");
    EXPECT_EQ(nBestHeight, 3);
    EXPECT_TRUE(mapOrphanBlocks.empty());
    EXPECT_TRUE(mapOrphanBlocksByPrev.empty());
    EXPECT_EQ(nOrphanBlocksBytes, 0u);
    EXPECT_TRUE(peer.GetBlocksEnds().empty());
}

TEST_F(AcceptChainTest, OrphansWithoutAPeerAreDropped)
{
    DebugLogTail log;
    // True means only that the block wasn't refused: it is logged as an orphan and then dropped,
    // as the empty maps show.
    EXPECT_TRUE(Process("main2"));
    EXPECT_TRUE(Process("main3"));
    EXPECT_TRUE(mapOrphanBlocks.empty());
    EXPECT_TRUE(mapOrphanBlocksByPrev.empty());
    EXPECT_NE(log.Read().find("ProcessBlock: ORPHAN BLOCK, prev=" + Hash("main1").ToString() + "\n"),
              std::string::npos);

    // Their parent connects alone; they have to come again.
    EXPECT_TRUE(Process("main1"));
    EXPECT_EQ(TipLabel(), "main1");
    EXPECT_FALSE(Known("main2"));
}

TEST_F(AcceptChainTest, OrphanStoreStaysWithinItsBounds)
{
    // Every fixture block but main1 waits for main1.
    std::vector<std::string> vOrphans = FixtureLabels();
    // Relies on main1 being the first label; if the fixture order changed, the wrong block would
    // be left out.
    vOrphans.erase(vOrphans.begin());
    // The largest block sets the byte bound. Were it 300 bytes, the bound would be 900, room for
    // any three blocks, which is why at least three must remain at the end in both cases.
    unsigned int nLargest = 0;
    for (const std::string& strLabel : vOrphans)
        nLargest = std::max(nLargest, ::GetSerializeSize(FixtureBlock(strLabel), STREAM_NETWORK, NET_PROTOCOL_VERSION));

    struct Case {
        const char* name;
        unsigned int nMaxBlocks;
        uint64 nMaxBytes;
    };
    const std::vector<Case> vCases = {
        {"by count", 4, DEFAULT_MAX_ORPHAN_BLOCKS_BYTES},
        {"by bytes", DEFAULT_MAX_ORPHAN_BLOCKS, 3 * (uint64)nLargest},
    };
    for (size_t i = 0; i < vCases.size(); i++) {
        const Case& c = vCases[i];
        SCOPED_TRACE(c.name);
        // Two steps on purpose: a single reset would build the new chain while the old one still
        // exists, and both work on the same global state.
        pchain.reset();
        pchain.reset(new TestNodeChain());
        // The limits are process-wide variables, set here for each case and put back to their
        // defaults after the loop.
        nMaxOrphanBlocks = c.nMaxBlocks;
        nMaxOrphanBlocksBytes = c.nMaxBytes;
        TestPeer peer;
        for (const std::string& strLabel : vOrphans) {
            SCOPED_TRACE(strLabel);
            EXPECT_TRUE(Process(strLabel, peer.Node()));
            LOCK(cs_main);
            EXPECT_LE(mapOrphanBlocks.size(), c.nMaxBlocks);
            EXPECT_LE(nOrphanBlocksBytes, c.nMaxBytes);
            ExpectOrphanStoreConsistent();
            // The block just offered is kept, and the node asks for a block
            // it still holds the chain of.
            EXPECT_EQ(mapOrphanBlocks.count(Hash(strLabel)), 1u);
            const std::vector<uint256> vEnds = peer.GetBlocksEnds();
            // Not every orphan has to trigger a request. When one is sent, its end hash must name
            // a block that survived the trimming.
            if (!vEnds.empty()) {
                EXPECT_EQ(mapOrphanBlocks.count(vEnds.back()), 1u);
            }
        }
        EXPECT_GE(mapOrphanBlocks.size(), 3u);

        // The parent takes along what can connect; what stays still waits
        // for a block that is missing.
        EXPECT_TRUE(Process("main1", peer.Node()));
        LOCK(cs_main);
        ExpectOrphanStoreConsistent();
        for (const std::pair<const uint256, CBlock*>& item : mapOrphanBlocks)
            EXPECT_EQ(mapBlockIndex.count(item.second->hashPrevBlock), 0u) << FixtureLabelOf(item.first);
        // Walks the active chain from the tip down: a block that has connected must have left the
        // orphan store.
        for (CBlockIndex* pindex = pindexBest; pindex != nullptr; pindex = pindex->pprev)
            EXPECT_EQ(mapOrphanBlocks.count(pindex->GetBlockHash()), 0u);
    }
    nMaxOrphanBlocks = DEFAULT_MAX_ORPHAN_BLOCKS;
    nMaxOrphanBlocksBytes = DEFAULT_MAX_ORPHAN_BLOCKS_BYTES;
}

TEST_F(AcceptChainTest, NewTipIsAnnouncedToPeersThatAreNotFarBehind)
{
    // The tip will be at height 1; the margin is 2,000 blocks.
    struct Case {
        const char* name;
        int nStartingHeight;
        bool fKnown;
        bool fAnnounced;
    };
    // With the tip at height 1, a peer that started at 2000 is announced to because 1 > 2000 -
    // 2000, while for 2001 the comparison 1 > 1 fails. The last peer is near enough but already
    // has the block in its known inventory.
    const std::vector<Case> vCases = {
        {"starting height unknown", -1, false, true},
        {"just within the margin", 2000, false, true},
        {"at the margin", 2001, false, false},
        {"already knows the block", 5, true, false},
    };
    // Held by pointer because TestPeer can't be copied or moved, and because vNodes will refer to
    // these nodes by address.
    std::vector<std::unique_ptr<TestPeer>> vPeers;
    for (const Case& c : vCases) {
        vPeers.emplace_back(new TestPeer(c.nStartingHeight));
        if (c.fKnown)
            vPeers.back()->Node()->AddInventoryKnown(CInv(INV_BLOCK, Hash("main1")));
    }
    {
        LOCK(cs_vNodes);
        for (const std::unique_ptr<TestPeer>& peer : vPeers)
            vNodes.push_back(peer->Node());
    }

    EXPECT_TRUE(Process("main1"));
    for (size_t i = 0; i < vCases.size(); i++) {
        SCOPED_TRACE(vCases[i].name);
        CNode* pnode = vPeers[i]->Node();
        LOCK(pnode->cs_inventory);
        std::vector<std::string> vQueued;
        for (const CInv& inv : pnode->vInventoryToSend)
            vQueued.push_back(inv.ToString());
        const std::vector<std::string> vExpected =
            vCases[i].fAnnounced ? std::vector<std::string>{CInv(INV_BLOCK, Hash("main1")).ToString()}
                                 : std::vector<std::string>();
        // The whole queue is compared, so a second announcement or one for another block would
        // fail as well.
        EXPECT_EQ(vQueued, vExpected);
        pnode->vInventoryToSend.clear();
    }

    // Blocks that do not become the tip are news to no one: main12 with
    // fork1 beside it, equal in work.
    for (const char* pszLabel : {"main2", "main3", "main4", "main5", "main6", "main7", "main8", "main9",
                                 "main10", "main11", "main12"})
        EXPECT_TRUE(Process(pszLabel));
    // Discards what main2 to main12 queued as each became the tip, so that anything found later
    // can only come from fork1.
    for (const std::unique_ptr<TestPeer>& peer : vPeers) {
        LOCK(peer->Node()->cs_inventory);
        peer->Node()->vInventoryToSend.clear();
    }
    // Accepted, yet the tip stays: with equal work the block that came first keeps its place.
    EXPECT_TRUE(Process("fork1"));
    EXPECT_EQ(TipLabel(), "main12");
    for (const std::unique_ptr<TestPeer>& peer : vPeers) {
        LOCK(peer->Node()->cs_inventory);
        EXPECT_TRUE(peer->Node()->vInventoryToSend.empty());
    }

    LOCK(cs_vNodes);
    // The list holds plain pointers to nodes owned by vPeers, so it has to be emptied before
    // vPeers goes out of scope.
    vNodes.clear();
}

} // namespace
