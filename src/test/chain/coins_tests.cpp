/*
 * Tests the record of a transaction's unspent outputs, from its disk bytes up to the layered views
 * that cache it. The first tests pin the compressed form of amounts, scripts and whole records by
 * exact hex, written and read back through disk streams. The next spend outputs one at a time and
 * compare the undo records filled on the way. The view tests stack caches over MemoryCoinsView,
 * whose counters and refusal switch show when a call or a Flush gets through to the backing view.
 * The last group checks CCoinsMap, the container under the caches, against std::map.
 */
#include "chain/coins.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <ios>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The bytes go into the script exactly as given, with no push opcodes added, so the caller must
// spell them out: in 76a914 the 14 is the push of 20 bytes. This also allows scripts that are cut
// short.
CScript ScriptHex(const std::string& strHex)
{
    const std::vector<unsigned char> v = ParseHex(strHex);
    return CScript(v.data(), v.data() + v.size());
}

// Appending the vector also writes its length byte, so the result is 25 bytes: 76 a9 14, twenty
// times ch, 88 ac.
CScript PayToKeyHash(unsigned char ch)
{
    return CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, ch) << OP_EQUALVERIFY << OP_CHECKSIG;
}

// Small numbers make keys that sort in numeric order, which lets a test place a key before,
// between or after others.
uint256 Txid(uint64 n)
{
    return uint256(n);
}

// Tip pointers are only stored and compared, never followed.
CBlockIndex* FakeTip(int n)
{
    // Static storage makes the same n give the same pointer on every call, and different n
    // different ones. n must stay within 0 to 7, the bounds of the array.
    static char tips[8];
    return reinterpret_cast<CBlockIndex*>(&tips[n]);
}

// A view that holds its coins in a map and counts what reaches it.
class MemoryCoinsView : public CCoinsView
{
public:
    // Tests fill and read this directly, past the counters, so that setting up or checking the
    // base does not disturb the counts.
    std::map<uint256, CCoins> mapCoins;
    CBlockIndex* pTip = nullptr;
    // While set, BatchWrite fails before it changes anything, like a backing store that cannot be
    // written.
    bool fRefuseWrites = false;
    int nGetCoins = 0;
    int nGetBestBlock = 0;
    int nBatchWrites = 0;
    int nOtherCalls = 0;

    // On a miss the count still goes up and coins is left as the caller passed it, so the return
    // value alone tells a miss.
    bool GetCoins(const uint256& txid, CCoins& coins) override
    {
        nGetCoins++;
        auto it = mapCoins.find(txid);
        if (it == mapCoins.end())
            return false;
        coins = it->second;
        return true;
    }
    bool SetCoins(const uint256& txid, const CCoins& coins) override
    {
        nOtherCalls++;
        mapCoins[txid] = coins;
        return true;
    }
    bool HaveCoins(const uint256& txid) override
    {
        nOtherCalls++;
        return mapCoins.count(txid) > 0;
    }
    CBlockIndex* GetBestBlock() override
    {
        nGetBestBlock++;
        return pTip;
    }
    bool SetBestBlock(CBlockIndex* pindex) override
    {
        nOtherCalls++;
        pTip = pindex;
        return true;
    }
    // Merges mapIn over what is held: entries with the same key are replaced and the rest stay.
    // The call is counted before the refusal check, so a refused write followed by a good one
    // shows as two.
    bool BatchWrite(const CCoinsMap& mapIn, CBlockIndex* pindex) override
    {
        nBatchWrites++;
        if (fRefuseWrites)
            return false;
        for (const auto& item : mapIn)
            mapCoins[item.first] = item.second;
        pTip = pindex;
        return true;
    }
    // Counts map entries without looking into them, so a spent-out entry counts too.
    bool GetStats(CCoinsStats& stats) override
    {
        nOtherCalls++;
        stats.nTxWithCoins = mapCoins.size();
        return true;
    }
};

// Output i is worth 1000 + i and pays to a hash of twenty bytes i, so outputs can be told from
// their neighbours. The result depends on the arguments alone; a second call with the same ones
// therefore serves as the expected value in many tests.
CCoins CoinsWith(int nOutputs, int nHeight, int nVersion = 1, bool fCoinBase = false)
{
    CCoins coins;
    coins.fFromCoinbase = fCoinBase;
    coins.nHeight = nHeight;
    coins.nVersion = nVersion;
    for (int i = 0; i < nOutputs; i++)
        coins.vout.push_back(CTxOut(1000 + i, PayToKeyHash((unsigned char)i)));
    return coins;
}

// Whatever passes through here also has its GetSerializeSize compared with the bytes really
// written, so the sizing and writing code cannot drift apart unseen.
template <typename T>
std::string DiskHex(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << obj;
    EXPECT_EQ(obj.GetSerializeSize(STREAM_DISK, CLIENT_VERSION_NUMBER), ss.size());
    return HexStr(ss.begin(), ss.end());
}

// The compressor wraps a non-const reference because the same class reads into an output in
// DecompressHex. The cast lets it wrap a const output that is only written out here.
std::string CompressedHex(const CTxOut& txout)
{
    return DiskHex(CTxOutCompressor(const_cast<CTxOut&>(txout)));
}

// The stream must be used up to its last byte: a reader that takes too few would give a plausible
// output and leave the rest to upset whatever follows it in a record.
CTxOut DecompressHex(const std::string& strHex)
{
    CDataStream ss(ParseHex(strHex), STREAM_DISK, CLIENT_VERSION_NUMBER);
    CTxOut txout;
    CTxOutCompressor compressor(txout);
    ss >> compressor;
    EXPECT_TRUE(ss.empty());
    return txout;
}

} // namespace

TEST(AmountCompressionTest, ExamplesBothWays)
{
    // The values fit this scheme: strip up to nine trailing zeros, counted as e; if e is below
    // nine, split off the last digit d, leaving n, and give 1 + (9n + d - 1) * 10 + e, otherwise 1
    // + (n - 1) * 10 + 9. So 1000000 has e = 6, d = 1, n = 0 and gives 7, while 5000000000 has e =
    // 9, n = 5 and gives 50. Zero stands for itself.
    const struct {
        uint64 nAmount;
        uint64 nCompressed;
    } cases[] = {
        {0, 0},
        {1, 1},
        {10, 2},
        {9, 81},
        {1000000, 7},
        {100000000, 9},
        {1000000000, 10},
        {5000000000ULL, 50},
        {123456789, 1111111101},
        {100000000000000ULL, 1000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTxOutCompressor::CompressAmount(c.nAmount), c.nCompressed) << c.nAmount;
        EXPECT_EQ(CTxOutCompressor::DecompressAmount(c.nCompressed), c.nAmount) << c.nCompressed;
    }
}

TEST(AmountCompressionTest, InvertsOverTheMoneyRange)
{
    // Every small value both ways (decompression is one to one as well),
    // every digit at every power of ten, the top of the range, and a
    // scattered sample of everything between.
    for (uint64 n = 0; n <= 200000; n++) {
        EXPECT_EQ(CTxOutCompressor::DecompressAmount(CTxOutCompressor::CompressAmount(n)), n);
        EXPECT_EQ(CTxOutCompressor::CompressAmount(CTxOutCompressor::DecompressAmount(n)), n);
    }
    // Tries numbers of one and two digits with growing runs of zeros behind them, where the
    // encoding changes form. The bound on d * nPow ends the inner loop before amounts leave the
    // money range.
    for (uint64 nPow = 1; nPow <= (uint64)MAX_AMOUNT; nPow *= 10)
        for (uint64 d = 1; d <= 99 && d * nPow <= (uint64)MAX_AMOUNT; d++)
            EXPECT_EQ(CTxOutCompressor::DecompressAmount(CTxOutCompressor::CompressAmount(d * nPow)), d * nPow);
    for (uint64 n = MAX_AMOUNT - 1000; n <= (uint64)MAX_AMOUNT; n++)
        EXPECT_EQ(CTxOutCompressor::DecompressAmount(CTxOutCompressor::CompressAmount(n)), n);
    // The fixed seed makes every run try the same amounts, so a failure can be repeated. The
    // multiplication wraps modulo 2^64, which is well defined for unsigned values. The shift drops
    // the low bits, the least random ones of such a generator, and the modulus is one above
    // MAX_AMOUNT so that the limit itself can come up.
    uint64 nSeed = 42;
    for (int i = 0; i < 200000; i++) {
        nSeed = nSeed * 6364136223846793005ULL + 1442695040888963407ULL;
        const uint64 n = (nSeed >> 11) % ((uint64)MAX_AMOUNT + 1);
        // ASSERT stops at the first bad amount, where EXPECT could print up to 200000 failures.
        ASSERT_EQ(CTxOutCompressor::DecompressAmount(CTxOutCompressor::CompressAmount(n)), n);
    }
}

TEST(TxOutCompressorTest, EveryScriptFormRoundTrips)
{
    // One secret, set with the compressed flag on and then off, gives two encodings of the same
    // public key, so strX taken from the compressed one serves both key cases.
    CKey key;
    unsigned char vchSecret[32] = {0};
    vchSecret[31] = 7;
    key.Set(vchSecret, vchSecret + 32, true);
    const CPubKey pubCompressed = key.GetPubKey();
    key.Set(vchSecret, vchSecret + 32, false);
    const CPubKey pubFull = key.GetPubKey();
    ASSERT_TRUE(pubCompressed.IsCompressed());
    ASSERT_FALSE(pubFull.IsCompressed());
    const std::string strX = HexStr(pubCompressed.begin() + 1, pubCompressed.end());
    // A full key is 65 bytes: a prefix, X and Y. Byte 64 is the last byte of Y, so its low bit is
    // the parity of Y, which is all that is needed beside X to rebuild the key: 04 for even, 05
    // for odd.
    const std::string strFullCode = (pubFull.begin()[64] & 1) ? "05" : "04";
    const std::string strHash(40, '7');

    // Forms 00 to 05 are the special scripts, so any other script is stored raw after its size
    // plus 6: the empty one gives 06, the single byte 51 gives 07, and the 24 bytes of the cut key
    // hash give 30, hex 1e. The cut script shows that a near match must not be taken for the
    // special form.
    const struct {
        const char* name;
        CScript script;
        std::string strScriptForm;
    } cases[] = {
        {"key hash", ScriptHex("76a914" + strHash + "88ac"), "00" + strHash},
        {"script hash", ScriptHex("a914" + strHash + "87"), "01" + strHash},
        {"compressed key", CScript() << pubCompressed << OP_CHECKSIG,
         HexStr(pubCompressed.begin(), pubCompressed.begin() + 1) + strX},
        {"full key", CScript() << pubFull << OP_CHECKSIG, strFullCode + strX},
        {"empty", CScript(), "06"},
        {"other", CScript() << OP_TRUE, "07" "51"},
        {"key hash without its final byte", ScriptHex("76a914" + strHash + "88"), "1e" "76a914" + strHash + "88"},
    };
    const int64 amounts[] = {0, 1, 50 * WHOLE_UNIT, MAX_AMOUNT};
    for (const auto& c : cases) {
        for (int64 nValue : amounts) {
            const CTxOut txout(nValue, c.script);
            // The amount comes first, as a varint of its compressed value. Its bytes are made
            // separately here so that the table needs to hold the script part alone.
            CDataStream ssAmount(STREAM_DISK, CLIENT_VERSION_NUMBER);
            uint64 nCompressed = CTxOutCompressor::CompressAmount((uint64)nValue);
            ssAmount << VARINT(nCompressed);
            const std::string strHex = CompressedHex(txout);
            EXPECT_EQ(strHex, HexStr(ssAmount.begin(), ssAmount.end()) + c.strScriptForm) << c.name;
            EXPECT_EQ(DecompressHex(strHex), txout) << c.name;
        }
    }
}

// Outputs are given as a map of index to value: the rest are spent.
TEST(CoinsRecordTest, ExactBytesAndRoundTrips)
{
    const std::string h1(40, '1'), h2(40, '2');
    // A record is version, code, mask bytes, outputs, height. In the code, 1 marks a coinbase, 2
    // and 4 mark outputs 0 and 1 as unspent, and the rest counts nonzero mask bytes in steps of 8.
    // Outputs 1 and 11 give 4 + 8 = 0c and mask 00 02: the first byte covers 2 to 9, the second 10
    // to 17, where bit 1 is 11. When outputs 0 and 1 are both spent the count is stored less one,
    // so the two nonzero bytes for outputs 2 and 26 give 08.
    const struct {
        const char* name;
        bool fCoinBase;
        int nVersion;
        int nHeight;
        size_t nOutputs;
        std::map<unsigned int, int64> mapUnspent;
        std::string strHex;
    } cases[] = {
        {"coinbase, one output", true, 1, 120, 1, {{0, 1000000000}}, "01" "03" "0a" "00" + h1 + "78"},
        {"outputs 1 and 11 of twelve", false, 1, 100, 12, {{1, 1000000000}, {11, 100000000}},
         "01" "0c" "0002" "0a00" + h1 + "0900" + h2 + "64"},
        {"only output 2", false, 1, 1, 3, {{2, 1}}, "01" "00" "01" "0100" + h1 + "01"},
        {"only output 2, coinbase", true, 1, 1, 3, {{2, 1}}, "01" "01" "01" "0100" + h1 + "01"},
        {"only output 0", false, 2, 0, 1, {{0, 10}}, "02" "02" "0200" + h1 + "00"},
        {"only output 0, coinbase", true, 2, 0, 1, {{0, 10}}, "02" "03" "0200" + h1 + "00"},
        {"empty groups between", false, 1, 5, 27, {{2, 1}, {26, 1}},
         "01" "08" "01000001" "0100" + h1 + "0100" + h2 + "05"},
        {"outputs 0 and 1, tall, negative version", false, -1, 300000, 2, {{0, 1}, {1, 1}},
         "8efefefe7f" "06" "0100" + h1 + "0100" + h2 + "91a660"},
    };
    for (const auto& c : cases) {
        CCoins coins;
        coins.fFromCoinbase = c.fCoinBase;
        coins.nVersion = c.nVersion;
        coins.nHeight = c.nHeight;
        coins.vout.resize(c.nOutputs);
        bool fFirst = true;
        // The map is walked from the lowest index up, so the first output gets the hash h1 and a
        // later one h2, in the order the table's hex has them.
        for (const auto& item : c.mapUnspent) {
            coins.vout[item.first] = CTxOut(item.second, PayToKeyHash(fFirst ? 0x11 : 0x22));
            fFirst = false;
        }
        EXPECT_EQ(DiskHex(coins), c.strHex) << c.name;

        // The reader stops where the record ends and gives back the same
        // entry, with no trailing spent output.
        CDataStream ss(ParseHex(c.strHex + "ee"), STREAM_DISK, CLIENT_VERSION_NUMBER);
        CCoins read;
        // Outputs left over from an earlier use of the object must not survive a read.
        read.vout.resize(40);
        ss >> read;
        EXPECT_EQ(HexStr(ss.begin(), ss.end()), "ee") << c.name;
        EXPECT_EQ(read, coins) << c.name;
        // A mask byte covers eight outputs, so the record of outputs 1 and 11 speaks of positions
        // up to 17, yet the entry read from it must end at 11.
        EXPECT_FALSE(read.vout.back().IsNull());
    }
}

TEST(CoinsRecordTest, ReaderCountsOnlyNonzeroMaskBytes)
{
    // Code 0 asks for one nonzero mask byte: the zero bytes before it only
    // move the positions on.
    CDataStream ss(ParseHex("01" "00" "0000" "80" "0100" + std::string(40, '3') + "07"), STREAM_DISK,
                   CLIENT_VERSION_NUMBER);
    CCoins coins;
    ss >> coins;
    EXPECT_TRUE(ss.empty());
    // Two for outputs 0 and 1, 16 for the two zero bytes and 8 for the byte 80. The top bit of
    // that byte is position 2 + 16 + 7 = 25, the last one, so there is no spent tail to trim.
    ASSERT_EQ(coins.vout.size(), 2u + 16 + 8);
    EXPECT_TRUE(coins.IsAvailable(25));
    for (unsigned int i = 0; i < 25; i++)
        EXPECT_FALSE(coins.IsAvailable(i)) << i;
    EXPECT_EQ(coins.nHeight, 7);
}

TEST(CoinsRecordTest, TruncatedRecordFailsAtEveryCut)
{
    const std::vector<unsigned char> vch =
        ParseHex("01" "0c" "0002" "0a00" + std::string(40, '1') + "0900" + std::string(40, '2') + "64");
    // The whole record is 49 bytes, so the cuts at 0 to 48 fall in the version, the code, the
    // mask, both outputs and before the height. Each must throw, since a half-filled entry could
    // pass for a whole one.
    for (size_t n = 0; n < vch.size(); n++) {
        CDataStream ss(std::vector<unsigned char>(vch.begin(), vch.begin() + n), STREAM_DISK, CLIENT_VERSION_NUMBER);
        CCoins coins;
        EXPECT_THROW(ss >> coins, std::ios_base::failure) << n;
    }
}

TEST(CoinsRecordDeathTest, FullySpentEntryHasNoRecord)
{
    // Nulling the outputs directly, without SpendOutput or Cleanup, leaves three spent
    // placeholders in vout. With outputs 0 and 1 spent the mask count is stored less one, which a
    // count of zero does not allow, so the writer asserts.
    CCoins coins = CoinsWith(3, 1);
    for (CTxOut& out : coins.vout)
        out.SetNull();
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    // The pattern is matched against the assertion text, so renaming those variables in the writer
    // breaks this test.
    EXPECT_DEATH(ss << coins, "fFirst \\|\\| fSecond \\|\\| nMaskCode");
}

TEST(CoinsTest, MadeFromATransaction)
{
    CTransaction tx;
    tx.nVersion = 3;
    // A single input with a null previous output is what makes a transaction a coinbase. Setting
    // prevout.n to 0 further down is enough to make it an ordinary one.
    tx.vin.push_back(CTxIn(COutPoint()));
    tx.vout.push_back(CTxOut(5, CScript() << OP_TRUE));
    tx.vout.push_back(CTxOut(6, CScript()));
    const CCoins coinbase(tx, 77);
    EXPECT_TRUE(coinbase.fFromCoinbase);
    EXPECT_TRUE(coinbase.IsCoinBase());
    EXPECT_EQ(coinbase.vout, tx.vout);
    EXPECT_EQ(coinbase.nHeight, 77);
    EXPECT_EQ(coinbase.nVersion, 3);

    tx.vin[0].prevout.n = 0;
    EXPECT_FALSE(CCoins(tx, POOL_COINS_HEIGHT).fFromCoinbase);
    // POOL_COINS_HEIGHT is the largest signed 32-bit value and must come through the height field
    // unchanged.
    EXPECT_EQ(CCoins(tx, POOL_COINS_HEIGHT).nHeight, 2147483647);

    const CCoins empty;
    EXPECT_FALSE(empty.fFromCoinbase);
    EXPECT_TRUE(empty.vout.empty());
    EXPECT_EQ(empty.nHeight, 0);
    EXPECT_EQ(empty.nVersion, 0);
    EXPECT_TRUE(empty.IsPruned());
}

// Height, version and coinbase flag belong to the entry, so an undo record needs them only when
// its spend empties the entry; until then they can be read from what remains. The spends run 2, 1,
// 0, and just the last one records 500, 2 and true.
TEST(CoinsTest, SpendingFromTheEndShrinksAndTheLastSpendCarriesTheEntry)
{
    CCoins coins = CoinsWith(3, 500, 2, true);
    const CCoins original = coins;
    const uint256 txid = Txid(1);
    CTxInUndo undo2, undo1, undo0;

    ASSERT_TRUE(coins.SpendOutput(COutPoint(txid, 2), undo2));
    EXPECT_EQ(coins.vout.size(), 2u);
    ASSERT_TRUE(coins.SpendOutput(COutPoint(txid, 1), undo1));
    EXPECT_EQ(coins.vout.size(), 1u);
    EXPECT_FALSE(coins.IsPruned());
    ASSERT_TRUE(coins.SpendOutput(COutPoint(txid, 0), undo0));
    EXPECT_TRUE(coins.vout.empty());
    // Calling clear() would keep the vector's buffer. A capacity of 0 shows that the memory of a
    // spent-out entry is given back.
    EXPECT_EQ(coins.vout.capacity(), 0u);
    EXPECT_TRUE(coins.IsPruned());

    const struct {
        const CTxInUndo& undo;
        unsigned int n;
        bool fFromCoinbase;
        unsigned int nHeight;
        int nVersion;
    } expected[] = {{undo2, 2, false, 0, 0}, {undo1, 1, false, 0, 0}, {undo0, 0, true, 500, 2}};
    for (const auto& e : expected) {
        EXPECT_EQ(e.undo.txout, original.vout[e.n]) << e.n;
        EXPECT_EQ(e.undo.fFromCoinbase, e.fFromCoinbase) << e.n;
        EXPECT_EQ(e.undo.nHeight, e.nHeight) << e.n;
        EXPECT_EQ(e.undo.nVersion, e.nVersion) << e.n;
    }
}

TEST(CoinsTest, SpendingFromTheFrontLeavesAPlaceholder)
{
    // Outputs are addressed by index, so spending output 0 must not shift output 1 down: it is
    // nulled in place and vout keeps its size.
    CCoins coins = CoinsWith(2, 9);
    CTxInUndo undo;
    ASSERT_TRUE(coins.SpendOutput(COutPoint(Txid(1), 0), undo));
    EXPECT_EQ(coins.vout.size(), 2u);
    EXPECT_TRUE(coins.vout[0].IsNull());
    EXPECT_TRUE(coins.vout[0].scriptPubKey.empty());
    EXPECT_FALSE(coins.IsAvailable(0));
    EXPECT_TRUE(coins.IsAvailable(1));
    EXPECT_FALSE(coins.IsAvailable(2));
    EXPECT_FALSE(coins.IsPruned());

    // Spending the last output then drops the placeholder too.
    ASSERT_TRUE(coins.SpendOutput(COutPoint(Txid(1), 1), undo));
    EXPECT_TRUE(coins.vout.empty());
    EXPECT_EQ(undo.nHeight, 9u);
}

TEST(CoinsTest, RefusedSpendChangesNothing)
{
    CCoins coins = CoinsWith(3, 4);
    CTxInUndo first;
    ASSERT_TRUE(coins.SpendOutput(COutPoint(Txid(1), 1), first));
    const CCoins before = coins;
    // Each field differs from the default and from what a spend of these coins would write, so any
    // touch of the undo record shows.
    const CTxInUndo sentinel(CTxOut(77, CScript() << OP_TRUE), true, 123, 5);
    // Position 1 is already spent and 3 is one past the end. The other two do not fit a signed
    // int, and for 0xffffffff n + 1 wraps to 0, so a bound check done in the wrong type or form
    // would let them through.
    const unsigned int positions[] = {1, 3, 4000000000u, 0xffffffff};
    for (unsigned int n : positions) {
        CTxInUndo undo = sentinel;
        EXPECT_FALSE(coins.SpendOutput(COutPoint(Txid(1), n), undo)) << n;
        EXPECT_EQ(coins, before) << n;
        EXPECT_EQ(undo.txout, sentinel.txout) << n;
        EXPECT_EQ(undo.fFromCoinbase, true) << n;
        EXPECT_EQ(undo.nHeight, 123u) << n;
        EXPECT_EQ(undo.nVersion, 5) << n;
    }
}

// An undo record handed in again (a reused one) describes the new spend alone.
TEST(CoinsTest, SpendFillsAReusedUndoAfresh)
{
    CCoins coins = CoinsWith(2, 9, 3);
    const CCoins original = coins;
    // The order matters: spending output 0 leaves output 1 behind, so height and version must go
    // back to 0, while spending output 1 empties the entry and brings in 9 and 3. The coinbase
    // flag starts out true in the undo record and must turn false, since these coins are not from
    // a coinbase.
    const struct {
        const char* name;
        unsigned int n;
        bool fFromCoinbase;
        unsigned int nHeight;
        int nVersion;
    } cases[] = {{"output left behind", 0, false, 0, 0}, {"last output", 1, false, 9, 3}};
    CTxInUndo undo(CTxOut(77, CScript() << OP_TRUE << OP_DROP), true, 123, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(coins.SpendOutput(COutPoint(Txid(1), c.n), undo));
        EXPECT_EQ(undo.txout, original.vout[c.n]);
        EXPECT_EQ(undo.fFromCoinbase, c.fFromCoinbase);
        EXPECT_EQ(undo.nHeight, c.nHeight);
        EXPECT_EQ(undo.nVersion, c.nVersion);
    }
}

TEST(CoinsTest, UndoRecordDefaults)
{
    const CTxInUndo undo;
    EXPECT_TRUE(undo.txout.IsNull());
    EXPECT_FALSE(undo.fFromCoinbase);
    EXPECT_EQ(undo.nHeight, 0u);
    EXPECT_EQ(undo.nVersion, 0);
}

TEST(CoinsViewTest, BareViewIsEmptyAndRefusesWrites)
{
    CCoinsView bare;
    CCoins coins;
    CCoinsStats stats;
    EXPECT_FALSE(bare.GetCoins(Txid(1), coins));
    EXPECT_FALSE(bare.HaveCoins(Txid(1)));
    EXPECT_FALSE(bare.SetCoins(Txid(1), coins));
    EXPECT_EQ(bare.GetBestBlock(), nullptr);
    EXPECT_FALSE(bare.SetBestBlock(FakeTip(0)));
    EXPECT_FALSE(bare.BatchWrite({}, FakeTip(0)));
    EXPECT_FALSE(bare.GetStats(stats));

    // A cache over it misses everything and cannot be written down.
    CCoinsViewCache cache(bare);
    EXPECT_FALSE(cache.GetCoins(Txid(1), coins));
    EXPECT_FALSE(cache.HaveCoins(Txid(1)));
    EXPECT_EQ(cache.GetBestBlock(), nullptr);
    EXPECT_EQ(cache.GetCacheSize(), 0u);
    // Setting coins succeeds without the backing view; the failure comes at Flush, which must then
    // leave the entry in the cache or the coins would be lost.
    EXPECT_TRUE(cache.SetCoins(Txid(2), CoinsWith(1, 1)));
    EXPECT_FALSE(cache.Flush());
    EXPECT_EQ(cache.GetCacheSize(), 1u);
    EXPECT_TRUE(cache.HaveCoins(Txid(2)));

    // Kept entries can still be written once a real view is behind it.
    MemoryCoinsView base;
    cache.SetBackend(base);
    EXPECT_TRUE(cache.Flush());
    EXPECT_EQ(base.mapCoins.at(Txid(2)), CoinsWith(1, 1));
}

TEST(CoinsViewTest, BackedViewForwardsEveryOperation)
{
    MemoryCoinsView a, b;
    a.mapCoins[Txid(1)] = CoinsWith(1, 1);
    CCoinsViewBacked backed(a);
    CCoins coins;
    CCoinsStats stats;
    EXPECT_TRUE(backed.GetCoins(Txid(1), coins));
    EXPECT_EQ(coins, CoinsWith(1, 1));
    EXPECT_TRUE(backed.HaveCoins(Txid(1)));
    EXPECT_TRUE(backed.SetCoins(Txid(2), CoinsWith(2, 2)));
    EXPECT_TRUE(backed.SetBestBlock(FakeTip(1)));
    EXPECT_EQ(backed.GetBestBlock(), FakeTip(1));
    EXPECT_TRUE(backed.BatchWrite({{Txid(3), CoinsWith(3, 3)}}, FakeTip(2)));
    EXPECT_TRUE(backed.GetStats(stats));
    EXPECT_EQ(stats.nTxWithCoins, 3u);
    // HaveCoins must go to the backing view's own HaveCoins and not be worked out by a fetch, so
    // just the one GetCoins is counted.
    EXPECT_EQ(a.nGetCoins, 1);
    EXPECT_EQ(a.nBatchWrites, 1);
    EXPECT_EQ(a.pTip, FakeTip(2));

    backed.SetBackend(b);
    EXPECT_FALSE(backed.HaveCoins(Txid(1)));
    EXPECT_EQ(backed.GetBestBlock(), nullptr);
    EXPECT_EQ(b.nGetBestBlock, 1);

    // Over another forwarding view it layers instead of copying that view.
    CCoinsViewCache cache(a);
    CCoinsViewBacked overCache(cache);
    EXPECT_TRUE(overCache.SetCoins(Txid(7), CoinsWith(1, 7)));
    EXPECT_EQ(cache.GetCacheSize(), 1u);
    EXPECT_EQ(a.mapCoins.count(Txid(7)), 0u);
}

TEST(CoinsViewTest, CacheLoadsOnceAndCachesNoMiss)
{
    MemoryCoinsView base;
    base.mapCoins[Txid(1)] = CoinsWith(2, 10);
    CCoinsViewCache cache(base);

    EXPECT_TRUE(cache.HaveCoins(Txid(1)));
    EXPECT_EQ(cache.GetCacheSize(), 1u);
    EXPECT_FALSE(cache.HaveCoins(Txid(2)));
    EXPECT_EQ(cache.GetCacheSize(), 1u);
    // One fetch for each HaveCoins. The first loaded the whole entry, so later reads of Txid(1)
    // cost none; the second found nothing and left nothing behind.
    EXPECT_EQ(base.nGetCoins, 2);

    CCoins coins;
    EXPECT_TRUE(cache.GetCoins(Txid(1), coins));
    EXPECT_EQ(coins, CoinsWith(2, 10));
    EXPECT_EQ(base.nGetCoins, 2);
    // Misses ask again every time.
    EXPECT_FALSE(cache.GetCoins(Txid(2), coins));
    EXPECT_EQ(base.nGetCoins, 3);

    // Changes in place stay in the cache until written down.
    CTxInUndo undo;
    // The one-argument GetCoins returns a reference into the cache, so spending through it changes
    // the cached entry without a SetCoins.
    EXPECT_TRUE(cache.GetCoins(Txid(1)).SpendOutput(COutPoint(Txid(1), 1), undo));
    EXPECT_TRUE(cache.GetCoins(Txid(1), coins));
    EXPECT_EQ(coins.vout.size(), 1u);
    EXPECT_EQ(base.mapCoins.at(Txid(1)).vout.size(), 2u);

    // A spent-out entry still counts as present.
    EXPECT_TRUE(cache.GetCoins(Txid(1)).SpendOutput(COutPoint(Txid(1), 0), undo));
    // The emptied entry has to stay: if the cache dropped it, the next lookup would load the
    // two-output entry from the base and the spent coins would be back. A caller that wants
    // unspent coins must ask IsPruned as well.
    EXPECT_TRUE(cache.HaveCoins(Txid(1)));
    EXPECT_TRUE(cache.GetCoins(Txid(1)).IsPruned());
}

TEST(CoinsViewDeathTest, CachedEntryOfMissingCoinsIsAnInvariant)
{
    // The one-argument GetCoins returns a reference and cannot report a miss, so its caller must
    // know that the coins exist, for example from HaveCoins. The two-argument form returns false
    // instead.
    MemoryCoinsView base;
    CCoinsViewCache cache(base);
    EXPECT_DEATH(cache.GetCoins(Txid(9)), "it != cacheCoins.end\\(\\)");
}

TEST(CoinsViewTest, FlushWritesEverythingAndKeepsTheTip)
{
    MemoryCoinsView base;
    base.mapCoins[Txid(1)] = CoinsWith(1, 1);
    base.pTip = FakeTip(0);
    CCoinsViewCache cache(base);

    EXPECT_EQ(cache.GetBestBlock(), FakeTip(0));
    EXPECT_EQ(cache.GetBestBlock(), FakeTip(0));
    // The first answer is kept, so the second question does not reach the base.
    EXPECT_EQ(base.nGetBestBlock, 1);

    cache.GetCoins(Txid(1)).vout[0].nValue = 5;
    cache.SetCoins(Txid(2), CoinsWith(2, 2));
    cache.SetBestBlock(FakeTip(3));

    base.fRefuseWrites = true;
    EXPECT_FALSE(cache.Flush());
    // Both entries outlive the refusal, the loaded and changed Txid(1) and the new Txid(2), while
    // the base still has 1000, the value CoinsWith gives output 0.
    EXPECT_EQ(cache.GetCacheSize(), 2u);
    EXPECT_EQ(base.mapCoins.at(Txid(1)).vout[0].nValue, 1000);

    base.fRefuseWrites = false;
    EXPECT_TRUE(cache.Flush());
    EXPECT_EQ(base.nBatchWrites, 2);
    EXPECT_EQ(cache.GetCacheSize(), 0u);
    EXPECT_EQ(base.mapCoins.at(Txid(1)).vout[0].nValue, 5);
    EXPECT_EQ(base.mapCoins.at(Txid(2)), CoinsWith(2, 2));
    EXPECT_EQ(base.pTip, FakeTip(3));

    // The tip survives the flush and is not asked of the backing view again.
    EXPECT_EQ(cache.GetBestBlock(), FakeTip(3));
    EXPECT_EQ(base.nGetBestBlock, 1);
}

TEST(CoinsViewTest, BatchWriteOverwritesAndSetsTheTip)
{
    MemoryCoinsView base;
    base.mapCoins[Txid(5)] = CoinsWith(1, 5);
    CCoinsViewCache cache(base);
    cache.SetCoins(Txid(1), CoinsWith(1, 1));
    cache.SetCoins(Txid(3), CoinsWith(1, 3));

    // The cache holds keys 1 and 3. The batch brings one below both, one equal and one above, so
    // the merge is tried at each place. Key 3 is replaced, and 0, 1, 3 and 4 together make the
    // size of 4.
    const CCoinsMap batch = {
        {Txid(0), CoinsWith(2, 20)}, {Txid(3), CoinsWith(3, 30)}, {Txid(4), CoinsWith(4, 40)}};
    EXPECT_TRUE(cache.BatchWrite(batch, FakeTip(4)));
    EXPECT_EQ(cache.GetCacheSize(), 4u);
    EXPECT_EQ(cache.GetBestBlock(), FakeTip(4));
    // The batch brings the tip with it, so the cache has no need to ask the base for one.
    EXPECT_EQ(base.nGetBestBlock, 0);
    // Key 5 lies only in the base and must still be reached through the cache after the merge.
    const struct {
        uint64 n;
        CCoins coins;
    } expected[] = {{0, CoinsWith(2, 20)}, {1, CoinsWith(1, 1)}, {3, CoinsWith(3, 30)}, {4, CoinsWith(4, 40)},
                    {5, CoinsWith(1, 5)}};
    for (const auto& e : expected) {
        CCoins coins;
        EXPECT_TRUE(cache.GetCoins(Txid(e.n), coins));
        EXPECT_EQ(coins, e.coins) << e.n;
    }
    // The batch is read, not taken.
    EXPECT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch.at(Txid(3)), CoinsWith(3, 30));
}

// A child cache over the tip cache, as a block connection uses it.
TEST(CoinsViewTest, ChildCacheLandsInItsParentOnlyOnFlush)
{
    MemoryCoinsView base;
    base.mapCoins[Txid(1)] = CoinsWith(2, 1);
    base.pTip = FakeTip(0);
    CCoinsViewCache parent(base);

    // Parent empty and non-empty take different paths; both must give the
    // parent the child's entries over its own.
    for (bool fParentHolds : {false, true}) {
        SCOPED_TRACE(fParentHolds);
        // The second round starts with what the first left behind, plus key 3 and five outputs
        // under key 2 that the child's single one must replace.
        if (fParentHolds) {
            parent.SetCoins(Txid(3), CoinsWith(1, 3));
            parent.SetCoins(Txid(2), CoinsWith(5, 5));
        }
        {
            // Dropped without Flush: the parent sees nothing of it.
            CCoinsViewCache child(parent);
            child.SetCoins(Txid(2), CoinsWith(1, 2));
            // Loads the entry through the parent and empties the child's own copy; the parent
            // keeps its two outputs, as checked after the block.
            child.GetCoins(Txid(1)).vout.clear();
            child.SetBestBlock(FakeTip(1));
        }
        EXPECT_EQ(parent.GetCoins(Txid(1)), CoinsWith(2, 1));
        EXPECT_EQ(parent.GetBestBlock(), FakeTip(0));

        CCoinsViewCache child(parent);
        EXPECT_EQ(child.GetBestBlock(), FakeTip(0));
        child.SetCoins(Txid(2), CoinsWith(1, 2));
        child.GetCoins(Txid(1)).vout.clear();
        child.SetBestBlock(FakeTip(1));
        EXPECT_TRUE(child.Flush());
        EXPECT_EQ(child.GetCacheSize(), 0u);
        EXPECT_EQ(child.GetBestBlock(), FakeTip(1));

        EXPECT_EQ(parent.GetBestBlock(), FakeTip(1));
        EXPECT_TRUE(parent.GetCoins(Txid(1)).vout.empty());
        EXPECT_EQ(parent.GetCoins(Txid(2)), CoinsWith(1, 2));
        EXPECT_EQ(parent.HaveCoins(Txid(3)), fParentHolds);
        // Keys 1 and 2 in the first round, 1, 2 and 3 in the second. The emptied key 1 is counted:
        // the child's empty entry has to overwrite the parent's, or the spent outputs would remain
        // there.
        EXPECT_EQ(parent.GetCacheSize(), fParentHolds ? 3u : 2u);
        // Nothing reached the base yet.
        EXPECT_EQ(base.nBatchWrites, 0);
        EXPECT_EQ(base.mapCoins.at(Txid(1)), CoinsWith(2, 1));
        // Puts back the tip and key 1 as the next round expects to find them. After the last round
        // this is also what the parent's Flush writes, hence FakeTip(0) at the end.
        parent.SetBestBlock(FakeTip(0));
        parent.SetCoins(Txid(1), CoinsWith(2, 1));
    }

    EXPECT_TRUE(parent.Flush());
    EXPECT_EQ(base.nBatchWrites, 1);
    EXPECT_EQ(base.mapCoins.size(), 3u);
    EXPECT_EQ(base.mapCoins.at(Txid(2)), CoinsWith(1, 2));
    EXPECT_EQ(base.pTip, FakeTip(0));
}

// A parent that is a cache of a derived type still gets its own BatchWrite.
TEST(CoinsViewTest, DerivedCacheParentIsWrittenThroughItsBatchWrite)
{
    class CountingCache : public CCoinsViewCache
    {
    public:
        using CCoinsViewCache::CCoinsViewCache;
        int nBatchWrites = 0;
        bool BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex) override
        {
            nBatchWrites++;
            return CCoinsViewCache::BatchWrite(mapCoins, pindex);
        }
    };
    MemoryCoinsView base;
    CountingCache parent(base);
    CCoinsViewCache child(parent);
    child.SetCoins(Txid(1), CoinsWith(1, 1));
    // Flush has to call the parent's virtual BatchWrite even though the parent is a cache. If it
    // put the entries straight into the parent's map, the counter would stay at 0.
    EXPECT_TRUE(child.Flush());
    EXPECT_EQ(parent.nBatchWrites, 1);
    EXPECT_EQ(parent.GetCoins(Txid(1)), CoinsWith(1, 1));
}

// Coins given up by the caller land as a copy would, over an existing
// entry too, and a derived cache still sees them through its own SetCoins.
TEST(CoinsViewTest, MovedInCoinsLandAsCopiesDo)
{
    class CountingCache : public CCoinsViewCache
    {
    public:
        using CCoinsViewCache::CCoinsViewCache;
        using CCoinsViewCache::SetCoins;
        int nSets = 0;
        // Declaring this override hides the base class's other SetCoins overloads from name
        // lookup; the using line above makes them visible again.
        bool SetCoins(const uint256& txid, const CCoins& coins) override
        {
            nSets++;
            return CCoinsViewCache::SetCoins(txid, coins);
        }
    };
    MemoryCoinsView base;
    base.mapCoins[Txid(1)] = CoinsWith(3, 1);
    CCoinsViewCache plain(base);
    CountingCache counting(base);
    CCoinsViewCache* const caches[] = {&plain, &counting};
    for (CCoinsViewCache* pcache : caches) {
        SCOPED_TRACE(pcache == &plain ? "plain cache" : "derived cache");
        // Loads the three-output entry first, so that the next call replaces a cached entry and
        // does not merely insert one.
        EXPECT_TRUE(pcache->HaveCoins(Txid(1)));
        // The argument is a temporary, so an overload that moves can take it. On the derived cache
        // the call must still end in the virtual SetCoins, which nSets counts: two calls, two
        // sets.
        EXPECT_TRUE(pcache->SetCoins(Txid(1), CoinsWith(1, 7)));
        EXPECT_TRUE(pcache->SetCoins(Txid(2), CoinsWith(2, 8)));
        EXPECT_EQ(pcache->GetCoins(Txid(1)), CoinsWith(1, 7));
        EXPECT_EQ(pcache->GetCoins(Txid(2)), CoinsWith(2, 8));
    }
    EXPECT_EQ(counting.nSets, 2);
}

TEST(CoinsViewTest, StatsComeFromTheViewUnderneath)
{
    MemoryCoinsView base;
    base.mapCoins[Txid(1)] = CoinsWith(1, 1);
    CCoinsViewCache parent(base);
    CCoinsViewCache child(parent);
    // This stays in the child, as nothing is flushed, so the count of 1 is the base's alone. A
    // caller that wants pending entries counted must flush each cache layer first.
    child.SetCoins(Txid(2), CoinsWith(1, 1));
    CCoinsStats stats;
    EXPECT_TRUE(child.GetStats(stats));
    EXPECT_EQ(stats.nTxWithCoins, 1u);
}

//
// The map under the caches
//

namespace {

// Keys that differ in their high words (as txids do) or only in the low one.
uint256 HashKey(uint64 n)
{
    // Hashing the eight bytes of n scatters consecutive numbers over the key range but gives the
    // same keys on each run.
    return HashData(&n, sizeof(n));
}

// Any name but the three tested gives hashed keys. The three use odd numbers only, so even ones
// can serve as keys that are not stored. Zigzag takes turns from both ends: with 3001 keys it
// gives 1, 6001, 3, 5999 and so on, and the ends meet at 3003 and 3001 without a repeat.
std::vector<uint256> KeysInOrder(const std::string& strOrder, unsigned int nKeys)
{
    std::vector<uint256> v;
    for (unsigned int i = 0; i < nKeys; i++) {
        if (strOrder == "ascending")
            v.push_back(Txid(i * 2 + 1));
        else if (strOrder == "descending")
            v.push_back(Txid((nKeys - i) * 2 + 1));
        else if (strOrder == "zigzag")
            v.push_back(Txid(i % 2 ? nKeys * 2 - i : i + 1));
        else
            v.push_back(HashKey(i));
    }
    return v;
}

// Each entry says which key it was made for.
CCoins CoinsFor(const uint256& key)
{
    // Masking to 31 bits keeps the height from turning negative, and the shift does the same for
    // the value. Key 6001 gives height 6001 and value 23, so small keys are told apart by the
    // height.
    CCoins coins = CoinsWith(1, (int)(key.GetLow64() & 0x7fffffff));
    coins.vout[0].nValue = (int64)(key.GetLow64() >> 8);
    return coins;
}

} // namespace

TEST(CoinsMapTest, KeepsKeyOrderAndFindsEveryKeyWhateverTheInsertionOrder)
{
    // Enough keys for several levels of inner nodes in the random case.
    const struct {
        const char* order;
        unsigned int nKeys;
    } cases[] = {{"ascending", 3000}, {"descending", 3000}, {"zigzag", 3001}, {"random", 40000}, {"random", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.order) + " " + std::to_string(c.nKeys));
        const std::vector<uint256> vKeys = KeysInOrder(c.order, c.nKeys);
        CCoinsMap map;
        // Takes the same inserts and serves as the reference for size and order.
        std::map<uint256, CCoins> expected;
        for (const uint256& key : vKeys) {
            map[key] = CoinsFor(key);
            expected[key] = CoinsFor(key);
        }
        ASSERT_EQ(map.size(), expected.size());

        std::vector<uint256> vWalked, vVisited;
        for (const auto& item : map) {
            vWalked.push_back(item.first);
            ASSERT_EQ(item.second, CoinsFor(item.first));
        }
        map.ForEachInOrder([&](const CCoinsMap::value_type& item) { vVisited.push_back(item.first); });
        std::vector<uint256> vExpected;
        for (const auto& item : expected)
            vExpected.push_back(item.first);
        EXPECT_EQ(vWalked, vExpected);
        EXPECT_EQ(vVisited, vExpected);

        for (const uint256& key : vKeys) {
            CCoinsMap::iterator it = map.find(key);
            ASSERT_NE(it, map.end());
            EXPECT_EQ(it->first, key);
        }
        // Keys between, before and after the stored ones are not found.
        for (const uint256& key : {Txid(0), Txid(2), Txid(2 * c.nKeys + 2), HashKey(c.nKeys), uint256(~uint256(0))})
            EXPECT_EQ(map.count(key), 0u) << key.ToString();
    }
}

TEST(CoinsMapTest, EntriesStayWhereTheyAreWhileTheMapGrows)
{
    // The caches hand out references to their entries and callers write through them, so growth
    // must not move an entry. Here a reference taken when the map held one key is used after 4999
    // more inserts.
    CCoinsMap map;
    CCoins& first = map[HashKey(0)];
    first = CoinsWith(2, 7);
    const CCoins* pFirst = &first;
    for (uint64 i = 1; i < 5000; i++)
        map[HashKey(i)] = CoinsFor(HashKey(i));
    EXPECT_EQ(&map.at(HashKey(0)), pFirst);
    first.vout[1].SetNull();
    // Trims the nulled output off the end through the old reference; a fresh lookup must then see
    // one output.
    first.Cleanup();
    EXPECT_EQ(map.at(HashKey(0)).vout.size(), 1u);
}

TEST(CoinsMapTest, InsertionKeepsAnExistingEntryAsStdMapDoes)
{
    // Key 1 is given twice; the first entry wins and the size is 2.
    CCoinsMap map = {{Txid(1), CoinsWith(1, 1)}, {Txid(1), CoinsWith(2, 2)}, {Txid(0), CoinsWith(3, 3)}};
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(Txid(1)), CoinsWith(1, 1));
    const auto ret = map.insert(std::make_pair(Txid(0), CoinsWith(4, 4)));
    EXPECT_FALSE(ret.second);
    EXPECT_EQ(ret.first->second, CoinsWith(3, 3));
    // operator[] adds a default entry for a key it does not find, whereas at() below throws and
    // adds none.
    EXPECT_EQ(map[Txid(5)], CCoins());
    EXPECT_EQ(map.size(), 3u);
    EXPECT_THROW(map.at(Txid(6)), std::out_of_range);
    EXPECT_EQ(map.size(), 3u);
}

TEST(CoinsMapTest, CopiesAreApartAndClearedStorageServesTheNextEntries)
{
    CCoinsMap map;
    for (uint64 i = 0; i < 3000; i++)
        map[HashKey(i)] = CoinsFor(HashKey(i));

    CCoinsMap copy(map);
    // Changing a key that both hold and adding a new one must leave map as it was, so the two may
    // not share entries.
    copy[HashKey(0)] = CCoins();
    copy[Txid(1)] = CoinsWith(1, 1);
    EXPECT_EQ(map.at(HashKey(0)), CoinsFor(HashKey(0)));
    EXPECT_EQ(map.count(Txid(1)), 0u);
    EXPECT_EQ(copy.size(), 3001u);

    CCoinsMap moved(std::move(copy));
    // The source of a move must be left empty and fit for use, not merely fit to be destroyed.
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.begin(), copy.end());
    EXPECT_EQ(moved.size(), 3001u);
    // Gives map the 3001 entries, whose storage the loop below clears and fills again.
    moved.swap(map);
    EXPECT_EQ(map.size(), 3001u);
    EXPECT_EQ(moved.size(), 3000u);

    // Refilled after clear, with fewer and then more entries than before.
    for (unsigned int nKeys : {100u, 5000u}) {
        // The new keys start at 10000, apart from the earlier 0 to 2999, so an entry that outlived
        // clear would show in the walk or in the final lookup of key 0.
        map.clear();
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(map.begin(), map.end());
        for (uint64 i = 0; i < nKeys; i++)
            map[HashKey(i + 10000)] = CoinsFor(HashKey(i + 10000));
        ASSERT_EQ(map.size(), nKeys);
        unsigned int n = 0;
        const uint256* pPrev = nullptr;
        for (const auto& item : map) {
            if (pPrev != nullptr) {
                // Strictly less also rules out a key seen twice.
                EXPECT_LT(*pPrev, item.first);
            }
            EXPECT_EQ(item.second, CoinsFor(item.first));
            pPrev = &item.first;
            n++;
        }
        EXPECT_EQ(n, nKeys);
        EXPECT_EQ(map.count(HashKey(0)), 0u);
    }
}
