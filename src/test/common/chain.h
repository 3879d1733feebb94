// A node's chain on a real data directory, started, stopped and reindexed
// the way the node's start-up, shutdown and import thread do it, and the
// block-file records the import reads.
#ifndef QUILLMARK_TEST_COMMON_CHAIN_H
#define QUILLMARK_TEST_COMMON_CHAIN_H

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/uint256.h"
#include "test/common/test_quillmark.h"

#include <boost/filesystem/path.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CCoinsViewDB;

// The chain state of a node on the test network in a data directory under
// the test HOME: the block-tree and chain-state databases, the coins cache
// over them and the loaded block index. The debug log stays in
// TestDataDir, whatever directory the chain uses.
class TestNodeChain
{
public:
    // strName: a directory of that name under the test HOME; empty for a
    // fresh one. Starts the chain unless fStart is false.
    explicit TestNodeChain(const std::string& strName = "", bool fStart = true);
    // Stops a started chain; nothing of it stays in the process.
    ~TestNodeChain();

    TestNodeChain(const TestNodeChain&) = delete;
    TestNodeChain& operator=(const TestNodeChain&) = delete;

    // As the start-up: both databases (wiped, with the reindexing mark, when
    // fReindex is set), the coins cache, LoadBlockIndex, InitBlockIndex,
    // then the best block connected past invalid candidates. Each step is
    // expected to succeed.
    void Start();
    // As the shutdown: flush the coins cache, close both databases, unload
    // the index; the memory pool and the orphans are emptied as in a new
    // process.
    void Stop();
    void Restart();
    // As the import thread with "-reindex": a start on fresh databases, then
    // the import thread's reindex (every block file imported at its
    // position, the mark erased, fReindex cleared, InitBlockIndex).
    void Reindex();

    bool Started() const { return fStarted; }
    // The network-specific data directory.
    boost::filesystem::path NetDir() const;
    boost::filesystem::path BlockFile(int nFile) const;
    boost::filesystem::path UndoFile(int nFile) const;

    // Writes the bytes to a file in the data directory and imports it
    // without a position, as "-loadblock" does.
    bool ImportBytes(const std::string& strBytes, const std::string& strFile = "import.dat");

private:
    boost::filesystem::path pathDataDir;
    bool fStarted;
};

// The test network's start bytes.
std::string TestNetStartBytes();
// The block as a block-file record of the test network: the start bytes,
// its size, the block. nSizeField replaces the size field when not -1.
std::string BlockRecord(const CBlock& block, long long nSizeField = -1);
// The fixture file's bytes.
std::string FixtureFileBytes();
// Records of the fixture blocks with those labels, in that order.
std::string FixtureRecords(const std::vector<std::string>& vLabels);
// Every fixture label in file order.
std::vector<std::string> FixtureLabels();

// Every index entry by hash with what a reload must keep of it.
std::map<uint256, std::string> IndexSnapshot();

// The fixture block (or "genesis") of a hash; "?" for others.
std::string FixtureLabelOf(const uint256& hash);
// The label of the current tip.
std::string TipLabel();

// Puts the main network's start bytes and genesis hash back, as before any
// load on the test network.
void SelectMainNetworkAgain();

// How often strPart occurs in str.
size_t CountOf(const std::string& str, const std::string& strPart);

// A case on a started TestNodeChain of its own; log lines without times,
// so that cases can compare them.
class NodeChainTest : public NodeStateTest
{
protected:
    std::unique_ptr<TestNodeChain> pchain;

    void SetUp() override
    {
        NodeStateTest::SetUp();
        fLogTimestamps = false;
        pchain.reset(new TestNodeChain());
    }
    void TearDown() override
    {
        pchain.reset();
        NodeStateTest::TearDown();
    }
};

#endif
