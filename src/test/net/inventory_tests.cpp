/*
 * These tests hand encoded payloads to HandleChainMessage and check how the node reacts to
 * inventory, chain query, "mempool", transaction and block messages. The payload builders make the
 * input. The reaction is then read from the return value, the peer's ban score and queues, the
 * messages sent back, the debug log and the global maps. Those maps, the pool and flags such as
 * fImporting do not belong to a peer, so a fresh TestPeer per table row is not enough and the
 * loops also undo what they changed globally. The orphan tests send children before parents on
 * purpose, since arrival order decides which path the handler takes.
 */
#include "net/inventory.h"

#include "chain/accept.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "net/bloom.h"
#include "net/node.h"
#include "net/send.h"
#include "test/common/chain.h"
#include "test/common/net.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Pay leaves this much between its inputs and its output unless told otherwise. The double-spend
// row leaves twice as much, so that its transaction differs from the first spend of the same coin.
const int64 FEE = 100000;

std::string InvPayload(const std::vector<CInv>& vInv)
{
    return TestPeer::Payload(NET_PROTOCOL_VERSION, vInv);
}

// Serves both "getblocks" and "getheaders", which carry the same two fields in this order.
std::string LocatorPayload(const CBlockLocator& locator, const uint256& hashStop)
{
    return TestPeer::Payload(NET_PROTOCOL_VERSION, locator, hashStop);
}

struct GetBlocksRequest {
    CBlockLocator locator;
    uint256 hashStop;
};

// The "getblocks" requests the node sent.
std::vector<GetBlocksRequest> GetBlocksSent(TestPeer& peer)
{
    std::vector<GetBlocksRequest> v;
    for (const TestPeer::Message& msg : OfCommand(peer.Sent(), "getblocks")) {
        CDataStream ss = PayloadStream(msg.strPayload);
        GetBlocksRequest req;
        ss >> req.locator >> req.hashStop;
        // Nothing may follow the stop hash; an extra or longer field would leave bytes behind and
        // fail here.
        EXPECT_TRUE(ss.empty());
        v.push_back(req);
    }
    return v;
}

// Drops the int64 each item is filed under in mapAskFor, so that tests can compare the items
// without depending on it.
std::vector<CInv> AskedFor(TestPeer& peer)
{
    std::vector<CInv> v;
    for (const std::pair<const int64, CInv>& entry : peer->mapAskFor)
        v.push_back(entry.second);
    return v;
}

// An orphan block that waits for hashPrev; the orphan store owns it.
CBlock* AddOrphanBlock(const uint256& hashPrev, unsigned int nNonce)
{
    CBlock* pblock = new CBlock();
    pblock->hashPrevBlock = hashPrev;
    pblock->nNonce = nNonce;
    // The key is taken only after both fields are set, because the hash covers them. A block
    // changed after this point would stay filed under a hash it no longer has.
    mapOrphanBlocks[pblock->GetHash()] = pblock;
    // Both maps hold the same pointer, so a block must leave both of them before it is deleted.
    mapOrphanBlocksByPrev.insert(std::make_pair(hashPrev, pblock));
    return pblock;
}

} // namespace

//
// "inv"
//
class InvTest : public ChainMessageTest
{
protected:
    // The argument counts blocks and includes the genesis block, so the heights run from 0 to 4.
    TestChain chain{5};
    // Must stay declared after chain: members are built in declaration order, and this initializer
    // already reads chain.Tip().
    TestCoinsTip tip{chain.Tip()};
    TestPeer peer;
};

TEST_F(InvTest, NewItemsAreAskedForAndHeldBlocksBringTheirSuccessors)
{
    // Known transactions: one in the pool, one orphan, one in the chain state.
    CTransaction txPool;
    txPool.vin.push_back(CTxIn(COutPoint(uint256(0x501), 0)));
    txPool.vout.push_back(CTxOut(1, CScript()));
    {
        LOCK(mempool.cs);
        mempool.addUnchecked(txPool.GetHash(), txPool);
    }
    CTransaction txOrphan = txPool;
    // The lock time is the only difference from the pool transaction and is enough to give the
    // copy a hash of its own.
    txOrphan.nLockTime = 1;
    mapOrphanTransactions[txOrphan.GetHash()] = txOrphan;
    const uint256 hashCoins = tip.Fund(CScript(), {1}).GetHash();

    const CInv invNewTx(INV_TX, uint256(0x777));
    const CInv invNewBlock(INV_BLOCK, uint256(0x778));
    const CInv invPool(INV_TX, txPool.GetHash());
    const CInv invOrphan(INV_TX, txOrphan.GetHash());
    const CInv invCoins(INV_TX, hashCoins);
    const CInv invBlock1(INV_BLOCK, chain[1]->GetBlockHash());
    const CInv invBlock3(INV_BLOCK, chain[3]->GetBlockHash());
    // Type 9 is neither a transaction nor a block. AlreadyHave counts unknown types as held, so
    // this item is never asked for.
    const CInv invOdd(9, uint256(0x779));

    struct Case {
        const char* name;
        std::vector<CInv> vInv;
        bool fImporting;
        std::vector<CInv> vAsked;
        // The block whose successors are asked for, if any.
        int nForceHeight;
    };
    // The last block entry of a list decides whether a "getblocks" goes out. In the third row that
    // is invBlock3, although invOdd comes after it, so the request starts at height 3. In the
    // fourth row it is the unknown invNewBlock, so the held invBlock1 before it brings no request.
    const std::vector<Case> vCases = {
        {"new items are asked for", {invNewTx, invPool, invOrphan, invCoins, invNewBlock, invOdd}, false,
         {invNewTx, invNewBlock}, -1},
        {"nothing is asked for while importing", {invNewTx, invNewBlock}, true, {}, -1},
        {"the last held block brings what follows it", {invBlock1, invNewTx, invBlock3, invOdd}, false, {invNewTx}, 3},
        {"a new block after a held one: no request", {invBlock1, invNewBlock}, false, {invNewBlock}, -1},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        TestPeer p;
        fImporting = c.fImporting;
        EXPECT_TRUE(HandleChainMessage(p.Node(), "inv", InvPayload(c.vInv)));
        // The flag is global, so it is cleared right after the call and before the next row runs.
        fImporting = false;

        // The count is compared as well as the set below, because a set would hide an item that
        // was scheduled twice.
        EXPECT_EQ(AskedFor(p).size(), c.vAsked.size());
        for (const CInv& inv : c.vAsked)
            EXPECT_EQ(mapAlreadyAskedFor.count(inv), 1u);
        std::set<CInv> setAsked;
        for (const CInv& inv : AskedFor(p))
            setAsked.insert(inv);
        EXPECT_EQ(setAsked, std::set<CInv>(c.vAsked.begin(), c.vAsked.end()));
        // Being known to the peer does not depend on being asked for: items we hold, items of an
        // odd type and items that arrive during an import are all noted.
        for (const CInv& inv : c.vInv)
            EXPECT_EQ(p->setInventoryKnown.count(inv), 1u) << InvLogText(inv);

        const std::vector<GetBlocksRequest> vReq = GetBlocksSent(p);
        if (c.nForceHeight < 0) {
            EXPECT_TRUE(vReq.empty());
        } else {
            ASSERT_EQ(vReq.size(), 1u);
            // A locator lists its hashes from the newest block backwards, so the front one says
            // where the peer's answer should start.
            EXPECT_EQ(vReq[0].locator.vBlockHashes.front(), chain[c.nForceHeight]->GetBlockHash());
            EXPECT_EQ(vReq[0].hashStop, uint256(0));
        }
        // invNewTx and invNewBlock return in later rows. An entry left behind in this global map
        // would let the count check above pass without the handler doing anything.
        for (const CInv& inv : c.vAsked)
            mapAlreadyAskedFor.erase(inv);
    }
}

TEST_F(InvTest, AnOrphanBlockBringsTheBlocksUpToItsRoot)
{
    // b3 waits for b2, which waits for a block we do not know.
    CBlock* pb2 = AddOrphanBlock(uint256(0xdead), 2);
    // Filed under the hash of b2, so a walk back from b3 finds b2 and ends there: the parent of
    // b2, 0xdead, is not among the orphans.
    CBlock* pb3 = AddOrphanBlock(pb2->GetHash(), 3);

    EXPECT_TRUE(HandleChainMessage(peer.Node(), "inv", InvPayload({CInv(INV_BLOCK, pb3->GetHash())})));
    // b3 is stored as an orphan and so counts as held; the block itself is not requested a second
    // time.
    EXPECT_TRUE(peer->mapAskFor.empty());
    const std::vector<GetBlocksRequest> vReq = GetBlocksSent(peer);
    ASSERT_EQ(vReq.size(), 1u);
    EXPECT_EQ(vReq[0].locator.vBlockHashes.front(), chain.Tip()->GetBlockHash());
    // The stop hash is b2, the root of the stored orphans, not the announced b3. The blocks
    // missing between our tip and b2 are what the request is after.
    EXPECT_EQ(vReq[0].hashStop, pb2->GetHash());
}

TEST_F(InvTest, ListSizeCaps)
{
    struct Case {
        const char* pszCommand;
        size_t nEntries;
        bool fResult;
        int nScore;
    };
    // The limit itself is still allowed. A single entry more makes the handler return false and
    // costs the peer 20 points.
    const std::vector<Case> vCases = {
        {"inv", MAX_INV_ENTRIES, true, 0},
        {"inv", MAX_INV_ENTRIES + 1, false, 20},
        {"getdata", MAX_INV_ENTRIES, true, 0},
        {"getdata", MAX_INV_ENTRIES + 1, false, 20},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(std::string(c.pszCommand) + " " + std::to_string(c.nEntries));
        TestPeer p;
        // Items of a type nobody serves: known to everyone, never asked for.
        const std::vector<CInv> vInv(c.nEntries, CInv(9, uint256(1)));
        DebugLogTail log;
        EXPECT_EQ(HandleChainMessage(p.Node(), c.pszCommand, InvPayload(vInv)), c.fResult);
        EXPECT_EQ(p->nBanScore, c.nScore);
        // Also holds for the "getdata" that was accepted at the limit: entries of a type nobody
        // serves are not left waiting in the queue.
        EXPECT_TRUE(p->vPendingGetData.empty());
        if (!c.fResult) {
            EXPECT_NE(log.Read().find(strprintf("ERROR: message %s size() = %zu\n", c.pszCommand, c.nEntries)),
                      std::string::npos);
        } else if (std::string(c.pszCommand) == "inv") {
            EXPECT_EQ(p->setInventoryKnown.count(vInv[0]), 1u);
        }
    }
}

TEST_F(InvTest, AFloodThatFillsTheSendQueueIsCutOff)
{
    // A send limit of 1,000 bytes, so the cut-off lies above 2,000.
    ForceSetArg("-maxsendbuffer", "1");
    // One byte more than twice the 1,000-byte limit, so the backlog is already too large before
    // the first entry of the list is read.
    FillSendBacklog(peer.Node(), 2001);

    const std::vector<CInv> vInv = {CInv(INV_TX, uint256(0x901)), CInv(INV_TX, uint256(0x902))};
    DebugLogTail log;
    // The first entry is still handled despite the backlog, and the list is abandoned before the
    // second. The checks below rely on this: one item scheduled, 50 points, and a return value of
    // false.
    EXPECT_FALSE(HandleChainMessage(peer.Node(), "inv", InvPayload(vInv)));
    EXPECT_EQ(peer->nBanScore, 50);
    EXPECT_NE(log.Read().find("ERROR: send buffer size() = "), std::string::npos);
    // The entry before the cut was handled.
    ASSERT_EQ(AskedFor(peer).size(), 1u);
    EXPECT_EQ(AskedFor(peer)[0].hash, vInv[0].hash);
    mapAlreadyAskedFor.erase(vInv[0]);
}

TEST_F(InvTest, AnItemOfUnknownTypeIsLoggedWithoutThrowing)
{
    const CInv invOdd(7, uint256(0xabc));
    // GetCommand throws for a type it has no name for. A handler that used it unguarded for its
    // log text would let any peer raise an exception with one odd item.
    EXPECT_THROW(invOdd.GetCommand(), std::out_of_range);
    const std::string strItem = "unknown type 7 " + invOdd.hash.ToString();

    struct Case {
        const char* pszCommand;
        bool fDebugOn;
        std::string strLine;
    };
    // A one-item "getdata" is logged even without "-debug".
    const std::vector<Case> vCases = {
        {"getdata", false, "received getdata for: " + strItem + "\n"},
        {"inv", true, "  got inventory: " + strItem + "  have\n"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszCommand);
        TestPeer p;
        fDebug = c.fDebugOn;
        DebugLogTail log;
        EXPECT_TRUE(HandleChainMessage(p.Node(), c.pszCommand, InvPayload({invOdd})));
        fDebug = false;
        // The "inv" line ends in "have" because AlreadyHave reports unknown types as held, which
        // is also why mapAskFor stays empty below.
        EXPECT_NE(log.Read().find(c.strLine), std::string::npos) << log.Read();
        // Not served, not asked for, and no "notfound" either.
        EXPECT_TRUE(p->vPendingGetData.empty());
        EXPECT_TRUE(p->mapAskFor.empty());
        EXPECT_TRUE(p.Sent().empty());
    }
}

//
// "getblocks" and "getheaders"
//
class ChainQueryTest : public ChainMessageTest
{
protected:
    // Heights 0 to 2599. That leaves blocks over after both limits when an answer starts from the
    // genesis block: 500 announcements and 2,000 headers.
    TestChain chain{2600};
    TestPeer peer;

    // The newest hash in the locator is that of the block at nHeight, so an answer to it begins at
    // nHeight + 1.
    CBlockLocator At(int nHeight) const { return CBlockLocator(chain[nHeight]); }
};

TEST_F(ChainQueryTest, GetBlocksAnnouncesTheMainChainAfterTheLocator)
{
    // The only hash in it belongs to no block of the chain. The search for a common block then
    // falls back to the genesis block, and the answer starts at height 1.
    CBlockLocator locatorUnknown;
    locatorUnknown.vBlockHashes = {uint256(0xfeedbeef)};
    struct Case {
        const char* name;
        CBlockLocator locator;
        int nStopHeight; // -1: zero stop hash
        int nFirst;
        int nCount;
        // Whether hashGetBlocksContinue must name the last block announced. Reaching 500 sets it
        // even when no block is left after it, as the row that ends exactly at our best block
        // shows.
        bool fContinue;
    };
    // The counts follow from the heights. From 0 with a stop at 10, blocks 1 to 9 are announced,
    // which is 9, as the stop block is left out. From 2099 it is 2100 to 2599, exactly 500. From
    // 2200 it is 2201 to 2599, only 399.
    const std::vector<Case> vCases = {
        {"from our best block: nothing", At(2599), -1, 0, 0, false},
        {"a stop hash inside the range ends before it", At(0), 10, 1, 9, false},
        {"at most 500 blocks, the last marked", At(0), -1, 1, 500, true},
        {"exactly 500 to our best block", At(2099), -1, 2100, 500, true},
        {"fewer than 500: no mark", At(2200), -1, 2201, 399, false},
        {"an unknown locator starts after the genesis block", locatorUnknown, 5, 1, 4, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        TestPeer p;
        const uint256 hashStop = c.nStopHeight < 0 ? uint256(0) : chain[c.nStopHeight]->GetBlockHash();
        EXPECT_TRUE(HandleChainMessage(p.Node(), "getblocks", LocatorPayload(c.locator, hashStop)));
        LOCK(p->cs_inventory);
        // An assertion that ends the test, because the loop below indexes the queue up to nCount
        // and must not run past its end.
        ASSERT_EQ(p->vInventoryToSend.size(), (size_t)c.nCount);
        for (int i = 0; i < c.nCount; i++)
            ASSERT_EQ(p->vInventoryToSend[i], CInv(INV_BLOCK, chain[c.nFirst + i]->GetBlockHash())) << i;
        // A row without a mark expects zero here, so a value left by an earlier row would show;
        // the new peer in each row rules that out.
        EXPECT_EQ(p->hashGetBlocksContinue,
                  c.fContinue ? chain[c.nFirst + c.nCount - 1]->GetBlockHash() : uint256(0));
    }
}

TEST_F(ChainQueryTest, GetHeadersAnswers)
{
    struct Case {
        const char* name;
        CBlockLocator locator;
        uint256 hashStop;
        bool fAnswer;
        int nFirst;
        int nCount;
    };
    // Two differences from "getblocks" matter here. The stop block is included, so from height 0
    // with a stop at 3 the headers 1, 2 and 3 are sent. And a locator at our best block still gets
    // a "headers" message with no entries, while an unknown stop hash without a locator gets no
    // message at all.
    const std::vector<Case> vCases = {
        {"no locator, unknown stop hash: no answer", CBlockLocator(), uint256(0x4242), false, 0, 0},
        {"no locator: the stop block alone", CBlockLocator(), chain[7]->GetBlockHash(), true, 7, 1},
        {"past our best block: empty headers", At(2599), uint256(0), true, 0, 0},
        {"the stop block's header is the last", At(0), chain[3]->GetBlockHash(), true, 1, 3},
        {"at most 2000 headers", At(0), uint256(0), true, 1, 2000},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        TestPeer p;
        EXPECT_TRUE(HandleChainMessage(p.Node(), "getheaders", LocatorPayload(c.locator, c.hashStop)));
        const std::vector<TestPeer::Message> vSent = p.Sent();
        if (!c.fAnswer) {
            EXPECT_TRUE(vSent.empty());
            continue;
        }
        ASSERT_EQ(vSent.size(), 1u);
        ASSERT_EQ(vSent[0].strCommand, "headers");
        // Each entry: an 80-byte header and a zero transaction count.
        ASSERT_EQ(vSent[0].strPayload.size(), GetSizeOfCompactSize(c.nCount) + 81u * c.nCount);
        // Headers travel as blocks without transactions, so they decode as CBlock. In the row with
        // 2,000 headers the size just checked is 3 + 81 * 2000 = 162003 bytes, since a count above
        // 252 takes three bytes instead of one.
        const std::vector<CBlock> vHeaders = Decode<std::vector<CBlock> >(vSent[0].strPayload);
        for (int i = 0; i < c.nCount; i++) {
            const CBlockIndex* pindex = chain[c.nFirst + i];
            const CBlock& header = vHeaders[i];
            // pprev cannot be null here: the rows that return headers start at height 1 or 7, not
            // at the genesis block.
            EXPECT_EQ(header.hashPrevBlock, pindex->pprev->GetBlockHash());
            EXPECT_EQ(header.nTime, pindex->nTime);
            EXPECT_EQ(header.nBits, pindex->nBits);
            EXPECT_EQ(header.nVersion, pindex->nVersion);
            EXPECT_EQ(header.hashMerkleRoot, pindex->hashMerkleRoot);
            EXPECT_EQ(header.nNonce, pindex->nNonce);
            EXPECT_TRUE(header.vtx.empty());
        }
    }
}

//
// "mempool"
//
TEST_F(ChainMessageTest, MempoolAnswerIsCappedAndFiltered)
{
    {
        LOCK(mempool.cs);
        // More transactions than one "inv" may list. Each spends a different outpoint, so the
        // hashes differ and no entry replaces another; i + 1 keeps the previous hash from being
        // zero.
        for (unsigned int i = 0; i < 60000; i++) {
            CTransaction tx;
            tx.vin.push_back(CTxIn(COutPoint(uint256(i + 1), 0)));
            tx.vout.push_back(CTxOut(1, CScript() << OP_TRUE));
            mempool.addUnchecked(tx.GetHash(), tx);
        }
    }
    std::vector<uint256> vtxid;
    // Taken once the pool is full and not changed again, so that the answer can be compared entry
    // by entry: it must hold the first MAX_INV_ENTRIES hashes in this same order.
    mempool.queryHashes(vtxid);

    // A peer without a filter of its own hears of everything, up to the cap.
    TestPeer peer;
    EXPECT_TRUE(HandleChainMessage(peer.Node(), "mempool", ""));
    const std::vector<TestPeer::Message> vSent = peer.Sent();
    ASSERT_EQ(vSent.size(), 1u);
    ASSERT_EQ(vSent[0].strCommand, "inv");
    const std::vector<CInv> vInv = Decode<std::vector<CInv> >(vSent[0].strPayload);
    ASSERT_EQ(vInv.size(), MAX_INV_ENTRIES);
    for (size_t i = 0; i < vInv.size(); i++)
        ASSERT_EQ(vInv[i], CInv(INV_TX, vtxid[i]));

    // A filter that matches nothing: no answer at all.
    TestPeer peerFiltered;
    {
        LOCK(peerFiltered->cs_filter);
        // Nothing is inserted, so no bit is set and every transaction is turned down. A
        // default-built filter would not do here: it has no bytes and matches everything.
        peerFiltered->pfilter.reset(new CBloomFilter(10, 0.000001, 0, FILTER_UPDATE_NONE));
    }
    EXPECT_TRUE(HandleChainMessage(peerFiltered.Node(), "mempool", ""));
    // When the filter leaves nothing over, the node stays silent instead of sending an "inv" with
    // an empty list.
    EXPECT_TRUE(peerFiltered.Sent().empty());
}

//
// "tx" and the orphan transactions
//
class TxMessageTest : public ChainMessageTest
{
protected:
    TestChain chain{10};
    TestCoinsTip tip{chain.Tip()};
    TestSigner signer{FixtureKey(0)};
    TestPeer peer;
    // Hears what is relayed.
    TestPeer peerRelay{"203.0.113.8"};

    void SetUp() override
    {
        ChainMessageTest::SetUp();
        peerRelay->fRelayTx = true;
    }

    // Every call funds a new transaction. The test with two parents relies on this: with the same
    // coin twice, both parents would be one and the same transaction.
    COutPoint Coin(int64 nValue = 2 * WHOLE_UNIT)
    {
        return COutPoint(tip.Fund(signer.scriptPubKey, {nValue}).GetHash(), 0);
    }

    // A signed spend of the outpoints, each of nIn, to one output with the
    // fee left over.
    CTransaction Pay(const std::vector<COutPoint>& vPrevouts, int64 nIn = 2 * WHOLE_UNIT, int64 nFee = FEE)
    {
        // Takes every input to be worth nIn, so two inputs give 2 * nIn - nFee. When spending an
        // output made by Pay, pass its real value: it holds 2 * WHOLE_UNIT - FEE, and with the
        // default nIn the new output would be just as large and leave no fee at all.
        return signer.Spend(vPrevouts, {CTxOut(nIn * (int64)vPrevouts.size() - nFee, signer.scriptPubKey)});
    }

    // The result only says that the message was handled. It is true for orphans and for refused
    // transactions too, so tests must look at the pool, the orphan store or the ban score to learn
    // what became of the transaction.
    bool Send(const CTransaction& tx) { return HandleChainMessage(peer.Node(), "tx", TestPeer::Payload(NET_PROTOCOL_VERSION, tx)); }

    // Reads the relay peer's queue of items waiting to be sent, under the lock that guards it, so
    // no message has to go out first. An item queued twice shows up once.
    std::set<uint256> Announced()
    {
        std::set<uint256> set;
        LOCK(peerRelay->cs_inventory);
        for (const CInv& inv : peerRelay->vInventoryToSend)
            set.insert(inv.hash);
        return set;
    }

    // Every orphan is listed under each of its inputs' transactions and
    // nowhere else; no list is empty.
    void ExpectOrphanStoreConsistent()
    {
        size_t nRefs = 0;
        for (const std::pair<const uint256, CTransaction>& orphan : mapOrphanTransactions) {
            // A set, because an orphan that spends two outputs of the same transaction is listed
            // under that transaction only once.
            std::set<uint256> setPrev;
            for (const CTxIn& txin : orphan.second.vin)
                setPrev.insert(txin.prevout.txid);
            for (const uint256& hashPrev : setPrev) {
                // Must end the check on failure: operator[] in the next line would otherwise add
                // an empty list for the missing hash and change the store under test.
                ASSERT_EQ(mapOrphanTransactionsByPrev.count(hashPrev), 1u);
                EXPECT_EQ(mapOrphanTransactionsByPrev[hashPrev].count(orphan.first), 1u);
            }
            nRefs += setPrev.size();
        }
        size_t nListed = 0;
        for (const std::pair<const uint256, std::set<uint256> >& entry : mapOrphanTransactionsByPrev) {
            EXPECT_FALSE(entry.second.empty());
            nListed += entry.second.size();
        }
        // The first loop shows that every reference an orphan needs is there. Equal totals then
        // rule out leftovers, such as a list that still names an erased orphan.
        EXPECT_EQ(nListed, nRefs);
    }
};

TEST_F(TxMessageTest, AChainOfOrphansFollowsItsParentInOneMessage)
{
    const CTransaction txParent = Pay({Coin()});
    // The parent's actual output value is passed on, so that each link of the chain pays the
    // normal fee.
    const CTransaction txChild = Pay({COutPoint(txParent.GetHash(), 0)}, txParent.vout[0].nValue);
    const CTransaction txGrandchild = Pay({COutPoint(txChild.GetHash(), 0)}, txChild.vout[0].nValue);
    // Stands for requests already made, so that the check at the end has entries whose removal it
    // can see.
    for (const CTransaction* ptx : {&txParent, &txChild, &txGrandchild})
        mapAlreadyAskedFor.insert(std::make_pair(CInv(INV_TX, ptx->GetHash()), 1));

    DebugLogTail log;
    // The youngest comes first, so that both descendants are stored while their inputs are still
    // unknown.
    EXPECT_TRUE(Send(txGrandchild));
    EXPECT_TRUE(Send(txChild));
    EXPECT_EQ(mapOrphanTransactions.size(), 2u);
    EXPECT_EQ(mempool.size(), 0u);
    ExpectOrphanStoreConsistent();
    EXPECT_TRUE(AlreadyHave(CInv(INV_TX, txChild.GetHash())));
    EXPECT_NE(log.Read().find("stored orphan tx " + txChild.GetHash().ToString() + " (mapsz 2)\n"), std::string::npos);

    EXPECT_TRUE(Send(txParent));
    // Taking in the parent releases the child, and taking in the child releases the grandchild,
    // all while the one message is handled. A single pass over the direct children would leave the
    // pool at 2.
    EXPECT_EQ(mempool.size(), 3u);
    EXPECT_TRUE(mapOrphanTransactions.empty());
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
    // The line for the parent shows a pool size of 1, so it is written before the orphans that
    // depend on it are tried.
    const std::string strLog = log.Read();
    EXPECT_NE(strLog.find("AcceptToMemoryPool: 203.0.113.7:2333  : accepted " + txParent.GetHash().ToString() +
                          " (poolsz 1)\n"),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("   accepted orphan tx " + txChild.GetHash().ToString() + "\n"), std::string::npos);
    EXPECT_NE(strLog.find("   accepted orphan tx " + txGrandchild.GetHash().ToString() + "\n"), std::string::npos);

    // All three are relayed and no longer awaited.
    EXPECT_EQ(Announced(), (std::set<uint256>{txParent.GetHash(), txChild.GetHash(), txGrandchild.GetHash()}));
    LOCK(cs_mapRelay);
    for (const CTransaction* ptx : {&txParent, &txChild, &txGrandchild}) {
        EXPECT_EQ(mapRelay.count(CInv(INV_TX, ptx->GetHash())), 1u);
        EXPECT_EQ(mapAlreadyAskedFor.count(CInv(INV_TX, ptx->GetHash())), 0u);
    }
    EXPECT_EQ(peer->nBanScore, 0);
}

TEST_F(TxMessageTest, AnOrphanWithTwoParentsWaitsForBoth)
{
    const CTransaction txParent1 = Pay({Coin()});
    const CTransaction txParent2 = Pay({Coin()});
    const int64 nIn = txParent1.vout[0].nValue;
    // nIn is the value of one input. Both parents pay the same amount, so the single figure fits
    // both.
    const CTransaction txOrphan = Pay({COutPoint(txParent1.GetHash(), 0), COutPoint(txParent2.GetHash(), 0)}, nIn);

    EXPECT_TRUE(Send(txOrphan));
    EXPECT_EQ(mapOrphanTransactionsByPrev.size(), 2u);
    ExpectOrphanStoreConsistent();

    // Sent again it is not stored twice, and says so nowhere.
    DebugLogTail logAgain;
    EXPECT_TRUE(Send(txOrphan));
    EXPECT_EQ(logAgain.Read().find("stored orphan tx"), std::string::npos);
    EXPECT_EQ(mapOrphanTransactions.size(), 1u);

    EXPECT_TRUE(Send(txParent1));
    // With one input still unknown the orphan has to stay, listed under both parents, including
    // the one that has just arrived. Dropping that reference early would fail the consistency
    // check below.
    EXPECT_EQ(mapOrphanTransactions.count(txOrphan.GetHash()), 1u);
    EXPECT_FALSE(mempool.exists(txOrphan.GetHash()));
    ExpectOrphanStoreConsistent();

    EXPECT_TRUE(Send(txParent2));
    EXPECT_TRUE(mempool.exists(txOrphan.GetHash()));
    EXPECT_TRUE(mapOrphanTransactions.empty());
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
}

TEST_F(TxMessageTest, AnOrphanRefusedWhenItsParentArrivesChargesNobody)
{
    const CTransaction txParent = Pay({Coin()});
    // Spends more than its input holds: refused with a score once its input
    // is known.
    const CTransaction txOrphan =
        signer.Spend({COutPoint(txParent.GetHash(), 0)}, {CTxOut(txParent.vout[0].nValue + 1, signer.scriptPubKey)});

    // As long as the parent is unknown the input value is too, so the excess cannot be judged yet
    // and the transaction is stored like any other orphan.
    EXPECT_TRUE(Send(txOrphan));
    EXPECT_EQ(mapOrphanTransactions.size(), 1u);
    DebugLogTail log;
    EXPECT_TRUE(Send(txParent));
    EXPECT_TRUE(mempool.exists(txParent.GetHash()));
    EXPECT_FALSE(mempool.exists(txOrphan.GetHash()));
    EXPECT_TRUE(mapOrphanTransactions.empty());
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
    EXPECT_NE(log.Read().find("   removed orphan tx " + txOrphan.GetHash().ToString() + "\n"), std::string::npos);
    // The orphan is judged while the parent's message is being handled. A score given at that
    // moment would fall on whoever delivered the parent, so none is given.
    EXPECT_EQ(peer->nBanScore, 0);
}

TEST_F(TxMessageTest, RefusedTransactionsAndTheirScores)
{
    CTransaction txCoinbase;
    // A null outpoint as the only input is what makes this a coinbase.
    txCoinbase.vin.push_back(CTxIn(COutPoint(), CScript() << OP_0 << OP_0));
    txCoinbase.vout.push_back(CTxOut(WHOLE_UNIT, signer.scriptPubKey));
    const COutPoint coinSpent = Coin();
    const CTransaction txFirst = Pay({coinSpent});
    ASSERT_TRUE(Send(txFirst));
    // Spends the same coin differently: refused silently, no score.
    const CTransaction txDouble = Pay({coinSpent}, 2 * WHOLE_UNIT, 2 * FEE);

    struct Case {
        const char* name;
        CTransaction tx;
        bool fLogged;
        int nScore;
    };
    const std::vector<Case> vCases = {
        {"a coinbase on its own", txCoinbase, true, 100},
        {"a double spend of a pool transaction", txDouble, false, 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        TestPeer p;
        DebugLogTail log;
        // Refusal does not make the handler return false; it shows in the pool, the score and the
        // log instead.
        EXPECT_TRUE(HandleChainMessage(p.Node(), "tx", TestPeer::Payload(NET_PROTOCOL_VERSION, c.tx)));
        EXPECT_FALSE(mempool.exists(c.tx.GetHash()));
        EXPECT_EQ(p->nBanScore, c.nScore);
        const std::string strLine =
            c.tx.GetHash().ToString() + " from 203.0.113.7:2333  was not accepted into the memory pool\n";
        // Compared in both directions: the line must appear for the coinbase and must be missing
        // for the double spend.
        EXPECT_EQ(log.Read().find(strLine) != std::string::npos, c.fLogged) << log.Read();
        // Neither transaction lacks a parent, so a refusal must not turn into an entry in the
        // orphan store.
        EXPECT_TRUE(mapOrphanTransactions.empty());
    }
}

TEST_F(TxMessageTest, OrphanStoreBound)
{
    struct Case {
        const char* pszOption; // nullptr: the default
        int nOrphans;
        size_t nKept;
        std::string strLog;
    };
    // Each row goes past its bound by sending one message at a time. With the default of 25, the
    // 26th and the 27th orphan each push one out, so the last message reports 1 and not 2. A bound
    // of 0 stores the orphan and removes it again at once, and a negative option behaves like 0.
    const std::vector<Case> vCases = {
        {nullptr, 27, 25, "mapOrphan overflow, removed 1 tx\n"},
        {"3", 4, 3, "mapOrphan overflow, removed 1 tx\n"},
        {"0", 1, 0, "mapOrphan overflow, removed 1 tx\n"},
        {"-5", 1, 0, "mapOrphan overflow, removed 1 tx\n"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszOption ? c.pszOption : "default");
        // Clears the option of the previous row.
        ResetTestArgs();
        if (c.pszOption)
            ForceSetArg("-maxorphantx", c.pszOption);
        // Both maps are emptied together; clearing only one would leave references without
        // orphans, or orphans without references.
        mapOrphanTransactions.clear();
        mapOrphanTransactionsByPrev.clear();
        std::string strLog;
        for (int i = 0; i < c.nOrphans; i++) {
            // A new tail for each message, so that strLog ends up with only the text written for
            // the last orphan.
            DebugLogTail log;
            EXPECT_TRUE(Send(Pay({COutPoint(uint256(0x10000 + i), 0)})));
            strLog = log.Read();
            // Checked after every message, because the bound has to hold at all times and not just
            // at the end.
            EXPECT_LE(mapOrphanTransactions.size(), c.nKept);
        }
        EXPECT_EQ(mapOrphanTransactions.size(), c.nKept);
        // The last orphan overflowed the store by one.
        EXPECT_NE(strLog.find(c.strLog), std::string::npos) << strLog;
        ExpectOrphanStoreConsistent();
    }
}

TEST_F(TxMessageTest, LargeOrphansAreNotKept)
{
    // About 6,000 bytes: many outputs.
    const CTransaction txLarge = signer.Spend({COutPoint(uint256(0x555), 0)},
                                              std::vector<CTxOut>(180, CTxOut(WHOLE_UNIT, signer.scriptPubKey)));
    const unsigned int nSize = ::GetSerializeSize(txLarge, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    // Guards the test itself: were the limit raised above this size, the transaction would be an
    // ordinary orphan and the checks below would no longer be about large ones.
    ASSERT_GT(nSize, MAX_ORPHAN_TX_BYTES);
    DebugLogTail log;
    EXPECT_TRUE(Send(txLarge));
    EXPECT_TRUE(mapOrphanTransactions.empty());
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
    EXPECT_NE(log.Read().find(strprintf("ignoring large orphan tx (size: %u, hash: %s)\n", nSize,
                                        txLarge.GetHash().ToString().c_str())),
              std::string::npos);
}

TEST_F(TxMessageTest, EvictionAndErasureKeepTheBackReferences)
{
    // Orphans that share parents, so that erasing one must leave the lists
    // of the others intact.
    const uint256 hashShared(0x600);
    // All 40 orphans share one parent, and i % 5 spreads them over five more, 8 to each. That
    // makes 80 references in 6 lists, so removing an orphan nearly always touches lists that
    // others still need.
    for (int i = 0; i < 40; i++) {
        CTransaction tx;
        tx.vin.push_back(CTxIn(COutPoint(hashShared, i)));
        tx.vin.push_back(CTxIn(COutPoint(uint256(0x700 + i % 5), 0)));
        tx.vout.push_back(CTxOut(i, CScript()));
        ASSERT_TRUE(AddOrphanTx(tx));
    }
    ExpectOrphanStoreConsistent();
    // Returns how many orphans were evicted: 40 - 30 = 10 here, and 0 once the store is within the
    // bound.
    EXPECT_EQ(LimitOrphanTxSize(30), 10u);
    EXPECT_EQ(mapOrphanTransactions.size(), 30u);
    ExpectOrphanStoreConsistent();
    EXPECT_EQ(LimitOrphanTxSize(30), 0u);

    EraseOrphanTx(uint256(0x12345)); // not stored: nothing happens
    // Taking them out one at a time passes through the moment when a list loses its last orphan.
    // The list itself has to go then, which the check after each step would notice.
    while (!mapOrphanTransactions.empty()) {
        EraseOrphanTx(mapOrphanTransactions.begin()->first);
        ExpectOrphanStoreConsistent();
    }
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
}

TEST_F(TxMessageTest, AlreadyHave)
{
    const CTransaction txPool = Pay({Coin()});
    ASSERT_TRUE(Send(txPool));
    const CTransaction txOrphan = Pay({COutPoint(uint256(0x801), 0)});
    ASSERT_TRUE(Send(txOrphan));
    // Only funded into the chain state and never sent, so neither the pool nor the orphan store
    // knows it.
    const uint256 hashChainTx = Coin().txid;
    CBlock* pblockOrphan = AddOrphanBlock(uint256(0x802), 1);

    struct Case {
        const char* name;
        CInv inv;
        bool fHave;
    };
    // The type decides where a hash is looked up, so the hash of an indexed block is unknown as a
    // transaction. For types that are never asked for the answer is true, which keeps the "inv"
    // handler from requesting them.
    const std::vector<Case> vCases = {
        {"pool transaction", CInv(INV_TX, txPool.GetHash()), true},
        {"orphan transaction", CInv(INV_TX, txOrphan.GetHash()), true},
        {"transaction of the chain state", CInv(INV_TX, hashChainTx), true},
        {"unknown transaction", CInv(INV_TX, uint256(0x803)), false},
        {"indexed block", CInv(INV_BLOCK, chain[4]->GetBlockHash()), true},
        {"orphan block", CInv(INV_BLOCK, pblockOrphan->GetHash()), true},
        {"unknown block", CInv(INV_BLOCK, uint256(0x804)), false},
        {"a block hash as a transaction", CInv(INV_TX, chain[4]->GetBlockHash()), false},
        {"filtered block: never asked for", CInv(INV_FILTERED_BLOCK, uint256(0x805)), true},
        {"unknown type", CInv(42, uint256(0x806)), true},
    };
    LOCK(cs_main);
    for (const Case& c : vCases)
        EXPECT_EQ(AlreadyHave(c.inv), c.fHave) << c.name;
}

//
// "block"
//
class BlockMessageTest : public ChainPeerTest<TestNodeChain>
{
protected:
    // Calls the setup of ChainMessageTest directly and then creates pchain and ppeer itself. The
    // chain comes first, so the peer is built with the node's chain already in place.
    void SetUp() override
    {
        ChainMessageTest::SetUp();
        fLogTimestamps = false;
        pchain.reset(new TestNodeChain());
        ppeer.reset(new TestPeer("203.0.113.7"));
    }

    bool SendBlock(const CBlock& block)
    {
        return HandleChainMessage(peer().Node(), "block", TestPeer::Payload(NET_PROTOCOL_VERSION, block));
    }
    static uint256 Hash(const std::string& strLabel) { return FixtureInfo(strLabel).hash; }
};

TEST_F(BlockMessageTest, OrphanBlocksAreFetchedThroughGetBlocks)
{
    for (const char* pszLabel : {"main1", "main2", "main3"})
        mapAlreadyAskedFor.insert(std::make_pair(CInv(INV_BLOCK, Hash(pszLabel)), 1));

    // main3 and main2 come before main1: each asks for the blocks from our
    // tip up to the first one missing.
    EXPECT_TRUE(SendBlock(FixtureBlock("main3")));
    EXPECT_TRUE(SendBlock(FixtureBlock("main2")));
    EXPECT_EQ(mapOrphanBlocks.size(), 2u);
    const std::vector<GetBlocksRequest> vReq = GetBlocksSent(peer());
    ASSERT_EQ(vReq.size(), 2u);
    // When main3 arrives its parent is not stored, so main3 is the root of its own orphans. The
    // same then goes for main2, whose parent main1 is missing; its request therefore stops at
    // main2, although main3 is waiting behind it.
    EXPECT_EQ(vReq[0].hashStop, Hash("main3"));
    EXPECT_EQ(vReq[1].hashStop, Hash("main2"));
    for (const GetBlocksRequest& req : vReq)
        EXPECT_EQ(req.locator.vBlockHashes.front(), hashGenesisBlock);
    // Being an orphan does not matter here: the peer sent the block, so it is noted as known to
    // that peer.
    EXPECT_TRUE(peer()->setInventoryKnown.count(CInv(INV_BLOCK, Hash("main3"))));

    DebugLogTail log;
    EXPECT_TRUE(SendBlock(FixtureBlock("main1")));
    EXPECT_NE(log.Read().find("received block " + Hash("main1").ToString() + "\n"), std::string::npos);
    // main1 connects to the genesis block and brings the stored main2 and main3 with it, so the
    // best chain moves three blocks within one message.
    EXPECT_EQ(hashBestChain, Hash("main3"));
    EXPECT_TRUE(mapOrphanBlocks.empty());
    EXPECT_TRUE(mapOrphanBlocksByPrev.empty());
    for (const char* pszLabel : {"main1", "main2", "main3"})
        EXPECT_EQ(mapAlreadyAskedFor.count(CInv(INV_BLOCK, Hash(pszLabel))), 0u) << pszLabel;
    EXPECT_EQ(peer()->nBanScore, 0);
}

TEST_F(BlockMessageTest, RefusedBlocksAndTheirScores)
{
    CBlock blockBadWork = FixtureBlock("main1");
    // Any change to the header gives a new hash, and this one no longer meets the target the block
    // claims.
    blockBadWork.nNonce ^= 1;
    // A copy of the last transaction keeps the merkle root and the hash:
    // the block may have been damaged on its way and is asked for again.
    CBlock blockDuplicate = FixtureBlock("main7");
    blockDuplicate.vtx.push_back(blockDuplicate.vtx.back());
    ASSERT_EQ(blockDuplicate.GetHash(), Hash("main7"));
    ASSERT_TRUE(SendBlock(FixtureBlock("main1")));

    struct Case {
        const char* name;
        CBlock block;
        int nScore;
        bool fAskAgain;
    };
    const std::vector<Case> vCases = {
        {"too little work", blockBadWork, 50, false},
        {"a duplicated transaction", blockDuplicate, 100, true},
        {"a block we hold", FixtureBlock("main1"), 0, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        TestPeer p("203.0.113.40");
        const CInv inv(INV_BLOCK, c.block.GetHash());
        // Entered as if the block had been requested, so that the check below can tell a removed
        // entry from one that was never there.
        mapAlreadyAskedFor.insert(std::make_pair(inv, 1));
        EXPECT_TRUE(HandleChainMessage(p.Node(), "block", TestPeer::Payload(NET_PROTOCOL_VERSION, c.block)));
        EXPECT_EQ(p->nBanScore, c.nScore);
        // A removed entry means that the block can be asked for again. That must happen only for
        // the damaged copy, whose hash may still belong to a good block; in the other two rows the
        // entry stays.
        EXPECT_EQ(mapAlreadyAskedFor.count(inv), c.fAskAgain ? 0u : 1u);
        mapAlreadyAskedFor.erase(inv);
    }
    // None of the three rows may move the best chain away from main1, which was accepted before
    // the loop.
    EXPECT_EQ(hashBestChain, Hash("main1"));
}

TEST_F(BlockMessageTest, ABlockDuringImportOrReindexIsIgnored)
{
    // The flags are global atomics, so the loop goes over their addresses and sets one at a time,
    // to show that either alone is enough.
    for (std::atomic<bool>* pf : {&fImporting, &fReindex}) {
        *pf = true;
        EXPECT_TRUE(SendBlock(FixtureBlock("main1")));
        *pf = false;
        // The block is neither indexed nor, below, noted as known to the peer, so the message is
        // dropped before both steps. An "inv" during an import is treated differently: its items
        // are still noted.
        EXPECT_EQ(mapBlockIndex.count(Hash("main1")), 0u);
        EXPECT_EQ(peer()->setInventoryKnown.count(CInv(INV_BLOCK, Hash("main1"))), 0u);
        EXPECT_EQ(peer()->nBanScore, 0);
    }
}
