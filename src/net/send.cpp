#include "net/send.h"

#include "chain/checkpoints.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/merkle.h"
#include "crypto/hash.h"
#include "net/inventory.h"
#include "net/local.h"
#include "net/messages.h"
#include "net/node.h"
#include "support/util.h"
#include "support/version.h"
#include "wallet/wallet.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <vector>

std::map<CInv, CDataStream> mapRelay;
std::deque<std::pair<int64, CInv> > vRelayExpiration;
CRecursiveMutex cs_mapRelay;

namespace {

// The bytes of a serialized record, written as they are.
CFlatData RawBytes(const CDataStream& ss)
{
    char* pbegin = const_cast<char*>(ss.data());
    return CFlatData(pbegin, pbegin + ss.size());
}

// Whether a registered wallet made this transaction; the first wallet that
// holds it answers.
bool IsCreatedHere(const uint256& hash)
{
    for (CWalletInterface* pwallet : setpwalletRegistered) {
        CWalletTx wtx;
        if (pwallet->GetTransaction(hash, wtx))
            return wtx.fCreatedHere != 0;
    }
    return false;
}

} // namespace

//
// Transaction relay
//
void RelayTransaction(const CTransaction& tx, const uint256& hash)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss.reserve(10000);
    ss << tx;
    RelayTransaction(tx, hash, ss);
}

void RelayTransaction(const CTransaction& tx, const uint256& hash, const CDataStream& ss)
{
    const CInv inv(INV_TX, hash);
    {
        LOCK(cs_mapRelay);
        // Expiry runs only here, so that it costs nothing between relays.
        const int64 nNow = GetTime();
        while (!vRelayExpiration.empty() && vRelayExpiration.front().first < nNow) {
            mapRelay.erase(vRelayExpiration.front().second);
            vRelayExpiration.pop_front();
        }
        // An item relayed again keeps its first bytes.
        mapRelay.insert(std::make_pair(inv, ss));
        vRelayExpiration.push_back(std::make_pair(nNow + RELAY_EXPIRY_SECONDS, inv));
    }

    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        LOCK(pnode->cs_filter);
        if (!pnode->fRelayTx)
            continue;
        if (pnode->pfilter == nullptr || pnode->pfilter->IsRelevantAndUpdate(tx, hash))
            pnode->PushInventory(inv);
    }
}

//
// Serving "getdata"
//
void ProcessGetData(CNode* pfrom)
{
    std::deque<CInv>::iterator it = pfrom->vPendingGetData.begin();
    std::vector<CInv> vNotFound;
    const uint64 nSendLimit = SendQueueLimit();

    while (it != pfrom->vPendingGetData.end()) {
        if (pfrom->nSendSize >= nSendLimit)
            break;
        // A peer that asks for blocks faster than it reads them waits until
        // its socket has taken 80 bytes per block it requested.
        if ((uint64)80 * (uint64)pfrom->nBlocksRequested > pfrom->nBytesSent)
            break;

        boost::this_thread::interruption_point();
        const CInv& inv = *it;
        ++it;

        if (inv.nType == INV_BLOCK || inv.nType == INV_FILTERED_BLOCK) {
            std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(inv.hash);
            if (mi != mapBlockIndex.end()) {
                // Only a block we know counts toward the bytes the peer must
                // have taken: a hash we do not know is answered with nothing,
                // and fifty of them would stop the peer's messages until a
                // keep-alive ping happened to write enough.
                pfrom->nBlocksRequested++;
                CBlockIndex* pindex = mi->second;
                // Old side branches below the last checkpoint are of no use
                // to anyone and cost us disk reads.
                const CBlockIndex* pcheckpoint = Checkpoints::GetLastCheckpoint(mapBlockIndex);
                if (pcheckpoint != nullptr && pindex->nHeight < pcheckpoint->nHeight && !pindex->IsOnMainChain()) {
                    OutputDebugStringF("ProcessGetData(): ignoring request for old block that isn't in the main chain\n");
                } else {
                    CBlock block;
                    if (!block.ReadFromDisk(pindex)) {
                        // Whatever the read left in the block is not the
                        // block the peer asked for.
                        OutputDebugStringF("ProcessGetData(): cannot read block %s from disk, not sent\n",
                            inv.hash.ToString().c_str());
                    } else {
                        if (inv.nType == INV_BLOCK) {
                            pfrom->PushMessage("block", block);
                        } else {
                            LOCK(pfrom->cs_filter);
                            if (pfrom->pfilter != nullptr) {
                                CMerkleBlock merkleBlock(block, *pfrom->pfilter);
                                pfrom->PushMessage("merkleblock", merkleBlock);
                                // The matched transactions follow, except those
                                // the peer already has.
                                for (const std::pair<unsigned int, uint256>& match : merkleBlock.vMatches) {
                                    bool fKnown;
                                    {
                                        LOCK(pfrom->cs_inventory);
                                        fKnown = pfrom->setInventoryKnown.count(CInv(INV_TX, match.second)) != 0;
                                    }
                                    if (!fKnown)
                                        pfrom->PushMessage("tx", block.vtx[match.first]);
                                }
                            }
                        }

                        if (inv.hash == pfrom->hashGetBlocksContinue) {
                            // Our best block makes the peer ask for the next
                            // batch; sent even if the peer knows it.
                            std::vector<CInv> vInv(1, CInv(INV_BLOCK, hashBestChain));
                            pfrom->PushMessage("inv", vInv);
                            pfrom->hashGetBlocksContinue = 0;
                        }
                    }
                }
            }
        } else if (inv.IsKnownType()) {
            bool fPushed = false;
            {
                LOCK(cs_mapRelay);
                std::map<CInv, CDataStream>::const_iterator mi = mapRelay.find(inv);
                if (mi != mapRelay.end()) {
                    pfrom->PushMessage(inv.GetCommand(), RawBytes(mi->second));
                    fPushed = true;
                }
            }
            if (!fPushed && inv.nType == INV_TX) {
                LOCK(mempool.cs);
                std::map<uint256, CTransaction>::const_iterator mi = mempool.mapPoolTx.find(inv.hash);
                if (mi != mempool.mapPoolTx.end()) {
                    pfrom->PushMessage("tx", mi->second);
                    fPushed = true;
                }
            }
            if (!fPushed)
                vNotFound.push_back(inv);
        }

        // The wallets count how often their transactions are asked for.
        Inventory(inv.hash);

        // One block per call, so that the other peers get their turn.
        if (inv.nType == INV_BLOCK || inv.nType == INV_FILTERED_BLOCK)
            break;
    }

    pfrom->vPendingGetData.erase(pfrom->vPendingGetData.begin(), it);

    if (!vNotFound.empty())
        pfrom->PushMessage("notfound", vNotFound);
}

//
// The send pass
//
bool SendMessages(CNode* pto, bool fSendTrickle)
{
    // The message thread holds cs_vSend here, which everywhere else is taken
    // inside cs_main: waiting for cs_main could deadlock.
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain)
        return true;

    // Nothing goes out before the peer's "version".
    if (pto->nVersion == 0)
        return true;

    // Keep-alive: a ping after half an hour of silence.
    if (pto->nLastSend != 0 && GetTime() - pto->nLastSend > 30 * 60 && pto->vSendMsg.empty()) {
        uint64 nonce = 0;
        if (pto->nVersion > PING_NONCE_VERSION)
            pto->PushMessage("ping", nonce);
        else
            pto->PushMessage("ping");
    }

    // The first "getblocks" of the block-download peer waits for any import.
    if (pto->fStartSync && !fImporting && !fReindex) {
        pto->fStartSync = false;
        pto->PushGetBlocks(pindexBest, uint256(0));
    }

    // The wallets decide themselves whether a rebroadcast is due.
    if (!fReindex && !fImporting && !IsInitialBlockDownload()) {
        for (CWalletInterface* pwallet : setpwalletRegistered)
            pwallet->ResendWalletTransactions();
    }

    // Once a day every peer hears our address again; after the first time
    // the peers' known addresses are forgotten, so that relayed addresses
    // flow again too.
    static int64 nLastRebroadcast = 0;
    if (!IsInitialBlockDownload() && GetTime() - nLastRebroadcast > 24 * 60 * 60) {
        {
            LOCK(cs_vNodes);
            for (CNode* pnode : vNodes) {
                if (nLastRebroadcast != 0)
                    pnode->setAddrKnown.clear();
                if (!fNoListen) {
                    CAddress addr = GetLocalAddress(&pnode->addr);
                    if (addr.IsRoutable())
                        pnode->PushAddress(addr);
                }
            }
        }
        nLastRebroadcast = GetTime();
    }

    // Addresses go out only with the trickle.
    if (fSendTrickle) {
        std::vector<CAddress> vAddr;
        vAddr.reserve(std::min<size_t>(pto->vAddrToSend.size(), MAX_SEND_BATCH));
        for (const CAddress& addr : pto->vAddrToSend) {
            if (pto->setAddrKnown.insert(addr).second) {
                vAddr.push_back(addr);
                if (vAddr.size() >= MAX_SEND_BATCH) {
                    pto->PushMessage("addr", vAddr);
                    vAddr.clear();
                }
            }
        }
        pto->vAddrToSend.clear();
        if (!vAddr.empty())
            pto->PushMessage("addr", vAddr);
    }

    // Announcements. About one transaction in four, chosen by its hash alike
    // for every peer, goes to all peers at once; the others, and all of our
    // own, reach each peer only when it is the trickle peer, so that the
    // first peer to hear of a transaction says little about its origin.
    std::vector<CInv> vInv;
    {
        // Salts the choice above; separate from the address-relay salt.
        static uint256 hashSalt;

        LOCK(pto->cs_inventory);
        vInv.reserve(std::min<size_t>(pto->vInventoryToSend.size(), MAX_SEND_BATCH));
        std::vector<CInv> vInvWait;
        for (const CInv& inv : pto->vInventoryToSend) {
            if (pto->setInventoryKnown.count(inv))
                continue;

            if (inv.nType == INV_TX && !fSendTrickle) {
                if (hashSalt == 0)
                    hashSalt = GetRandHash();
                uint256 hashRand = inv.hash ^ hashSalt;
                hashRand = Hash(hashRand.begin(), hashRand.end());
                bool fTrickleWait = (*hashRand.begin() & 3) != 0;
                if (!fTrickleWait)
                    fTrickleWait = IsCreatedHere(inv.hash);
                if (fTrickleWait) {
                    vInvWait.push_back(inv);
                    continue;
                }
            }

            if (pto->setInventoryKnown.insert(inv).second) {
                vInv.push_back(inv);
                if (vInv.size() >= MAX_SEND_BATCH) {
                    pto->PushMessage("inv", vInv);
                    vInv.clear();
                }
            }
        }
        pto->vInventoryToSend.swap(vInvWait);
    }
    if (!vInv.empty())
        pto->PushMessage("inv", vInv);

    // Requests that are due; later ones wait for a later pass.
    std::vector<CInv> vGetData;
    const int64 nNow = GetTime() * 1000000;
    while (!pto->mapAskFor.empty() && pto->mapAskFor.begin()->first <= nNow) {
        const CInv& inv = pto->mapAskFor.begin()->second;
        if (!AlreadyHave(inv)) {
            if (fDebugNet)
                OutputDebugStringF("sending getdata: %s\n", InvLogText(inv).c_str());
            vGetData.push_back(inv);
            if (vGetData.size() >= MAX_SEND_BATCH) {
                pto->PushMessage("getdata", vGetData);
                vGetData.clear();
            }
        }
        pto->mapAskFor.erase(pto->mapAskFor.begin());
    }
    if (!vGetData.empty())
        pto->PushMessage("getdata", vGetData);

    return true;
}
