/*
 * Runs the node's peer connections: after BindListenPort has opened the listening sockets,
 * StartNode starts threads for socket traffic, message handling, outbound connections, added nodes
 * and the regular address dump. Received bytes go from the socket thread into a node's receive
 * queue, which the message thread empties; replies wait in the node's send queue until they can be
 * written. The threads share vNodes under cs_vNodes, and a pass that works on nodes outside that
 * lock keeps them alive through CNodesCopy. A connection ends by a closed socket or by
 * fDisconnect, after which DisconnectNodes unlists the node and frees it once no reference is
 * left. Outbound connections take their slots from semOutbound, so it must exist before the
 * threads start.
 */
#include "net/threads.h"

#include "chain/main.h"
#include "chain/miner.h"
#include "net/addrman.h"
#include "net/local.h"
#include "net/messages.h"
#include "net/send.h"
#include "support/ui_interface.h"
#include "support/util.h"

#include <boost/thread/thread.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

// The peer list lives here, above the clean-up instance below that frees it:
// across files the order of static destruction follows the link order.
std::vector<CNode*> vNodes;
CRecursiveMutex cs_vNodes;

int nMaxConnections = 125;
// A copy of vNodes.size() that can be read without cs_vNodes. NoteNodeCount must follow each
// change of vNodes, or the two drift apart.
std::atomic<int> nConnectedNodes(0);
// Nodes already taken out of vNodes that wait for their last reference and their locks to be let
// go. DisconnectNodes uses the list under cs_vNodes.
std::list<CNode*> vNodesDisconnected;
// Counts the free outbound slots. A grant taken from it moves into the node when a connection
// succeeds and returns its slot when the node is dropped.
CSemaphore* semOutbound = NULL;
std::vector<SOCKET> vhListenSocket;

// ThreadOpenAddedConnections copies this list at the start of each pass, so a change takes effect
// with the next pass and the lock is not held while connecting.
std::vector<std::string> vAddedNodes;
CRecursiveMutex cs_vAddedNodes;

// Addresses without ports, because an inbound peer connects from a port of its own choosing.
// Filled as added nodes are resolved and read by ServeAboveLimit.
std::set<CNetAddr> setservAddNodeAddresses;
CRecursiveMutex cs_setservAddNodeAddresses;

namespace {

// Fixed seeds, IPv4 in network byte order, used when the address manager
// is empty. Placeholders until the network has long-lived public nodes:
// routable documentation addresses (198.51.100.0/24, 203.0.113.0/24) that
// lead nowhere.
const uint32_t pnSeed[] = {
    htonl(0xc633640a), // 198.51.100.10
    htonl(0xcb00710a), // 203.0.113.10
};

// The address file is written this often.
const int64 DUMP_ADDRESSES_INTERVAL_MILLIS = 900 * 1000;

// Peers that announce one of these versions serve no blocks.
const int NOBLOCKS_VERSION_FIRST = 32000;
// Together with the first version this covers 32000 to 32399; StartSync skips peers in that range.
const unsigned int NOBLOCKS_VERSION_COUNT = 400;

// Guards the resolver and the pause, which SetAddedNodeResolver can change while the added-node
// thread is running.
std::mutex mutexAddedNodeResolver;
AddedNodeResolver addedNodeResolver;
int64 nAddedNodePassPauseMillis = ADDED_NODE_PASS_PAUSE_MILLIS;

// Under cs_vNodes.
void NoteNodeCount()
{
    nConnectedNodes = (int)vNodes.size();
}

// A reference on every node of a copy of vNodes, dropped when this goes,
// also when the thread is interrupted in the middle of a pass.
class CNodesCopy
{
public:
    // The list is copied and the references are taken under one hold of cs_vNodes. Were the lock
    // released in between, DisconnectNodes could delete a node that the copy already points to.
    CNodesCopy()
    {
        LOCK(cs_vNodes);
        vNodesCopy = vNodes;
        for (CNode* pnode : vNodesCopy)
            pnode->AddRef();
    }
    ~CNodesCopy()
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodesCopy)
            pnode->Release();
    }
    CNodesCopy(const CNodesCopy&) = delete;
    CNodesCopy& operator=(const CNodesCopy&) = delete;

    std::vector<CNode*> vNodesCopy;
};

// FD_ISSET reads past an fd_set for a descriptor it cannot hold.
bool IsInSet(SOCKET hSocket, const fd_set& set)
{
    // The order of the tests matters: FD_ISSET may be evaluated only after both checks on the
    // descriptor have passed.
    return hSocket != INVALID_SOCKET && IsSelectableSocket(hSocket) && FD_ISSET(hSocket, &set);
}

//
// The socket thread's phases
//
void DisconnectNodes()
{
    // Held for the whole function, so no other thread can find a node in vNodes and reference it
    // while it is being dropped. CNodesCopy takes its references from vNodes, so a node moved to
    // vNodesDisconnected gains none that way.
    LOCK(cs_vNodes);

    // Drop the nodes that are marked, and those nobody refers to that have
    // nothing left to process or send.
    const std::vector<CNode*> vNodesCopy = vNodes;
    // Walks a copy because the body erases from vNodes, which would invalidate the loop's
    // iterators.
    for (CNode* pnode : vNodesCopy) {
        if (pnode->fDisconnect ||
            (pnode->GetRefCount() <= 0 && pnode->vRecvMsg.empty() && pnode->nSendSize == 0 && pnode->ssSend.empty())) {
            vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
            NoteNodeCount();

            // The slot is given back as soon as the node leaves vNodes, not when it is deleted, so
            // a lingering reference does not hold up a new outbound connection.
            pnode->outboundSlot.Release();
            pnode->CloseSocketDisconnect();
            // Matches the AddRef made when the node was listed. A node from ConnectNode has
            // neither mark: its reference belongs to the caller, who must release it before the
            // node can be deleted.
            if (pnode->fOutboundNode || pnode->fInbound)
                pnode->Release();
            vNodesDisconnected.push_back(pnode);
        }
    }

    // Delete the dropped nodes that nothing refers to any more and whose
    // locks are free; the others wait for a later pass.
    const std::list<CNode*> vNodesDisconnectedCopy = vNodesDisconnected;
    for (CNode* pnode : vNodesDisconnectedCopy) {
        if (pnode->GetRefCount() > 0)
            continue;
        bool fDelete = false;
        {
            // Only tries the locks: SendMessages can take cs_vNodes while cs_vSend is held, so
            // waiting here with cs_vNodes held could deadlock.
            TRY_LOCK(pnode->cs_vSend, lockSend);
            if (lockSend) {
                TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
                if (lockRecv) {
                    TRY_LOCK(pnode->cs_inventory, lockInv);
                    if (lockInv)
                        fDelete = true;
                }
            }
        }
        // The delete comes after the block above has released the three locks, since they are
        // members of the node and a mutex must not be destroyed while it is held.
        if (fDelete) {
            vNodesDisconnected.remove(pnode);
            delete pnode;
        }
    }
}

// A connection accepted while the inbound limit is reached: served only
// when it comes from an added node's address that is not banned and has
// no inbound node yet, so that each added address gets one connection
// beyond the limit at most. Everything else is closed at once.
bool ServeAboveLimit(const CAddress& addr, bool fInboundFromSameIP)
{
    bool fAdded;
    {
        // The lookup uses just the CNetAddr part of the address, so the peer's port plays no role.
        LOCK(cs_setservAddNodeAddresses);
        fAdded = setservAddNodeAddresses.count(addr) > 0;
    }
    if (!fAdded)
        return false;
    if (CNode::IsBanned(addr)) {
        OutputDebugStringF("connection from %s dropped (banned)\n", addr.ToStringIPPort().c_str());
        return false;
    }
    return !fInboundFromSameIP;
}

// Takes one waiting connection, applies the inbound limit and the ban list, and lists the new
// node. Each path that refuses the connection closes the socket, because until a CNode is made
// nothing else owns it.
void AcceptConnection(SOCKET hListenSocket)
{
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    const int fd = accept((int)hListenSocket, (struct sockaddr*)&sockaddr, &len);
    // Saved at once, as later calls may overwrite errno before it is examined.
    const int nErr = errno;
    SOCKET hSocket = fd < 0 ? INVALID_SOCKET : (SOCKET)fd;

    CAddress addr;
    if (hSocket != INVALID_SOCKET) {
        CService addrPeer;
        if (addrPeer.SetSockAddr((const struct sockaddr*)&sockaddr))
            addr = CAddress(addrPeer);
        else
            OutputDebugStringF("Warning: Unknown socket family\n");
    }

    int nInbound = 0;
    bool fInboundFromSameIP = false;
    {
        LOCK(cs_vNodes);
        // Counts the inbound nodes and looks for one from the same IP in a single walk.
        // ServeAboveLimit needs the second answer.
        for (const CNode* pnode : vNodes) {
            if (!pnode->fInbound)
                continue;
            nInbound++;
            if ((const CNetAddr&)pnode->addr == (const CNetAddr&)addr)
                fInboundFromSameIP = true;
        }
    }

    if (hSocket == INVALID_SOCKET) {
        // The listening socket is non-blocking, so these two errors just mean that no connection
        // was waiting, for example because the peer gave up between select and accept.
        if (nErr != EAGAIN && nErr != EWOULDBLOCK)
            OutputDebugStringF("socket error accept failed: %d\n", nErr);
        return;
    }
    if (!IsSelectableSocket(hSocket)) {
        // select cannot watch it.
        OutputDebugStringF("connection from %s dropped (socket %u is at or above FD_SETSIZE)\n",
            addr.ToStringIPPort().c_str(), hSocket);
        CloseSocket(hSocket);
        return;
    }
    // MAX_OUTBOUND_CONNECTIONS places of the total are kept back for our own connections. If
    // nMaxConnections is no larger than that, the limit is zero or below and each inbound
    // connection has to pass ServeAboveLimit.
    if (nInbound >= nMaxConnections - MAX_OUTBOUND_CONNECTIONS) {
        if (!ServeAboveLimit(addr, fInboundFromSameIP)) {
            CloseSocket(hSocket);
            return;
        }
    } else if (CNode::IsBanned(addr)) {
        OutputDebugStringF("connection from %s dropped (banned)\n", addr.ToStringIPPort().c_str());
        CloseSocket(hSocket);
        return;
    }

    OutputDebugStringF("accepted connection %s\n", addr.ToStringIPPort().c_str());
    CNode* pnode = new CNode(hSocket, addr, "", true);
    LOCK(cs_vNodes);
    // This reference stands for the node's place in vNodes. It is added under the same lock as the
    // push, so DisconnectNodes cannot meet the listed node without it and take it for unused.
    pnode->AddRef();
    vNodes.push_back(pnode);
    NoteNodeCount();
}

// Does one node's share of a socket pass: a hang-up, then reading, then sending, then the
// timeouts. Locks are only tried, so a peer that the message thread is busy with is left for the
// next pass instead of stalling the others.
void ServiceNode(CNode* pnode, const fd_set& fdsetRecv, const fd_set& fdsetSend, const fd_set& fdsetError,
    bool fHungUp, char* pchBuf, size_t nBufSize)
{
    // Another thread may close the socket meanwhile; each step reads it anew.
    SOCKET hSocket = pnode->hSocket;
    if (hSocket == INVALID_SOCKET)
        return;

    if (fHungUp) {
        // The peer has gone: what it left unread would be dropped with its
        // queue anyway.
        int nErr = 0;
        socklen_t nErrLen = sizeof(nErr);
        // SO_ERROR tells a broken connection from an orderly close. If the query itself fails, the
        // hang-up is logged as a plain close.
        if (getsockopt((int)hSocket, SOL_SOCKET, SO_ERROR, &nErr, &nErrLen) != 0)
            nErr = 0;
        if (!pnode->fDisconnect) {
            if (nErr != 0)
                OutputDebugStringF("socket recv error %d\n", nErr);
            else
                OutputDebugStringF("socket closed\n");
        }
        pnode->CloseSocketDisconnect();
        return;
    }

    // A socket in the error set is read as well, because recv then returns the pending error and
    // the branches below close the connection.
    if (IsInSet(hSocket, fdsetRecv) || IsInSet(hSocket, fdsetError)) {
        TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
        if (lockRecv) {
            const ssize_t nBytes = recv((int)hSocket, pchBuf, nBufSize, MSG_DONTWAIT);
            const int nErr = errno;
            if (nBytes > 0) {
                // A false result means that the bytes were not accepted as messages, and the
                // connection is closed. Time and byte count are updated even then, since the data
                // did arrive.
                if (!pnode->ReceiveMsgBytes(pchBuf, (unsigned int)nBytes))
                    pnode->CloseSocketDisconnect();
                pnode->nLastRecv = GetTime();
                // Zero bytes from recv means that the peer has closed its sending side; a negative
                // result with one of the errors listed below is temporary and keeps the
                // connection.
                pnode->nBytesRecv += (uint64)nBytes;
            } else if (nBytes == 0) {
                if (!pnode->fDisconnect)
                    OutputDebugStringF("socket closed\n");
                pnode->CloseSocketDisconnect();
            } else if (nErr != EAGAIN && nErr != EWOULDBLOCK && nErr != EMSGSIZE && nErr != EINTR && nErr != EINPROGRESS) {
                if (!pnode->fDisconnect)
                    OutputDebugStringF("socket recv error %d\n", nErr);
                pnode->CloseSocketDisconnect();
            }
        }
    }

    hSocket = pnode->hSocket;
    if (hSocket == INVALID_SOCKET)
        return;
    if (IsInSet(hSocket, fdsetSend)) {
        TRY_LOCK(pnode->cs_vSend, lockSend);
        if (lockSend)
            SocketSendData(pnode);
    }

    {
        TRY_LOCK(pnode->cs_vSend, lockSend);
        // Moves forward while the send queue is empty, so the difference to the current time shows
        // how long data has been waiting. The 90-minute send rule below needs this to tell a stuck
        // peer from one we had nothing to send to.
        if (lockSend && pnode->vSendMsg.empty())
            pnode->nSendIdleSince = GetTime();
    }

    const int64 nTime = GetTime();
    // A new connection has 60 seconds to get going. After that, both directions must have carried
    // something.
    if (pnode->fDisconnect || nTime - pnode->nConnTime <= 60)
        return;
    const int64 nLastRecv = pnode->nLastRecv;
    const int64 nLastSend = pnode->nLastSend;
    if (nLastRecv == 0 || nLastSend == 0) {
        OutputDebugStringF("socket no message in first 60 seconds, %d %d\n", nLastRecv != 0, nLastSend != 0);
        // Sending must have stalled by both measures, the last write and the waiting queue.
        // SendMessages queues a ping after 30 quiet minutes, so a live connection has traffic well
        // before the 90 minutes are over.
        pnode->fDisconnect = true;
    } else if (nTime - nLastSend > 90 * 60 && nTime - pnode->nSendIdleSince > 90 * 60) {
        OutputDebugStringF("socket not sending\n");
        pnode->fDisconnect = true;
    } else if (nTime - nLastRecv > 90 * 60) {
        OutputDebugStringF("socket inactivity timeout\n");
        pnode->fDisconnect = true;
    }
}

//
// Connecting
//

// ConnectNode, with what OpenNetworkConnection needs set before the node is
// published: its outbound marks and its slot. fExisting tells that an
// existing node was returned with a reference added and nothing changed.
CNode* ConnectNodeMarked(CAddress addrConnect, const char* pszDest, bool fOutbound, bool fOneShot,
    CSemaphoreGrant* pGrant, bool& fExisting)
{
    // Set first, so that it is correct on each early return.
    fExisting = false;
    if (pszDest == NULL) {
        if (IsLocal(addrConnect))
            return NULL;
        // FindNode takes cs_vNodes again, which the recursive mutex allows. The outer lock spans
        // the search and the AddRef, so the node found cannot be deleted in between.
        LOCK(cs_vNodes);
        CNode* pnode = FindNode((const CService&)addrConnect);
        if (pnode != NULL) {
            pnode->AddRef();
            fExisting = true;
            return pnode;
        }
    }

    OutputDebugStringF("trying connection %s lastseen=%.1fhrs\n",
        pszDest ? pszDest : addrConnect.ToStringIPPort().c_str(),
        pszDest ? 0.0 : (double)(GetAdjustedTime() - (int64)addrConnect.nTime) / 3600.0);

    SOCKET hSocket = INVALID_SOCKET;
    const bool fConnected = pszDest ? ConnectSocketByName(addrConnect, hSocket, pszDest, GetDefaultPort(), nConnectTimeout)
                                    : ConnectSocket(addrConnect, hSocket, nConnectTimeout);
    if (!fConnected)
        return NULL;

    addrman.Attempt(addrConnect, GetAdjustedTime());

    OutputDebugStringF("connected %s\n", pszDest ? pszDest : addrConnect.ToStringIPPort().c_str());

    const int fFlags = fcntl((int)hSocket, F_GETFL, 0);
    // A failure is logged but does not end the connection. Reading does not depend on the flag, as
    // ServiceNode passes MSG_DONTWAIT to recv.
    if (fFlags == -1 || fcntl((int)hSocket, F_SETFL, fFlags | O_NONBLOCK) == -1)
        OutputDebugStringF("ConnectSocket() : fcntl non-blocking setting failed, error %d\n", errno);

    CNode* pnode = new CNode(hSocket, addrConnect, pszDest ? pszDest : "", false);
    // Marks and slot are set before the push into vNodes. From then on other threads see the node,
    // and DisconnectNodes decides by fOutboundNode whether to release its reference.
    pnode->fOutboundNode = fOutbound;
    pnode->fOneShot = fOneShot;
    if (pGrant != NULL)
        pGrant->MoveTo(pnode->outboundSlot);

    LOCK(cs_vNodes);
    pnode->AddRef();
    pnode->nConnTime = GetTime();
    vNodes.push_back(pnode);
    NoteNodeCount();
    return pnode;
}

// True only with at least one address in vAddr. The added-node loop relies on this when it takes a
// remainder by the number of addresses.
bool ResolveAddedNode(const std::string& strName, std::vector<CService>& vAddr)
{
    AddedNodeResolver resolver;
    {
        std::lock_guard<std::mutex> lock(mutexAddedNodeResolver);
        // Copied under the mutex and called after it is released, so a slow resolver does not
        // block SetAddedNodeResolver.
        resolver = addedNodeResolver;
    }
    if (resolver)
        return resolver(strName, vAddr) && !vAddr.empty();
    return Lookup(strName.c_str(), vAddr, GetDefaultPort(), fNameLookup, 0) && !vAddr.empty();
}

int64 AddedNodePassPause()
{
    std::lock_guard<std::mutex> lock(mutexAddedNodeResolver);
    return nAddedNodePassPauseMillis;
}

} // namespace

CNetCleanup instance_of_cnetcleanup;

unsigned short GetDefaultPort()
{
    return fTestNet ? 12333 : 2333;
}

// An empty resolver brings back the normal Lookup. A pass that is already sleeping finishes its
// old pause first; the new one is read at the next pause.
void SetAddedNodeResolver(AddedNodeResolver resolver, int64 nPassPauseMillis)
{
    std::lock_guard<std::mutex> lock(mutexAddedNodeResolver);
    addedNodeResolver = resolver;
    nAddedNodePassPauseMillis = nPassPauseMillis;
}

//
// Look-ups
//
CNode* FindNode(const CNetAddr& ip)
{
    // The lock ends with the return and no reference is added. A caller that wants to use the
    // node, not just test for NULL, must hold cs_vNodes around the call and for as long as it uses
    // the pointer.
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        if ((const CNetAddr&)pnode->addr == ip)
            return pnode;
    return NULL;
}

CNode* FindNode(std::string addrName)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        if (pnode->strAddrName == addrName)
            return pnode;
    return NULL;
}

CNode* FindNode(const CService& addr)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        if ((const CService&)pnode->addr == addr)
            return pnode;
    return NULL;
}

//
// Listening
//
bool BindListenPort(const CService& addrBind, std::string& strError)
{
    strError = "";

    struct sockaddr_storage sockaddr;
    // Goes in as the size of the buffer; the value GetSockAddr leaves in it is what bind is given.
    socklen_t len = sizeof(sockaddr);
    if (!addrBind.GetSockAddr((struct sockaddr*)&sockaddr, &len)) {
        strError = strprintf("Error: bind address family for %s not supported", addrBind.ToString().c_str());
        OutputDebugStringF("%s\n", strError.c_str());
        return false;
    }

    const int fd = socket(((struct sockaddr*)&sockaddr)->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        strError = strprintf("Error: Couldn't open socket for incoming connections (socket returned error %d)", errno);
        OutputDebugStringF("%s\n", strError.c_str());
        return false;
    }
    SOCKET hListenSocket = (SOCKET)fd;
    if (!IsSelectableSocket(hListenSocket)) {
        // As good as out of descriptors: select cannot watch this one.
        strError = strprintf("Error: Couldn't open socket for incoming connections (socket returned error %d)", EMFILE);
        OutputDebugStringF("%s\n", strError.c_str());
        CloseSocket(hListenSocket);
        return false;
    }

    int nOne = 1;
    // Set before bind, where it takes effect: it lets a restarted program bind the port while
    // connections of the previous run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));

    const int fFlags = fcntl(fd, F_GETFL, 0);
    if (fFlags == -1 || fcntl(fd, F_SETFL, fFlags | O_NONBLOCK) == -1) {
        strError = strprintf("Error: Couldn't set properties on socket for incoming connections (error %d)", errno);
        OutputDebugStringF("%s\n", strError.c_str());
        CloseSocket(hListenSocket);
        return false;
    }

    // Limits the socket to IPv6, so that a separate IPv4 socket can be bound to the same port.
    if (addrBind.IsIPv6())
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &nOne, sizeof(nOne));

    if (bind(fd, (struct sockaddr*)&sockaddr, len) == SOCKET_ERROR) {
        // Saved before the message is built, because formatting and translation may change errno.
        const int nErr = errno;
        if (nErr == EADDRINUSE)
            strError = strprintf(_("Unable to bind to %s on this computer. Quillmark is probably already running."),
                addrBind.ToString().c_str());
        else
            strError = strprintf(_("Unable to bind to %s on this computer (bind returned error %d, %s)"),
                addrBind.ToString().c_str(), nErr, strerror(nErr));
        OutputDebugStringF("%s\n", strError.c_str());
        CloseSocket(hListenSocket);
        return false;
    }
    OutputDebugStringF("Bound to %s\n", addrBind.ToString().c_str());

    if (listen(fd, 128) == SOCKET_ERROR) {
        strError = strprintf("Error: Listening for incoming connections failed (listen returned error %d)", errno);
        OutputDebugStringF("%s\n", strError.c_str());
        CloseSocket(hListenSocket);
        return false;
    }

    // Reached only when the socket listens; each failure above has closed it. Pass walks this list
    // without a lock, so binding must be finished before StartNode starts the socket thread.
    vhListenSocket.push_back(hListenSocket);

    if (addrBind.IsRoutable() && fDiscover)
        AddLocal(addrBind, LOCALADDR_BIND);

    return true;
}

//
// Start and stop
//
void Discover()
{
    if (!fDiscover)
        return;

    struct ifaddrs* myaddrs = NULL;
    if (getifaddrs(&myaddrs) == 0) {
        for (struct ifaddrs* ifa = myaddrs; ifa != NULL; ifa = ifa->ifa_next) {
            // An interface may have no address at all, so the pointer is tested before the family
            // is read. Interfaces that are down are skipped too.
            if (ifa->ifa_addr == NULL || (ifa->ifa_flags & IFF_UP) == 0)
                continue;
            // Loopback addresses mean nothing to other hosts and must not be offered as ours.
            if (strcmp(ifa->ifa_name, "lo") == 0 || strcmp(ifa->ifa_name, "lo0") == 0)
                continue;
            if (ifa->ifa_addr->sa_family == AF_INET) {
                const struct sockaddr_in* s4 = (const struct sockaddr_in*)ifa->ifa_addr;
                CNetAddr addr(s4->sin_addr);
                if (AddLocal(addr, LOCALADDR_INTERFACE))
                    OutputDebugStringF("IPv4 %s: %s\n", ifa->ifa_name, addr.ToString().c_str());
            } else if (ifa->ifa_addr->sa_family == AF_INET6) {
                const struct sockaddr_in6* s6 = (const struct sockaddr_in6*)ifa->ifa_addr;
                CNetAddr addr(s6->sin6_addr);
                if (AddLocal(addr, LOCALADDR_INTERFACE))
                    OutputDebugStringF("IPv6 %s: %s\n", ifa->ifa_name, addr.ToString().c_str());
            }
        }
        freeifaddrs(myaddrs);
    }

    // The query runs on its own, detached thread; it makes one request.
    if (!IsLimited(NET_V4)) {
        try {
            // The try block covers just the creation of the thread; if that fails, startup goes on
            // without the external address.
            boost::thread([] { TraceThread("ext-ip", [] { ThreadGetMyExternalIP(NULL); }); }).detach();
        } catch (boost::thread_resource_error& e) {
            OutputDebugStringF("Error creating thread: %s\n", e.what());
        }
    }
}

void StartNode(boost::thread_group& threadGroup)
{
    // Must come before the threads, which dereference the pointer without a test. The smaller of
    // the two limits applies, and a second call keeps the existing semaphore.
    if (semOutbound == NULL)
        semOutbound = new CSemaphore(std::min(MAX_OUTBOUND_CONNECTIONS, nMaxConnections));

    Discover();

    if (!GetBoolArg("-dnsseed", true))
        OutputDebugStringF("DNS seeding disabled\n");
    else
        threadGroup.create_thread([] { TraceThread("dnsseed", &ThreadDNSAddressSeed); });

    MapPort(GetBoolArg("-upnp", true));

    threadGroup.create_thread([] { TraceThread("net", &ThreadSocketHandler); });
    threadGroup.create_thread([] { TraceThread("addcon", &ThreadOpenAddedConnections); });
    threadGroup.create_thread([] { TraceThread("opencon", &ThreadOpenConnections); });
    threadGroup.create_thread([] { TraceThread("msghand", &ThreadMessageHandler); });
    threadGroup.create_thread([] { LoopForever("dumpaddr", &DumpAddresses, DUMP_ADDRESSES_INTERVAL_MILLIS); });
}

bool StopNode()
{
    OutputDebugStringF("StopNode()\n");
    GenerateVantrels(false, NULL);
    JoinMinerThreads();
    MapPort(false);
    nTransactionsUpdated++;
    // Wakes threads that wait for an outbound slot, so that they reach their next interruption
    // point. The threads themselves are neither interrupted nor joined here; that is up to the
    // owner of the thread group.
    if (semOutbound != NULL)
        for (int i = 0; i < MAX_OUTBOUND_CONNECTIONS; i++)
            semOutbound->post();
    SleepMillis(50);
    // Saves what the address manager learned since the last regular dump, up to 15 minutes of
    // changes.
    DumpAddresses();
    return true;
}

void DumpAddresses()
{
    const int64 nStart = GetTimeMillis();
    CAddrDB adb;
    adb.Write(addrman);
    OutputDebugStringF("Flushed %d addresses to peers.dat  %lldms\n", addrman.size(), GetTimeMillis() - nStart);
}

// Runs when static objects are destroyed and takes no locks, so the network threads must have
// ended by then. It frees listed and dropped nodes alike, whatever references they have left.
CNetCleanup::~CNetCleanup()
{
    for (CNode* pnode : vNodes)
        if (pnode->hSocket != INVALID_SOCKET)
            CloseSocket(pnode->hSocket);
    for (SOCKET& hListenSocket : vhListenSocket)
        if (hListenSocket != INVALID_SOCKET && !CloseSocket(hListenSocket))
            OutputDebugStringF("closesocket(hListenSocket) failed with error %d\n", errno);

    for (CNode* pnode : vNodes)
        delete pnode;
    for (CNode* pnode : vNodesDisconnected)
        delete pnode;
    vNodes.clear();
    vNodesDisconnected.clear();
    nConnectedNodes = 0;
    // Deleted after the nodes, because a node's outboundSlot may still hold a place in this
    // semaphore.
    delete semOutbound;
    semOutbound = NULL;
}

//
// The socket thread
//
CSocketHandler::CSocketHandler() : nPrevNodeCount(0), vchBuf(0x10000), nWatchCursor(0) {}

// A peer whose full receive queue keeps it out of the read set would never
// have its close read, and would keep its slot, descriptor and queue until
// the inactivity rules fire. Its socket is polled for the peer's hang-up or
// an error instead, without reading its data. A pass polls a window of at
// most CLOSE_WATCH_PER_PASS of them, moving on each pass, so that a crowd of
// full peers costs the pass little: each is looked at every few passes.
std::vector<CNode*> CSocketHandler::HungUpNodes()
{
    // Returns the peers found closed or broken, sorted by pointer because Pass looks them up with
    // binary_search.
    std::vector<CNode*> vHungUp;
    const size_t nWatched = vWatched.size();
    // Also keeps the remainder below from dividing by zero.
    if (nWatched == 0)
        return vHungUp;
    const size_t nWindow = std::min(nWatched, CLOSE_WATCH_PER_PASS);
    // The remainder keeps the cursor valid when the watched list has shrunk since the last pass.
    // With 10 watched peers and a window of 4, passes start at 0, 4 and 8; the third covers 8, 9,
    // 0 and 1, and the next starts at 12 % 10 = 2.
    const size_t nFirst = nWatchCursor % nWatched;
    nWatchCursor = nFirst + nWindow;
    struct pollfd aPoll[CLOSE_WATCH_PER_PASS];
    for (size_t i = 0; i < nWindow; i++)
        aPoll[i] = {(int)vWatched[(nFirst + i) % nWatched].second, POLLRDHUP, 0};
    // The zero timeout makes this a check without waiting. An error counts as no news, and the
    // peers come up again in a later pass.
    if (poll(aPoll, nWindow, 0) <= 0)
        return vHungUp;
    for (size_t i = 0; i < nWindow; i++)
        if (aPoll[i].revents & (POLLRDHUP | POLLHUP | POLLERR))
            vHungUp.push_back(vWatched[(nFirst + i) % nWatched].first);
    std::sort(vHungUp.begin(), vHungUp.end());
    return vHungUp;
}

// One round of the socket thread: drop finished nodes, build the descriptor sets, wait in select,
// then accept and service. cs_vNodes is not held during the wait, so other threads can use the
// peer list meanwhile.
void CSocketHandler::Pass(long nSelectTimeoutMicros)
{
    DisconnectNodes();

    size_t nNodeCount;
    {
        LOCK(cs_vNodes);
        nNodeCount = vNodes.size();
    }
    // Tells the user interface just when the count differs from the last pass; a node that came
    // and went in between is not reported.
    if (nNodeCount != nPrevNodeCount) {
        nPrevNodeCount = nNodeCount;
        uiInterface.NotifyNumConnectionsChanged((int)nNodeCount);
    }

    // Unsent data goes before reading, and a peer whose complete messages
    // fill its receive queue is not read until some are taken; only its
    // hang-up is watched for.
    fd_set fdsetRecv;
    fd_set fdsetSend;
    fd_set fdsetError;
    FD_ZERO(&fdsetRecv);
    FD_ZERO(&fdsetSend);
    FD_ZERO(&fdsetError);
    SOCKET hSocketMax = 0;
    bool fHaveFds = false;
    vWatched.clear();

    for (SOCKET hListenSocket : vhListenSocket) {
        if (hListenSocket == INVALID_SOCKET || !IsSelectableSocket(hListenSocket))
            continue;
        FD_SET(hListenSocket, &fdsetRecv);
        hSocketMax = std::max(hSocketMax, hListenSocket);
        fHaveFds = true;
    }
    const uint64 nReceiveLimit = ReceiveQueueLimit();
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes) {
            const SOCKET hSocket = pnode->hSocket;
            if (hSocket == INVALID_SOCKET || !IsSelectableSocket(hSocket))
                continue;
            // Set for each usable socket, so that errors are noticed even on a peer that is
            // neither read nor written in this pass.
            FD_SET(hSocket, &fdsetError);
            hSocketMax = std::max(hSocketMax, hSocket);
            fHaveFds = true;
            {
                TRY_LOCK(pnode->cs_vSend, lockSend);
                // If the lock is taken by another thread, the peer is treated as having nothing to
                // send and may still be read.
                if (lockSend && !pnode->vSendMsg.empty()) {
                    FD_SET(hSocket, &fdsetSend);
                    continue;
                }
            }
            {
                TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
                if (!lockRecv)
                    continue;
                // The limit alone does not stop reading: a queue whose first message is incomplete
                // must go on receiving, or a message larger than the limit could never be finished
                // and the peer would be stuck.
                if (pnode->nRecvQueueBytes <= nReceiveLimit || pnode->vRecvMsg.empty() ||
                    !pnode->vRecvMsg.front().complete()) {
                    FD_SET(hSocket, &fdsetRecv);
                } else {
                    // Only matched against the nodes serviced below, never
                    // followed.
                    vWatched.push_back(std::make_pair(pnode, hSocket));
                }
            }
        }
    }

    struct timeval timeout;
    timeout.tv_sec = 0;
    timeout.tv_usec = nSelectTimeoutMicros;
    // select wants the highest descriptor plus one. Without any descriptors it gets 0 and just
    // waits for the timeout.
    const int nSelect = select(fHaveFds ? (int)hSocketMax + 1 : 0, &fdsetRecv, &fdsetSend, &fdsetError, &timeout);
    const int nSelectErr = errno;
    boost::this_thread::interruption_point();

    if (nSelect == SOCKET_ERROR) {
        if (fHaveFds) {
            OutputDebugStringF("socket select error %d\n", nSelectErr);
            // After an error the sets say nothing, so each descriptor is marked readable and recv
            // or accept finds the broken one; neither blocks. hSocketMax has passed
            // IsSelectableSocket, which keeps the loop inside the set.
            for (SOCKET i = 0; i <= hSocketMax; i++)
                FD_SET(i, &fdsetRecv);
        }
        FD_ZERO(&fdsetSend);
        FD_ZERO(&fdsetError);
        // Keeps a lasting error from turning the thread into a busy loop.
        SleepMillis(50);
    }
    // After the wait, so that a close during it is seen in this pass.
    const std::vector<CNode*> vHungUp = HungUpNodes();

    for (SOCKET hListenSocket : vhListenSocket)
        if (IsInSet(hListenSocket, fdsetRecv))
            AcceptConnection(hListenSocket);

    // Taken after the accepts, so new connections are part of the copy. Its references keep each
    // node alive while it is serviced without cs_vNodes.
    CNodesCopy copy;
    for (CNode* pnode : copy.vNodesCopy) {
        boost::this_thread::interruption_point();
        const bool fHungUp = std::binary_search(vHungUp.begin(), vHungUp.end(), pnode);
        ServiceNode(pnode, fdsetRecv, fdsetSend, fdsetError, fHungUp, vchBuf.data(), vchBuf.size());
    }
}

void ThreadSocketHandler()
{
    // Lives as long as the thread, so the buffer, the watch cursor and the last node count carry
    // over from pass to pass.
    CSocketHandler handler;
    while (true) {
        handler.Pass(SOCKET_SELECT_TIMEOUT_MICROS);
        SleepMillis(10);
    }
}

//
// The message thread
//
void ThreadMessageHandler()
{
    // Message handling yields to the socket thread and the rest of the
    // machine; on Linux this applies to the calling thread only.
    setpriority(PRIO_PROCESS, 0, 2);

    while (true) {
        bool fSleep = true;
        {
            // The inner block ends before the sleep below, so the references are dropped first and
            // do not delay DisconnectNodes.
            CNodesCopy copy;
            const std::vector<CNode*>& vNodesCopy = copy.vNodesCopy;

            {
                LOCK(cs_vNodes);
                // The pointer is only compared with the nodes of the copy, never followed, as the
                // node it names may already be gone. If it is not among them, a new sync peer is
                // chosen.
                const CNode* pnodeSyncNow = pnodeSync;
                const bool fHaveSyncNode = std::find(vNodesCopy.begin(), vNodesCopy.end(), pnodeSyncNow) != vNodesCopy.end();
                if (!fHaveSyncNode && !fImporting && !fReindex && !vNodesCopy.empty())
                    StartSync(vNodesCopy);
            }

            CNode* pnodeTrickle = NULL;
            // One peer picked at random per pass gets the held-back addresses and announcements
            // from SendMessages.
            if (!vNodesCopy.empty())
                pnodeTrickle = vNodesCopy[GetRand(vNodesCopy.size())];

            const uint64 nSendLimit = SendQueueLimit();
            for (CNode* pnode : vNodesCopy) {
                if (pnode->fDisconnect)
                    continue;

                {
                    TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
                    if (lockRecv) {
                        if (!ProcessMessages(pnode))
                            pnode->fDisconnect = true;
                        // Skips the pause when this peer has more work waiting and room for the
                        // replies. With a full send queue another round at once would achieve
                        // nothing, so that case does not keep the thread awake.
                        if (pnode->nSendSize < nSendLimit &&
                            (!pnode->vPendingGetData.empty() ||
                                (!pnode->vRecvMsg.empty() && pnode->vRecvMsg.front().complete())))
                            fSleep = false;
                    }
                }
                boost::this_thread::interruption_point();

                {
                    // cs_vRecvMsg has been released by now. If the socket thread is writing to
                    // this peer, its send pass is left out until the next round.
                    TRY_LOCK(pnode->cs_vSend, lockSend);
                    if (lockSend)
                        SendMessages(pnode, pnode == pnodeTrickle);
                }
                boost::this_thread::interruption_point();
            }
        }

        if (fSleep)
            SleepMillis(100);
    }
}

// Under cs_vNodes, so that the marks the connection code sets are seen
// whole.
void StartSync(const std::vector<CNode*>& vNodesCopy)
{
    // Picks the peer to download blocks from and marks it with fStartSync, which SendMessages
    // later turns into the first "getblocks". If no peer qualifies, nothing changes and the
    // message thread tries again on its next pass.
    CNode* pnodeNewSync = NULL;
    double dBestScore = 0;
    const int nHeight = nBestHeight;
    for (CNode* pnode : vNodesCopy) {
        if (pnode->fLightClient || pnode->fOneShot || pnode->fDisconnect || !pnode->fHandshakeDone)
            continue;
        // Accepts peers up to 143 blocks behind us: at height 1000 a peer that started at 857
        // qualifies, one at 856 does not.
        if (pnode->nStartingHeight < nHeight - 143)
            continue;
        // One unsigned comparison tests both ends of the range. Version 31999 wraps around to a
        // huge number and passes, 32000 gives 0 and 32399 gives 399, so both are skipped, and
        // 32400 passes again.
        if ((unsigned int)pnode->nVersion - (unsigned int)NOBLOCKS_VERSION_FIRST < NOBLOCKS_VERSION_COUNT)
            continue;
        // The earliest last receipt wins; on a tie, the first in vNodes.
        const double dScore = -(double)pnode->nLastRecv;
        // The NULL test lets the first candidate in: its score is negative or zero and would not
        // beat the initial 0.
        if (pnodeNewSync == NULL || dScore > dBestScore) {
            pnodeNewSync = pnode;
            dBestScore = dScore;
        }
    }
    if (pnodeNewSync != NULL) {
        pnodeNewSync->fStartSync = true;
        pnodeSync = pnodeNewSync;
    }
}

//
// Outbound connections
//
bool OpenNetworkConnection(const CAddress& addrConnect, CSemaphoreGrant* grantOutbound, const char* strDest, bool fOneShot)
{
    boost::this_thread::interruption_point();
    if (strDest == NULL) {
        // By address, one connection per IP is the rule, whatever the port. These checks come
        // before the slow connect; ConnectNodeMarked searches again because a node may have been
        // added meanwhile.
        if (IsLocal(addrConnect) || FindNode((const CNetAddr&)addrConnect) || CNode::IsBanned(addrConnect) ||
            FindNode(addrConnect.ToStringIPPort()))
            return false;
    } else if (FindNode(std::string(strDest))) {
        return false;
    }

    bool fExisting = false;
    CNode* pnode = ConnectNodeMarked(addrConnect, strDest, true, fOneShot, grantOutbound, fExisting);
    if (pnode != NULL && fExisting) {
        // It keeps its own reference and its own marks.
        LOCK(cs_vNodes);
        // Gives back the reference ConnectNodeMarked added. The slot was not moved in this case,
        // so it stays with the caller's grant.
        pnode->Release();
    }
    boost::this_thread::interruption_point();
    return pnode != NULL;
}

CNode* ConnectNode(CAddress addrConnect, const char* pszDest)
{
    bool fExisting = false;
    // Takes no slot and sets no outbound mark. The caller owns the reference on the returned node,
    // new or existing, and has to release it.
    return ConnectNodeMarked(addrConnect, pszDest, false, false, NULL, fExisting);
}

void ProcessOneShot()
{
    std::string strDest;
    {
        LOCK(cs_vOneShots);
        if (vOneShots.empty())
            return;
        // Taken off the queue under the lock, which is released before the slow connection
        // attempt.
        strDest = vOneShots.front();
        vOneShots.pop_front();
    }
    CAddress addr;
    // Only tries for a slot, because waiting here would hold up the loop that called it.
    CSemaphoreGrant grant(*semOutbound, true);
    if (grant) {
        // A name that could not be connected is queued again for a later try.
        if (!OpenNetworkConnection(addr, &grant, strDest.c_str(), true))
            AddOneShot(strDest);
    }
}

void ThreadOpenConnections()
{
    // Only the given peers, each pass, with a growing pause after each.
    const std::vector<std::string> vConnect = GetMultiArgs("-connect");
    if (!vConnect.empty()) {
        // This loop does not end, so with "-connect" the address manager is not used for outbound
        // connections. These connections pass no grant and take up no slot.
        for (int64 nLoop = 0;; nLoop++) {
            ProcessOneShot();
            for (const std::string& strAddr : vConnect) {
                CAddress addr;
                OpenNetworkConnection(addr, NULL, strAddr.c_str());
                // The pause after each address grows with the pass: none in pass 0, 1.5 seconds in
                // pass 3, and 5 seconds from pass 10 on.
                for (int i = 0; i < 10 && i < nLoop; i++)
                    SleepMillis(500);
            }
            SleepMillis(500);
        }
    }

    const int64 nStart = GetTime();
    while (true) {
        ProcessOneShot();
        SleepMillis(500);

        // Waits until a slot is free. If no connection comes about, the grant returns the slot at
        // the end of this round.
        CSemaphoreGrant grant(*semOutbound);
        boost::this_thread::interruption_point();

        // The wait of 60 seconds gives other sources, such as DNS seeding, time to fill the
        // address manager first.
        if (addrman.size() == 0 && GetTime() - nStart > 60 && !fTestNet) {
            const int64 nOneWeek = 7 * 24 * 60 * 60;
            std::vector<CAddress> vAdd;
            for (uint32_t nSeed : pnSeed) {
                struct in_addr ip;
                // Copied byte for byte, since the seeds are already in network byte order.
                std::memcpy(&ip, &nSeed, sizeof(ip));
                CAddress addr(CService(ip, GetDefaultPort()));
                // Dated at least a week back, with a random extra, so that a seed does not look
                // recently seen.
                addr.nTime = (unsigned int)(GetTime() - GetRand(nOneWeek) - nOneWeek);
                vAdd.push_back(addr);
            }
            addrman.Add(vAdd, CNetAddr("127.0.0.1"));
        }

        // One outbound peer per network group.
        int nOutbound = 0;
        std::set<std::vector<unsigned char> > setConnected;
        {
            LOCK(cs_vNodes);
            for (const CNode* pnode : vNodes) {
                // Counts each node that is not inbound, including those made by ConnectNode.
                if (!pnode->fInbound) {
                    setConnected.insert(pnode->addr.GetGroup());
                    nOutbound++;
                }
            }
        }

        const int64 nANow = GetAdjustedTime();
        CAddress addrConnect;
        int nTries = 0;
        while (true) {
            // The argument rises with the number of outbound peers: 10 with none, 50 with four,
            // and 90 with eight or more.
            CAddress addr = addrman.Select(10 + std::min(nOutbound, 8) * 10);

            // Leaves addrConnect invalid, so this round connects to nothing and the outer loop
            // starts over with a fresh look at the connected groups.
            if (!addr.IsValid() || setConnected.count(addr.GetGroup()) || IsLocal(addr))
                break;

            nTries++;
            if (nTries > 100)
                break;

            if (IsLimited(addr))
                continue;
            // Recently tried addresses, and other ports, only when little
            // else comes up.
            if (nANow - addr.nLastAttempt < 600 && nTries < 30)
                continue;
            // An address on another port has to wait for the 50th try, a recently attempted one
            // for the 30th; after 100 tries the round gives up.
            if (addr.GetPort() != GetDefaultPort() && nTries < 50)
                continue;

            addrConnect = addr;
            break;
        }

        if (addrConnect.IsValid())
            OpenNetworkConnection(addrConnect, &grant);
    }
}

void ThreadOpenAddedConnections()
{
    {
        LOCK(cs_vAddedNodes);
        // Replaces the whole list with the configured entries when the thread starts.
        vAddedNodes = GetMultiArgs("-addnode");
    }

    if (HaveNameProxy()) {
        // The proxy resolves the names; each entry is tried by name.
        while (true) {
            std::vector<std::string> vAddresses;
            {
                LOCK(cs_vAddedNodes);
                vAddresses = vAddedNodes;
            }
            for (const std::string& strAddNode : vAddresses) {
                CAddress addr;
                // Waits for a slot for each name. A grant that was not moved into a node is
                // returned at the end of the iteration.
                CSemaphoreGrant grant(*semOutbound);
                OpenNetworkConnection(addr, &grant, strAddNode.c_str());
                SleepMillis(500);
            }
            SleepMillis(AddedNodePassPause());
        }
    }

    for (uint64 i = 0;; i++) {
        std::vector<std::string> vAddresses;
        {
            LOCK(cs_vAddedNodes);
            vAddresses = vAddedNodes;
        }

        std::list<std::vector<CService> > lservAddressesToAdd;
        for (const std::string& strAddNode : vAddresses) {
            std::vector<CService> vservNode;
            if (ResolveAddedNode(strAddNode, vservNode)) {
                // Each name keeps its addresses together as one entry, so that a connection to any
                // one of them settles the whole name below.
                lservAddressesToAdd.push_back(vservNode);
                LOCK(cs_setservAddNodeAddresses);
                for (const CService& serv : vservNode)
                    setservAddNodeAddresses.insert(serv);
            }
        }

        // An entry one of whose addresses is connected needs nothing.
        {
            LOCK(cs_vNodes);
            for (const CNode* pnode : vNodes) {
                for (std::list<std::vector<CService> >::iterator it = lservAddressesToAdd.begin();
                     it != lservAddressesToAdd.end();) {
                    // Compares address and port, so a peer that connected to us from another port
                    // does not count as this entry being connected.
                    if (std::find(it->begin(), it->end(), (const CService&)pnode->addr) != it->end())
                        it = lservAddressesToAdd.erase(it);
                    else
                        ++it;
                }
            }
        }

        // Pass i tries the i-th address of each name, in turn.
        for (const std::vector<CService>& vserv : lservAddressesToAdd) {
            // With two addresses, pass 0 tries the first, pass 1 the second and pass 2 the first
            // again. The list is never empty, because ResolveAddedNode rejects names without
            // addresses.
            CSemaphoreGrant grant(*semOutbound);
            OpenNetworkConnection(CAddress(vserv[i % vserv.size()]), &grant);
            SleepMillis(500);
        }
        SleepMillis(AddedNodePassPause());
    }
}
