// The single-instance server for payment URIs, offscreen, on the suite's
// own runtime directory.
#include "qt/paymentserver.h"

#include "support/util.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The bytes of one hand-off as the sender writes them.
QByteArray HandOff(const QString& strURI)
{
    QByteArray block;
    // The length counts bytes, not characters: "quillmark:X" has 11 characters of two bytes each,
    // so the prefix ends in 22, 0x16. Only the lowest of the four bytes is filled, which holds for
    // strings of up to 127 characters (254 bytes).
    block.append(char(0)).append(char(0)).append(char(0)).append(char(strURI.size() * 2));
    // Big-endian UTF-16, the high byte first: 'q' becomes 0x00 0x71. Together with the prefix this
    // is how QDataStream writes a QString.
    for (const QChar c : strURI)
        block.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return block;
}

class PaymentServerTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        // The list is static and outlives each server, so URIs left by one case would be emitted
        // by the next case's uiReady().
        PaymentServer::savedPaymentRequests().clear();
    }
    void TearDown() override
    {
        PaymentServer::savedPaymentRequests().clear();
        NodeStateTest::TearDown();
    }

    // Collects what the server emits.
    struct Received {
        // The spy records from its construction on, so a Received has to exist before uiReady(),
        // which emits the held URIs.
        explicit Received(PaymentServer& server) : spy(&server, &PaymentServer::receivedURI) {}
        QStringList List() const
        {
            QStringList list;
            // One entry of the spy is the argument list of one emission; the URI is its first
            // argument.
            for (const QList<QVariant>& args : spy)
                list << args.at(0).toString();
            return list;
        }
        QSignalSpy spy;
    };

    // A client of the server that writes parts, pausing between them.
    static std::unique_ptr<QLocalSocket> Connect()
    {
        std::unique_ptr<QLocalSocket> socket(new QLocalSocket);
        socket->connectToServer(PaymentServer::ipcServerName());
        // The connection completes in the listening socket's queue, so this works although the
        // server lives on the same thread and accepts only once events are processed. EXPECT,
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(socket->waitForConnected(1000));
        return socket;
    }
};

TEST_F(PaymentServerTest, NameFollowsDataDirectoryAndNetworkInsideTheRuntimeDirectory)
{
    const QString strRuntime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    ASSERT_FALSE(strRuntime.isEmpty());
    const QString strMain = PaymentServer::ipcServerName();
    // The fixed seed 0 gives the same hash in each process; two instances on one data directory
    // could not find each other by a seeded one.
    const QString strHash = QString::number(qHash(QString::fromStdString(GetDataDir(true).string()), 0));
    EXPECT_EQ(strMain, strRuntime + "/VantrelQt" + strHash);

    mapArgs["-testnet"] = "";
    // The data directory is cached, so a changed argument shows in the name only after this call.
    ClearDatadirCache();
    const QString strTest = PaymentServer::ipcServerName();
    EXPECT_NE(strTest, strMain);
    EXPECT_TRUE(strTest.startsWith(strRuntime + "/VantrelQt"));

    const std::string strOtherDir = TestDataDir() + "/other";
    boost::filesystem::create_directories(strOtherDir);
    // Drops "-testnet" again, so that the directory alone makes the difference to strMain.
    ResetTestArgs();
    mapArgs["-datadir"] = strOtherDir;
    ClearDatadirCache();
    EXPECT_NE(PaymentServer::ipcServerName(), strMain);

    ResetTestArgs();
    qunsetenv("XDG_RUNTIME_DIR");
    // Without the variable the name has no directory part. The hash is the first one again, as the
    // arguments were reset before.
    EXPECT_EQ(PaymentServer::ipcServerName(), "VantrelQt" + strHash);
    // The environment belongs to the whole process; later cases need the suite's runtime directory
    // back.
    qputenv("XDG_RUNTIME_DIR", strRuntime.toLocal8Bit());
}

TEST_F(PaymentServerTest, SenderWritesEachUriOnAConnectionOfItsOwn)
{
    // A plain server in place of PaymentServer, so that the bytes on the wire can be compared.
    QLocalServer raw;
    ASSERT_TRUE(raw.listen(PaymentServer::ipcServerName()));
    // Two of these six are to be sent: the scheme matches in either case, while the program name,
    // the options and the foreign scheme are passed over.
    const QStringList args = {"quillmark-qt", "-testnet", "quillmark:X", "QUILLMARK:Y?amount=1", "vantrel:Z", "-min"};
    EXPECT_TRUE(PaymentServer::ipcSendCommandLine(args));

    std::vector<QByteArray> vBlocks;
    ASSERT_TRUE(ProcessEventsUntil(
        [&]() {
            // The sender has returned already, but its connections are accepted only while events
            // run. The blocks add up over several calls of this condition, which ends at two.
            while (QLocalSocket* connection = raw.nextPendingConnection()) {
                connection->waitForReadyRead(100);
                vBlocks.push_back(connection->readAll());
            }
            return vBlocks.size() >= 2;
        },
        10));
    ASSERT_EQ(vBlocks.size(), 2u);
    // Written out by hand to check the format independently of HandOff. The literal is split
    // before the "a" because "\x00a" would be read as the single byte 0x0a.
    const char WIRE_X[] = "\x00\x00\x00\x16\x00q\x00u\x00i\x00l\x00l\x00m\x00"
                          "a\x00r\x00k\x00:\x00X";
    // The size is given since the block is full of zero bytes; the 1 taken off is the literal's
    // own terminator.
    EXPECT_EQ(vBlocks[0], QByteArray(WIRE_X, sizeof(WIRE_X) - 1));
    EXPECT_EQ(vBlocks[1], HandOff("QUILLMARK:Y?amount=1"));
    // A successful hand-off leaves the URIs in the sender's list too.
    EXPECT_EQ(PaymentServer::savedPaymentRequests(), QStringList({"quillmark:X", "QUILLMARK:Y?amount=1"}));
}

TEST_F(PaymentServerTest, SenderWithoutUrisOrWithoutServerKeepsThem)
{
    EXPECT_FALSE(PaymentServer::ipcSendCommandLine({"quillmark-qt", "-min"}));
    EXPECT_TRUE(PaymentServer::savedPaymentRequests().isEmpty());
    // False again, but for another reason: there are URIs and nobody listens. They stay in the
    // list, from which a server in this process emits them at uiReady().
    EXPECT_FALSE(PaymentServer::ipcSendCommandLine({"quillmark-qt", "quillmark:A", "quillmark:B"}));
    EXPECT_EQ(PaymentServer::savedPaymentRequests(), QStringList({"quillmark:A", "quillmark:B"}));
}

TEST_F(PaymentServerTest, TwoUrisFromAnotherInstanceArriveInOrder)
{
    PaymentServer server(qApp);
    ASSERT_TRUE(server.isListening());
    Received received(server);
    server.uiReady();
    // The sender waits in its own process; here on a thread of its own.
    bool fSent = false;
    // On this thread the call would block the event loop that the server needs to answer it.
    std::thread sender([&]() {
        fSent = PaymentServer::ipcSendCommandLine({"quillmark-qt", "quillmark:A", "QuillMark:B"});
    });
    ASSERT_TRUE(ProcessEventsUntil([&]() { return received.spy.size() >= 2; }, 10));
    // fSent is a plain bool; the join makes it valid to read here.
    sender.join();
    EXPECT_TRUE(fSent);
    EXPECT_EQ(received.List(), QStringList({"quillmark:A", "QuillMark:B"}));
}

TEST_F(PaymentServerTest, StringInTwoWritesIsPutTogether)
{
    PaymentServer server(qApp);
    Received received(server);
    server.uiReady();
    const QByteArray block = HandOff("quillmark:MsPieces");
    std::unique_ptr<QLocalSocket> client = Connect();
    // The cut falls inside a character: four bytes of length, both bytes of 'q' and the high byte
    // of 'u'.
    client->write(block.left(7));
    client->flush();
    // The condition is never met, so events run for the full second and a server that took the
    // part for a whole would show it.
    ProcessEventsUntil([]() { return false; }, 1);
    EXPECT_TRUE(received.List().isEmpty());
    client->write(block.mid(7));
    client->flush();
    ASSERT_TRUE(ProcessEventsUntil([&]() { return received.spy.size() >= 1; }, 10));
    EXPECT_EQ(received.List(), QStringList({"quillmark:MsPieces"}));
}

TEST_F(PaymentServerTest, BadClientsAreDroppedWithoutHoldingTheWindow)
{
    // The bytes in turn: 0x00010002 is 65538, two above 64 KiB; 0xffffffff is QDataStream's mark
    // for a null string; 0x10 announces 16 bytes that do not come. A client that is silent or
    // stops midway looks like a slow one, so only the deadline ends it.
    const struct {
        const char* pszName;
        QByteArray bytes;
        bool fHangUp;
        // Dropped only when the deadline passes.
        bool fWaits;
    } cases[] = {
        {"silent client", QByteArray(), false, true},
        {"two bytes, then hang-up", QByteArray("\x00\x00", 2), true, false},
        {"length above 64 KiB", QByteArray("\x00\x01\x00\x02", 4), false, false},
        {"null string", QByteArray("\xff\xff\xff\xff", 4), false, false},
        {"length without the string", QByteArray("\x00\x00\x00\x10", 4), false, true},
    };
    PaymentServer server(qApp);
    Received received(server);
    server.uiReady();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        received.spy.clear();
        QTimer tick;
        int nTicks = 0;
        QObject::connect(&tick, &QTimer::timeout, [&]() { ++nTicks; });
        // The timer fires on this thread, so its count shows how long the event loop really ran.
        tick.start(50);

        std::unique_ptr<QLocalSocket> client = Connect();
        if (!c.bytes.isEmpty()) {
            client->write(c.bytes);
            client->flush();
        }
        // A client that hangs up itself cannot observe the server's drop; for it the next client
        // is the proof. The others wait for the deadline and 5 s more.
        if (c.fHangUp)
            client->disconnectFromServer();
        else
            EXPECT_TRUE(ProcessEventsUntil([&]() { return client->state() == QLocalSocket::UnconnectedState; },
                                           URI_READ_TIMEOUT_MS / 1000 + 5))
                << "the server still holds the connection";
        // A read that blocked the GUI thread would leave a tick or two of
        // the hundred in the deadline's 5 s.
        if (c.fWaits) {
            EXPECT_GE(nTicks, 50) << "the GUI thread waited in a read";
        }
        EXPECT_TRUE(received.List().isEmpty());

        // The next client is served.
        std::unique_ptr<QLocalSocket> next = Connect();
        next->write(HandOff("quillmark:next"));
        next->flush();
        ASSERT_TRUE(ProcessEventsUntil([&]() { return received.spy.size() >= 1; }, 10));
        EXPECT_EQ(received.List(), QStringList({"quillmark:next"}));
    }
}

TEST_F(PaymentServerTest, HeldUrisKeepArrivalOrderUntilUiReady)
{
    // No server exists yet, so the call fails and leaves its URI first in the list.
    EXPECT_FALSE(PaymentServer::ipcSendCommandLine({"quillmark-qt", "quillmark:fromCommandLine"}));
    PaymentServer server(qApp);
    Received received(server);

    std::unique_ptr<QLocalSocket> client = Connect();
    client->write(HandOff("quillmark:fromSocket"));
    client->flush();
    // The socket's URI must be in the list before the desktop's event is sent: sendEvent delivers
    // at once and would overtake it.
    ASSERT_TRUE(ProcessEventsUntil([]() { return PaymentServer::savedPaymentRequests().size() >= 2; }, 10));

    QFileOpenEvent open(QUrl("quillmark:fromDesktop?label=Shop"));
    EXPECT_TRUE(QCoreApplication::sendEvent(qApp, &open)) << "a file-open event is consumed";
    // Braces, since with parentheses this would declare a function. The event carries no URI and
    // must add nothing to the list.
    QFileOpenEvent empty{QUrl()};
    QCoreApplication::sendEvent(qApp, &empty);
    EXPECT_TRUE(received.List().isEmpty()) << "held until the window is ready";

    // Emits within the call; no events need to run before the list is checked.
    server.uiReady();
    EXPECT_EQ(received.List(),
              QStringList({"quillmark:fromCommandLine", "quillmark:fromSocket", "quillmark:fromDesktop?label=Shop"}));
    EXPECT_TRUE(PaymentServer::savedPaymentRequests().isEmpty());

    QFileOpenEvent later(QUrl("quillmark:later"));
    QCoreApplication::sendEvent(qApp, &later);
    EXPECT_EQ(received.List().size(), 4);
    EXPECT_EQ(received.List().value(3), "quillmark:later") << "emitted at once after uiReady";
}

TEST_F(PaymentServerTest, RunningInstanceKeepsItsSocketAndAStaleOneIsReplaced)
{
    const QString strName = PaymentServer::ipcServerName();
    {
        // A socket file with nobody behind it, as a crashed instance leaves.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const QByteArray path = strName.toLocal8Bit();
        // Strictly less, which leaves room for the terminating zero in the zeroed address.
        ASSERT_LT(size_t(path.size()), sizeof(addr.sun_path));
        memcpy(addr.sun_path, path.constData(), path.size());
        // bind creates the socket file, and closing the descriptor does not remove it. Without a
        // listen a connection to it is refused.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
        ASSERT_TRUE(QFileInfo::exists(strName));
    }
    PaymentServer first(qApp);
    EXPECT_TRUE(first.isListening()) << "the stale socket was not replaced";
    Received received(first);
    first.uiReady();

    PaymentServer second(qApp);
    // The first server answers on this name, so the second must not take its socket for a stale
    // one.
    EXPECT_FALSE(second.isListening());

    // Reaching the first server by name shows that the second did not remove or replace the file.
    std::unique_ptr<QLocalSocket> client = Connect();
    client->write(HandOff("quillmark:stillHere"));
    client->flush();
    ASSERT_TRUE(ProcessEventsUntil([&]() { return received.spy.size() >= 1; }, 10));
    EXPECT_EQ(received.List(), QStringList({"quillmark:stillHere"}));
}

TEST_F(PaymentServerTest, OnlyTheOwnerCanOpenTheSocket)
{
    PaymentServer server(qApp);
    ASSERT_TRUE(server.isListening());
    // Created after the server, as a QFileInfo may cache what it read.
    const QFileInfo info(PaymentServer::ipcServerName());
    ASSERT_TRUE(info.exists());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    // No bit for group or others may be left. On Linux connecting needs write permission on the
    // socket file, hence the owner's bit below.
    EXPECT_EQ(info.permissions() & others, QFile::Permissions()) << std::hex << int(info.permissions());
    EXPECT_TRUE(info.permissions() & QFile::WriteOwner);
}

} // namespace
