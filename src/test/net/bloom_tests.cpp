#include "net/bloom.h"

#include "primitives/transaction.h"
#include "script/script.h"
#include "support/serialize.h"
#include "support/uint256.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Serialized(const CBloomFilter& filter)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << filter;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

struct Shape {
    std::vector<unsigned char> vBits;
    unsigned int nHashCount;
};

Shape ShapeOf(const CBloomFilter& filter)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << filter;
    Shape shape;
    ss >> shape.vBits >> shape.nHashCount;
    return shape;
}

// A filter as a peer would send it.
CBloomFilter FromWire(const std::vector<unsigned char>& vBits, unsigned int nHashCount, unsigned int nTweak = 0,
                      unsigned char nFlags = FILTER_UPDATE_NONE)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << vBits << nHashCount << nTweak << nFlags;
    CBloomFilter filter;
    ss >> filter;
    EXPECT_TRUE(ss.empty());
    return filter;
}

std::vector<unsigned char> Bytes(unsigned char first, size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (unsigned char)(first + 7 * i);
    return v;
}

// The inserted elements behind the reference bytes below.
const std::vector<unsigned char> vElement = ParseHex("b5a2c786d9ef4658287ced5914b37a1b4aa32eee");
const uint256 hashElement("6bff7fcd4f8565ef406dd5d63d4ff94f318fe82027fd4dc451b04474019f74b4");
const COutPoint outpointElement(hashElement, 0x01020304);

} // namespace

TEST(BloomTests, ConstructionSizes)
{
    struct Case {
        unsigned int nElements;
        double nFPRate;
        size_t nBytes;
        unsigned int nHashCount;
    };
    const Case cases[] = {
        {1000, 0.0001, 2396, 13},
        {3, 0.01, 3, 5},
        {20, 0.001, 35, 9},
        // Above the array limit: the array is clamped, the share per element
        // rounds to nothing.
        {100000000, 0.0001, 36000, 0},
        // A tiny rate for one element wants hundreds of functions.
        {1, 1e-300, 179, 50},
        // Fewer than eight bits: no array and no functions.
        {1, 0.5, 0, 0},
        // No elements: nothing to share out, and no division by zero.
        {0, 0.01, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nElements);
        const CBloomFilter filter(c.nElements, c.nFPRate, 0, FILTER_UPDATE_ALL);
        const Shape shape = ShapeOf(filter);
        EXPECT_EQ(shape.vBits.size(), c.nBytes);
        EXPECT_EQ(shape.nHashCount, c.nHashCount);
        EXPECT_TRUE(filter.IsWithinSizeConstraints());
    }
}

// Reference bytes computed once by an independent script (MurmurHash3 and
// the bit placement written from the algorithm's description).
TEST(BloomTests, SerializedAfterInserts)
{
    struct Case {
        unsigned int nElements;
        double nFPRate;
        unsigned int nTweak;
        unsigned char nFlags;
        const char* hex;
    };
    const Case cases[] = {
        {3, 0.01, 0, FILTER_UPDATE_ALL, "03c0d68b050000000000000001"},
        // A tweak whose addition to each seed wraps.
        {20, 0.001, 0x80000001, FILTER_UPDATE_PUBKEY_ONLY,
         "231410002020020200000400004110001000810900800100090810000001010000120001090000000100008002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        CBloomFilter filter(c.nElements, c.nFPRate, c.nTweak, c.nFlags);
        filter.insert(vElement);
        filter.insert(hashElement);
        filter.insert(outpointElement);
        EXPECT_EQ(HexStr(Serialized(filter)), c.hex);

        CDataStream ss(ParseHex(c.hex), STREAM_NETWORK, NET_PROTOCOL_VERSION);
        CBloomFilter read;
        ss >> read;
        EXPECT_TRUE(read.contains(vElement));
        EXPECT_TRUE(read.contains(hashElement));
        EXPECT_TRUE(read.contains(outpointElement));
        EXPECT_EQ(HexStr(Serialized(read)), c.hex);
    }
}

TEST(BloomTests, ElementFormsAreTheirBytes)
{
    CBloomFilter filter(10, 0.000001, 5, FILTER_UPDATE_NONE);
    filter.insert(hashElement);
    filter.insert(outpointElement);

    EXPECT_TRUE(filter.contains(std::vector<unsigned char>(hashElement.begin(), hashElement.end())));
    std::vector<unsigned char> vOutpoint(hashElement.begin(), hashElement.end());
    for (unsigned char c : {0x04, 0x03, 0x02, 0x01})
        vOutpoint.push_back(c);
    EXPECT_TRUE(filter.contains(vOutpoint));

    // The output number is part of the element.
    EXPECT_FALSE(filter.contains(COutPoint(hashElement, 0x01020305)));
    EXPECT_FALSE(filter.contains(COutPoint(hashElement, 0x04030201)));
}

TEST(BloomTests, FewFalsePositives)
{
    CBloomFilter filter(10, 0.0001, 0x12345678, FILTER_UPDATE_NONE);
    for (unsigned char i = 0; i < 10; i++)
        filter.insert(Bytes(i, 20));
    for (unsigned char i = 0; i < 10; i++)
        EXPECT_TRUE(filter.contains(Bytes(i, 20)));

    int nFalsePositives = 0;
    for (int i = 0; i < 2000; i++) {
        std::vector<unsigned char> v = Bytes(0, 20);
        v[0] = (unsigned char)i;
        v[1] = (unsigned char)(i >> 8);
        v[2] = 0xee;
        nFalsePositives += filter.contains(v);
    }
    // About 0.2 expected; a hash that ignored the data or the seed would
    // make most of them match.
    EXPECT_LE(nFalsePositives, 5);

    // A different tweak places the same element elsewhere.
    CBloomFilter one(10, 0.0001, 0x12345678, FILTER_UPDATE_NONE);
    CBloomFilter other(10, 0.0001, 0x12345679, FILTER_UPDATE_NONE);
    one.insert(Bytes(0, 20));
    other.insert(Bytes(0, 20));
    EXPECT_NE(ShapeOf(one).vBits, ShapeOf(other).vBits);
}

TEST(BloomTests, FullAndEmptyRules)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(7), 0), CScript() << Bytes(1, 20));
    tx.vout.emplace_back(1, CScript() << OP_DUP << OP_HASH160 << Bytes(2, 20) << OP_EQUALVERIFY << OP_CHECKSIG);
    const uint256 hashTx = tx.GetHash();

    struct Case {
        const char* name;
        std::vector<unsigned char> vBits;
        unsigned int nHashCount;
        bool fMatchesAll;
    };
    const Case cases[] = {
        // No array: full, and the hashing (a modulo by zero) is never reached.
        {"no bytes", {}, 5, true},
        {"all bits set", std::vector<unsigned char>(4, 0xff), 5, true},
        {"no bit set", std::vector<unsigned char>(4, 0x00), 5, false},
        // No functions and some bits: every element passes the empty test.
        {"no functions", {0x01, 0x00, 0x00}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBloomFilter filter = FromWire(c.vBits, c.nHashCount, 0, FILTER_UPDATE_ALL);
        EXPECT_EQ(filter.contains(Bytes(9, 33)), c.fMatchesAll);
        EXPECT_EQ(filter.contains(hashTx), c.fMatchesAll);
        EXPECT_EQ(filter.contains(COutPoint(hashTx, 0)), c.fMatchesAll);
        EXPECT_EQ(filter.IsRelevantAndUpdate(tx, hashTx), c.fMatchesAll);
        EXPECT_TRUE(filter.IsWithinSizeConstraints());
    }

    // The default filter matches everything and ignores inserts.
    CBloomFilter def;
    EXPECT_TRUE(def.IsRelevantAndUpdate(tx, hashTx));
    def.insert(Bytes(3, 20));
    EXPECT_EQ(HexStr(Serialized(def)), "00000000000000000000");

    CBloomFilter full = FromWire(std::vector<unsigned char>(4, 0xff), 5);
    full.insert(Bytes(3, 20));
    EXPECT_EQ(HexStr(Serialized(full)), "04ffffffff050000000000000000");

    // An empty filter stops being empty with its first insert.
    CBloomFilter empty = FromWire(std::vector<unsigned char>(4, 0x00), 5);
    empty.insert(Bytes(3, 20));
    EXPECT_TRUE(empty.contains(Bytes(3, 20)));
    EXPECT_NE(Serialized(empty), Serialized(FromWire(std::vector<unsigned char>(4, 0x00), 5)));

    // UpdateEmptyFull follows the bytes: a freshly built filter has no bit set.
    CBloomFilter built(10, 0.01, 0, FILTER_UPDATE_NONE);
    built.UpdateEmptyFull();
    EXPECT_FALSE(built.IsRelevantAndUpdate(tx, hashTx));
    built.insert(hashTx);
    EXPECT_TRUE(built.IsRelevantAndUpdate(tx, hashTx));
}

TEST(BloomTests, SizeConstraints)
{
    struct Case {
        size_t nBytes;
        unsigned int nHashCount;
        bool fWithin;
    };
    const Case cases[] = {
        {0, 0, true},
        {36000, 50, true},
        {36001, 50, false},
        {36000, 51, false},
        {1, 0xffffffff, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nBytes);
        std::vector<unsigned char> vBits(c.nBytes, 0x5a);
        EXPECT_EQ(FromWire(vBits, c.nHashCount).IsWithinSizeConstraints(), c.fWithin);
    }
}

namespace {

const std::vector<unsigned char> vKey1 = [] {
    std::vector<unsigned char> v = Bytes(0x11, 33);
    v[0] = 0x02;
    return v;
}();
const std::vector<unsigned char> vKey2 = [] {
    std::vector<unsigned char> v = Bytes(0x44, 33);
    v[0] = 0x03;
    return v;
}();
const std::vector<unsigned char> vKeyHash = Bytes(0x77, 20);

enum ScriptKind { PAY_TO_KEY, PAY_TO_KEY_HASH, MULTISIG };

// The script of the kind, and the push a filter would watch for in it.
CScript OutputScript(ScriptKind kind)
{
    switch (kind) {
    case PAY_TO_KEY:
        return CScript() << vKey1 << OP_CHECKSIG;
    case PAY_TO_KEY_HASH:
        return CScript() << OP_DUP << OP_HASH160 << vKeyHash << OP_EQUALVERIFY << OP_CHECKSIG;
    case MULTISIG:
        return CScript() << OP_1 << vKey2 << vKey1 << OP_2 << OP_CHECKMULTISIG;
    }
    return CScript();
}

const std::vector<unsigned char>& WatchedPush(ScriptKind kind)
{
    return kind == PAY_TO_KEY_HASH ? vKeyHash : vKey1;
}

// Pays to the script at output 1, behind an unrelated output.
CTransaction Funding(ScriptKind kind)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(0xabcdef), 3), CScript() << Bytes(0x30, 72));
    tx.vout.emplace_back(5, CScript() << OP_HASH160 << Bytes(0x90, 20) << OP_EQUAL);
    tx.vout.emplace_back(7, OutputScript(kind));
    return tx;
}

// Spends output n of the transaction with a signature script that holds
// nothing the filter watches.
CTransaction Spending(const uint256& hashPrev, unsigned int n)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(hashPrev, n), CScript() << Bytes(0x55, 71));
    tx.vout.emplace_back(4, CScript() << OP_DUP << OP_HASH160 << Bytes(0xa0, 20) << OP_EQUALVERIFY << OP_CHECKSIG);
    return tx;
}

} // namespace

TEST(BloomTests, UpdateFlags)
{
    struct Case {
        unsigned char nFlags;
        ScriptKind kind;
        bool fWatchTxidToo;
        bool fSpendMatches;
    };
    const Case cases[] = {
        {FILTER_UPDATE_NONE, PAY_TO_KEY_HASH, false, false},
        {FILTER_UPDATE_NONE, PAY_TO_KEY, false, false},
        {FILTER_UPDATE_ALL, PAY_TO_KEY_HASH, false, true},
        {FILTER_UPDATE_ALL, MULTISIG, false, true},
        // A matched txid does not stop the outputs from being walked.
        {FILTER_UPDATE_ALL, PAY_TO_KEY_HASH, true, true},
        {FILTER_UPDATE_PUBKEY_ONLY, PAY_TO_KEY_HASH, false, false},
        {FILTER_UPDATE_PUBKEY_ONLY, PAY_TO_KEY, false, true},
        {FILTER_UPDATE_PUBKEY_ONLY, MULTISIG, false, true},
        {FILTER_UPDATE_PUBKEY_ONLY, MULTISIG, true, true},
        // Only the low two bits count, and 3 adds nothing.
        {3, PAY_TO_KEY, false, false},
        {7, PAY_TO_KEY, false, false},
        {5, PAY_TO_KEY_HASH, false, true},
        {6, PAY_TO_KEY, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << (int)c.nFlags << " kind " << c.kind << " txid "
                                        << c.fWatchTxidToo);
        CBloomFilter filter(10, 0.000001, 0, c.nFlags);
        filter.insert(WatchedPush(c.kind));
        const CTransaction fund = Funding(c.kind);
        const uint256 hashFund = fund.GetHash();
        if (c.fWatchTxidToo)
            filter.insert(hashFund);

        EXPECT_TRUE(filter.IsRelevantAndUpdate(fund, hashFund));
        EXPECT_EQ(filter.contains(COutPoint(hashFund, 1)), c.fSpendMatches);
        // The unmatched output is never added.
        EXPECT_FALSE(filter.contains(COutPoint(hashFund, 0)));

        const CTransaction spend = Spending(hashFund, 1);
        EXPECT_EQ(filter.IsRelevantAndUpdate(spend, spend.GetHash()), c.fSpendMatches);
        // The spend of the other output matches in no case.
        const CTransaction spendOther = Spending(hashFund, 0);
        EXPECT_FALSE(filter.IsRelevantAndUpdate(spendOther, spendOther.GetHash()));
    }
}

// How a transaction can be relevant, and the pushes that never count.
TEST(BloomTests, RelevanceThroughInputsAndPushes)
{
    const std::vector<unsigned char> vData = Bytes(0x21, 20);
    const CScript scriptUnrelated = CScript() << OP_DUP << OP_HASH160 << Bytes(0xc0, 20) << OP_EQUALVERIFY
                                              << OP_CHECKSIG;
    // An announced push of 256 bytes with two behind it: the walk stops at
    // it, and the data after its length bytes is not read as a fresh push.
    const CScript scriptCutShort = [&] {
        CScript s;
        s.push_back(OP_PUSHDATA2);
        s.push_back(0x00);
        s.push_back(0x01);
        s << vData;
        return s;
    }();

    struct Case {
        const char* name;
        CScript scriptSig;
        CScript scriptPubKey;
        bool fWatchPrevout;
        bool fWatchEmpty;
        bool fRelevant;
    };
    const Case cases[] = {
        {"push in signature script", CScript() << Bytes(0x60, 71) << vData, scriptUnrelated, false, false, true},
        {"previous outpoint", CScript() << Bytes(0x60, 71), scriptUnrelated, true, false, true},
        {"push in output", CScript(), CScript() << OP_RETURN << vData, false, false, true},
        {"nothing watched", CScript() << Bytes(0x60, 71), scriptUnrelated, false, false, false},
        {"input push after malformed push", scriptCutShort, scriptUnrelated, false, false, false},
        {"output push after malformed push", CScript(), scriptCutShort, false, false, false},
        // Empty pushes and small numbers carry no data to test.
        {"empty pushes", CScript() << OP_0 << OP_1, CScript() << OP_0 << OP_16 << OP_1NEGATE, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(99), 2), c.scriptSig);
        tx.vout.emplace_back(1, c.scriptPubKey);

        CBloomFilter filter(10, 0.000001, 0, FILTER_UPDATE_ALL);
        filter.insert(vData);
        if (c.fWatchPrevout)
            filter.insert(COutPoint(uint256(99), 2));
        if (c.fWatchEmpty)
            filter.insert(std::vector<unsigned char>());
        EXPECT_EQ(filter.IsRelevantAndUpdate(tx, tx.GetHash()), c.fRelevant);
    }
}

TEST(BloomTests, SpendOfMatchedOutputMatchesThroughItsOutpoint)
{
    CBloomFilter filter(10, 0.000001, 0, FILTER_UPDATE_ALL);
    filter.insert(vKeyHash);

    const CTransaction fund = Funding(PAY_TO_KEY_HASH);
    const CTransaction spend = Spending(fund.GetHash(), 1);
    // Before the funding transaction is seen the spend carries nothing the
    // filter knows.
    EXPECT_FALSE(filter.IsRelevantAndUpdate(spend, spend.GetHash()));
    EXPECT_TRUE(filter.IsRelevantAndUpdate(fund, fund.GetHash()));
    EXPECT_TRUE(filter.IsRelevantAndUpdate(spend, spend.GetHash()));

    // The spend's own outputs were not matched, so a spend of them is not.
    const CTransaction next = Spending(spend.GetHash(), 0);
    EXPECT_FALSE(filter.IsRelevantAndUpdate(next, next.GetHash()));
}
