// The fixture chain that the chain tests import: its shape, and that every
// block holds to the rules a node applies to it.
#include "test/common/test_quillmark.h"

#include "chain/main.h"
#include "script/script.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Test network: the blocks follow its genesis block and its work rule.
class FixtureChainTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        // GoogleTest calls only the most derived SetUp, so the base class's preparation has to be
        // called from here.
        NodeStateTest::SetUp();
        fTestNet = true;
    }
};

// Synthetic index entries over the fixture headers, genesis included.
class FixtureIndex
{
public:
    // Entries are built in file order, which works because each parent comes before its child: Get
    // finds the parent already filled in, so height and work can be added to it. The entries point
    // at hashes and parents held elsewhere, among them this object's own hashGenesis and
    // genesisEntry, so a copied FixtureIndex would still point into the one it was copied from.
    FixtureIndex() : hashGenesis(hashGenesisBlockTestNet)
    {
        const CBlock genesis = CreateGenesisBlock(true);
        Set(genesisEntry, &hashGenesis, nullptr, genesis);
        const std::vector<FixtureEntry>& vEntries = FixtureEntries();
        for (size_t i = 0; i < vEntries.size(); i++)
            Set(mapEntries[vEntries[i].strLabel], &vEntries[i].hash, Get(vEntries[i].strParent), FixtureBlocks()[i]);
    }

    // Returns nullptr for an unknown label. It uses find rather than operator[], so a lookup never
    // adds an empty entry. The pointer stays owned by this object.
    CBlockIndex* Get(const std::string& strLabel)
    {
        if (strLabel == "genesis")
            return &genesisEntry;
        std::map<std::string, CBlockIndex>::iterator it = mapEntries.find(strLabel);
        return it == mapEntries.end() ? nullptr : &it->second;
    }

private:
    uint256 hashGenesis;
    CBlockIndex genesisEntry;
    // Must be a container whose elements stay put: the pprev pointers lead into it while later
    // entries are still being inserted. A map guarantees that, a growing vector would not.
    std::map<std::string, CBlockIndex> mapEntries;

    // A null pprev makes a root with height 0 and only its own work; otherwise both continue from
    // the parent, so main1 gets height 1 and main12 height 12. nBits is assigned before
    // GetBlockWork is called because a block's work is derived from it. phash is stored, not
    // copied, and must outlive the entry.
    static void Set(CBlockIndex& entry, const uint256* phash, CBlockIndex* pprev, const CBlockHeader& header)
    {
        entry.pBlockHash = phash;
        entry.pprev = pprev;
        entry.nHeight = pprev == nullptr ? 0 : pprev->nHeight + 1;
        entry.nTime = header.nTime;
        entry.nBits = header.nBits;
        entry.nTotalWork = (pprev == nullptr ? uint256(0) : pprev->nTotalWork) + entry.GetBlockWork().getuint256();
    }
};

// Every transaction of the fixture by id.
std::map<uint256, CTransaction> FixtureTransactions()
{
    // Blocks of all branches go in together, so an output can be looked up without knowing which
    // branch holds it. The genesis transaction is not included.
    std::map<uint256, CTransaction> mapTx;
    for (const CBlock& block : FixtureBlocks())
        for (const CTransaction& tx : block.vtx)
            mapTx[tx.GetHash()] = tx;
    return mapTx;
}

// The result refers into mapTx, so the map must outlive it. An unknown txid or output index makes
// at() throw, which fails the calling test instead of yielding an empty output.
const CTxOut& SpentOutput(const std::map<uint256, CTransaction>& mapTx, const CTxIn& txin)
{
    return mapTx.at(txin.prevout.txid).vout.at(txin.prevout.n);
}

// The labels from genesis's child up to strTip.
std::vector<std::string> Branch(const std::string& strTip)
{
    // Walks from the tip back through the parents, putting each label in front, so the result runs
    // oldest first. For "fork2" that is main1 to main11, then fork1 and fork2: 13 labels, without
    // main12. "genesis" gives an empty list.
    std::vector<std::string> v;
    for (std::string str = strTip; str != "genesis"; str = FixtureInfo(str).strParent)
        v.insert(v.begin(), str);
    return v;
}

TEST(FixtureChain, RecordsHoldTheDocumentedBlocksParentFirst)
{
    // The shape the chain tests rely on.
    struct Row {
        const char* pszLabel;
        int nHeight;
        const char* pszParent;
    };
    // In file order. main12 and fork1 share height 12 because both are children of main11, so
    // heights do not follow the row number after that point.
    static const Row expected[] = {
        {"main1", 1, "genesis"}, {"main2", 2, "main1"},   {"main3", 3, "main2"},   {"main4", 4, "main3"},
        {"main5", 5, "main4"},   {"main6", 6, "main5"},   {"main7", 7, "main6"},   {"main8", 8, "main7"},
        {"main9", 9, "main8"},   {"main10", 10, "main9"}, {"main11", 11, "main10"}, {"main12", 12, "main11"},
        {"fork1", 12, "main11"}, {"fork2", 13, "fork1"},  {"bad1", 14, "fork2"},   {"bad2", 15, "bad1"},
    };
    const std::vector<FixtureEntry>& vEntries = FixtureEntries();
    const std::vector<CBlock>& vBlocks = FixtureBlocks();
    // Fatal checks, since the loop below uses one index for the table, the entries and the blocks.
    ASSERT_EQ(vEntries.size(), sizeof(expected) / sizeof(expected[0]));
    ASSERT_EQ(vBlocks.size(), vEntries.size());

    std::map<std::string, uint256> mapSeen{{"genesis", hashGenesisBlockTestNet}};
    for (size_t i = 0; i < vEntries.size(); i++) {
        SCOPED_TRACE(vEntries[i].strLabel);
        EXPECT_EQ(vEntries[i].strLabel, expected[i].pszLabel);
        EXPECT_EQ(vEntries[i].nHeight, expected[i].nHeight);
        EXPECT_EQ(vEntries[i].strParent, expected[i].pszParent);
        EXPECT_EQ(vBlocks[i].GetHash(), vEntries[i].hash);
        // The parent came earlier in the file (or is the genesis block, which
        // the file leaves out).
        ASSERT_EQ(mapSeen.count(vEntries[i].strParent), 1u) << "parent not before its child";
        // The fatal count check above makes operator[] safe here; for a missing label it would
        // silently insert a zero hash.
        EXPECT_EQ(vBlocks[i].hashPrevBlock, mapSeen[vEntries[i].strParent]);
        EXPECT_NE(vBlocks[i].GetHash(), hashGenesisBlockTestNet);
        mapSeen[vEntries[i].strLabel] = vBlocks[i].GetHash();
    }

    // Read independently of the loader: test-network start bytes, the exact
    // size of the block behind them, and nothing else in the file.
    FILE* file = fopen(FixtureChainPath().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<unsigned char> vch;
    // c is an int so that a 0xff byte in a block is not mistaken for EOF.
    for (int c; (c = fgetc(file)) != EOF;)
        vch.push_back((unsigned char)c);
    fclose(file);
    size_t nPos = 0;
    for (const CBlock& block : vBlocks) {
        const unsigned int nSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION_NUMBER);
        // The 8 bytes are four start bytes and a four-byte size. The check is fatal because the
        // reads below index straight into vch.
        ASSERT_LE(nPos + 8 + nSize, vch.size());
        const unsigned char start[4] = {0xf1, 0xc2, 0xb4, 0xd2};
        EXPECT_TRUE(std::equal(start, start + 4, vch.begin() + nPos));
        const unsigned char* pSize = &vch[nPos + 4];
        // The size is stored lowest byte first: 2c 01 00 00 reads as 0x2c + (0x01 << 8) = 300. The
        // top byte is made unsigned before the shift so that it cannot run into the sign bit.
        EXPECT_EQ(pSize[0] | pSize[1] << 8 | pSize[2] << 16 | (unsigned int)pSize[3] << 24, nSize);
        CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ss << block;
        EXPECT_EQ(std::string(ss.begin(), ss.end()),
                  std::string(vch.begin() + nPos + 8, vch.begin() + nPos + 8 + nSize));
        nPos += 8 + nSize;
    }
    EXPECT_EQ(nPos, vch.size());
}

// The synthetic index stands in for a loaded chain: the required work and the median time are
// computed from the parent's entry and its ancestors. It runs on FixtureChainTest because the work
// rule depends on fTestNet.
TEST_F(FixtureChainTest, HeadersCarryTheWorkAndTimesTheirParentsDemand)
{
    FixtureIndex index;
    for (const FixtureEntry& entry : FixtureEntries()) {
        SCOPED_TRACE(entry.strLabel);
        const CBlock& block = FixtureBlock(entry.strLabel);
        const CBlockIndex* pindexPrev = index.Get(entry.strParent);
        EXPECT_EQ(block.nVersion, 2);
        // The work is checked on GetWorkHash, whereas blocks are identified and linked by GetHash.
        EXPECT_TRUE(CheckProofOfWork(block.GetWorkHash(), block.nBits));
        EXPECT_EQ(block.nBits, GetNextWorkRequired(pindexPrev, &block));
        EXPECT_GT(block.GetBlockTime(), pindexPrev->GetMedianTimePast());
        EXPECT_EQ(block.hashMerkleRoot, block.BuildMerkleTree());
    }

    // Each branch outweighs the one before it; fork1 alone only ties main12.
    EXPECT_EQ(index.Get("fork1")->nTotalWork, index.Get("main12")->nTotalWork);
    EXPECT_GT(index.Get("fork2")->nTotalWork, index.Get("main12")->nTotalWork);
    EXPECT_GT(index.Get("bad1")->nTotalWork, index.Get("fork2")->nTotalWork);
}

TEST(FixtureChain, CoinbasesClaimTheRewardAndFeesOnlyBad1Overpays)
{
    // Every fixture height lies before the first halving.
    const int64 nSubsidy = 10 * WHOLE_UNIT;
    const std::map<uint256, CTransaction> mapTx = FixtureTransactions();
    // Declared outside the block loop so that ids are compared across all blocks and both
    // branches.
    std::set<uint256> setTxids;
    for (const FixtureEntry& entry : FixtureEntries()) {
        SCOPED_TRACE(entry.strLabel);
        const CBlock& block = FixtureBlock(entry.strLabel);
        ASSERT_FALSE(block.vtx.empty());
        const CTransaction& coinbase = block.vtx[0];
        ASSERT_TRUE(coinbase.IsCoinBase());
        const CScript& scriptSig = coinbase.vin[0].scriptSig;
        EXPECT_GE(scriptSig.size(), 2u);
        EXPECT_LE(scriptSig.size(), 100u);
        // The height leads the script, as version-2 blocks will need it.
        const CScript scriptHeight = CScript() << (int64)entry.nHeight;
        EXPECT_TRUE(std::equal(scriptHeight.begin(), scriptHeight.end(), scriptSig.begin()));

        // Fees are what the inputs bring in minus what the outputs pay: inputs of 1000 and outputs
        // of 990 add 10. The coinbase is skipped by starting at 1, as it spends no earlier output.
        int64 nFees = 0;
        for (size_t i = 1; i < block.vtx.size(); i++) {
            EXPECT_FALSE(block.vtx[i].IsCoinBase());
            for (const CTxIn& txin : block.vtx[i].vin)
                nFees += SpentOutput(mapTx, txin).nValue;
            nFees -= block.vtx[i].GetValueOut();
        }
        // An exact match, so claiming too little fails as well. With fees of 10, a block must pay
        // nSubsidy + 10 and bad1 nSubsidy + 11. bad2 gets no allowance: its own claim is correct,
        // and it is bad1's child.
        EXPECT_EQ(coinbase.GetValueOut(), nSubsidy + nFees + (entry.strLabel == "bad1" ? 1 : 0));

        // No id twice, not even coinbases of equal height on two branches.
        for (const CTransaction& tx : block.vtx)
            EXPECT_TRUE(setTxids.insert(tx.GetHash()).second);
    }
    EXPECT_GT(FixtureBlock("bad1").vtx.size(), 1u) << "bad1's overpayment must be counted on top of fees";
}

// Replays each branch from main1 against a set of unspent outputs, taking out what a transaction
// spends and then adding what it creates.
TEST(FixtureChain, EveryBranchSpendsOnlyMatureOutputsItHolds)
{
    struct Coin {
        CTxOut txout;
        int nHeight;
        bool fCoinBase;
    };
    // These record that the fixture really contains the interesting cases; without them the test
    // would also pass on a chain that never exercises them.
    bool fSameBlockSpend = false, fTwoInputs = false, fDepthFive = false;
    for (const char* pszTip : {"main12", "fork2", "bad2"}) {
        SCOPED_TRACE(pszTip);
        // Each branch starts with an empty set. main12 and fork1 spend the same output, so a set
        // shared between branches would reject the second spend.
        std::map<COutPoint, Coin> mapCoins;
        for (const std::string& strLabel : Branch(pszTip)) {
            const CBlock& block = FixtureBlock(strLabel);
            const int nHeight = FixtureInfo(strLabel).nHeight;
            std::set<uint256> setInBlock;
            for (const CTransaction& tx : block.vtx) {
                int64 nValueIn = 0;
                // The coinbase test in the condition keeps its null prevout from being looked up
                // as a coin.
                for (size_t i = 0; i < tx.vin.size() && !tx.IsCoinBase(); i++) {
                    const CTxIn& txin = tx.vin[i];
                    std::map<COutPoint, Coin>::iterator it = mapCoins.find(txin.prevout);
                    ASSERT_NE(it, mapCoins.end()) << strLabel << " spends " << txin.prevout.ToString();
                    if (it->second.fCoinBase) {
                        EXPECT_GE(nHeight - it->second.nHeight, 5) << strLabel;
                        // Exactly five is the smallest depth accepted above, for example a
                        // coinbase of height 3 spent at height 8.
                        fDepthFive |= nHeight - it->second.nHeight == 5;
                    }
                    fSameBlockSpend |= setInBlock.count(txin.prevout.txid) > 0;
                    nValueIn += it->second.txout.nValue;
                    // Erasing makes a second spend on the same branch fail the lookup above. It
                    // comes last because it invalidates the iterator.
                    mapCoins.erase(it);
                }
                if (!tx.IsCoinBase()) {
                    EXPECT_GE(nValueIn, tx.GetValueOut()) << strLabel;
                }
                fTwoInputs |= tx.vin.size() == 2;
                // Outputs are added only after the inputs were checked, so a later transaction of
                // the block can spend them but this one cannot.
                for (unsigned int n = 0; n < tx.vout.size(); n++)
                    mapCoins[COutPoint(tx.GetHash(), n)] = Coin{tx.vout[n], nHeight, tx.IsCoinBase()};
                setInBlock.insert(tx.GetHash());
            }
        }
    }
    EXPECT_TRUE(fSameBlockSpend);
    EXPECT_TRUE(fTwoInputs);
    EXPECT_TRUE(fDepthFive);
}

TEST(FixtureChain, Fork1DoubleSpendsATransactionOfTheMainTip)
{
    const CTransaction& txMain = FixtureConflictMainTx();
    const CTransaction& txFork = FixtureConflictForkTx();
    const CBlock& main12 = FixtureBlock("main12");
    const CBlock& fork1 = FixtureBlock("fork1");
    EXPECT_NE(std::find(main12.vtx.begin(), main12.vtx.end(), txMain), main12.vtx.end());
    EXPECT_NE(std::find(fork1.vtx.begin(), fork1.vtx.end(), txFork), fork1.vtx.end());
    EXPECT_NE(txMain.GetHash(), txFork.GetHash());
    ASSERT_EQ(txMain.vin.size(), 1u);
    ASSERT_EQ(txFork.vin.size(), 1u);
    // Different transactions with the same single input: no branch can hold both.
    EXPECT_EQ(txMain.vin[0].prevout, txFork.vin[0].prevout);

    // The rest of main12 stays valid on the fork: after a reorganisation it
    // belongs back in the memory pool.
    std::set<COutPoint> setForkSpent;
    for (const std::string& strLabel : Branch("fork2"))
        for (const CTransaction& tx : FixtureBlock(strLabel).vtx)
            for (const CTxIn& txin : tx.vin)
                setForkSpent.insert(txin.prevout);
    std::set<uint256> setForkTxids;
    for (const std::string& strLabel : Branch("fork2"))
        for (const CTransaction& tx : FixtureBlock(strLabel).vtx)
            setForkTxids.insert(tx.GetHash());
    int nKept = 0;
    // Starts past the coinbase, which cannot return to the memory pool once its block is
    // disconnected.
    for (size_t i = 1; i < main12.vtx.size(); i++) {
        if (main12.vtx[i] == txMain)
            continue;
        nKept++;
        for (const CTxIn& txin : main12.vtx[i].vin) {
            EXPECT_EQ(setForkSpent.count(txin.prevout), 0u);
            // The spent output must come from a transaction that the fork also holds, so spending
            // an output created in main12 itself would fail here.
            EXPECT_EQ(setForkTxids.count(txin.prevout.txid), 1u);
        }
    }
    // Without a kept transaction the loop above would have checked nothing.
    EXPECT_GE(nKept, 1);
}

TEST(FixtureChain, EveryInputIsAValidSignatureOfAFixtureKey)
{
    std::map<CKeyID, int> mapKeyIds;
    for (int n = 0; n < FixtureKeyCount(); n++) {
        const CKey key = FixtureKey(n);
        ASSERT_TRUE(key.IsValid());
        // Key 1 is the uncompressed one. A key id is the hash of the serialized public key, so the
        // form decides which id an output must name.
        EXPECT_EQ(key.GetPubKey().IsCompressed(), n != 1);
        mapKeyIds[key.GetPubKey().GetID()] = n;
    }
    ASSERT_EQ(mapKeyIds.size(), 3u);
    EXPECT_THROW(FixtureKey(FixtureKeyCount()), std::out_of_range);

    const std::map<uint256, CTransaction> mapTx = FixtureTransactions();
    std::set<int> setSigners;
    for (const CBlock& block : FixtureBlocks()) {
        for (const CTransaction& tx : block.vtx) {
            if (tx.IsCoinBase())
                continue;
            for (unsigned int i = 0; i < tx.vin.size(); i++) {
                SCOPED_TRACE(tx.GetHash().GetHex() + " input " + std::to_string(i));
                const CScript& scriptPubKey = SpentOutput(mapTx, tx.vin[i]).scriptPubKey;
                EXPECT_TRUE(VerifyScript(tx.vin[i].scriptSig, scriptPubKey, tx, i, EVAL_P2SH | EVAL_CANONICAL, 0));
                txnouttype type;
                std::vector<std::vector<unsigned char> > vSolutions;
                ASSERT_TRUE(Solver(scriptPubKey, type, vSolutions));
                // Fatal, because only for this type is vSolutions[0] known to be the 20-byte key
                // hash that the lookup below needs.
                ASSERT_EQ(type, TXNOUT_PUBKEYHASH);
                std::map<CKeyID, int>::const_iterator it = mapKeyIds.find(CKeyID(uint160(vSolutions[0])));
                ASSERT_NE(it, mapKeyIds.end());
                setSigners.insert(it->second);
            }
        }
    }
    EXPECT_EQ(setSigners.size(), 3u) << "compressed and uncompressed keys both sign";
}

} // namespace
