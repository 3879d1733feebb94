// Peer connections: the connection object, message framing, and the per-peer
// state that the message handlers and the send scheduler keep.
#ifndef QUILLMARK_NET_NODE_H
#define QUILLMARK_NET_NODE_H

#include "net/bloom.h"
#include "net/local.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "support/compat.h"
#include "support/limitedmap.h"
#include "support/mruset.h"
#include "support/serialize.h"
#include "support/sync.h"
#include "support/uint256.h"
#include "support/util.h"

#include <atomic>
#include <cassert>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CBlockIndex;
class CNode;

// Stream version of a peer's messages until the handshake raises it.
static const int PEER_INIT_VERSION = 209;

// Addresses remembered per peer as known to it.
static const unsigned int MAX_ADDR_KNOWN = 5000;

// Per-peer queue limits in bytes, from "-maxsendbuffer" and
// "-maxreceivebuffer" in thousands of bytes. Option values are clamped to
// 1 ... 4,000,000 and multiplied in 64 bits, so that no value can make a
// limit 0 or wrap it (a 0 send limit would stop all message handling).
// The receive limit bounds what the queue costs in memory (CNode's
// nRecvQueueBytes), not the bytes it took on the wire.
uint64 SendQueueLimit();
uint64 ReceiveQueueLimit();

// The connected peers; cs_vNodes guards the list and every nRefCount.
extern std::vector<CNode*> vNodes;
extern CRecursiveMutex cs_vNodes;
// The block-download peer; only compared, never followed.
extern std::atomic<CNode*> pnodeSync;

// Our service bits.
extern uint64 nLocalServices;
// Serve light clients through bloom filters ("-bloomfilters").
extern bool fBloomFilters;
// The node accepts no inbound connections ("-listen" off).
extern bool fNoListen;
// The nonce of the last "version" we sent: a peer echoing it is ourselves.
extern std::atomic<uint64> nLocalHostNonce;

// For every item, when it was last scheduled to be asked of any peer
// (microseconds). cs_main guards it.
extern limitedmap<CInv, int64> mapAlreadyAskedFor;

// Names to connect to once, only to fetch addresses.
extern std::deque<std::string> vOneShots;
extern CRecursiveMutex cs_vOneShots;
void AddOneShot(std::string strName);

// A snapshot of one peer for the RPC server and the interface.
class CNodeStats
{
public:
    uint64 nServices;
    int64 nLastSend;
    int64 nLastRecv;
    int64 nConnTime;
    std::string strAddrName;
    int nVersion;
    std::string strSubVer;
    bool fInbound;
    int nStartingHeight;
    int nBanScore;
    uint64 nBytesSent;
    uint64 nBytesRecv;
    int64 nBlocksRequested;
    bool fSyncNode;
};

// One received message, filled as its bytes arrive.
class CNetMessage
{
public:
    bool fInPayload;

    CDataStream ssHeader;
    CMessageHeader header;
    unsigned int nHeaderPos;

    CDataStream ssPayload;
    unsigned int nPayloadPos;

    CNetMessage(int nTypeIn, int nVersionIn);

    bool complete() const { return fInPayload && nPayloadPos == header.nMessageSize; }

    void SetVersion(int nVersionIn)
    {
        ssHeader.SetVersion(nVersionIn);
        ssPayload.SetVersion(nVersionIn);
    }

    // Bytes taken, or -1 for a header that cannot be read or announces more
    // than MAX_SIZE.
    int readHeader(const char* pch, unsigned int nBytes);
    int readData(const char* pch, unsigned int nBytes);

    // What the message costs in a receive queue: its payload buffer as
    // allocated, and RECV_MSG_OVERHEAD for the rest.
    uint64 QueueBytes() const;
};

// What a queued message costs besides its payload buffer, measured with
// glibc on x86-64 by queueing 20,000 empty messages: 185 bytes each, that
// is the 144-byte message in the queue's 512-byte blocks of three (149
// with the block's heap chunk and map entry) and the 32-byte heap chunk of
// its 24-byte header buffer; the rest up to 192 covers the chunk header of
// a payload buffer. Counting only the 24 wire bytes of an empty message
// would let a peer queue nearly eight times the limit.
static const unsigned int RECV_MSG_OVERHEAD = 192;

// One TCP connection to a peer.
class CNode
{
public:
    // Socket and send side.
    uint64 nServices;
    SOCKET hSocket;
    CDataStream ssSend;
    std::atomic<uint64> nSendSize;
    uint64 nSendOffset;
    std::atomic<uint64> nBytesSent;
    // Finished messages, header and payload, oldest first.
    std::deque<CDataStream> vSendMsg;
    CRecursiveMutex cs_vSend;

    std::deque<CInv> vPendingGetData;

    // Receive side. cs_vRecvMsg guards vRecvMsg, nRecvQueueBytes and
    // nRecvVersion.
    std::deque<CNetMessage> vRecvMsg;
    CRecursiveMutex cs_vRecvMsg;
    // The QueueBytes of every message in vRecvMsg, kept as messages arrive,
    // grow and leave, so that the socket thread's limit check does not walk
    // the queue of every peer in every pass.
    uint64 nRecvQueueBytes;
    std::atomic<uint64> nBytesRecv;
    int nRecvVersion;

    std::atomic<int64> nLastSend;
    std::atomic<int64> nLastRecv;
    int64 nSendIdleSince;
    int64 nConnTime;
    int64 nBlocksRequested;
    CAddress addr;
    std::string strAddrName;
    CService addrLocal;
    int nVersion;
    std::string strSubVerRaw;
    std::string strSubVer;
    bool fOneShot;
    bool fLightClient;
    bool fInbound;
    bool fOutboundNode;
    bool fHandshakeDone;
    // Set from any thread, read by the socket thread.
    std::atomic<bool> fDisconnect;
    bool fRelayTx;
    CSemaphoreGrant outboundSlot;
    CRecursiveMutex cs_filter;
    std::unique_ptr<CBloomFilter> pfilter;
    int nRefCount;

protected:
    // Ban end (seconds) by IP; an entry whose end has passed no longer counts.
    static std::map<CNetAddr, int64> setBanned;
    static CRecursiveMutex cs_setBanned;

public:
    int nBanScore;
    uint256 hashGetBlocksContinue;
    CBlockIndex* pindexLastGetBlocksBegin;
    uint256 hashLastGetBlocksEnd;
    int nStartingHeight;
    bool fStartSync;

    // Addresses and alerts.
    std::vector<CAddress> vAddrToSend;
    // Bounded: a peer could otherwise make us remember every address it
    // can invent. Forgetting one only means it may be sent again.
    mruset<CAddress> setAddrKnown;
    bool fAwaitingAddr;
    std::set<uint256> setAlertsKnown;

    // Inventory, guarded by cs_inventory.
    mruset<CInv> setInventoryKnown;
    std::vector<CInv> vInventoryToSend;
    CRecursiveMutex cs_inventory;
    // Items to ask for, by the earliest time (microseconds) each may be
    // asked; equal times keep their insertion order.
    std::multimap<int64, CInv> mapAskFor;

    // An outbound node with a socket sends its "version" at once.
    CNode(SOCKET hSocketIn, const CAddress& addrIn, const std::string& addrNameIn = "", bool fInboundIn = false);
    ~CNode();

    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    // Under cs_vNodes.
    int GetRefCount() const
    {
        assert(nRefCount >= 0);
        return nRefCount;
    }
    CNode* AddRef()
    {
        nRefCount++;
        return this;
    }
    void Release() { nRefCount--; }

    // The caller holds cs_vRecvMsg. False on a header that cannot be read or
    // that announces more than MAX_SIZE bytes.
    bool ReceiveMsgBytes(const char* pch, unsigned int nBytes);
    // The payload of a queued message, moved out for its handler; the
    // caller holds cs_vRecvMsg.
    CDataStream TakeRecvPayload(CNetMessage& msg);
    // Drops the messages from the front of vRecvMsg up to itEnd; the
    // caller holds cs_vRecvMsg.
    void EraseRecvMsgs(std::deque<CNetMessage>::iterator itEnd);

    // Also re-versions every message already received (the handshake
    // switches versions with messages queued behind the "verack").
    void SetRecvVersion(int nVersionIn);

    void AddAddressKnown(const CAddress& addr_) { setAddrKnown.insert(addr_); }
    void PushAddress(const CAddress& addr_);

    void AddInventoryKnown(const CInv& inv);
    void PushInventory(const CInv& inv);

    void AskFor(const CInv& inv);

    // BeginMessage takes cs_vSend and keeps it; EndMessage or AbortMessage
    // releases it. One message at a time per node.
    void BeginMessage(const char* pszCommand);
    void AbortMessage();
    void EndMessage();

    template <typename... Args>
    void PushMessage(const char* pszCommand, const Args&... args)
    {
        BeginMessage(pszCommand);
        try {
            // Each argument in order, at the send stream's current version.
            ((ssSend << args), ...);
        } catch (...) {
            AbortMessage();
            throw;
        }
        EndMessage();
    }

    void PushVersion();
    // Sends "getblocks" unless it repeats the last request.
    void PushGetBlocks(CBlockIndex* pindexBegin, uint256 hashEnd);

    // The socket thread's alone: every other thread sets fDisconnect and
    // leaves the close to the socket thread's next pass.
    void CloseSocketDisconnect();

    // Adds to the ban score; true when the peer was banned and disconnected.
    // A peer on a local address is never scored.
    bool Misbehaving(int howmuch);
    static bool IsBanned(const CNetAddr& ip);
    static void ClearBanned();

    void copyStats(CNodeStats& stats) const;
};

// Writes as much of the send queue as the socket takes; the caller holds
// pnode->cs_vSend.
void SocketSendData(CNode* pnode);

#endif
