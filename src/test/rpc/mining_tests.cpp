// The mining commands through the command table: the network hash rate on
// index chains with chosen times; the miner's switch and statistics, block
// templates, submitted blocks and work units on the fixture chain; solved
// work units on a chain whose target a test reaches in a few hundred
// hashes; and the external miner that the tests solve units with.
//
// The work-unit buffers need SHA-256's state words, which OpenSSL 3 keeps
// only among its deprecated calls.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "rpc/mining.h"

#include "chain/accept.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/miner.h"
#include "chain/validation.h"
#include "crypto/bignum.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/chain.h"
#include "test/common/rpc.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "test/common/workunit.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// An answer for SetMinerPeerQuery that lets the mining commands past their connection check.
bool PeersConnected()
{
    return true;
}

// With this answer the commands refuse with error -9.
bool NoPeers()
{
    return false;
}

// Reverses the bytes inside each 4-byte word, so 01 02 03 04 becomes 04 03 02 01. A second call
// restores the input, and bytes after the last whole word stay as they are.
void SwapWords(std::vector<unsigned char>& v)
{
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
        std::swap(v[i], v[i + 3]);
        std::swap(v[i + 1], v[i + 2]);
    }
}

// The header a unit's "data" carries, its words swapped back.
CBlockHeader HeaderOfData(const std::string& strDataHex)
{
    std::vector<unsigned char> v = ParseHex(strDataHex);
    EXPECT_EQ(v.size(), 128u);
    // The check above records a wrong length but does not stop the test, so the buffer is brought
    // to 128 bytes to keep the copy below within it.
    v.resize(128);
    SwapWords(v);
    CBlockHeader header;
    // Copies the bytes straight over the object, which relies on the header's fields lying in
    // memory in their serialized order, without gaps. The 48 bytes after the header are hash
    // padding and are left out.
    std::memcpy((void*)&header, v.data(), CBlockHeader::HEADER_SIZE);
    return header;
}

// The network serialization in hex, which is the form submitblock takes.
std::string HexOf(const CBlock& block)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << block;
    return HexStr(ss.begin(), ss.end());
}

// Bytes after the transaction are ignored. Hex that ends inside it makes the stream throw, which
// fails the calling test.
CTransaction TxOfHex(const std::string& strHex)
{
    CDataStream ss(ParseHex(strHex), STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CTransaction tx;
    ss >> tx;
    return tx;
}

// Gives the member as JSON text, so a string keeps its quotes and a missing member reads as null.
// Str is the one to use for a string without quotes.
std::string Member(const Value& value, const std::string& strName)
{
    return write(find_value(value.get_obj(), strName));
}

// Returns a reference into value, so a caller that passes a temporary has to use or copy the
// string within the same statement. A member that is missing or no string throws.
const std::string& Str(const Value& value, const std::string& strName)
{
    return find_value(value.get_obj(), strName).get_str();
}

// "proof-of-work found" with the hash CheckWork computed, or "" when it
// logged none.
std::string FoundHash(const std::string& strLog)
{
    // Has to match the log text to the character, including the two spaces and the line break,
    // since the 64 hex digits are taken from right behind it.
    const std::string strMark = "proof-of-work found  \n  hash: ";
    const size_t nPos = strLog.find(strMark);
    if (nPos == std::string::npos)
        return "";
    return strLog.substr(nPos + strMark.size(), 64);
}

//
// The network hash rate
//

class NetworkHashTest : public NodeStateTest
{
};

// Block h at T0 + h^2: every window has its own span, so the rate tells
// which blocks it covered.
const unsigned int T0 = 1523777906;

// A window from height a to b lasts b^2 - a^2 seconds: the default one, 1896 to 2016, lasts 120 *
// 3912 = 469440.
unsigned int QuadraticTime(int h)
{
    return T0 + (unsigned int)(h * h);
}

TEST_F(NetworkHashTest, WindowAndEndFollowTheParameters)
{
    // Starts with the genesis block alone; the loop adds heights 1 to 2016, so that index and
    // height are the same.
    TestChain chain(1, T0, 60, 0x1e0ffff0);
    for (int h = 1; h <= 2016; h++)
        chain.Extend(QuadraticTime(h), 0x1e0ffff0);
    // nTotalWork is cumulative, so the difference between neighbours is one block's work. It holds
    // for the whole chain because each block claims the same bits.
    const uint64 nWorkPerBlock = (chain[1]->nTotalWork - chain[0]->nTotalWork).GetLow64();

    // For a window of 0 or -1 the rows agree with height % 2016 + 1, cut to what the chain has:
    // height 2016 gives 1, height 2015 gives 2016 cut to 2015, and height 100 gives 101 cut to
    // 100.
    const struct {
        const char* pszName;
        const char* pszParams;
        // The window's end height and length; length 0: the answer is 0.
        int nEnd;
        int nLength;
    } cases[] = {
        {"defaults: 120 blocks to the best", "[]", 2016, 120},
        {"window 0 at height 2016: the last two blocks", "[0]", 2016, 1},
        {"window -1 at height 2016", "[-1]", 2016, 1},
        {"window 0 at height 2015: down to genesis", "[0, 2015]", 2015, 2015},
        {"window -1 at height 2015", "[-1, 2015]", 2015, 2015},
        {"window 0 at height 100: back to genesis", "[0, 100]", 100, 100},
        {"a window longer than the chain", "[5000, 100]", 100, 100},
        {"an earlier end", "[10, 500]", 500, 10},
        {"a negative height ends at the best", "[10, -7]", 2016, 10},
        {"the best height itself", "[10, 2016]", 2016, 10},
        {"a height above the best", "[10, 3000]", 2016, 10},
        {"height 0 is the genesis block", "[10, 0]", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        int64 nExpected = 0;
        // With the genesis block as the end there is no span to divide by, and the expected rate
        // stays 0.
        if (c.nLength > 0) {
            const double dSpan = (double)(QuadraticTime(c.nEnd) - QuadraticTime(c.nEnd - c.nLength));
            nExpected = (int64)((double)(nWorkPerBlock * c.nLength) / dSpan);
        }
        EXPECT_EQ(ExecuteRPC("getnetworkhashps", c.pszParams), write(nExpected));
    }
    // One parameter too many brings the help text. A find result of 0 means that the answer begins
    // with the given text, so the rest of the help may change freely.
    EXPECT_EQ(ExecuteRPC("getnetworkhashps", "[1, 2, 3]").find("error {\"code\":-1,\"message\":\"getnetworkhashps "), 0u);
}

// The blocks stand at offsets 0, 1000, 10 and 20. Last minus first would be 20 seconds, but the
// window of three spans 1000, from its earliest time to its latest. The window of one covers
// offsets 10 and 20, hence the division by 10.
TEST_F(NetworkHashTest, TheSpanIsThatOfTheWholeWindow)
{
    {
        // Times out of order: the window's earliest and latest are inside it.
        TestChain chain(1, T0, 60, 0x1e0ffff0);
        for (unsigned int nOffset : {1000u, 10u, 20u})
            chain.Extend(T0 + nOffset, 0x1e0ffff0);
        const double dWork = (double)(chain[1]->nTotalWork - chain[0]->nTotalWork).GetLow64();
        EXPECT_EQ(GetNetworkHashPS(3, -1), Value((int64)(3 * dWork / 1000)));
        EXPECT_EQ(GetNetworkHashPS(1, -1), Value((int64)(dWork / 10)));
    }
    {
        // Five blocks with a single time between them: a span of zero must give 0 and not a
        // division by zero.
        TestChain same(5, T0, 0, 0x1e0ffff0);
        EXPECT_EQ(GetNetworkHashPS(120, -1), Value((int64)0)) << "equal times";
    }
    TestChain genesis(1);
    EXPECT_EQ(GetNetworkHashPS(120, -1), Value((int64)0)) << "the best block is the genesis block";
}

//
// The fixture chain
//

std::vector<std::string> MainLabels(int nLast)
{
    // The labels come in chain order, parents first, and nLast 0 gives an empty list.
    std::vector<std::string> v;
    for (int h = 1; h <= nLast; h++)
        v.push_back(strprintf("main%d", h));
    return v;
}

// A plain wallet with a pool as pwalletMain, the mining key on it, and a
// connected peer.
class MiningWalletTest : public FileWalletTest
{
protected:
    void SetUp() override
    {
        FileWalletTest::SetUp();
        SetMinerPeerQuery(PeersConnected);
        // Has to be set before InitRPCMining, which takes the mining key from this wallet and
        // makes none when the pointer is null.
        pwalletMain = pwallet.get();
        InitRPCMining();
    }

    void TearDown() override
    {
        // Comes first because it returns the reserved key to the wallet's pool, which needs the
        // wallet to be there still.
        ShutdownRPCMining();
        pwalletMain = nullptr;
        SetMinerPeerQuery(nullptr);
        // The pool is global; a spend left in it would turn up in the next test's templates.
        mempool.clear();
        FileWalletTest::TearDown();
    }
};

// The fixture's main branch up to main11, main12 held back to be handed in,
// and a clock a minute after main11, so that the node has caught up and
// the next block keeps main11's bits.
class MiningRPCTest : public MiningWalletTest
{
protected:
    std::unique_ptr<TestNodeChain> pchain;
    TestSigner signer{FixtureKey(1)};

    // In base units, paid by each PoolSpend. Templates must add it to the coinbase value once for
    // each pool transaction.
    static const int64 FEE = 1000000;

    void SetUp() override
    {
        MiningWalletTest::SetUp();
        fLogTimestamps = false;
        pchain.reset(new TestNodeChain());
        ASSERT_TRUE(pchain->ImportBytes(FixtureRecords(MainLabels(11))));
        ASSERT_EQ(TipLabel(), "main11");
        SetMockTime(FixtureBlock("main11").nTime + 60);
    }

    void TearDown() override
    {
        // The chain was made last in SetUp and goes first, while the wallet and the mining state
        // are still in place.
        pchain.reset();
        MiningWalletTest::TearDown();
    }

    // Key 1's outputs that main12 leaves unspent: main6's tx 1 output 0
    // and main8's tx 1 output 0.
    static CTxOut CoinOf(const COutPoint& prevout, const std::string& strLabel, int nTx)
    {
        const CTransaction& tx = FixtureBlock(strLabel).vtx[nTx];
        // Catches a label that does not belong to the outpoint here, before it shows up as a wrong
        // amount in a signed spend.
        EXPECT_EQ(tx.GetHash(), prevout.txid);
        return tx.vout[prevout.n];
    }
    static COutPoint CoinA() { return COutPoint(FixtureBlock("main6").vtx[1].GetHash(), 0); }
    static COutPoint CoinB() { return COutPoint(FixtureBlock("main8").vtx[1].GetHash(), 0); }

    // A signed spend of prevout (worth nValueIn, paying key 1) back to key
    // 1, paying FEE, accepted into the pool.
    CTransaction PoolSpend(const COutPoint& prevout, int64 nValueIn)
    {
        const CTransaction tx = signer.Spend({prevout}, {CTxOut(nValueIn - FEE, signer.scriptPubKey)});
        LOCK(cs_main);
        CValidationState state;
        // A refused spend is reported here, but the transaction is returned all the same and the
        // test goes on with it.
        EXPECT_TRUE(mempool.accept(state, tx, true, false, nullptr));
        return tx;
    }
};

// The answer is compared as one string, so a member that is added, renamed or moved fails the
// test. Bits 1e0ffff0 mean a 30-byte number that begins with 0ffff0: as 32 bytes that is two zero
// bytes, those three, and 27 more zero bytes, the 54 zeros in the text.
TEST_F(MiningRPCTest, TemplateOnTheFixtureTip)
{
    const std::string strTime = strprintf("%u", FixtureBlock("main11").nTime + 60);
    // Nothing in the pool: the coinbase claims the reward alone. The
    // minimum time is main6's plus one, the middle of main1 to main11.
    const std::string strExpected =
        "{\"version\":2,\"previousblockhash\":\"" + FixtureInfo("main11").hash.GetHex() +
        "\",\"transactions\":[],\"coinbaseaux\":{\"flags\":\"\"},\"coinbasevalue\":1000000000,"
        "\"target\":\"00000ffff0" + std::string(54, '0') +
        "\",\"mintime\":" + strprintf("%u", FixtureBlock("main6").nTime + 1) +
        ",\"mutable\":[\"time\",\"transactions\",\"prevblock\"],\"noncerange\":\"00000000ffffffff\","
        "\"sigoplimit\":20000,\"sizelimit\":1000000,\"curtime\":" + strTime +
        ",\"bits\":\"1e0ffff0\",\"height\":12}";
    EXPECT_EQ(ExecuteRPC("getblocktemplate"), strExpected);
    // Ties the literal coinbase value above to the reward function, so that a changed reward is
    // recognised as the cause.
    EXPECT_EQ(GetBlockReward(12, 0), 1000000000);
}

// Rows with several things wrong at once show the order of the checks: the mode first, then the
// peers, then the download.
TEST_F(MiningRPCTest, TemplateModesAndRefusalsInTheirOrder)
{
    const std::string strServed = "served";
    const struct {
        const char* pszName;
        const char* pszParams;
        bool fPeers;
        bool fImporting;
        std::string strResult;
    } cases[] = {
        {"no parameter", "[]", true, false, strServed},
        {"an empty object", "[{}]", true, false, strServed},
        {"a null mode", "[{\"mode\":null}]", true, false, strServed},
        {"the template mode, other members ignored", "[{\"mode\":\"template\",\"capabilities\":[\"longpoll\"]}]",
         true, false, strServed},
        {"a mode that is a number", "[{\"mode\":1}]", true, false, RPCErrorText(-8, "Invalid mode")},
        {"another mode", "[{\"mode\":\"proposal\"}]", true, false, RPCErrorText(-8, "Invalid mode")},
        {"the first mode member counts", "[{\"mode\":\"proposal\",\"mode\":\"template\"}]", true, false,
         RPCErrorText(-8, "Invalid mode")},
        {"a string parameter", "[\"template\"]", true, false, RPCErrorText(-1, "value is type str, expected obj")},
        {"an array parameter", "[[]]", true, false, RPCErrorText(-1, "value is type array, expected obj")},
        {"no peer", "[]", false, false, RPCErrorText(-9, "Quillmark is not connected!")},
        {"the mode before the peers", "[{\"mode\":1}]", false, true, RPCErrorText(-8, "Invalid mode")},
        {"downloading", "[]", true, true, RPCErrorText(-10, "Quillmark is downloading blocks...")},
        {"the peers before the download", "[]", false, true, RPCErrorText(-9, "Quillmark is not connected!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetMinerPeerQuery(c.fPeers ? PeersConnected : NoPeers);
        fImporting = c.fImporting;
        std::string strResult = ExecuteRPC("getblocktemplate", c.pszParams);
        // A template that was served is recognised by its first member and folded into one word,
        // so that each row compares a single string and the template's content is left to the
        // other tests.
        if (strResult.compare(0, 12, "{\"version\":2") == 0)
            strResult = strServed;
        EXPECT_EQ(strResult, c.strResult);
    }
    // The last row leaves this global flag on, and the requests that follow would be refused.
    fImporting = false;
    EXPECT_EQ(ExecuteRPC("getblocktemplate", "[{}, {}]").find("error {\"code\":-1,\"message\":\"getblocktemplate [params]\\n"),
              0u);
}

// A child spends its parent's output, and a third transaction stands alone. The order within the
// template is not fixed beyond parent before child, so entries are found by hash and the number
// expected in "depends" is computed from the position found.
TEST_F(MiningRPCTest, TemplateTransactionsCarryFeesSigOpsAndDepends)
{
    const CTransaction txParent = PoolSpend(CoinA(), CoinOf(CoinA(), "main6", 1).nValue);
    const CTransaction txChild = PoolSpend(COutPoint(txParent.GetHash(), 0), txParent.vout[0].nValue);
    const CTransaction txOther = PoolSpend(CoinB(), CoinOf(CoinB(), "main8", 1).nValue);

    const Value result = ExecuteRPCValue("getblocktemplate");
    ASSERT_EQ(result.type(), obj_type);
    // The reward and three fees: 1000000000 + 3 * 1000000 = 1003000000.
    EXPECT_EQ(Member(result, "coinbasevalue"), write((int64)1000000000 + 3 * FEE));
    const Array& vEntries = find_value(result.get_obj(), "transactions").get_array();
    ASSERT_EQ(vEntries.size(), 3u);
    // Positions count the coinbase as 0.
    std::map<uint256, size_t> mapPosition;
    for (size_t i = 0; i < vEntries.size(); i++)
        mapPosition[uint256(Str(vEntries[i], "hash"))] = i + 1;
    ASSERT_LT(mapPosition[txParent.GetHash()], mapPosition[txChild.GetHash()]);

    for (const CTransaction& tx : {txParent, txChild, txOther}) {
        SCOPED_TRACE(tx.GetHash().GetHex());
        // A hash that is not in the template has position 0 in the map; minus one that wraps to a
        // huge index, and at() then throws where plain indexing would read outside the array.
        const Value& entry = vEntries.at(mapPosition[tx.GetHash()] - 1);
        EXPECT_EQ(MemberNames(entry.get_obj()), "data hash depends fee sigops");
        CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
        ss << tx;
        EXPECT_EQ(Str(entry, "data"), HexStr(ss.begin(), ss.end()));
        EXPECT_EQ(Member(entry, "depends"),
                  tx == txChild ? strprintf("[%u]", (unsigned int)mapPosition[txParent.GetHash()]) : "[]");
        EXPECT_EQ(Member(entry, "fee"), write(FEE));
        // The output's OP_CHECKSIG.
        EXPECT_EQ(Member(entry, "sigops"), "1");
    }

    // The count leaves out the coinbase, so it equals the three transactions of the pool.
    const Value info = ExecuteRPCValue("getmininginfo");
    EXPECT_EQ(Member(info, "currentblocktx"), "3");
    EXPECT_EQ(Member(info, "pooledtx"), "3");
}

// The rows share one clock and build on each other. A pool change alone leaves the old template in
// use through second 5, and second 6 brings one transaction. The last row keeps the clock at 6, so
// its second transaction and height 13 can come from the new tip alone.
TEST_F(MiningRPCTest, TemplateIsKeptFiveSecondsAfterAPoolChangeAndRebuiltOnANewTip)
{
    const int64 nStart = GetTime();
    // Builds the template while the pool is still empty; the five seconds are counted from here.
    const std::string strFirst = ExecuteRPC("getblocktemplate");
    ASSERT_NE(strFirst.find("\"transactions\":[]"), std::string::npos) << strFirst;
    const CTransaction txA = PoolSpend(CoinA(), CoinOf(CoinA(), "main6", 1).nValue);

    const struct {
        const char* pszName;
        int64 nSecondsAfterBuild;
        bool fNewTip;
        size_t nTransactions;
        int nHeight;
    } cases[] = {
        {"the same template after 3 seconds", 3, false, 0, 12},
        {"and after 5", 5, false, 0, 12},
        {"rebuilt after 6", 6, false, 1, 12},
        {"rebuilt at once on a new tip", 6, true, 2, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.fNewTip) {
            // Enters the pool before main12 arrives. That block spends neither coin, so both
            // spends stay and the new template holds two.
            PoolSpend(CoinB(), CoinOf(CoinB(), "main8", 1).nValue);
            ASSERT_EQ(ExecuteRPC("submitblock", Array{HexOf(FixtureBlock("main12"))}), "null");
        }
        SetMockTime(nStart + c.nSecondsAfterBuild);
        const Value result = ExecuteRPCValue("getblocktemplate");
        ASSERT_EQ(result.type(), obj_type);
        // The time follows the clock even in a template that is kept, so it is the transaction
        // count that shows whether a rebuild took place.
        EXPECT_EQ(Member(result, "curtime"), write(nStart + c.nSecondsAfterBuild));
        EXPECT_EQ(find_value(result.get_obj(), "transactions").get_array().size(), c.nTransactions);
        EXPECT_EQ(Member(result, "height"), write(c.nHeight));
    }
    EXPECT_TRUE(mempool.contains(txA.GetHash()));
}

// The answer "null" does not mean that the tip moved: a block with an unknown parent and one on a
// side branch get it too. That is why each row also checks the tip.
TEST_F(MiningRPCTest, SubmittedBlocksAreProcessedWithoutAPeer)
{
    CBlock blockBadWork = FixtureBlock("main12");
    // Another nonce gives the block another hash, which misses the target. It is also the hash
    // looked up at the end of the test.
    blockBadWork.nNonce++;
    // Used twice below. Without its last two digits the block is one byte short and cannot be
    // decoded. With 0badjunk added, the hex runs on through the bytes 0b and ad and stops at the
    // j, and what follows the complete block is ignored.
    const std::string strFork1 = HexOf(FixtureBlock("fork1"));
    // In order, on the chain each row leaves.
    const struct {
        const char* pszName;
        Array params;
        std::string strResult;
        const char* pszTip;
    } cases[] = {
        {"a block that fails its proof of work", {HexOf(blockBadWork)}, "\"rejected\"", "main11"},
        {"the next block, a second parameter ignored", {HexOf(FixtureBlock("main12")), Object{Pair("x", 1)}}, "null",
         "main12"},
        {"a known block", {HexOf(FixtureBlock("main12"))}, "\"rejected\"", "main12"},
        {"a block whose parent is unknown", {HexOf(FixtureBlock("fork2"))}, "null", "main12"},
        {"nothing", {""}, RPCErrorText(-22, "Block decode failed"), "main12"},
        {"hex that ends inside the block", {strFork1.substr(0, strFork1.size() - 2)},
         RPCErrorText(-22, "Block decode failed"), "main12"},
        {"a block followed by junk", {strFork1 + "0badjunk"}, "null", "main12"},
        {"not a string", {1}, RPCErrorText(-1, "value is type int, expected str"), "main12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(ExecuteRPC("submitblock", c.params), c.strResult);
        EXPECT_EQ(TipLabel(), c.pszTip);
    }
    LOCK(cs_main);
    // The orphan was not kept: it had no peer to ask for its parent.
    EXPECT_EQ(mapBlockIndex.count(FixtureInfo("fork2").hash), 0u);
    EXPECT_EQ(mapOrphanBlocks.count(FixtureInfo("fork2").hash), 0u);
    // fork1 came in with the junk row: it is in the index as a side branch although the tip stayed
    // at main12.
    EXPECT_EQ(mapBlockIndex.count(FixtureInfo("fork1").hash), 1u);
    EXPECT_EQ(mapBlockIndex.count(blockBadWork.GetHash()), 0u);
}

// SHA-256's eight state words after the first 64 bytes, each least
// significant byte first, as OpenSSL's own context holds them.
std::string OpenSSLMidstate(const CBlockHeader& header)
{
    // After exactly 64 bytes the context has processed one whole block and holds nothing back, so
    // its state words are the midstate. The header's other 16 bytes, the nonce among them, are
    // what a miner still has to hash.
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, header.HeaderBytes(), 64);
    std::string str;
    for (int i = 0; i < 8; i++) {
        const uint32_t w = ctx.h[i];
        // Shifts and not a memory copy, so the result does not depend on the machine's byte order:
        // 0x01020304 gives 04030201.
        const unsigned char vch[4] = {(unsigned char)w, (unsigned char)(w >> 8), (unsigned char)(w >> 16),
                                      (unsigned char)(w >> 24)};
        str += HexStr(vch, vch + 4);
    }
    return str;
}

// The data is 128 bytes long: the 80-byte header and 48 bytes of SHA-256 padding, with the bytes
// of each 4-byte word reversed. The padding is checked as text, and the header is then read back
// from the same string.
TEST_F(MiningRPCTest, WorkUnitsCarryTheHeaderPaddingMidstateAndTarget)
{
    const Value unit1 = ExecuteRPCValue("getwork");
    const Value unit2 = ExecuteRPCValue("getwork");
    ASSERT_EQ(unit1.type(), obj_type);
    ASSERT_EQ(unit2.type(), obj_type);
    EXPECT_EQ(MemberNames(unit1.get_obj()), "midstate data hash1 target");

    // The second hash's input block: 32 zero bytes where the first hash goes, then the padding for
    // them. The length is 256 bits, 0x100, which reads 00010000 with its bytes reversed.
    EXPECT_EQ(Str(unit1, "hash1"), std::string(64, '0') + "00000080" + std::string(48, '0') + "00010000");
    const std::string& strData = Str(unit1, "data");
    ASSERT_EQ(strData.size(), 256u);
    // Digit 160 is byte 80, right after the header. The end mark 0x80 comes first, and the last
    // word is the length, 640 bits or 0x280, which reads 80020000 with its bytes reversed.
    EXPECT_EQ(strData.substr(160), "00000080" + std::string(80, '0') + "80020000");
    // The target of 0x1e0ffff0, least significant byte first.
    EXPECT_EQ(Str(unit1, "target"), std::string(54, '0') + "f0ff0f0000");

    const CBlockHeader header = HeaderOfData(strData);
    EXPECT_EQ(header.hashPrevBlock, FixtureInfo("main11").hash);
    EXPECT_EQ(header.nBits, 0x1e0ffff0u);
    EXPECT_EQ(header.nTime, (unsigned int)GetTime());
    EXPECT_EQ(header.nNonce, 0u);
    // Computed from the header inside the unit's own data, so the two members have to describe the
    // same work.
    EXPECT_EQ(Str(unit1, "midstate"), OpenSSLMidstate(header));

    // A new extra nonce: a new merkle root.
    EXPECT_NE(Str(unit2, "data"), strData);
    // The target depends on the bits alone, and both units are built on the same tip.
    EXPECT_EQ(Str(unit2, "target"), Str(unit1, "target"));
}

// The unit hands out its coinbase and the hashes needed to get from there to the merkle root. The
// test walks that way itself and compares the end with the root in the header.
TEST_F(MiningRPCTest, ExtendedUnitsCarryTheirCoinbaseAndItsBranch)
{
    const CTransaction txA = PoolSpend(CoinA(), CoinOf(CoinA(), "main6", 1).nValue);
    const CTransaction txB = PoolSpend(CoinB(), CoinOf(CoinB(), "main8", 1).nValue);

    const Value unit1 = ExecuteRPCValue("getworkex");
    const Value unit2 = ExecuteRPCValue("getworkex");
    ASSERT_EQ(unit1.type(), obj_type);
    ASSERT_EQ(unit2.type(), obj_type);
    EXPECT_EQ(MemberNames(unit1.get_obj()), "data target coinbase merkle");
    EXPECT_NE(Str(unit2, "data"), Str(unit1, "data"));
    EXPECT_NE(Str(unit2, "coinbase"), Str(unit1, "coinbase"));
    EXPECT_EQ(Str(unit2, "target"), Str(unit1, "target"));

    const CTransaction coinbase = TxOfHex(Str(unit1, "coinbase"));
    ASSERT_TRUE(coinbase.IsCoinBase());
    // The coinbase pays a key of the wallet: the mining key's.
    ASSERT_EQ(coinbase.vout.size(), 1u);
    // The reward and the fees of two pool spends, 1002000000 in all.
    EXPECT_EQ(coinbase.vout[0].nValue, 1000000000 + 2 * FEE);
    std::vector<std::vector<unsigned char> > vSolutions;
    txnouttype whichType;
    ASSERT_TRUE(Solver(coinbase.vout[0].scriptPubKey, whichType, vSolutions));
    ASSERT_EQ(whichType, TXNOUT_PUBKEY);
    EXPECT_TRUE(pwallet->HaveKey(CPubKey(vSolutions[0]).GetID()));

    // Three transactions: the first level's second entry is a pool
    // transaction's id, in storage order; the branch leads from the
    // coinbase to the unit's merkle root.
    const Array& vMerkle = find_value(unit1.get_obj(), "merkle").get_array();
    // Three leaves make two nodes and then the root, so the branch has two hashes: the coinbase's
    // neighbour, and the node in which the third transaction is paired with itself.
    ASSERT_EQ(vMerkle.size(), 2u);
    std::set<std::string> setPoolIds;
    for (const CTransaction& tx : {txA, txB}) {
        const uint256 hash = tx.GetHash();
        // The branch holds the bytes as they are stored, whereas GetHex prints them reversed and
        // would not match.
        setPoolIds.insert(HexStr(hash.begin(), hash.end()));
    }
    EXPECT_EQ(setPoolIds.count(vMerkle[0].get_str()), 1u) << vMerkle[0].get_str();
    std::vector<uint256> vBranch;
    for (const Value& v : vMerkle) {
        const std::vector<unsigned char> vch = ParseHex(v.get_str());
        ASSERT_EQ(vch.size(), 32u);
        vBranch.push_back(uint256(vch));
    }
    // Index 0 is the coinbase's place in the block, so at each level the running hash is the left
    // half of the pair.
    EXPECT_EQ(CBlock::RootFromBranch(coinbase.GetHash(), vBranch, 0), HeaderOfData(Str(unit1, "data")).hashMerkleRoot);
}

// Malformed input gets an error, well-formed input that solves nothing gets false. An unknown
// merkle root and a hash above the target share that answer, so these rows do not tell them apart.
// At bits 1e0ffff0 about one hash in 2^20 meets the target, so a unit sent back as handed out
// misses it.
TEST_F(MiningRPCTest, SubmissionsThatSolveNothingAnswerFalse)
{
    const std::string strData = Str(ExecuteRPCValue("getwork"), "data");
    const std::string strDataEx = Str(ExecuteRPCValue("getworkex"), "data");
    std::string strUnknownRoot = strData;
    // The header starts with 4 bytes of version and 32 of the previous hash, so the merkle root
    // begins at byte 36, which is digit 72. Digit 80 lies within it, and one changed digit gives a
    // root that no unit carried.
    strUnknownRoot[80] = strUnknownRoot[80] == '0' ? '1' : '0';

    const std::string strInvalid = RPCErrorText(-8, "Invalid parameter");
    const struct {
        const char* pszName;
        const char* pszMethod;
        Array params;
        std::string strResult;
    } cases[] = {
        {"127 bytes", "getwork", {strData.substr(0, 254)}, strInvalid},
        {"129 bytes", "getwork", {strData + "00"}, strInvalid},
        {"129 bytes to getworkex", "getworkex", {strDataEx + "00"}, strInvalid},
        {"not a string", "getwork", {128}, RPCErrorText(-1, "value is type int, expected str")},
        {"a coinbase that is not a string, read before the length", "getworkex", {strDataEx.substr(2), 1},
         RPCErrorText(-1, "value is type int, expected str")},
        {"the unit as handed out: the hash misses the target", "getwork", {strData}, "false"},
        {"256 hex digits followed by junk", "getwork", {strData + "zz not hex"}, "false"},
        {"a merkle root never handed out", "getwork", {strUnknownRoot}, "false"},
        {"a unit of the other command", "getwork", {strDataEx}, "false"},
        {"getworkex with one parameter", "getworkex", {strDataEx}, "false"},
        {"getworkex with an empty coinbase", "getworkex", {strDataEx, ""}, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(ExecuteRPC(c.pszMethod, c.params), c.strResult);
    }
    EXPECT_EQ(ExecuteRPC("getwork", Array{strData, strData}).find("error {\"code\":-1,\"message\":\"getwork [data]\\n"), 0u);
    EXPECT_EQ(ExecuteRPC("getworkex", Array{strDataEx, "", ""})
                  .find("error {\"code\":-1,\"message\":\"getworkex [data, coinbase]\\n"),
              0u);
}

// The first request runs with both obstacles in place, so error -9 shows that the peers are
// checked before the download. It is made with and without data, since submissions are refused
// just like requests.
TEST_F(MiningRPCTest, WorkCommandsRefuseWithoutAPeerOrWhileDownloading)
{
    // Fetched while the node can still serve it, as the loop below blocks both commands.
    const std::string strData = Str(ExecuteRPCValue("getwork"), "data");
    for (const char* pszMethod : {"getwork", "getworkex"}) {
        for (const Array& params : {Array{}, Array{strData}}) {
            SCOPED_TRACE(std::string(pszMethod) + " " + write(params));
            SetMinerPeerQuery(NoPeers);
            fImporting = true;
            EXPECT_EQ(ExecuteRPC(pszMethod, params), RPCErrorText(-9, "Quillmark is not connected!"));
            SetMinerPeerQuery(PeersConnected);
            EXPECT_EQ(ExecuteRPC(pszMethod, params), RPCErrorText(-10, "Quillmark is downloading blocks..."));
            fImporting = false;
        }
    }
}

// The title's timing matters: units go when the next one is asked for, not when the block arrives.
// SolvedWorkTest submits solved units on both sides of that moment.
TEST_F(MiningRPCTest, ANewBestBlockVoidsEarlierUnitsAtTheNextRequest)
{
    const std::string strData = Str(ExecuteRPCValue("getwork"), "data");
    ASSERT_EQ(ExecuteRPC("submitblock", Array{HexOf(FixtureBlock("main12"))}), "null");
    const std::string strDataNew = Str(ExecuteRPCValue("getwork"), "data");
    EXPECT_EQ(HeaderOfData(strDataNew).hashPrevBlock, FixtureInfo("main12").hash);
    EXPECT_EQ(ExecuteRPC("getwork", Array{strData}), "false");
    EXPECT_EQ(ExecuteRPC("getwork", Array{strDataNew}), "false");
}

// The stored template block keeps its coinbase whatever bytes a
// submission brings: later units of it carry the same coinbase.
TEST_F(MiningRPCTest, CoinbaseBytesThatDoNotReadLeaveTheTemplateAlone)
{
    const Value unit = ExecuteRPCValue("getworkex");
    const std::string strData = Str(unit, "data");
    const std::string strCoinbase = Str(unit, "coinbase");
    const CTransaction coinbase = TxOfHex(strCoinbase);

    // Version 1, no inputs, one output of 1 base unit to an empty script,
    // lock time 0.
    const std::string strNoInputs = "01000000" "00" "01" "0100000000000000" "00" "00000000";
    // Shows that these bytes do read as a transaction, so that the last row tests the missing
    // input and not a decoding error.
    ASSERT_TRUE(TxOfHex(strNoInputs).vin.empty());
    // In the second row fe announces a four-byte count, and ffffff7f is 0x7fffffff with the least
    // significant byte first, which is above the reader's limit.
    const struct {
        const char* pszName;
        std::string strCoinbase;
        std::string strResult;
    } cases[] = {
        {"bytes that end early", strCoinbase.substr(0, strCoinbase.size() / 2),
         RPCErrorText(-1, "CDataStream::read() : end of data")},
        {"an input count beyond any limit", "01000000" "feffffff7f", RPCErrorText(-1, "ReadCompactSize() : size too large")},
        {"a transaction without inputs", strNoInputs, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(ExecuteRPC("getworkex", Array{strData, c.strCoinbase}), c.strResult);

        // After each bad submission a fresh unit must still have the first one's outputs and
        // parent, with a new scriptSig as the one difference in the coinbase.
        const Value unitNext = ExecuteRPCValue("getworkex");
        ASSERT_EQ(unitNext.type(), obj_type);
        const CTransaction coinbaseNext = TxOfHex(Str(unitNext, "coinbase"));
        EXPECT_TRUE(coinbaseNext.IsCoinBase());
        EXPECT_EQ(coinbaseNext.vout, coinbase.vout);
        EXPECT_NE(coinbaseNext.vin[0].scriptSig, coinbase.vin[0].scriptSig) << "a new extra nonce";
        EXPECT_EQ(HeaderOfData(Str(unitNext, "data")).hashPrevBlock, FixtureInfo("main11").hash);
        // The unit first handed out still finds its block.
        EXPECT_EQ(ExecuteRPC("getworkex", Array{strData}), "false");
    }
}

TEST_F(MiningRPCTest, ShutdownReturnsTheReservedKeyToThePool)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    // A copy, because the wallet's own set loses an entry as soon as a template reserves a key.
    const std::set<int64> setBefore = pwallet->setKeyPool;
    ASSERT_FALSE(setBefore.empty());
    // The set is sorted, so its first entry is the lowest index, which is the key that the first
    // unit takes.
    const int64 nOldest = *setBefore.begin();

    ASSERT_EQ(ExecuteRPCValue("getwork").type(), obj_type);
    EXPECT_EQ(pwallet->setKeyPool.count(nOldest), 0u);
    // Later units of the template pay the same key.
    ExecuteRPCValue("getwork");
    EXPECT_EQ(pwallet->setKeyPool.count(nOldest), 0u);

    // TearDown calls this once more, so a second call with no key left has to be harmless.
    ShutdownRPCMining();
    EXPECT_EQ(pMiningKey, nullptr);
    EXPECT_EQ(pwallet->setKeyPool.count(nOldest), 1u);
    // With the mining key gone, no template can be built to pay it, and the request fails before
    // any unit is made.
    EXPECT_EQ(ExecuteRPC("getwork"), RPCErrorText(-7, "Out of memory"));
    EXPECT_EQ(ExecuteRPC("getgenerate"), "false");
}

//
// The miner's switch and statistics
//

TEST_F(MiningRPCTest, SetGenerateWritesTheOptionsAndStartsTheMiner)
{
    // The threads wait for a peer and never touch the wallet.
    SetMinerPeerQuery(NoPeers);
    DebugLogTail log;
    // nStarted counts the start lines over all rows so far and not per row: the third row starts a
    // second thread, and the fourth starts none. The limit is carried on as well, since a call
    // without it keeps the one set before.
    const struct {
        const char* pszName;
        Array params;
        const char* pszGen;
        const char* pszLimit;
        size_t nStarted;
        bool fGetGenerate;
    } cases[] = {
        {"on with no processors: off", {true, 0}, "0", "0", 0, false},
        {"on with one", {true, 1}, "1", "1", 1, true},
        {"on keeps the limit", {true}, "1", "1", 2, true},
        {"off keeps the limit", {false}, "0", "1", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(ExecuteRPC("setgenerate", c.params), "null");
        EXPECT_EQ(GetArg("-gen", ""), c.pszGen);
        EXPECT_EQ(GetArg("-genproclimit", ""), c.pszLimit);
        // A thread writes its line in its own time after setgenerate has returned, so the count is
        // waited for. Where no new thread is expected it is right at once.
        EXPECT_TRUE(WaitFor([&] { return CountOf(log.Read(), "QuillmarkMiner started\n") == c.nStarted; }));
        EXPECT_EQ(ExecuteRPC("getgenerate"), write(c.fGetGenerate));
        const Value info = ExecuteRPCValue("getmininginfo");
        EXPECT_EQ(Member(info, "generate"), write(c.fGetGenerate));
        EXPECT_EQ(Member(info, "genproclimit"), c.pszLimit);
    }
    // Once the threads are joined, both have written their last line, so the count below needs no
    // waiting.
    JoinMinerThreads();
    EXPECT_EQ(CountOf(log.Read(), "QuillmarkMiner terminated\n"), 2u);

    EXPECT_EQ(ExecuteRPC("setgenerate").find("error {\"code\":-1,\"message\":\"setgenerate <generate> [genproclimit]\\n"),
              0u);
    EXPECT_EQ(ExecuteRPC("setgenerate", "[1]"), RPCErrorText(-1, "value is type int, expected bool"));
}

// Repeats the start-up with no wallet. The commands that need one answer as if they did not exist,
// while getgenerate and getmininginfo go on working.
TEST_F(MiningRPCTest, WithoutAWalletThereIsNoMiningKeyAndNoSwitch)
{
    // SetUp has already made a mining key, which has to go back to its wallet before the pointer
    // is cleared.
    ShutdownRPCMining();
    pwalletMain = nullptr;
    InitRPCMining();
    EXPECT_EQ(pMiningKey, nullptr);
    ForceSetArg("-gen", "1");
    EXPECT_EQ(ExecuteRPC("getgenerate"), "false");
    // Both commands are asked with -gen on: this one reports the option as set, while getgenerate
    // says false as long as there is no mining key.
    EXPECT_EQ(Member(ExecuteRPCValue("getmininginfo"), "generate"), "true");
    for (const char* pszMethod : {"setgenerate", "getwork", "getworkex"}) {
        SCOPED_TRACE(pszMethod);
        EXPECT_EQ(ExecuteRPC(pszMethod, "[true]"), RPCErrorText(-32601, "Method not found (disabled)"));
    }
}

TEST_F(MiningRPCTest, MiningInfoInItsOrder)
{
    const Value info = ExecuteRPCValue("getmininginfo");
    ASSERT_EQ(info.type(), obj_type);
    EXPECT_EQ(MemberNames(info.get_obj()), "blocks currentblocksize currentblocktx difficulty errors generate "
                                           "genproclimit hashespersec networkhashps pooledtx testnet");
    EXPECT_EQ(Member(info, "blocks"), "11");
    // Difficulty compares the target of bits 1d00ffff with the block's. The mantissas 0x00ffff and
    // 0x0ffff0 differ by a factor of 16, and the exponent 1e is one byte above 1d, another 256.
    // That makes 1/4096, written as 0.00024414.
    EXPECT_EQ(Member(info, "difficulty"), write(65535.0 / 0x0ffff0 / 256));
    EXPECT_EQ(Member(info, "errors"), "\"\"");
    EXPECT_EQ(Member(info, "genproclimit"), "-1");
    // No miner ever ran in this process.
    EXPECT_EQ(Member(info, "hashespersec"), "0");
    EXPECT_EQ(ExecuteRPC("gethashespersec"), "0");
    EXPECT_EQ(Member(info, "networkhashps"), ExecuteRPC("getnetworkhashps"));
    // Without this line the comparison above would also pass if both rates were 0.
    EXPECT_NE(Member(info, "networkhashps"), "0");
    EXPECT_EQ(Member(info, "pooledtx"), "0");
    EXPECT_EQ(Member(info, "testnet"), "true");

    // The last template's size and count, whoever built it.
    ExecuteRPCValue("getblocktemplate");
    const Value infoAfter = ExecuteRPCValue("getmininginfo");
    EXPECT_EQ(Member(infoAfter, "currentblocksize"), "1000");
    EXPECT_EQ(Member(infoAfter, "currentblocktx"), "0");
}

//
// Solved work units
//

// A chain whose blocks claim bits 0x2000ffff, a target near 2^248: a unit
// is solved in a few hundred hashes, and its block then fails only the
// block check (no chain allows so easy a target), after CheckWork logged
// the proof of work it found with its hash.
class SolvedWorkTest : public MiningWalletTest
{
protected:
    // Has to stay ahead of tip, which is built from chain.Tip(): members are initialised in the
    // order of their declaration.
    TestChain chain{11, 1523777906, 60, 0x2000ffff};
    TestCoinsTip tip{chain.Tip()};

    void SetUp() override
    {
        MiningWalletTest::SetUp();
        SetMockTime(chain.Tip()->nTime + 60);
    }

    static std::string WorkHashOf(const std::string& strSolvedData)
    {
        // GetWorkHash is the hash that is compared with the target, and the one CheckWork logs.
        // The block's id in the index comes from GetHash.
        return HeaderOfData(strSolvedData).GetWorkHash().GetHex();
    }

    // Adds a block in memory and moves the coins view to it, so that the best block and the coins
    // stay in step.
    void NewTip()
    {
        tip.View().SetBestBlock(chain.Extend(chain.Tip()->nTime + 60, 0x2000ffff));
    }

    // Puts a spend with a fee of 10000 base units into the pool. The coin it spends is made up in
    // the coins view, and addUnchecked enters it without the checks of a normal acceptance.
    void ChangePool()
    {
        CTransaction tx;
        tx.vin.push_back(CTxIn(COutPoint(tip.Fund(CScript() << OP_TRUE, {WHOLE_UNIT}).GetHash(), 0)));
        tx.vout.push_back(CTxOut(WHOLE_UNIT - 10000, CScript() << OP_TRUE));
        LOCK2(cs_main, mempool.cs);
        mempool.addUnchecked(tx.GetHash(), tx);
    }
};

// Mining starts at nonce 0 and has to return the first hit even when several threads share the
// search, which makes the result repeatable. The test confirms this by trying the lower nonces
// itself.
TEST_F(SolvedWorkTest, TheSolverFindsTheLowestNonceThatMeetsTheTarget)
{
    const Value unit = ExecuteRPCValue("getwork");
    ASSERT_EQ(unit.type(), obj_type);
    const std::string strData = Str(unit, "data");
    const std::string strSolved = SolveWorkUnit(strData, Str(unit, "target"));
    ASSERT_EQ(strSolved.size(), 256u);
    // Only the nonce word changed, and the answer does not depend on the
    // number of threads.
    EXPECT_EQ(strSolved.substr(0, 152), strData.substr(0, 152));
    // The nonce is the header's last word, bytes 76 to 79, which are digits 152 to 159 of the
    // text.
    EXPECT_EQ(strSolved.substr(160), strData.substr(160));
    EXPECT_EQ(SolveWorkUnit(strData, Str(unit, "target"), 1), strSolved);

    CBlockHeader header = HeaderOfData(strSolved);
    // The exponent 0x20 makes a 32-byte number that begins with 00ffff: 0xffff * 2^232, just under
    // 2^248. About one hash in 256 meets it.
    const uint256 hashTarget = CBigNum().SetCompact(0x2000ffff).getuint256();
    EXPECT_LE(header.GetWorkHash(), hashTarget);
    const unsigned int nSolution = header.nNonce;
    // Ends one below the solution. Going through all lower nonces is cheap because the target is
    // so easy.
    for (header.nNonce = 0; header.nNonce < nSolution; header.nNonce++)
        ASSERT_GT(header.GetWorkHash(), hashTarget) << header.nNonce;

    // Data of 127 bytes and a target of one byte are both refused with an empty string.
    EXPECT_EQ(SolveWorkUnit(strData.substr(2), Str(unit, "target")), "");
    EXPECT_EQ(SolveWorkUnit(strData, "00"), "");
}

// Each row gets a unit, solves it, may change the node's state, and submits. The answer is false
// in each of them, found or not, so the log decides: whether it names a proof of work, with which
// hash, and why the block went no further.
TEST_F(SolvedWorkTest, ASolutionCompletesTheBlockOfItsOwnUnit)
{
    // What happens between solving the unit and submitting it. NEW_TIP leaves the stored units in
    // place, so the solution is found and then called stale. With NEW_TIP_AND_UNIT a further
    // request has cleared them, and no proof of work is logged.
    enum Step { NONE, OTHER_UNIT, REFRESHED_TEMPLATE, NEW_TIP, NEW_TIP_AND_UNIT };
    const struct {
        const char* pszName;
        const char* pszMethod;
        Step step;
        // The coinbase parameter: none, the unit's own, or "".
        int nCoinbase;
        bool fFound;
        const char* pszLog;
    } cases[] = {
        {"getwork", "getwork", NONE, 0, true, "QuillmarkMiner : ProcessBlock, block not accepted"},
        {"getworkex", "getworkex", NONE, 0, true, "QuillmarkMiner : ProcessBlock, block not accepted"},
        {"getworkex with the unit's coinbase", "getworkex", NONE, 1, true, "ProcessBlock, block not accepted"},
        {"getworkex with an empty coinbase", "getworkex", NONE, 2, true, "ProcessBlock, block not accepted"},
        {"a unit after which another was handed out", "getwork", OTHER_UNIT, 0, true, "block not accepted"},
        {"getworkex: a unit after which another was handed out", "getworkex", OTHER_UNIT, 0, true,
         "block not accepted"},
        {"a unit of a template replaced a minute after a pool change", "getwork", REFRESHED_TEMPLATE, 0, true,
         "block not accepted"},
        {"a unit of the previous best block", "getwork", NEW_TIP, 0, true, "generated block is stale"},
        {"a unit of the previous best block after a new request", "getwork", NEW_TIP_AND_UNIT, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Value unit = ExecuteRPCValue(c.pszMethod);
        ASSERT_EQ(unit.type(), obj_type);
        const std::string strSolved = SolveWorkUnit(Str(unit, "data"), Str(unit, "target"));
        ASSERT_FALSE(strSolved.empty());

        if (c.step == OTHER_UNIT) {
            ExecuteRPCValue(c.pszMethod);
        } else if (c.step == REFRESHED_TEMPLATE) {
            ChangePool();
            // Moves the clock more than a minute on, so that the next request builds a new
            // template for the changed pool. The solved unit belongs to the one before, which must
            // still be found.
            SetMockTime(GetTime() + 61);
            ExecuteRPCValue(c.pszMethod);
            // A template of its own: it holds the new pool transaction.
            LOCK(cs_main);
            EXPECT_EQ(nLastBlockTx, 1);
        } else if (c.step == NEW_TIP || c.step == NEW_TIP_AND_UNIT) {
            NewTip();
            if (c.step == NEW_TIP_AND_UNIT)
                ExecuteRPCValue(c.pszMethod);
        }

        Array params{strSolved};
        if (c.nCoinbase == 1)
            params.push_back(Str(unit, "coinbase"));
        else if (c.nCoinbase == 2)
            params.push_back("");
        // Made right before the submission, so that the requests and the rows before it do not
        // count.
        DebugLogTail log;
        EXPECT_EQ(ExecuteRPC(c.pszMethod, params), "false");
        const std::string strLog = log.Read();
        // The hash ties the log to this very header: it shows that the block was put together
        // again with the unit's own merkle root, time and nonce.
        EXPECT_EQ(FoundHash(strLog), c.fFound ? WorkHashOf(strSolved) : "") << strLog;
        if (c.pszLog) {
            EXPECT_NE(strLog.find(c.pszLog), std::string::npos) << strLog;
        }
    }
}

// The counterpart of CoinbaseBytesThatDoNotReadLeaveTheTemplateAlone: this coinbase reads and has
// its input, so it takes the place of the template's own, even though the submission answers
// false.
TEST_F(SolvedWorkTest, AReplacedCoinbaseStaysInItsTemplate)
{
    const Value unit = ExecuteRPCValue("getworkex");
    ASSERT_EQ(unit.type(), obj_type);
    CTransaction coinbase = TxOfHex(Str(unit, "coinbase"));
    // One base unit less marks the coinbase, so that it can be recognised by its outputs in a
    // later unit.
    coinbase.vout[0].nValue -= 1;
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << coinbase;
    EXPECT_EQ(ExecuteRPC("getworkex", Array{Str(unit, "data"), HexStr(ss.begin(), ss.end())}), "false");

    // Later units carry it, with their own scriptSig.
    const CTransaction coinbaseNext = TxOfHex(Str(ExecuteRPCValue("getworkex"), "coinbase"));
    EXPECT_EQ(coinbaseNext.vout, coinbase.vout);
    // The extra nonce sits in the scriptSig and is set anew for each unit, so this part must
    // differ while the outputs stay.
    EXPECT_NE(coinbaseNext.vin[0].scriptSig, coinbase.vin[0].scriptSig);
}

} // namespace
