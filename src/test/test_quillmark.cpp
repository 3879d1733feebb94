#include "test_quillmark.h"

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

int main(int argc, char** argv)
{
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
    boost::filesystem::remove_all(strTestHome, ec);
    return ret;
}
