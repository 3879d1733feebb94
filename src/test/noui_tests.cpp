// The console handlers: the caption each style gets, the line written to
// the log and to standard error, and the fixed answers, reached through
// the signal hub as the core raises them.

#include "noui.h"

#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Standard error goes to a file while this lives.
class CapturedStderr
{
public:
    CapturedStderr() : strPath(TestHomeDir() + "/stderr.txt")
    {
        fflush(stderr);
        fdSaved = dup(STDERR_FILENO);
        const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~CapturedStderr() { Restore(); }

    // Everything written so far; standard error is back afterwards.
    std::string Take()
    {
        Restore();
        std::ifstream file(strPath);
        std::ostringstream ss;
        ss << file.rdbuf();
        return ss.str();
    }

private:
    void Restore()
    {
        if (fdSaved < 0)
            return;
        fflush(stderr);
        dup2(fdSaved, STDERR_FILENO);
        close(fdSaved);
        fdSaved = -1;
    }

    std::string strPath;
    int fdSaved;
};

} // namespace

TEST(NouiTests, ConsoleHandlersAnswerThroughTheHub)
{
    ResetNodeState();
    noui_connect();

    struct Case {
        const char* pszName;
        std::string strCaption;
        unsigned int style;
        std::string strLine;
    };
    const Case cases[] = {
        {"error", "", CClientUIInterface::STYLE_ERROR, "Error: it broke\n"},
        {"warning", "", CClientUIInterface::STYLE_WARNING, "Warning: it broke\n"},
        {"information", "", CClientUIInterface::STYLE_INFORMATION, "Information: it broke\n"},
        // The rebuild question: not exactly a preset, so the caller's caption.
        {"error with abort", "", CClientUIInterface::STYLE_ERROR | CClientUIInterface::STYLE_ABORT_BUTTON,
         ": it broke\n"},
        {"own caption", "Disk", CClientUIInterface::STYLE_WARNING_ICON, "Disk: it broke\n"},
        {"preset beats caption", "Disk", CClientUIInterface::STYLE_ERROR, "Error: it broke\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        DebugLogTail log;
        CapturedStderr err;
        EXPECT_FALSE(uiInterface.ThreadSafeMessageBox("it broke", c.strCaption, c.style));
        EXPECT_EQ(err.Take(), c.strLine);
        EXPECT_NE(log.Read().find(c.strLine), std::string::npos) << log.Read();
    }

    EXPECT_TRUE(uiInterface.ThreadSafeAskFee(100000000000000LL));

    DebugLogTail log;
    uiInterface.InitMessage("Loading wallet...");
    EXPECT_NE(log.Read().find("init message: Loading wallet...\n"), std::string::npos) << log.Read();
}

TEST(NouiTests, CaptionsAreTranslated)
{
    ResetNodeState();
    boost::signals2::scoped_connection conn =
        uiInterface.Translate.connect([](const char* psz) { return std::string(psz) == "Warning" ? std::string("Warnung") : std::string(psz); });
    CapturedStderr err;
    EXPECT_FALSE(noui_ThreadSafeMessageBox("Platte voll", "", CClientUIInterface::STYLE_WARNING));
    EXPECT_EQ(err.Take(), "Warnung: Platte voll\n");
}
