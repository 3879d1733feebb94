// The node's connection threads: the socket loop, the message loop, the
// periodic address dump, the outbound-connection threads, and the start and
// stop of the peer-to-peer node as a whole.
#ifndef QUILLMARK_NET_THREADS_H
#define QUILLMARK_NET_THREADS_H

#include "net/netbase.h"
#include "net/node.h"
#include "net/protocol.h"
#include "support/compat.h"
#include "support/sync.h"

#include <atomic>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace boost {
class thread_group;
}

// Outbound connections at most, whatever "-maxconnections" says.
static const int MAX_OUTBOUND_CONNECTIONS = 8;

// "-maxconnections": inbound connections are accepted while fewer than
// nMaxConnections - MAX_OUTBOUND_CONNECTIONS are connected.
extern int nMaxConnections;

// The number of entries in vNodes, kept under cs_vNodes wherever the list
// changes, for readers that take no lock (the desktop interface).
extern std::atomic<int> nConnectedNodes;

// Dropped peers waiting until nothing refers to them. The socket thread
// works on it under cs_vNodes.
extern std::list<CNode*> vNodesDisconnected;

// The outbound-connection slots; null until StartNode.
extern CSemaphore* semOutbound;

// The listening sockets, filled by BindListenPort before StartNode.
extern std::vector<SOCKET> vhListenSocket;

// The "-addnode" entries, edited by the RPC "addnode"; cs_vAddedNodes is
// never held while cs_vNodes is taken.
extern std::vector<std::string> vAddedNodes;
extern CRecursiveMutex cs_vAddedNodes;

// Every address the added nodes have resolved to so far; never shrinks.
extern std::set<CNetAddr> setservAddNodeAddresses;
extern CRecursiveMutex cs_setservAddNodeAddresses;

// The peer-to-peer port of the network: 2333, or 12333 on the test network.
unsigned short GetDefaultPort();

// Creates the outbound slots (once), discovers our interface addresses and
// starts the network threads in the group ("upnp" and "ext-ip" outside it).
void StartNode(boost::thread_group& threadGroup);
// Stops the miners and the port mapping, wakes every thread waiting for an
// outbound slot and saves the address file. Called after the thread group
// has been interrupted and joined. Always true.
bool StopNode();

// Records our interface addresses and, unless IPv4 is limited, starts the
// external-address query; nothing without "-discover".
void Discover();

// Opens one listening socket; on failure strError holds the message.
bool BindListenPort(const CService& addrBind, std::string& strError);

// Writes the address file now.
void DumpAddresses();

// How long a pass of the socket thread waits for its sockets.
static const long SOCKET_SELECT_TIMEOUT_MICROS = 50 * 1000;
// Sockets of full-queue peers a pass polls for their close, at most.
static const size_t CLOSE_WATCH_PER_PASS = 32;

// The socket thread's loop, one pass at a time: drop and free nodes,
// announce their number, wait up to nSelectTimeoutMicros for the sockets,
// accept, then read, write and time out every node. The thread runs passes
// with SOCKET_SELECT_TIMEOUT_MICROS and a 10 ms pause between them; the
// benchmark runs them without a wait.
class CSocketHandler
{
public:
    CSocketHandler();
    void Pass(long nSelectTimeoutMicros);

private:
    // The node count last announced.
    size_t nPrevNodeCount;
    // One receive buffer for every peer.
    std::vector<char> vchBuf;
    // The nodes left out of the read set in this pass for their full
    // receive queues, with their sockets; watched for their close only.
    // Kept between passes for its room.
    std::vector<std::pair<CNode*, SOCKET> > vWatched;
    // Where the next pass's window of watched sockets starts.
    size_t nWatchCursor;

    // The watched nodes whose peers have gone, in pointer order.
    std::vector<CNode*> HungUpNodes();
};

// Thread bodies; each runs until its thread is interrupted.
void ThreadSocketHandler();
void ThreadMessageHandler();
void ThreadOpenConnections();
void ThreadOpenAddedConnections();

// Makes the best candidate among the nodes the block-download peer and
// marks it to start; nothing when none qualifies. The message thread calls
// it under cs_vNodes when no node of its pass is the download peer.
void StartSync(const std::vector<CNode*>& vNodesCopy);

// Under cs_vNodes, the first node with this IP, this name, or this IP and
// port; null when there is none. No reference is added.
CNode* FindNode(const CNetAddr& ip);
CNode* FindNode(std::string addrName);
CNode* FindNode(const CService& addr);

// Opens one outbound connection, by address or, with strDest, by name. The
// node is marked outbound, so the connection's reference and the slot taken
// from grantOutbound go when it is dropped. True when a node was made or
// already existed. This is also what the RPC "addnode ... onetry" calls:
// OpenNetworkConnection(CAddress(), NULL, name).
bool OpenNetworkConnection(const CAddress& addrConnect, CSemaphoreGrant* grantOutbound = NULL,
    const char* strDest = NULL, bool fOneShot = false);

// Connects and registers a node; returns it with one reference for the
// caller, or null. The caller owns that reference.
CNode* ConnectNode(CAddress addrConnect, const char* pszDest = NULL);

// Takes one entry of vOneShots and tries it with a free outbound slot.
void ProcessOneShot();

// How long the added-node thread pauses between its passes: two minutes.
static const int64 ADDED_NODE_PASS_PAUSE_MILLIS = 120 * 1000;

// Resolves an "-addnode" entry into all its addresses.
typedef std::function<bool(const std::string& strName, std::vector<CService>& vAddr)> AddedNodeResolver;

// Tests only: the added-node thread resolves its entries through resolver
// and pauses nPassPauseMillis between passes; an empty resolver puts the
// name look-up back.
void SetAddedNodeResolver(AddedNodeResolver resolver, int64 nPassPauseMillis = ADDED_NODE_PASS_PAUSE_MILLIS);

// Its destruction at process exit closes the sockets and frees the peers.
class CNetCleanup
{
public:
    CNetCleanup() {}
    ~CNetCleanup();
};

#endif
