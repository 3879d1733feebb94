/*
 * Prepares and clears the process-wide state that the network threads work on. The fixture's
 * set-up gives options, proxies and limits settled values before a case starts the node. Its
 * tear-down ends the threads first, then empties the lists they used and puts the globals back.
 * The free functions supply cases with option values and loopback addresses.
 */
#include "test/common/net_threads.h"

#include "net/addrman.h"
#include "net/node.h"
#include "net/threads.h"
#include "support/util.h"

// A value of a multi-valued option, as the command line would give it.
void AddArg(const std::string& strName, const std::string& strValue)
{
    LOCK(cs_args);
    // mapArgs keeps the last value alone and mapMultiArgs gathers them: after a then b, the first
    // holds b and the second a, b.
    mapArgs[strName] = strValue;
    mapMultiArgs[strName].push_back(strValue);
}

CService BoundAddress(int fd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    // A listener bound to port 0 gets its port from the kernel, so the socket itself has to be
    // asked.
    getsockname(fd, (struct sockaddr*)&ss, &len);
    CService addr;
    addr.SetSockAddr((struct sockaddr*)&ss);
    return addr;
}

// A port on the address that nobody listens on.
CService DeadAddress(const std::string& strIP)
{
    CService addr;
    {
        // The listener's destructor closes the socket at the end of this block; only the address
        // is kept.
        TestListener listener(strIP);
        addr = listener.addr;
    }
    return addr;
}

void ClearProxies()
{
    for (int net = 0; net < NET_MAX; net++)
        SetProxy((enum Network)net, CService(), 0);
    SetNameProxy(CService(), 0);
}

void NodeThreadsTest::SetUp()
{
    NodeStateTest::SetUp();
    fDiscover = false;
    fNameLookup = false;
    fNoListen = false;
    nConnectTimeout = 2000;
    nMaxConnections = 125;
    ClearProxies();
    webServiceSaved = GetExternalIPService();
    ForceSetArg("-dnsseed", "0");
    ForceSetArg("-upnp", "0");
}

void NodeThreadsTest::TearDown()
{
    // Must come first: the running threads use the sockets and lists emptied below.
    Stop();
    pchain.reset();
    {
        // What the node does at exit: sockets closed, peers freed.
        LOCK(cs_vNodes);
        CNetCleanup cleanup;
    }
    vhListenSocket.clear();
    {
        LOCK(cs_vAddedNodes);
        vAddedNodes.clear();
    }
    {
        LOCK(cs_setservAddNodeAddresses);
        setservAddNodeAddresses.clear();
    }
    {
        LOCK(cs_vOneShots);
        vOneShots.clear();
    }
    {
        LOCK(cs_mapLocalHost);
        mapLocalHost.clear();
    }
    pnodeSync = nullptr;
    SetReachable(NET_V4, false);
    SetAddedNodeResolver(nullptr);
    SetUPnPGatewayFactory(nullptr);
    SetExternalIPService(webServiceSaved);
    CNode::ClearBanned();
    ClearProxies();
    fDiscover = true;
    fNameLookup = false;
    nConnectTimeout = 5000;
    nMaxConnections = 125;
    NodeStateTest::TearDown();
}
