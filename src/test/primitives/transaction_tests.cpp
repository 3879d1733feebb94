/*
 * Pins the byte layout, ids, text forms and merkle trees of transactions and blocks against fixed
 * hex strings and against trees hashed step by step. The builders in the unnamed namespace make
 * the same small transaction and header that the hex constants spell out, so a test can go from
 * object to bytes and from bytes to object and compare at both ends. The header's merkle root is
 * the small transaction's id, so a change to that transaction also moves the header's bytes, id
 * and work hash. Tagged transactions fill blocks of any size with distinct ids, and HashPair
 * recomputes tree nodes apart from the block's own code.
 */
#include "primitives/block.h"
#include "primitives/transaction.h"

#include "crypto/hash.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Golden values below were computed once outside this code base (Python's
// hashlib: double SHA-256 and scrypt N=1024 r=1 p=1 over the bytes as laid
// out by hand).
const char* const SMALL_TX_HEX =
    "01000000"                                                         // nVersion
    "01"                                                               // one input
    "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20" // prevout txid
    "02000000"                                                         // prevout n
    "11" "1022222222222222222222222222222222"                          // scriptSig
    "feffffff"                                                         // nSequence
    "01"                                                               // one output
    "00f2052a01000000"                                                 // 50 QMR
    "19" "76a914111111111111111111111111111111111111111188ac"          // scriptPubKey
    "f4010000";                                                        // nLockTime 500
// Printed ids run from the last stored byte to the first: the hash stored as 11 d7 da ... 99 9d
// reads 9d99...d711 here, and HEADER_HEX holds it in the stored order.
const char* const SMALL_TXID = "9d99d553333c2ba08f49d005cce43289607d13582890d46f93851c5b42dad711";
const char* const SMALL_PREV_TXID = "201f1e1d1c1b1a191817161514131211100f0e0d0c0b0a090807060504030201";

// Six fields in order: version, previous block, merkle root, time, bits, nonce, or 4 + 32 + 32 + 4
// + 4 + 4 = 80 bytes. Integers are little-endian, so the time 1386325540 = 0x52a1a624 is written
// 24a6a152 and the nonce 12345 = 0x3039 is written 39300000.
const char* const HEADER_HEX =
    "02000000"
    "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
    "11d7da425b1c85936fd4902858137d608932e4cc05d0498fa02b3c3353d5999d"
    "24a6a152"
    "f0ff0f1e"
    "39300000";
// GetHash must give this value and GetWorkHash the next one from the same 80 bytes, so mixing up
// the two hashes cannot go unnoticed.
const char* const HEADER_ID = "27d5e2e647844cfbd662fd96b17e43d5d2193aa7894831ecf6ea94e53b0f7c5a";
const char* const HEADER_POW = "e8b76dfa899ee49f80d0a55f06c769c603f479ab99d94fa6ddf17ecc8652e3c0";
const char* const HEADER_PREV = "5f5e5d5c5b5a595857565554535251504f4e4d4c4b4a49484746454443424140";

// Fills the 32 bytes in storage order, counting up from nFirst: StoredBytes(1) holds 01 02 ... 20
// and therefore prints as 201f...01. The cast wraps the count at 256, so a start of 250 gives 00
// as the seventh byte.
uint256 StoredBytes(unsigned char nFirst)
{
    uint256 h;
    for (unsigned int i = 0; i < 32; i++)
        h.begin()[i] = (unsigned char)(nFirst + i);
    return h;
}

// A script of exactly n raw bytes. Streaming the vector with << would put a push opcode in front
// and spoil the sizes the counting test needs. For n = 0 the two pointers are equal and the script
// is empty.
CScript Bytes(size_t n, unsigned char ch)
{
    const std::vector<unsigned char> v(n, ch);
    return CScript(v.data(), v.data() + v.size());
}

// The object whose bytes are SMALL_TX_HEX. The version is left at the constructor's default of 1,
// so the hex also pins that default. Any change here needs new values for the hex, both ids and
// the header constants.
CTransaction SmallTx()
{
    CTransaction tx;
    CScript scriptSig;
    // Pushing 16 bytes puts the length 0x10 in front of them, which makes a script of 17 bytes;
    // that is the 11 and the 10 in the hex.
    scriptSig << std::vector<unsigned char>(16, 0x22);
    // One below the largest sequence number, so that the text form has to print it; the largest
    // value is left out there.
    tx.vin.push_back(CTxIn(StoredBytes(1), 2, scriptSig, 0xfffffffe));
    CScript scriptPubKey;
    // Three opcode bytes, 20 hash bytes and two more opcodes make 25 bytes, the 19 in front of the
    // script in the hex.
    scriptPubKey << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x11) << OP_EQUALVERIFY << OP_CHECKSIG;
    tx.vout.push_back(CTxOut(50 * WHOLE_UNIT, scriptPubKey));
    tx.nLockTime = 500;
    return tx;
}

// The object whose bytes are HEADER_HEX. Its merkle root is the id of the small transaction, which
// is the right root for a block holding just that one.
CBlockHeader SmallHeader()
{
    CBlockHeader header;
    header.nVersion = 2;
    header.hashPrevBlock = StoredBytes(0x40);
    header.hashMerkleRoot = SmallTx().GetHash();
    header.nTime = 1386325540;
    header.nBits = 0x1e0ffff0;
    header.nNonce = 12345;
    return header;
}

// The bytes the object writes to a stream of the given type and version, as hex. The defaults are
// those of a network stream; tests pass others to show that the bytes do not depend on them.
template <typename T>
std::string SerializedHex(const T& obj, int nType = STREAM_NETWORK, int nVersion = NET_PROTOCOL_VERSION)
{
    CDataStream ss(nType, nVersion);
    ss << obj;
    return HexStr(ss.begin(), ss.end());
}

// A coinbase-like transaction made unique by its tag.
CTransaction TaggedTx(int nTag)
{
    CTransaction tx;
    // The tag goes into both the input script and the output value, so two tags differ in their
    // bytes and therefore in their ids. The outpoint is null in each of them.
    tx.vin.push_back(CTxIn(COutPoint(), CScript() << (int64)nTag));
    tx.vout.push_back(CTxOut(nTag, CScript() << OP_TRUE));
    return tx;
}

// Tags run from 1 to nTx, so two calls with the same count give the same ids and can be compared
// with each other. The merkle tree is not built here.
CBlock BlockOf(int nTx)
{
    CBlock block;
    for (int i = 0; i < nTx; i++)
        block.vtx.push_back(TaggedTx(i + 1));
    return block;
}

// Takes the hex as the whole script, without adding a push opcode, so that a coinbase script can
// be compared digit by digit with its text.
CScript ScriptHex(const std::string& strHex)
{
    const std::vector<unsigned char> v = ParseHex(strHex);
    return CScript(v.data(), v.data() + v.size());
}

// Hashes the 64 stored bytes of a followed by b, as a tree node does with its left and right
// child. The order counts: swapping the arguments gives another hash.
uint256 HashPair(const uint256& a, const uint256& b)
{
    std::vector<unsigned char> v(a.begin(), a.end());
    v.insert(v.end(), b.begin(), b.end());
    return Hash(v.begin(), v.end());
}

} // namespace

// The three streams differ in type and version, yet have to yield the same bytes: an id would
// otherwise depend on where a transaction was written.
TEST(TransactionTest, SmallTransactionHasItsExactBytesInEveryStreamAndReadsBack)
{
    const CTransaction tx = SmallTx();
    const struct {
        int nType;
        int nVersion;
    } streams[] = {{STREAM_NETWORK, NET_PROTOCOL_VERSION}, {STREAM_DISK, CLIENT_VERSION_NUMBER}, {STREAM_HASH, 0}};
    for (const auto& st : streams) {
        EXPECT_EQ(SerializedHex(tx, st.nType, st.nVersion), SMALL_TX_HEX) << st.nType;
        // 102 = 4 version + 1 count + 36 outpoint + 1 + 17 script + 4 sequence + 1 count + 8 value
        // + 1 + 25 script + 4 lock time.
        EXPECT_EQ(tx.GetSerializeSize(st.nType, st.nVersion), 102u);
    }
    EXPECT_EQ(tx.GetHash().GetHex(), SMALL_TXID);
    EXPECT_EQ(SerializeHash(tx, STREAM_HASH, 0), tx.GetHash());

    // The way back: equal objects, the same id, and the outpoint's txid in its printed order.
    const CTransaction txRead = FromHex<CTransaction>(SMALL_TX_HEX);
    EXPECT_EQ(txRead, tx);
    EXPECT_EQ(txRead.GetHash().GetHex(), SMALL_TXID);
    EXPECT_EQ(txRead.vin[0].prevout.txid.GetHex(), SMALL_PREV_TXID);
}

// Changes the version, outpoint index, sequence, value and lock time one at a time. Each step
// starts from a new copy, so a failure points to one field and two changes cannot hide one
// another.
TEST(TransactionTest, IdChangesWithEveryField)
{
    const uint256 hash = SmallTx().GetHash();
    CTransaction tx = SmallTx();
    tx.nVersion = 2;
    EXPECT_NE(tx.GetHash(), hash);
    tx = SmallTx();
    tx.vin[0].prevout.n = 3;
    EXPECT_NE(tx.GetHash(), hash);
    tx = SmallTx();
    tx.vin[0].nSequence = 0xffffffff;
    EXPECT_NE(tx.GetHash(), hash);
    tx = SmallTx();
    tx.vout[0].nValue++;
    EXPECT_NE(tx.GetHash(), hash);
    tx = SmallTx();
    tx.nLockTime = 0;
    EXPECT_NE(tx.GetHash(), hash);
}

// The counted size must equal the bytes written across every compact-size
// width, for scripts and for element counts.
TEST(TransactionTest, CountedSizeEqualsWrittenBytes)
{
    // The numbers sit on both sides of each step in width: a count up to 252 takes one byte, 253
    // to 65535 three, and 65536 five.
    const struct {
        size_t nScriptSize;
        size_t nInputs;
        size_t nOutputs;
    } cases[] = {
        {0, 0, 0}, {0, 1, 1}, {252, 1, 1}, {253, 1, 1}, {65535, 1, 2}, {65536, 2, 1}, {1, 252, 3}, {1, 253, 253},
    };
    for (const auto& c : cases) {
        CTransaction tx;
        // There are at most 253 inputs, so the cast to one byte loses nothing and each input gets
        // an outpoint of its own.
        for (size_t i = 0; i < c.nInputs; i++)
            tx.vin.push_back(CTxIn(StoredBytes((unsigned char)i), (unsigned int)i, Bytes(c.nScriptSize, 0xab)));
        for (size_t i = 0; i < c.nOutputs; i++)
            tx.vout.push_back(CTxOut((int64)i, Bytes(c.nScriptSize, 0xcd)));
        CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ss << tx;
        EXPECT_EQ(tx.GetSerializeSize(STREAM_DISK, CLIENT_VERSION_NUMBER), ss.size())
            << c.nScriptSize << " " << c.nInputs << " " << c.nOutputs;
        EXPECT_EQ(::GetSerializeSize(tx, STREAM_DISK, CLIENT_VERSION_NUMBER), ss.size());

        CBlock block;
        // The output count also serves as the number of copies in the block, which takes the
        // transaction count over the same widths: none for the first row, 253 for the last.
        block.vtx.assign(c.nOutputs, tx);
        CDataStream ssBlock(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ssBlock << block;
        EXPECT_EQ(block.GetSerializeSize(STREAM_DISK, CLIENT_VERSION_NUMBER), ssBlock.size());
        // Worked for the row {0, 1, 1}: the transaction is 4 + 1 + 41 + 1 + 9 + 4 = 60 bytes, and
        // the block 80 + 1 + 60 = 141.
        EXPECT_EQ(ssBlock.size(), 80 + GetSizeOfCompactSize(c.nOutputs) + c.nOutputs * ss.size());
    }
}

// Checks the header alone first, then as the front part of a block, where the bytes behind it must
// leave both hashes unchanged.
TEST(TransactionTest, HeaderIsEightyBytesAndNamesTheBlock)
{
    const CBlockHeader header = SmallHeader();
    EXPECT_EQ(SerializedHex(header), HEADER_HEX);
    EXPECT_EQ(header.GetSerializeSize(STREAM_NETWORK, NET_PROTOCOL_VERSION), 80u);
    EXPECT_EQ(header.GetHash().GetHex(), HEADER_ID);
    EXPECT_EQ(header.GetWorkHash().GetHex(), HEADER_POW);
    EXPECT_EQ(header.hashPrevBlock.GetHex(), HEADER_PREV);
    EXPECT_EQ(header.GetBlockTime(), 1386325540LL);

    const CBlockHeader headerRead = FromHex<CBlockHeader>(HEADER_HEX);
    // Written out again after reading, so that one comparison covers all six fields.
    EXPECT_EQ(SerializedHex(headerRead), HEADER_HEX);

    // A block is its header followed by its transactions, and has the
    // header's id, not the hash of all its bytes.
    CBlock block(header);
    EXPECT_TRUE(block.vtx.empty());
    block.vtx.push_back(SmallTx());
    // The 01 between header and transaction is the compact-size count of transactions.
    EXPECT_EQ(SerializedHex(block), std::string(HEADER_HEX) + "01" + SMALL_TX_HEX);
    EXPECT_EQ(block.GetHash().GetHex(), HEADER_ID);
    EXPECT_EQ(block.GetWorkHash().GetHex(), HEADER_POW);

    const CBlock blockRead = FromHex<CBlock>(std::string(HEADER_HEX) + "01" + SMALL_TX_HEX);
    EXPECT_EQ(blockRead.GetHash().GetHex(), HEADER_ID);
    ASSERT_EQ(blockRead.vtx.size(), 1u);
    EXPECT_EQ(blockRead.vtx[0], SmallTx());
}

TEST(TransactionTest, DefaultsAndTheirBytes)
{
    // A new header has version 2 and zeros elsewhere: 4 bytes, then 76 zero bytes as 152 digits.
    EXPECT_EQ(SerializedHex(CBlockHeader()), "02000000" + std::string(152, '0'));
    EXPECT_EQ(SerializedHex(CTransaction()), "01000000" "00" "00" "00000000");
    // A new input has the null outpoint, which is a zero txid with index ffffffff, then an empty
    // script and the largest sequence number.
    EXPECT_EQ(SerializedHex(CTxIn()), std::string(64, '0') + "ffffffff" "00" "ffffffff");
    EXPECT_TRUE(CTxOut().IsNull());
    // A null output carries the value -1, written as eight ff bytes. Zero would not do as the
    // mark, since it is a value an output may have.
    EXPECT_EQ(SerializedHex(CTxOut()), "ffffffffffffffff" "00");

    CTxOut txout(0, CScript() << OP_TRUE);
    EXPECT_FALSE(txout.IsNull());
    // SetNull has to drop the script as well as the value, so the output starts out with a script
    // that is not empty.
    txout.SetNull();
    EXPECT_TRUE(txout.IsNull());
    EXPECT_TRUE(txout.scriptPubKey.empty());
}

// Objects may be reused as the target of a read. Fields in the stream are replaced as a whole; the
// merkle tree is not in the stream and stays as it was, so whoever reads into a used block has to
// rebuild it.
TEST(TransactionTest, ReadingReplacesFieldsButKeepsTheCachedTree)
{
    CTransaction tx = SmallTx();
    // Three inputs and four outputs are in place before the read; afterwards there must be one of
    // each, not the old entries with new ones behind them.
    tx.vin.resize(3);
    tx.vout.resize(4);
    CDataStream ss(ParseHex(SMALL_TX_HEX), STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss >> tx;
    EXPECT_EQ(tx, SmallTx());

    CBlock block = BlockOf(3);
    block.BuildMerkleTree();
    // Three transactions give a tree of six hashes. It is still there after the read, although the
    // block then holds one transaction.
    const std::vector<uint256> vTree = block.vMerkleTree;
    CDataStream ssBlock(ParseHex(std::string(HEADER_HEX) + "01" + SMALL_TX_HEX), STREAM_NETWORK,
                        NET_PROTOCOL_VERSION);
    ssBlock >> block;
    EXPECT_EQ(block.vtx.size(), 1u);
    EXPECT_EQ(block.vMerkleTree, vTree);
}

// Tries all prefixes from 0 to 101 bytes of the 102. The cuts fall between fields, inside integers
// and inside scripts, and each has to throw rather than yield a half-read transaction.
TEST(TransactionTest, TruncatedDataFailsAtEveryCut)
{
    const std::vector<unsigned char> vch = ParseHex(SMALL_TX_HEX);
    for (size_t n = 0; n < vch.size(); n++) {
        CDataStream ss(std::vector<unsigned char>(vch.begin(), vch.begin() + n), STREAM_NETWORK,
                       NET_PROTOCOL_VERSION);
        CTransaction tx;
        try {
            ss >> tx;
            ADD_FAILURE() << "read " << n << " bytes as a whole transaction";
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), "CDataStream::read() : end of data") << n;
        }
    }
}

// A count just below the stream limit, with nothing behind it: the reader
// must reach the end of the data with only a first step of the vector
// claimed, not the memory of the whole count.
TEST(TransactionTest, ForgedHugeCountFailsAtTheEndOfDataWithoutClaimingIt)
{
    // The prefix fe announces four little-endian bytes. This count still passes the limit check,
    // whereas 0x02000001 in the next test does not.
    const std::string strCount = "fe" "ffffff01"; // 0x01ffffff elements
    // Each row puts the count where another vector begins: right after the version, after a
    // version and an input count of zero, and after a whole header.
    const struct {
        const char* name;
        std::string strHex;
    } cases[] = {
        {"inputs", "01000000" + strCount},
        {"outputs", "01000000" "00" + strCount},
        {"transactions", std::string(HEADER_HEX) + strCount},
    };
    for (const auto& c : cases) {
        const bool fBlock = std::string(c.name) == "transactions";
        CDataStream ss(ParseHex(c.strHex), STREAM_NETWORK, NET_PROTOCOL_VERSION);
        // Both objects live outside the try block, so that their capacity can still be read after
        // the exception.
        CBlock block;
        CTransaction tx;
        try {
            if (fBlock)
                ss >> block;
            else
                ss >> tx;
            ADD_FAILURE() << c.name;
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), "CDataStream::read() : end of data") << c.name;
        }
        // Claimed at once, the full count of inputs at 40 bytes or more each would be over 1.3 GB;
        // the bound of five million bytes tells the two ways of reading apart.
        const size_t nStepBytes = 5000000;
        const size_t nClaimed = fBlock ? block.vtx.capacity() * sizeof(CTransaction)
                                       : tx.vin.capacity() * sizeof(CTxIn) + tx.vout.capacity() * sizeof(CTxOut);
        EXPECT_LE(nClaimed, nStepBytes) << c.name;
    }
}

// The count here is 0x02000001 with no data behind it. The error names the size and not the end of
// data, which shows that the count is checked before the first element is read.
TEST(TransactionTest, CountAboveTheStreamLimitIsRefused)
{
    CDataStream ss(ParseHex("01000000" "fe" "01000002"), STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CTransaction tx;
    try {
        ss >> tx;
        ADD_FAILURE();
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "ReadCompactSize() : size too large");
    }
}

// Two conditions hold together: exactly one input, and an outpoint with a zero txid and the
// largest index. The rows break them one at a time.
TEST(TransactionTest, CoinBaseIsExactlyOneInputWithANullOutpoint)
{
    const struct {
        const char* name;
        std::vector<COutPoint> vPrevout;
        bool fCoinBase;
    } cases[] = {
        {"no input", {}, false},
        {"one null outpoint", {COutPoint()}, true},
        {"txid 0, n 0", {COutPoint(uint256(), 0)}, false},
        {"txid 1, n max", {COutPoint(uint256(1), 0xffffffff)}, false},
        {"null first of two", {COutPoint(), COutPoint(uint256(1), 0)}, false},
        {"two null outpoints", {COutPoint(), COutPoint()}, false},
    };
    for (const auto& c : cases) {
        CTransaction tx;
        for (const COutPoint& prevout : c.vPrevout)
            tx.vin.push_back(CTxIn(prevout));
        EXPECT_EQ(tx.IsCoinBase(), c.fCoinBase) << c.name;
    }
    EXPECT_FALSE(COutPoint(uint256(), 0).IsNull());
    EXPECT_TRUE(COutPoint(uint256(), 0xffffffff).IsNull());
}

// MAX_AMOUNT is 1000000 whole units, or 10^14 base units, and is itself allowed. Both the single
// values and the running total have to stay between 0 and that bound.
TEST(TransactionTest, ValueOutSumsWithinTheMoneyRange)
{
    // The row {5, -1} adds up to 4, which is in range, so it throws only if each value is checked.
    // Twice 60000000000000 is the reverse: each value is in range but the sum of 1.2 * 10^14 is
    // not.
    const struct {
        std::vector<int64> vValues;
        bool fThrows;
        int64 nSum;
    } cases[] = {
        {{}, false, 0},
        {{0}, false, 0},
        {{MAX_AMOUNT}, false, MAX_AMOUNT},
        {{MAX_AMOUNT, 0}, false, MAX_AMOUNT},
        {{MAX_AMOUNT - 1, 1}, false, MAX_AMOUNT},
        {{1, 2, 3}, false, 6},
        {{60000000000000LL, 60000000000000LL}, true, 0},
        {{MAX_AMOUNT, 1}, true, 0},
        {{MAX_AMOUNT + 1}, true, 0},
        {{-1}, true, 0},
        {{5, -1}, true, 0},
        {{std::numeric_limits<int64>::min()}, true, 0},
        {{std::numeric_limits<int64>::max(), std::numeric_limits<int64>::max()}, true, 0},
    };
    for (const auto& c : cases) {
        CTransaction tx;
        for (int64 n : c.vValues)
            tx.vout.push_back(CTxOut(n, CScript()));
        if (c.fThrows) {
            try {
                tx.GetValueOut();
                ADD_FAILURE() << tx.ToString();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "CTransaction::GetValueOut() : value out of range");
            }
        } else {
            EXPECT_EQ(tx.GetValueOut(), c.nSum) << tx.ToString();
        }
    }
}

TEST(TransactionTest, NoOutputIsDust)
{
    // The coin-control figures ask this of every output they would make;
    // tiny, zero and script-less outputs are all relayed here.
    const struct {
        const char* pszName;
        CTxOut txout;
    } cases[] = {
        {"one base unit", CTxOut(1, CScript() << OP_TRUE)},
        {"zero value", CTxOut(0, CScript() << OP_TRUE)},
        {"empty script", CTxOut(5430, CScript())},
        {"null output", CTxOut()},
        {"largest amount", CTxOut(MAX_AMOUNT, CScript() << OP_TRUE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The null output's value is -1 and the first row's is 1, so a rule of the kind "below
        // some positive limit" would answer true here.
        EXPECT_FALSE(c.txout.IsDust());
    }
}

// Scripts are cut in the text: the input script after 24 characters and the output script after
// 30, so OP_DUP OP_HASH160 is followed by just 12 of the 40 hash digits.
TEST(TransactionTest, TextForms)
{
    EXPECT_EQ(SmallTx().ToString(),
              std::string("CTransaction(hash=") + SMALL_TXID +
                  ", ver=1, vin.size=1, vout.size=1, nLockTime=500)\n"
                  "    CTxIn(COutPoint(" + SMALL_PREV_TXID + ", 2), scriptSig=222222222222222222222222, "
                  "nSequence=4294967294)\n"
                  "    CTxOut(nValue=50.00000000, scriptPubKey=OP_DUP OP_HASH160 111111111111)\n");

    // A null outpoint makes the script print as raw hex after the word coinbase; other inputs
    // print it as opcodes. The sequence number appears when it differs from the largest value, so
    // 7 and 0 are shown and the default is not.
    const struct {
        CTxIn txin;
        std::string strText;
    } inputs[] = {
        {CTxIn(COutPoint(), ScriptHex("04ffff001d0104")),
         "CTxIn(COutPoint(" + std::string(64, '0') + ", 4294967295), coinbase 04ffff001d0104)"},
        {CTxIn(COutPoint(), CScript(), 7), "CTxIn(COutPoint(" + std::string(64, '0') + ", 4294967295), coinbase , nSequence=7)"},
        {CTxIn(COutPoint(uint256(), 0), CScript() << OP_TRUE),
         "CTxIn(COutPoint(" + std::string(64, '0') + ", 0), scriptSig=1)"},
        {CTxIn(COutPoint(uint256(0xab), 1), CScript(), 0),
         "CTxIn(COutPoint(" + std::string(62, '0') + "ab, 1), scriptSig=, nSequence=0)"},
    };
    for (const auto& c : inputs)
        EXPECT_EQ(c.txin.ToString(), c.strText);

    // Eight decimals are printed, so 123456789012 base units read 1234.56789012.
    const struct {
        int64 nValue;
        std::string strText;
    } outputs[] = {
        {0, "CTxOut(nValue=0.00000000, scriptPubKey=)"},
        {1, "CTxOut(nValue=0.00000001, scriptPubKey=)"},
        {123456789012LL, "CTxOut(nValue=1234.56789012, scriptPubKey=)"},
        {MAX_AMOUNT, "CTxOut(nValue=1000000.00000000, scriptPubKey=)"},
    };
    for (const auto& c : outputs)
        EXPECT_EQ(CTxOut(c.nValue, CScript()).ToString(), c.strText);
}

// Turns off log timestamps, since the tests compare what print() writes to the log character by
// character.
class BlockPrintTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        fLogTimestamps = false;
    }
};

TEST_F(BlockPrintTest, WritesHeaderTransactionsAndCachedTree)
{
    CBlock block(SmallHeader());
    block.vtx.push_back(SmallTx());
    // The text common to the first two printouts. The input= part is the header's 80 bytes as hex,
    // and the transaction follows with its own text form, indented by two spaces.
    const std::string strHead =
        std::string("CBlock(hash=") + HEADER_ID + ", input=" + HEADER_HEX + ", PoW=" + HEADER_POW +
        ", ver=2, hashPrevBlock=" + HEADER_PREV + ", hashMerkleRoot=" + SMALL_TXID +
        ", nTime=1386325540, nBits=1e0ffff0, nNonce=12345, vtx=1)\n"
        "  " + SmallTx().ToString();
    {
        DebugLogTail tail;
        block.print();
        // Printing shows the cached tree as it is and does not build one, so nothing follows the
        // colon yet.
        EXPECT_EQ(tail.Read(), strHead + "  vMerkleTree: \n");
    }
    block.BuildMerkleTree();
    {
        DebugLogTail tail;
        block.print();
        EXPECT_EQ(tail.Read(), strHead + "  vMerkleTree: " + SMALL_TXID + " \n");
    }
    // Small bits still show eight digits.
    block.nBits = 0x1d;
    // Clearing the transactions leaves the old tree in place. The id, the work hash and the input
    // hex change with nBits, so the check below looks only at the part from nBits up to the tree's
    // label.
    block.vtx.clear();
    {
        DebugLogTail tail;
        block.print();
        EXPECT_NE(tail.Read().find(", nBits=0000001d, nNonce=12345, vtx=0)\n  vMerkleTree: "), std::string::npos);
    }
}

// The two smallest trees. An empty block has root zero, no nodes and an empty branch; with one
// transaction the id itself is the root, and following an empty branch returns the id unchanged.
TEST(MerkleTest, NoTransactionGivesZeroAndOneGivesItsId)
{
    CBlock block;
    EXPECT_EQ(block.BuildMerkleTree(), uint256());
    EXPECT_TRUE(block.vMerkleTree.empty());
    EXPECT_TRUE(block.GetTxBranch(0).empty());

    block.vtx.push_back(SmallTx());
    EXPECT_EQ(block.BuildMerkleTree().GetHex(), SMALL_TXID);
    EXPECT_EQ(block.vMerkleTree.size(), 1u);
    EXPECT_EQ(block.GetTxHash(0).GetHex(), SMALL_TXID);
    EXPECT_TRUE(block.GetTxBranch(0).empty());
    EXPECT_EQ(CBlock::RootFromBranch(block.GetTxHash(0), {}, 0).GetHex(), SMALL_TXID);
}

// On a level with an odd number of entries, the last is hashed with itself to make its parent.
TEST(MerkleTest, OddLevelsPairTheirLastEntryWithItself)
{
    CBlock block3 = BlockOf(3);
    const uint256 a = block3.vtx[0].GetHash(), b = block3.vtx[1].GetHash(), c = block3.vtx[2].GetHash();
    const uint256 ab = HashPair(a, b), cc = HashPair(c, c);
    // The tree is one flat list, level by level: 3 leaves, 2 nodes and the root, six in all, with
    // the root last.
    const std::vector<uint256> vExpected3 = {a, b, c, ab, cc, HashPair(ab, cc)};
    EXPECT_EQ(block3.BuildMerkleTree(), vExpected3.back());
    EXPECT_EQ(block3.vMerkleTree, vExpected3);

    CBlock block5 = BlockOf(5);
    std::vector<uint256> v;
    for (const CTransaction& tx : block5.vtx)
        v.push_back(tx.GetHash());
    // Five leaves give levels of 5, 3, 2 and 1, or 11 entries. The pairing with itself happens
    // twice here, for v[4] and again for its parent l1c.
    const uint256 l1a = HashPair(v[0], v[1]), l1b = HashPair(v[2], v[3]), l1c = HashPair(v[4], v[4]);
    const uint256 l2a = HashPair(l1a, l1b), l2b = HashPair(l1c, l1c);
    const std::vector<uint256> vExpected5 = {v[0], v[1], v[2], v[3], v[4], l1a, l1b, l1c, l2a, l2b, HashPair(l2a, l2b)};
    EXPECT_EQ(block5.BuildMerkleTree(), vExpected5.back());
    EXPECT_EQ(block5.vMerkleTree, vExpected5);

    // A rebuild starts afresh instead of appending.
    EXPECT_EQ(block5.BuildMerkleTree(), vExpected5.back());
    EXPECT_EQ(block5.vMerkleTree.size(), 11u);

    // Branches: one sibling per level, lowest first.
    EXPECT_EQ(block5.GetTxBranch(4), (std::vector<uint256>{v[4], l1c, l2a}));
    // Leaf 1 is a right child, so v[0] comes first; its parent l1a then pairs with l1b, and l2a
    // with l2b. Leaf 4 above is the last of an odd level, so its first sibling is itself.
    EXPECT_EQ(block5.GetTxBranch(1), (std::vector<uint256>{v[0], l1b, l2b}));
}

// Sizes 1 to 17 take in full trees, trees one leaf short of full or one above it, and levels with
// an odd count at different heights.
TEST(MerkleTest, EveryBranchLeadsBackToTheRoot)
{
    for (int nTx = 1; nTx <= 17; nTx++) {
        CBlock block = BlockOf(nTx);
        const uint256 root = block.BuildMerkleTree();
        size_t nLevels = 0;
        // Each level has half the entries of the one below, rounded up: 17, 9, 5, 3, 2, 1 makes
        // five steps, and so five siblings in a branch.
        for (int n = nTx; n > 1; n = (n + 1) / 2)
            nLevels++;
        for (int i = 0; i < nTx; i++) {
            // The branch builds a missing tree by itself.
            CBlock fresh = block;
            fresh.vMerkleTree.clear();
            const std::vector<uint256> vBranch = fresh.GetTxBranch(i);
            EXPECT_EQ(vBranch.size(), nLevels);
            EXPECT_EQ(CBlock::RootFromBranch(block.GetTxHash(i), vBranch, i), root) << nTx << " " << i;
            EXPECT_EQ(block.GetTxHash(i), block.vtx[i].GetHash());
            // The same branch from another id misses, and so does the wrong
            // side at the lowest level (unless the id is paired with itself).
            EXPECT_NE(CBlock::RootFromBranch(SmallTx().GetHash(), vBranch, i), root);
            // The branch of a single transaction is empty, so nTx has to be tested before
            // vBranch[0] is read. An id paired with itself, such as index 2 of 3, hashes the same
            // from either side and would wrongly count as a failure.
            if (nTx > 1 && vBranch[0] != block.GetTxHash(i)) {
                // i ^ 1 flips the lowest bit of the index, which decides whether the id goes to
                // the left or to the right of its first sibling.
                EXPECT_NE(CBlock::RootFromBranch(block.GetTxHash(i), vBranch, i ^ 1), root);
            }
        }
        // An index of -1 stands for no position: the root comes out as zero and the branch as
        // empty.
        EXPECT_EQ(CBlock::RootFromBranch(block.GetTxHash(0), block.GetTxBranch(0), -1), uint256());
        EXPECT_TRUE(block.GetTxBranch(-1).empty());
    }
}

// The tree is built for one transaction and two more are then added. GetTxBranch has to replace
// the tree of one entry with the six entries of three transactions, or index 2 would have no
// siblings to take.
TEST(MerkleTest, BranchOfAGrownBlockIsTakenFromAFreshTree)
{
    CBlock block = BlockOf(1);
    block.BuildMerkleTree();
    block.vtx.push_back(TaggedTx(2));
    block.vtx.push_back(TaggedTx(3));
    const std::vector<uint256> vBranch = block.GetTxBranch(2);
    EXPECT_EQ(block.vMerkleTree.size(), 6u);
    EXPECT_EQ(CBlock::RootFromBranch(block.vtx[2].GetHash(), vBranch, 2), BlockOf(3).BuildMerkleTree());
}

// Unlike the branch, the id lookup does not build a missing tree but stops the process on an
// assertion. The patterns are regular expressions, hence the escaped parentheses.
TEST(MerkleDeathTest, TxHashNeedsABuiltTreeAndAnIndexInRange)
{
    CBlock block = BlockOf(2);
    EXPECT_DEATH(block.GetTxHash(0), "vMerkleTree.size\\(\\) > 0");
    block.BuildMerkleTree();
    // The tree of two transactions has three entries, and entry 2 is the root. The index therefore
    // has to be checked against the transactions and not against the tree, or the root would pass
    // for an id.
    EXPECT_DEATH(block.GetTxHash(2), "nIndex < vtx.size\\(\\)");
}

TEST(OutPointTest, OrderIsNumericTxidThenIndex)
{
    // a's most significant byte (the last stored one) is the smaller, b's
    // least significant byte is: the number decides, not the stored bytes.
    uint256 a, b;
    a.begin()[0] = 0xff;
    a.begin()[31] = 0x01;
    b.begin()[0] = 0x00;
    b.begin()[31] = 0x02;
    // The indexes 9 and 0 point the other way, which shows that they count only between equal
    // txids.
    EXPECT_TRUE(COutPoint(a, 9) < COutPoint(b, 0));
    EXPECT_FALSE(COutPoint(b, 0) < COutPoint(a, 9));

    EXPECT_TRUE(COutPoint(a, 0) < COutPoint(a, 1));
    // The index compares as unsigned; read as a signed number, 0xffffffff would be -1 and sort
    // before 1.
    EXPECT_TRUE(COutPoint(a, 1) < COutPoint(a, 0xffffffff));
    EXPECT_FALSE(COutPoint(a, 1) < COutPoint(a, 1));

    // Four outpoints go in and three remain, because COutPoint(a, 0) appears twice and equal ones
    // count as one.
    const std::set<COutPoint> set = {COutPoint(b, 0), COutPoint(a, 0xffffffff), COutPoint(a, 0), COutPoint(a, 0)};
    EXPECT_EQ(std::vector<COutPoint>(set.begin(), set.end()),
              (std::vector<COutPoint>{COutPoint(a, 0), COutPoint(a, 0xffffffff), COutPoint(b, 0)}));
}
