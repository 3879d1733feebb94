/*
 * Drives SendMessages, RelayTransaction and ProcessGetData and checks which messages a TestPeer is
 * sent and what stays queued. SendTest supplies a handshaken peer and a fresh chain under a mocked
 * clock; RelayTest builds on it, while GetDataTest feeds fixture blocks through ProcessBlock and
 * serves requests for them. Tests often fill a node's queues directly, run one pass and decode the
 * result. Sent() yields what went out since its previous call, so a result needed twice is kept in
 * a variable. fImporting, fNoListen and mapLocalHost are process-wide, and the tests that change
 * them put them back.
 */
#include "net/send.h"

#include "chain/accept.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/validation.h"
#include "net/bloom.h"
#include "net/inventory.h"
#include "net/local.h"
#include "net/node.h"
#include "test/common/chain.h"
#include "test/common/net.h"
#include "test/common/scripted_peer.h"
#include "test/common/test_quillmark.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs one send pass with the peer's cs_vSend held for its whole length. fSendTrickle makes this a
// pass that also sends queued addresses and held-back transactions.
bool SendPass(TestPeer& peer, bool fSendTrickle)
{
    LOCK(peer->cs_vSend);
    return SendMessages(peer.Node(), fSendTrickle);
}

// Joins the lists of all matching messages in sending order, so callers can compare announcements
// without caring how they were split into batches.
std::vector<CInv> InvsOf(const std::vector<TestPeer::Message>& vMessages, const std::string& strCommand)
{
    std::vector<CInv> v;
    for (const TestPeer::Message& msg : OfCommand(vMessages, strCommand)) {
        const std::vector<CInv> vInv = Decode<std::vector<CInv> >(msg.strPayload);
        v.insert(v.end(), vInv.begin(), vInv.end());
    }
    return v;
}

// Gives one entry count per message, which makes the batch limits visible. A command other than
// "addr" is decoded as inventory, so pass only commands whose payload is a CInv list.
std::vector<size_t> ListSizes(const std::vector<TestPeer::Message>& vMessages, const std::string& strCommand)
{
    std::vector<size_t> v;
    for (const TestPeer::Message& msg : OfCommand(vMessages, strCommand)) {
        if (strCommand == "addr")
            v.push_back(Decode<std::vector<CAddress> >(msg.strPayload).size());
        else
            v.push_back(Decode<std::vector<CInv> >(msg.strPayload).size());
    }
    return v;
}

// A wallet that holds the transactions it is given, marked as its own.
class OwnTxWallet : public RecordingWallet
{
public:
    std::set<uint256> setOwn;
    int nResends = 0;

    void ResendWalletTransactions() override { nResends++; }
    // Knows just the hashes in setOwn. Of wtx it sets only fCreatedHere, so the other fields keep
    // whatever the caller had.
    bool GetTransaction(const uint256& hash, CWalletTx& wtx) override
    {
        if (!setOwn.count(hash))
            return false;
        wtx.fCreatedHere = true;
        return true;
    }
};

} // namespace

// A handshaken peer and a chain whose tip is fresh, so that the node is out
// of its initial download.
class SendTest : public ChainPeerTest<TestChain>
{
protected:
    // Ahead of the real clock: request times handed out earlier in the
    // process never lie after it.
    static constexpr int64 nNow = 2000000000;

    // The clock is set first: the chain time is counted back from the same nNow, 300 seconds
    // before it, and the peer does its handshake under that clock.
    void SetUp() override
    {
        ChainMessageTest::SetUp();
        SetMockTime(nNow);
        pchain.reset(new TestChain(5, (unsigned int)(nNow - 300)));
        ppeer = NewPeer("203.0.113.7");
    }

    // The caller owns the peer. TestPeer's own arrow leads to its node, so with this pointer
    // (*p)->vAddrToSend is the node's queue while p->Sent() is a TestPeer call.
    static std::unique_ptr<TestPeer> NewPeer(const std::string& strIp)
    {
        std::unique_ptr<TestPeer> p(new TestPeer(strIp));
        p->Handshake();
        return p;
    }
};

TEST_F(SendTest, NothingBeforeTheVersionAndNothingWhileTheChainIsBusy)
{
    // No handshake here. That fStartSync is still set after the pass shows it did not start the
    // sync for this peer, although it reports true.
    TestPeer fresh("203.0.113.9");
    fresh->fStartSync = true;
    EXPECT_TRUE(SendPass(fresh, true));
    EXPECT_TRUE(fresh->fStartSync);
    EXPECT_TRUE(fresh.Sent().empty());

    // Another thread holds cs_main: the pass gives up at once.
    peer()->fStartSync = true;
    std::atomic<bool> fHeld(false), fRelease(false);
    // The lock has to sit in a second thread, and the pass may start only after fHeld is set, or
    // it could win the race for cs_main.
    std::thread holder([&] {
        LOCK(cs_main);
        fHeld = true;
        while (!fRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!fHeld)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A check that does not return on failure matters here: leaving the test before join() would
    // destroy a joinable thread and end the process.
    EXPECT_TRUE(SendPass(peer(), true));
    fRelease = true;
    holder.join();
    EXPECT_TRUE(peer()->fStartSync);
    EXPECT_TRUE(SendPass(peer(), true));
    EXPECT_FALSE(peer()->fStartSync);
}

TEST_F(SendTest, KeepAlivePing)
{
    struct Case {
        const char* name;
        int nVersion;
        int64 nSilentSeconds;
        bool fBacklog;
        bool fPing;
        size_t nPayload;
    };
    const std::vector<Case> vCases = {
        {"31 minutes: a ping with a zero nonce", NET_PROTOCOL_VERSION, 31 * 60, false, true, 8},
        {"an old peer gets an empty ping", 60000, 31 * 60, false, true, 0},
        {"29 minutes: none", NET_PROTOCOL_VERSION, 29 * 60, false, false, 0},
        {"a waiting send queue: none", NET_PROTOCOL_VERSION, 31 * 60, true, false, 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestPeer> p = NewPeer("203.0.113.10");
        p->Node()->nVersion = c.nVersion;
        if (c.fBacklog)
            FillSendBacklog(p->Node(), 1);
        // The clock moves only after the handshake, and nLastSend is then set to nNow, so the
        // silence is exactly nSilentSeconds whatever the handshake sent. The cases put the limit
        // between 1740 and 1860 seconds.
        SetMockTime(nNow + c.nSilentSeconds);
        p->Node()->nLastSend = nNow;
        EXPECT_TRUE(SendPass(*p, false));
        const std::vector<TestPeer::Message> vPings = OfCommand(p->Sent(), "ping");
        ASSERT_EQ(vPings.size(), c.fPing ? 1u : 0u);
        if (c.fPing) {
            EXPECT_EQ(vPings[0].strPayload, std::string(c.nPayload, '\0'));
        }
        SetMockTime(nNow);
    }
}

TEST_F(SendTest, FirstGetBlocksWaitsForTheImport)
{
    peer()->fStartSync = true;
    // While the import runs the pass leaves fStartSync set, so the request is put off, not lost:
    // the same flag triggers it on the first pass afterwards.
    fImporting = true;
    EXPECT_TRUE(SendPass(peer(), false));
    EXPECT_TRUE(peer()->fStartSync);
    EXPECT_TRUE(OfCommand(peer().Sent(), "getblocks").empty());

    fImporting = false;
    EXPECT_TRUE(SendPass(peer(), false));
    EXPECT_FALSE(peer()->fStartSync);
    const std::vector<TestPeer::Message> vGetBlocks = OfCommand(peer().Sent(), "getblocks");
    ASSERT_EQ(vGetBlocks.size(), 1u);
    CDataStream ss = PayloadStream(vGetBlocks[0].strPayload);
    CBlockLocator locator;
    uint256 hashStop;
    ss >> locator >> hashStop;
    // The locator starts at our tip, so the peer can answer from there on, and the zero stop hash
    // sets no end to the range.
    EXPECT_EQ(locator.vBlockHashes.front(), pchain->Tip()->GetBlockHash());
    EXPECT_EQ(hashStop, uint256(0));
}

TEST_F(SendTest, WalletsRebroadcastOutsideImportAndInitialDownload)
{
    // Constructing the wallet is enough for the passes to reach it; the test never hands it to the
    // node.
    OwnTxWallet wallet;
    EXPECT_TRUE(SendPass(peer(), false));
    EXPECT_EQ(wallet.nResends, 1);

    fImporting = true;
    EXPECT_TRUE(SendPass(peer(), false));
    fImporting = false;
    fReindex = true;
    EXPECT_TRUE(SendPass(peer(), false));
    fReindex = false;
    EXPECT_EQ(wallet.nResends, 1);

    // A new tip a day old: catching up again.
    {
        LOCK(cs_main);
        pchain->Extend((unsigned int)(nNow - 2 * 86400), pchain->Tip()->nBits);
    }
    // The tip is now 172800 seconds behind the clock, which counts as initial download, so the
    // resend hook is not called.
    EXPECT_TRUE(SendPass(peer(), false));
    EXPECT_EQ(wallet.nResends, 1);
}

TEST_F(SendTest, OurAddressIsRebroadcastDaily)
{
    // Far ahead of any other test's clock, so that the daily timer is due.
    const int64 nStart = 3000000000LL;
    SetMockTime(nStart);
    // The empty reset keeps two chains from existing at once: reset(new TestChain) by itself would
    // construct the new one first and only then destroy the old one.
    pchain.reset();
    pchain.reset(new TestChain(3, (unsigned int)(nStart - 60)));
    std::unique_ptr<TestPeer> pother = NewPeer("203.0.113.11");

    const CService addrLocal("198.51.100.30", 2333);
    {
        LOCK(cs_mapLocalHost);
        mapLocalHost[addrLocal].nScore = LOCALADDR_MANUAL;
        mapLocalHost[addrLocal].nPort = addrLocal.GetPort();
    }
    const CAddress addrKnown(CService("192.0.2.200", 2333));

    struct Step {
        const char* name;
        int64 nTime;
        bool fNoListenOn;
        bool fRebroadcast;
    };
    // 43200 seconds is within the day and 86401 is one second past it. The last step lies another
    // 86401 seconds after the third, so a rebroadcast is due again counted from that pass.
    const std::vector<Step> vSteps = {
        {"the first pass", nStart, false, true},
        {"half a day later: nothing", nStart + 43200, false, false},
        {"a day later: the known addresses are forgotten", nStart + 86401, false, true},
        {"without listening: forgotten, but no address of ours", nStart + 2 * 86401, true, true},
    };
    for (const Step& step : vSteps) {
        SCOPED_TRACE(step.name);
        SetMockTime(step.nTime);
        fNoListen = step.fNoListenOn;
        // Each step starts with an empty queue and addrKnown in the set, so what is found
        // afterwards comes from this step's pass alone.
        for (TestPeer* p : {&peer(), pother.get()}) {
            (*p)->vAddrToSend.clear();
            (*p)->setAddrKnown.insert(addrKnown);
        }
        // Only one peer gets a pass, yet both are checked: the daily rebroadcast reaches the other
        // node as well and is not tied to the peer being served.
        EXPECT_TRUE(SendPass(peer(), false));
        for (TestPeer* p : {&peer(), pother.get()}) {
            const bool fQueued = !(*p)->vAddrToSend.empty();
            EXPECT_EQ(fQueued, step.fRebroadcast && !step.fNoListenOn);
            if (fQueued) {
                EXPECT_EQ((CService)(*p)->vAddrToSend[0], addrLocal);
            }
            // What the first pass does to the known addresses is left open; the later steps check
            // that they are forgotten exactly when a rebroadcast is due.
            if (step.nTime != nStart) {
                EXPECT_EQ((*p)->setAddrKnown.count(addrKnown), step.fRebroadcast ? 0u : 1u);
            }
        }
    }
    fNoListen = false;
    LOCK(cs_mapLocalHost);
    mapLocalHost.erase(addrLocal);
}

TEST_F(SendTest, AddressesLeaveWithTheTrickleInBatches)
{
    std::vector<CAddress> vAddr;
    // The third octet is i / 250 and the last one i % 250 + 1, so all 2503 addresses differ; i =
    // 2502 gives 1.2.10.3.
    for (int i = 0; i < 2503; i++)
        vAddr.push_back(CAddress(CService(strprintf("1.2.%d.%d", i / 250, i % 250 + 1), 2333)));
    // Three of them the peer already has.
    for (int i = 0; i < 3; i++)
        peer()->setAddrKnown.insert(vAddr[i * 1000]);
    for (const CAddress& addr : vAddr)
        peer()->vAddrToSend.push_back(addr);

    EXPECT_TRUE(SendPass(peer(), false));
    EXPECT_TRUE(OfCommand(peer().Sent(), "addr").empty());
    // Without the trickle nothing is dropped either: the three known addresses are still in the
    // queue.
    EXPECT_EQ(peer()->vAddrToSend.size(), vAddr.size());

    EXPECT_TRUE(SendPass(peer(), true));
    const std::vector<TestPeer::Message> vSent = peer().Sent();
    // Known addresses are removed before the batches are cut: 2503 - 3 = 2500 gives 1000, 1000 and
    // 500. Cutting first would leave 999, 999 and 502.
    EXPECT_EQ(ListSizes(vSent, "addr"), (std::vector<size_t>{1000, 1000, 500}));
    std::vector<CAddress> vSentAddr;
    for (const TestPeer::Message& msg : OfCommand(vSent, "addr")) {
        const std::vector<CAddress> v = Decode<std::vector<CAddress> >(msg.strPayload);
        vSentAddr.insert(vSentAddr.end(), v.begin(), v.end());
    }
    std::vector<CAddress> vExpected;
    for (int i = 0; i < 2503; i++)
        if (i % 1000 != 0)
            vExpected.push_back(vAddr[i]);
    ASSERT_EQ(vSentAddr.size(), vExpected.size());
    for (size_t i = 0; i < vExpected.size(); i++)
        ASSERT_EQ((CService)vSentAddr[i], (CService)vExpected[i]) << i;
    EXPECT_TRUE(peer()->vAddrToSend.empty());
}

TEST_F(SendTest, TransactionAnnouncementsAreHeldForTheTrickle)
{
    std::vector<CInv> vTx;
    for (int i = 0; i < 1000; i++)
        vTx.push_back(CInv(INV_TX, GetRandHash()));
    const CInv invBlock(INV_BLOCK, pchain->Tip()->GetBlockHash());
    const CInv invKnown(INV_TX, GetRandHash());

    // Writing vInventoryToSend directly puts invKnown in the queue although the peer has it, so
    // the pass itself has to leave it out.
    auto Queue = [&](TestPeer& p) {
        p->AddInventoryKnown(invKnown);
        LOCK(p->cs_inventory);
        p->vInventoryToSend = vTx;
        p->vInventoryToSend.push_back(invBlock);
        p->vInventoryToSend.push_back(invKnown);
        // Queued twice, announced once.
        p->vInventoryToSend.push_back(invBlock);
    };

    // Not the trickle peer: the block and some transactions go now.
    Queue(peer());
    EXPECT_TRUE(SendPass(peer(), false));
    const std::vector<CInv> vSentA = InvsOf(peer().Sent(), "inv");
    ASSERT_EQ(std::count(vSentA.begin(), vSentA.end(), invBlock), 1);
    EXPECT_EQ(std::count(vSentA.begin(), vSentA.end(), invKnown), 0);
    std::set<uint256> setNow;
    for (const CInv& inv : vSentA)
        if (inv.nType == INV_TX)
            setNow.insert(inv.hash);
    // Built in the order of vTx, because the comparison below also checks that the held-back items
    // keep their queue order.
    std::vector<CInv> vWaiting;
    for (const CInv& inv : vTx)
        if (!setNow.count(inv.hash))
            vWaiting.push_back(inv);
    // One in four goes at once: 250 expected, the bounds lie almost six
    // standard deviations away.
    EXPECT_GT(setNow.size(), 170u);
    EXPECT_LT(setNow.size(), 330u);
    {
        LOCK(peer()->cs_inventory);
        EXPECT_EQ(peer()->vInventoryToSend, vWaiting);
    }

    // The choice is the same for every peer.
    std::unique_ptr<TestPeer> pother = NewPeer("203.0.113.12");
    Queue(*pother);
    EXPECT_TRUE(SendPass(*pother, false));
    std::set<uint256> setOther;
    for (const CInv& inv : InvsOf(pother->Sent(), "inv"))
        if (inv.nType == INV_TX)
            setOther.insert(inv.hash);
    // Equal sets for equal queues show that the choice follows from the transaction hash, not from
    // the peer or a fresh random draw.
    EXPECT_EQ(setOther, setNow);

    // The trickle peer gets the rest.
    EXPECT_TRUE(SendPass(peer(), true));
    EXPECT_EQ(InvsOf(peer().Sent(), "inv"), vWaiting);
    {
        LOCK(peer()->cs_inventory);
        EXPECT_TRUE(peer()->vInventoryToSend.empty());
    }

    // Our own transaction waits for the trickle, whatever its hash.
    OwnTxWallet wallet;
    // Taken from setNow, this hash went out at once for the other peers, so only the wallet's
    // claim on it can hold it back.
    const uint256 hashOwn = *setNow.begin();
    wallet.setOwn.insert(hashOwn);
    std::unique_ptr<TestPeer> pthird = NewPeer("203.0.113.13");
    Queue(*pthird);
    EXPECT_TRUE(SendPass(*pthird, false));
    const std::vector<CInv> vSentThird = InvsOf(pthird->Sent(), "inv");
    EXPECT_EQ(std::count(vSentThird.begin(), vSentThird.end(), CInv(INV_TX, hashOwn)), 0);
    // Everything else is chosen as for the first peer, so the announcement is shorter by exactly
    // this one transaction.
    EXPECT_EQ(vSentThird.size(), vSentA.size() - 1);
    EXPECT_TRUE(SendPass(*pthird, true));
    const std::vector<CInv> vTrickled = InvsOf(pthird->Sent(), "inv");
    EXPECT_EQ(std::count(vTrickled.begin(), vTrickled.end(), CInv(INV_TX, hashOwn)), 1);
}

TEST_F(SendTest, AnnouncementsAndRequestsGoInBatches)
{
    {
        LOCK(peer()->cs_inventory);
        for (int i = 0; i < 2500; i++)
            peer()->vInventoryToSend.push_back(CInv(INV_BLOCK, uint256(0x10000 + i)));
    }
    // The keys are due times in microseconds. Counting down from nNow makes all 2500 requests due
    // and keeps the keys distinct.
    for (int i = 0; i < 2500; i++)
        peer()->mapAskFor.insert(std::make_pair(nNow * 1000000 - i, CInv(INV_TX, uint256(0x20000 + i))));
    EXPECT_TRUE(SendPass(peer(), false));
    const std::vector<TestPeer::Message> vSent = peer().Sent();
    EXPECT_EQ(ListSizes(vSent, "inv"), (std::vector<size_t>{1000, 1000, 500}));
    EXPECT_EQ(ListSizes(vSent, "getdata"), (std::vector<size_t>{1000, 1000, 500}));
    EXPECT_TRUE(peer()->mapAskFor.empty());
}

TEST_F(SendTest, DueRequestsAreSentUnlessTheItemArrivedMeanwhile)
{
    const CInv invDue(INV_TX, uint256(0x301));
    // This block is already in the chain, so its request has nothing left to fetch and must vanish
    // without a "getdata".
    const CInv invArrived(INV_BLOCK, (*pchain)[2]->GetBlockHash());
    const CInv invLater(INV_TX, uint256(0x302));
    fDebugNet = true;
    {
        LOCK(cs_main);
        peer()->AskFor(invDue);
        peer()->AskFor(invArrived);
    }
    // Placed straight into the map with a due time one second ahead, 1000000 in the map's
    // microseconds, so the first pass must leave it.
    peer()->mapAskFor.insert(std::make_pair((nNow + 1) * 1000000, invLater));

    DebugLogTail log;
    EXPECT_TRUE(SendPass(peer(), false));
    fDebugNet = false;
    EXPECT_EQ(InvsOf(peer().Sent(), "getdata"), std::vector<CInv>{invDue});
    EXPECT_NE(log.Read().find("sending getdata: " + invDue.ToString() + "\n"), std::string::npos);
    ASSERT_EQ(peer()->mapAskFor.size(), 1u);
    EXPECT_EQ(peer()->mapAskFor.begin()->second, invLater);

    // The clock now equals the due time exactly, and that is enough for the request to go.
    SetMockTime(nNow + 1);
    EXPECT_TRUE(SendPass(peer(), false));
    EXPECT_EQ(InvsOf(peer().Sent(), "getdata"), std::vector<CInv>{invLater});
    // mapAlreadyAskedFor outlives the test. Only these two went through AskFor; invLater was
    // inserted into mapAskFor directly.
    mapAlreadyAskedFor.erase(invDue);
    mapAlreadyAskedFor.erase(invArrived);
}

//
// Transaction relay
//
class RelayTest : public SendTest
{
protected:
    // Each n gives another input and another value, thus another hash. The input names a made-up
    // transaction, which relaying accepts without looking it up.
    CTransaction Tx(int n)
    {
        CTransaction tx;
        tx.vin.push_back(CTxIn(COutPoint(uint256(0x900 + n), 0)));
        tx.vout.push_back(CTxOut(n + 1, CScript() << OP_TRUE));
        return tx;
    }

    std::vector<CInv> Queued(TestPeer& p)
    {
        LOCK(p->cs_inventory);
        return p->vInventoryToSend;
    }
};

TEST_F(RelayTest, AnnouncedToPeersThatWantTransactionsAndMatch)
{
    const CTransaction tx = Tx(1);
    const CInv inv(INV_TX, tx.GetHash());

    // One peer wants every transaction. Each of the others has one thing in its way: relaying
    // switched off, a filter that is still empty and matches nothing, or an item already known.
    std::unique_ptr<TestPeer> pwants = NewPeer("203.0.113.20");
    std::unique_ptr<TestPeer> pnoRelay = NewPeer("203.0.113.21");
    std::unique_ptr<TestPeer> pfiltered = NewPeer("203.0.113.22");
    std::unique_ptr<TestPeer> pknows = NewPeer("203.0.113.23");
    (*pwants)->fRelayTx = true;
    (*pnoRelay)->fRelayTx = false;
    (*pfiltered)->fRelayTx = true;
    {
        LOCK((*pfiltered)->cs_filter);
        (*pfiltered)->pfilter.reset(new CBloomFilter(10, 0.000001, 0, FILTER_UPDATE_NONE));
    }
    (*pknows)->fRelayTx = true;
    (*pknows)->AddInventoryKnown(inv);

    RelayTransaction(tx, tx.GetHash());
    EXPECT_EQ(Queued(*pwants), std::vector<CInv>{inv});
    EXPECT_TRUE(Queued(*pnoRelay).empty());
    EXPECT_TRUE(Queued(*pfiltered).empty());
    EXPECT_TRUE(Queued(*pknows).empty());

    // The filter learns the transaction: now it matches.
    {
        LOCK((*pfiltered)->cs_filter);
        (*pfiltered)->pfilter->insert(tx.GetHash());
    }
    RelayTransaction(tx, tx.GetHash());
    EXPECT_EQ(Queued(*pfiltered), std::vector<CInv>{inv});

    LOCK(cs_mapRelay);
    // Relaying twice still leaves one map entry, holding the transaction as serialized for the
    // network, ready to answer a "getdata".
    ASSERT_EQ(mapRelay.count(inv), 1u);
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << tx;
    EXPECT_EQ(mapRelay.find(inv)->second.str(), ss.str());
}

TEST_F(RelayTest, RelayedBytesExpireAfterFifteenMinutes)
{
    const CTransaction txA = Tx(1);
    const CTransaction txB = Tx(2);
    const CTransaction txC = Tx(3);
    const CInv invA(INV_TX, txA.GetHash());
    const CInv invB(INV_TX, txB.GetHash());

    RelayTransaction(txA, txA.GetHash());
    // Relayed again with other bytes 100 seconds later: the first bytes stay,
    // a second expiry is queued.
    SetMockTime(nNow + 100);
    CDataStream ssOther(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ssOther << txB;
    RelayTransaction(txA, txA.GetHash(), ssOther);
    SetMockTime(nNow + 200);
    RelayTransaction(txB, txB.GetHash());
    {
        LOCK(cs_mapRelay);
        // Expiries now stand at nNow + 900 and nNow + 1000 for txA and at nNow + 1100 for txB. The
        // exact count also needs the queue to be empty when the test starts.
        EXPECT_EQ(vRelayExpiration.size(), 3u);
        CDataStream ssA(STREAM_NETWORK, NET_PROTOCOL_VERSION);
        ssA << txA;
        EXPECT_EQ(mapRelay.find(invA)->second.str(), ssA.str());
    }

    struct Step {
        int64 nTime;
        bool fA;
        bool fB;
        size_t nExpiries; // after the relay of txC
    };
    // Each relay of txC adds an expiry. At 900 nothing is removed: 3 + 1 = 4. At 901 one goes and
    // one comes, so 4 again. At 1101 the entries for 1000 and 1100 go: 4 - 2 + 1 = 3. The one for
    // 1000 finds txA already gone.
    const std::vector<Step> vSteps = {
        {nNow + 900, true, true, 4},        // nothing is past its time yet
        {nNow + 901, false, true, 4},       // the first expiry of txA removes it
        {nNow + 1101, false, false, 3},     // every expired entry goes before txC is stored
    };
    for (const Step& step : vSteps) {
        SCOPED_TRACE(step.nTime - nNow);
        SetMockTime(step.nTime);
        RelayTransaction(txC, txC.GetHash());
        LOCK(cs_mapRelay);
        EXPECT_EQ(mapRelay.count(invA), step.fA ? 1u : 0u);
        EXPECT_EQ(mapRelay.count(invB), step.fB ? 1u : 0u);
        EXPECT_EQ(mapRelay.count(CInv(INV_TX, txC.GetHash())), 1u);
        EXPECT_EQ(vRelayExpiration.size(), step.nExpiries);
    }
}

//
// Serving "getdata"
//
class GetDataTest : public ChainPeerTest<TestNodeChain>
{
protected:
    void SetUp() override
    {
        ChainMessageTest::SetUp();
        fLogTimestamps = false;
        pchain.reset(new TestNodeChain());
        // The blocks go in one after another in chain order. The peer is created only after the
        // last one, so building the chain sends it nothing.
        for (const char* pszLabel : {"main1", "main2", "main3", "main4", "main5", "main6", "main7"}) {
            CValidationState state;
            CBlock block = FixtureBlock(pszLabel);
            LOCK(cs_main);
            ASSERT_TRUE(ProcessBlock(state, nullptr, &block)) << pszLabel;
        }
        ASSERT_EQ(hashBestChain, FixtureInfo("main7").hash);
        ppeer.reset(new TestPeer("203.0.113.7"));
        ppeer->Handshake();
    }

    static CInv Block(const std::string& strLabel, int nType = INV_BLOCK) { return CInv(nType, FixtureInfo(strLabel).hash); }

    // Queues the items as the "getdata" handler does, without serving them.
    void Queue(const std::vector<CInv>& vInv)
    {
        peer()->vPendingGetData.insert(peer()->vPendingGetData.end(), vInv.begin(), vInv.end());
    }

    // Makes one ProcessGetData call under cs_main and returns what it sent. A call serves at most
    // one block, so tests repeat this to work through a queue.
    std::vector<TestPeer::Message> Serve()
    {
        {
            LOCK(cs_main);
            ProcessGetData(peer().Node());
        }
        return peer().Sent();
    }

    static std::vector<std::string> Commands(const std::vector<TestPeer::Message>& v)
    {
        std::vector<std::string> vCommands;
        for (const TestPeer::Message& msg : v)
            vCommands.push_back(msg.strCommand);
        return vCommands;
    }
};

TEST_F(GetDataTest, OneBlockPerCallThenTheTransactionsInTheirTurn)
{
    // One transaction of the relay map, one of the pool.
    const CTransaction& txRelayed = FixtureBlock("main6").vtx[1];
    RelayTransaction(txRelayed, txRelayed.GetHash());
    CTransaction txPool;
    txPool.vin.push_back(CTxIn(COutPoint(uint256(0x123), 0)));
    txPool.vout.push_back(CTxOut(5, CScript() << OP_TRUE));
    {
        LOCK(mempool.cs);
        // addUnchecked skips validation, so a transaction with a made-up input can be in the pool.
        mempool.addUnchecked(txPool.GetHash(), txPool);
    }
    const CInv invRelayed(INV_TX, txRelayed.GetHash());
    const CInv invPool(INV_TX, txPool.GetHash());
    Queue({Block("main1"), Block("main2"), Block("main3"), invRelayed, invPool});

    for (const char* pszLabel : {"main1", "main2", "main3"}) {
        SCOPED_TRACE(pszLabel);
        const std::vector<TestPeer::Message> vSent = Serve();
        ASSERT_EQ(Commands(vSent), std::vector<std::string>{"block"});
        EXPECT_EQ(Decode<CBlock>(vSent[0].strPayload).GetHash(), FixtureInfo(pszLabel).hash);
    }
    // One is counted per block served. The fourth call finds only transactions left and answers
    // both at once.
    EXPECT_EQ(peer()->nBlocksRequested, 3);
    const std::vector<TestPeer::Message> vSent = Serve();
    ASSERT_EQ(Commands(vSent), (std::vector<std::string>{"tx", "tx"}));
    EXPECT_EQ(Decode<CTransaction>(vSent[0].strPayload).GetHash(), txRelayed.GetHash());
    EXPECT_EQ(Decode<CTransaction>(vSent[1].strPayload).GetHash(), txPool.GetHash());
    EXPECT_TRUE(peer()->vPendingGetData.empty());
}

TEST_F(GetDataTest, WhatCannotBeServed)
{
    const CInv invUnknownBlock(INV_BLOCK, uint256(0xb10c));
    const CInv invGone(INV_TX, uint256(0x7a));
    const CInv invGone2(INV_TX, uint256(0x7b));
    const CInv invOdd(5, uint256(0x7c));

    // An unknown block gets no answer at all, and does not count as
    // requested: nothing was sent that the peer must take.
    Queue({invUnknownBlock});
    EXPECT_TRUE(Serve().empty());
    EXPECT_EQ(peer()->nBlocksRequested, 0);
    EXPECT_TRUE(peer()->vPendingGetData.empty());

    // Transactions neither relayed nor pooled: one "notfound" for all of
    // them; an item of unknown type is skipped.
    Queue({invGone, invOdd, invGone2});
    const std::vector<TestPeer::Message> vSent = Serve();
    ASSERT_EQ(Commands(vSent), std::vector<std::string>{"notfound"});
    // The list keeps the request order and leaves out invOdd, which gets no answer of its own.
    EXPECT_EQ(Decode<std::vector<CInv> >(vSent[0].strPayload), (std::vector<CInv>{invGone, invGone2}));
}

TEST_F(GetDataTest, TheLastBlockOfAGetBlocksAnswerBringsOurBestBlock)
{
    peer()->hashGetBlocksContinue = FixtureInfo("main4").hash;
    Queue({Block("main4")});
    const std::vector<TestPeer::Message> vSent = Serve();
    ASSERT_EQ(Commands(vSent), (std::vector<std::string>{"block", "inv"}));
    // The "inv" leaves within the same ProcessGetData call, with no send pass, so it does not go
    // through the queue from which known items are dropped.
    EXPECT_EQ(Decode<std::vector<CInv> >(vSent[1].strPayload), std::vector<CInv>{Block("main7")});
    EXPECT_EQ(peer()->hashGetBlocksContinue, uint256(0));

    // The best block goes even to a peer known to have it.
    peer()->AddInventoryKnown(Block("main7"));
    peer()->hashGetBlocksContinue = FixtureInfo("main5").hash;
    Queue({Block("main5")});
    EXPECT_EQ(Commands(Serve()), (std::vector<std::string>{"block", "inv"}));
}

TEST_F(GetDataTest, PausesWhileThePeerIsBehind)
{
    struct Case {
        const char* name;
        int64 nBlocksRequested;
        bool fBacklog;
    };
    // At 80 bytes each, 1000000 requested blocks would need 80000000 bytes written, far more than
    // a new peer has been sent.
    const std::vector<Case> vCases = {
        {"fewer than 80 bytes written per requested block", 1000000, false},
        {"the send queue at its limit", 0, true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestPeer> p(new TestPeer("203.0.113.30"));
        (*p)->nBlocksRequested = c.nBlocksRequested;
        if (c.fBacklog)
            FillSendBacklog(p->Node(), SendQueueLimit());
        (*p)->vPendingGetData.push_back(Block("main1"));
        (*p)->vPendingGetData.push_back(CInv(INV_TX, uint256(0x44)));
        {
            LOCK(cs_main);
            ProcessGetData(p->Node());
        }
        // Both items stay queued for a later call, the transaction included: the pause comes
        // before anything is taken from the queue.
        EXPECT_EQ((*p)->vPendingGetData.size(), 2u);
        EXPECT_EQ((*p)->nBlocksRequested, c.nBlocksRequested);
        EXPECT_TRUE(OfCommand(p->Sent(), "block").empty());
    }
}

TEST_F(GetDataTest, AFilteredBlockSendsTheMatchesThePeerLacks)
{
    const CBlock& block = FixtureBlock("main7");
    ASSERT_EQ(block.vtx.size(), 3u);
    const uint256 hashKnown = block.vtx[1].GetHash();
    const uint256 hashNew = block.vtx[2].GetHash();
    {
        LOCK(peer()->cs_filter);
        // The filter is sized for 10 entries at a false positive rate of one in a million, so the
        // block's first transaction is all but sure not to match.
        peer()->pfilter.reset(new CBloomFilter(10, 0.000001, 0, FILTER_UPDATE_NONE));
        peer()->pfilter->insert(hashKnown);
        peer()->pfilter->insert(hashNew);
    }
    // A known transaction still counts as a match in the merkle tree, but its "tx" message is left
    // out.
    peer()->AddInventoryKnown(CInv(INV_TX, hashKnown));

    Queue({Block("main7", INV_FILTERED_BLOCK)});
    const std::vector<TestPeer::Message> vSent = Serve();
    ASSERT_EQ(Commands(vSent), (std::vector<std::string>{"merkleblock", "tx"}));
    CMerkleBlock merkleBlock = Decode<CMerkleBlock>(vSent[0].strPayload);
    EXPECT_EQ(merkleBlock.header.GetHash(), block.GetHash());
    std::vector<uint256> vMatched;
    // ExtractMatches rebuilds the root from the partial tree and collects the matched hashes in
    // block order, so a root equal to the block's ties those hashes to it.
    EXPECT_EQ(merkleBlock.tree.ExtractMatches(vMatched), block.hashMerkleRoot);
    EXPECT_EQ(vMatched, (std::vector<uint256>{hashKnown, hashNew}));
    EXPECT_EQ(Decode<CTransaction>(vSent[1].strPayload).GetHash(), hashNew);
    EXPECT_EQ(peer()->nBlocksRequested, 1);
}

TEST_F(GetDataTest, ABlockThatCannotBeReadIsNotSent)
{
    // The index entry points past the end of its file.
    CBlockIndex* pindex = mapBlockIndex[FixtureInfo("main2").hash];
    const unsigned int nOffsetGood = pindex->nDataOffset;
    pindex->nDataOffset = 0x7fffff00;
    Queue({Block("main2"), Block("main3")});

    DebugLogTail log;
    // The unreadable block ends the call just as a served one does: main3 has to wait although it
    // could be read.
    EXPECT_TRUE(Serve().empty());
    EXPECT_NE(log.Read().find("ProcessGetData(): cannot read block " + FixtureInfo("main2").hash.ToString() +
                              " from disk, not sent\n"),
              std::string::npos);
    pindex->nDataOffset = nOffsetGood;

    // The next call goes on with the next item.
    EXPECT_EQ(Commands(Serve()), std::vector<std::string>{"block"});
    EXPECT_TRUE(peer()->vPendingGetData.empty());
}

//
// A raw-protocol peer against a node object driven as its threads drive it.
//
TEST_F(GetDataTest, ScriptedPeerHearsOfANewBlockAndFetchesIt)
{
    TestPeer node("203.0.113.50");
    ScriptedPeer script(node.RemoteSocket());
    // No other thread drives this node: the pump lets it work while the script waits for its
    // messages. node is declared first and so outlives the reference the lambda holds.
    script.SetPump([&node] { DriveNode(node.Node()); });

    ASSERT_TRUE(script.Handshake(7)) << script.strError;
    EXPECT_EQ(script.nNodeVersion, NET_PROTOCOL_VERSION);
    EXPECT_TRUE(node->fHandshakeDone);

    // A new tip is announced to the peer, which asks for it.
    {
        CValidationState state;
        CBlock block = FixtureBlock("main8");
        LOCK(cs_main);
        ASSERT_TRUE(ProcessBlock(state, nullptr, &block));
    }
    uint256 hashAnnounced;
    ASSERT_TRUE(script.AwaitBlockAnnouncement(hashAnnounced)) << script.strError;
    EXPECT_EQ(hashAnnounced, FixtureInfo("main8").hash);
    CBlock block;
    ASSERT_TRUE(script.FetchBlock(hashAnnounced, block)) << script.strError;
    EXPECT_EQ(block.hashMerkleRoot, FixtureBlock("main8").hashMerkleRoot);
    EXPECT_EQ(node->nBlocksRequested, 1);
}
