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

#endif
