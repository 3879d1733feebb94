// The program driver on the probe program: what a user types reaches the
// widgets, what they show reaches debug.log and the X selections.
#include "test/qt/xvfb.h"

#include "test/common/net_local_doubles.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sstream>

namespace {

const QString ADDRESS = "LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a";

TEST(JsonRpcCallTest, PostsTheCallWithCredentialsAndReturnsTheBody)
{
    FakeIPService server({"127.0.0.1"});
    ASSERT_TRUE(server.Listens("127.0.0.1"));
    const std::string strBody = "{\"result\":\"Quillmark server stopping\",\"error\":null,\"id\":\"kit\"}";
    server.Script("127.0.0.1", {{FakeIPService::REPLY, HttpReply(strBody)}});

    std::string strReply;
    ASSERT_TRUE(JsonRpcCall(server.nPort, "kit:secret", "stop", "[]", strReply));
    EXPECT_EQ(strReply, strBody);
    const std::vector<FakeIPService::Visit> visits = server.Visits();
    ASSERT_EQ(visits.size(), 1u);
    const std::string& strRequest = visits[0].strRequest;
    EXPECT_EQ(strRequest.compare(0, 7, "POST / "), 0) << strRequest;
    // Basic base64("kit:secret").
    EXPECT_NE(strRequest.find("Authorization: Basic a2l0OnNlY3JldA=="), std::string::npos) << strRequest;
    EXPECT_NE(strRequest.find("{\"jsonrpc\":\"1.0\",\"id\":\"kit\",\"method\":\"stop\",\"params\":[]}"), std::string::npos)
        << strRequest;

    // Nobody answering is no reply.
    server.Script("127.0.0.1", {{FakeIPService::CLOSE, ""}});
    EXPECT_FALSE(JsonRpcCall(server.nPort, "kit:secret", "stop", "[]", strReply));
}

class ProbeXvfbBase : public ::testing::Test
{
protected:
    explicit ProbeXvfbBase(bool fWindowManager = false) : x(fWindowManager) {}

    // Starts the probe and gives its window the keyboard.
    void StartProbe(const ProgramRun& run = ProgramRun())
    {
        ASSERT_TRUE(x.Up());
        ASSERT_TRUE(x.Start(QM_PROBE, run));
        window = x.WaitForWindow("Quillmark probe");
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(x.Focus(window));
    }
    void Stop()
    {
        EXPECT_EQ(x.Terminate(), 0);
        EXPECT_TRUE(x.WaitForLog("probe exit"));
    }

    XvfbDriver x;
    QString window;
};

class ProbeShutdownXvfb : public ProbeXvfbBase
{
};

// What the sanitizer build runs end to end: a window shown, then SIGTERM
// ends the program through its shutdown poll with exit code 0 and nothing
// leaked.
TEST_F(ProbeShutdownXvfb, SigtermEndsTheProgramCleanly)
{
    StartProbe();
    Stop();
}

class ProbeFieldsXvfb : public ProbeXvfbBase
{
};

TEST_F(ProbeFieldsXvfb, TypedCommaAndBlankReachTheFieldsCorrected)
{
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    run.strConnect = x.StartPeer();
    ASSERT_FALSE(run.strConnect.empty());
    StartProbe(run);
    EXPECT_TRUE(x.Arguments().contains("-testnet"));
    EXPECT_TRUE(x.Arguments().contains("-listen=0"));
    EXPECT_TRUE(x.Arguments().contains(QString::fromStdString("-connect=" + run.strConnect)));
    ASSERT_TRUE(x.Type("1,5"));
    EXPECT_TRUE(x.WaitForLog("probe amount: 1.50 QMR from \"1.5\""));

    // A click moves the keyboard to the address field.
    std::string strLine;
    ASSERT_TRUE(x.WaitForLog("probe address field at: ", &strLine));
    std::istringstream at(strLine.substr(strLine.find(": ") + 2));
    int nX = 0, nY = 0;
    ASSERT_TRUE(at >> nX >> nY) << strLine;
    ASSERT_TRUE(x.Click(window, nX, nY));
    ASSERT_TRUE(x.Type(ADDRESS.left(12) + " " + ADDRESS.mid(12)));
    EXPECT_TRUE(x.WaitForLog("probe address: " + ADDRESS.toStdString()));
    x.Grab(window, "fields-valid");

    ASSERT_TRUE(x.Key("ctrl+m"));
    EXPECT_TRUE(x.WaitForLog("probe marked invalid"));
    x.Grab(window, "fields-invalid");
    Stop();
}

class ProbeWindowsXvfb : public ProbeXvfbBase
{
};

TEST_F(ProbeWindowsXvfb, ObscuredWhileASecondWindowCoversOneCorner)
{
    StartProbe();
    ASSERT_TRUE(x.Key("ctrl+i"));
    EXPECT_TRUE(x.WaitForLog("probe obscured: 0"));
    ASSERT_TRUE(x.Key("ctrl+k"));
    EXPECT_TRUE(x.WaitForLog("probe cover shown"));
    ASSERT_TRUE(x.Key("ctrl+i"));
    EXPECT_TRUE(x.WaitForLog("probe obscured: 1"));
    x.Grab("root", "covered");
    Stop();
}

class ProbeClipboardXvfb : public ProbeXvfbBase
{
protected:
    ProbeClipboardXvfb() : ProbeXvfbBase(true) {}
};

TEST_F(ProbeClipboardXvfb, BothSelectionsHoldWhatSetClipboardSet)
{
    // On the main network, with a server and a window manager: the driver's
    // other set-up.
    ProgramRun run;
    run.fMainNet = true;
    run.fServer = true;
    StartProbe(run);
    EXPECT_FALSE(x.Arguments().contains("-testnet"));
    EXPECT_TRUE(x.Arguments().contains(QString("-connect=127.0.0.1:%1").arg(x.Port())));
    EXPECT_TRUE(x.Arguments().contains(QString("-rpcport=%1").arg(x.RpcPort())));
    EXPECT_EQ(QFileInfo(QString::fromStdString(x.LogPath())).path(), QString::fromStdString(x.DataDir()));

    ASSERT_TRUE(x.Key("Tab"));
    ASSERT_TRUE(x.Type(ADDRESS));
    EXPECT_TRUE(x.WaitForLog("probe address: " + ADDRESS.toStdString()));
    ASSERT_TRUE(x.Key("ctrl+b"));
    EXPECT_TRUE(x.WaitForLog("probe clipboard: " + ADDRESS.toStdString()));
    EXPECT_EQ(x.Selection("clipboard"), ADDRESS);
    EXPECT_EQ(x.Selection("primary"), ADDRESS);
    x.Grab("root", "window-manager");
    Stop();
}

class ProbeAccessibilityXvfb : public ProbeXvfbBase
{
protected:
    ProbeAccessibilityXvfb() : ProbeXvfbBase(true) {}
};

// The bridge of the toolkit may register a program's windows on the wrong
// bus at its start; each start of the program must show them in the tree,
// a second window too, with the focus where the keys put it.
TEST_F(ProbeAccessibilityXvfb, EveryStartShowsTheWindowsAndTheirFocusInTheTree)
{
    ASSERT_TRUE(x.Up());
    ASSERT_TRUE(x.StartAccessibility());
    // Whether an item of the role and name has the focus (a field inside
    // a focused frame counts too).
    const auto Focused = [&](const QString& strRole, const QString& strName) {
        for (const XvfbDriver::AccessibleItem& item : x.AccessibleItems("Quillmark probe"))
            if (item.fShowing && item.fFocused && item.strRole == strRole && item.strName == strName)
                return true;
        return false;
    };
    for (int nStart = 0; nStart < 3; ++nStart) {
        SCOPED_TRACE(nStart);
        StartProbe();
        // The amount field has the keyboard; Tab moves it to the address,
        // which its label names.
        EXPECT_TRUE(WaitFor([&] { return Focused("spin box", ""); }, 60, 50));
        ASSERT_TRUE(x.Key("Tab"));
        EXPECT_TRUE(WaitFor([&] { return Focused("text", "Pay To:") && !Focused("spin box", ""); }, 60, 50));
        ASSERT_TRUE(x.Key("ctrl+k"));
        EXPECT_TRUE(WaitFor([&] { return !x.AccessibleItems("Quillmark probe cover").empty(); }, 60, 50));
        EXPECT_TRUE(x.AccessibleItems("no such window").empty());
        Stop();
    }
}

} // namespace
