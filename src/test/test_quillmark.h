// Shared fixtures of the test suite.
#ifndef QUILLMARK_TEST_TEST_QUILLMARK_H
#define QUILLMARK_TEST_TEST_QUILLMARK_H

#include "ui_interface.h"

#include <boost/signals2/connection.hpp>

#include <mutex>
#include <string>
#include <vector>

// The temporary directory that the test main made HOME; it is removed at exit.
const std::string& TestHomeDir();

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
