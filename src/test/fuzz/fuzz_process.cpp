// Every payload that ProcessMessage handles, framed and handed to a fresh
// peer through the receive queue and ProcessMessages, as the message thread
// does, against the fixture chain. Each input starts from the same node:
// the pool, the orphan stores, the relay and request maps, the address
// manager, the bans, the alerts and the clock are put back after it, and a
// block that got into the chain makes the chain load again.
//
// Input: see FUZZ_PROCESS_COMMANDS and FuzzProcessFlags (chain_env_b.h).
#include "test/fuzz/chain_env_b.h"
#include "test/fuzz/fuzz.h"

#include "crypto/hash.h"
#include "net/messages.h"
#include "net/node.h"

#include <boost/thread/exceptions.hpp>

namespace {

// Messages per input, and calls of the message loop per message: a
// request for many blocks is served one block per call, and the rest may
// stay unserved.
const int MAX_MESSAGES = 8;
const int MAX_LOOP_CALLS = 16;

void TargetInit()
{
    FuzzChainState::Get();
}

std::string Frame(const std::string& strCommand, const std::vector<unsigned char>& vPayload)
{
    CDataStream ss(STREAM_NETWORK, PEER_INIT_VERSION);
    CMessageHeader hdr(strCommand.c_str(), (unsigned int)vPayload.size());
    const uint256 hash = Hash(vPayload.begin(), vPayload.end());
    std::memcpy(&hdr.nChecksum, hash.begin(), sizeof(hdr.nChecksum));
    ss << hdr;
    std::string s(ss.begin(), ss.end());
    s.append(vPayload.begin(), vPayload.end());
    return s;
}

// Receives one message and runs the loop until the peer's queues are
// served or the call budget is spent; what the node sends is dropped.
void Deliver(FuzzPeer& peer, const std::string& strCommand, const std::vector<unsigned char>& vPayload)
{
    CNode* pnode = peer.Node();
    const std::string strFrame = Frame(strCommand, vPayload);
    LOCK(pnode->cs_vRecvMsg);
    if (!pnode->ReceiveMsgBytes(strFrame.data(), (unsigned int)strFrame.size()))
        FuzzFail("a well-framed message was refused");
    for (int i = 0; i < MAX_LOOP_CALLS && !pnode->fDisconnect; i++) {
        if (pnode->vRecvMsg.empty() && pnode->vPendingGetData.empty())
            break;
        try {
            if (!ProcessMessages(pnode))
                FuzzFail("start bytes refused in a message framed with them");
        } catch (const boost::thread_interrupted&) {
            FuzzFail("interrupted outside a thread");
        }
        peer.Drain();
    }
    peer.Drain();
    // One message per call: a peer that is not leaving and has no requests
    // waiting has taken every message it got.
    if (!pnode->fDisconnect && pnode->vPendingGetData.empty() && !pnode->vRecvMsg.empty())
        FuzzFail("a received message stayed queued");
    // Handled, skipped or dropped, the messages left the receive limit's
    // count with their payloads.
    uint64 nCounted = 0;
    for (const CNetMessage& msg : pnode->vRecvMsg)
        nCounted += msg.QueueBytes();
    if (nCounted != pnode->nRecvQueueBytes)
        FuzzFail("the receive queue's count strayed from its messages");
}

std::vector<unsigned char> VersionPayload()
{
    struct in_addr ipMe, ipFrom;
    inet_pton(AF_INET, "198.51.100.20", &ipMe);
    inet_pton(AF_INET, "203.0.113.7", &ipFrom);
    CDataStream ss(STREAM_NETWORK, PEER_INIT_VERSION);
    ss << NET_PROTOCOL_VERSION << (uint64)SERVICE_NETWORK << GetAdjustedTime() << CAddress(CService(ipMe, 2333))
       << CAddress(CService(ipFrom, 2333)) << (uint64)0x1122334455667788ULL << std::string("/Peer:1.0/") << (int)12;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// What the handlers must leave however the messages went: the pool's
// spender index matches its transactions, and the orphan store keeps its
// back references, its size cap and its per-orphan size limit.
void CheckStores()
{
    LOCK(cs_main);
    {
        LOCK(mempool.cs);
        size_t nInputs = 0;
        for (const std::pair<const uint256, CTransaction>& item : mempool.mapPoolTx) {
            nInputs += item.second.vin.size();
            for (unsigned int i = 0; i < item.second.vin.size(); i++) {
                std::map<COutPoint, CInPoint>::const_iterator it = mempool.mapSpenders.find(item.second.vin[i].prevout);
                if (it == mempool.mapSpenders.end() || it->second.ptxSpender != &item.second || it->second.nInput != i)
                    FuzzFail("a pool transaction's input is not indexed to it");
            }
        }
        if (nInputs != mempool.mapSpenders.size())
            FuzzFail("the pool indexes spends of transactions it does not hold");
    }

    if (mapOrphanTransactions.size() > (size_t)DEFAULT_MAX_ORPHAN_TRANSACTIONS)
        FuzzFail("more orphans kept than allowed");
    size_t nRefs = 0;
    for (const std::pair<const uint256, CTransaction>& item : mapOrphanTransactions) {
        if (item.second.GetHash() != item.first)
            FuzzFail("an orphan stored under another txid");
        if (::GetSerializeSize(item.second, STREAM_NETWORK, NET_PROTOCOL_VERSION) > MAX_ORPHAN_TX_BYTES)
            FuzzFail("an orphan above the size limit was kept");
        std::set<uint256> setPrev;
        for (const CTxIn& txin : item.second.vin) {
            setPrev.insert(txin.prevout.txid);
            std::map<uint256, std::set<uint256> >::const_iterator it = mapOrphanTransactionsByPrev.find(txin.prevout.txid);
            if (it == mapOrphanTransactionsByPrev.end() || !it->second.count(item.first))
                FuzzFail("an orphan is missing from the index of what it spends");
        }
        nRefs += setPrev.size();
    }
    size_t nIndexed = 0;
    for (const std::pair<const uint256, std::set<uint256> >& item : mapOrphanTransactionsByPrev) {
        if (item.second.empty())
            FuzzFail("an empty set stays in the orphan index");
        nIndexed += item.second.size();
        for (const uint256& txid : item.second)
            if (!mapOrphanTransactions.count(txid))
                FuzzFail("the orphan index names a transaction not stored");
    }
    if (nIndexed != nRefs)
        FuzzFail("the orphan index holds references no orphan has");
}

} // namespace

QM_FUZZ_TARGET_INIT(TargetInit)
{
    uint8_t nFlags = 0;
    input.ReadByte(nFlags);

    fBloomFilters = !(nFlags & FUZZ_NO_BLOOM);
    fImporting = (nFlags & FUZZ_IMPORTING) != 0;
    {
        FuzzPeer peer((nFlags & FUZZ_INBOUND) != 0);
        peer.Drain();
        if (nFlags & FUZZ_HANDSHAKE) {
            Deliver(peer, "version", VersionPayload());
            if (!(nFlags & FUZZ_NO_VERACK))
                Deliver(peer, "verack", std::vector<unsigned char>());
        }

        uint8_t nCommand;
        for (int n = 0; n < MAX_MESSAGES && !peer->fDisconnect && input.ReadByte(nCommand); n++) {
            uint8_t nLo = 0, nHi = 0;
            input.ReadByte(nLo);
            input.ReadByte(nHi);
            std::vector<unsigned char> vPayload;
            const size_t nLen = (size_t)nLo | (size_t)nHi << 8;
            if (!input.ReadBytes(nLen, vPayload))
                vPayload = input.ReadRest();
            Deliver(peer, FUZZ_PROCESS_COMMANDS[nCommand % FUZZ_PROCESS_COMMAND_COUNT], vPayload);
        }
    }
    CheckStores();
    fImporting = false;
    fBloomFilters = true;
    FuzzChainState::Get().Reset();
}
