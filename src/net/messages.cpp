#include "net/messages.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "net/addrman.h"
#include "net/alert.h"
#include "net/bloom.h"
#include "net/inventory.h"
#include "net/local.h"
#include "net/node.h"
#include "net/protocol.h"
#include "net/send.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <map>
#include <utility>
#include <vector>

uint256 hashSalt;

void AddressCurrentlyConnected(const CService& addr)
{
    addrman.Connected(addr, GetAdjustedTime());
}

namespace {

bool IsChainCommand(const std::string& strCommand)
{
    return strCommand == "inv" || strCommand == "getdata" || strCommand == "getblocks" ||
           strCommand == "getheaders" || strCommand == "tx" || strCommand == "block" || strCommand == "mempool";
}

bool IsFilterCommand(const std::string& strCommand)
{
    return strCommand == "filterload" || strCommand == "filteradd" || strCommand == "filterclear";
}

// Passes the address on to one or two peers (two when we can reach its
// network). The choice depends on the address, the day and the salt, so
// that for a day the same address goes to the same peers and a flood of it
// is not multiplied. Holds cs_vNodes.
void RelayAddress(const CAddress& addr, bool fReachable)
{
    LOCK(cs_vNodes);
    if (!hashSalt)
        hashSalt = GetRandHash();

    const uint64 hashAddr = addr.GetHash();
    const uint64 nDay = ((uint64)GetTime() + hashAddr) / (24 * 60 * 60);
    uint256 hashRand = hashSalt ^ uint256(hashAddr << 32) ^ uint256(nDay);
    hashRand = Hash(hashRand.begin(), hashRand.end());

    std::multimap<uint256, CNode*> mapMix;
    for (CNode* pnode : vNodes) {
        if (pnode->nVersion < ADDR_TIME_VERSION)
            continue;
        // Any value fixed for the node's life and distinct between live nodes.
        const uint32_t nPointer = (uint32_t)(uintptr_t)pnode;
        uint256 hashKey = hashRand ^ uint256((uint64)nPointer);
        hashKey = Hash(hashKey.begin(), hashKey.end());
        mapMix.insert(std::make_pair(hashKey, pnode));
    }

    int nRelayNodes = fReachable ? 2 : 1;
    for (std::multimap<uint256, CNode*>::iterator mi = mapMix.begin(); mi != mapMix.end() && nRelayNodes-- > 0; ++mi)
        mi->second->PushAddress(addr);
}

// The fields of a "version" message. Read whole before anything of the
// peer changes, so that a message cut short leaves no half-made handshake.
struct VersionMessage {
    int nVersion = 0;
    uint64 nServices = 0;
    int64 nTime = 0;
    CAddress addrMe;
    CAddress addrFrom;
    uint64 nNonce = 1;
    std::string strSubVer;
    int nStartingHeight = -1;
    bool fRelayTx = true;
};

// The optional groups follow while bytes remain; a payload that ends inside
// a group throws the stream's read failure.
void ReadVersion(CDataStream& vRecv, VersionMessage& msg)
{
    vRecv >> msg.nVersion >> msg.nServices >> msg.nTime >> msg.addrMe;
    if (vRecv.empty())
        return;
    vRecv >> msg.addrFrom >> msg.nNonce;
    if (vRecv.empty())
        return;
    vRecv >> msg.strSubVer;
    if (vRecv.empty())
        return;
    vRecv >> msg.nStartingHeight;
    if (vRecv.empty())
        return;
    unsigned char nRelay = 1;
    vRecv >> nRelay;
    msg.fRelayTx = nRelay != 0;
}

bool ProcessVersion(CNode* pfrom, CDataStream& vRecv)
{
    VersionMessage msg;
    try {
        ReadVersion(vRecv, msg);
    } catch (const std::ios_base::failure&) {
        // Malformed: no score, but no half-handshaken peer either. The
        // message loop logs the failure.
        pfrom->fDisconnect = true;
        throw;
    }

    if (msg.nVersion < PEER_MIN_VERSION) {
        OutputDebugStringF("partner %s using obsolete version %i; disconnecting\n", pfrom->addr.ToString().c_str(),
            msg.nVersion);
        pfrom->fDisconnect = true;
        return false;
    }

    pfrom->nVersion = msg.nVersion;
    pfrom->nServices = msg.nServices;
    pfrom->strSubVerRaw = msg.strSubVer;
    pfrom->strSubVer = SanitizeString(msg.strSubVer);
    pfrom->nStartingHeight = msg.nStartingHeight;
    {
        LOCK(pfrom->cs_filter);
        pfrom->fRelayTx = msg.fRelayTx;
    }

    if (pfrom->fInbound && msg.addrMe.IsRoutable()) {
        pfrom->addrLocal = msg.addrMe;
        SeenLocal(msg.addrMe);
    }

    if (msg.nNonce == nLocalHostNonce && msg.nNonce > 1) {
        OutputDebugStringF("connected to self at %s, disconnecting\n", pfrom->addr.ToString().c_str());
        pfrom->fDisconnect = true;
        return true;
    }

    // An inbound peer hears our version only after it sent its own.
    if (pfrom->fInbound)
        pfrom->PushVersion();

    pfrom->fLightClient = !(pfrom->nServices & SERVICE_NETWORK);

    AddTimeData(pfrom->addr, msg.nTime);

    pfrom->PushMessage("verack");
    {
        LOCK(pfrom->cs_vSend);
        pfrom->ssSend.SetVersion(std::min(pfrom->nVersion, NET_PROTOCOL_VERSION));
    }

    if (!pfrom->fInbound) {
        // Tell the peer where to reach us.
        if (!fNoListen && !IsInitialBlockDownload()) {
            CAddress addr = GetLocalAddress(&pfrom->addr);
            if (addr.IsRoutable())
                pfrom->PushAddress(addr);
        }
        pfrom->PushMessage("getaddr");
        pfrom->fAwaitingAddr = true;
        addrman.Good(pfrom->addr, GetAdjustedTime());
    } else if ((CNetAddr)pfrom->addr == (CNetAddr)msg.addrFrom) {
        // The peer connected from the address it claims: it listens there.
        addrman.Add(msg.addrFrom, msg.addrFrom, 0);
        addrman.Good(msg.addrFrom, GetAdjustedTime());
    }

    {
        LOCK(cs_mapAlerts);
        for (std::map<uint256, CAlert>::const_iterator it = mapAlerts.begin(); it != mapAlerts.end(); ++it)
            it->second.RelayTo(pfrom);
    }

    pfrom->fHandshakeDone = true;

    OutputDebugStringF("receive version message: %s: version %d, blocks=%d, us=%s, them=%s, peer=%s\n",
        pfrom->strSubVer.c_str(), pfrom->nVersion, pfrom->nStartingHeight, msg.addrMe.ToString().c_str(),
        msg.addrFrom.ToString().c_str(), pfrom->addr.ToString().c_str());

    cPeerBlockCounts.input(pfrom->nStartingHeight);
    return true;
}

bool ProcessAddr(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<CAddress> vAddr;
    vRecv >> vAddr;

    if (vAddr.size() > MAX_ADDR_ENTRIES) {
        pfrom->Misbehaving(20);
        return error("message addr size() = %zu", vAddr.size());
    }

    const int64 nNow = GetAdjustedTime();
    const int64 nSince = nNow - 10 * 60;
    std::vector<CAddress> vAddrOk;
    vAddrOk.reserve(vAddr.size());
    for (CAddress& addr : vAddr) {
        boost::this_thread::interruption_point();

        // No time or one in the future: count it as seen five days ago.
        if (addr.nTime <= 100000000 || (int64)addr.nTime > nNow + 10 * 60)
            addr.nTime = (unsigned int)(nNow - 5 * 24 * 60 * 60);
        pfrom->AddAddressKnown(addr);

        const bool fReachable = IsReachable(addr);
        // An answer to our "getaddr" is not news to pass on.
        if ((int64)addr.nTime > nSince && !pfrom->fAwaitingAddr && vAddr.size() <= MAX_ADDR_RELAY_ENTRIES &&
            addr.IsRoutable())
            RelayAddress(addr, fReachable);

        if (fReachable)
            vAddrOk.push_back(addr);
    }
    addrman.Add(vAddrOk, pfrom->addr, 2 * 60 * 60);

    if (vAddr.size() < MAX_ADDR_ENTRIES)
        pfrom->fAwaitingAddr = false;
    // A one-shot connection ends after its address answer.
    if (pfrom->fOneShot)
        pfrom->fDisconnect = true;
    return true;
}

void ProcessGetAddr(CNode* pfrom)
{
    pfrom->vAddrToSend.clear();
    const std::vector<CAddress> vAddr = addrman.GetAddr();
    for (const CAddress& addr : vAddr)
        pfrom->PushAddress(addr);
}

void ProcessAlertMessage(CNode* pfrom, CDataStream& vRecv)
{
    CAlert alert;
    vRecv >> alert;

    const uint256 hash = alert.GetHash();
    if (pfrom->setAlertsKnown.count(hash))
        return;

    if (alert.ProcessAlert(true)) {
        pfrom->setAlertsKnown.insert(hash);
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes)
            alert.RelayTo(pnode);
        return;
    }

    // A well-signed alert that is expired or already cancelled may come
    // from an honest peer that heard it before we did: only a forged
    // signature is the sender's fault.
    if (!alert.CheckSignature())
        pfrom->Misbehaving(10);
}

void ProcessFilterLoad(CNode* pfrom, CDataStream& vRecv)
{
    CBloomFilter filter;
    vRecv >> filter;

    // Reading the filter has set its empty and full flags already.
    const bool fFits = filter.IsWithinSizeConstraints();
    if (!fFits)
        pfrom->Misbehaving(100);
    // Relay reads the flag under the filter lock on other threads.
    LOCK(pfrom->cs_filter);
    if (fFits)
        pfrom->pfilter.reset(new CBloomFilter(std::move(filter)));
    pfrom->fRelayTx = true;
}

void ProcessFilterAdd(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<unsigned char> vData;
    vRecv >> vData;

    if (vData.size() > MAX_FILTER_ELEMENT_SIZE) {
        pfrom->Misbehaving(100);
    } else {
        LOCK(pfrom->cs_filter);
        pfrom->pfilter->insert(vData);
    }
}

void ProcessFilterClear(CNode* pfrom)
{
    LOCK(pfrom->cs_filter);
    pfrom->pfilter.reset(new CBloomFilter());
    pfrom->fRelayTx = true;
}

} // namespace

bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv)
{
    RandAddSeedPerfmon();
    if (fDebug)
        OutputDebugStringF("received: %s (%zu bytes)\n", strCommand.c_str(), (size_t)vRecv.size());

    if (IsArgSet("-dropmessagestest") && GetRand((uint64)GetArg("-dropmessagestest", 2)) == 0) {
        OutputDebugStringF("dropmessagestest DROPPING RECV MESSAGE\n");
        return true;
    }

    // "version" first, and only once.
    if ((strCommand == "version") != (pfrom->nVersion == 0)) {
        pfrom->Misbehaving(1);
        return false;
    }

    if (strCommand == "version") {
        if (!ProcessVersion(pfrom, vRecv))
            return false;
        if (pfrom->fDisconnect)
            return true;
    } else if (strCommand == "verack") {
        pfrom->SetRecvVersion(std::min(pfrom->nVersion, NET_PROTOCOL_VERSION));
    } else if (strCommand == "addr") {
        if (!ProcessAddr(pfrom, vRecv))
            return false;
    } else if (IsChainCommand(strCommand)) {
        if (!ProcessChainMessage(pfrom, strCommand, vRecv))
            return false;
    } else if (strCommand == "getaddr") {
        ProcessGetAddr(pfrom);
    } else if (strCommand == "ping") {
        if (pfrom->nVersion > PING_NONCE_VERSION) {
            uint64 nonce = 0;
            vRecv >> nonce;
            pfrom->PushMessage("pong", nonce);
        }
    } else if (strCommand == "alert") {
        ProcessAlertMessage(pfrom, vRecv);
    } else if (!fBloomFilters && IsFilterCommand(strCommand)) {
        pfrom->fDisconnect = true;
        return error("peer %s attempted to set a bloom filter even though we do not advertise that service",
            pfrom->addr.ToString().c_str());
    } else if (strCommand == "filterload") {
        ProcessFilterLoad(pfrom, vRecv);
    } else if (strCommand == "filteradd") {
        ProcessFilterAdd(pfrom, vRecv);
    } else if (strCommand == "filterclear") {
        ProcessFilterClear(pfrom);
    }
    // Anything else is ignored.

    if (pfrom->fOutboundNode && (strCommand == "version" || strCommand == "addr" || strCommand == "inv" ||
                                    strCommand == "getdata" || strCommand == "ping"))
        AddressCurrentlyConnected(pfrom->addr);
    return true;
}

bool ProcessMessages(CNode* pfrom)
{
    bool fOk = true;

    // Answers leave in request order: nothing new while earlier requests wait.
    if (!pfrom->vPendingGetData.empty()) {
        LOCK(cs_main);
        ProcessGetData(pfrom);
    }
    if (!pfrom->vPendingGetData.empty())
        return fOk;

    const uint64 nSendLimit = SendQueueLimit();
    std::deque<CNetMessage>::iterator it = pfrom->vRecvMsg.begin();
    while (!pfrom->fDisconnect && it != pfrom->vRecvMsg.end()) {
        if (pfrom->nSendSize >= nSendLimit)
            break;

        CNetMessage& msg = *it;
        if (!msg.complete())
            break;
        ++it;

        const CMessageHeader hdr = msg.header;
        if (std::memcmp(hdr.pchMessageStart, pchMessageStart, sizeof(hdr.pchMessageStart)) != 0) {
            OutputDebugStringF("\n\nPROCESSMESSAGE: INVALID MESSAGESTART\n\n");
            fOk = false;
            break;
        }

        if (!hdr.IsValid()) {
            // The command failed the printable check: never log it raw.
            OutputDebugStringF("\n\nPROCESSMESSAGE: ERRORS IN HEADER %s\n\n\n", SanitizeString(hdr.GetCommand()).c_str());
            continue;
        }
        const std::string strCommand = hdr.GetCommand();
        const unsigned int nMessageSize = hdr.nMessageSize;

        const uint256 hash = Hash(msg.ssPayload.begin(), msg.ssPayload.end());
        unsigned int nChecksum = 0;
        std::memcpy(&nChecksum, hash.begin(), sizeof(nChecksum));
        if (nChecksum != hdr.nChecksum) {
            OutputDebugStringF("ProcessMessages(%s, %u bytes) : CHECKSUM ERROR nChecksum=%08x hdr.nChecksum=%08x\n",
                strCommand.c_str(), nMessageSize, nChecksum, hdr.nChecksum);
            continue;
        }

        // The handler gets the payload as its own: a handler that closes the
        // peer empties vRecvMsg (this thread holds cs_vRecvMsg, which is
        // recursive), and the payload must outlive that.
        CDataStream vRecv(pfrom->TakeRecvPayload(msg));

        bool fRet = false;
        try {
            {
                LOCK(cs_main);
                fRet = ProcessMessage(pfrom, strCommand, vRecv);
            }
            boost::this_thread::interruption_point();
        } catch (std::ios_base::failure& e) {
            if (std::strstr(e.what(), "end of data")) {
                OutputDebugStringF("ProcessMessages(%s, %u bytes) : Exception '%s' caught, normally caused by a message being shorter than its stated length\n",
                    strCommand.c_str(), nMessageSize, e.what());
            } else if (std::strstr(e.what(), "size too large")) {
                OutputDebugStringF("ProcessMessages(%s, %u bytes) : Exception '%s' caught\n", strCommand.c_str(),
                    nMessageSize, e.what());
            } else {
                PrintExceptionContinue(&e, "ProcessMessages()");
            }
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (std::exception& e) {
            PrintExceptionContinue(&e, "ProcessMessages()");
        } catch (...) {
            PrintExceptionContinue(nullptr, "ProcessMessages()");
        }

        if (!fRet)
            OutputDebugStringF("ProcessMessage(%s, %u bytes) FAILED\n", strCommand.c_str(), nMessageSize);
        break;
    }

    // A peer marked for dropping keeps its queue; the socket thread drops it.
    if (!pfrom->fDisconnect)
        pfrom->EraseRecvMsgs(it);
    return fOk;
}
