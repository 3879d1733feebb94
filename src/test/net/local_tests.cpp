/*
 * Exercises the node's table of its own addresses and the ways it gets filled: direct adds, a web
 * query for the external address, and port mapping through a gateway. The fixtures build on one
 * another, and each undoes the global flags, proxies, nodes or threads it touched before handing
 * on to its parent. Network partners are replaced by doubles: socket pairs, a scripted HTTP
 * service on loopback and a scripted gateway that writes a journal. Most outcomes are read back
 * from mapLocalHost under cs_mapLocalHost, or from the debug log text written since a DebugLogTail
 * was made.
 */
#include "net/local.h"
#include "test/common/net_local_doubles.h"

#include "net/addrman.h"
#include "net/netbase.h"
#include "net/node.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives -1 when the address has no entry, so one comparison covers both "not recorded" and a wrong
// score. The key is the address alone, without a port.
int ScoreOf(const std::string& strIP)
{
    LOCK(cs_mapLocalHost);
    std::map<CNetAddr, LocalServiceInfo>::const_iterator it = mapLocalHost.find(CNetAddr(strIP));
    return it == mapLocalHost.end() ? -1 : it->second.nScore;
}

int PortOf(const std::string& strIP)
{
    LOCK(cs_mapLocalHost);
    std::map<CNetAddr, LocalServiceInfo>::const_iterator it = mapLocalHost.find(CNetAddr(strIP));
    return it == mapLocalHost.end() ? -1 : it->second.nPort;
}

// Each case runs in a process of its own, so the table starts empty; the
// flags touched here go back to their start values.
class LocalAddressTest : public NodeStateTest
{
protected:
    // Restores our flags first and lets the base class finish last, the reverse of the set-up
    // order.
    void TearDown() override
    {
        fDiscover = true;
        fNoListen = false;
        NodeStateTest::TearDown();
    }
};

// A refusal has to show in three places at once: the return value, the table as seen by IsLocal,
// and the absence of an "AddLocal(" line in the log.
TEST_F(LocalAddressTest, RefusedAddressesAreNotRecordedOrLogged)
{
    struct Case {
        const char* addr;
        int nScore;
        bool fDiscoverOn;
        bool fV4Limited;
        bool fAccepted;
    };
    const Case cases[] = {
        {"192.168.1.5:2333", LOCALADDR_MANUAL, true, false, false},
        {"127.0.0.1:2333", LOCALADDR_MANUAL, true, false, false},
        {"0.0.0.0:2333", LOCALADDR_MANUAL, true, false, false},
        {"8.8.8.8:2333", LOCALADDR_INTERFACE, false, false, false},
        {"8.8.8.8:2333", LOCALADDR_WEBQUERY, false, false, false},
        {"8.8.8.8:2333", LOCALADDR_MANUAL, false, false, true},
        {"8.8.8.8:2333", LOCALADDR_MANUAL, true, true, false},
        {"8.8.8.8:2333", LOCALADDR_NONE, true, false, true},
    };
    for (const Case& c : cases) {
        {
            // Several rows use 8.8.8.8. Without the clearing, the entry accepted in the sixth row
            // would still be there in the seventh, where IsLocal has to say no.
            LOCK(cs_mapLocalHost);
            mapLocalHost.clear();
        }
        fDiscover = c.fDiscoverOn;
        // Called with false as well, because the limit set by the seventh row must be lifted again
        // for the eighth.
        SetLimited(NET_V4, c.fV4Limited);
        // Made anew for each row, so that the log line of an earlier accepted address is not found
        // again.
        DebugLogTail tail;
        EXPECT_EQ(AddLocal(CService(c.addr), c.nScore), c.fAccepted) << c.addr << " " << c.nScore;
        EXPECT_EQ(IsLocal(CService(c.addr)), c.fAccepted) << c.addr;
        EXPECT_EQ(tail.Read().find("AddLocal(") != std::string::npos, c.fAccepted) << c.addr;
    }
}

// Follows one entry through four adds: score 2, still 2 after a weaker source, 3 after an equal
// one, then one above the manual score. The port changes only together with the score, going 1000,
// 1000, 3000, 4000. A weaker source still gets true back, so the return value does not tell
// whether the entry changed.
TEST_F(LocalAddressTest, ScoresRiseOnlyForEqualOrBetterSources)
{
    DebugLogTail tail;
    ASSERT_TRUE(AddLocal(CService("8.8.8.8:1000"), LOCALADDR_BIND));
    EXPECT_NE(tail.Read().find("AddLocal(8.8.8.8:1000,2)\n"), std::string::npos);
    EXPECT_EQ(ScoreOf("8.8.8.8"), 2);

    // A weaker source keeps the entry as it is, port included.
    EXPECT_TRUE(AddLocal(CService("8.8.8.8:2000"), LOCALADDR_INTERFACE));
    EXPECT_EQ(ScoreOf("8.8.8.8"), 2);
    EXPECT_EQ(PortOf("8.8.8.8"), 1000);

    // An equal one raises the score by one and takes the new port.
    EXPECT_TRUE(AddLocal(CService("8.8.8.8:3000"), LOCALADDR_BIND));
    EXPECT_EQ(ScoreOf("8.8.8.8"), 3);
    EXPECT_EQ(PortOf("8.8.8.8"), 3000);

    // A stronger one lands one above its own score.
    EXPECT_TRUE(AddLocal(CService("8.8.8.8:4000"), LOCALADDR_MANUAL));
    EXPECT_EQ(ScoreOf("8.8.8.8"), LOCALADDR_MANUAL + 1);
    EXPECT_EQ(PortOf("8.8.8.8"), 4000);

    // The port plays no part in the lookup: port 9 matches although 4000 is recorded, while
    // another address with the right port does not.
    EXPECT_TRUE(IsLocal(CService("8.8.8.8:9")));
    EXPECT_FALSE(IsLocal(CService("8.8.4.4:4000")));
}

// Adding a bare CNetAddr has to record the same port that GetListenPort reports, which depends on
// the network in use and on "-port".
TEST_F(LocalAddressTest, AddressWithoutPortTakesTheListenPort)
{
    struct Case {
        bool fTest;
        const char* pszPort;
        int nPort;
    };
    const Case cases[] = {
        {false, nullptr, 2333},
        {true, nullptr, 12333},
        {false, "23456", 23456},
    };
    for (const Case& c : cases) {
        // Drops a "-port" left from before, so the rows without one see the default of their
        // network.
        ResetTestArgs();
        fTestNet = c.fTest;
        if (c.pszPort)
            ForceSetArg("-port", c.pszPort);
        EXPECT_EQ(GetListenPort(), c.nPort);
        ASSERT_TRUE(AddLocal(CNetAddr("8.8.8.8"), LOCALADDR_INTERFACE));
        EXPECT_EQ(PortOf("8.8.8.8"), c.nPort);
        // Lets the next row start with a new entry, so its port does not depend on the rule for
        // adding an address twice.
        LOCK(cs_mapLocalHost);
        mapLocalHost.clear();
    }
}

TEST_F(LocalAddressTest, RecordingMakesTheNetworkReachable)
{
    EXPECT_FALSE(IsReachable(CNetAddr("8.8.8.8")));
    ASSERT_TRUE(AddLocal(CService("2a00:1450::1", 2333), LOCALADDR_BIND));
    EXPECT_TRUE(IsReachable(CNetAddr("2a00:1450::2")));
    // An IPv6 address implies IPv4 as well.
    EXPECT_TRUE(IsReachable(CNetAddr("8.8.8.8")));

    // A limit outweighs the reachability gained above. It applies to IPv6 only; the IPv4
    // reachability that came with it is not limited.
    SetLimited(NET_V6);
    EXPECT_FALSE(IsReachable(CNetAddr("2a00:1450::2")));
    EXPECT_TRUE(IsLimited(CNetAddr("2a00:1450::2")));
    EXPECT_FALSE(IsLimited(CNetAddr("8.8.8.8")));
}

TEST_F(LocalAddressTest, ReachabilityAndLimitFlags)
{
    SetReachable(NET_V6, true);
    EXPECT_TRUE(vfReachable[NET_V6]);
    EXPECT_TRUE(vfReachable[NET_V4]);
    // The link between the two networks works when switching on only. Taking IPv6 away leaves IPv4
    // reachable.
    SetReachable(NET_V6, false);
    EXPECT_FALSE(vfReachable[NET_V6]);
    EXPECT_TRUE(vfReachable[NET_V4]);

    // NET_NONE cannot be limited: the call is accepted but changes nothing. NET_ONION below shows
    // the normal case, on and off again.
    SetLimited(NET_NONE, true);
    EXPECT_FALSE(IsLimited(NET_NONE));
    SetLimited(NET_ONION, true);
    EXPECT_TRUE(IsLimited(NET_ONION));
    SetLimited(NET_ONION, false);
    EXPECT_FALSE(IsLimited(NET_ONION));
}

// SeenLocal must not create entries, or any address a peer claims to see us under would become
// ours. For a known address it adds one to the score and keeps the recorded port, here 2333 and
// not the 1 passed in.
TEST_F(LocalAddressTest, SeenLocalRaisesOnlyOurOwnAddresses)
{
    EXPECT_FALSE(SeenLocal(CService("8.8.8.8:2333")));
    EXPECT_EQ(ScoreOf("8.8.8.8"), -1);

    ASSERT_TRUE(AddLocal(CService("8.8.8.8:2333"), LOCALADDR_BIND));
    EXPECT_TRUE(SeenLocal(CService("8.8.8.8:1")));
    EXPECT_EQ(ScoreOf("8.8.8.8"), LOCALADDR_BIND + 1);
    EXPECT_EQ(PortOf("8.8.8.8"), 2333);
}

TEST_F(LocalAddressTest, BestAddressForAPeer)
{
    struct Entry {
        const char* addr;
        int nScore;
    };
    struct Case {
        std::vector<Entry> entries;
        const char* peer; // nullptr: no peer given
        const char* best;
    };
    const std::vector<Case> cases = {
        // Reachability comes before score.
        {{{"1.2.3.4:1", 1}, {"[2a00:1450::1]:2", 5}}, "8.8.8.8", "1.2.3.4:1"},
        {{{"1.2.3.4:1", 5}, {"[2a00:1450::1]:2", 1}}, "2a01:4f8::1", "[2a00:1450::1]:2"},
        {{{"1.2.3.4:1", 1}, {"[2a00:1450::1]:2", 5}}, nullptr, "1.2.3.4:1"},
        // Equal reachability: the higher score, then the lower address.
        {{{"1.2.3.4:1", 1}, {"5.6.7.8:2", 3}}, "8.8.8.8", "5.6.7.8:2"},
        {{{"5.6.7.8:2", 2}, {"1.2.3.4:1", 2}}, "8.8.8.8", "1.2.3.4:1"},
    };
    for (const Case& c : cases) {
        {
            LOCK(cs_mapLocalHost);
            mapLocalHost.clear();
            for (const Entry& e : c.entries) {
                CService addr(e.addr);
                // Written straight into the table, since AddLocal applies rules of its own to
                // scores and sources. The key takes only the address part of the CService, so the
                // port has to be stored in the value.
                mapLocalHost[addr] = LocalServiceInfo{e.nScore, addr.GetPort()};
            }
        }
        CNetAddr peer = c.peer ? CNetAddr(c.peer) : CNetAddr();
        CService best;
        // No peer means a null pointer here, not a pointer to the empty CNetAddr built above.
        ASSERT_TRUE(GetLocal(best, c.peer ? &peer : nullptr)) << c.best;
        EXPECT_EQ(best.ToString(), CService(c.best).ToString());
    }
}

TEST_F(LocalAddressTest, LocalAddressCarriesServicesAndTimeOrNothing)
{
    // With the clock held still, the time stamped into the address and the one read for the
    // comparison below cannot differ by a second.
    SetMockTime(1400000000);
    CNetAddr peer("8.8.4.4");

    CAddress none = GetLocalAddress(&peer);
    EXPECT_EQ(none.ToString(), "0.0.0.0:0");
    EXPECT_EQ(none.nServices, 0u);

    ASSERT_TRUE(AddLocal(CService("8.8.8.8:2333"), LOCALADDR_MANUAL));
    CAddress ours = GetLocalAddress(&peer);
    EXPECT_EQ(ours.ToString(), "8.8.8.8:2333");
    EXPECT_EQ(ours.nServices, nLocalServices);
    EXPECT_EQ(ours.nTime, (unsigned int)GetAdjustedTime());

    // With "-listen" off we have no address to give.
    fNoListen = true;
    CService addr;
    EXPECT_FALSE(GetLocal(addr, &peer));
    EXPECT_EQ(GetLocalAddress(&peer).ToString(), "0.0.0.0:0");
    EXPECT_EQ(GetLocalAddress(&peer).nServices, 0u);
}

// Peers in vNodes for the length of a test.
class AdvertizeTest : public LocalAddressTest
{
protected:
    // The node belongs to vNodes from here on and is deleted in TearDown; the returned pointer is
    // only for looking at it. It is made as an inbound node without a socket, so nothing is really
    // sent and queued addresses stay in vAddrToSend. The handshake flag is set before the node
    // becomes visible to others through vNodes.
    CNode* AddNode(const char* pszAddr, bool fHandshakeDone)
    {
        CNode* pnode = new CNode(INVALID_SOCKET, CAddress(CService(pszAddr)), "", true);
        pnode->fHandshakeDone = fHandshakeDone;
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
        return pnode;
    }

    void TearDown() override
    {
        {
            // Deleting and clearing happen under one lock, so nobody walking vNodes can meet a
            // pointer to a deleted node.
            LOCK(cs_vNodes);
            for (CNode* pnode : vNodes)
                delete pnode;
            vNodes.clear();
        }
        LocalAddressTest::TearDown();
    }
};

// The offers are a side effect of AddLocal and SeenLocal; the test never asks for one itself. A
// peer is offered our best address when it differs from the addrLocal last told to it, and a peer
// without a finished handshake gets nothing.
TEST_F(AdvertizeTest, BetterAddressesAreOfferedToHandshakenPeersOnce)
{
    CNode* pready = AddNode("8.8.4.4:2333", true);
    CNode* pnew = AddNode("8.8.4.5:2333", false);

    ASSERT_TRUE(AddLocal(CService("1.2.3.4:2333"), LOCALADDR_BIND));
    // An assertion that stops the test, because the next line indexes the vector.
    ASSERT_EQ(pready->vAddrToSend.size(), 1u);
    EXPECT_EQ(pready->vAddrToSend[0].ToString(), "1.2.3.4:2333");
    EXPECT_EQ(pready->addrLocal.ToString(), "1.2.3.4:2333");
    EXPECT_TRUE(pnew->vAddrToSend.empty());

    // Unchanged best address: nothing new is queued.
    ASSERT_TRUE(SeenLocal(CService("1.2.3.4:2333")));
    EXPECT_EQ(pready->vAddrToSend.size(), 1u);

    // A better address, with a new port, is.
    ASSERT_TRUE(AddLocal(CService("5.6.7.8:2444"), LOCALADDR_MANUAL));
    ASSERT_EQ(pready->vAddrToSend.size(), 2u);
    EXPECT_EQ(pready->vAddrToSend[1].ToString(), "5.6.7.8:2444");
    EXPECT_EQ(pready->addrLocal.ToString(), "5.6.7.8:2444");
}

// Captures the raw bytes of a real version message and compares the 26 bytes of addrMe: 8 for the
// services, 16 for the address and 2 for the port.
TEST_F(LocalAddressTest, VersionMessageCarriesOurBestAddress)
{
    ASSERT_TRUE(AddLocal(CService("8.8.8.8:2444"), LOCALADDR_MANUAL));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        // An outbound node sends its version at once.
        CNode node(fds[0], CAddress(CService("8.8.4.4", 2333)), "", false);
    }
    std::string strSent;
    char buf[512];
    ssize_t n;
    while ((n = recv(fds[1], buf, sizeof(buf), 0)) > 0)
        strSent.append(buf, n);
    close(fds[1]);

    // addrMe: services, the IPv6 form of the address, the port big-endian.
    const size_t nAddrMe = CMessageHeader::HEADER_SIZE + 46;
    ASSERT_GE(strSent.size(), nAddrMe + 26);
    // The expected services go through the same serialization as the message, which keeps the
    // check independent of which services are set.
    CDataStream ssServices(STREAM_NETWORK, PEER_INIT_VERSION);
    ssServices << nLocalServices;
    EXPECT_EQ(HexStr(strSent.substr(nAddrMe, 26)),
        HexStr(ssServices.begin(), ssServices.end()) + "00000000000000000000ffff08080808" + "098c");
}

//
// RecvLine over a socket pair.
//
class SocketPair
{
public:
    // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow.
    SocketPair()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ours = fds[0];
        theirs = fds[1];
    }
    ~SocketPair()
    {
        if (ours >= 0)
            close(ours);
        CloseTheirs();
    }
    // The whole string has to go out in one call with nobody reading yet, so it must fit the
    // socket buffer; the longest input here is 18000 bytes. MSG_NOSIGNAL turns a closed peer into
    // a failed assertion instead of a SIGPIPE that ends the process.
    void Send(const std::string& str) { ASSERT_EQ(send(theirs, str.data(), str.size(), MSG_NOSIGNAL), (ssize_t)str.size()); }
    void CloseTheirs()
    {
        if (theirs >= 0)
            close(theirs);
        // Marks the end as closed, so the destructor does not close the same number twice after a
        // test has called this itself.
        theirs = -1;
    }

    int ours;
    int theirs;
};

TEST_F(LocalAddressTest, RecvLineSplitsLines)
{
    struct Case {
        std::string strInput;
        std::vector<std::string> vLines;
    };
    // The carriage return ends a line and the line feed is simply skipped, which is why
    // "a\nb\rc\r" reads as "ab" and "c". An empty line is a success with empty text. A line is cut
    // at 9000 characters and the rest is returned by the next call: 9001 give 9000 and 1, and
    // 18000 give two full lines.
    const std::vector<Case> cases = {
        {"abc\r\ndef\r\n", {"abc", "def"}},
        {"\r\n\r\nx\r\n", {"", "", "x"}},
        {"a\nb\rc\r", {"ab", "c"}},
        {"tail without end", {"tail without end"}},
        {std::string(9001, 'x') + "\r\n", {std::string(9000, 'x'), "x"}},
        {std::string(18000, 'y'), {std::string(9000, 'y'), std::string(9000, 'y')}},
    };
    for (const Case& c : cases) {
        SocketPair sp;
        sp.Send(c.strInput);
        // Closing before the reads gives an end of stream, so a tail without a line end is
        // returned instead of waited on.
        sp.CloseTheirs();
        std::string strLine;
        for (const std::string& strExpected : c.vLines) {
            ASSERT_TRUE(RecvLine(sp.ours, strLine)) << strExpected.substr(0, 20);
            EXPECT_EQ(strLine, strExpected);
        }
        // Once the input is used up, the call has to fail, empty the text left from the last line
        // and log the close.
        DebugLogTail tail;
        EXPECT_FALSE(RecvLine(sp.ours, strLine));
        EXPECT_TRUE(strLine.empty());
        EXPECT_NE(tail.Read().find("socket closed\n"), std::string::npos);
    }
}

TEST_F(LocalAddressTest, RecvLineDeadlineReadsAsAClose)
{
    // The far end stays open throughout, so only the deadline can end a read. It is a point in
    // time on the steady clock, not a duration.
    SocketPair sp;
    sp.Send("partial");
    std::string strLine;
    // The text so far is a line; after it, nothing.
    ASSERT_TRUE(RecvLine(sp.ours, strLine, SteadyMillis() + 100));
    EXPECT_EQ(strLine, "partial");
    EXPECT_FALSE(RecvLine(sp.ours, strLine, SteadyMillis() + 100));
    // A deadline already past does not wait for bytes that are there.
    sp.Send("more\r\n");
    EXPECT_FALSE(RecvLine(sp.ours, strLine, SteadyMillis() - 1));
}

// Saves the globals that the query for the external address depends on and sets a connect time-out
// of two seconds, which individual tests shorten or lengthen.
class ExternalIPTest : public LocalAddressTest
{
protected:
    void SetUp() override
    {
        LocalAddressTest::SetUp();
        nSavedTimeout = nConnectTimeout;
        fSavedNameLookup = fNameLookup;
        nConnectTimeout = 2000;
    }
    // Also removes any name proxy and shutdown request a test left set, even if it stopped
    // half-way at a failed assertion.
    void TearDown() override
    {
        nConnectTimeout = nSavedTimeout;
        fNameLookup = fSavedNameLookup;
        SetNameProxy(CService(), 0);
        fRequestShutdown = false;
        LocalAddressTest::TearDown();
    }

    int nSavedTimeout;
    bool fSavedNameLookup;
};

TEST_F(ExternalIPTest, RequestAndReplyParsing)
{
    struct Case {
        std::string strBody;
        bool fResult;
        const char* pszIP;
    };
    // The text after the keyword counts, cut at a "<" and stripped of blanks and tabs; lines
    // before the keyword are passed over. It must then be a plain routable IP address: private and
    // loopback addresses, an added port, a host name and an onion name all fail.
    const std::vector<Case> cases = {
        {"<html><body>Current IP Address: 8.8.4.4</body></html>\r\n", true, "8.8.4.4"},
        {"first line\r\nCurrent IP Check Address:\t 2a00:1450::7 \r\n", true, "2a00:1450::7"},
        {"Address: 10.0.0.7<br>\r\n", false, nullptr},
        {"Address: 127.0.0.1\r\n", false, nullptr},
        {"no keyword here\r\nnor here\r\n", false, nullptr},
        {"Address: 8.8.4.4:80\r\n", false, nullptr},
        {"Address: dns.example\r\n", false, nullptr},
        {"Address: aaaaaaaaaaaaaaaa.onion\r\n", false, nullptr},
    };
    FakeIPService server({"127.0.0.1"});
    SetExternalIPService(server.Service("127.0.0.1", "ip.example.org"));
    for (const Case& c : cases) {
        server.Script("127.0.0.1", {{FakeIPService::REPLY, HttpReply(c.strBody)}});
        CNetAddr ip;
        EXPECT_EQ(GetMyExternalIP(ip), c.fResult) << c.strBody;
        if (c.pszIP) {
            EXPECT_EQ(ip.ToString(), c.pszIP);
        }
    }

    const std::vector<FakeIPService::Visit> vVisits = server.Visits();
    // The first visit belongs to the first row. Its request is compared byte for byte, including
    // the empty line that ends the headers.
    ASSERT_FALSE(vVisits.empty());
    EXPECT_EQ(vVisits[0].strRequest,
        "GET / HTTP/1.1\r\n"
        "Host: ip.example.org\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\r\n"
        "Connection: close\r\n"
        "\r\n");
}

TEST_F(ExternalIPTest, NamesInTheReplyAreNeverLookedUp)
{
    // Lookups are switched on globally, so it is the parsing itself that has to refuse the name.
    // "localhost" would resolve without any outside network, and a lookup would therefore show up.
    fNameLookup = true;
    FakeIPService server({"127.0.0.1"});
    SetExternalIPService(server.Service("127.0.0.1", "ip.example.org"));
    server.Script("127.0.0.1", {{FakeIPService::REPLY, HttpReply("Address: localhost\r\n")}});
    DebugLogTail tail;
    CNetAddr ip;
    EXPECT_FALSE(GetMyExternalIP2(CService("127.0.0.1", server.nPort), "GET / HTTP/1.1\r\n\r\n", "Address:", ip));
    const std::string strLog = tail.Read();
    EXPECT_NE(strLog.find("GetMyExternalIP() received [localhost] "), std::string::npos) << strLog;
    // The log puts the parsed address after the received text, so a resolved "localhost" would end
    // that line with 127.0.0.1.
    EXPECT_EQ(strLog.find("127.0.0.1\n"), std::string::npos) << strLog;
}

TEST_F(ExternalIPTest, ReplyTextIsLoggedSanitized)
{
    FakeIPService server({"127.0.0.1"});
    server.Script("127.0.0.1", {{FakeIPService::REPLY, HttpReply("Address: 8.8.4.4\x1b[2J$(reboot)`x`'\"\\\r\n")}});
    DebugLogTail tail;
    CNetAddr ip;
    EXPECT_FALSE(GetMyExternalIP2(CService("127.0.0.1", server.nPort), "GET / HTTP/1.1\r\n\r\n", "Address:", ip));
    const std::string strLog = tail.Read();
    EXPECT_NE(strLog.find("GetMyExternalIP() received [8.8.4.42Jrebootx] "), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find('\x1b'), std::string::npos);
    EXPECT_EQ(strLog.find('$'), std::string::npos);
}

TEST_F(ExternalIPTest, FailuresOfTheExchange)
{
    struct Case {
        FakeIPService::Action action;
        std::string strReply;
        const char* pszLog;
    };
    // The four rows stop at successive stages: no reply at all, headers without the empty line
    // that ends them, a keyword with nothing behind it, and a body that runs out before the
    // keyword is found.
    const std::vector<Case> cases = {
        {FakeIPService::CLOSE, "", "ERROR: GetMyExternalIP() : connection closed\n"},
        {FakeIPService::REPLY, "HTTP/1.1 200 OK\r\nServer: x\r\n", "ERROR: GetMyExternalIP() : connection closed\n"},
        {FakeIPService::REPLY, HttpReply("Address:"), "GetMyExternalIP() received [] "},
        {FakeIPService::REPLY, HttpReply("nothing useful"), "socket closed\n"},
    };
    FakeIPService server({"127.0.0.1"});
    for (const Case& c : cases) {
        server.Script("127.0.0.1", {{c.action, c.strReply}});
        DebugLogTail tail;
        CNetAddr ip;
        EXPECT_FALSE(GetMyExternalIP2(CService("127.0.0.1", server.nPort), "GET / HTTP/1.1\r\n\r\n", "Address:", ip));
        EXPECT_NE(tail.Read().find(c.pszLog), std::string::npos) << c.pszLog << "\n" << tail.Read();
    }

    // Nobody listens on this address at the server's port.
    DebugLogTail tail;
    CNetAddr ip;
    EXPECT_FALSE(GetMyExternalIP2(CService("127.0.0.3", server.nPort), "GET / HTTP/1.1\r\n\r\n", "Address:", ip));
    EXPECT_NE(tail.Read().find("ERROR: GetMyExternalIP() : connection to 127.0.0.3:" + std::to_string(server.nPort) + " failed\n"),
        std::string::npos);
}

// One deadline has to cover the whole exchange. If each read had its own time-out, the service
// that trickles single bytes would renew it every time and hold the query far beyond
// nConnectTimeout.
TEST_F(ExternalIPTest, ReadsShareOneDeadline)
{
    nConnectTimeout = 300;
    FakeIPService server({"127.0.0.1"});
    const CService addr("127.0.0.1", server.nPort);
    const std::string strGood = HttpReply("Address: 8.8.4.4\r\n");

    // A silent service: the query gives up like on a closed connection, and
    // leaves before the service does.
    server.Script("127.0.0.1", {{FakeIPService::SILENT, ""}});
    DebugLogTail tail;
    CNetAddr ip;
    EXPECT_FALSE(GetMyExternalIP2(addr, "GET / HTTP/1.1\r\n\r\n", "Address:", ip));
    EXPECT_NE(tail.Read().find("ERROR: GetMyExternalIP() : connection closed\n"), std::string::npos);
    // Shows that the client closed its side while the service was still silent. The wait is needed
    // because the service notes this in its own time.
    ASSERT_TRUE(WaitFor([&server] { return server.Visits().size() == 1 && server.Visits()[0].fClientLeft; }));

    // A service that sends a byte well within the time-out each time, but
    // never finishes within it, fails the same way.
    server.Script("127.0.0.1", {{FakeIPService::TRICKLE, strGood}});
    EXPECT_FALSE(GetMyExternalIP2(addr, "GET / HTTP/1.1\r\n\r\n", "Address:", ip));

    // The same reply at once is fine (with room for a loaded machine).
    nConnectTimeout = 5000;
    server.Script("127.0.0.1", {{FakeIPService::REPLY, strGood}});
    EXPECT_TRUE(GetMyExternalIP2(addr, "GET / HTTP/1.1\r\n\r\n", "Address:", ip));
    EXPECT_EQ(ip.ToString(), "8.8.4.4");
}

// The first try goes to the numeric address, which closes the connection. The second goes to the
// host name only if lookups are on and no name proxy is set; otherwise it returns to the numeric
// address.
TEST_F(ExternalIPTest, SecondTryLooksUpTheHostOnlyWhereAllowed)
{
    // The numeric address refuses to answer; "localhost" leads elsewhere.
    FakeIPService server({"127.0.0.2", "127.0.0.1", "::1"});
    ASSERT_TRUE(server.Listens("127.0.0.2"));
    ASSERT_TRUE(server.Listens("127.0.0.1"));
    server.Script("127.0.0.2", {{FakeIPService::CLOSE, ""}});
    const std::string strGood = HttpReply("Address: 8.8.4.4\r\n");
    server.Script("127.0.0.1", {{FakeIPService::REPLY, strGood}});
    // "localhost" may lead to the IPv4 or the IPv6 loopback address, so both give the good reply.
    // Listening on ::1 is not asserted above, unlike the other two.
    server.Script("::1", {{FakeIPService::REPLY, strGood}});
    SetExternalIPService(server.Service("127.0.0.2", "localhost"));

    struct Case {
        bool fLookup;
        bool fNameProxy;
        bool fLookedUp;
    };
    const Case cases[] = {
        {false, false, false},
        {true, true, false},
        {true, false, true},
    };
    size_t nSeen = 0;
    for (const Case& c : cases) {
        fNameLookup = c.fLookup;
        SetNameProxy(c.fNameProxy ? CService("127.0.0.1", 9) : CService(), c.fNameProxy ? 5 : 0);
        CNetAddr ip;
        EXPECT_EQ(GetMyExternalIP(ip), c.fLookedUp);
        const std::vector<FakeIPService::Visit> vVisits = server.Visits();
        // Two visits per row, so the total goes 2, 4, 6, and nSeen marks where the visits of the
        // current row begin.
        ASSERT_EQ(vVisits.size(), nSeen + 2);
        EXPECT_EQ(vVisits[nSeen].strListener, "127.0.0.2");
        EXPECT_EQ(vVisits[nSeen + 1].strListener == "127.0.0.2", !c.fLookedUp);
        nSeen = vVisits.size();
    }
}

TEST_F(ExternalIPTest, ThreadRecordsTheAnswerAsWebQuery)
{
    FakeIPService server({"127.0.0.1"});
    SetExternalIPService(server.Service("127.0.0.1", "ip.example.org"));
    server.Script("127.0.0.1", {{FakeIPService::REPLY, HttpReply("Address: 8.8.4.4\r\n")}});

    // After a shutdown request the answer is dropped.
    fRequestShutdown = true;
    // Called directly, so the thread function runs to its end here and the table can be checked
    // right after it.
    ThreadGetMyExternalIP(nullptr);
    EXPECT_EQ(ScoreOf("8.8.4.4"), -1);
    fRequestShutdown = false;

    DebugLogTail tail;
    ThreadGetMyExternalIP(nullptr);
    EXPECT_NE(tail.Read().find("GetMyExternalIP() returned 8.8.4.4\n"), std::string::npos);
    EXPECT_EQ(ScoreOf("8.8.4.4"), LOCALADDR_WEBQUERY);
    EXPECT_EQ(PortOf("8.8.4.4"), GetListenPort());
}

// The pass is run without and with a name proxy. In both cases it must log its start and a count
// of 0, and leave addrman and the one-shot list unchanged.
TEST_F(LocalAddressTest, EmptySeedListsLogTheirPassAndAddNothing)
{
    for (bool fNameProxy : {false, true}) {
        SetNameProxy(fNameProxy ? CService("127.0.0.1", 9) : CService(), fNameProxy ? 5 : 0);
        DebugLogTail tail;
        const int nBefore = addrman.size();
        ThreadDNSAddressSeed();
        EXPECT_EQ(addrman.size(), nBefore);
        const std::string strLog = tail.Read();
        EXPECT_NE(strLog.find("Loading addresses from DNS seeds (could take a while)\n"), std::string::npos);
        EXPECT_NE(strLog.find("0 addresses found from DNS seeds\n"), std::string::npos);
        LOCK(cs_vOneShots);
        EXPECT_TRUE(vOneShots.empty());
    }
    SetNameProxy(CService(), 0);
}

//
// The port-mapping thread through a gateway double.
//
class MapPortTest : public LocalAddressTest
{
protected:
    // The factory copies the script but refers to the counter and journal of the fixture, which
    // must therefore outlive the mapping thread. Gateways are numbered from 1, and that number
    // starts each of their journal entries.
    void Install(const GatewayScript& script, int64 nRenewMillis)
    {
        SetUPnPGatewayFactory(
            [this, script]() -> std::unique_ptr<CUPnPGateway> {
                return std::unique_ptr<CUPnPGateway>(new FakeGateway(++nMade, script, journal));
            },
            nRenewMillis);
    }

    void TearDown() override
    {
        // The thread has to stop before the factory is taken away and before the journal it writes
        // to is destroyed.
        MapPort(false);
        SetUPnPGatewayFactory(nullptr);
        LocalAddressTest::TearDown();
    }

    // Atomic because the mapping thread counts up while the test reads or resets it.
    std::atomic<int> nMade{0};
    GatewayJournal journal;
};

TEST_F(MapPortTest, MapsRenewsAndDeletesOnStop)
{
    ForceSetArg("-port", "23456");
    Install(GatewayScript(), 10);
    DebugLogTail tail;
    MapPort(true);
    // With a renewal every 10 milliseconds, three adds mean the first mapping and at least two
    // renewals.
    ASSERT_TRUE(WaitFor([this] { return journal.Count("1 add") >= 3; }));
    MapPort(false);

    const std::string strAdd = "1 add 23456 192.168.1.10 Quillmark " + FormatFullVersion();
    const std::vector<std::string> vEntries = journal.Entries();
    // At least find, external, three adds, delete and free. The loop below covers what lies
    // between the first two and the last two, however many renewals ran.
    ASSERT_GE(vEntries.size(), 7u);
    EXPECT_EQ(vEntries[0], "1 find");
    EXPECT_EQ(vEntries[1], "1 external");
    for (size_t i = 2; i + 2 < vEntries.size(); i++)
        EXPECT_EQ(vEntries[i], strAdd);
    EXPECT_EQ(vEntries[vEntries.size() - 2], "1 delete 23456");
    EXPECT_EQ(vEntries.back(), "1 free");

    const std::string strLog = tail.Read();
    EXPECT_NE(strLog.find("UPnP: ExternalIPAddress = 8.8.8.8\n"), std::string::npos);
    EXPECT_NE(strLog.find("UPnP Port Mapping successful.\n"), std::string::npos);
    EXPECT_NE(strLog.find("UPNP_DeletePortMapping() returned : 0\n"), std::string::npos);
    EXPECT_EQ(ScoreOf("8.8.8.8"), LOCALADDR_UPNP);
}

// The minute-long renewal time keeps renewals out of the way, so each gateway adds exactly once.
// The second MapPort(true) must end the first thread, mapping included, before a new gateway maps
// the same port.
TEST_F(MapPortTest, RestartDeletesTheOldMappingFirst)
{
    Install(GatewayScript(), 60000);
    MapPort(true);
    ASSERT_TRUE(WaitFor([this] { return journal.Count("1 add") == 1; }));
    MapPort(true);
    ASSERT_TRUE(WaitFor([this] { return journal.Count("2 add") == 1; }));

    const std::vector<std::string> vEntries = journal.Entries();
    // The size stands for "not found". A missing delete then fails the comparison below, because
    // the add of the second gateway is known to be there.
    size_t nDelete1 = vEntries.size(), nAdd2 = vEntries.size();
    for (size_t i = 0; i < vEntries.size(); i++) {
        if (vEntries[i] == "1 delete 2333")
            nDelete1 = std::min(nDelete1, i);
        if (vEntries[i].compare(0, 5, "2 add") == 0)
            nAdd2 = std::min(nAdd2, i);
    }
    EXPECT_LT(nDelete1, nAdd2);
    EXPECT_EQ(nMade.load(), 2);
    EXPECT_EQ(journal.Count("1 free"), 1u);
    EXPECT_EQ(journal.Count("2 free"), 0u);

    MapPort(false);
    EXPECT_EQ(journal.Count("2 delete 2333"), 1u);
    EXPECT_EQ(journal.Count("2 free"), 1u);
}

// An unusable gateway ends the attempt before any mapping. Trouble with the external address does
// not: the port is still mapped, and a mapping attempt that failed is still followed by a delete
// on stop.
TEST_F(MapPortTest, FailureTexts)
{
    struct Case {
        GatewayScript script;
        std::vector<std::string> vLog;
        bool fMaps;
    };
    GatewayScript noGateway;
    noGateway.nFind = 0;
    GatewayScript unconnected;
    unconnected.nFind = 2;
    GatewayScript externalError;
    externalError.nExternalResult = 501;
    GatewayScript externalEmpty;
    externalEmpty.strExternal = "";
    GatewayScript addFails;
    addFails.nAddResult = 718;
    GatewayScript hostileTexts;
    hostileTexts.strLanAddr = "192.168.1.10\x1b[1m;$(halt)";
    hostileTexts.strExternal = "8.8.8.8`id`\n";
    hostileTexts.nAddResult = 402;
    hostileTexts.strErrorText = "Invalid Args";

    const std::vector<Case> cases = {
        {noGateway, {"No valid UPnP IGDs found\n"}, false},
        {unconnected, {"No valid UPnP IGDs found\n"}, false},
        {externalError, {"UPnP: GetExternalIPAddress() returned 501\n"}, true},
        {externalEmpty, {"UPnP: GetExternalIPAddress failed.\n"}, true},
        {addFails, {"AddPortMapping(2333, 2333, 192.168.1.10) failed with code 718 (ConflictInMappingEntry)\n"}, true},
        {hostileTexts,
            {"UPnP: ExternalIPAddress = 8.8.8.8id\n",
                "AddPortMapping(2333, 2333, 192.168.1.101m;halt) failed with code 402 (Invalid Args)\n"},
            true},
    };
    for (const Case& c : cases) {
        journal.Clear();
        // Restarts the numbering, so the gateway of every row writes its entries under 1. The
        // thread of the row before has already been stopped.
        nMade = 0;
        Install(c.script, 60000);
        DebugLogTail tail;
        MapPort(true);
        // A row that maps is ready once the add is in the journal. In the others the thread gives
        // up by itself, and freeing the gateway is its last sign of life.
        if (c.fMaps)
            ASSERT_TRUE(WaitFor([this] { return journal.Count("1 add") == 1; }));
        else
            ASSERT_TRUE(WaitFor([this] { return journal.Count("1 free") == 1; }));
        MapPort(false);
        const std::string strLog = tail.Read();
        for (const std::string& strLine : c.vLog)
            EXPECT_NE(strLog.find(strLine), std::string::npos) << strLine << "---\n" << strLog;
        EXPECT_EQ(strLog.find('\x1b'), std::string::npos);
        EXPECT_EQ(journal.Count("1 delete"), c.fMaps ? 1u : 0u);
    }
    // Only the one well-formed external address was recorded.
    LOCK(cs_mapLocalHost);
    // The table is not cleared between rows. The entry comes from the row where only the add
    // fails; the external address with extra text behind it was logged but not recorded.
    ASSERT_EQ(mapLocalHost.size(), 1u);
    EXPECT_EQ(mapLocalHost.begin()->first.ToString(), "8.8.8.8");
}

// Mapping the port does not need discovery. Only the question for the external address is left
// out, and with it the entry in the table.
TEST_F(MapPortTest, WithoutDiscoveryTheExternalAddressIsNotAsked)
{
    fDiscover = false;
    Install(GatewayScript(), 60000);
    MapPort(true);
    ASSERT_TRUE(WaitFor([this] { return journal.Count("1 add") == 1; }));
    MapPort(false);
    EXPECT_EQ(journal.Count("1 external"), 0u);
    EXPECT_EQ(ScoreOf("8.8.8.8"), -1);
}

} // namespace
