// Block templates, the extra nonce, work-unit buffers, solved blocks, the
// reserve key and the miner threads' start and stop.
#include "chain/miner.h"

#include "chain/accept.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/validation.h"
#include "crypto/bignum.h"
#include "crypto/scrypt.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/chain.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::pair<std::string, std::string> > Args;

void SetArgs(const Args& vArgs)
{
    ResetTestArgs();
    for (const auto& arg : vArgs)
        ForceSetArg(arg.first, arg.second);
}

// Spends the outpoints with an empty scriptSig (the coins pay OP_TRUE) to
// one output of nValueOut; a non-empty padding fills the output script.
CTransaction Spend(const std::vector<COutPoint>& vPrevouts, int64 nValueOut, const CScript& scriptPadding = CScript())
{
    CTransaction tx;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.push_back(CTxIn(prevout));
    tx.vout.push_back(CTxOut(nValueOut, scriptPadding.empty() ? CScript() << OP_TRUE : scriptPadding));
    return tx;
}

void AddToPool(const CTransaction& tx)
{
    LOCK2(cs_main, mempool.cs);
    mempool.addUnchecked(tx.GetHash(), tx);
}

std::unique_ptr<CBlockTemplate> Build(const CScript& scriptPubKey = CScript() << OP_TRUE)
{
    return std::unique_ptr<CBlockTemplate>(CreateNewBlock(scriptPubKey));
}

size_t Count(const std::string& str, const std::string& strPart)
{
    size_t n = 0;
    for (size_t pos = str.find(strPart); pos != std::string::npos; pos = str.find(strPart, pos + 1))
        n++;
    return n;
}

// A chain whose tip is at height 100: coins at height h have 101 - h
// confirmations, and templates are for height 101.
class TemplateTest : public NodeStateTest
{
protected:
    TestChain chain{101};
    TestCoinsTip tip{chain.Tip()};

    void TearDown() override
    {
        mempool.clear();
        NodeStateTest::TearDown();
    }

    COutPoint Coin(int64 nValue, int nHeight = 100)
    {
        return COutPoint(tip.Fund(CScript() << OP_TRUE, {nValue}, nHeight).GetHash(), 0);
    }
};

// A pool transaction spending a fresh coin of nValueIn from nCoinHeight.
struct PoolTx {
    const char* pszLabel;
    int64 nValueIn;
    int nCoinHeight;
    int64 nFee;
};

struct OrderCase {
    const char* pszName;
    Args vArgs;
    std::vector<PoolTx> vPool;
    // The template's transactions after the coinbase, by label.
    const char* pszOrder;
};

// Every transaction here is 61 bytes: priority = value x confirmations / 61.
// A, B have priorities above the free threshold, T > Y > X below it; fees
// rank B > X > Y > T > A.
const std::vector<PoolTx> POOL_PRIORITY_AND_FEE = {
    {"A", 100 * WHOLE_UNIT, 1, 10000}, {"B", 10 * WHOLE_UNIT, 1, 50000}, {"T", WHOLE_UNIT, 91, 15000},
    {"Y", WHOLE_UNIT, 96, 20000},      {"X", WHOLE_UNIT, 100, 30000},
};

// P's priority is 230,400,000 (the threshold) or one below it; R's priority
// ranks above S's, S's fee above R's.
std::vector<PoolTx> PoolThreshold(int64 nPriorityP)
{
    return {{"P", nPriorityP * 61, 100, 10000}, {"R", WHOLE_UNIT, 100, 20000}, {"S", WHOLE_UNIT / 2, 100, 30000}};
}

// Q pays, Z is free.
const std::vector<PoolTx> POOL_FREE = {{"Q", WHOLE_UNIT, 100, 20000}, {"Z", WHOLE_UNIT, 100, 0}};

const OrderCase ORDER_CASES[] = {
    {"priority until it falls below the threshold, then fee", {}, POOL_PRIORITY_AND_FEE, "A B T X Y"},
    {"no priority room: fee order from the start", {{"-blockprioritysize", "0"}}, POOL_PRIORITY_AND_FEE, "B X Y T A"},
    {"negative priority room counts as none", {{"-blockprioritysize", "-1"}}, POOL_PRIORITY_AND_FEE, "B X Y T A"},
    // 1,000 + 61 fits below 1,070, a second 61 does not.
    {"the priority room fills after A", {{"-blockprioritysize", "1070"}}, POOL_PRIORITY_AND_FEE, "A B X Y T"},
    {"a priority at the threshold stays in priority order", {}, PoolThreshold(230400000), "P R S"},
    {"one below the threshold switches to fee order", {}, PoolThreshold(230399999), "P S R"},
    {"free transactions are not taken above the minimum size", {{"-blockprioritysize", "0"}}, POOL_FREE, "Q"},
    {"the free one would end at the minimum size", {{"-blockprioritysize", "0"}, {"-blockminsize", "1122"}}, POOL_FREE,
     "Q"},
    {"the free one ends below the minimum size", {{"-blockprioritysize", "0"}, {"-blockminsize", "1123"}}, POOL_FREE,
     "Q Z"},
};

TEST_F(TemplateTest, TakesPoolTransactionsByPriorityThenFee)
{
    for (const OrderCase& c : ORDER_CASES) {
        SCOPED_TRACE(c.pszName);
        mempool.clear();
        SetArgs(c.vArgs);
        std::map<uint256, std::string> mapLabels;
        for (const PoolTx& p : c.vPool) {
            const CTransaction tx = Spend({Coin(p.nValueIn, p.nCoinHeight)}, p.nValueIn - p.nFee);
            ASSERT_EQ(::GetSerializeSize(tx, STREAM_NETWORK, NET_PROTOCOL_VERSION), 61u);
            mapLabels[tx.GetHash()] = p.pszLabel;
            AddToPool(tx);
        }
        std::unique_ptr<CBlockTemplate> ptemplate = Build();
        std::string strOrder;
        for (size_t i = 1; i < ptemplate->block.vtx.size(); i++)
            strOrder += (i > 1 ? " " : "") + mapLabels[ptemplate->block.vtx[i].GetHash()];
        EXPECT_EQ(strOrder, c.pszOrder);
    }
}

TEST_F(TemplateTest, PoolChildrenFollowTheirParents)
{
    ResetTestArgs();
    ForceSetArg("-blockprioritysize", "0");
    CTransaction txParent = Spend({Coin(WHOLE_UNIT)}, WHOLE_UNIT / 2 - 10000);
    txParent.vout.push_back(CTxOut(WHOLE_UNIT / 2, CScript() << OP_TRUE));
    // Its fee ranks above its parent's, yet it can only follow it.
    const CTransaction txChild = Spend({COutPoint(txParent.GetHash(), 0)}, WHOLE_UNIT / 2 - 60000);
    // The free parent is not taken, so its child never is either.
    const CTransaction txFreeParent = Spend({Coin(WHOLE_UNIT)}, WHOLE_UNIT);
    const CTransaction txFreeChild = Spend({COutPoint(txFreeParent.GetHash(), 0)}, WHOLE_UNIT - 60000);
    // Waits for the parent, then turns out to miss another input: its
    // waiting entry goes, and nothing may point at it when the parent is
    // taken.
    const CTransaction txBroken = Spend({COutPoint(txParent.GetHash(), 1), COutPoint(uint256(12345), 0)}, 1000);
    for (const CTransaction& tx : {txParent, txChild, txFreeParent, txFreeChild, txBroken})
        AddToPool(tx);

    DebugLogTail log;
    std::unique_ptr<CBlockTemplate> ptemplate = Build();
    const std::vector<CTransaction>& vtx = ptemplate->block.vtx;
    ASSERT_EQ(vtx.size(), 3u);
    EXPECT_EQ(vtx[1], txParent);
    EXPECT_EQ(vtx[2], txChild);
    EXPECT_EQ(Count(log.Read(), "ERROR: mempool transaction missing input\n"), 1u);
}

// A transaction of exactly nSize bytes paying a fee of 1 QMR.
CTransaction Padded(const COutPoint& prevout, unsigned int nSize)
{
    // 62 bytes around an output script of 253 bytes or more.
    CScript scriptPadding;
    scriptPadding.resize(nSize - 62, OP_NOP);
    return Spend({prevout}, WHOLE_UNIT, scriptPadding);
}

TEST_F(TemplateTest, MaximumSizeIsClamped)
{
    const unsigned int nTxSize = 9985;
    for (int i = 0; i < 101; i++) {
        const CTransaction tx = Padded(Coin(2 * WHOLE_UNIT), nTxSize);
        ASSERT_EQ(::GetSerializeSize(tx, STREAM_NETWORK, NET_PROTOCOL_VERSION), nTxSize);
        AddToPool(tx);
    }
    // 1,000 bytes are kept for the header and the coinbase; a transaction is
    // taken while the size stays below the maximum. 100 of them would end
    // between 999,000 and 1,000,000.
    const struct {
        const char* pszMaxSize;
        int64 nTx;
    } cases[] = {
        {nullptr, 24}, {"50000", 4}, {"999000", 99}, {"2000000", 99}, {"500", 0}, {"-1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszMaxSize ? c.pszMaxSize : "default");
        ResetTestArgs();
        if (c.pszMaxSize)
            ForceSetArg("-blockmaxsize", c.pszMaxSize);
        std::unique_ptr<CBlockTemplate> ptemplate = Build();
        EXPECT_EQ((int64)ptemplate->block.vtx.size(), 1 + c.nTx);
        LOCK(cs_main);
        EXPECT_EQ(nLastBlockTx, c.nTx);
        EXPECT_EQ(nLastBlockSize, 1000 + c.nTx * nTxSize);
    }
}

TEST_F(TemplateTest, SignatureOperationsStayBelowTheBlockLimit)
{
    // 100 are kept for the coinbase.
    for (const unsigned int nSigOps : {19899u, 19900u}) {
        SCOPED_TRACE(nSigOps);
        mempool.clear();
        CScript scriptSigOps;
        scriptSigOps.resize(nSigOps, OP_CHECKSIG);
        const CTransaction tx = Spend({Coin(2 * WHOLE_UNIT)}, WHOLE_UNIT, scriptSigOps);
        ASSERT_EQ(tx.GetLegacySigOpCount(), nSigOps);
        AddToPool(tx);
        std::unique_ptr<CBlockTemplate> ptemplate = Build();
        EXPECT_EQ(ptemplate->block.vtx.size(), nSigOps < 19900 ? 2u : 1u);
    }
}

TEST_F(TemplateTest, ATemplateThatDoesNotConnectThrows)
{
    // Already in the chain state with unspent outputs: a block may not
    // bring it again.
    const CTransaction tx = Spend({Coin(WHOLE_UNIT)}, WHOLE_UNIT - 10000);
    tip.View().SetCoins(tx.GetHash(), CCoins(tx, 50));
    AddToPool(tx);
    try {
        Build();
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CreateNewBlock() : ConnectBlock failed");
    }
}

// The template for a wallet's key: its coinbase pays the key the reserve
// key holds; no key, no template.
TEST_F(TemplateTest, ATemplateForAReservedKeyPaysThatKey)
{
    RecordingWallet wallet;
    wallet.AddPoolKeys(1);
    {
        CReserveKey reservekey(&wallet);
        std::unique_ptr<CBlockTemplate> ptemplate(CreateNewBlockWithKey(reservekey));
        ASSERT_NE(ptemplate, nullptr);
        EXPECT_EQ(ptemplate->block.vtx[0].vout[0].scriptPubKey, CScript() << wallet.mapPoolKeys[1] << OP_CHECKSIG);
        EXPECT_EQ(wallet.vReserved, std::vector<int64>{1});
    }
    EXPECT_EQ(wallet.vReturned, std::vector<int64>{1}) << "not kept: the block was never found";

    CReserveKey reservekey(&wallet);
    wallet.setKeyPool.clear();
    EXPECT_EQ(CreateNewBlockWithKey(reservekey), nullptr);
}

class TemplateRewardTest : public NodeStateTest
{
};

TEST_F(TemplateRewardTest, CoinbaseClaimsTheRewardAndTheFees)
{
    SetMockTime(1700000000);
    const CScript scriptPayee = CScript() << std::vector<unsigned char>(33, 2) << OP_CHECKSIG;
    // Heights of the template, and the subsidy there.
    for (const auto& c : {std::make_pair(101, 10 * WHOLE_UNIT), std::make_pair(18000, 5 * WHOLE_UNIT)}) {
        SCOPED_TRACE(c.first);
        TestChain chain(c.first, 1523777906, 60, 0x1d00ffff);
        TestCoinsTip tip(chain.Tip());
        const CTransaction tx1 = Spend({COutPoint(tip.Fund(CScript() << OP_TRUE, {WHOLE_UNIT}).GetHash(), 0)},
                                       WHOLE_UNIT - 30000);
        const CTransaction tx2 = Spend({COutPoint(tip.Fund(CScript() << OP_TRUE, {WHOLE_UNIT}).GetHash(), 0)},
                                       WHOLE_UNIT - 20000);
        AddToPool(tx1);
        AddToPool(tx2);

        std::unique_ptr<CBlockTemplate> ptemplate = Build(scriptPayee);
        const CBlock& block = ptemplate->block;
        ASSERT_EQ(block.vtx.size(), 3u);
        const CTransaction& coinbase = block.vtx[0];
        ASSERT_TRUE(coinbase.IsCoinBase());
        EXPECT_EQ(coinbase.vin[0].scriptSig, CScript() << OP_0 << OP_0);
        ASSERT_EQ(coinbase.vout.size(), 1u);
        EXPECT_EQ(coinbase.vout[0].scriptPubKey, scriptPayee);
        EXPECT_EQ(coinbase.vout[0].nValue, c.second + 50000);

        // Entry 0 balances the others; the fees follow the template order.
        ASSERT_EQ(ptemplate->vFees.size(), 3u);
        EXPECT_EQ(ptemplate->vFees[0], -50000);
        EXPECT_EQ(ptemplate->vFees[1] + ptemplate->vFees[2], 50000);
        EXPECT_EQ(ptemplate->vFees[1], block.vtx[1] == tx1 ? 30000 : 20000);
        EXPECT_EQ(ptemplate->vSigOps, (std::vector<int64>{1, 0, 0}));

        EXPECT_EQ(block.hashPrevBlock, chain.Tip()->GetBlockHash());
        EXPECT_EQ(block.nBits, 0x1d00ffffu);
        EXPECT_EQ(block.nTime, 1700000000u);
        EXPECT_EQ(block.nNonce, 0u);
        mempool.clear();
    }
}

TEST(ExtraNonce, CoinbaseCarriesHeightExtraNonceAndFlags)
{
    const CScript scriptFlagsBefore = COINBASE_FLAGS;
    COINBASE_FLAGS = CScript() << std::vector<unsigned char>{'/', 'P', '2', 'S', 'H', '/'};
    const std::string strFlags = HexStr(COINBASE_FLAGS);

    CBlock block;
    block.vtx.resize(2);
    block.vtx[0].vin.resize(1);
    block.vtx[0].vout.push_back(CTxOut(WHOLE_UNIT, CScript() << OP_TRUE));
    block.vtx[1].vin.push_back(CTxIn(COutPoint(uint256(7), 0)));
    CBlockIndex parent;

    // In order: each row starts from the counter the previous one left.
    const struct {
        int nParentHeight;
        uint64 nParentHash;
        unsigned int nCounterBefore;
        const char* pszScriptHex;
        unsigned int nCounterAfter;
    } cases[] = {
        {0, 1, 9, "510101", 1},     // a new parent starts the count again
        {0, 1, 1, "510102", 2},     // the same parent counts on
        {16, 2, 2, "01110101", 1},  // heights above 16 are data pushes
        {299, 3, 126, "022c010101", 1},
        {299, 3, 127, "022c01028000", 128}, // a minimal number: 128 needs a sign byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszScriptHex);
        parent.nHeight = c.nParentHeight;
        block.hashPrevBlock = uint256(c.nParentHash);
        unsigned int nExtraNonce = c.nCounterBefore;
        IncrementExtraNonce(&block, &parent, nExtraNonce);
        EXPECT_EQ(nExtraNonce, c.nCounterAfter);
        EXPECT_EQ(HexStr(block.vtx[0].vin[0].scriptSig), c.pszScriptHex + strFlags);
        EXPECT_EQ(block.hashMerkleRoot, block.BuildMerkleTree());
    }
    COINBASE_FLAGS = scriptFlagsBefore;
}

TEST(ExtraNonce, OnlyTheFirstCallerOnANewParentStartsAgain)
{
    CBlock block;
    block.vtx.resize(1);
    block.vtx[0].vin.resize(1);
    CBlockIndex parent;
    unsigned int nFirst = 0, nSecond = 5;
    block.hashPrevBlock = uint256(1);
    IncrementExtraNonce(&block, &parent, nFirst);
    IncrementExtraNonce(&block, &parent, nSecond);
    EXPECT_EQ(nFirst, 1u);
    EXPECT_EQ(nSecond, 6u);
    block.hashPrevBlock = uint256(2);
    IncrementExtraNonce(&block, &parent, nSecond);
    IncrementExtraNonce(&block, &parent, nFirst);
    EXPECT_EQ(nSecond, 1u);
    EXPECT_EQ(nFirst, 2u);
}

// The SHA-256 state words written as its digest: big-endian words.
std::vector<unsigned char> DigestOf(const unsigned char* pstate)
{
    std::vector<unsigned char> v(32);
    for (int i = 0; i < 32; i++)
        v[i] = pstate[(i & ~3) + 3 - (i & 3)];
    return v;
}

TEST(HashBuffers, WorkUnitBuffersAndMidstateFollowSHA256)
{
    CBlock block;
    block.nVersion = 0x01020304;
    block.hashPrevBlock = uint256("0f0e0d0c0b0a09080706050403020100f0e0d0c0b0a090807060504030201000");
    block.hashMerkleRoot = uint256("aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899");
    block.nTime = 0x5a6b7c8d;
    block.nBits = 0x1d00ffff;
    block.nNonce = 0xdeadbeef;
    const unsigned char* pHeader = reinterpret_cast<const unsigned char*>(block.HeaderBytes());

    unsigned char midstate[32], data[128], hash1[64];
    memset(data, 0xee, sizeof(data));
    memset(hash1, 0xee, sizeof(hash1));
    FormatHashBuffers(&block, (char*)midstate, (char*)data, (char*)hash1);

    // Every 4-byte word of the header reversed, then the padding of an
    // 80-byte message, swapped the same way.
    for (int i = 0; i < 80; i++)
        ASSERT_EQ(data[i], pHeader[(i & ~3) + 3 - (i & 3)]) << "data byte " << i;
    EXPECT_EQ(HexStr(data + 80, data + 128), "00000080" + std::string(80, '0') + "80020000");
    EXPECT_EQ(HexStr(hash1, hash1 + 64), std::string(64, '0') + "00000080" + std::string(48, '0') + "00010000");

    // The midstate chained with the second half of data is OpenSSL's SHA-256
    // of the header; that digest in hash1, chained from the exported initial
    // state, hashes to the block id.
    unsigned char state[32];
    SHA256Transform(state, data + 64, midstate);
    unsigned char digest[32];
    SHA256(pHeader, 80, digest);
    EXPECT_EQ(DigestOf(state), std::vector<unsigned char>(digest, digest + 32));

    for (int i = 0; i < 32; i++)
        hash1[i] = digest[(i & ~3) + 3 - (i & 3)];
    SHA256Transform(state, hash1, pSHA256InitState);
    const uint256 hashBlock = block.GetHash();
    EXPECT_EQ(DigestOf(state), std::vector<unsigned char>(hashBlock.begin(), hashBlock.end()));
}

TEST(MinerSearch, StopsAtASolutionOrAtTheNextMultipleOf256)
{
    std::vector<char> vScratchpad(SCRYPT_MULTI_SCRATCHPAD_SIZE);
    CBlockHeader header;
    header.nNonce = 250;
    unsigned int nHashes = 0;
    // No hash is below 1.
    EXPECT_FALSE(ScanHashBatch(header, uint256(0), vScratchpad.data(), nHashes));
    EXPECT_GE(header.nNonce, 256u);
    EXPECT_LT(header.nNonce, 256u + SCRYPT_MAX_WAYS);
    EXPECT_EQ(nHashes, header.nNonce - 250);

    // Every hash meets the largest target: the first nonce solves.
    header.nNonce = 1000;
    nHashes = 0;
    EXPECT_TRUE(ScanHashBatch(header, ~uint256(0), vScratchpad.data(), nHashes));
    EXPECT_EQ(header.nNonce, 1000u);
    EXPECT_EQ(nHashes, 1u);

    // Between the two: the lowest nonce whose hash meets the target.
    CBlockHeader probe = header;
    probe.nNonce = 500;
    const uint256 hash500 = probe.GetWorkHash();
    header.nNonce = 497;
    nHashes = 0;
    bool fFound = ScanHashBatch(header, hash500, vScratchpad.data(), nHashes);
    ASSERT_TRUE(fFound);
    EXPECT_LE(header.nNonce, 500u);
    EXPECT_LE(header.GetWorkHash(), hash500);
    for (unsigned int n = 497; n < header.nNonce; n++) {
        probe.nNonce = n;
        EXPECT_GT(probe.GetWorkHash(), hash500) << n;
    }
    EXPECT_EQ(nHashes, header.nNonce - 497 + 1);
}

TEST(ReserveKey, PoolKeyThenDefaultKeyThenNone)
{
    const struct {
        const char* pszName;
        int nPoolKeys;
        bool fDefaultKey;
        bool fResult;
        bool fWarning;
    } cases[] = {
        {"a pool key", 2, true, true, false},
        {"the default key", 0, true, true, true},
        {"no key", 0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        RecordingWallet wallet;
        wallet.AddPoolKeys(c.nPoolKeys);
        if (c.fDefaultKey) {
            const unsigned char vch[33] = {0x03, 0x42};
            wallet.vchDefaultKey = CPubKey(vch, vch + sizeof(vch));
        }
        DebugLogTail log;
        CPubKey key1, key2;
        {
            CReserveKey reservekey(&wallet);
            EXPECT_EQ(reservekey.GetReservedKey(key1), c.fResult);
            EXPECT_EQ(reservekey.GetReservedKey(key2), c.fResult);
        }
        EXPECT_EQ(log.Read().find("Warning: Using default key instead of a new key") != std::string::npos,
                  c.fWarning);
        if (c.nPoolKeys > 0) {
            // The smallest index, handed out twice, back in the pool at the end.
            EXPECT_EQ(key1, wallet.mapPoolKeys[1]);
            EXPECT_EQ(wallet.vReserved, std::vector<int64>{1});
            EXPECT_EQ(wallet.vReturned, std::vector<int64>{1});
        } else if (c.fResult) {
            EXPECT_EQ(key1, wallet.vchDefaultKey);
            EXPECT_TRUE(wallet.vReturned.empty());
        }
        EXPECT_EQ(key2, key1);
    }
}

TEST(ReserveKey, AKeptKeyIsNotReturned)
{
    RecordingWallet wallet;
    wallet.AddPoolKeys(2);
    {
        CReserveKey reservekey(&wallet);
        CPubKey key;
        ASSERT_TRUE(reservekey.GetReservedKey(key));
        reservekey.KeepKey();
        // The next use reserves the next key.
        ASSERT_TRUE(reservekey.GetReservedKey(key));
        EXPECT_EQ(key, wallet.mapPoolKeys[2]);
    }
    EXPECT_EQ(wallet.vKept, std::vector<int64>{1});
    EXPECT_EQ(wallet.vReturned, std::vector<int64>{2});
    EXPECT_EQ(wallet.setKeyPool, std::set<int64>{2});
}

// Fixture blocks handed in as solved blocks, on a test-network node.
class CheckWorkTest : public NodeStateTest
{
};

TEST_F(CheckWorkTest, SubmitsOnlyFreshBlocksThatMeetTheirTarget)
{
    fTestNet = true;
    TestNodeChain node;
    for (const FixtureEntry& entry : FixtureEntries()) {
        CBlock block = FixtureBlock(entry.strLabel);
        LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(ProcessBlock(state, nullptr, &block));
        if (entry.strLabel == "main11")
            break;
    }

    // In order, on the chain the previous row left.
    const struct {
        const char* pszName;
        const char* pszBlock;
        bool fChangeNonce;
        bool fResult;
        const char* pszTipAfter;
        const char* pszLog;
    } cases[] = {
        {"a nonce that misses the target", "main12", true, false, "main11", nullptr},
        {"the next block", "main12", false, true, "main12", "proof-of-work found  \n  hash: "},
        {"a block whose parent is no longer the tip", "fork1", false, false, "main12",
         "ERROR: QuillmarkMiner : generated block is stale\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        RecordingWallet wallet;
        wallet.AddPoolKeys(1);
        CReserveKey reservekey(&wallet);
        CPubKey key;
        ASSERT_TRUE(reservekey.GetReservedKey(key));
        CBlock block = FixtureBlock(c.pszBlock);
        if (c.fChangeNonce)
            block.nNonce++;

        DebugLogTail log;
        EXPECT_EQ(CheckWork(&block, wallet, reservekey), c.fResult);
        const std::string strLog = log.Read();
        if (c.pszLog)
            EXPECT_NE(strLog.find(c.pszLog), std::string::npos) << strLog;
        else
            EXPECT_EQ(strLog.find("QuillmarkMiner"), std::string::npos) << strLog;
        LOCK(cs_main);
        EXPECT_EQ(hashBestChain, FixtureInfo(c.pszTipAfter).hash);
        if (c.fResult) {
            EXPECT_NE(strLog.find("generated " + FormatMoney(block.vtx[0].vout[0].nValue) + "\n"), std::string::npos);
            // The key paid the block: it leaves the pool, and peers'
            // requests for the block are counted.
            EXPECT_EQ(wallet.vKept, std::vector<int64>{1});
            EXPECT_EQ(wallet.mapRequestCount, (std::map<uint256, int>{{block.GetHash(), 0}}));
        } else {
            EXPECT_EQ(mapBlockIndex.count(block.GetHash()), 0u);
            EXPECT_TRUE(wallet.vKept.empty());
            EXPECT_TRUE(wallet.mapRequestCount.empty());
        }
    }
}

bool AlwaysConnected()
{
    return true;
}

// Miner threads on a chain whose next target is 2^24: no hash of theirs
// meets it, so they build templates and hash without ever finding a block.
// Wallets with a pool of their own live in the fixture's data directory.
class MinerThreadTest : public WalletEnvTest
{
protected:
    TestChain chain{11, 1523777906, 60, 0x04010000};
    TestCoinsTip tip{chain.Tip()};

    void SetUp() override
    {
        WalletEnvTest::SetUp();
        ForceSetArg("-genproclimit", "2");
        ForceSetArg("-keypool", "2");
        SetMinerPeerQuery(AlwaysConnected);
    }

    void TearDown() override
    {
        JoinMinerThreads();
        SetMinerPeerQuery(nullptr);
        mempool.clear();
        WalletEnvTest::TearDown();
    }

    // A wallet's pool as the log tells of it: both threads took a key and
    // built a template.
    static bool BothMining(const DebugLogTail& log)
    {
        const std::string strLog = log.Read();
        return LoggedIndexes(strLog, "keypool reserve ").size() >= 2 &&
               Count(strLog, "Running QuillmarkMiner with") >= 2;
    }

    // Every key reserved came back, none was kept, and the pool holds every
    // key made since the log began.
    static void ExpectEveryKeyReturned(const CWallet& wallet, const DebugLogTail& log)
    {
        const std::string strLog = log.Read();
        std::vector<int64> vReserved = LoggedIndexes(strLog, "keypool reserve ");
        std::vector<int64> vReturned = LoggedIndexes(strLog, "keypool return ");
        std::sort(vReserved.begin(), vReserved.end());
        std::sort(vReturned.begin(), vReturned.end());
        EXPECT_FALSE(vReserved.empty());
        EXPECT_EQ(vReturned, vReserved);
        EXPECT_EQ(Count(strLog, "keypool keep "), 0u);
        EXPECT_EQ(wallet.GetKeyPoolSize(), LoggedIndexes(strLog, "keypool added key ").size());
    }

    // Both threads took a key and built a template.
    static bool BothMining(RecordingWallet& wallet, const DebugLogTail& log)
    {
        {
            LOCK(wallet.cs_wallet);
            if (wallet.vReserved.size() < 2)
                return false;
        }
        return Count(log.Read(), "Running QuillmarkMiner with") >= 2;
    }

    static void ExpectEveryKeyReturned(RecordingWallet& wallet)
    {
        LOCK(wallet.cs_wallet);
        std::vector<int64> vReserved = wallet.vReserved, vReturned = wallet.vReturned;
        std::sort(vReserved.begin(), vReserved.end());
        std::sort(vReturned.begin(), vReturned.end());
        EXPECT_FALSE(vReserved.empty());
        EXPECT_EQ(vReturned, vReserved);
        EXPECT_TRUE(wallet.vKept.empty());
    }
};

TEST_F(MinerThreadTest, StopJoinsTheThreadsBeforeTheWalletIsFreed)
{
    for (int nRound = 0; nRound < 20; nRound++) {
        SCOPED_TRACE(nRound);
        std::unique_ptr<RecordingWallet> pwallet(new RecordingWallet());
        pwallet->AddPoolKeys(3);
        DebugLogTail log;
        GenerateVantrels(true, pwallet.get());
        ASSERT_TRUE(WaitFor([&] { return BothMining(*pwallet, log); }));
        GenerateVantrels(false, nullptr);
        // Returned by the threads' own keys on their way out: they ended.
        ExpectEveryKeyReturned(*pwallet);
        // Under the sanitizers a thread still running would be caught here.
        pwallet.reset();
    }

    // As "setgenerate" runs: under cs_main and the wallet's lock, which the
    // stopped threads need before they can end.
    std::unique_ptr<RecordingWallet> pwallet(new RecordingWallet());
    pwallet->AddPoolKeys(6);
    DebugLogTail log;
    GenerateVantrels(true, pwallet.get());
    ASSERT_TRUE(WaitFor([&] { return BothMining(*pwallet, log); }));
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        // Restarting stops the first pair and starts another; then both stop.
        GenerateVantrels(true, pwallet.get(), true);
        GenerateVantrels(false, pwallet.get(), true);
        // Nothing could be joined: no key came back, since that needs this lock.
        EXPECT_TRUE(pwallet->vReturned.empty());
    }
    JoinMinerThreads();
    ExpectEveryKeyReturned(*pwallet);
    pwallet.reset();
}

TEST_F(MinerThreadTest, StopJoinsTheThreadsBeforeAWalletWithAPoolIsFreed)
{
    for (int nRound = 0; nRound < 20; nRound++) {
        SCOPED_TRACE(nRound);
        DebugLogTail log;
        std::unique_ptr<CWallet> pwallet = NewFileWallet(strprintf("miner%d.dat", nRound));
        ASSERT_TRUE(pwallet->TopUpKeyPool());
        GenerateVantrels(true, pwallet.get());
        ASSERT_TRUE(WaitFor([&] { return BothMining(log); }));
        GenerateVantrels(false, nullptr);
        ExpectEveryKeyReturned(*pwallet, log);
        // Under the sanitizers a thread still running would be caught here.
        pwallet.reset();
    }

    // Under cs_main and the wallet's lock, which the stopped threads need
    // before they can give their keys back.
    DebugLogTail log;
    std::unique_ptr<CWallet> pwallet = NewFileWallet("miner-locked.dat");
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    GenerateVantrels(true, pwallet.get());
    ASSERT_TRUE(WaitFor([&] { return BothMining(log); }));
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        GenerateVantrels(true, pwallet.get(), true);
        GenerateVantrels(false, pwallet.get(), true);
        EXPECT_TRUE(LoggedIndexes(log.Read(), "keypool return ").empty());
    }
    JoinMinerThreads();
    ExpectEveryKeyReturned(*pwallet, log);
    pwallet.reset();
}

TEST_F(MinerThreadTest, NoThreadsLimitStopsTheMinersAndStartsNone)
{
    std::unique_ptr<RecordingWallet> pwallet(new RecordingWallet());
    pwallet->AddPoolKeys(3);
    DebugLogTail log;
    GenerateVantrels(true, pwallet.get());
    ASSERT_TRUE(WaitFor([&] { return BothMining(*pwallet, log); }));
    ForceSetArg("-genproclimit", "0");
    GenerateVantrels(true, pwallet.get());
    ExpectEveryKeyReturned(*pwallet);
    // A thread started anyway would reserve from the freed wallet.
    pwallet.reset();
    JoinMinerThreads();
}

TEST_F(MinerThreadTest, AFailedTemplateIsLoggedAndTheMinerGoesOn)
{
    ForceSetArg("-genproclimit", "1");
    RecordingWallet wallet;
    wallet.AddPoolKeys(1);
    // Its output is out of range: building a template throws.
    const CTransaction txBad =
        Spend({COutPoint(tip.Fund(CScript() << OP_TRUE, {WHOLE_UNIT}).GetHash(), 0)}, MAX_AMOUNT + 1);
    AddToPool(txBad);

    DebugLogTail log;
    GenerateVantrels(true, &wallet);
    ASSERT_TRUE(WaitFor([&] {
        return log.Read().find(
                   "ERROR: QuillmarkMiner : no block template: CTransaction::GetValueOut() : value out of range\n") !=
               std::string::npos;
    }));
    // Once the pool changes, the same thread builds its template.
    {
        LOCK(cs_main);
        mempool.remove(txBad);
    }
    EXPECT_TRUE(WaitFor([&] { return log.Read().find("Running QuillmarkMiner with 1 transactions") != std::string::npos; }));
    GenerateVantrels(false, nullptr);
    EXPECT_EQ(Count(log.Read(), "QuillmarkMiner started\n"), 1u);
    ExpectEveryKeyReturned(wallet);
}

} // namespace
