/*
 * Runs the test program and supplies the process-wide state its tests share. main creates a
 * temporary home, points HOME and the data directory into it, and only then starts the tests,
 * because both the option reset and the log tail use the path stored there. The reset functions
 * put the globals back, while the log tail and the message-box recorder let a test observe what
 * the node code reports. TestChain takes over the global block index and best-chain variables
 * while it lives, so two of them must not overlap.
 */
#include "test_quillmark.h"

#include "main.h"
#include "util.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::string strTestHome;
std::string strTestDataDir;

} // namespace

const std::string& TestHomeDir()
{
    return strTestHome;
}

const std::string& TestDataDir()
{
    return strTestDataDir;
}

void ResetTestArgs()
{
    {
        LOCK(cs_args);
        mapArgs.clear();
        mapMultiArgs.clear();
        mapArgs["-datadir"] = strTestDataDir;
    }
    // The cached paths go after the map is refilled; a path worked out from an earlier "-datadir"
    // would otherwise stay in use.
    ClearDatadirCache();
}

void ResetNodeState()
{
    ResetTestArgs();
    SetMockTime(0);
    ResetTimeData();
    fDebug = false;
    fDebugNet = false;
    fPrintToConsole = false;
    fPrintToDebugger = false;
    fLogTimestamps = true;
    fTestNet = false;
}

DebugLogTail::DebugLogTail() : strPath(strTestDataDir + "/debug.log"), nStart(0)
{
    boost::system::error_code ec;
    uintmax_t n = boost::filesystem::file_size(strPath, ec);
    // On an error file_size returns the largest uintmax_t, so n counts only without one. If the
    // log does not exist yet, nStart stays 0 and Read later returns the whole log.
    if (!ec)
        nStart = n;
}

std::string DebugLogTail::Read() const
{
    std::ifstream file(strPath, std::ios::binary);
    file.seekg(nStart);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

RecordingUIHandler::RecordingUIHandler(bool fAnswerIn) : fAnswer(fAnswerIn)
{
    connMessageBox = uiInterface.ThreadSafeMessageBox.connect(
        [this](const std::string& message, const std::string& caption, unsigned int style) {
            return OnMessageBox(message, caption, style);
        });
}

// The body can stay empty: connMessageBox is declared last, so it is destroyed first and
// disconnects the slot before the mutex and vMessages that the slot uses.
RecordingUIHandler::~RecordingUIHandler() {}

bool RecordingUIHandler::OnMessageBox(const std::string& message, const std::string& caption, unsigned int style)
{
    std::lock_guard<std::mutex> lock(mutex);
    vMessages.push_back(Message{message, caption, style});
    return fAnswer;
}

std::vector<RecordingUIHandler::Message> RecordingUIHandler::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return vMessages;
}

size_t RecordingUIHandler::Count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return vMessages.size();
}

TestChain::TestChain(int nLength, unsigned int nTimeStart, unsigned int nSpacing, unsigned int nBits)
{
    EXPECT_GE(nLength, 1);
    EXPECT_EQ(mapBlockIndex.count(hashGenesisBlock), 0u) << "another TestChain is alive";
    CBlockIndex* pindex = nullptr;
    for (int h = 0; h < nLength; h++)
        pindex = Add(pindex, nTimeStart + (unsigned int)h * nSpacing, nBits);
    SetBest(pindex);
}

TestChain::~TestChain()
{
    // vAll also holds entries off the best chain, which vMain would miss. The hash is read through
    // the entry, so the erase has to come before the delete.
    for (CBlockIndex* pindex : vAll) {
        mapBlockIndex.erase(pindex->GetBlockHash());
        delete pindex;
    }
    pindexGenesisBlock = nullptr;
    pindexBest = nullptr;
    hashBestChain = 0;
    nBestHeight = -1;
    nBestChainWork = 0;
    pblockindexFBBHLast = nullptr;
}

CBlockIndex* TestChain::Add(CBlockIndex* pprev, unsigned int nTime, unsigned int nBits)
{
    // Synthetic hashes: small numbers no real block hash comes near.
    static uint64 nLastHash = 0;
    // The counter is static, so a later chain in the same run does not reuse a hash. A null pprev
    // takes the genesis hash, which allows one root per chain.
    uint256 hash = pprev == nullptr ? hashGenesisBlock : uint256(++nLastHash);
    CBlockIndex* pindex = InsertBlockIndex(hash);
    vAll.push_back(pindex);
    pindex->pprev = pprev;
    pindex->nHeight = pprev == nullptr ? 0 : pprev->nHeight + 1;
    pindex->nVersion = 1;
    pindex->nTime = nTime;
    pindex->nBits = nBits;
    pindex->nTxCount = 1;
    pindex->nChainTxCount = (pprev == nullptr ? 0 : pprev->nChainTxCount) + 1;
    pindex->nTotalWork = (pprev == nullptr ? uint256(0) : pprev->nTotalWork) + pindex->GetBlockWork().getuint256();
    pindex->nStatusBits = BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA;
    return pindex;
}

CBlockIndex* TestChain::Extend(unsigned int nTime, unsigned int nBits)
{
    CBlockIndex* pindex = Add(Tip(), nTime, nBits);
    SetBest(pindex);
    return pindex;
}

// Unlinks the old best chain, then rebuilds vMain by walking pprev down from the new tip. With
// heights 0 to 3 and a branch entry at height 2 on top of 1, choosing the branch leaves vMain with
// three entries; the old 2 and 3 keep their pprev but lose any pnextMain.
void TestChain::SetBest(CBlockIndex* pindex)
{
    for (CBlockIndex* p : vMain)
        p->pnextMain = nullptr;
    vMain.assign(pindex->nHeight + 1, nullptr);
    for (CBlockIndex* p = pindex; p != nullptr; p = p->pprev)
        vMain[p->nHeight] = p;
    for (size_t h = 0; h + 1 < vMain.size(); h++)
        vMain[h]->pnextMain = vMain[h + 1];
    pindexGenesisBlock = vMain.front();
    pindexBest = pindex;
    hashBestChain = pindex->GetBlockHash();
    nBestHeight = pindex->nHeight;
    nBestChainWork = pindex->nTotalWork;
    pblockindexFBBHLast = nullptr;
}

int main(int argc, char** argv)
{
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // string literal.
    char templ[] = "/tmp/quillmark_test_XXXXXX";
    const char* dir = mkdtemp(templ);
    if (dir == nullptr) {
        std::cerr << "cannot create a temporary directory" << std::endl;
        return 1;
    }
    strTestHome = dir;
    setenv("HOME", dir, 1);
    // Everything a test logs or stores lands in here, never in the
    // user's own data directory.
    strTestDataDir = strTestHome + "/datadir";
    boost::filesystem::create_directory(strTestDataDir);
    ResetTestArgs();

    ::testing::InitGoogleTest(&argc, argv);
    int ret = RUN_ALL_TESTS();

    boost::system::error_code ec;
    // The error_code overload does not report a failed cleanup by throwing, so the exit status
    // remains that of the tests.
    boost::filesystem::remove_all(strTestHome, ec);
    return ret;
}
