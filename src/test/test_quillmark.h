// Shared fixtures of the test suite.
#ifndef QUILLMARK_TEST_TEST_QUILLMARK_H
#define QUILLMARK_TEST_TEST_QUILLMARK_H

// GCC 12 under the sanitizers takes an optional inside signals2's slot
// groups for maybe uninitialized when a slot is connected; a false positive
// of that compiler, silenced for these headers only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "ui_interface.h"

#include <boost/signals2/connection.hpp>
#pragma GCC diagnostic pop

#include "main_blockindex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The temporary directory that the test main made HOME; it is removed at exit.
const std::string& TestHomeDir();
// The directory inside it that "-datadir" names from the start.
const std::string& TestDataDir();

// Leaves the option maps holding just "-datadir" (TestDataDir) and forgets
// the cached data-directory paths.
void ResetTestArgs();

// Process-wide node state back to its start: options as ResetTestArgs, no
// mock time, network-time state cleared, logging flags at their defaults.
void ResetNodeState();

// Test case that starts and ends with ResetNodeState.
class NodeStateTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetNodeState(); }
    void TearDown() override { ResetNodeState(); }
};

// What the debug log in TestDataDir gained since construction.
class DebugLogTail
{
public:
    DebugLogTail();
    std::string Read() const;

private:
    std::string strPath;
    uintmax_t nStart;
};

// Records every message box the core raises while it lives, and answers
// each with a fixed reply.
class RecordingUIHandler
{
public:
    struct Message {
        std::string message;
        std::string caption;
        unsigned int style;
    };

    explicit RecordingUIHandler(bool fAnswer = false);
    ~RecordingUIHandler();

    std::vector<Message> Messages() const;
    size_t Count() const;

private:
    bool OnMessageBox(const std::string& message, const std::string& caption, unsigned int style);

    bool fAnswer;
    mutable std::mutex mutex;
    std::vector<Message> vMessages;
    boost::signals2::scoped_connection connMessageBox;
};

// A block index for tests: entries in mapBlockIndex, linked through pprev,
// the best chain also through pnextMain, with their work and transaction
// totals (one transaction per block). The first entry is the genesis entry,
// under hashGenesisBlock. While the chain lives it is the node's block index
// and best chain; the destructor frees its entries and leaves no chain.
class TestChain
{
public:
    // Heights 0 to nLength - 1 on the best chain; block h has the time
    // nTimeStart + h * nSpacing and nBits.
    explicit TestChain(int nLength, unsigned int nTimeStart = 1523777906, unsigned int nSpacing = 60,
                       unsigned int nBits = 0x1e0ffff0);
    ~TestChain();

    TestChain(const TestChain&) = delete;
    TestChain& operator=(const TestChain&) = delete;

    // The best-chain entry at nHeight.
    CBlockIndex* operator[](int nHeight) const { return vMain.at(nHeight); }
    CBlockIndex* Genesis() const { return vMain.front(); }
    CBlockIndex* Tip() const { return vMain.back(); }

    // A new entry after pprev; the best chain stays as it is.
    CBlockIndex* Add(CBlockIndex* pprev, unsigned int nTime, unsigned int nBits);
    // A new tip after the current one.
    CBlockIndex* Extend(unsigned int nTime, unsigned int nBits);
    // Makes pindex, an entry of this chain, the tip of the best chain.
    void SetBest(CBlockIndex* pindex);

private:
    std::vector<CBlockIndex*> vMain;
    std::vector<CBlockIndex*> vAll;
};

#endif
