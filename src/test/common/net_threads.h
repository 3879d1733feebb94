// The node's network threads in the test process, started on loopback
// addresses and stopped as the shutdown stops them, and the sockets and
// options that the cases around them use.
#ifndef QUILLMARK_TEST_COMMON_NET_THREADS_H
#define QUILLMARK_TEST_COMMON_NET_THREADS_H

#include "net/local.h"
#include "net/netbase.h"
#include "net/threads.h"
#include "support/util.h"
#include "test/common/chain.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A value of a multi-valued option, as the command line would give it.
void AddArg(const std::string& strName, const std::string& strValue);

// The local address of a socket.
CService BoundAddress(int fd);

// A listening socket of the test on a loopback address, at a free port.
class TestListener
{
public:
    // nRecvBuffer > 0 makes every accepted connection's receive buffer small.
    explicit TestListener(const std::string& strIP, int nRecvBuffer = 0)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin;
        std::memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, strIP.c_str(), &sin.sin_addr);
        if (nRecvBuffer > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nRecvBuffer, sizeof(nRecvBuffer));
        EXPECT_EQ(bind(fd, (struct sockaddr*)&sin, sizeof(sin)), 0) << strIP;
        EXPECT_EQ(listen(fd, 16), 0);
        addr = BoundAddress(fd);
    }
    ~TestListener()
    {
        for (int fdAccepted : vAccepted)
            close(fdAccepted);
        close(fd);
    }
    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;

    // The next connection, or -1 when none comes within twenty seconds.
    int Accept()
    {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            return -1;
        const int fdAccepted = accept(fd, nullptr, nullptr);
        if (fdAccepted >= 0)
            vAccepted.push_back(fdAccepted);
        return fdAccepted;
    }

    // Whether a connection waits to be accepted, looking for nMillis.
    bool Pending(int nMillis) const
    {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, nMillis) > 0;
    }

    int fd;
    CService addr;
    std::vector<int> vAccepted;
};

// A port on the address that nobody listens on.
CService DeadAddress(const std::string& strIP);

// No proxy for any network, none for names.
void ClearProxies();

// Every case starts the node itself, in a process of its own; the fixture
// settles what the start-up would (discovery off, no proxies, the connect
// time-out), keeps every node off the name seeds and the gateway, and
// stops and frees whatever the case started.
class NodeThreadsTest : public NodeStateTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Listens on addrBind and starts the node.
    void StartListening(const CService& addrBind)
    {
        std::string strError;
        ASSERT_TRUE(BindListenPort(addrBind, strError)) << strError;
        addrListen = BoundAddress((int)vhListenSocket.back());
        Start();
    }

    void Start()
    {
        StartNode(threadGroup);
        fStarted = true;
    }

    // Listens on addrBind with the socket thread alone: inbound peers are
    // accepted, read and dropped, but nothing takes their messages, so only
    // the receive limit bounds what they queue.
    void StartSocketThreadOnly(const CService& addrBind)
    {
        std::string strError;
        ASSERT_TRUE(BindListenPort(addrBind, strError)) << strError;
        addrListen = BoundAddress((int)vhListenSocket.back());
        threadGroup.create_thread([] { TraceThread("net", &ThreadSocketHandler); });
        fStarted = true;
    }

    // As the node shutdown does it: interrupt and join the group, then stop.
    void Stop()
    {
        if (!fStarted)
            return;
        threadGroup.interrupt_all();
        threadGroup.join_all();
        StopNode();
        fStarted = false;
    }

    // "-connect" to a loopback port nobody listens on keeps the outbound
    // thread away from the address manager and the fixed seeds.
    void ConnectNowhere() { AddArg("-connect", DeadAddress("127.0.0.1").ToString()); }

    // A chain on the test network, stopped after the threads.
    std::unique_ptr<TestNodeChain> pchain;
    boost::thread_group threadGroup;
    bool fStarted = false;
    CService addrListen;
    ExternalIPService webServiceSaved;
};

#endif
