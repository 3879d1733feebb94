#include "net/node.h"

#include "chain/blockindex.h"
#include "chain/main.h"
#include "crypto/hash.h"
#include "support/version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>

std::atomic<CNode*> pnodeSync(nullptr);

uint64 nLocalServices = SERVICE_NETWORK;
bool fBloomFilters = true;
bool fNoListen = false;
std::atomic<uint64> nLocalHostNonce(0);

limitedmap<CInv, int64> mapAlreadyAskedFor(50000);

std::deque<std::string> vOneShots;
CRecursiveMutex cs_vOneShots;

std::map<CNetAddr, int64> CNode::setBanned;
CRecursiveMutex CNode::cs_setBanned;

namespace {

// Thousands of bytes, clamped so that the product lies in 1,000 ... 4e9.
uint64 QueueLimitFromOption(const char* pszOption, int64 nDefault)
{
    int64 n = GetArg(pszOption, nDefault);
    n = std::max<int64>(1, std::min<int64>(n, 4000000));
    return (uint64)n * 1000;
}

} // namespace

uint64 SendQueueLimit()
{
    return QueueLimitFromOption("-maxsendbuffer", 1000);
}

uint64 ReceiveQueueLimit()
{
    return QueueLimitFromOption("-maxreceivebuffer", 5000);
}

void AddOneShot(std::string strName)
{
    LOCK(cs_vOneShots);
    vOneShots.push_back(strName);
}

//
// CNetMessage
//
CNetMessage::CNetMessage(int nTypeIn, int nVersionIn)
    : fInPayload(false), ssHeader(nTypeIn, nVersionIn), nHeaderPos(0), ssPayload(nTypeIn, nVersionIn), nPayloadPos(0)
{
    ssHeader.resize(CMessageHeader::HEADER_SIZE);
}

int CNetMessage::readHeader(const char* pch, unsigned int nBytes)
{
    const unsigned int nRemaining = CMessageHeader::HEADER_SIZE - nHeaderPos;
    const unsigned int nCopy = std::min(nRemaining, nBytes);

    std::memcpy(&ssHeader[nHeaderPos], pch, nCopy);
    nHeaderPos += nCopy;

    if (nHeaderPos < CMessageHeader::HEADER_SIZE)
        return (int)nCopy;

    try {
        ssHeader >> header;
    } catch (const std::exception&) {
        return -1;
    }
    if (header.nMessageSize > MAX_SIZE)
        return -1;

    // The payload buffer is not sized from the header: a peer could claim
    // 32 MiB in 24 bytes. It grows as the bytes arrive (readData).
    fInPayload = true;
    return (int)nCopy;
}

int CNetMessage::readData(const char* pch, unsigned int nBytes)
{
    const unsigned int nRemaining = header.nMessageSize - nPayloadPos;
    const unsigned int nCopy = std::min(nRemaining, nBytes);

    // Room for what has arrived, rounded up to a power of two and capped at
    // the announced size: never more than twice the bytes received, and a
    // logarithmic number of moves over the whole payload.
    const uint64 nNeeded = (uint64)nPayloadPos + nCopy;
    uint64 nReserve = 1;
    while (nReserve < nNeeded)
        nReserve <<= 1;
    ssPayload.reserve((size_t)std::min<uint64>(nReserve, header.nMessageSize));

    ssPayload.write(pch, (int)nCopy);
    nPayloadPos += nCopy;
    return (int)nCopy;
}

uint64 CNetMessage::QueueBytes() const
{
    return (uint64)ssPayload.capacity() + RECV_MSG_OVERHEAD;
}

//
// CNode
//
CNode::CNode(SOCKET hSocketIn, const CAddress& addrIn, const std::string& addrNameIn, bool fInboundIn)
    : nServices(0),
      hSocket(hSocketIn),
      ssSend(STREAM_NETWORK, PEER_INIT_VERSION),
      nSendSize(0),
      nSendOffset(0),
      nBytesSent(0),
      nRecvQueueBytes(0),
      nBytesRecv(0),
      nRecvVersion(PEER_INIT_VERSION),
      nLastSend(0),
      nLastRecv(0),
      nSendIdleSince(GetTime()),
      nConnTime(GetTime()),
      nBlocksRequested(0),
      addr(addrIn),
      strAddrName(addrNameIn.empty() ? addrIn.ToStringIPPort() : addrNameIn),
      nVersion(0),
      fOneShot(false),
      fLightClient(false),
      fInbound(fInboundIn),
      fOutboundNode(false),
      fHandshakeDone(false),
      fDisconnect(false),
      fRelayTx(false),
      pfilter(new CBloomFilter()),
      nRefCount(0),
      nBanScore(0),
      hashGetBlocksContinue(0),
      pindexLastGetBlocksBegin(nullptr),
      hashLastGetBlocksEnd(0),
      nStartingHeight(-1),
      fStartSync(false),
      setAddrKnown(MAX_ADDR_KNOWN),
      fAwaitingAddr(false),
      setInventoryKnown(SendQueueLimit() / 1000)
{
    // No other thread can see the node yet, so cs_main is not needed here.
    if (hSocket != INVALID_SOCKET && !fInbound)
        PushVersion();
}

CNode::~CNode()
{
    if (hSocket != INVALID_SOCKET)
        CloseSocket(hSocket);
    outboundSlot.Release();
}

bool CNode::ReceiveMsgBytes(const char* pch, unsigned int nBytes)
{
    while (nBytes > 0) {
        if (vRecvMsg.empty() || vRecvMsg.back().complete()) {
            vRecvMsg.emplace_back(STREAM_NETWORK, nRecvVersion);
            nRecvQueueBytes += vRecvMsg.back().QueueBytes();
        }

        CNetMessage& msg = vRecvMsg.back();
        // The payload buffer grows as its bytes arrive.
        const uint64 nQueueBytesBefore = msg.QueueBytes();
        const int nHandled = msg.fInPayload ? msg.readData(pch, nBytes) : msg.readHeader(pch, nBytes);
        nRecvQueueBytes += msg.QueueBytes() - nQueueBytesBefore;
        if (nHandled < 0)
            return false;

        pch += nHandled;
        nBytes -= (unsigned int)nHandled;
    }
    return true;
}

CDataStream CNode::TakeRecvPayload(CNetMessage& msg)
{
    const uint64 nQueueBytesBefore = msg.QueueBytes();
    CDataStream ssPayload(std::move(msg.ssPayload));
    nRecvQueueBytes -= nQueueBytesBefore - msg.QueueBytes();
    return ssPayload;
}

void CNode::EraseRecvMsgs(std::deque<CNetMessage>::iterator itEnd)
{
    for (std::deque<CNetMessage>::iterator it = vRecvMsg.begin(); it != itEnd; ++it)
        nRecvQueueBytes -= it->QueueBytes();
    vRecvMsg.erase(vRecvMsg.begin(), itEnd);
}

void CNode::SetRecvVersion(int nVersionIn)
{
    nRecvVersion = nVersionIn;
    for (CNetMessage& msg : vRecvMsg)
        msg.SetVersion(nVersionIn);
}

void CNode::PushAddress(const CAddress& addr_)
{
    // Filtered again when sent: the peer may learn it meanwhile.
    if (addr_.IsValid() && !setAddrKnown.count(addr_))
        vAddrToSend.push_back(addr_);
}

void CNode::AddInventoryKnown(const CInv& inv)
{
    LOCK(cs_inventory);
    setInventoryKnown.insert(inv);
}

void CNode::PushInventory(const CInv& inv)
{
    LOCK(cs_inventory);
    if (!setInventoryKnown.count(inv))
        vInventoryToSend.push_back(inv);
}

void CNode::AskFor(const CInv& inv)
{
    // The last request time handed out, across all peers (cs_main).
    static int64 nLastTime = 0;

    if (mapAskFor.size() > 50000)
        return;

    int64 nRequestTime = 0;
    limitedmap<CInv, int64>::const_iterator it = mapAlreadyAskedFor.find(inv);
    if (it != mapAlreadyAskedFor.end())
        nRequestTime = it->second;

    if (fDebugNet)
        OutputDebugStringF("askfor %s   %lld (%s)\n", inv.ToString().c_str(), (long long)nRequestTime,
            FormatDateTime("%H:%M:%S", nRequestTime / 1000000).c_str());

    // Unique, increasing times keep every peer's requests in the order
    // they were scheduled.
    int64 nNow = (GetTime() - 1) * 1000000;
    nLastTime = std::max(nNow, nLastTime + 1);
    nNow = nLastTime;

    // Already scheduled with another peer: ask this one two minutes later.
    nRequestTime = std::max(nRequestTime + 2 * 60 * 1000000, nNow);
    if (it != mapAlreadyAskedFor.end())
        mapAlreadyAskedFor.update(it, nRequestTime);
    else
        mapAlreadyAskedFor.insert(std::make_pair(inv, nRequestTime));
    mapAskFor.insert(std::make_pair(nRequestTime, inv));
}

//
// Framing
//
void CNode::BeginMessage(const char* pszCommand)
{
    cs_vSend.lock();
    assert(ssSend.size() == 0);
    ssSend << CMessageHeader(pszCommand, 0);
    if (fDebug)
        OutputDebugStringF("sending: %s ", pszCommand);
}

void CNode::AbortMessage()
{
    ssSend.clear();
    cs_vSend.unlock();
    if (fDebug)
        OutputDebugStringF("(aborted)\n");
}

void CNode::EndMessage()
{
    if (IsArgSet("-dropmessagestest") && GetRand((uint64)GetArg("-dropmessagestest", 2)) == 0) {
        OutputDebugStringF("dropmessages DROPPING SEND MESSAGE\n");
        AbortMessage();
        return;
    }

    unsigned int nChecksum = 0;
    assert(ssSend.size() >= CMessageHeader::CHECKSUM_OFFSET + sizeof(nChecksum));

    const unsigned int nSize = (unsigned int)(ssSend.size() - CMessageHeader::HEADER_SIZE);
    std::memcpy(&ssSend[CMessageHeader::MESSAGE_SIZE_OFFSET], &nSize, sizeof(nSize));

    const uint256 hash = Hash(ssSend.begin() + CMessageHeader::HEADER_SIZE, ssSend.end());
    std::memcpy(&nChecksum, hash.begin(), sizeof(nChecksum));
    std::memcpy(&ssSend[CMessageHeader::CHECKSUM_OFFSET], &nChecksum, sizeof(nChecksum));

    if (fDebug)
        OutputDebugStringF("(%d bytes)\n", (int)nSize);

    // The buffer moves into the queue; the stream keeps its type and version.
    const uint64 nMessageBytes = ssSend.size();
    vSendMsg.push_back(std::move(ssSend));
    ssSend.clear();
    nSendSize += nMessageBytes;

    // Nothing queued before it: write from this thread at once.
    if (vSendMsg.size() == 1)
        SocketSendData(this);

    cs_vSend.unlock();
}

void SocketSendData(CNode* pnode)
{
    std::deque<CDataStream>::iterator it = pnode->vSendMsg.begin();

    while (it != pnode->vSendMsg.end()) {
        const CDataStream& data = *it;
        assert(data.size() > pnode->nSendOffset);
        const ssize_t nBytes = send(pnode->hSocket, data.data() + pnode->nSendOffset, data.size() - pnode->nSendOffset,
            MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nBytes > 0) {
            pnode->nLastSend = GetTime();
            pnode->nBytesSent += (uint64)nBytes;
            pnode->nSendOffset += (uint64)nBytes;
            if (pnode->nSendOffset == data.size()) {
                pnode->nSendOffset = 0;
                pnode->nSendSize -= data.size();
                ++it;
            } else {
                // The socket is full for now.
                break;
            }
        } else {
            if (nBytes < 0) {
                const int nErr = errno;
                if (nErr != EAGAIN && nErr != EWOULDBLOCK && nErr != EMSGSIZE && nErr != EINTR && nErr != EINPROGRESS) {
                    // Any thread may be sending here; only the socket thread
                    // closes, or it could select on a reused descriptor.
                    OutputDebugStringF("socket send error %d\n", nErr);
                    pnode->fDisconnect = true;
                }
            }
            break;
        }
    }

    if (it == pnode->vSendMsg.end()) {
        assert(pnode->nSendOffset == 0);
        assert(pnode->nSendSize == 0);
    }
    pnode->vSendMsg.erase(pnode->vSendMsg.begin(), it);
}

//
// Protocol helpers
//
void CNode::PushVersion()
{
    const int64 nTime = fInbound ? GetAdjustedTime() : GetTime();
    const CAddress addrYou = (addr.IsRoutable() && !IsProxy(addr)) ? addr : CAddress(CService("0.0.0.0", 0));
    const CAddress addrMe = GetLocalAddress(&addr);

    uint64 nNonce = 0;
    GetRandBytes((unsigned char*)&nNonce, sizeof(nNonce));
    nLocalHostNonce = nNonce;

    const int nHeight = nBestHeight;
    OutputDebugStringF("send version message: version %d, blocks=%d, us=%s, them=%s, peer=%s\n", NET_PROTOCOL_VERSION,
        nHeight, addrMe.ToStringIPPort().c_str(), addrYou.ToStringIPPort().c_str(), addr.ToStringIPPort().c_str());

    // First message of the connection: the stream is still at version 209,
    // so both addresses go without their time.
    PushMessage("version", NET_PROTOCOL_VERSION, nLocalServices, nTime, addrYou, addrMe, nNonce,
        FormatSubVersion(CLIENT_NAME, CLIENT_VERSION_NUMBER, std::vector<std::string>()), nHeight);
}

void CNode::PushGetBlocks(CBlockIndex* pindexBegin, uint256 hashEnd)
{
    // The same request again would only bring the same answer again.
    if (pindexBegin == pindexLastGetBlocksBegin && hashEnd == hashLastGetBlocksEnd)
        return;
    pindexLastGetBlocksBegin = pindexBegin;
    hashLastGetBlocksEnd = hashEnd;

    PushMessage("getblocks", CBlockLocator(pindexBegin), hashEnd);
}

void CNode::CloseSocketDisconnect()
{
    fDisconnect = true;
    // A send of another thread holds cs_vSend while it uses the descriptor;
    // when one is under way the socket stays open until the node is freed.
    {
        TRY_LOCK(cs_vSend, lockSend);
        if (lockSend && hSocket != INVALID_SOCKET) {
            OutputDebugStringF("disconnecting node %s\n", strAddrName.c_str());
            CloseSocket(hSocket);
        }
    }

    // Never wait here: the message thread may be inside ProcessMessages.
    {
        TRY_LOCK(cs_vRecvMsg, lockRecv);
        if (lockRecv) {
            vRecvMsg.clear();
            nRecvQueueBytes = 0;
        }
    }

    CNode* pThis = this;
    pnodeSync.compare_exchange_strong(pThis, nullptr);
}

bool CNode::Misbehaving(int howmuch)
{
    if (addr.IsLocal()) {
        OutputDebugStringF("Warning: Local node %s misbehaving (delta: %d)!\n", strAddrName.c_str(), howmuch);
        return false;
    }

    const int nOldScore = nBanScore;
    nBanScore += howmuch;
    if (nBanScore >= GetArg("-banscore", 100)) {
        const int64 nBanEnd = GetTime() + GetArg("-bantime", 60 * 60 * 24);
        OutputDebugStringF("Misbehaving: %s (%d -> %d) DISCONNECTING\n", addr.ToStringIPPort().c_str(), nOldScore, nBanScore);
        {
            LOCK(cs_setBanned);
            int64& nEnd = setBanned[addr];
            if (nEnd < nBanEnd)
                nEnd = nBanEnd;
        }
        fDisconnect = true;
        return true;
    }
    OutputDebugStringF("Misbehaving: %s (%d -> %d)\n", addr.ToStringIPPort().c_str(), nOldScore, nBanScore);
    return false;
}

bool CNode::IsBanned(const CNetAddr& ip)
{
    LOCK(cs_setBanned);
    std::map<CNetAddr, int64>::const_iterator it = setBanned.find(ip);
    return it != setBanned.end() && GetTime() < it->second;
}

void CNode::ClearBanned()
{
    LOCK(cs_setBanned);
    setBanned.clear();
}

void CNode::copyStats(CNodeStats& stats) const
{
    stats.nServices = nServices;
    stats.nLastSend = nLastSend;
    stats.nLastRecv = nLastRecv;
    stats.nConnTime = nConnTime;
    stats.strAddrName = strAddrName;
    stats.nVersion = nVersion;
    stats.strSubVer = strSubVer;
    stats.fInbound = fInbound;
    stats.nStartingHeight = nStartingHeight;
    stats.nBanScore = nBanScore;
    stats.nBytesSent = nBytesSent;
    stats.nBytesRecv = nBytesRecv;
    stats.nBlocksRequested = nBlocksRequested;
    stats.fSyncNode = (this == pnodeSync.load());
}
