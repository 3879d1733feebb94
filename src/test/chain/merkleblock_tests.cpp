/*
 * Tests partial merkle trees, which prove that chosen transactions are in a block, and the merkle
 * blocks that carry such a tree behind a header. Helpers make txids and compute the root
 * bottom-up, so that what ExtractMatches returns is held against a separate calculation. Trees
 * usually go through bytes and back before extraction, which leaves the reader nothing but the
 * wire data. Parts opens those bytes as count, hashes and flags, while FromWire writes the same
 * three fields by hand to make trees that contradict themselves. The last test follows the whole
 * path from a block and a bloom filter to the matched txids.
 */
#include "chain/merkle.h"

#include "crypto/hash.h"
#include "net/bloom.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/serialize.h"
#include "support/uint256.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

uint256 HashPair(const uint256& a, const uint256& b)
{
    // The left child goes first, so swapping a and b gives a different hash.
    return Hash(a.begin(), a.end(), b.begin(), b.end());
}

// The merkle root level by level, the last node of an odd level paired with
// itself: the same tree as the partial tree's top-down walk.
uint256 MerkleRoot(std::vector<uint256> vLevel)
{
    while (vLevel.size() > 1) {
        std::vector<uint256> vNext;
        // Three ids a, b, c give H(a,b) and then, at i = 2, min(3, 2) = 2, so c is hashed with
        // itself. Without the clamp the odd node would read past the end of the level.
        for (size_t i = 0; i < vLevel.size(); i += 2)
            vNext.push_back(HashPair(vLevel[i], vLevel[std::min(i + 1, vLevel.size() - 1)]));
        vLevel.swap(vNext);
    }
    // A single id is its own root and is not hashed again; an empty list gives zero.
    return vLevel.empty() ? uint256(0) : vLevel[0];
}

// The ids depend only on index and salt, so they repeat on each run and Txids(3) equals the first
// three of Txids(17). They have to differ from each other, because equal neighbours in a tree make
// ExtractMatches refuse it.
std::vector<uint256> Txids(unsigned int n, unsigned int nSalt = 0)
{
    std::vector<uint256> v;
    for (unsigned int i = 0; i < n; i++)
        v.push_back(SerializeHash(std::make_pair(i, nSalt)));
    return v;
}

// Gives the network form as bytes, which lets tests compare two objects through their
// serialization.
template <typename T>
std::vector<unsigned char> Serialized(const T& obj)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

template <typename T>
T Read(const std::vector<unsigned char>& vch)
{
    CDataStream ss(vch, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    T obj;
    ss >> obj;
    // Leftover bytes mean that writer and reader disagree about the fields. This is an EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(ss.empty());
    return obj;
}

// A tree as a peer could send it.
CPartialMerkleTree FromWire(unsigned int nTxTotal, const std::vector<uint256>& vHash,
                            const std::vector<unsigned char>& vFlagBytes)
{
    // The order has to be the one in which a tree reads itself: count, hashes, flag bytes. Nothing
    // ties the three together here, so the count may contradict the hashes.
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << nTxTotal << vHash << vFlagBytes;
    return Read<CPartialMerkleTree>(std::vector<unsigned char>(ss.begin(), ss.end()));
}

// The parts of a serialized tree.
struct Wire {
    // Counts the transactions of the whole block, not the hashes that follow.
    unsigned int nTxTotal;
    // Stored in the order the depth-first walk from the root meets them, left before right.
    std::vector<uint256> vHash;
    // Eight flags to a byte, lowest bit first: 1, 0, 1, 1 becomes 1 + 4 + 8 = 0x0d.
    std::vector<unsigned char> vFlagBytes;
};

Wire Parts(const CPartialMerkleTree& tree)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << tree;
    Wire w;
    ss >> w.nTxTotal >> w.vHash >> w.vFlagBytes;
    EXPECT_TRUE(ss.empty());
    return w;
}

} // namespace

// For each block size and match pattern, builds a tree, sends it through bytes and expects the
// root and the matches worked out from the plain txid list.
TEST(MerkleBlockTests, BuildAndExtract)
{
    struct Pattern {
        const char* name;
        // Takes the count as well as the index, since patterns such as "last" depend on it. The
        // lambdas capture nothing and so convert to a plain function pointer.
        bool (*fMatch)(unsigned int i, unsigned int n);
    };
    const Pattern patterns[] = {
        {"none", [](unsigned int, unsigned int) { return false; }},
        {"all", [](unsigned int, unsigned int) { return true; }},
        {"first", [](unsigned int i, unsigned int) { return i == 0; }},
        {"last", [](unsigned int i, unsigned int n) { return i == n - 1; }},
        {"every third", [](unsigned int i, unsigned int) { return i % 3 == 1; }},
        {"middle", [](unsigned int i, unsigned int n) { return i == n / 2; }},
        {"all but last", [](unsigned int i, unsigned int n) { return i != n - 1; }},
    };
    // With 1 the root is itself a leaf, and 2 and 16 have no odd level below the root. 17 has
    // levels of 17, 9, 5, 3, 2 and 1 nodes, so a node is paired with itself on four of them.
    for (unsigned int nTx : {1u, 2u, 3u, 7u, 16u, 17u}) {
        const std::vector<uint256> vTxid = Txids(nTx);
        const uint256 hashRoot = MerkleRoot(vTxid);
        for (const Pattern& pattern : patterns) {
            SCOPED_TRACE(testing::Message() << nTx << " transactions, match " << pattern.name);
            std::vector<bool> vMatch;
            // Filled in block order, which is also the order in which ExtractMatches has to return
            // the matches.
            std::vector<uint256> vExpected;
            for (unsigned int i = 0; i < nTx; i++) {
                vMatch.push_back(pattern.fMatch(i, nTx));
                if (vMatch.back())
                    vExpected.push_back(vTxid[i]);
            }

            const CPartialMerkleTree built(vTxid, vMatch);
            const std::vector<unsigned char> vWire = Serialized(built);
            EXPECT_EQ(vWire.size(), built.GetSerializeSize(STREAM_NETWORK, NET_PROTOCOL_VERSION));
            const Wire parts = Parts(built);
            EXPECT_EQ(parts.nTxTotal, nTx);
            // No more hashes than the walk stopped at: never the whole block
            // when only a few match.
            EXPECT_LE(parts.vHash.size(), nTx);
            // Asks the list and not the pattern's name, because with one transaction "every third"
            // and "all but last" match nothing either. The walk then stops at once and stores the
            // root alone.
            if (vExpected.empty()) {
                EXPECT_EQ(parts.vHash.size(), 1u);
            }

            CPartialMerkleTree read = Read<CPartialMerkleTree>(vWire);
            EXPECT_EQ(Serialized(read), vWire);
            std::vector<uint256> vMatched;
            EXPECT_EQ(read.ExtractMatches(vMatched), hashRoot);
            EXPECT_EQ(vMatched, vExpected);
        }
    }
}

// Pins hashes and flag bytes exactly. A round trip alone would still pass if writer and reader
// shared the same wrong bit order.
TEST(MerkleBlockTests, ExactProofs)
{
    const std::vector<uint256> v3 = Txids(3);
    const uint256& a = v3[0];
    const uint256& b = v3[1];
    const uint256& c = v3[2];

    struct Case {
        const char* name;
        std::vector<uint256> vTxid;
        std::vector<bool> vMatch;
        std::vector<uint256> vHash;
        std::vector<unsigned char> vFlagBytes;
    };
    // A flag of 1 means there is a match at or below the node. A hash is stored where the walk
    // stops, at a 0 flag or at a leaf, so "all of three" holds no inner hashes. Its right node has
    // one child, and c is stored once although it is hashed twice.
    const Case cases[] = {
        // Flags 1, 0, 1, 1: root, left subtree pruned, right subtree, c.
        {"c of a b c", v3, {false, false, true}, {HashPair(a, b), c}, {0x0d}},
        {"one matching", {a}, {true}, {a}, {0x01}},
        {"one not matching", {a}, {false}, {a}, {0x00}},
        {"none of three", v3, {false, false, false}, {HashPair(HashPair(a, b), HashPair(c, c))}, {0x00}},
        // Root, left, a, b, right, c: flags 1 1 1 1 1 1.
        {"all of three", v3, {true, true, true}, {a, b, c}, {0x3f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const CPartialMerkleTree tree(k.vTxid, k.vMatch);
        const Wire parts = Parts(tree);
        EXPECT_EQ(parts.nTxTotal, k.vTxid.size());
        EXPECT_EQ(parts.vHash, k.vHash);
        EXPECT_EQ(parts.vFlagBytes, k.vFlagBytes);
    }

    // The second c is never sent: the count of 3 tells the reader that the right node has a single
    // child, which it pairs with itself.
    CPartialMerkleTree tree = Read<CPartialMerkleTree>(Serialized(CPartialMerkleTree(v3, {false, false, true})));
    std::vector<uint256> vMatched;
    EXPECT_EQ(tree.ExtractMatches(vMatched), HashPair(HashPair(a, b), HashPair(c, c)));
    EXPECT_EQ(vMatched, std::vector<uint256>{c});

    // The wire form, whole.
    const uint256 hAB = HashPair(a, b);
    // The count 3 as four little-endian bytes, length 02 and the two hashes, then length 01 and
    // the flag byte 0d.
    const std::string strExpected = "03000000" "02" + HexStr(hAB.begin(), hAB.end()) + HexStr(c.begin(), c.end()) +
                                    "010d";
    EXPECT_EQ(HexStr(Serialized(CPartialMerkleTree(v3, {false, false, true}))), strExpected);
}

// Feeds hand-made combinations of count, hashes and flags to ExtractMatches, where a zero root
// means refusal. Well-formed rows stand among them so that a check that is too strict fails too.
TEST(MerkleBlockTests, MalformedTreesAreRefused)
{
    const std::vector<uint256> v3 = Txids(3);
    const uint256 hAB = HashPair(v3[0], v3[1]);
    const uint256 c = v3[2];
    const uint256 hashRoot3 = MerkleRoot(v3);
    const std::vector<uint256> v16 = Txids(16);
    const std::vector<uint256> v17 = Txids(17);
    const Wire all17 = Parts(CPartialMerkleTree(v17, std::vector<bool>(17, true)));
    std::vector<bool> vFirst(17, false);
    vFirst[0] = true;
    // Eleven flags in two bytes, six hashes: one byte of flags still holds
    // more flags than there are hashes.
    const Wire first17 = Parts(CPartialMerkleTree(v17, vFirst));
    // The walk reads the root's flag and two more on each of the five levels below, 1 + 2 * 5 =
    // 11. It stores one pruned right-hand node per level and the matched leaf, 5 + 1 = 6. The rows
    // below rely on these sizes, hence the ASSERT.
    ASSERT_EQ(first17.vFlagBytes.size(), 2u);
    ASSERT_EQ(first17.vHash.size(), 6u);

    struct Case {
        const char* name;
        unsigned int nTxTotal;
        std::vector<uint256> vHash;
        std::vector<unsigned char> vFlagBytes;
        uint256 hashExpected; // 0: refused
    };
    // Sixteen hashes are plausible for 17 transactions, so the lack only shows when the walk
    // reaches the last leaf.
    std::vector<uint256> vAll17Short(all17.vHash.begin(), all17.vHash.end() - 1);
    std::vector<uint256> vFirst17Long = first17.vHash;
    // Seven hashes are still fewer than 17 transactions and 16 flag bits, so only a check that the
    // walk used up every hash can refuse this.
    vFirst17Long.push_back(c);
    // The low four bits of 0xfd are still 1, 0, 1, 1, so the walk is the same as for 0x0d. Four
    // flags fit in one byte, which makes a second byte an error even when it is zero. Nine hashes
    // against the eight flags of 0xff cannot work, since each stored hash needs a flag of its own.
    const Case cases[] = {
        {"well formed", 3, {hAB, c}, {0x0d}, hashRoot3},
        // Bits past the last flag used are padding and not read.
        {"padding bits set", 3, {hAB, c}, {0xfd}, hashRoot3},
        {"flags in a second byte", 3, {hAB, c}, {0x0d, 0x00}, uint256(0)},
        {"no transactions", 0, {hAB}, {0x00}, uint256(0)},
        {"more hashes than transactions", 1, {c, c}, {0x01}, uint256(0)},
        {"fewer flags than hashes", 16, std::vector<uint256>(v16.begin(), v16.begin() + 9), {0xff}, uint256(0)},
        {"complete, seventeen", 17, first17.vHash, first17.vFlagBytes, MerkleRoot(v17)},
        {"flags run out", 17, first17.vHash, {first17.vFlagBytes[0]}, uint256(0)},
        {"hashes run out", 17, vAll17Short, all17.vFlagBytes, uint256(0)},
        {"one hash left over", 17, vFirst17Long, first17.vFlagBytes, uint256(0)},
        {"hash left over behind the root", 3, {hashRoot3, c}, {0x00}, uint256(0)},
        // The most transactions a block can hold, and one more.
        {"16666 transactions", 16666, {hashRoot3}, {0x00}, hashRoot3},
        {"16667 transactions", 16667, {hashRoot3}, {0x00}, uint256(0)},
        {"no flags, no hashes", 3, {}, {}, uint256(0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CPartialMerkleTree tree = FromWire(k.nTxTotal, k.vHash, k.vFlagBytes);
        // Starts with a stale entry to show that a refusal empties the caller's list and does not
        // merely add nothing to it.
        std::vector<uint256> vMatched(1, uint256(5));
        const uint256 hashRoot = tree.ExtractMatches(vMatched);
        EXPECT_EQ(hashRoot, k.hashExpected);
        if (hashRoot == 0) {
            EXPECT_TRUE(vMatched.empty());
        }
        // A refusal sticks: the tree is marked malformed or its counts stay wrong.
        EXPECT_EQ(tree.ExtractMatches(vMatched), k.hashExpected);
    }

    // A tree never filled is refused.
    CPartialMerkleTree def;
    std::vector<uint256> vMatched;
    EXPECT_EQ(def.ExtractMatches(vMatched), uint256(0));
}

// A block with its last transaction repeated has the same root as the block
// without it, so a proof built over the repeat would claim a transaction
// count and matches that the real block does not have.
TEST(MerkleBlockTests, DuplicatedSubtreesAreRefused)
{
    const std::vector<uint256> v = Txids(4);
    const uint256 &a = v[0], &b = v[1], &c = v[2];

    struct Case {
        const char* name;
        std::vector<uint256> vTxid;
        std::vector<bool> vMatch;
    };
    // In the first two cases the equal nodes are the two c leaves. In the third no sibling leaves
    // are equal, but the pruned left hash H(a,b) equals the right one computed from a and b, so
    // siblings have to be compared above the leaves too.
    const Case cases[] = {
        {"last transaction repeated", {a, b, c, c}, {false, false, true, true}},
        {"repeat matched on one side", {a, b, c, c}, {false, false, false, true}},
        {"subtree repeated one level up", {a, b, a, b}, {false, false, true, false}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CPartialMerkleTree tree = Read<CPartialMerkleTree>(Serialized(CPartialMerkleTree(k.vTxid, k.vMatch)));
        std::vector<uint256> vMatched;
        EXPECT_EQ(tree.ExtractMatches(vMatched), uint256(0));
        EXPECT_TRUE(vMatched.empty());
    }
    // Both sides are H(H(a,b), H(c,c)), so the root alone cannot tell the two lists apart.
    EXPECT_EQ(MerkleRoot({a, b, c, c}), MerkleRoot({a, b, c}));

    // The honest three-transaction tree pairs c with itself and is accepted.
    CPartialMerkleTree honest = Read<CPartialMerkleTree>(Serialized(CPartialMerkleTree({a, b, c}, {false, false, true})));
    std::vector<uint256> vMatched;
    EXPECT_EQ(honest.ExtractMatches(vMatched), MerkleRoot({a, b, c}));
}

namespace {

// The salt goes into the input script, so transactions with the same output script still get
// different ids.
CTransaction Tx(unsigned int nSalt, const COutPoint& prevout, const CScript& scriptPubKey)
{
    CTransaction tx;
    tx.vin.emplace_back(prevout, CScript() << (int64)nSalt);
    tx.vout.emplace_back(50, scriptPubKey);
    return tx;
}

// The hash is pushed as a data element of its own, which is the unit a bloom filter tests in an
// output script.
CScript PayToHash(const std::vector<unsigned char>& vHash)
{
    return CScript() << OP_DUP << OP_HASH160 << vHash << OP_EQUALVERIFY << OP_CHECKSIG;
}

} // namespace

TEST(MerkleBlockTests, FromBlockAndFilter)
{
    const std::vector<unsigned char> vWatched(20, 0x3c);
    const std::vector<unsigned char> vOther(20, 0x4d);

    CBlock block;
    block.nTime = 1370000000;
    block.nBits = 0x1d00ffff;
    block.nNonce = 42;
    block.hashPrevBlock = uint256(12345);
    // The null outpoint makes this the block's coinbase.
    block.vtx.push_back(Tx(0, COutPoint(), PayToHash(vOther)));
    block.vtx.push_back(Tx(1, COutPoint(uint256(77), 0), PayToHash(vWatched)));
    // Spends the watched output inside the same block.
    block.vtx.push_back(Tx(2, COutPoint(block.vtx[1].GetHash(), 0), PayToHash(vOther)));
    block.vtx.push_back(Tx(3, COutPoint(uint256(78), 1), PayToHash(vOther)));
    block.vtx.push_back(Tx(4, COutPoint(uint256(79), 0), PayToHash(vOther)));
    std::vector<uint256> vTxid;
    for (const CTransaction& tx : block.vtx)
        vTxid.push_back(tx.GetHash());
    block.hashMerkleRoot = MerkleRoot(vTxid);

    struct Case {
        const char* name;
        bool fDefaultFilter;
        unsigned char nFlags;
        std::vector<unsigned int> vIndex;
    };
    // With "update all", matching transaction 1 adds its outpoint to the filter, and transaction
    // 2, which spends it, then matches too. This works only because the spender comes later in the
    // block. With "update none" transaction 2 shows nothing the filter knows.
    const Case cases[] = {
        {"update all", false, FILTER_UPDATE_ALL, {1, 2}},
        {"update none", false, FILTER_UPDATE_NONE, {1}},
        {"filter never loaded", true, FILTER_UPDATE_NONE, {0, 1, 2, 3, 4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The tiny false positive rate and the fixed tweak make the exact index lists below
        // repeatable.
        CBloomFilter filter(10, 0.000001, 0, k.nFlags);
        if (k.fDefaultFilter)
            filter = CBloomFilter();
        else
            filter.insert(vWatched);

        // Matching may change the filter, so the check of what it learnt has to come after this
        // line.
        const CMerkleBlock merkleBlock(block, filter);
        std::vector<std::pair<unsigned int, uint256> > vExpected;
        std::vector<uint256> vExpectedTxid;
        for (unsigned int i : k.vIndex) {
            vExpected.emplace_back(i, vTxid[i]);
            vExpectedTxid.push_back(vTxid[i]);
        }
        EXPECT_EQ(merkleBlock.vMatches, vExpected);
        // The filter kept what it learnt.
        EXPECT_EQ(filter.contains(COutPoint(vTxid[1], 0)), k.nFlags == FILTER_UPDATE_ALL || k.fDefaultFilter);

        // The payload is the 80-byte header, then the tree.
        const std::vector<unsigned char> vWire = Serialized(merkleBlock);
        const std::vector<unsigned char> vHeader = Serialized(static_cast<const CBlockHeader&>(block));
        ASSERT_EQ(vHeader.size(), 80u);
        EXPECT_TRUE(std::equal(vHeader.begin(), vHeader.end(), vWire.begin()));
        EXPECT_EQ(std::vector<unsigned char>(vWire.begin() + 80, vWire.end()), Serialized(merkleBlock.tree));

        CMerkleBlock read = Read<CMerkleBlock>(vWire);
        EXPECT_EQ(Serialized(read.header), vHeader);
        // The match list is not part of the payload; a receiver gets the txids back from the tree.
        EXPECT_TRUE(read.vMatches.empty());
        std::vector<uint256> vMatched;
        EXPECT_EQ(read.tree.ExtractMatches(vMatched), block.hashMerkleRoot);
        EXPECT_EQ(vMatched, vExpectedTxid);
    }
}
