#include "test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <iostream>

namespace {

std::string strTestHome;

// Points HOME at a fresh temporary directory before any test can log or
// touch a data directory, and removes it when the process ends.
class TestHomeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override {}
    void TearDown() override
    {
        boost::system::error_code ec;
        boost::filesystem::remove_all(strTestHome, ec);
    }
};

} // namespace

const std::string& TestHomeDir()
{
    return strTestHome;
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

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TestHomeEnvironment);
    return RUN_ALL_TESTS();
}
