// Transactions with their merkle branch: depth in the main chain, maturity
// of coinbases, the record's form, and entry into the memory pool.
#include "chain/merkle.h"

#include "chain/accept.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/validation.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/chain.h"
#include "test/common/script.h"
#include "test/common/test_quillmark.h"
#include "test/common/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A block of a coinbase and two other transactions whose merkle root the
// synthetic index entry at nHeight carries.
class MerkleTxTest : public NodeStateTest
{
protected:
    // Thirty entries at heights 0 to 29, so an entry at height h is 30 - h deep.
    TestChain chain{30};
    CBlock block;

    void SetUp() override
    {
        NodeStateTest::SetUp();
        block.vtx.push_back(MakeCoinbase(WHOLE_UNIT, 4, 1));
        // Each transaction spends a different made-up outpoint and pays a different amount, which
        // keeps the ids apart.
        for (unsigned char n = 1; n <= 2; n++) {
            CTransaction tx;
            tx.vin.push_back(CTxIn(COutPoint(uint256(n), 0)));
            tx.vout.push_back(CTxOut(n * WHOLE_UNIT, CScript() << OP_TRUE));
            block.vtx.push_back(tx);
        }
        // GetTxBranch reads the tree built here. Three leaves have two levels above them, so each
        // branch holds two hashes.
        block.BuildMerkleTree();
    }
    void TearDown() override
    {
        // The pool is global, and an entry left in it would change the depths seen by later tests.
        mempool.clear();
        NodeStateTest::TearDown();
    }

    // Transaction nTx of the block, placed in the index entry pindex.
    CMerkleTx InEntry(CBlockIndex* pindex, int nTx)
    {
        // The branch is checked against the root in the index entry, so the entry has to carry
        // this block's root. The id recorded below is the entry's own and not the hash of block,
        // because the depth lookup goes through the index.
        pindex->hashMerkleRoot = block.hashMerkleRoot = block.BuildMerkleTree();
        CMerkleTx mtx(block.vtx[nTx]);
        mtx.hashOfBlock = pindex->GetBlockHash();
        mtx.vBranch = block.GetTxBranch(nTx);
        mtx.nTxIndex = nTx;
        return mtx;
    }
};

// Checks depth as 30 - height, and maturity, which counts for coinbases only. They need a depth of
// 25: at height 6 a coinbase is 24 deep with one block to go, at height 5 it is done. Other
// transactions give 0 even at depth 1.
TEST_F(MerkleTxTest, DepthAndMaturityOnTheBestChain)
{
    struct Case {
        int nHeight;
        int nTx;
        int nDepth;
        int nToMaturity;
    };
    // The tip is at height 29.
    const std::vector<Case> vCases = {
        {29, 0, 1, 24}, {29, 2, 1, 0}, {6, 0, 24, 1}, {5, 0, 25, 0}, {0, 0, 30, 0}, {17, 1, 13, 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(strprintf("height %d tx %d", c.nHeight, c.nTx));
        const CMerkleTx mtx = InEntry(chain[c.nHeight], c.nTx);
        CBlockIndex* pindexRet = nullptr;
        EXPECT_EQ(mtx.GetDepthInMainChainINTERNAL(pindexRet), c.nDepth);
        EXPECT_EQ(pindexRet, chain[c.nHeight]);
        // Cleared so that the second call has to set the pointer itself.
        pindexRet = nullptr;
        EXPECT_EQ(mtx.GetDepthInMainChain(pindexRet), c.nDepth);
        EXPECT_EQ(pindexRet, chain[c.nHeight]);
        EXPECT_EQ(mtx.GetBlocksToMaturity(), c.nToMaturity);
    }
}

// Where no valid main chain block is found, the INTERNAL call gives 0 whether or not the pool
// holds the transaction. GetDepthInMainChain splits that 0: it stays 0 for a transaction in the
// pool and becomes -1 otherwise.
TEST_F(MerkleTxTest, WithoutAMainChainBlockOnlyThePoolCounts)
{
    // A sibling of the entry at height 21: the index knows it, but it is not on the best chain.
    CBlockIndex* pindexSide = chain.Add(chain[20], chain[21]->nTime, chain[21]->nBits);
    struct Case {
        const char* name;
        std::function<void(CMerkleTx&)> spoil;
    };
    // The last two cases keep a valid block but break the proof. The index says on which side each
    // branch hash is joined, so both another position's branch and the right branch read at index
    // 0 lead to a different root.
    const std::vector<Case> vCases = {
        {"no block", [](CMerkleTx& m) { m.hashOfBlock = 0; }},
        {"no index in the block", [](CMerkleTx& m) { m.nTxIndex = -1; }},
        {"unknown block", [](CMerkleTx& m) { m.hashOfBlock = uint256(0xdeadbeefULL); }},
        {"block off the main chain", [&](CMerkleTx& m) { m.hashOfBlock = pindexSide->GetBlockHash(); }},
        {"branch of another position", [&](CMerkleTx& m) { m.vBranch = block.GetTxBranch(2); }},
        {"index of another position", [](CMerkleTx& m) { m.nTxIndex = 0; }},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        CMerkleTx mtx = InEntry(chain[20], 1);
        if (c.spoil)
            c.spoil(mtx);
        CBlockIndex* pindexRet = nullptr;
        EXPECT_EQ(mtx.GetDepthInMainChainINTERNAL(pindexRet), 0);
        EXPECT_EQ(mtx.GetDepthInMainChain(pindexRet), -1);
        EXPECT_EQ(pindexRet, nullptr);
        {
            // Inserted directly, without the acceptance checks, because the transaction spends an
            // outpoint that was made up.
            LOCK(mempool.cs);
            mempool.addUnchecked(mtx.GetHash(), mtx);
        }
        EXPECT_EQ(mtx.GetDepthInMainChain(pindexRet), 0);
        EXPECT_EQ(pindexRet, nullptr);
        // Each case uses the same transaction, so an entry left behind would turn the next case's
        // -1 into 0.
        mempool.clear();
    }

    // A coinbase found nowhere is as far from maturity as can be.
    CMerkleTx mtxCoinbase(block.vtx[0]);
    // The depth is -1 here, and 25 - (-1) = 26.
    EXPECT_EQ(mtxCoinbase.GetBlocksToMaturity(), 26);
}

TEST_F(MerkleTxTest, RecordFormAndReadingChecksTheBranchAgain)
{
    const CMerkleTx mtx = InEntry(chain[27], 2);
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << mtx;
    CDataStream ssTx(STREAM_DISK, CLIENT_VERSION_NUMBER);
    // The cast to the base class writes the plain transaction, whose length marks where the merkle
    // fields begin in ss.
    ssTx << *(const CTransaction*)&mtx;
    std::string strTail = HexStr(ss.begin() + ssTx.size(), ss.end());
    // The block id, two branch hashes, the index as four bytes.
    ASSERT_EQ(mtx.vBranch.size(), 2u);
    EXPECT_EQ(strTail, HexStr(mtx.hashOfBlock.begin(), mtx.hashOfBlock.end()) + "02" +
                           HexStr(mtx.vBranch[0].begin(), mtx.vBranch[0].end()) +
                           HexStr(mtx.vBranch[1].begin(), mtx.vBranch[1].end()) + "02000000");
    EXPECT_EQ(HexStr(ss.begin(), ss.begin() + ssTx.size()), HexStr(ssTx.begin(), ssTx.end()));

    CMerkleTx mtxNone(block.vtx[1]);
    CDataStream ssNone(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ssNone << mtxNone;
    // The last 37 bytes are a zero block id (32), an empty branch (1) and the index -1 (4).
    EXPECT_EQ(HexStr(ssNone.end() - 37, ssNone.end()), std::string(64, '0') + "00" + "ffffffff");

    // Once checked, an object keeps its verdict; a record read into it
    // brings a new branch that has to be checked afresh.
    CMerkleTx mtxRead;
    CDataStream ssCopy(ss);
    ssCopy >> mtxRead;
    // Height 27 under a tip at 29 is 3 deep. The call also leaves mtxRead with a passed check,
    // which the second read below has to undo.
    EXPECT_EQ(mtxRead.GetDepthInMainChain(), 3);
    CMerkleTx mtxBad = mtx;
    mtxBad.vBranch[0] = uint256(1);
    CDataStream ssBad(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ssBad << mtxBad;
    // Read into the same object on purpose: block, index and transaction are unchanged, so a
    // verdict kept from before would still answer 3.
    ssBad >> mtxRead;
    EXPECT_EQ(mtxRead.vBranch, mtxBad.vBranch);
    EXPECT_EQ(mtxRead.GetDepthInMainChain(), -1);
}

// The wallet's way into the pool passes its two flags on and never asks
// for the refusal of a high fee.
class MerkleTxPoolTest : public NodeStateTest
{
protected:
    // Has to be declared before tip, which is built from chain.Tip(); members are initialized in
    // the order of declaration.
    TestChain chain{10};
    TestCoinsTip tip{chain.Tip()};
    TestSigner signer{FixedKey(1)};

    void TearDown() override
    {
        mempool.clear();
        NodeStateTest::TearDown();
    }

    // Funds a new coin of 20 units and spends it back to the same script, leaving nFee as the
    // difference between input and output.
    CTransaction Pay(int64 nFee)
    {
        const int64 nIn = 20 * WHOLE_UNIT;
        const COutPoint prevout(tip.Fund(signer.scriptPubKey, {nIn}).GetHash(), 0);
        return signer.Spend({prevout}, {CTxOut(nIn - nFee, signer.scriptPubKey)});
    }
};

TEST_F(MerkleTxPoolTest, AcceptToMemoryPoolForwardsItsFlags)
{
    struct Case {
        const char* name;
        int64 nFee;
        bool fUnknownInput;
        bool fCheckInputs;
        bool fLimitFree;
        bool fAccepted;
    };
    const std::vector<Case> vCases = {
        {"a fee of a thousand relay fees and more", 1000 * 100000 + 1, false, true, true, true},
        {"free, limited by the relay limiter", 0, false, true, true, false},
        {"free, unlimited", 0, false, true, false, true},
        {"unknown input, checked", 100000, true, true, true, false},
        {"unknown input, unchecked", 100000, true, false, true, true},
    };
    // Leaves no allowance for free transactions, so with fLimitFree set a free one is refused at
    // once, whatever was relayed before.
    ForceSetArg("-limitfreerelay", "0");
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        CTransaction tx = Pay(c.nFee);
        if (c.fUnknownInput) {
            tx.vin.push_back(CTxIn(COutPoint(uint256(0xfeedULL), 0)));
            // The added input changes what the first signature covers, so the transaction is
            // signed again.
            signer.Sign(tx);
        }
        CMerkleTx mtx(tx);
        LOCK(cs_main);
        EXPECT_EQ(mtx.AcceptToMemoryPool(c.fCheckInputs, c.fLimitFree), c.fAccepted);
        EXPECT_EQ(mempool.exists(tx.GetHash()), c.fAccepted);
        mempool.clear();
    }
}

//
// Branches set from real blocks, with and without the block at hand.
//

class MerkleTxChainTest : public NodeChainTest
{
protected:
    static void Process(const std::string& strLabel)
    {
        // Works on a copy because ProcessBlock takes a pointer to a block it may change.
        CBlock block = FixtureBlock(strLabel);
        CValidationState state;
        LOCK(cs_main);
        ASSERT_TRUE(ProcessBlock(state, nullptr, &block)) << strLabel;
    }
};

TEST_F(MerkleTxChainTest, SetMerkleBranchFromTheBlockOrTheCoinSet)
{
    for (const char* pszLabel :
         {"main1", "main2", "main3", "main4", "main5", "main6", "main7", "main8", "main9", "main10", "main11", "main12"})
        Process(pszLabel);
    // A failed ASSERT inside Process only leaves Process and the loop goes on, so the tip is
    // checked here before anything relies on it.
    ASSERT_EQ(TipLabel(), "main12");

    struct Case {
        const char* name;
        const char* pszBlock;
        int nTx;
        bool fGiveBlock;
        int nDepth;
        int nTxIndex;
    };
    // Depths count from main12 at 1, so main9 is 4 deep and main6 is 7 deep.
    const std::vector<Case> vCases = {
        {"given block", "main6", 1, true, 7, 1},
        {"given block, coinbase", "main12", 0, true, 1, 0},
        // Unspent outputs: the coin set knows the height.
        {"from the coin set", "main12", 2, false, 1, 2},
        {"coinbase from the coin set", "main9", 0, false, 4, 0},
        // main1's coinbase is spent in full: nothing to find it by.
        {"spent transaction", "main1", 0, false, 0, -1},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        const CBlock& block = FixtureBlock(c.pszBlock);
        CMerkleTx mtx(block.vtx[c.nTx]);
        LOCK(cs_main);
        EXPECT_EQ(mtx.SetMerkleBranch(c.fGiveBlock ? &block : nullptr), c.nDepth);
        EXPECT_EQ(mtx.nTxIndex, c.nTxIndex);
        if (c.nTxIndex >= 0) {
            EXPECT_EQ(mtx.hashOfBlock, block.GetHash());
            EXPECT_EQ(mtx.vBranch, block.GetTxBranch(c.nTx));
            // The depth worked out from the stored branch has to agree with the one
            // SetMerkleBranch returned.
            EXPECT_EQ(mtx.GetDepthInMainChain(), c.nDepth);
        } else {
            EXPECT_EQ(mtx.hashOfBlock, uint256(0));
            EXPECT_TRUE(mtx.vBranch.empty());
        }
    }

    // A block that does not hold the transaction.
    CMerkleTx mtx(FixtureBlock("main6").vtx[1]);
    // A leftover hash, there to show that the failed call clears the branch.
    mtx.vBranch.push_back(uint256(5));
    DebugLogTail log;
    {
        LOCK(cs_main);
        EXPECT_EQ(mtx.SetMerkleBranch(&FixtureBlock("main7")), 0);
    }
    EXPECT_EQ(log.Read(), "ERROR: SetMerkleBranch() : couldn't find tx in block\n");
    EXPECT_EQ(mtx.nTxIndex, -1);
    EXPECT_TRUE(mtx.vBranch.empty());
}

TEST_F(MerkleTxChainTest, TransactionsOfABlockThatLeftTheMainChain)
{
    for (const char* pszLabel :
         {"main1", "main2", "main3", "main4", "main5", "main6", "main7", "main8", "main9", "main10", "main11", "main12"})
        Process(pszLabel);
    const CBlock& blockMain12 = FixtureBlock("main12");
    CMerkleTx mtxConflict(FixtureConflictMainTx());
    CMerkleTx mtxKept(blockMain12.vtx[2]);
    {
        // Both branches are set while main12 is still the tip, so each transaction is 1 deep
        // before the fork arrives.
        LOCK(cs_main);
        EXPECT_EQ(mtxConflict.SetMerkleBranch(&blockMain12), 1);
        EXPECT_EQ(mtxKept.SetMerkleBranch(&blockMain12), 1);
    }

    // The fork takes main12's place: its transactions count only while the
    // memory pool holds them.
    Process("fork1");
    Process("fork2");
    ASSERT_EQ(TipLabel(), "fork2");
    LOCK(cs_main);
    // A reorganization can put transactions of the disconnected block back into the pool, which
    // would give 0 in place of -1.
    mempool.clear();
    EXPECT_EQ(mtxConflict.GetDepthInMainChain(), -1);
    EXPECT_EQ(mtxKept.GetDepthInMainChain(), -1);
    {
        LOCK(mempool.cs);
        mempool.addUnchecked(mtxKept.GetHash(), mtxKept);
    }
    EXPECT_EQ(mtxKept.GetDepthInMainChain(), 0);
    // Setting the branch from a block off the main chain gives 0, and the pool entry still keeps
    // the depth at 0.
    EXPECT_EQ(mtxKept.SetMerkleBranch(&blockMain12), 0);
    EXPECT_EQ(mtxKept.GetDepthInMainChain(), 0);
    // fork1 lies directly under the tip fork2, hence a depth of 2.
    EXPECT_EQ(CMerkleTx(FixtureConflictForkTx()).SetMerkleBranch(&FixtureBlock("fork1")), 2);
}

} // namespace
