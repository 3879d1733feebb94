/*
 * Runs a node's test-network chain inside the test process and builds the block-file records that
 * tests feed it. Start points the process-wide arguments and flags at the chain's directory, opens
 * the databases and loads the index; Stop undoes the chain state, and the destructor puts the
 * network flags back. Since that state is global, two chains cannot be started side by side. The
 * free functions below turn fixture blocks into import bytes and turn the loaded index into text
 * that tests can compare.
 */
#include "test/common/chain.h"

#include "chain/accept.h"
#include "chain/bestchain.h"
#include "chain/import.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "init.h"
#include "net/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = boost::filesystem;

namespace {

const size_t DB_CACHE_BYTES = 1 << 20;

} // namespace

namespace {

// A directory no chain of this process has used.
fs::path FreshChainDir()
{
    static unsigned int nChains = 0;
    return fs::path(TestHomeDir()) / strprintf("chain%u", ++nChains);
}

} // namespace

TestNodeChain::TestNodeChain(const std::string& strName, bool fStart)
    : pathDataDir(strName.empty() ? FreshChainDir() : fs::path(TestHomeDir()) / strName), fStarted(false)
{
    // The log opens where the first line goes: keep it in TestDataDir,
    // where the log readers of the tests look, not in a network directory.
    OutputDebugStringF("Test chain in %s\n", pathDataDir.string().c_str());
    if (fStart)
        Start();
}

TestNodeChain::~TestNodeChain()
{
    // Stop comes first, so that the databases are closed while the test-network flags they were
    // opened under still hold.
    Stop();
    // Later tests of the same process start on the main network again.
    SelectMainNetworkAgain();
    fTestNet = false;
    fReindex = false;
    fTxIndex = false;
}

fs::path TestNodeChain::NetDir() const
{
    return pathDataDir / "testnet3";
}

fs::path TestNodeChain::BlockFile(int nFile) const
{
    // File numbers are padded to five digits: 0 gives blk00000.dat and 12 gives blk00012.dat.
    return NetDir() / "blocks" / strprintf("blk%05u.dat", (unsigned int)nFile);
}

fs::path TestNodeChain::UndoFile(int nFile) const
{
    return NetDir() / "blocks" / strprintf("rev%05u.dat", (unsigned int)nFile);
}

void TestNodeChain::Start()
{
    // The assertion returns from Start on a chain that already runs, before any argument or flag
    // is touched.
    ASSERT_FALSE(fStarted);
    fs::create_directories(NetDir() / "blocks");
    ForceSetArg("-datadir", pathDataDir.string());
    ForceSetArg("-testnet", "1");
    // The directory depends on the two arguments just forced, so a path remembered from an earlier
    // chain has to be dropped before anything is opened.
    ClearDatadirCache();
    fTestNet = true;

    LOCK(cs_main);
    CacheSizes sizes;
    sizes.nBlockTreeDBCache = DB_CACHE_BYTES;
    sizes.nCoinDBCache = DB_CACHE_BYTES;
    sizes.nCoinCacheEntries = 0;
    OpenChainDatabases(sizes);
    // Set before the checks below: they record a failure without returning, and Stop must still
    // close the databases after a failed load.
    fStarted = true;
    EXPECT_TRUE(LoadBlockIndex());
    EXPECT_TRUE(InitBlockIndex());
    EXPECT_TRUE(ConnectBestBlockRetrying());
}

void TestNodeChain::Stop()
{
    // Makes a second Stop harmless, and lets the destructor, Restart and Reindex call it on a
    // chain that never started.
    if (!fStarted)
        return;
    LOCK(cs_main);
    EXPECT_TRUE(CloseChainDatabases());
    UnloadBlockIndex();
    ClearOrphanBlocks();
    mempool.clear();
    fStarted = false;
}

void TestNodeChain::Restart()
{
    Stop();
    Start();
}

void TestNodeChain::Reindex()
{
    Stop();
    // The flag is raised between Stop and Start: the old state closes as usual, and the databases
    // are then opened with reindexing in force.
    fReindex = true;
    Start();
    ReindexBlockFiles();
    EXPECT_FALSE(fReindex);
}

bool TestNodeChain::ImportBytes(const std::string& strBytes, const std::string& strFile)
{
    const fs::path path = NetDir() / strFile;
    {
        // The inner block closes the stream, so the bytes have reached the file before it is
        // opened again for reading. An earlier file of the same name is replaced.
        std::ofstream out(path.string().c_str(), std::ios::binary | std::ios::trunc);
        out.write(strBytes.data(), (std::streamsize)strBytes.size());
    }
    FILE* file = fopen(path.string().c_str(), "rb");
    EXPECT_NE(file, nullptr);
    return LoadExternalBlockFile(file, nullptr);
}

std::string TestNetStartBytes()
{
    return std::string("\xf1\xc2\xb4\xd2", 4);
}

std::string BlockRecord(const CBlock& block, long long nSizeField)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << block;
    // Any negative value selects the real size; 0 and wrong sizes are written as given. A block of
    // 285 bytes thus gets 285 by default, and 0 when the caller passes 0.
    const unsigned int nSize = nSizeField < 0 ? (unsigned int)ss.size() : (unsigned int)nSizeField;
    CDataStream ssSize(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ssSize << nSize;
    return TestNetStartBytes() + std::string(ssSize.begin(), ssSize.end()) + std::string(ss.begin(), ss.end());
}

std::string FixtureFileBytes()
{
    std::ifstream in(FixtureChainPath().c_str(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string FixtureRecords(const std::vector<std::string>& vLabels)
{
    std::string str;
    // Records follow each other without a gap, and the order is the caller's, so a child can be
    // placed before its parent or a block repeated.
    for (const std::string& strLabel : vLabels)
        str += BlockRecord(FixtureBlock(strLabel));
    return str;
}

std::vector<std::string> FixtureLabels()
{
    std::vector<std::string> v;
    for (const FixtureEntry& entry : FixtureEntries())
        v.push_back(entry.strLabel);
    return v;
}

std::map<uint256, std::string> IndexSnapshot()
{
    std::map<uint256, std::string> mapSnapshot;
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex) {
        const CBlockIndex* p = item.second;
        const CDiskBlockPos posData = p->GetDataPos();
        const CDiskBlockPos posUndo = p->GetUndoPos();
        // The map holds text, not pointers, so a snapshot outlives the index it came from and can
        // be compared after a restart. A missing neighbour reads "-", while a neighbour outside
        // the fixture reads "?".
        mapSnapshot[item.first] =
            strprintf("%s h=%d status=%u data=%d:%u undo=%d:%u tx=%u chaintx=%u work=%s prev=%s next=%s",
                      FixtureLabelOf(item.first).c_str(), p->nHeight, p->nStatusBits, posData.nFileNum,
                      posData.nOffset, posUndo.nFileNum, posUndo.nOffset, p->nTxCount, p->nChainTxCount,
                      p->nTotalWork.GetHex().c_str(), p->pprev ? FixtureLabelOf(p->pprev->GetBlockHash()).c_str() : "-",
                      p->pnextMain ? FixtureLabelOf(p->pnextMain->GetBlockHash()).c_str() : "-");
    }
    return mapSnapshot;
}

std::string FixtureLabelOf(const uint256& hash)
{
    if (hash == hashGenesisBlockTestNet)
        return "genesis";
    for (const FixtureEntry& entry : FixtureEntries())
        if (entry.hash == hash)
            return entry.strLabel;
    return "?";
}

std::string TipLabel()
{
    const CBlockIndex* pindex = pindexBest;
    return pindex == nullptr ? "none" : FixtureLabelOf(pindex->GetBlockHash());
}

void SelectMainNetworkAgain()
{
    // Loading the test network replaces these globals in place, so they are written back by hand;
    // fTestNet is left to the caller.
    static const unsigned char pchMain[4] = {0xfc, 0xc2, 0xbd, 0xd3};
    memcpy(pchMessageStart, pchMain, sizeof(pchMain));
    hashGenesisBlock = hashGenesisBlockMain;
}

size_t CountOf(const std::string& str, const std::string& strPart)
{
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t pos = str.find(strPart); pos != std::string::npos; pos = str.find(strPart, pos + 1))
        n++;
    return n;
}
