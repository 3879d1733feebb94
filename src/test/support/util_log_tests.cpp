/*
 * Writes through the debug log's own functions and checks both the returned character counts and
 * the text that reached the file. A case sets the global log flags, creates a DebugLogTail,
 * writes, and then reads back what was added since the tail was made, so the tail has to exist
 * before the first write under test. Later cases move, replace or shrink the file itself and use
 * fReopenDebugLog to make the logger open it again.
 */
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = boost::filesystem;

namespace {

fs::path LogPath()
{
    return fs::path(TestDataDir()) / "debug.log";
}

// Every case starts at a line start of an open log, without time stamps.
class LogTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        fLogTimestamps = false;
        // Ends any line an earlier case left open. Otherwise, whether the first write gets a stamp
        // would depend on the order in which the cases run.
        OutputDebugStringF("\n");
    }
};

TEST_F(LogTest, TimestampOnlyWhereTheFormatStartedALine)
{
    fLogTimestamps = true;
    // This is 2009-02-13 23:31:30 UTC. The stamp with its trailing space is 10 + 1 + 8 + 1 = 20
    // characters, the 20 in the counts below.
    SetMockTime(1234567890);
    DebugLogTail tail;

    EXPECT_EQ(OutputDebugStringF("abc"), 20 + 3);
    // "abc" had no newline, so this call continues its line: no stamp, just the 6 characters of
    // "def 5\n".
    EXPECT_EQ(OutputDebugStringF("def %d\n", 5), 6);
    EXPECT_EQ(OutputDebugStringF("ghi\n"), 20 + 4);
    // The format, not the output, decides: this text ends a line, its
    // format does not.
    EXPECT_EQ(OutputDebugStringF("%s", "jkl\n"), 20 + 4);
    // The last format was "%s", so the logger still takes itself to be inside a line and adds no
    // stamp, although the file is at a line start.
    EXPECT_EQ(OutputDebugStringF("mno\n"), 4);

    EXPECT_EQ(tail.Read(), "2009-02-13 23:31:30 abcdef 5\n"
                           "2009-02-13 23:31:30 ghi\n"
                           "2009-02-13 23:31:30 jkl\n"
                           "mno\n");
}

TEST_F(LogTest, WithoutTimestampsTheTextIsWrittenAsFormatted)
{
    DebugLogTail tail;
    // 5 + 1 + 4 + 1 + 12 characters and the newline make 24. The number needs more than 32 bits,
    // so a truncated argument would show.
    EXPECT_EQ(OutputDebugStringF("plain %s %lld\n", "line", 123456789012LL), 24);
    EXPECT_EQ(tail.Read(), "plain line 123456789012\n");
}

TEST_F(LogTest, ConsoleGetsTextWithoutTimestampAndFileNothing)
{
    fLogTimestamps = true;
    fPrintToConsole = true;
    DebugLogTail tail;
    testing::internal::CaptureStdout();
    int n = OutputDebugStringF("to console %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to console 1\n");
    // The count covers the console text alone. A stamp would have made it 33.
    EXPECT_EQ(n, 13);
    fPrintToConsole = false;
    EXPECT_EQ(tail.Read(), "");
}

TEST_F(LogTest, DebuggerModeWritesNothingAnywhere)
{
    fPrintToDebugger = true;
    DebugLogTail tail;
    testing::internal::CaptureStdout();
    EXPECT_EQ(OutputDebugStringF("nowhere\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tail.Read(), "");
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole)
{
    fLogTimestamps = true;
    DebugLogTail tail;
    // 8 threads with 200 lines each must give 1600 lines. A lost or split line changes the total
    // or fails the pattern below.
    const int nThreads = 8, nLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < nLines; i++)
                OutputDebugStringF("thread %d line %d %s\n", t, i, std::string(60, 'x').c_str());
        });
    for (std::thread& th : threads)
        th.join();

    // Each line: one time stamp, then exactly one call's text.
    std::istringstream lines(tail.Read());
    std::string line;
    int nCount = 0;
    while (std::getline(lines, line)) {
        int t = -1, i = -1, nEnd = 0;
        char pad[61] = {0};
        // Fields marked with * are skipped and not counted, and neither is %n, so a full match
        // returns 3. %n stores how far the match got. If matching stops early, nEnd stays 0 and
        // the length check fails as well.
        EXPECT_EQ(sscanf(line.c_str(), "%*4d-%*2d-%*2d %*2d:%*2d:%*2d thread %d line %d %60[x]%n", &t, &i, pad, &nEnd), 3)
            << line;
        EXPECT_EQ(nEnd, (int)line.size()) << line;
        EXPECT_EQ(strlen(pad), 60u) << line;
        nCount++;
    }
    EXPECT_EQ(nCount, nThreads * nLines);
}

TEST_F(LogTest, ErrorLogsOneLineAndReturnsFalse)
{
    DebugLogTail tail;
    EXPECT_FALSE(error("bad %s %d", "thing", 7));
    EXPECT_EQ(tail.Read(), "ERROR: bad thing 7\n");
}

TEST_F(LogTest, ExceptionReportGoesToLogStderrAndWarning)
{
    // St13runtime_error is the mangled type name that typeid gives with GCC and Clang, so this
    // text is tied to those compilers. The seven spaces before each newline are part of the
    // message.
    const std::string strStd = "EXCEPTION: St13runtime_error       \nboom       \nquillmark in worker       \n";
    const std::string strUnknown = "UNKNOWN EXCEPTION       \nquillmark in other       \n";

    DebugLogTail tail;
    testing::internal::CaptureStderr();
    std::runtime_error e("boom");
    PrintExceptionContinue(&e, "worker");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\n************************\n" + strStd + "\n");
    // The warning holds the bare message, without the line of stars and the blank lines that
    // stderr and the log get.
    EXPECT_EQ(GetMiscWarning(), strStd);

    testing::internal::CaptureStderr();
    // A null exception pointer selects the UNKNOWN EXCEPTION text. The newer report replaces the
    // earlier warning.
    PrintExceptionContinue(nullptr, "other");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetMiscWarning(), strUnknown);

    EXPECT_EQ(tail.Read(), "\n\n************************\n" + strStd + "\n" +
                               "\n\n************************\n" + strUnknown + "\n");
}

TEST_F(LogTest, PrintExceptionRethrowsWhatIsInFlight)
{
    testing::internal::CaptureStderr();
    try {
        try {
            throw std::runtime_error("boom");
        } catch (std::exception& e) {
            // Called inside the handler because a rethrow needs an exception in flight. The outer
            // catch expects runtime_error although only a std::exception pointer is passed, so
            // throwing a copy of the pointed-to object would lose the type and miss it.
            PrintException(&e, "t");
        }
        ADD_FAILURE() << "not rethrown";
    } catch (std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    try {
        try {
            // An int is no std::exception, so there is no pointer to pass, yet the value must
            // still come out unchanged.
            throw 5;
        } catch (...) {
            PrintException(nullptr, "t");
        }
        ADD_FAILURE() << "not rethrown";
    } catch (int n) {
        EXPECT_EQ(n, 5);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(LogTest, HangUpReopensTheRotatedLog)
{
    OutputDebugStringF("before\n");
    // A rename does not affect an open stream: without a reopen, later text would still go to
    // debug.log.1.
    fs::rename(LogPath(), LogPath().string() + ".1");
    fReopenDebugLog = true;
    EXPECT_EQ(OutputDebugStringF("after\n"), 6);
    // The write used up the request, so later writes do not open the file again.
    EXPECT_FALSE(fReopenDebugLog);

    std::ifstream file(LogPath().string());
    std::stringstream ss;
    ss << file.rdbuf();
    EXPECT_EQ(ss.str(), "after\n");
}

TEST_F(LogTest, FailedReopenSilencesTheLogUntilTheNextHangUp)
{
    // A directory where the log should be makes the reopen fail.
    fs::rename(LogPath(), LogPath().string() + ".1");
    fs::create_directory(LogPath());
    fReopenDebugLog = true;
    EXPECT_EQ(OutputDebugStringF("lost\n"), 0);
    EXPECT_EQ(OutputDebugStringF("lost too\n"), 0);

    fs::remove(LogPath());
    // The path is free again, but the failed attempt already used up the flag. The logger neither
    // retries by itself nor creates the file until the flag is set anew.
    EXPECT_EQ(OutputDebugStringF("no hang-up yet\n"), 0);
    EXPECT_FALSE(fs::exists(LogPath()));

    fReopenDebugLog = true;
    EXPECT_EQ(OutputDebugStringF("back\n"), 5);
    std::ifstream file(LogPath().string());
    std::stringstream ss;
    ss << file.rdbuf();
    EXPECT_EQ(ss.str(), "back\n");
}

// A log of nSize bytes whose last 200,000 bytes are a known pattern and
// whose byte before them is 'A'; the rest is a hole.
std::string MakeSparseLog(off_t nSize)
{
    std::string strTail(200000, 0);
    for (size_t i = 0; i < strTail.size(); i++)
        strTail[i] = (char)('a' + i % 26);
    // There is no O_CREAT, so the log must already exist. Truncating first makes the space up to
    // the marker read as zeros.
    int fd = open(LogPath().string().c_str(), O_WRONLY | O_TRUNC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, nSize), 0);
    // Sits directly before the tail, so keeping one byte too many would put an 'A' at the front of
    // the result.
    EXPECT_EQ(pwrite(fd, "A", 1, nSize - 200001), 1);
    EXPECT_EQ(pwrite(fd, strTail.data(), strTail.size(), nSize - 200000), (ssize_t)strTail.size());
    close(fd);
    return strTail;
}

TEST_F(LogTest, ShrinkDebugFileCutsOnlyAboveTenMillionBytes)
{
    struct Case {
        off_t nSize;
        bool fCut;
    };
    // Exactly 10,000,000 bytes are left alone, and one byte more triggers the cut down to the last
    // 200,000.
    for (const Case& c : {Case{10000000, false}, Case{10000001, true}, Case{12345678, true}}) {
        std::string strTail = MakeSparseLog(c.nSize);
        ShrinkDebugFile();
        if (c.fCut) {
            std::ifstream file(LogPath().string(), std::ios::binary);
            std::stringstream ss;
            ss << file.rdbuf();
            // Comparing inside EXPECT_TRUE keeps a failure from printing 200,000 characters twice.
            EXPECT_TRUE(ss.str() == strTail) << c.nSize;
        } else {
            EXPECT_EQ(fs::file_size(LogPath()), (uintmax_t)c.nSize);
        }
    }
}

} // namespace
