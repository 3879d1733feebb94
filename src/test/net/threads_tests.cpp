#include "net/threads.h"

#include "chain/accept.h"
#include "chain/main.h"
#include "net/addrman.h"
#include "net/local.h"
#include "net/netbase.h"
#include "net/node.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/chain.h"
#include "test/common/net_local_doubles.h"
#include "test/common/net_threads.h"
#include "test/common/scripted_peer.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Logged(const DebugLogTail& tail, const std::string& strLine)
{
    return tail.Read().find(strLine) != std::string::npos;
}

int OpenFds()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr)
        n++;
    if (dir != nullptr)
        closedir(dir);
    return n;
}

// A connection from the given source address; -1 when it fails.
int ConnectFrom(const std::string& strSourceIP, const CService& addrDest)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, strSourceIP.c_str(), &sin.sin_addr);
    struct sockaddr_storage dest;
    socklen_t len = sizeof(dest);
    addrDest.GetSockAddr((struct sockaddr*)&dest, &len);
    if (bind(fd, (struct sockaddr*)&sin, sizeof(sin)) != 0 || connect(fd, (struct sockaddr*)&dest, len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the other end closes within twenty seconds (what it sent is skipped).
bool WaitClosed(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

// The ban list is kept by the connection object; peers on loopback
// addresses are never scored, so tests enter their bans directly.
struct BanList : public CNode {
    static void Ban(const CNetAddr& ip, int64 nEnd)
    {
        LOCK(cs_setBanned);
        setBanned[ip] = nEnd;
    }
};

bool InVNodes(const CNode* pnode)
{
    LOCK(cs_vNodes);
    return std::find(vNodes.begin(), vNodes.end(), pnode) != vNodes.end();
}

bool Disconnected(const CNode* pnode)
{
    LOCK(cs_vNodes);
    return std::find(vNodesDisconnected.begin(), vNodesDisconnected.end(), pnode) != vNodesDisconnected.end();
}

size_t NodeCount()
{
    LOCK(cs_vNodes);
    return vNodes.size();
}

// The node connected from or to this IP, with a reference for the caller,
// once it appears; null when it does not.
CNode* WaitForNode(const std::string& strIP)
{
    CNode* pnode = nullptr;
    WaitFor([&] {
        LOCK(cs_vNodes);
        pnode = FindNode(CNetAddr(strIP));
        if (pnode != nullptr)
            pnode->AddRef();
        return pnode != nullptr;
    });
    return pnode;
}

void ReleaseNode(CNode* pnode)
{
    LOCK(cs_vNodes);
    pnode->Release();
}

// What the process's resident memory may grow by for each byte the node
// allocates: a sanitizer's redzones and shadow memory come on top, four
// bytes of shadow and more for each byte under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
const int64 RESIDENT_PER_ALLOCATED = 8;
#elif defined(__SANITIZE_ADDRESS__)
const int64 RESIDENT_PER_ALLOCATED = 2;
#else
const int64 RESIDENT_PER_ALLOCATED = 1;
#endif

// The process's resident memory, in bytes.
int64 ResidentBytes()
{
    FILE* file = fopen("/proc/self/status", "r");
    if (file == nullptr)
        return -1;
    char line[256];
    long long nKiB = -1;
    while (fgets(line, sizeof(line), file) != nullptr)
        if (sscanf(line, "VmRSS: %lld kB", &nKiB) == 1)
            break;
    fclose(file);
    return nKiB * 1024;
}

bool RecvQueueFull(CNode* pnode)
{
    LOCK(pnode->cs_vRecvMsg);
    return pnode->nRecvQueueBytes > ReceiveQueueLimit();
}

// Whether the node stops reading from the peer: nothing more arrives in
// its queue over 200 ms.
bool WaitUntilReadingStops(const CNode* pnode)
{
    uint64 nLast = pnode->nBytesRecv;
    return WaitFor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64 nNow = pnode->nBytesRecv;
        const bool fStopped = nNow == nLast;
        nLast = nNow;
        return fStopped;
    });
}

const char* const ALWAYS_THREADS[] = {"net", "addcon", "opencon", "msghand", "dumpaddr"};

TEST_F(NodeThreadsTest, StartsItsThreadsAndTheStopEndsThem)
{
    ConnectNowhere();
    DebugLogTail tail;
    Start();
    for (const char* pszName : ALWAYS_THREADS)
        EXPECT_TRUE(WaitFor([&] { return Logged(tail, std::string(pszName) + " thread start\n"); })) << pszName;
    Stop();

    const std::string strLog = tail.Read();
    EXPECT_NE(strLog.find("DNS seeding disabled\n"), std::string::npos);
    for (const char* pszName : {"dnsseed", "upnp", "ext-ip"})
        EXPECT_EQ(strLog.find(std::string(pszName) + " thread start\n"), std::string::npos) << pszName;
    for (const char* pszName : {"net", "addcon", "opencon", "msghand"})
        EXPECT_NE(strLog.find(std::string(pszName) + " thread interrupt\n"), std::string::npos) << pszName;
    EXPECT_NE(strLog.find("dumpaddr thread stop\n"), std::string::npos);
    EXPECT_NE(strLog.find("StopNode()\n"), std::string::npos);
    EXPECT_NE(strLog.find(strprintf("Flushed %d addresses to peers.dat  ", addrman.size())), std::string::npos);
    EXPECT_TRUE(boost::filesystem::exists(GetDataDir() / "peers.dat"));
}

TEST_F(NodeThreadsTest, OptionalThreadsStartWhenTheirOptionsAreOn)
{
    ConnectNowhere();
    ForceSetArg("-dnsseed", "1");
    ForceSetArg("-upnp", "1");
    // A gateway that maps at once and tells no external address.
    GatewayScript gateway;
    gateway.strExternal = "";
    GatewayJournal journal;
    std::atomic<int> nMade(0);
    SetUPnPGatewayFactory([&]() -> std::unique_ptr<CUPnPGateway> {
        return std::unique_ptr<CUPnPGateway>(new FakeGateway(++nMade, gateway, journal));
    });
    fDiscover = true;
    // Answers the external-address query with our "public" address.
    FakeIPService web({"127.0.0.2"});
    web.Script("127.0.0.2",
               {{FakeIPService::REPLY, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nCurrent IP Address: 8.8.4.4\r\n"}});
    SetExternalIPService(web.Service("127.0.0.2", "ip.example.org"));

    DebugLogTail tail;
    Start();
    for (const char* pszName : {"dnsseed", "upnp", "ext-ip"})
        EXPECT_TRUE(WaitFor([&] { return Logged(tail, std::string(pszName) + " thread start\n"); })) << pszName;
    // The seed and query threads make their one pass and end.
    EXPECT_TRUE(WaitFor([&] { return Logged(tail, "dnsseed thread exit\n") && Logged(tail, "ext-ip thread exit\n"); }));
    EXPECT_TRUE(WaitFor([&] { return journal.Calls("add") > 0; }));
    Stop();

    const std::string strLog = tail.Read();
    EXPECT_NE(strLog.find("0 addresses found from DNS seeds\n"), std::string::npos);
    EXPECT_NE(strLog.find("GetMyExternalIP() returned 8.8.4.4\n"), std::string::npos);
    EXPECT_EQ(strLog.find("DNS seeding disabled\n"), std::string::npos);
    // The stop took the port mapping down with its thread.
    EXPECT_NE(strLog.find("upnp thread interrupt\n"), std::string::npos);
    EXPECT_EQ(journal.Calls("delete"), 1u);
    LOCK(cs_mapLocalHost);
    ASSERT_EQ(mapLocalHost.count(CNetAddr("8.8.4.4")), 1u);
    EXPECT_EQ(mapLocalHost[CNetAddr("8.8.4.4")].nScore, LOCALADDR_WEBQUERY);
}

TEST_F(NodeThreadsTest, StopEndsTheThreadsWhileAProxyStallsAConnection)
{
    // A proxy that takes connections and never answers.
    TestListener proxy("127.0.0.1");
    ASSERT_TRUE(SetProxy(NET_V4, proxy.addr, 5));
    nConnectTimeout = 1000;
    AddArg("-connect", "203.0.113.9:2333");

    DebugLogTail tail;
    Start();
    const int fdStalled = proxy.Accept();
    ASSERT_GE(fdStalled, 0);
    // The outbound thread sits in the proxy exchange when the stop comes;
    // it leaves at the latest when the exchange times out.
    Stop();
    EXPECT_TRUE(WaitClosed(fdStalled));
    const std::string strLog = tail.Read();
    EXPECT_NE(strLog.find("trying connection 203.0.113.9:2333 lastseen=0.0hrs\n"), std::string::npos);
    EXPECT_EQ(strLog.find("connected 203.0.113.9:2333\n"), std::string::npos);
    EXPECT_NE(strLog.find("opencon thread interrupt\n"), std::string::npos);
    EXPECT_EQ(NodeCount(), 0u);
}

TEST_F(NodeThreadsTest, BindFailuresGiveTheirTexts)
{
    TestListener inUse("127.0.0.1");
    CNetAddr onion;
    ASSERT_TRUE(onion.SetSpecial("aaaaaaaaaaaaaaaa.onion"));
    const std::string strInUse = inUse.addr.ToString();

    struct Case {
        CService addr;
        std::string strError;
    };
    const std::vector<Case> cases = {
        {inUse.addr, "Unable to bind to " + strInUse + " on this computer. Quillmark is probably already running."},
        {CService(onion, 2333), "Error: bind address family for aaaaaaaaaaaaaaaa.onion:2333 not supported"},
        {CService("192.0.2.1", 2333),
            strprintf("Unable to bind to 192.0.2.1:2333 on this computer (bind returned error %d, %s)", EADDRNOTAVAIL,
                strerror(EADDRNOTAVAIL))},
    };
    // The log holds a descriptor of its own once it has been written.
    OutputDebugStringF("bind failures\n");
    for (const Case& c : cases) {
        const int nFds = OpenFds();
        DebugLogTail tail;
        std::string strError = "left over";
        EXPECT_FALSE(BindListenPort(c.addr, strError));
        EXPECT_EQ(strError, c.strError);
        EXPECT_NE(tail.Read().find(c.strError + "\n"), std::string::npos);
        // The failed socket was closed.
        EXPECT_EQ(OpenFds(), nFds) << c.strError;
        EXPECT_TRUE(vhListenSocket.empty());
    }

    DebugLogTail tail;
    std::string strError = "left over";
    ASSERT_TRUE(BindListenPort(CService("127.0.0.1", 0), strError));
    EXPECT_EQ(strError, "");
    EXPECT_NE(tail.Read().find("Bound to 127.0.0.1:0\n"), std::string::npos);
    ASSERT_EQ(vhListenSocket.size(), 1u);
    const int fd = ConnectFrom("127.0.0.1", BoundAddress((int)vhListenSocket[0]));
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(NodeThreadsTest, InboundLimitWithAddedNodeAddressesAndBans)
{
    // Room for two inbound connections.
    nMaxConnections = MAX_OUTBOUND_CONNECTIONS + 2;
    {
        LOCK(cs_setservAddNodeAddresses);
        setservAddNodeAddresses.insert(CNetAddr("127.0.0.5"));
        setservAddNodeAddresses.insert(CNetAddr("127.0.0.6"));
    }
    BanList::Ban(CNetAddr("127.0.0.6"), GetTime() + 3600);
    BanList::Ban(CNetAddr("127.0.0.7"), GetTime() + 3600);
    std::vector<int> vAnnounced;
    std::mutex mutexAnnounced;
    boost::signals2::scoped_connection conn = uiInterface.NotifyNumConnectionsChanged.connect([&](int n) {
        std::lock_guard<std::mutex> lock(mutexAnnounced);
        vAnnounced.push_back(n);
    });
    ConnectNowhere();
    StartListening(CService("127.0.0.1", 0));

    struct Case {
        const char* pszFrom;
        bool fServed;
        bool fBanLogged;
    };
    const Case cases[] = {
        {"127.0.0.7", false, true},  // banned, below the limit
        {"127.0.0.2", true, false},
        {"127.0.0.3", true, false},
        {"127.0.0.4", false, false}, // the limit
        {"127.0.0.5", true, false},  // an added node's address, beyond the limit
        {"127.0.0.5", false, false}, // but only once
        {"127.0.0.6", false, true},  // an added node's address that is banned
    };
    std::vector<int> vFds;
    size_t nServed = 0;
    for (const Case& c : cases) {
        DebugLogTail tail;
        const int fd = ConnectFrom(c.pszFrom, addrListen);
        ASSERT_GE(fd, 0) << c.pszFrom;
        vFds.push_back(fd);
        if (c.fServed) {
            nServed++;
            EXPECT_TRUE(WaitFor([&] { return NodeCount() == nServed; })) << c.pszFrom;
            EXPECT_TRUE(Logged(tail, strprintf("accepted connection %s:", c.pszFrom)));
        } else {
            EXPECT_TRUE(WaitClosed(fd)) << c.pszFrom;
        }
        const std::string strBanned = strprintf("connection from %s:", c.pszFrom);
        EXPECT_EQ(CountOf(tail.Read(), strBanned) == 1 && Logged(tail, " dropped (banned)\n"), c.fBanLogged) << c.pszFrom;
    }

    EXPECT_EQ(NodeCount(), 3u);
    EXPECT_EQ(nConnectedNodes.load(), 3);
    {
        LOCK(cs_vNodes);
        for (const CNode* pnode : vNodes)
            EXPECT_TRUE(pnode->fInbound);
    }
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutexAnnounced);
        return !vAnnounced.empty() && vAnnounced.back() == 3;
    }));
    for (int fd : vFds)
        close(fd);
    EXPECT_TRUE(WaitFor([] { return NodeCount() == 0 && nConnectedNodes == 0; }));
    std::lock_guard<std::mutex> lock(mutexAnnounced);
    EXPECT_EQ(vAnnounced.back(), 0);
}

TEST_F(NodeThreadsTest, NoInboundConnectionBelowEightMaxConnections)
{
    nMaxConnections = 5;
    ConnectNowhere();
    StartListening(CService("127.0.0.1", 0));
    const int fd = ConnectFrom("127.0.0.2", addrListen);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WaitClosed(fd));
    close(fd);
    EXPECT_EQ(NodeCount(), 0u);
}

TEST_F(NodeThreadsTest, IdlePeersAreDroppedWithMockTime)
{
    const int64 nStart = GetTime();
    SetMockTime(nStart);
    ConnectNowhere();
    StartListening(CService("127.0.0.1", 0));

    // An inbound peer that says nothing.
    const int fdSilentInbound = ConnectFrom("127.0.0.2", addrListen);
    ASSERT_GE(fdSilentInbound, 0);
    CNode* pSilentInbound = WaitForNode("127.0.0.2");
    ASSERT_NE(pSilentInbound, nullptr);

    // Outbound peers: one that says nothing, one that says a little and
    // then nothing, one that says a little and never reads.
    TestListener silent("127.0.0.3");
    TestListener quiet("127.0.0.4");
    TestListener deaf("127.0.0.5", 4096);
    std::vector<CNode*> vOutbound;
    std::vector<int> vPeerFds;
    for (TestListener* pListener : {&silent, &quiet, &deaf}) {
        ASSERT_TRUE(OpenNetworkConnection(CAddress(pListener->addr)));
        const int fd = pListener->Accept();
        ASSERT_GE(fd, 0);
        vPeerFds.push_back(fd);
        CNode* pnode = WaitForNode(pListener->addr.ToStringIP());
        ASSERT_NE(pnode, nullptr);
        vOutbound.push_back(pnode);
    }
    CNode* pSilent = vOutbound[0];
    CNode* pQuiet = vOutbound[1];
    CNode* pDeaf = vOutbound[2];
    for (int fd : {vPeerFds[1], vPeerFds[2]})
        ASSERT_EQ(send(fd, "\xfc\xc2\xbd\xd3verack", 10, MSG_NOSIGNAL), 10);
    for (CNode* pnode : {pQuiet, pDeaf})
        ASSERT_TRUE(WaitFor([pnode] { return pnode->nLastRecv != 0; }));

    // A backlog the deaf peer never takes; wait until writing stops.
    pDeaf->PushMessage("backlog", std::vector<unsigned char>(16 << 20));
    uint64 nSent = 0;
    ASSERT_TRUE(WaitFor([&] {
        const uint64 nNow = pDeaf->nBytesSent;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const bool fStalled = nNow == pDeaf->nBytesSent && nNow == nSent;
        nSent = nNow;
        return fStalled;
    }));
    {
        LOCK(pDeaf->cs_vSend);
        ASSERT_FALSE(pDeaf->vSendMsg.empty());
    }

    const std::vector<CNode*> vAll = {pSilentInbound, pSilent, pQuiet, pDeaf};
    DebugLogTail tail;
    // A minute is not too long yet.
    SetMockTime(nStart + 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (CNode* pnode : vAll)
        EXPECT_FALSE(pnode->fDisconnect) << pnode->strAddrName;

    // After it, a peer that has not both sent and received is dropped.
    SetMockTime(nStart + 61);
    EXPECT_TRUE(WaitFor([&] { return !InVNodes(pSilentInbound) && !InVNodes(pSilent); }));
    EXPECT_TRUE(WaitClosed(fdSilentInbound));
    EXPECT_FALSE(pQuiet->fDisconnect);
    EXPECT_FALSE(pDeaf->fDisconnect);
    std::string strLog = tail.Read();
    EXPECT_EQ(CountOf(strLog, "socket no message in first 60 seconds, 0 0\n"), 1u) << strLog;
    EXPECT_EQ(CountOf(strLog, "socket no message in first 60 seconds, 0 1\n"), 1u) << strLog;

    // Ninety minutes: the quiet peer for not sending, the deaf one for not
    // taking what we send.
    DebugLogTail tailLate;
    SetMockTime(nStart + 90 * 60 + 1);
    EXPECT_TRUE(WaitFor([&] { return !InVNodes(pQuiet) && !InVNodes(pDeaf); }));
    strLog = tailLate.Read();
    EXPECT_EQ(CountOf(strLog, "socket inactivity timeout\n"), 1u) << strLog;
    EXPECT_EQ(CountOf(strLog, "socket not sending\n"), 1u) << strLog;
    EXPECT_EQ(CountOf(strLog, "socket no message in first 60 seconds"), 0u);

    for (CNode* pnode : vAll)
        ReleaseNode(pnode);
    EXPECT_TRUE(WaitFor([] {
        LOCK(cs_vNodes);
        return vNodesDisconnected.empty();
    }));
    close(fdSilentInbound);
}

TEST_F(NodeThreadsTest, DroppedNodesAreFreedOnceNothingHoldsThem)
{
    ConnectNowhere();
    Start();
    TestListener peer("127.0.0.2");
    TestListener other("127.0.0.3");

    // The way "addnode ... onetry" connects: the connection holds the node.
    ASSERT_TRUE(OpenNetworkConnection(CAddress(), NULL, peer.addr.ToString().c_str()));
    // A caller of ConnectNode holds a reference of its own.
    CNode* pHeld = ConnectNode(CAddress(other.addr));
    ASSERT_NE(pHeld, nullptr);
    CNode* pOneTry = FindNode(peer.addr.ToString());
    ASSERT_NE(pOneTry, nullptr);
    EXPECT_TRUE(pOneTry->fOutboundNode);
    EXPECT_FALSE(pHeld->fOutboundNode);
    for (TestListener* pListener : {&peer, &other})
        close(pListener->Accept());

    // Both are dropped; only the one nobody holds goes at once.
    EXPECT_TRUE(WaitFor([&] { return !InVNodes(pOneTry) && !Disconnected(pOneTry) && !InVNodes(pHeld); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Disconnected(pHeld));

    // Without the reference but with one of its locks held, it still waits.
    pHeld->cs_inventory.lock();
    ReleaseNode(pHeld);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Disconnected(pHeld));
    pHeld->cs_inventory.unlock();
    EXPECT_TRUE(WaitFor([&] { return !Disconnected(pHeld); }));
}

TEST_F(NodeThreadsTest, RefusedOutboundConnections)
{
    ASSERT_TRUE(AddLocal(CService("8.8.4.4", 2333), LOCALADDR_MANUAL));
    BanList::Ban(CNetAddr("127.0.0.3"), GetTime() + 3600);
    // Nodes without sockets; the fixture frees them.
    auto publish = [](const CAddress& addr, const std::string& strName) {
        CNode* pnode = new CNode(INVALID_SOCKET, addr, strName, true);
        LOCK(cs_vNodes);
        pnode->AddRef();
        vNodes.push_back(pnode);
        return pnode;
    };
    CNode* pExisting = publish(CAddress(CService("127.0.0.2", 1000)), "");
    publish(CAddress(), "seed.example:2333");
    publish(CAddress(), "127.0.0.9:2333");

    struct Case {
        CAddress addr;
        const char* pszName;
        const char* pszWhy;
    };
    const Case cases[] = {
        {CAddress(CService("127.0.0.2", 2000)), NULL, "a node of the same IP"},
        {CAddress(CService("127.0.0.3", 2333)), NULL, "a banned IP"},
        {CAddress(CService("8.8.4.4", 2333)), NULL, "our own address"},
        {CAddress(CService("127.0.0.9", 2333)), NULL, "a node named like the address"},
        {CAddress(), "seed.example:2333", "a node of the name"},
    };
    for (const Case& c : cases) {
        DebugLogTail tail;
        EXPECT_FALSE(OpenNetworkConnection(c.addr, NULL, c.pszName)) << c.pszWhy;
        EXPECT_FALSE(Logged(tail, "trying connection")) << c.pszWhy;
    }
    EXPECT_EQ(ConnectNode(CAddress(CService("8.8.4.4", 2333))), nullptr);

    // An IP and port that have a node already: that node, one more reference.
    DebugLogTail tail;
    EXPECT_EQ(ConnectNode(CAddress(CService("127.0.0.2", 1000))), pExisting);
    EXPECT_FALSE(Logged(tail, "trying connection"));
    LOCK(cs_vNodes);
    EXPECT_EQ(pExisting->GetRefCount(), 2);
}

TEST_F(NodeThreadsTest, OneShotsNeedAFreeSlotAndComeBackWhenTheyFail)
{
    semOutbound = new CSemaphore(1);
    const std::string strDead = DeadAddress("127.0.0.1").ToString();
    AddOneShot(strDead);
    AddOneShot("127.0.0.2:1");
    ProcessOneShot();
    {
        LOCK(cs_vOneShots);
        EXPECT_EQ(std::vector<std::string>(vOneShots.begin(), vOneShots.end()),
            (std::vector<std::string>{"127.0.0.2:1", strDead}));
    }

    // With every slot taken the entry is dropped untried.
    CSemaphoreGrant grant(*semOutbound);
    DebugLogTail tail;
    ProcessOneShot();
    EXPECT_FALSE(Logged(tail, "trying connection"));
    LOCK(cs_vOneShots);
    EXPECT_EQ(std::vector<std::string>(vOneShots.begin(), vOneShots.end()), std::vector<std::string>{strDead});
}

TEST_F(NodeThreadsTest, ConnectModeTriesItsPeerEveryPass)
{
    TestListener listener("127.0.0.2");
    AddArg("-connect", listener.addr.ToString());
    DebugLogTail tail;
    Start();
    // Connected again after the peer hung up.
    for (int nPass = 0; nPass < 2; nPass++) {
        const int fd = listener.Accept();
        ASSERT_GE(fd, 0) << nPass;
        ScriptedPeer peer((SOCKET)fd);
        EXPECT_TRUE(peer.Handshake()) << peer.strError;
        CNode* pnode = WaitForNode("127.0.0.2");
        ASSERT_NE(pnode, nullptr);
        EXPECT_TRUE(WaitFor([pnode] {
            LOCK(cs_main);
            return pnode->fHandshakeDone;
        }));
        EXPECT_TRUE(pnode->fOutboundNode);
        EXPECT_EQ(pnode->strAddrName, listener.addr.ToString());
        ReleaseNode(pnode);
        shutdown(fd, SHUT_RDWR);
    }
    // Nobody else is tried in this mode.
    const std::string strLog = tail.Read();
    EXPECT_EQ(CountOf(strLog, "trying connection "), CountOf(strLog, "trying connection " + listener.addr.ToString() + " "));
}

TEST_F(NodeThreadsTest, AddedNodeNamesAreTriedAtEachAddressInTurn)
{
    const CService addrDead = DeadAddress("127.0.0.2");
    TestListener peer("127.0.0.3");
    std::atomic<int> nResolved(0);
    SetAddedNodeResolver(
        [&](const std::string& strName, std::vector<CService>& vAddr) {
            if (strName != "seed.example")
                return false;
            nResolved++;
            vAddr = {addrDead, peer.addr};
            return true;
        },
        50);
    AddArg("-addnode", "seed.example");
    AddArg("-addnode", "nowhere.example");
    ConnectNowhere();

    DebugLogTail tail;
    Start();
    const int fd = peer.Accept();
    ASSERT_GE(fd, 0);
    ScriptedPeer script((SOCKET)fd);
    EXPECT_TRUE(script.Handshake()) << script.strError;
    const std::string strLog = tail.Read();
    const size_t nDead = strLog.find("trying connection " + addrDead.ToString() + " ");
    const size_t nPeer = strLog.find("trying connection " + peer.addr.ToString() + " ");
    EXPECT_NE(nDead, std::string::npos);
    EXPECT_LT(nDead, nPeer);
    {
        LOCK(cs_setservAddNodeAddresses);
        EXPECT_EQ(setservAddNodeAddresses,
            (std::set<CNetAddr>{CNetAddr("127.0.0.2"), CNetAddr("127.0.0.3")}));
    }
    {
        LOCK(cs_vAddedNodes);
        EXPECT_EQ(vAddedNodes, (std::vector<std::string>{"seed.example", "nowhere.example"}));
    }

    // Connected at one of its addresses, the name is left alone.
    const int nAtConnect = nResolved;
    ASSERT_TRUE(WaitFor([&] { return nResolved >= nAtConnect + 3; }));
    EXPECT_FALSE(peer.Pending(0));
    EXPECT_EQ(CountOf(tail.Read(), "trying connection " + peer.addr.ToString() + " "), 1u);
}

TEST_F(NodeThreadsTest, SeedNodesAreAskedForAddressesOnce)
{
    TestListener listener("127.0.0.4");
    AddArg("-seednode", listener.addr.ToString());
    // What the start-up does with the option.
    for (const std::string& strSeed : GetMultiArgs("-seednode"))
        AddOneShot(strSeed);
    SetReachable(NET_V4, true);
    ConnectNowhere();
    Start();

    const int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    ScriptedPeer peer((SOCKET)fd);
    ASSERT_TRUE(peer.Handshake()) << peer.strError;
    ScriptedPeer::Message msg;
    ASSERT_TRUE(peer.WaitFor("getaddr", msg)) << peer.strError;
    CNode* pnode = WaitForNode("127.0.0.4");
    ASSERT_NE(pnode, nullptr);
    EXPECT_TRUE(pnode->fOneShot);
    EXPECT_TRUE(pnode->fOutboundNode);
    ReleaseNode(pnode);
    {
        LOCK(cs_vOneShots);
        EXPECT_TRUE(vOneShots.empty());
    }

    CAddress addr(CService("198.51.100.77", 2333));
    addr.nTime = (unsigned int)GetAdjustedTime();
    ASSERT_TRUE(peer.Send("addr", TestPeer::Payload(NET_PROTOCOL_VERSION, std::vector<CAddress>{addr})));
    // The answer is taken and the connection ends; it is not made again.
    EXPECT_TRUE(WaitClosed(fd));
    EXPECT_TRUE(WaitFor([] { return NodeCount() == 0; }));
    EXPECT_EQ(addrman.size(), 1);
    EXPECT_FALSE(listener.Pending(1500));
}

TEST_F(NodeThreadsTest, ABlockFromOnePeerReachesAnotherThroughTheNode)
{
    pchain.reset(new TestNodeChain());
    ConnectNowhere();
    StartListening(CService("127.0.0.1", 0));

    ScriptedPeer sender((SOCKET)ConnectFrom("127.0.0.2", addrListen), true);
    ScriptedPeer receiver((SOCKET)ConnectFrom("127.0.0.3", addrListen), true);
    ASSERT_TRUE(sender.IsOpen() && receiver.IsOpen());
    ASSERT_TRUE(sender.Handshake()) << sender.strError;
    ASSERT_TRUE(receiver.Handshake()) << receiver.strError;

    // The sender kept the block back until both were connected; now it
    // announces it and serves the node's request.
    const CBlock& block = FixtureBlock("main1");
    const uint256 hash = block.GetHash();
    ASSERT_TRUE(sender.Send("inv", TestPeer::Payload(NET_PROTOCOL_VERSION, std::vector<CInv>{CInv(INV_BLOCK, hash)})));
    ScriptedPeer::Message msg;
    ASSERT_TRUE(sender.WaitFor("getdata", msg)) << sender.strError;
    EXPECT_EQ(msg.strPayload, TestPeer::Payload(NET_PROTOCOL_VERSION, std::vector<CInv>{CInv(INV_BLOCK, hash)}));
    ASSERT_TRUE(sender.Send("block", TestPeer::Payload(NET_PROTOCOL_VERSION, block)));

    // Accepted as the new tip, announced to the other peer, and served.
    uint256 hashAnnounced;
    ASSERT_TRUE(receiver.AwaitBlockAnnouncement(hashAnnounced)) << receiver.strError;
    EXPECT_EQ(hashAnnounced, hash);
    CBlock blockFetched;
    ASSERT_TRUE(receiver.FetchBlock(hash, blockFetched)) << receiver.strError;
    EXPECT_EQ(blockFetched.hashMerkleRoot, block.hashMerkleRoot);
    LOCK(cs_main);
    EXPECT_EQ(TipLabel(), "main1");
}

TEST_F(NodeThreadsTest, TheDownloadPeerIsTheEarliestQualifiedOne)
{
    struct Peer {
        bool fLightClient;
        bool fOneShot;
        bool fDisconnect;
        bool fHandshakeDone;
        int nStartingHeight;
        int nVersion;
        int64 nLastRecv;
    };
    const Peer good = {false, false, false, true, 1000, 70002, 500};
    auto with = [&good](std::function<void(Peer&)> change) {
        Peer p = good;
        change(p);
        return p;
    };
    struct Case {
        std::vector<Peer> vPeers;
        int nChosen; // -1: none
    };
    const std::vector<Case> cases = {
        {{good}, 0},
        {{with([](Peer& p) { p.fLightClient = true; })}, -1},
        {{with([](Peer& p) { p.fOneShot = true; })}, -1},
        {{with([](Peer& p) { p.fDisconnect = true; })}, -1},
        {{with([](Peer& p) { p.fHandshakeDone = false; })}, -1},
        {{with([](Peer& p) { p.nStartingHeight = 856; })}, -1},
        {{with([](Peer& p) { p.nStartingHeight = 857; })}, 0},
        {{with([](Peer& p) { p.nVersion = 32000; })}, -1},
        {{with([](Peer& p) { p.nVersion = 32399; })}, -1},
        {{with([](Peer& p) { p.nVersion = 32400; })}, 0},
        {{with([](Peer& p) { p.nVersion = 31999; })}, 0},
        // The earliest last receipt wins, the first of equals.
        {{good, with([](Peer& p) { p.nLastRecv = 400; }), with([](Peer& p) { p.nLastRecv = 400; })}, 1},
        {{with([](Peer& p) { p.fLightClient = true; p.nLastRecv = 1; }), good}, 1},
    };
    const int nHeightSaved = nBestHeight;
    nBestHeight = 1000;
    for (size_t i = 0; i < cases.size(); i++) {
        std::vector<std::unique_ptr<CNode>> vOwned;
        std::vector<CNode*> vCopy;
        for (const Peer& p : cases[i].vPeers) {
            vOwned.emplace_back(new CNode(INVALID_SOCKET, CAddress(CService("127.0.0.2", 2333)), "", true));
            CNode* pnode = vOwned.back().get();
            pnode->fLightClient = p.fLightClient;
            pnode->fOneShot = p.fOneShot;
            pnode->fDisconnect = p.fDisconnect;
            pnode->fHandshakeDone = p.fHandshakeDone;
            pnode->nStartingHeight = p.nStartingHeight;
            pnode->nVersion = p.nVersion;
            pnode->nLastRecv = p.nLastRecv;
            vCopy.push_back(pnode);
        }
        pnodeSync = nullptr;
        {
            LOCK(cs_vNodes);
            StartSync(vCopy);
        }
        CNode* pExpected = cases[i].nChosen < 0 ? nullptr : vCopy[cases[i].nChosen];
        EXPECT_EQ(pnodeSync.load(), pExpected) << "case " << i;
        for (CNode* pnode : vCopy)
            EXPECT_EQ(pnode->fStartSync, pnode == pExpected) << "case " << i;
    }
    pnodeSync = nullptr;
    nBestHeight = nHeightSaved;
}

//
// Receive limits
//

TEST_F(NodeThreadsTest, AGetDataOfUnknownBlocksLeavesThePeerServed)
{
    pchain.reset(new TestNodeChain());
    ConnectNowhere();
    StartListening(CService("127.0.0.1", 0));
    ScriptedPeer peer((SOCKET)ConnectFrom("127.0.0.2", addrListen), true);
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(peer.Handshake()) << peer.strError;

    // Blocks the node never had, plain and filtered: nothing is sent for
    // them, so they must not hold back what the peer says next.
    std::vector<CInv> vInv;
    for (int i = 0; i < 50; i++)
        vInv.push_back(CInv(i % 2 ? INV_FILTERED_BLOCK : INV_BLOCK, uint256(0xdead0000 + i)));
    ASSERT_TRUE(peer.Send("getdata", TestPeer::Payload(NET_PROTOCOL_VERSION, vInv)));
    const uint64 nNonce = 0x0123456789abcdefULL;
    ASSERT_TRUE(peer.Send("ping", TestPeer::Payload(NET_PROTOCOL_VERSION, nNonce)));
    ScriptedPeer::Message msg;
    ASSERT_TRUE(peer.WaitFor("pong", msg)) << peer.strError;
    EXPECT_EQ(msg.strPayload, TestPeer::Payload(NET_PROTOCOL_VERSION, nNonce));

    CNode* pnode = WaitForNode("127.0.0.2");
    ASSERT_NE(pnode, nullptr);
    {
        LOCK(cs_main);
        EXPECT_EQ(pnode->nBlocksRequested, 0);
        EXPECT_TRUE(pnode->vPendingGetData.empty());
    }
    ReleaseNode(pnode);
}

TEST_F(NodeThreadsTest, AFloodOfEmptyMessagesTakesAboutTheReceiveLimitInMemory)
{
    StartSocketThreadOnly(CService("127.0.0.1", 0));
    const int fd = ConnectFrom("127.0.0.2", addrListen);
    ASSERT_GE(fd, 0);
    CNode* pnode = WaitForNode("127.0.0.2");
    ASSERT_NE(pnode, nullptr);

    // 209,000 empty messages are 5,016,000 bytes on the wire, just above
    // the default limit of 5,000,000, and each costs some 185 bytes queued.
    ScriptedPeer peer((SOCKET)fd);
    const int64 nResidentBefore = ResidentBytes();
    ASSERT_GT(nResidentBefore, 0);
    peer.Flood("ping", "", 209000);
    ASSERT_TRUE(WaitUntilReadingStops(pnode));
    EXPECT_TRUE(RecvQueueFull(pnode));
    const int64 nGrowth = ResidentBytes() - nResidentBefore;
    EXPECT_LE(nGrowth, 2 * (int64)ReceiveQueueLimit() * RESIDENT_PER_ALLOCATED);
    // The node stopped reading: what it did not take waits in the socket.
    EXPECT_LT(pnode->nBytesRecv.load(), (uint64)209000 * CMessageHeader::HEADER_SIZE / 2);
    EXPECT_FALSE(pnode->fDisconnect);
    ReleaseNode(pnode);
    close(fd);
}

TEST_F(NodeThreadsTest, APeerThatLeavesWithAFullQueueFreesItsSlot)
{
    // One inbound slot, and a small queue that fills fast.
    nMaxConnections = MAX_OUTBOUND_CONNECTIONS + 1;
    ForceSetArg("-maxreceivebuffer", "100");
    StartSocketThreadOnly(CService("127.0.0.1", 0));

    struct Case {
        const char* name;
        std::string strIP;
        // Leaves; true when that closed the socket.
        std::function<bool(int)> leave;
        std::string strLog;
    };
    const std::vector<Case> vCases = {
        {"closes its socket", "127.0.0.2", [](int fd) { return close(fd) == 0; }, "socket closed\n"},
        {"shuts its sending side", "127.0.0.3", [](int fd) { return shutdown(fd, SHUT_WR) != 0; }, "socket closed\n"},
        {"resets the connection", "127.0.0.4",
            [](int fd) {
                struct linger l = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
                return close(fd) == 0;
            },
            strprintf("socket recv error %d\n", ECONNRESET)},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        const int fd = ConnectFrom(c.strIP, addrListen);
        ASSERT_GE(fd, 0);
        CNode* pnode = WaitForNode(c.strIP);
        ASSERT_NE(pnode, nullptr);
        ScriptedPeer(fd).Flood("ping", "", 2000);
        ASSERT_TRUE(WaitFor([pnode] { return RecvQueueFull(pnode); }));

        // While it stays, it keeps the slot and its connection.
        const int fdRefused = ConnectFrom("127.0.0.9", addrListen);
        ASSERT_GE(fdRefused, 0);
        EXPECT_TRUE(WaitClosed(fdRefused));
        close(fdRefused);
        EXPECT_FALSE(pnode->fDisconnect);
        EXPECT_TRUE(InVNodes(pnode));

        // Once it has gone it is dropped with its queue, unread as it is.
        DebugLogTail tail;
        const bool fClosed = c.leave(fd);
        EXPECT_TRUE(WaitFor([&] { return Logged(tail, "disconnecting node " + pnode->strAddrName + "\n"); }, 20));
        EXPECT_TRUE(Logged(tail, c.strLog)) << tail.Read();
        EXPECT_TRUE(WaitFor([pnode] { return !InVNodes(pnode); }, 20));
        {
            LOCK(pnode->cs_vRecvMsg);
            EXPECT_TRUE(pnode->vRecvMsg.empty());
            EXPECT_EQ(pnode->nRecvQueueBytes, 0u);
        }
        ReleaseNode(pnode);
        if (!fClosed)
            close(fd);

        // A new peer takes the slot.
        const int fdNext = ConnectFrom("127.0.0.8", addrListen);
        ASSERT_GE(fdNext, 0);
        CNode* pnodeNext = WaitForNode("127.0.0.8");
        EXPECT_NE(pnodeNext, nullptr);
        if (pnodeNext != nullptr)
            ReleaseNode(pnodeNext);
        close(fdNext);
        EXPECT_TRUE(WaitFor([] { return NodeCount() == 0; }, 20));
    }
}

TEST_F(NodeThreadsTest, AmongMoreFullPeersThanAPassWatchesTheOnesThatLeaveAreFound)
{
    ForceSetArg("-maxreceivebuffer", "100");
    StartSocketThreadOnly(CService("127.0.0.1", 0));
    const size_t nPeers = CLOSE_WATCH_PER_PASS + 8;
    std::vector<int> vFds;
    std::vector<CNode*> vPeers;
    for (size_t i = 0; i < nPeers; i++) {
        const std::string strIP = strprintf("127.0.1.%u", (unsigned int)i + 1);
        vFds.push_back(ConnectFrom(strIP, addrListen));
        ASSERT_GE(vFds.back(), 0);
        vPeers.push_back(WaitForNode(strIP));
        ASSERT_NE(vPeers.back(), nullptr);
        ScriptedPeer(vFds.back()).Flood("ping", "", 2000);
    }
    for (CNode* pnode : vPeers)
        ASSERT_TRUE(WaitFor([pnode] { return RecvQueueFull(pnode); }));

    // The first and the last of the watched sockets go.
    DebugLogTail tail;
    for (size_t i : {(size_t)0, nPeers - 1}) {
        close(vFds[i]);
        vFds[i] = -1;
    }
    for (size_t i : {(size_t)0, nPeers - 1})
        EXPECT_TRUE(WaitFor([&] { return Logged(tail, "disconnecting node " + vPeers[i]->strAddrName + "\n"); }, 20))
            << vPeers[i]->strAddrName;
    for (size_t i = 0; i < nPeers; i++) {
        EXPECT_EQ(vFds[i] < 0, vPeers[i]->fDisconnect.load()) << vPeers[i]->strAddrName;
        ReleaseNode(vPeers[i]);
        if (vFds[i] >= 0)
            close(vFds[i]);
    }
}

} // namespace

TEST_F(NodeThreadsTest, ShortLivedPeersWithFailingSendsLeaveEveryCloseToTheSocketThread)
{
    // Run under ThreadSanitizer (-DQM_TSAN=ON) this shows no race on a
    // peer's descriptor: sends of the message thread and of another thread
    // fail on connections the peers reset, a filter command drops its peer
    // from the message thread, and the socket thread closes every one of
    // them while descriptors are reused by the next connections.
    pchain.reset(new TestNodeChain());
    ConnectNowhere();
    fBloomFilters = false;
    StartListening(CService("127.0.0.1", 0));
    const int nFdsBefore = OpenFds();

    enum Leave { RESET_AFTER_PINGS, FILTER_COMMAND, CLOSE };
    const int nThreads = 4;
    const int nPeersPerThread = 30;
    DebugLogTail tail;
    std::atomic<int> nHandshakes(0);
    std::atomic<bool> fPeersDone(false);

    // A third sender, as a relay from an RPC thread would be: it writes to
    // every node, reset or not, while the socket thread drops them.
    std::thread relay([&] {
        uint64 nNonce = 0;
        while (!fPeersDone) {
            std::vector<CNode*> vCopy;
            {
                LOCK(cs_vNodes);
                vCopy = vNodes;
                for (CNode* pnode : vCopy)
                    pnode->AddRef();
            }
            for (CNode* pnode : vCopy)
                pnode->PushMessage("ping", ++nNonce);
            {
                LOCK(cs_vNodes);
                for (CNode* pnode : vCopy)
                    pnode->Release();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::vector<std::thread> vThreads;
    for (int t = 0; t < nThreads; t++) {
        vThreads.emplace_back([&, t] {
            const std::string strIP = "127.0.0." + std::to_string(20 + t);
            for (int i = 0; i < nPeersPerThread; i++) {
                const int fd = ConnectFrom(strIP, addrListen);
                if (fd < 0)
                    continue;
                {
                    ScriptedPeer peer((SOCKET)fd);
                    peer.SetTimeout(5000);
                    if (peer.Handshake())
                        nHandshakes++;
                    switch ((Leave)(i % 3)) {
                    case RESET_AFTER_PINGS: {
                        // Every ping asks for a pong that the message thread
                        // sends into the reset connection.
                        peer.Flood("ping", std::string(8, (char)i), 200);
                        struct linger l = {1, 0};
                        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
                        break;
                    }
                    case FILTER_COMMAND:
                        peer.Send("filterclear");
                        peer.Send("ping", std::string(8, (char)i));
                        break;
                    case CLOSE:
                        break;
                    }
                }
                close(fd);
            }
        });
    }
    for (std::thread& thread : vThreads)
        thread.join();
    fPeersDone = true;
    relay.join();

    EXPECT_GT(nHandshakes.load(), 0);
    EXPECT_TRUE(WaitFor([] {
        LOCK(cs_vNodes);
        return vNodes.empty() && vNodesDisconnected.empty();
    }, 30));
    // Every descriptor was closed once: none is left over, and a new peer
    // is served on whatever number it gets.
    EXPECT_TRUE(WaitFor([&] { return OpenFds() <= nFdsBefore; }, 20)) << OpenFds() << " open, " << nFdsBefore << " before";
    ScriptedPeer after((SOCKET)ConnectFrom("127.0.0.30", addrListen), true);
    ASSERT_TRUE(after.IsOpen());
    EXPECT_TRUE(after.Handshake()) << after.strError;

    const std::string strLog = tail.Read();
    size_t nSendErrors = 0;
    for (size_t nPos = strLog.find("socket send error"); nPos != std::string::npos;
         nPos = strLog.find("socket send error", nPos + 1))
        nSendErrors++;
    std::printf("%d peers, %d handshakes, %u failed sends\n", nThreads * nPeersPerThread, nHandshakes.load(),
                (unsigned int)nSendErrors);
}
