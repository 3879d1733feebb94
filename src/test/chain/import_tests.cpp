// Import of raw block files: the fixture chain, damaged files, the reindex
// of the node's own block files, and a block without its proof of work on
// every road into the node.
#include "chain/import.h"

#include "chain/accept.h"
#include "chain/blockindex.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "net/protocol.h"
#include "support/serialize.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/chain.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/thread.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const pszLoadError = "bool LoadExternalBlockFile(FILE*, CDiskBlockPos*)() : Deserialize or I/O error "
                                 "caught during load\n";

// The fixture blocks the index holds, in fixture order.
std::vector<std::string> IndexedLabels()
{
    std::vector<std::string> v;
    for (const std::string& strLabel : FixtureLabels())
        if (mapBlockIndex.count(FixtureInfo(strLabel).hash))
            v.push_back(strLabel);
    return v;
}

std::string SizeField(unsigned int nSize)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << nSize;
    return std::string(ss.begin(), ss.end());
}

unsigned int BlockBytes(const std::string& strLabel)
{
    return ::GetSerializeSize(FixtureBlock(strLabel), STREAM_DISK, CLIENT_VERSION_NUMBER);
}

class ImportTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        fLogTimestamps = false;
    }
};

TEST_F(ImportTest, FixtureChainImportsOnce)
{
    TestNodeChain chain;
    DebugLogTail log;
    EXPECT_TRUE(chain.ImportBytes(FixtureFileBytes()));
    EXPECT_EQ(IndexedLabels(), FixtureLabels());
    EXPECT_EQ(TipLabel(), "fork2");
    EXPECT_TRUE(mapBlockIndex[FixtureInfo("bad1").hash]->nStatusBits & BLOCKSTATUS_FAILED);
    EXPECT_TRUE(mapBlockIndex[FixtureInfo("bad2").hash]->nStatusBits & BLOCKSTATUS_FAILED_PARENT);
    // bad1 is refused when it fails to connect; the others count.
    EXPECT_EQ(CountOf(log.Read(), strprintf("Loaded %i blocks from external file in ", (int)FixtureLabels().size() - 1)),
              1u)
        << log.Read();
    EXPECT_EQ(CountOf(log.Read(), pszLoadError), 0u);

    // A second time every block is known: nothing is accepted.
    const std::map<uint256, std::string> mapBefore = IndexSnapshot();
    DebugLogTail logAgain;
    EXPECT_FALSE(chain.ImportBytes(FixtureFileBytes()));
    EXPECT_EQ(IndexSnapshot(), mapBefore);
    EXPECT_EQ(CountOf(logAgain.Read(), "Loaded "), 0u);
    EXPECT_EQ(CountOf(logAgain.Read(), "ProcessBlock() : already have block "), FixtureLabels().size());
}

TEST_F(ImportTest, ScanSkipsWhatIsNotARecord)
{
    const std::string strMain1 = BlockRecord(FixtureBlock("main1"));
    const std::string strMain2 = BlockRecord(FixtureBlock("main2"));
    const std::string strMain3 = BlockRecord(FixtureBlock("main3"));
    // Looks like a record: the start bytes and a plausible size, then a
    // header of zeros and a transaction count far beyond the bytes.
    const std::string strFalseRecord =
        TestNetStartBytes() + SizeField(400) + std::string(80, '\0') + std::string("\xfd\xff\xff", 3);

    struct Case {
        const char* name;
        std::string strFile;
        std::vector<std::string> vLoaded;
        size_t nErrors;
    };
    const std::vector<Case> vCases = {
        {"junk, a record of 79 bytes, then two records",
         "not a block" + std::string(300, '\0') + TestNetStartBytes() + SizeField(79) + std::string(79, 'x') + strMain1 +
             strMain2,
         {"main1", "main2"}, 0},
        {"junk between the records", strMain1 + std::string(5000, '\0') + "\xf1\xc2 torn" + strMain2 +
                                         TestNetStartBytes() + "garbage" + strMain3,
         {"main1", "main2", "main3"}, 0},
        {"size above the largest block",
         TestNetStartBytes() + SizeField(MAX_BLOCK_BYTES + 1) + BlockRecord(FixtureBlock("main5")).substr(8) + strMain1 +
             strMain2,
         {"main1", "main2"}, 0},
        {"last record cut short", strMain1 + strMain2 + strMain3.substr(0, strMain3.size() / 2), {"main1", "main2"}, 1},
        {"block longer than its stated size",
         strMain1 + BlockRecord(FixtureBlock("main2"), BlockBytes("main2") - 10) + strMain2 + strMain3,
         {"main1", "main2", "main3"}, 1},
        // The size only caps the reading: the next record lies inside the
        // stated size and is found right behind the block.
        {"stated size beyond the block", BlockRecord(FixtureBlock("main1"), BlockBytes("main1") + 500) + strMain2 +
                                             std::string(500, '\0') + strMain3,
         {"main1", "main2", "main3"}, 0},
        // The scan goes back to one byte after the false start bytes.
        {"start bytes inside the junk", strFalseRecord + strMain1 + strMain2, {"main1", "main2"}, 1},
        {"empty file", "", {}, 0},
    };
    for (size_t i = 0; i < vCases.size(); i++) {
        const Case& c = vCases[i];
        SCOPED_TRACE(c.name);
        TestNodeChain chain;
        DebugLogTail log;
        EXPECT_EQ(chain.ImportBytes(c.strFile), !c.vLoaded.empty());
        EXPECT_EQ(IndexedLabels(), c.vLoaded);
        EXPECT_EQ(CountOf(log.Read(), pszLoadError), c.nErrors) << log.Read();
        if (c.vLoaded.empty()) {
            EXPECT_EQ(log.Read(), "");
        }
    }
}

TEST_F(ImportTest, ImportWithoutParentsDropsTheOrphans)
{
    TestNodeChain chain;
    EXPECT_TRUE(chain.ImportBytes(FixtureRecords({"main2", "main3", "main1", "main4"})));
    EXPECT_EQ(IndexedLabels(), (std::vector<std::string>{"main1"}));
    EXPECT_TRUE(mapOrphanBlocks.empty());
}

TEST_F(ImportTest, InterruptedImportClosesTheFile)
{
    TestNodeChain chain;
    const boost::filesystem::path path = chain.NetDir() / "interrupted.dat";
    {
        std::ofstream out(path.string().c_str(), std::ios::binary);
        out << FixtureFileBytes();
    }
    FILE* file = fopen(path.string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    bool fInterrupted = false;
    boost::thread thread([&] {
        try {
            LoadExternalBlockFile(file, nullptr);
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        }
    });
    thread.interrupt();
    thread.join();
    if (fInterrupted) {
        errno = 0;
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF);
    }
    // Interrupted before its first block, or done before the request came:
    // either way the file is closed.
    EXPECT_TRUE(fInterrupted || mapBlockIndex.size() > 1);
}

//
// Reindexing the node's own block files.
//

TEST_F(ImportTest, ReindexRebuildsTheSameIndex)
{
    TestNodeChain chain;
    ASSERT_TRUE(chain.ImportBytes(FixtureFileBytes()));
    const std::map<uint256, std::string> mapBefore = IndexSnapshot();
    const uint256 nInvalidWorkBefore = nBestInvalidWork;

    DebugLogTail log;
    chain.Reindex();
    EXPECT_FALSE(fReindex);
    bool fReindexing = true;
    EXPECT_TRUE(pblocktree->ReadReindexing(fReindexing));
    EXPECT_FALSE(fReindexing);
    EXPECT_EQ(TipLabel(), "fork2");
    EXPECT_EQ(IndexSnapshot(), mapBefore);
    EXPECT_EQ(nBestInvalidWork, nInvalidWorkBefore);
    // Blocks were indexed where they lie, none written again.
    EXPECT_EQ(CountOf(log.Read(), " in blk"), 0u) << log.Read();

    // And the rebuilt index survives a restart.
    chain.Restart();
    EXPECT_EQ(IndexSnapshot(), mapBefore);
    LOCK(cs_main);
    EXPECT_TRUE(VerifyDB(4, 0));
}

TEST_F(ImportTest, ReindexOverADuplicateRecordThenNewBlocks)
{
    TestNodeChain chain;
    chain.Stop();
    // A block file as a crash between a write and its index entry can
    // leave it: main3 stored twice, and blocks after the second copy.
    std::string strFile = BlockRecord(CreateGenesisBlock(true));
    strFile += FixtureRecords({"main1", "main2", "main3", "main4", "main5", "main6", "main3", "main7", "main8", "main9",
                               "main10", "main11", "main12", "fork1", "fork2"});
    {
        std::ofstream out(chain.BlockFile(0).string().c_str(), std::ios::binary | std::ios::trunc);
        out << strFile;
    }
    boost::filesystem::remove(chain.UndoFile(0));

    DebugLogTail log;
    chain.Reindex();
    EXPECT_EQ(TipLabel(), "fork2");
    EXPECT_EQ(CountOf(log.Read(), "ProcessBlock() : already have block 3 " + FixtureInfo("main3").hash.ToString()), 1u);
    // The file counts up to the end of its last record.
    EXPECT_EQ(infoLastBlockFile.nDataBytes, strFile.size());

    // New blocks go behind the last record, and every block reads back.
    for (const char* pszLabel : {"bad1", "bad2"}) {
        CBlock block = FixtureBlock(pszLabel);
        CValidationState state;
        LOCK(cs_main);
        ProcessBlock(state, nullptr, &block);
        EXPECT_EQ(mapBlockIndex.count(block.GetHash()), 1u) << pszLabel;
    }
    EXPECT_EQ(mapBlockIndex[FixtureInfo("bad1").hash]->GetDataPos(), CDiskBlockPos(0, (unsigned int)strFile.size() + 8));
    chain.Restart();
    EXPECT_EQ(IndexedLabels(), FixtureLabels());
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex) {
        CBlock block;
        EXPECT_TRUE(block.ReadFromDisk(item.second)) << FixtureLabelOf(item.first);
    }
    EXPECT_EQ(TipLabel(), "fork2");
    LOCK(cs_main);
    EXPECT_TRUE(VerifyDB(4, 0));
}

TEST_F(ImportTest, ResumedReindexSkipsWhatItIndexed)
{
    TestNodeChain chain;
    chain.Stop();
    const std::string strFile =
        BlockRecord(CreateGenesisBlock(true)) + FixtureRecords({"main1", "main2", "main3", "main4"});
    {
        std::ofstream out(chain.BlockFile(0).string().c_str(), std::ios::binary | std::ios::trunc);
        out << strFile;
    }
    chain.Reindex();
    ASSERT_EQ(TipLabel(), "main4");

    // Two more records reached the file before an interruption.
    {
        std::ofstream out(chain.BlockFile(0).string().c_str(), std::ios::binary | std::ios::app);
        out << FixtureRecords({"main5", "main6"});
    }
    DebugLogTail log;
    CDiskBlockPos pos(0, 0);
    EXPECT_TRUE(LoadExternalBlockFile(OpenBlockFile(pos, true), &pos));
    EXPECT_EQ(CountOf(log.Read(), "already have"), 0u) << log.Read();
    EXPECT_EQ(TipLabel(), "main6");
    EXPECT_EQ(mapBlockIndex[FixtureInfo("main5").hash]->GetDataPos(), CDiskBlockPos(0, (unsigned int)strFile.size() + 8));
}

// The import thread: "-loadblock" files in order, a missing one skipped,
// and an interruption that ends it with the import mark cleared.
TEST_F(ImportTest, ImportThreadSkipsMissingFilesAndEndsUnmarkedWhenInterrupted)
{
    TestNodeChain chain;
    const boost::filesystem::path pathFile = chain.NetDir() / "import.dat";
    {
        std::ofstream out(pathFile.string(), std::ios::binary);
        out << FixtureRecords({"main1", "main2", "main3"});
    }
    {
        DebugLogTail log;
        boost::thread thread(&ThreadImport, std::vector<boost::filesystem::path>{chain.NetDir() / "missing.dat", pathFile});
        thread.join();
        EXPECT_EQ(TipLabel(), "main3");
        EXPECT_EQ(log.Read().find("missing.dat"), std::string::npos);
        EXPECT_NE(log.Read().find("Importing " + pathFile.string() + "...\n"), std::string::npos);
    }
    {
        // Interrupted before it runs: the first interruption point inside
        // the import ends it.
        boost::thread_group threads;
        threads.create_thread(boost::bind(&ThreadImport, std::vector<boost::filesystem::path>{pathFile}));
        threads.interrupt_all();
        threads.join_all();
        EXPECT_FALSE(fImporting);
    }
}

//
// A block whose header does not meet its target, on each road into the node.
//

// The fixture block with its nonce changed until the header misses its
// target (the first change almost always does).
CBlock WithoutItsWork(const std::string& strLabel)
{
    CBlock block = FixtureBlock(strLabel);
    do
        block.nNonce++;
    while (CheckProofOfWork(block.GetWorkHash(), block.nBits));
    return block;
}

// Overwrites bytes of a file in place.
void OverwriteBytes(const boost::filesystem::path& path, unsigned int nOffset, const std::string& strBytes)
{
    std::fstream file(path.string().c_str(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(nOffset);
    file.write(strBytes.data(), strBytes.size());
    ASSERT_TRUE(file.good());
}

// Where the stored copy of a fixture block lies in its block file.
unsigned int StoredOffset(const std::string& strLabel)
{
    return mapBlockIndex.at(FixtureInfo(strLabel).hash)->GetDataPos().nOffset;
}

bool ProcessFromPeer(const CBlock& blockIn)
{
    TestPeer peer;
    CBlock block = blockIn;
    CValidationState state;
    LOCK(cs_main);
    const bool fAccepted = ProcessBlock(state, peer.Node(), &block);
    int nScore = 0;
    EXPECT_TRUE(state.IsInvalid(nScore));
    EXPECT_EQ(nScore, 50);
    return fAccepted;
}

TEST_F(ImportTest, BlockWithoutItsWorkIsRefusedOnEveryRoad)
{
    const std::string strProofFailed = "ERROR: CheckBlock() : proof of work failed\n";
    const std::string strHeaderFailed = "ERROR: CBlock::ReadFromDisk() : errors in block header\n";
    std::vector<std::string> vUpToFork1;
    for (const std::string& strLabel : FixtureLabels()) {
        vUpToFork1.push_back(strLabel);
        if (strLabel == "fork1")
            break;
    }
    // fork1 is stored but not connected (its work only equals the tip's);
    // its header is damaged on disk, and fork2 makes the node read it to
    // connect the fork. With fRestart the index comes from the database.
    auto DamageStoredThenConnect = [&](TestNodeChain& chain, bool fRestart) {
        ASSERT_TRUE(chain.ImportBytes(FixtureRecords(vUpToFork1)));
        ASSERT_EQ(TipLabel(), "main12");
        const CBlock damaged = WithoutItsWork("fork1");
        OverwriteBytes(chain.BlockFile(0), StoredOffset("fork1"),
                       std::string(damaged.HeaderBytes(), CBlockHeader::HEADER_SIZE));
        if (fRestart)
            chain.Restart();
        chain.ImportBytes(FixtureRecords({"fork2"}));
    };

    struct Road {
        const char* name;
        std::function<void(TestNodeChain&)> bring;
        std::string strError;
        std::string strTip;
    };
    const std::vector<Road> vRoads = {
        {"from a peer, on the tip",
         [](TestNodeChain& chain) {
             ASSERT_TRUE(chain.ImportBytes(FixtureRecords({"main1"})));
             EXPECT_FALSE(ProcessFromPeer(WithoutItsWork("main2")));
         },
         strProofFailed, "main1"},
        {"from a peer, before its parent",
         [](TestNodeChain& chain) {
             ASSERT_TRUE(chain.ImportBytes(FixtureRecords({"main1"})));
             EXPECT_FALSE(ProcessFromPeer(WithoutItsWork("main3")));
         },
         strProofFailed, "main1"},
        {"in a block file",
         [](TestNodeChain& chain) {
             chain.ImportBytes(FixtureRecords({"main1"}) + BlockRecord(WithoutItsWork("main2")));
         },
         strProofFailed, "main1"},
        {"in the node's own block file, reindexed",
         [](TestNodeChain& chain) {
             chain.Stop();
             std::ofstream out(chain.BlockFile(0).string().c_str(), std::ios::binary | std::ios::trunc);
             out << BlockRecord(CreateGenesisBlock(true)) << FixtureRecords({"main1"})
                 << BlockRecord(WithoutItsWork("main2"));
             out.close();
             boost::filesystem::remove(chain.UndoFile(0));
             chain.Reindex();
         },
         strProofFailed, "main1"},
        {"stored, damaged, then read to connect",
         [&](TestNodeChain& chain) { DamageStoredThenConnect(chain, false); }, strHeaderFailed, "main12"},
        {"stored, damaged, then read to connect after a restart",
         [&](TestNodeChain& chain) { DamageStoredThenConnect(chain, true); }, strHeaderFailed, "main12"},
    };
    for (const Road& road : vRoads) {
        SCOPED_TRACE(road.name);
        TestNodeChain chain;
        DebugLogTail log;
        road.bring(chain);
        const std::string strLog = log.Read();
        EXPECT_NE(strLog.find(road.strError), std::string::npos) << strLog;
        EXPECT_EQ(TipLabel(), road.strTip);
        EXPECT_TRUE(mapOrphanBlocks.empty());
        for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
            EXPECT_NE(FixtureLabelOf(item.first), "?") << item.first.ToString();
        fRequestShutdown = false;
    }
}

// The import hashes each block's header while the block before it is
// processed: every block must still be judged by its own header, wherever
// it lies in the file, and what the import logs keeps the file's order.
TEST_F(ImportTest, EachBlockOfAFileIsJudgedByItsOwnWork)
{
    const std::string strProofFailed = "ERROR: CheckBlock() : proof of work failed\n";
    const std::string strAccepted = "ProcessBlock: ACCEPTED\n";
    const std::string strBad2 = BlockRecord(WithoutItsWork("main2"));
    const std::string strBad3 = BlockRecord(WithoutItsWork("main3"));
    const std::string strTooShort2 = BlockRecord(FixtureBlock("main2"), BlockBytes("main2") - 10);
    struct Case {
        const char* name;
        std::string strFile;
        std::vector<std::string> vLoaded;
        size_t nProofFailed;
        // The load error, if any, follows this many accepted blocks.
        int nAcceptedBeforeError;
    };
    const std::vector<Case> vCases = {
        {"first", BlockRecord(WithoutItsWork("main1")) + FixtureRecords({"main1", "main2"}), {"main1", "main2"}, 1, -1},
        {"between good blocks", FixtureRecords({"main1"}) + strBad2 + FixtureRecords({"main2", "main3"}),
         {"main1", "main2", "main3"}, 1, -1},
        {"last", FixtureRecords({"main1", "main2"}) + strBad3, {"main1", "main2"}, 1, -1},
        {"two in a row", FixtureRecords({"main1"}) + strBad2 + strBad3 + FixtureRecords({"main2", "main3"}),
         {"main1", "main2", "main3"}, 2, -1},
        // The good block right behind the bad one has the same parent.
        {"each before its good twin", FixtureRecords({"main1"}) + strBad2 + FixtureRecords({"main2"}) + strBad3 +
                                           FixtureRecords({"main3", "main4"}),
         {"main1", "main2", "main3", "main4"}, 2, -1},
        {"unreadable record after a good block", FixtureRecords({"main1"}) + strTooShort2 + strBad2 +
                                                     FixtureRecords({"main2"}),
         {"main1", "main2"}, 1, 1},
        {"unreadable record first", strTooShort2 + FixtureRecords({"main1", "main2"}), {"main1", "main2"}, 0, 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        TestNodeChain chain;
        DebugLogTail log;
        EXPECT_TRUE(chain.ImportBytes(c.strFile));
        const std::string strLog = log.Read();
        EXPECT_EQ(IndexedLabels(), c.vLoaded);
        EXPECT_EQ(TipLabel(), c.vLoaded.back());
        EXPECT_EQ(CountOf(strLog, strProofFailed), c.nProofFailed) << strLog;
        EXPECT_EQ(CountOf(strLog, strAccepted), c.vLoaded.size()) << strLog;
        const size_t nError = strLog.find(pszLoadError);
        EXPECT_EQ(nError != std::string::npos, c.nAcceptedBeforeError >= 0) << strLog;
        if (nError != std::string::npos)
            EXPECT_EQ(CountOf(strLog.substr(0, nError), strAccepted), (size_t)c.nAcceptedBeforeError) << strLog;
    }
}

// Damaged transactions leave the header, and so the index entry's hash,
// intact: the merkle root catches them when the block is connected.
TEST_F(ImportTest, StoredBlockWithDamagedTransactionsFailsToConnect)
{
    TestNodeChain chain;
    std::vector<std::string> vUpToFork1;
    for (const std::string& strLabel : FixtureLabels()) {
        vUpToFork1.push_back(strLabel);
        if (strLabel == "fork1")
            break;
    }
    ASSERT_TRUE(chain.ImportBytes(FixtureRecords(vUpToFork1)));
    // The last byte of the coinbase's script changes; the block still reads.
    const CBlock& fork1 = FixtureBlock("fork1");
    const CScript& scriptSig = fork1.vtx[0].vin[0].scriptSig;
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << fork1;
    const std::string strBlock = ss.str();
    const size_t nScript = strBlock.find(std::string(scriptSig.begin(), scriptSig.end()));
    ASSERT_NE(nScript, std::string::npos);
    const unsigned int nLast = (unsigned int)(nScript + scriptSig.size() - 1);
    OverwriteBytes(chain.BlockFile(0), StoredOffset("fork1") + nLast, std::string(1, (char)(strBlock[nLast] ^ 1)));

    DebugLogTail log;
    chain.ImportBytes(FixtureRecords({"fork2"}));
    EXPECT_NE(log.Read().find("ERROR: CheckBlock() : hashMerkleRoot mismatch\n"), std::string::npos) << log.Read();
    EXPECT_TRUE(mapBlockIndex[FixtureInfo("fork1").hash]->nStatusBits & BLOCKSTATUS_FAILED);
    EXPECT_EQ(TipLabel(), "main12");
}

} // namespace
