// Import of raw block files: the fixture chain, damaged files, and the
// reindex of the node's own block files.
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

} // namespace
