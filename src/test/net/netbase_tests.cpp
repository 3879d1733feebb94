/*
 * Checks how network addresses are parsed, classified, grouped, printed and serialized, and how
 * outgoing connections are made directly or through SOCKS proxies. Most address tests walk a table
 * of inputs with expected results and name the input when a check fails. The connection tests run
 * over loopback: the client code under test works on the test's own thread, while a scripted proxy
 * answers on a second thread and records the handshake bytes it read. Proxy settings, the connect
 * time-out and the name-lookup switch are shared by the whole process, so a fixture sets them
 * before a test and clears the proxies afterwards. A client socket has to be closed before the
 * proxy object is destroyed, because the proxy's destructor waits for the client to hang up.
 */
#include "net/netbase.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Parses a numeric address for use inside expressions. Bad text is recorded as a non-fatal failure
// and the default address is returned, since the fatal ASSERT macros can't be used in a function
// that returns a value.
CNetAddr Addr(const std::string& str)
{
    std::vector<CNetAddr> vIP;
    EXPECT_TRUE(LookupHostNumeric(str.c_str(), vIP, 1)) << str;
    return vIP.empty() ? CNetAddr() : vIP[0];
}

std::string GroupHex(const std::string& str)
{
    return HexStr(Addr(str).GetGroup());
}

// The names of the tests that hold for an address, in a fixed order.
std::string Classes(const CNetAddr& a)
{
    // The row order fixes the order of the names in the result, so a row that is moved or renamed
    // changes the expected strings in the tests that call this. A new row has to go in together
    // with the new name in those strings.
    const struct {
        const char* name;
        bool (CNetAddr::*test)() const;
    } tests[] = {
        {"IPv4", &CNetAddr::IsIPv4},
        {"IPv6", &CNetAddr::IsIPv6},
        {"Tor", &CNetAddr::IsTor},
        {"1918", &CNetAddr::IsRFC1918},
        {"3927", &CNetAddr::IsRFC3927},
        {"3849", &CNetAddr::IsRFC3849},
        {"3964", &CNetAddr::IsRFC3964},
        {"6052", &CNetAddr::IsRFC6052},
        {"4380", &CNetAddr::IsRFC4380},
        {"4862", &CNetAddr::IsRFC4862},
        {"4193", &CNetAddr::IsRFC4193},
        {"6145", &CNetAddr::IsRFC6145},
        {"4843", &CNetAddr::IsRFC4843},
        {"Local", &CNetAddr::IsLocal},
        {"Multicast", &CNetAddr::IsMulticast},
        {"Valid", &CNetAddr::IsValid},
        {"Routable", &CNetAddr::IsRoutable},
    };
    std::string str;
    for (const auto& t : tests) {
        // Calls the test through its member pointer. A name is added when its test holds, with a
        // space before it unless it is the first, so an address that passes none gives an empty
        // string.
        if ((a.*t.test)()) {
            if (!str.empty())
                str += " ";
            str += t.name;
        }
    }
    return str;
}

// Compares the complete list of tests that hold, so a test that wrongly starts to match fails here
// just as one that stops matching does.
TEST(NetAddrTests, ClassificationTable)
{
    struct Case {
        const char* addr;
        const char* classes;
        Network net;
    };
    const Case cases[] = {
        {"1.2.3.4", "IPv4 Valid Routable", NET_V4},
        {"10.0.0.1", "IPv4 1918 Valid", NET_NONE},
        {"172.15.0.1", "IPv4 Valid Routable", NET_V4},
        {"172.16.0.1", "IPv4 1918 Valid", NET_NONE},
        {"172.31.255.255", "IPv4 1918 Valid", NET_NONE},
        {"172.32.0.1", "IPv4 Valid Routable", NET_V4},
        {"192.168.1.1", "IPv4 1918 Valid", NET_NONE},
        {"192.169.1.1", "IPv4 Valid Routable", NET_V4},
        {"169.254.1.1", "IPv4 3927 Valid", NET_NONE},
        {"127.0.0.1", "IPv4 Local Valid", NET_NONE},
        {"0.1.2.3", "IPv4 Local Valid", NET_NONE},
        {"224.0.0.1", "IPv4 Multicast Valid Routable", NET_V4},
        {"0.0.0.0", "IPv4 Local", NET_NONE},
        {"255.255.255.255", "IPv4", NET_NONE},
        {"::1", "IPv6 Local Valid", NET_NONE},
        {"::", "IPv6", NET_NONE},
        {"2001:470:1234::1", "IPv6 Valid Routable", NET_V6},
        {"2001:db8::1", "IPv6 3849", NET_NONE},
        {"2002:102:304::1", "IPv6 3964 Valid Routable", NET_V6},
        {"64:ff9b::102:304", "IPv6 6052 Valid Routable", NET_V6},
        {"2001::1", "IPv6 4380 Valid Routable", NET_V6},
        {"fe80::1", "IPv6 4862 Valid", NET_NONE},
        // Link-local space outside fe80::/64 is not singled out.
        {"fe80:1::1", "IPv6 Valid Routable", NET_V6},
        {"fc00::1", "IPv6 4193 Valid", NET_NONE},
        {"fd00::1", "IPv6 4193 Valid", NET_NONE},
        {"::ffff:0:102:304", "IPv6 6145 Valid Routable", NET_V6},
        {"2001:10::1", "IPv6 4843 Valid", NET_NONE},
        {"2001:1f::1", "IPv6 4843 Valid", NET_NONE},
        {"2001:20::1", "IPv6 Valid Routable", NET_V6},
        {"ff02::1", "IPv6 Multicast Valid Routable", NET_V6},
        // The IPv4-mapped prefix three bytes early.
        {"::ff:ff00:0:0:0", "IPv6", NET_NONE},
    };
    for (const Case& c : cases) {
        CNetAddr a = Addr(c.addr);
        EXPECT_EQ(Classes(a), c.classes) << c.addr;
        EXPECT_EQ(a.GetNetwork(), c.net) << c.addr;
    }
}

// An IPv4 address occupies the last four of sixteen bytes, behind ten zero bytes and ffff, so the
// plain and the mapped spelling compare equal.
TEST(NetAddrTests, IPv4IsStoredMapped)
{
    CNetAddr a = Addr("1.2.3.4");
    EXPECT_EQ(a, Addr("::ffff:1.2.3.4"));
    // GetByte counts from the end of the address: 0 is the last byte, here 4, and 3 is the first
    // IPv4 byte, here 1. Index 4 already falls in the ffff prefix, and 15 is the very first byte.
    EXPECT_EQ(a.GetByte(3), 1u);
    EXPECT_EQ(a.GetByte(0), 4u);
    EXPECT_EQ(a.GetByte(4), 0xffu);
    EXPECT_EQ(a.GetByte(15), 0u);

    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << a;
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "00000000000000000000ffff01020304");

    struct in_addr in;
    ASSERT_TRUE(a.GetInAddr(&in));
    EXPECT_EQ(CNetAddr(in), a);
    // An address without the mapped prefix has no IPv4 form, so the conversion is refused.
    EXPECT_FALSE(Addr("::1").GetInAddr(&in));
}

TEST(NetAddrTests, OnionNames)
{
    CNetAddr a;
    ASSERT_TRUE(a.SetSpecial("abcdefghijklmnop.onion"));
    // The six bytes put before the name begin with fd, which lies in the 4193 range. That test
    // therefore holds too, yet the address stays routable, unlike fd00::1 in the classification
    // table.
    EXPECT_EQ(Classes(a), "Tor 4193 Valid Routable");
    EXPECT_EQ(a.GetNetwork(), NET_ONION);
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << a;
    // Sixteen Base32 characters carry 80 bits, which fill the ten bytes after the six-byte prefix
    // fd87d87eeb43.
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "fd87d87eeb4300443214c74254b635cf");
    EXPECT_EQ(a.ToString(), "abcdefghijklmnop.onion");
    // The group is the class byte 03 and the first byte of the decoded name with its low four bits
    // set. Here that byte is 00, giving 0f; in the second name "xq" starts with the bits 10111
    // 100, which is bc, giving bf.
    EXPECT_EQ(HexStr(a.GetGroup()), "030f");

    // Upper-case Base32 is read; the text is always written in lower case.
    CNetAddr b("XQ5FZB4AUBUZZQ4M.onion");
    EXPECT_TRUE(b.IsTor());
    EXPECT_EQ(b.ToString(), "xq5fzb4aubuzzq4m.onion");
    EXPECT_EQ(HexStr(b.GetGroup()), "03bf");
    EXPECT_EQ(CService("xq5fzb4aubuzzq4m.onion:2333").ToString(), "xq5fzb4aubuzzq4m.onion:2333");

    // In turn: no name at all, an upper-case suffix, a name too short, a name too long, a suffix
    // that isn't at the end, and no suffix. The suffix is matched by case although the name before
    // it isn't.
    const char* refused[] = {".onion", "abcdefghijklmnop.ONION", "abcdefgh.onion", "abcdefghijklmnopqrst.onion",
                             "abcdefghijklmnop.onion.com", "abcdefghijklmnop"};
    for (const char* name : refused) {
        // Starts from a real address so that a refused name that had overwritten part of it would
        // show.
        CNetAddr c = Addr("1.2.3.4");
        EXPECT_FALSE(c.SetSpecial(name)) << name;
        EXPECT_EQ(c, Addr("1.2.3.4")) << name;
    }
}

// The first byte of a group is its class: 00 for addresses that aren't routable, 01 for IPv4 and
// 02 for IPv6. The bytes after it are the leading part of the address that neighbours share.
TEST(NetAddrTests, GroupTable)
{
    struct Case {
        const char* addr;
        const char* group;
    };
    const Case cases[] = {
        {"1.2.3.4", "010102"},
        {"1.2.200.200", "010102"},
        {"10.0.0.1", "00"},
        {"127.0.0.1", "00"},
        {"::1", "00"},
        {"::ffff:0:102:304", "010102"},
        {"64:ff9b::102:304", "010102"},
        {"2002:102:304::1", "010102"},
        // Teredo: the client's address with its bits inverted.
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", "01c000"},
        {"2001:470:1234::1", "022001047" "01f"},
        {"2001:470:1fff::1", "022001047" "01f"},
        {"2001:db9::1", "022001" "0db9"},
        {"2a00:1450:4001::1", "022a001450"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupHex(c.addr), c.group) << c.addr;
}

TEST(NetAddrTests, TextForms)
{
    struct Case {
        const char* in;
        const char* ipport;
    };
    // IPv6 text is shortened and put in brackets before the port, while a mapped address is
    // printed as plain IPv4 without them. Input with no port ends up with port 0, as "::1" shows.
    const Case cases[] = {
        {"1.2.3.4:2333", "1.2.3.4:2333"},
        {"[::ffff:1.2.3.4]:2333", "1.2.3.4:2333"},
        {"[2001:470::1]:2333", "[2001:470::1]:2333"},
        {"[2001:0470:0000:0000:0000:0000:0000:0001]:65535", "[2001:470::1]:65535"},
        {"::1", "[::1]:0"},
        {"[fe80::1]:1", "[fe80::1]:1"},
    };
    for (const Case& c : cases) {
        CService s;
        ASSERT_TRUE(LookupNumeric(c.in, s)) << c.in;
        EXPECT_EQ(s.ToStringIPPort(), c.ipport) << c.in;
        EXPECT_EQ(s.ToString(), c.ipport) << c.in;
    }
    CService s(Addr("1.2.3.4"), 2333);
    EXPECT_EQ(s.ToStringIP(), "1.2.3.4");
    EXPECT_EQ(s.ToStringPort(), "2333");
}

// Scores how well our own address can be reached by a given partner. The result depends on both
// sides, so the same address of ours appears with different partners.
TEST(NetAddrTests, ReachabilityTable)
{
    struct Case {
        const char* ours;
        const char* partner; // null: unknown partner
        int score;
    };
    const Case cases[] = {
        {"10.0.0.1", "1.2.3.4", REACH_NONE},
        {"1.2.3.4", "2001:470::1", REACH_V4},
        {"1.2.3.4", nullptr, REACH_V4},
        {"2001:470::1", "1.2.3.4", REACH_ANY},
        {"2001:470::1", "2001:470::2", REACH_V6_NATIVE},
        {"2002:102:304::1", "2001:470::2", REACH_V6_TUNNELLED},
        {"2001:470::1", "2001::2", REACH_V6_TUNNELLED},
        {"2001:470::1", "10.0.0.1", REACH_V6_TUNNELLED},
        {"2001:470::1", nullptr, REACH_V6_TUNNELLED},
        {"abcdefghijklmnop.onion", "xq5fzb4aubuzzq4m.onion", REACH_ONION},
        {"abcdefghijklmnop.onion", "1.2.3.4", REACH_ANY},
        {"abcdefghijklmnop.onion", nullptr, REACH_ONION},
        {"2001::1", "2001:470::1", REACH_TEREDO_TUNNEL},
        {"2001::1", "2001::2", REACH_TEREDO_TUNNEL},
        {"2001::1", "1.2.3.4", REACH_ANY},
        {"2001::1", nullptr, REACH_TEREDO_TUNNEL},
    };
    for (const Case& c : cases) {
        CNetAddr ours(c.ours);
        if (c.partner == nullptr) {
            EXPECT_EQ(ours.GetReachabilityFrom(nullptr), c.score) << c.ours;
        } else {
            CNetAddr partner(c.partner);
            EXPECT_EQ(ours.GetReachabilityFrom(&partner), c.score) << c.ours << " from " << c.partner;
        }
    }
}

TEST(NetAddrTests, SplitHostPortTable)
{
    struct Case {
        const char* in;
        const char* host;
        int port; // starting from 7
    };
    // A port is cut off the text when it is all digits, but it is stored only from 1 to 65535; for
    // "host:0" and "host:65536" the caller's 7 stays. 4294967297 is 2^32 + 1 and would wrap to
    // port 1. Text after the colon that isn't a number stays in the host, and so does everything
    // when there are several colons and no brackets, because that may be an IPv6 address.
    const Case cases[] = {
        {"1.2.3.4:2333", "1.2.3.4", 2333},
        {"[::1]:2333", "::1", 2333},
        {"::1", "::1", 7},
        {"[::1]", "::1", 7},
        {"host:0", "host", 7},
        {"host:65535", "host", 65535},
        {"host:65536", "host", 7},
        // Above the range of an int: cut off, never wrapped into a valid port.
        {"host:4294967297", "host", 7},
        {"host:-1", "host:-1", 7},
        {"host:abc", "host:abc", 7},
        {"host:", "host", 7},
        {":2333", "", 2333},
        {"", "", 7},
        {"[host]", "host", 7},
        {"a:b:2333", "a:b:2333", 7},
    };
    for (const Case& c : cases) {
        // Both outputs start with marker values: 7 shows whether the port was left alone, and
        // "unchanged" shows that the host is written in every row, even for empty input.
        int port = 7;
        std::string host = "unchanged";
        SplitHostPort(c.in, port, host);
        EXPECT_EQ(host, c.host) << c.in;
        EXPECT_EQ(port, c.port) << c.in;
    }
}

// Names are matched without regard to case. "onion" is not accepted for the onion network; "tor"
// is its name here.
TEST(NetAddrTests, ParseNetworkTable)
{
    EXPECT_EQ(ParseNetwork("ipv4"), NET_V4);
    EXPECT_EQ(ParseNetwork("IPv6"), NET_V6);
    EXPECT_EQ(ParseNetwork("TOR"), NET_ONION);
    EXPECT_EQ(ParseNetwork("onion"), NET_NONE);
    EXPECT_EQ(ParseNetwork(""), NET_NONE);
}

TEST_F(NodeStateTest, NumericLookups)
{
    std::vector<CService> vAddr;
    ASSERT_TRUE(Lookup("1.2.3.4", vAddr, 2333, false));
    ASSERT_EQ(vAddr.size(), 1u);
    EXPECT_EQ(vAddr[0].ToString(), "1.2.3.4:2333");

    CService s;
    // A port written in the text wins over the default passed as the last argument.
    EXPECT_TRUE(LookupNumeric("[::1]:12333", s, 2333));
    EXPECT_EQ(s.ToString(), "[::1]:12333");
    EXPECT_FALSE(LookupNumeric("", s, 2333));

    std::vector<CNetAddr> vIP;
    EXPECT_TRUE(LookupHost("[2001:470::1]", vIP, 0, false));
    EXPECT_FALSE(LookupHost("", vIP, 0, true));
    // A name is never sent to the resolver when resolving is off.
    EXPECT_FALSE(LookupHost("localhost", vIP, 0, false));
    // The vector held the address from the successful look-up above, so a failed look-up clears
    // what it was given rather than leaving old results.
    EXPECT_TRUE(vIP.empty());
    EXPECT_FALSE(LookupHostNumeric("no-such-host.invalid", vIP));

    // Failed look-ups in the constructors leave the all-zero address.
    EXPECT_EQ(CNetAddr("localhost", false), CNetAddr());
    // A failed look-up leaves port 0 as well: the 2333 in the text isn't kept without an address.
    CService failed("localhost:2333", false);
    EXPECT_EQ(failed, CService());
    EXPECT_EQ(failed.GetPort(), 0);
    EXPECT_EQ(CService("1.2.3.4", 2333).ToString(), "1.2.3.4:2333");
    EXPECT_EQ(CService(std::string("1.2.3.4:1"), 2333).ToString(), "1.2.3.4:1");
}

TEST_F(NodeStateTest, ResolvingLookupOfLocalhost)
{
    std::vector<CService> vAddr;
    ASSERT_TRUE(Lookup("localhost:2333", vAddr, 9, true));
    ASSERT_FALSE(vAddr.empty());
    for (const CService& s : vAddr) {
        EXPECT_TRUE(s.IsLocal()) << s.ToString();
        EXPECT_TRUE(s.IsIPv4() || s.IsIPv6()) << s.ToString();
        EXPECT_EQ(s.GetPort(), 2333);
    }
    CNetAddr a("localhost", true);
    EXPECT_TRUE(a.IsLocal());
    std::vector<CNetAddr> vIP;
    // The limit of 1 cuts the list to one entry even when the name has an address in both
    // families.
    ASSERT_TRUE(LookupHost("localhost", vIP, 1, true));
    EXPECT_EQ(vIP.size(), 1u);
}

TEST(ServiceTests, SerializedPortIsBigEndian)
{
    CService s(Addr("1.2.3.4"), 2333);
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << s;
    // Sixteen address bytes are followed by two port bytes: 2333 is 0x091d, so 09 comes before 1d
    // whatever the byte order of the machine. The key has the same layout.
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "00000000000000000000ffff01020304091d");
    EXPECT_EQ(HexStr(s.GetKey()), "00000000000000000000ffff01020304091d");
    CService t;
    ss >> t;
    EXPECT_EQ(t, s);
    EXPECT_EQ(t.GetPort(), 2333);
}

TEST(ServiceTests, OrderAndEquality)
{
    CService a(Addr("1.2.3.4"), 2);
    CService b(Addr("1.2.3.4"), 1000);
    CService c(Addr("1.2.3.5"), 1);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_FALSE(b < a);
    EXPECT_NE(a, b);
    // The casts pick the comparison of the base class, which knows nothing of the port, so the two
    // compare equal here.
    EXPECT_EQ((const CNetAddr&)a, (const CNetAddr&)b);
}

TEST(ServiceTests, SocketAddresses)
{
    struct sockaddr_storage ss;
    // The length goes both ways: on entry it is the room in the buffer, on success the size that
    // was written. It has to be set again before each call, or the IPv6 address would be offered
    // only the IPv4 size left from the first call.
    socklen_t len = sizeof(ss);
    CService v4(Addr("1.2.3.4"), 2333);
    ASSERT_TRUE(v4.GetSockAddr((struct sockaddr*)&ss, &len));
    EXPECT_EQ(len, sizeof(struct sockaddr_in));
    EXPECT_EQ(((struct sockaddr_in*)&ss)->sin_port, htons(2333));
    CService back;
    ASSERT_TRUE(back.SetSockAddr((struct sockaddr*)&ss));
    EXPECT_EQ(back, v4);

    len = sizeof(ss);
    CService v6(Addr("2001:470::1"), 1);
    ASSERT_TRUE(v6.GetSockAddr((struct sockaddr*)&ss, &len));
    EXPECT_EQ(len, sizeof(struct sockaddr_in6));
    ASSERT_TRUE(back.SetSockAddr((struct sockaddr*)&ss));
    EXPECT_EQ(back, v6);

    // One byte less than an IPv6 socket address needs must be refused, not written past the given
    // room.
    len = sizeof(struct sockaddr_in6) - 1;
    EXPECT_FALSE(v6.GetSockAddr((struct sockaddr*)&ss, &len));
    len = sizeof(ss);
    // An onion address has no socket address form, however large the buffer is.
    EXPECT_FALSE(CService("abcdefghijklmnop.onion:1").GetSockAddr((struct sockaddr*)&ss, &len));

    struct sockaddr other;
    std::memset(&other, 0, sizeof(other));
    other.sa_family = AF_UNIX;
    // An address family other than IPv4 or IPv6 is refused, and the target keeps the value it had.
    EXPECT_FALSE(back.SetSockAddr(&other));
    EXPECT_EQ(back, v6);
}

// The second argument of the setters is the SOCKS version. A network's proxy takes 4 or 5 with a
// valid address, and 0 removes it.
TEST_F(NodeStateTest, ProxySettings)
{
    ProxySpec proxy;
    EXPECT_FALSE(GetProxy(NET_V4, proxy));
    const CService addrProxy(Addr("127.0.0.1"), 9050);

    EXPECT_FALSE(SetProxy(NET_V4, addrProxy, 3));
    EXPECT_FALSE(SetProxy(NET_V4, CService(), 5));
    EXPECT_FALSE(GetProxy(NET_V4, proxy));

    ASSERT_TRUE(SetProxy(NET_V4, addrProxy, 4));
    ASSERT_TRUE(GetProxy(NET_V4, proxy));
    EXPECT_EQ(proxy.first, addrProxy);
    EXPECT_EQ(proxy.second, 4);
    EXPECT_FALSE(GetProxy(NET_V6, proxy));
    // Any port of the proxy's address counts.
    EXPECT_TRUE(IsProxy(Addr("127.0.0.1")));
    EXPECT_FALSE(IsProxy(Addr("127.0.0.2")));

    // A failed set keeps what was there.
    EXPECT_FALSE(SetProxy(NET_V4, CService(), 5));
    ASSERT_TRUE(GetProxy(NET_V4, proxy));
    EXPECT_EQ(proxy.second, 4);

    // Version 0 clears the entry and so needs no valid address, unlike the same empty address with
    // version 5 above.
    ASSERT_TRUE(SetProxy(NET_V4, CService(), 0));
    EXPECT_FALSE(GetProxy(NET_V4, proxy));
    EXPECT_FALSE(IsProxy(Addr("127.0.0.1")));

    EXPECT_FALSE(HaveNameProxy());
    // The name proxy has to be version 5: plain SOCKS4 carries just an IPv4 address and has no
    // field for a host name.
    EXPECT_FALSE(SetNameProxy(addrProxy, 4));
    EXPECT_FALSE(SetNameProxy(CService(), 5));
    EXPECT_FALSE(HaveNameProxy());
    ASSERT_TRUE(SetNameProxy(addrProxy, 5));
    EXPECT_TRUE(HaveNameProxy());
    ASSERT_TRUE(GetNameProxy(proxy));
    EXPECT_EQ(proxy.first, addrProxy);
    ASSERT_TRUE(SetNameProxy(CService(), 0));
    EXPECT_FALSE(HaveNameProxy());
    EXPECT_FALSE(GetNameProxy(proxy));
}

//
// Connections, all to 127.0.0.1.
//

// A listening socket on 127.0.0.1 at a free port.
class Listener
{
public:
    // Failures are recorded with EXPECT because the fatal macros can't be used in a constructor.
    // Once this returns, the kernel completes incoming connections by itself, so a client may
    // connect before Accept is called.
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_GE(fd, 0);
        struct sockaddr_in addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free one, which getsockname then reports. A fixed port
        // could collide with another process.
        addr.sin_port = 0;
        EXPECT_EQ(bind(fd, (struct sockaddr*)&addr, sizeof(addr)), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        socklen_t len = sizeof(addr);
        EXPECT_EQ(getsockname(fd, (struct sockaddr*)&addr, &len), 0);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { Close(); }

    void Close()
    {
        // May be called more than once: the descriptor is set to -1 after closing, so the
        // destructor doesn't close a number that has since been given to another file.
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    // The accepted connection, or -1 when nobody came within the wait.
    int Accept(int nWaitMillis = 30000)
    {
        // Waiting with poll first puts a bound on the wait; accept alone would block for ever if
        // no client came. The descriptor returned belongs to the caller, who has to close it.
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, nWaitMillis) <= 0)
            return -1;
        return accept(fd, nullptr, nullptr);
    }

    CService Address() const { return CService(Addr("127.0.0.1"), port); }

    int fd;
    unsigned short port;
};

// Reads exactly n bytes, giving up after a generous wait or at the end of the stream.
bool ReadExactly(int fd, std::string& out, size_t n)
{
    // A stream may deliver the bytes in several pieces. No more than the n still missing are
    // requested, so bytes that belong to the next step stay in the socket. On failure the part
    // already read stays in out, and the 30 seconds apply to each piece, not to the whole.
    while (n > 0) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 30000) <= 0)
            return false;
        char buf[512];
        ssize_t r = recv(fd, buf, std::min(n, sizeof(buf)), 0);
        if (r <= 0)
            return false;
        out.append(buf, (size_t)r);
        n -= (size_t)r;
    }
    return true;
}

void WriteAll(int fd, const std::string& str)
{
    // An empty string sends nothing, which is how a script step keeps silent.
    if (!str.empty()) {
        // MSG_NOSIGNAL makes writing to a closed connection an error that the check reports, where
        // SIGPIPE would end the whole test program. The strings are short, so a single send is
        // expected to take them whole.
        EXPECT_EQ(send(fd, str.data(), str.size(), MSG_NOSIGNAL), (ssize_t)str.size());
    }
}

// A SOCKS proxy for one connection that follows a script: for each step
// read a fixed number of bytes, then answer. Afterwards it either echoes the
// tunnelled stream or waits, silent, until the client hangs up.
class FakeProxy
{
public:
    struct Step {
        // The length of the request in bytes. If it is larger than what the client sends, the
        // proxy waits until the client hangs up and doesn't answer.
        size_t nExpect;
        std::string strReply;
        // Hangs up right after the reply, so that the client sees the end of the stream instead of
        // a time-out.
        bool fCloseAfter;
    };

    FakeProxy(std::vector<Step> vStepsIn, bool fEchoIn = false) : vSteps(std::move(vStepsIn)), fEcho(fEchoIn)
    {
        // Started in the body, when the listener, the script and the mutex are all ready for the
        // thread to use.
        thread = std::thread([this] { Run(); });
    }
    // The join must come first: the thread uses the other members, which are destroyed after this
    // body. It returns once the client has hung up or a 30-second wait has run out, so an open
    // client socket makes a test slow here.
    ~FakeProxy() { thread.join(); }

    // Can be called while the thread closes the listener, because it reads the port, which closing
    // doesn't change.
    CService Address() const { return listener.Address(); }

    std::string Received()
    {
        // Returns a copy made under the lock, since the thread may still be appending.
        std::lock_guard<std::mutex> lock(mutex);
        return strReceived;
    }

private:
    void Run()
    {
        int fd = listener.Accept();
        // One connection is all this proxy serves. With the listener closed, a second attempt is
        // refused instead of hanging in the queue.
        listener.Close();
        if (fd < 0)
            return;
        bool fOpen = true;
        for (const Step& step : vSteps) {
            std::string str;
            bool fGot = ReadExactly(fd, str, step.nExpect);
            {
                // Recorded before the reply goes out, so a client that has its answer can rely on
                // finding the request in Received(). Incomplete requests are recorded too, up to
                // the point where the stream ended.
                std::lock_guard<std::mutex> lock(mutex);
                strReceived += str;
            }
            if (!fGot) {
                fOpen = false;
                break;
            }
            WriteAll(fd, step.strReply);
            if (step.fCloseAfter) {
                fOpen = false;
                break;
            }
        }
        // Keeps the connection open until the client hangs up or is quiet for 30 seconds. Closing
        // at the end of the script would turn the silent cases into hang-ups. What is read here
        // isn't added to the record, so Received() holds the handshake alone.
        while (fOpen) {
            struct pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 30000) <= 0)
                break;
            char buf[512];
            ssize_t r = recv(fd, buf, sizeof(buf), 0);
            if (r <= 0)
                break;
            if (fEcho)
                WriteAll(fd, std::string(buf, (size_t)r));
        }
        close(fd);
    }

    Listener listener;
    std::vector<Step> vSteps;
    bool fEcho;
    // Guards strReceived, the one member that both threads touch while one of them writes to it.
    std::mutex mutex;
    std::string strReceived;
    std::thread thread;
};

// SOCKS version 5, one method offered, and method 0, which means no authentication. The length is
// given because the text ends in a zero byte that would otherwise be lost.
const std::string strSocks5Greeting("\x05\x01\x00", 3);
// CONNECT to the domain name "1.2.3.4", port 2333.
const std::string strSocks5Request = std::string("\x05\x01\x00\x03\x07", 5) + "1.2.3.4" + "\x09\x1d";
const std::string strSocks4Request = std::string("\x04\x01\x09\x1d\x01\x02\x03\x04user\x00", 13);

class ConnectTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        // Short, because the cases with a silent proxy have to sit through it in full. It is set
        // after the base SetUp so that it is the value the tests see.
        nConnectTimeout = 300;
        // Local name resolving is off unless a test turns it on.
        fNameLookup = false;
    }

    void TearDown() override
    {
        // The settings outlast a test, while the proxies they name are gone with it. An entry left
        // behind would send a later test's connection to a dead port.
        for (int n = 0; n < NET_MAX; n++)
            SetProxy((Network)n, CService(), 0);
        SetNameProxy(CService(), 0);
        NodeStateTest::TearDown();
    }

    // A made-up routable destination: only the fake proxy ever sees it.
    static CService Destination() { return CService(Addr("1.2.3.4"), 2333); }
};

TEST_F(ConnectTest, DirectConnectionToLoopbackBypassesTheProxy)
{
    Listener listener;
    // Loopback is not routable and so never takes a proxy.
    ASSERT_TRUE(SetProxy(NET_V4, CService(Addr("127.0.0.1"), 1), 5));
    SOCKET hSocket = INVALID_SOCKET;
    // One thread can do both sides: the kernel completes the connection in the listen queue, and
    // Accept picks it up afterwards.
    ASSERT_TRUE(ConnectSocket(listener.Address(), hSocket, nConnectTimeout));
    int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    // Connecting with a time-out needs a non-blocking socket, but callers must get it back in
    // blocking mode.
    EXPECT_EQ(fcntl((int)hSocket, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(send((int)hSocket, "abc", 3, MSG_NOSIGNAL), 3);
    std::string str;
    EXPECT_TRUE(ReadExactly(fd, str, 3));
    EXPECT_EQ(str, "abc");
    close(fd);
    CloseSocket(hSocket);
    EXPECT_EQ(hSocket, INVALID_SOCKET);
}

TEST_F(ConnectTest, RefusedAndUnsupportedDestinations)
{
    unsigned short port;
    {
        // The inner scope closes the listener at its end, which leaves a port that was free a
        // moment ago and has nobody listening, so the connection is refused.
        Listener listener;
        port = listener.port;
    }
    DebugLogTail tail;
    // A marker other than INVALID_SOCKET, so that the reset on failure can be seen.
    SOCKET hSocket = 5;
    EXPECT_FALSE(ConnectSocket(CService(Addr("127.0.0.1"), port), hSocket, nConnectTimeout));
    EXPECT_EQ(hSocket, INVALID_SOCKET);
    EXPECT_NE(tail.Read().find("connect() failed"), std::string::npos);

    // Onion addresses need a proxy.
    EXPECT_FALSE(ConnectSocket(CService("abcdefghijklmnop.onion:2333"), hSocket, nConnectTimeout));
    EXPECT_NE(tail.Read().find("Cannot connect to abcdefghijklmnop.onion:2333: unsupported network\n"), std::string::npos);

    SOCKET hDirect = 5;
    EXPECT_FALSE(ConnectSocketDirectly(CService("abcdefghijklmnop.onion:2333"), hDirect, nConnectTimeout));
    EXPECT_EQ(hDirect, INVALID_SOCKET);
}

// select keeps its descriptors in a set of FD_SETSIZE bits, and a socket with a higher number
// would be written outside it. The test forces such a number and expects a refusal.
TEST_F(ConnectTest, DescriptorBeyondSelectRangeIsRefused)
{
    Listener listener;
    // The log file is opened now, not in the middle of the count below.
    OutputDebugStringF("descriptor test\n");
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The soft limit can't be raised above the hard one, so without room for FD_SETSIZE plus 16
    // descriptors the test can't be run.
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < FD_SETSIZE + 16)
        GTEST_SKIP() << "descriptor limit too low";
    struct rlimit raised = lim;
    raised.rlim_cur = FD_SETSIZE + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    // Occupy every descriptor below FD_SETSIZE.
    std::vector<int> vFill;
    int fd;
    do {
        // open returns the lowest free number, so when the last one below FD_SETSIZE comes back,
        // all smaller ones are in use and the next socket gets FD_SETSIZE itself.
        fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        vFill.push_back(fd);
    } while (fd < FD_SETSIZE - 1);

    DebugLogTail tail;
    SOCKET hSocket = 5;
    EXPECT_FALSE(ConnectSocketDirectly(listener.Address(), hSocket, nConnectTimeout));
    EXPECT_EQ(hSocket, INVALID_SOCKET);
    EXPECT_NE(tail.Read().find("FD_SETSIZE"), std::string::npos);

    // The refused socket was closed: the next descriptor is the same number again.
    int fdNext = open("/dev/null", O_RDONLY);
    EXPECT_EQ(fdNext, FD_SETSIZE);
    close(fdNext);
    for (int f : vFill)
        close(f);
    setrlimit(RLIMIT_NOFILE, &lim);

    // The same call succeeds once low numbers are free again, which shows that the descriptor's
    // number was the cause of the refusal.
    ASSERT_TRUE(ConnectSocketDirectly(listener.Address(), hSocket, nConnectTimeout));
    CloseSocket(hSocket);
}

TEST_F(ConnectTest, Socks4Exchange)
{
    struct Case {
        std::string strReply;
        bool fClose;
        bool fResult;
        const char* log; // expected in the log, or null
    };
    // A SOCKS4 reply has eight bytes and its second byte is the result: 0x5a grants the request
    // and anything else fails. 0x5b is refused without the "Proxy returned error" line, while 0x5c
    // is logged by its decimal value, 92. The four-byte reply followed by a hang-up and the silent
    // proxy both end as a read error.
    const Case cases[] = {
        {std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), false, true, "SOCKS4 connected 1.2.3.4:2333\n"},
        {std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8), false, false, nullptr},
        {std::string("\x00\x5c\x00\x00\x00\x00\x00\x00", 8), false, false, "ERROR: Proxy returned error 92\n"},
        {std::string("\x00\x5a\x00\x00", 4), true, false, "ERROR: Error reading proxy response\n"},
        // Silent after the request: ends with the connect time-out.
        {"", false, false, "ERROR: Error reading proxy response\n"},
    };
    for (const Case& c : cases) {
        // A new proxy for each case, since one serves a single connection; setting it below
        // replaces the entry of the case before.
        FakeProxy proxy({{strSocks4Request.size(), c.strReply, c.fClose}}, true);
        ASSERT_TRUE(SetProxy(NET_V4, proxy.Address(), 4));
        DebugLogTail tail;
        SOCKET hSocket = INVALID_SOCKET;
        EXPECT_EQ(ConnectSocket(Destination(), hSocket, nConnectTimeout), c.fResult) << HexStr(c.strReply);
        const std::string strLog = tail.Read();
        EXPECT_NE(strLog.find("SOCKS4 connecting 1.2.3.4:2333\n"), std::string::npos);
        if (c.log)
            EXPECT_NE(strLog.find(c.log), std::string::npos) << HexStr(c.strReply) << "\n" << strLog;
        else
            EXPECT_EQ(strLog.find("Proxy returned error"), std::string::npos);
        if (c.fResult) {
            EXPECT_NE(hSocket, INVALID_SOCKET);
            EXPECT_EQ(send((int)hSocket, "ping", 4, MSG_NOSIGNAL), 4);
            std::string str;
            EXPECT_TRUE(ReadExactly((int)hSocket, str, 4));
            EXPECT_EQ(str, "ping");
            // Lets the proxy's thread finish before its destructor joins it at the end of this
            // round.
            CloseSocket(hSocket);
        } else {
            EXPECT_EQ(hSocket, INVALID_SOCKET);
        }
        EXPECT_EQ(proxy.Received(), strSocks4Request);
    }
}

// A version 4 proxy can be set for IPv6, and the mismatch comes to light when a connection is
// tried.
TEST_F(ConnectTest, Socks4NeedsAnIPv4Destination)
{
    FakeProxy proxy({});
    ASSERT_TRUE(SetProxy(NET_V6, proxy.Address(), 4));
    DebugLogTail tail;
    SOCKET hSocket = INVALID_SOCKET;
    EXPECT_FALSE(ConnectSocket(CService(Addr("2001:470::1"), 2333), hSocket, nConnectTimeout));
    EXPECT_EQ(hSocket, INVALID_SOCKET);
    EXPECT_NE(tail.Read().find("ERROR: Proxy destination is not IPv4\n"), std::string::npos);
}

TEST_F(ConnectTest, Socks5Exchange)
{
    const std::string strReplyHead("\x05\x00\x00", 3);
    const std::string strBoundV4 = strReplyHead + std::string("\x01\x7f\x00\x00\x01\x12\x34", 7);
    struct Case {
        std::string strGreetingReply;
        bool fCloseAfterGreeting;
        std::string strRequestReply; // unused when the greeting fails
        bool fCloseAfterRequest;
        const char* log; // null: success
    };
    // The first rows succeed with each type of bound address: 1 with 4 bytes, 4 with 16, and 3
    // with a length byte and a name. The length 200 is negative as a signed char, so it must be
    // read as unsigned. Then come bad greetings, each status code with its message, with 9 and 255
    // sharing "unknown", and a wrong reserved byte or address type. A read failure in the first
    // four reply bytes is logged differently from one in the bound address.
    const Case cases[] = {
        {std::string("\x05\x00", 2), false, strBoundV4, false, nullptr},
        {std::string("\x05\x00", 2), false, strReplyHead + "\x04" + std::string(16, '\x01') + "\x12\x34", false, nullptr},
        // A bound domain name of 200 characters is read to its end.
        {std::string("\x05\x00", 2), false, strReplyHead + "\x03" + (char)200 + std::string(200, 'n') + "\x12\x34", false, nullptr},
        {std::string("\x05\x00", 2), false, strReplyHead + "\x03" + (char)0 + "\x12\x34", false, nullptr},
        {std::string("\x05\xff", 2), false, "", false, "Proxy failed to initialize"},
        {std::string("\x04\x00", 2), false, "", false, "Proxy failed to initialize"},
        {"\x05", true, "", false, "Error reading proxy response"},
        {"", false, "", false, "Error reading proxy response"},
        {std::string("\x05\x00", 2), false, "", false, "Error reading proxy response"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x00", 2), true, "Error reading proxy response"},
        {std::string("\x05\x00", 2), false, std::string("\x04\x00\x00\x01", 4), false, "Proxy failed to accept request"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x01\x00\x01", 4), false, "Proxy error: general failure"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x02\x00\x01", 4), false, "Proxy error: connection not allowed"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x03\x00\x01", 4), false, "Proxy error: network unreachable"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x04\x00\x01", 4), false, "Proxy error: host unreachable"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x05\x00\x01", 4), false, "Proxy error: connection refused"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x06\x00\x01", 4), false, "Proxy error: TTL expired"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x07\x00\x01", 4), false, "Proxy error: protocol error"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x08\x00\x01", 4), false, "Proxy error: address type not supported"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x09\x00\x01", 4), false, "Proxy error: unknown"},
        {std::string("\x05\x00", 2), false, std::string("\x05\xff\x00\x01", 4), false, "Proxy error: unknown"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x00\x01\x01", 4), false, "Error: malformed proxy response"},
        {std::string("\x05\x00", 2), false, std::string("\x05\x00\x00\x02", 4), false, "Error: malformed proxy response"},
        // Cut short, or gone quiet, inside the bound address or port.
        {std::string("\x05\x00", 2), false, strReplyHead + std::string("\x01\x7f\x00", 3), true, "Error reading from proxy"},
        {std::string("\x05\x00", 2), false, strReplyHead + std::string("\x01\x7f\x00\x00\x01\x12", 6), false, "Error reading from proxy"},
        {std::string("\x05\x00", 2), false, strReplyHead + "\x03\x05nam", false, "Error reading from proxy"},
    };
    for (const Case& c : cases) {
        const std::string strWhat = HexStr(c.strGreetingReply) + " / " + HexStr(c.strRequestReply);
        std::vector<FakeProxy::Step> vSteps = {{strSocks5Greeting.size(), c.strGreetingReply, c.fCloseAfterGreeting}};
        // A proxy that hung up after the greeting has no second step. When the greeting fails
        // without a hang-up the step is still there, and it ends when the client closes its side.
        if (!c.fCloseAfterGreeting)
            vSteps.push_back({strSocks5Request.size(), c.strRequestReply, c.fCloseAfterRequest});
        FakeProxy proxy(vSteps, true);
        ASSERT_TRUE(SetProxy(NET_V4, proxy.Address(), 5));
        DebugLogTail tail;
        SOCKET hSocket = INVALID_SOCKET;
        const bool fResult = ConnectSocket(Destination(), hSocket, nConnectTimeout);
        const std::string strLog = tail.Read();
        EXPECT_NE(strLog.find("SOCKS5 connecting 1.2.3.4\n"), std::string::npos) << strWhat;
        if (c.log == nullptr) {
            ASSERT_TRUE(fResult) << strWhat << "\n" << strLog;
            EXPECT_NE(strLog.find("SOCKS5 connected 1.2.3.4\n"), std::string::npos);
            EXPECT_EQ(proxy.Received(), strSocks5Greeting + strSocks5Request);
            // Handed over blocking and without time-outs, carrying the
            // destination's stream from its first byte.
            EXPECT_EQ(fcntl((int)hSocket, F_GETFL) & O_NONBLOCK, 0);
            struct timeval tv;
            socklen_t len = sizeof(tv);
            // A zero time means no time-out. A limit left over from the handshake would cut off a
            // long quiet spell on the finished connection.
            ASSERT_EQ(getsockopt((int)hSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
            EXPECT_EQ(tv.tv_sec, 0);
            EXPECT_EQ(tv.tv_usec, 0);
            EXPECT_EQ(send((int)hSocket, "ping", 4, MSG_NOSIGNAL), 4);
            std::string str;
            EXPECT_TRUE(ReadExactly((int)hSocket, str, 4));
            EXPECT_EQ(str, "ping");
            CloseSocket(hSocket);
        } else {
            EXPECT_FALSE(fResult) << strWhat;
            EXPECT_EQ(hSocket, INVALID_SOCKET);
            EXPECT_NE(strLog.find(std::string("ERROR: ") + c.log + "\n"), std::string::npos) << strWhat << "\n" << strLog;
        }
    }
}

TEST_F(ConnectTest, NameProxyGetsTheUnresolvedName)
{
    fNameLookup = true;
    const std::string strName = "peer.example";
    // The name follows its length in one byte, here 12, and the port bytes 09 1d are 2333. That is
    // the port from the text, not the default of 9 passed below.
    const std::string strRequest = std::string("\x05\x01\x00\x03", 4) + (char)strName.size() + strName + "\x09\x1d";
    FakeProxy proxy({{3, std::string("\x05\x00", 2), false},
                     {strRequest.size(), std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10), false}},
        true);
    ASSERT_TRUE(SetNameProxy(proxy.Address(), 5));

    CService addr(Addr("1.2.3.4"), 1);
    SOCKET hSocket = INVALID_SOCKET;
    ASSERT_TRUE(ConnectSocketByName(addr, hSocket, (strName + ":2333").c_str(), 9, nConnectTimeout));
    EXPECT_EQ(addr.ToString(), "0.0.0.0:0");
    EXPECT_EQ(proxy.Received(), strSocks5Greeting + strRequest);
    CloseSocket(hSocket);
}

// SOCKS5 gives the name's length in one byte, so 255 characters is the most it can carry and 256
// is one too many. The refusal comes before the greeting, so the proxy records nothing.
TEST_F(ConnectTest, NameProxyRefusesOverlongNames)
{
    FakeProxy proxy({});
    ASSERT_TRUE(SetNameProxy(proxy.Address(), 5));
    DebugLogTail tail;
    CService addr;
    SOCKET hSocket = INVALID_SOCKET;
    EXPECT_FALSE(ConnectSocketByName(addr, hSocket, std::string(256, 'a').c_str(), 2333, nConnectTimeout));
    EXPECT_NE(tail.Read().find("ERROR: Hostname too long\n"), std::string::npos);
    EXPECT_EQ(proxy.Received(), "");
}

TEST_F(ConnectTest, ByNameResolvesNumericAddressesLocally)
{
    FakeProxy proxy({{3, std::string("\x05\x00", 2), false},
                     {strSocks5Request.size(), std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10), false}});
    ASSERT_TRUE(SetProxy(NET_V4, proxy.Address(), 5));
    // Both settings name the same proxy, and either route would send the same request bytes. What
    // tells them apart is addr, which holds the parsed destination here but would be reset if the
    // name proxy had been used.
    ASSERT_TRUE(SetNameProxy(proxy.Address(), 5));
    CService addr;
    SOCKET hSocket = INVALID_SOCKET;
    ASSERT_TRUE(ConnectSocketByName(addr, hSocket, "1.2.3.4", 2333, nConnectTimeout));
    EXPECT_EQ(addr, Destination());
    EXPECT_EQ(proxy.Received(), strSocks5Greeting + strSocks5Request);
    CloseSocket(hSocket);
}

TEST_F(ConnectTest, ByNameWithoutResolvingOrNameProxyFails)
{
    CService addr(Addr("1.2.3.4"), 1);
    SOCKET hSocket = 5;
    EXPECT_FALSE(ConnectSocketByName(addr, hSocket, "localhost:2333", 2333, nConnectTimeout));
    EXPECT_EQ(addr.ToString(), "0.0.0.0:0");
    // The failure comes before a connection is tried, so the socket variable keeps its marker,
    // unlike after a failed ConnectSocket. The address is reset all the same.
    EXPECT_EQ(hSocket, 5u);
}

} // namespace
