// The server's pieces that no outside client can reach from loopback: the
// address filter and what a refused client gets (through a connection that
// claims a foreign address), the request loop's handling of bodies it will
// not serve, the plaintext warning, and the registry that shuts sockets
// down when their read deadline passes.

#include "rpc/http.h"
#include "rpc/server.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/driver.h"
#include "test/common/http.h"
#include "test/common/test_quillmark.h"

#include <boost/asio/ip/address.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Input from a fixed text, output collected apart, so that what the server
// wrote never mixes with what it read.
class SplitBuffer : public std::streambuf
{
public:
    // The get area points into the object's own copy of the text, so a caller may pass a
    // temporary, as the tests do with a freshly built request.
    explicit SplitBuffer(const std::string& strInputIn) : strInput(strInputIn)
    {
        // Empty input leaves all three pointers null. Nothing here refills the get area, so a
        // reader that reaches its end sees end of file, as if the client had sent no more.
        char* p = strInput.empty() ? nullptr : &strInput[0];
        setg(p, p, p + strInput.size());
    }
    std::string strOutput;
    // What the server left unread.
    std::string Unread() const { return std::string(gptr(), egptr()); }

protected:
    // No put area is ever set, so a single character written to the stream lands here, while
    // blocks go through xsputn. Both append to strOutput, which keeps the order of the writes. An
    // eof argument stores nothing and still reports success.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            strOutput.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        strOutput.append(s, (size_t)n);
        return n;
    }

private:
    std::string strInput;
};

class FakeConnection : public AcceptedConnection
{
public:
    // Malformed address text makes make_address throw, so a typing error in a case table fails the
    // test instead of testing some other address.
    FakeConnection(const std::string& strInput, const std::string& strAddress)
        : buffer(strInput), iostream(&buffer), address(boost::asio::ip::make_address(strAddress))
    {
    }

    std::iostream& stream() override { return iostream; }
    std::string peer_address_to_string() const override { return address.to_string(); }
    boost::asio::ip::address peer_address() const override { return address; }
    // Closing is only counted. The buffer stays intact, so a test can still look at the output and
    // the unread input after the server is done.
    void close() override { nCloses++; }

    // Must stay declared before iostream, which is constructed with a pointer to it; members are
    // initialized in order of declaration.
    SplitBuffer buffer;
    std::iostream iostream;
    boost::asio::ip::address address;
    int nCloses = 0;
};

class RPCServerTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        // Whole replies are compared with ones the tests build separately, so the clock is pinned
        // instead of left running between the two.
        SetMockTime(1700000000);
        // Has to agree with the credentials encoded in strGoodAuth. Tests that configure another
        // password set this global again themselves.
        strRPCUserColonPass = "quill:" + strPassword;
    }
    void TearDown() override
    {
        strRPCUserColonPass.clear();
        NodeStateTest::TearDown();
    }

    void SetArgs(const std::vector<std::pair<std::string, std::string>>& vArgs)
    {
        ResetTestArgs();
        LOCK(cs_args);
        for (const std::pair<std::string, std::string>& arg : vArgs) {
            mapArgs[arg.first] = arg.second;
            mapMultiArgs[arg.first].push_back(arg.second);
        }
    }

    // Content-Length is taken from the body, so text a test appends to the result lies outside the
    // request. An empty strAuthorization omits the header altogether instead of sending an empty
    // one.
    std::string Request(const std::string& strURI, const std::string& strAuthorization, const std::string& strBody)
    {
        std::string str = "POST " + strURI + " HTTP/1.1\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n";
        if (!strAuthorization.empty())
            str += "Authorization: " + strAuthorization + "\r\n";
        return str + "\r\n" + strBody;
    }

    // Long enough to stay clear of the 20-character limit below which a wrong guess is expected to
    // be delayed. Declared before strGoodAuth, whose initializer reads it.
    const std::string strPassword = "a-password-of-32-characters-long";
    const std::string strGoodAuth = "Basic " + EncodeBase64("quill:" + strPassword);
    const std::string strHelpStop = "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":1}";
    const std::string strHelpStopReply = "{\"result\":\"stop\\nStop Quillmark server.\",\"error\":null,\"id\":1}\n";
};

TEST_F(RPCServerTest, ClientAllowedTable)
{
    struct Case {
        const char* name;
        std::string strAddress;
        std::vector<std::string> vMasks;
        bool fAllowed;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1", {}, true},
        {"elsewhere in 127/8", "127.1.2.3", {}, true},
        {"::1", "::1", {}, true},
        {"::1 with a scope", "::1%1", {}, false},
        {"loopback mapped", "::ffff:127.0.0.1", {}, true},
        {"loopback compatible is no loopback", "::127.0.0.1", {}, false},
        {"compatible judged as IPv4 by the masks", "::127.0.0.1", {"127.0.0.1"}, true},
        {"next to loopback", "128.0.0.1", {}, false},
        {"unspecified", "0.0.0.0", {}, false},
        {"IPv6 unspecified", "::", {}, false},
        {"a LAN client without masks", "192.168.1.20", {}, false},
        {"matching a star", "192.168.1.20", {"192.168.1.*"}, true},
        {"mapped, matching a star", "::ffff:192.168.1.20", {"192.168.1.*"}, true},
        {"mapped is judged by its IPv4 text", "::ffff:10.0.0.5", {"::ffff:10.0.0.5"}, false},
        {"another subnet", "192.168.2.1", {"192.168.1.*"}, false},
        {"question mark, one digit", "10.0.0.5", {"10.0.0.?"}, true},
        {"question mark, two digits", "10.0.0.15", {"10.0.0.?"}, false},
        {"the second mask", "192.168.7.7", {"10.0.0.1", "192.168.*"}, true},
        {"an IPv6 mask", "2001:db8::5", {"2001:db8::*"}, true},
        {"an IPv6 client, IPv4 masks", "2001:db8::5", {"192.168.1.*"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> vArgs;
        // Each mask becomes a separate -rpcallowip value, so the case with two masks passes only
        // if the filter looks beyond the first. Without masks the option is absent, not empty.
        for (const std::string& strMask : c.vMasks)
            vArgs.emplace_back("-rpcallowip", strMask);
        SetArgs(vArgs);
        EXPECT_EQ(ClientAllowed(boost::asio::ip::make_address(c.strAddress)), c.fAllowed);
    }
}

TEST_F(RPCServerTest, RefusedClientsGet403OrSilence)
{
    struct Case {
        const char* name;
        std::string strAddress;
        bool fUseTls;
        std::string strOutput;
    };
    const std::vector<Case> cases = {
        {"foreign, plain", "192.168.2.1", false, HTTPReply(403, "", false)},
        {"foreign, TLS", "192.168.2.1", true, ""},
        {"foreign IPv6, plain", "2001:db8::5", false, HTTPReply(403, "", false)},
        {"loopback is served", "127.0.0.1", false, HTTPReply(200, strHelpStopReply, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetArgs({{"-rpcallowip", "192.168.1.*"}});
        const std::string strRequest = Request("/", strGoodAuth, strHelpStop);
        FakeConnection conn(strRequest, c.strAddress);
        HandleAcceptedConnection(&conn, c.fUseTls);
        EXPECT_EQ(conn.buffer.strOutput, c.strOutput);
        // Exactly one close is required on the refused and the served path alike. The served
        // client's input ends after its single request.
        EXPECT_EQ(conn.nCloses, 1);
        // A stranger's request is never read.
        if (c.strAddress != "127.0.0.1") {
            EXPECT_EQ(conn.buffer.Unread(), strRequest);
        }
    }
}

// The body of a request refused after its headers is read and dropped, so
// that closing with unread bytes does not reset the client before it has
// the reply; nothing after the body is touched.
TEST_F(RPCServerTest, RefusedRequestsDrainTheirBody)
{
    struct Case {
        const char* name;
        std::string strURI;
        std::string strAuthorization;
        std::string strConfiguredPassword;
        int nStatus;
        bool fLogged;
    };
    // Well-formed and with the right user name, so only the password can make the server refuse
    // it.
    const std::string strWrongAuth = "Basic " + EncodeBase64("quill:guess");
    const std::vector<Case> cases = {
        {"wrong URI", "/x", "", strPassword, 404, false},
        {"wrong URI, right credentials", "/x", strGoodAuth, strPassword, 404, false},
        {"no credentials", "/", "", strPassword, 401, false},
        {"wrong credentials", "/", strWrongAuth, strPassword, 401, true},
        {"wrong credentials, short password", "/", strWrongAuth, "short", 401, true},
    };
    const std::string strBody = std::string(5000, 'b');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The option and the user:password pair are changed together, so that the configured
        // length and the credentials being compared agree in every case.
        SetArgs({{"-rpcpassword", c.strConfiguredPassword}});
        strRPCUserColonPass = "quill:" + c.strConfiguredPassword;
        // Created before the request is served, so that the line looked for below is written while
        // the log is being followed.
        DebugLogTail log;
        // The declared length covers the 5000 bytes of the body but not NEXT. Draining one byte
        // too few would leave bNEXT, and one too many EXT, so the check on the unread text catches
        // both.
        FakeConnection conn(Request(c.strURI, c.strAuthorization, strBody) + "NEXT", "127.0.0.1");
        // A steady clock measures the real delay, whatever the mocked time or a change of the
        // system clock does.
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        ServiceConnection(&conn);
        const std::chrono::steady_clock::duration elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(conn.buffer.strOutput, HTTPReply(c.nStatus, "", false));
        EXPECT_EQ(conn.buffer.Unread(), "NEXT");

        EXPECT_EQ(log.Read().find("ThreadRPCServer incorrect password attempt from 127.0.0.1\n") != std::string::npos,
                  c.fLogged);
        // A guesser of a short password is slowed down.
        if (c.strConfiguredPassword.size() < 20) {
            // Only a lower bound, and only for the short password; an upper bound on the other
            // cases would fail on a slow machine.
            EXPECT_GE(elapsed, std::chrono::milliseconds(250));
        }
    }
}

TEST_F(RPCServerTest, PlaintextWarningOnlyForRemoteClientsWithoutTLS)
{
    const std::string strWarning = "Warning: -rpcallowip is set without -rpcssl: passwords, pass phrases and private "
                                   "keys will cross the network unencrypted.";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> vArgs;
        std::string strWarning;
    };
    // The warning needs both conditions: a mask that lets remote clients in, and TLS off. An
    // -rpcssl value of 0 counts as off although the option is present.
    const std::vector<Case> cases = {
        {"loopback only", {}, ""},
        {"loopback over TLS", {{"-rpcssl", ""}}, ""},
        {"remote without TLS", {{"-rpcallowip", "192.168.1.*"}}, strWarning},
        {"remote with TLS", {{"-rpcallowip", "192.168.1.*"}, {"-rpcssl", "1"}}, ""},
        {"remote with TLS off", {{"-rpcallowip", "192.168.1.*"}, {"-rpcssl", "0"}}, strWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetArgs(c.vArgs);
        EXPECT_EQ(RPCPlaintextWarning(), c.strWarning);
    }
}

// Starts the real server threads. The shutdown request is a global that a failed start sets, so it
// is cleared on both sides of each test.
class RPCServerStartTest : public RPCServerTest
{
protected:
    void SetUp() override
    {
        RPCServerTest::SetUp();
        fRequestShutdown = false;
    }
    void TearDown() override
    {
        // Runs even when a test has already stopped the threads itself, so StopRPCThreads has to
        // tolerate a second call.
        StopRPCThreads();
        fRequestShutdown = false;
        RPCServerTest::TearDown();
    }
    const unsigned short nPort = FreeLoopbackPort();
};

TEST_F(RPCServerStartTest, WithoutAPasswordNothingListens)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> vArgs;
        std::string strSubject;
    };
    // The subject of the message follows the option given, and -server wins when both are set. The
    // last case does have a password, but one equal to the user name is refused like a missing
    // one.
    const std::vector<Case> cases = {
        {"neither option", {}, "To use quillmarkd"},
        {"-server", {{"-server", ""}}, "To use the \"-server\" option"},
        {"-daemon", {{"-daemon", ""}}, "To use the \"-daemon\" option"},
        {"-server before -daemon", {{"-daemon", ""}, {"-server", ""}}, "To use the \"-server\" option"},
        {"password equal to the user", {{"-server", ""}, {"-rpcuser", "same"}, {"-rpcpassword", "same"}},
         "To use the \"-server\" option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> vArgs = c.vArgs;
        // Puts the server on the port that is probed below; otherwise the failed connection would
        // prove nothing about it.
        vArgs.emplace_back("-rpcport", std::to_string(nPort));
        SetArgs(vArgs);
        // The previous case left the request set, which would let this one pass without asking for
        // a shutdown.
        fRequestShutdown = false;
        RecordingUIHandler ui;
        StartRPCThreads();
        // The refusal comes before the I/O service is created, so the cases can follow one another
        // with no StopRPCThreads between them.
        EXPECT_EQ(rpc_io_service, nullptr);
        EXPECT_FALSE(LoopbackSocket(nPort).Connected());
        EXPECT_TRUE(ShutdownRequested());
        const std::vector<RecordingUIHandler::Message> vMessages = ui.Messages();
        // Fatal on failure, because the checks below index the first message.
        ASSERT_EQ(vMessages.size(), 1u);
        EXPECT_EQ(vMessages[0].style, (unsigned int)CClientUIInterface::STYLE_ERROR);
        EXPECT_EQ(vMessages[0].caption, "");
        // The two extra characters are the comma and space after the subject. For "To use
        // quillmarkd", 17 characters long, the first 19 of the message are compared, so a longer
        // subject with the same beginning does not pass.
        EXPECT_EQ(vMessages[0].message.compare(0, c.strSubject.size() + 2, c.strSubject + ", "), 0)
            << vMessages[0].message;
    }
}

TEST_F(RPCServerStartTest, NoPortToListenOnStopsTheProgram)
{
    // Both loopback addresses taken; ::1 only where the machine has IPv6.
    unsigned short nTaken = 0;
    const int fd4 = BoundLoopbackSocket(nTaken);
    ASSERT_EQ(listen(fd4, 1), 0);
    const int fd6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in6 sin6;
    std::memset(&sin6, 0, sizeof(sin6));
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = in6addr_loopback;
    sin6.sin6_port = htons(nTaken);
    // Failure is tolerated here: where ::1 does not exist the server cannot listen on it either,
    // and a port already held by another socket is just as taken.
    if (fd6 >= 0 && bind(fd6, (struct sockaddr*)&sin6, sizeof(sin6)) == 0)
        listen(fd6, 1);

    SetArgs({{"-rpcpassword", strPassword}, {"-rpcport", std::to_string(nTaken)}});
    RecordingUIHandler ui;
    StartRPCThreads();
    EXPECT_TRUE(ShutdownRequested());
    const std::vector<RecordingUIHandler::Message> vMessages = ui.Messages();
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0].style, (unsigned int)CClientUIInterface::STYLE_ERROR);
    // Only the prefix is compared, since what follows is the reason for the failure, whose wording
    // may differ between systems.
    const std::string strPrefix =
        "An error occurred while setting up the RPC port " + std::to_string(nTaken) + " for listening on IPv4: ";
    EXPECT_EQ(vMessages[0].message.compare(0, strPrefix.size(), strPrefix), 0) << vMessages[0].message;
    // The loop and the context of the failed start are left to the stop.
    EXPECT_NE(rpc_io_service, nullptr);
    // Called here as well as in TearDown, so that the test can check that the stop clears both
    // globals.
    StopRPCThreads();
    EXPECT_EQ(rpc_io_service, nullptr);
    EXPECT_EQ(rpc_ssl_context, nullptr);
    close(fd4);
    if (fd6 >= 0)
        close(fd6);
}

// Both ends of a connected pair of stream sockets.
class SocketPair
{
public:
    SocketPair()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0) << strerror(errno);
        fdServer = fds[0];
        fdClient = fds[1];
    }
    ~SocketPair()
    {
        CloseServer();
        close(fdClient);
    }
    // Marking the descriptor as -1 makes a second call harmless. The destructor calls this again
    // after a test has closed the server end, and by then the old number may belong to another
    // socket.
    void CloseServer()
    {
        if (fdServer >= 0)
            close(fdServer);
        fdServer = -1;
    }
    // Whether the client end reads the end of the stream now.
    bool ClientSeesEnd() const
    {
        // A zero timeout makes this a look at the present state. Peeking leaves a waiting byte in
        // place, and such a byte gives false, because only a recv result of 0 means the end of the
        // stream.
        struct pollfd pfd = {fdClient, POLLIN, 0};
        if (poll(&pfd, 1, 0) != 1)
            return false;
        char c;
        return recv(fdClient, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    // Whether a byte from the server end reaches the client end.
    bool ServerCanWrite() const
    {
        // MSG_NOSIGNAL turns a write to a shut-down socket into an error instead of a SIGPIPE that
        // would end the test program. The recv may block, but it is reached only once the byte has
        // been sent.
        char c = 'x';
        if (send(fdServer, &c, 1, MSG_NOSIGNAL) != 1)
            return false;
        return recv(fdClient, &c, 1, 0) == 1;
    }
    // Whether a byte from the client end is still taken in by the server end.
    bool ServerCanRead() const
    {
        // After the server end has stopped reading, either the send fails or the recv does not
        // return the byte; both give false.
        char c = 'y';
        if (send(fdClient, &c, 1, MSG_NOSIGNAL) != 1)
            return false;
        return recv(fdServer, &c, 1, MSG_DONTWAIT) == 1;
    }

    int fdServer;
    int fdClient;
};

class RPCConnectionRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { registry.Start(); }
    void TearDown() override { registry.Stop(); }

    // The descriptor is closed inside the callback, not beforehand, so the registry takes part in
    // the close. The pair's address is the key, the same one given to Add and Arm.
    void Close(SocketPair& pair)
    {
        registry.Close(&pair, [&pair] { pair.CloseServer(); });
    }

    // Longer than any deadline these tests arm: a deadline that fired wrongly
    // has fired by then.
    void SleepPastDeadlines() { std::this_thread::sleep_for(std::chrono::milliseconds(10 * nDeadline)); }

    // Milliseconds. SleepPastDeadlines waits ten times as long, 300 ms, so raising this lengthens
    // the tests that sleep.
    const int nDeadline = 30;
    CRPCConnectionRegistry registry;
};

TEST_F(RPCConnectionRegistryTest, APassedDeadlineShutsTheSocketDown)
{
    SocketPair pair;
    registry.Add(&pair, pair.fdServer);
    registry.Arm(&pair, nDeadline);
    // Polled, because the registry acts on the deadline in its own time, not within a call from
    // this thread.
    EXPECT_TRUE(WaitFor([&] { return pair.ClientSeesEnd(); }));
    // Shut down, not closed: the descriptor is still the worker's.
    EXPECT_NE(fcntl(pair.fdServer, F_GETFD), -1);
    Close(pair);
}

TEST_F(RPCConnectionRegistryTest, DisarmedReArmedAndClosedSocketsStayUp)
{
    SocketPair disarmed, rearmed;
    registry.Add(&disarmed, disarmed.fdServer);
    registry.Arm(&disarmed, nDeadline);
    registry.Disarm(&disarmed);
    registry.Add(&rearmed, rearmed.fdServer);
    registry.Arm(&rearmed, nDeadline);
    // Arming again replaces the first deadline instead of adding one. The new one is 1000 seconds
    // away, so a shutdown during the sleep could come only from the old 30 ms.
    registry.Arm(&rearmed, 1000 * 1000);

    // A socket closed with its deadline armed, and the descriptor handed
    // out again at once: the old deadline must not reach the new socket.
    std::unique_ptr<SocketPair> closed(new SocketPair());
    registry.Add(closed.get(), closed->fdServer);
    registry.Arm(closed.get(), nDeadline);
    // Saved first, because closing sets the member to -1.
    const int fdReused = closed->fdServer;
    Close(*closed);
    SocketPair reused;
    // The system hands out the lowest free descriptor, but it may land on either end of the new
    // pair. Swapping makes the server end the one that carries the old number.
    if (reused.fdServer != fdReused)
        std::swap(reused.fdServer, reused.fdClient);
    ASSERT_EQ(reused.fdServer, fdReused) << "the descriptor was not handed out again";

    SleepPastDeadlines();
    // The end of the stream is checked first, then each direction, so a shutdown of just one half
    // would be noticed too. The reused pair was never added to the registry, so it is not closed
    // through it below.
    for (SocketPair* pair : {&disarmed, &rearmed, &reused}) {
        EXPECT_FALSE(pair->ClientSeesEnd());
        EXPECT_TRUE(pair->ServerCanWrite());
        EXPECT_TRUE(pair->ServerCanRead());
    }
    Close(disarmed);
    Close(rearmed);
}

TEST_F(RPCConnectionRegistryTest, StoppingEndsReadersAtOnceAndLetsRepliesOut)
{
    // The two differ only in being armed: an armed socket is waiting for a request, an unarmed one
    // is busy with a command.
    SocketPair reading, working;
    registry.Add(&reading, reading.fdServer);
    registry.Arm(&reading, 1000 * 1000);
    registry.Add(&working, working.fdServer);
    registry.Stopping();

    // Checked without waiting, so Stopping must have shut the socket down before it returns.
    EXPECT_TRUE(reading.ClientSeesEnd());
    // A command's reply still goes out; reading is over.
    EXPECT_TRUE(working.ServerCanWrite());
    EXPECT_FALSE(working.ServerCanRead());
    // Its next read ends at once.
    registry.Arm(&working, 1000 * 1000);
    // The byte sent by ServerCanWrite was also received there, so nothing is left in the stream to
    // hide its end. The 1000 seconds just asked for do not matter once stopping has begun.
    EXPECT_TRUE(working.ClientSeesEnd());

    // And so does a connection that arrives during the stop.
    SocketPair late;
    registry.Add(&late, late.fdServer);
    EXPECT_TRUE(late.ClientSeesEnd());
    for (SocketPair* pair : {&reading, &working, &late})
        Close(*pair);
}

TEST_F(RPCConnectionRegistryTest, StoppingGivesAWriterItsDeadline)
{
    // Set before Stopping, which takes the writer's deadline from this global. The socket is never
    // armed here, so its shutdown can come only from the stop.
    nRPCReadDeadlineMillis = nDeadline;
    SocketPair working;
    registry.Add(&working, working.fdServer);
    registry.Stopping();
    EXPECT_TRUE(WaitFor([&] { return working.ClientSeesEnd(); }));
    Close(working);
    // The global outlives the test, so the normal deadline is put back for the tests that follow.
    nRPCReadDeadlineMillis = RPC_READ_DEADLINE_SECONDS * 1000;
}

} // namespace
