/*
 * Checks Base58 and Base58Check text in both directions, then the address and secret objects built
 * on it, against fixed strings and tables. Probe opens an object's version byte and payload, so
 * that a test can see what a failed parse leaves, or put in a state that parsing refuses. The
 * global fTestNet picks the network and is read both when an object is built and when its validity
 * is asked, so it must be set before either. The last tests watch memory: the count of locked
 * pages, and replaced global delete operators that search blocks while a FreedSecretScan lives on
 * the thread.
 */
#include "script/base58.h"

#include "crypto/key.h"
#include "support/allocators.h"
#include "support/util.h"

#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// Expected texts were computed independently with Python: hashlib for the
// digests, Base58 by integer division and the secp256k1 points by modular
// arithmetic.

//
// While armed on this thread, every block freed through the global heap is
// searched for the needles: a block that still holds a secret's bytes or
// text when it is freed is counted as a leak.
//
namespace {

// The needle tables have a fixed size, so the delete operators can read them without allocating.
// The parsing test below uses all four places.
const int MAX_NEEDLES = 4;
// The scan state is per thread, so blocks freed by other threads are neither searched nor counted.
thread_local bool fScanFrees = false;
thread_local int nLeakedBlocks = 0;
thread_local int nNeedles = 0;
// These point into the strings of the live FreedSecretScan and are not owned here; they must not
// be read once it is gone, which fScanFrees ensures.
thread_local const void* apNeedle[MAX_NEEDLES];
thread_local size_t anNeedle[MAX_NEEDLES];

// Must run before the block is passed on, while its contents may still be read. A block counts
// once, however many needles it holds.
void ScanFreed(void* p)
{
    if (!fScanFrees || p == nullptr)
        return;
    // The usable size can exceed what was asked for, so the slack at the end is searched too. It
    // also serves the unsized delete, which is told no length.
    const size_t n = malloc_usable_size(p);
    for (int i = 0; i < nNeedles; i++) {
        // An empty needle would match at once and count every block, so needles must have at least
        // one byte.
        if (memmem(p, n, apNeedle[i], anNeedle[i]) != nullptr) {
            nLeakedBlocks++;
            return;
        }
    }
}

// The replaced functions pass each block on to the ones they stand in for
// (the C++ runtime's, or a sanitizer's), so that every allocation is still
// released by its own kind of deallocation.
typedef void (*DeleteFn)(void*);
typedef void (*SizedDeleteFn)(void*, std::size_t);

// Finds the next definition of operator delete(void*) after this one in the dynamic lookup order,
// by its mangled name. The static keeps the result, so the lookup runs once. Without a next
// function no block could be released, hence the abort.
DeleteFn NextDelete()
{
    static const DeleteFn fn = reinterpret_cast<DeleteFn>(dlsym(RTLD_NEXT, "_ZdlPv"));
    if (fn == nullptr)
        std::abort();
    return fn;
}

// The same lookup for the form that also takes the block's size; the two are kept apart so that
// each call reaches its own counterpart.
SizedDeleteFn NextSizedDelete()
{
    static const SizedDeleteFn fn = reinterpret_cast<SizedDeleteFn>(dlsym(RTLD_NEXT, "_ZdlPvm"));
    if (fn == nullptr)
        std::abort();
    return fn;
}

} // namespace

// Replaces the operator for the whole test program, not just this file. Outside a scan it costs
// one flag test and the forwarded call. Memory released by calling free() directly does not pass
// through here.
void operator delete(void* p) noexcept
{
    ScanFreed(p);
    NextDelete()(p);
}

// Compilers may call this form where the size is known, as std::allocator often does, so replacing
// only the unsized one could miss blocks.
void operator delete(void* p, std::size_t n) noexcept
{
    ScanFreed(p);
    NextSizedDelete()(p, n);
}

namespace {

// Arms the scan for its lifetime, with its own copy of the needles.
class FreedSecretScan
{
public:
    // Takes its pointers from the member copy, not from the argument, which may be a temporary.
    // The tables and the count are reset and filled first and the flag is set last. The state is
    // shared by the thread, so only one scan may be alive on it at a time.
    explicit FreedSecretScan(const std::vector<std::string>& vNeedlesIn) : vNeedles(vNeedlesIn)
    {
        assert(vNeedles.size() <= (size_t)MAX_NEEDLES);
        nNeedles = 0;
        for (const std::string& s : vNeedles) {
            apNeedle[nNeedles] = s.data();
            anNeedle[nNeedles] = s.size();
            nNeedles++;
        }
        nLeakedBlocks = 0;
        fScanFrees = true;
    }
    // Members are destroyed after this body, so the scan is already off when the needle strings
    // are freed and they do not count themselves.
    ~FreedSecretScan() { fScanFrees = false; }
    // Read this only after the objects under test are destroyed, or the blocks they free at the
    // end are missed.
    int Leaks() const { return nLeakedBlocks; }

private:
    const std::vector<std::string> vNeedles;
};

std::vector<unsigned char> Bytes(const std::string& hex) { return ParseHex(hex); }

// Base58Check text of a version byte and a payload.
std::string Checked(int nVersion, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> vch;
    vch.reserve(1 + payload.size());
    // The version byte goes in front of the payload and is covered by the checksum, so 55 with 20
    // bytes makes 21 bytes before the checksum is added.
    vch.push_back((unsigned char)nVersion);
    vch.insert(vch.end(), payload.begin(), payload.end());
    return EncodeBase58Check(vch);
}

// Exposes the fields for checks of what a failure leaves behind.
template <typename Base>
struct Probe : public Base {
    using Base::nVersionByte;
    using Base::vchPayload;
    // Sets the fields without going through text or a validity check, so a test can hold, for
    // example, a secret of 31 bytes.
    void Put(int nVersion, const std::vector<unsigned char>& payload)
    {
        Base::SetData(nVersion, payload.data(), payload.size());
    }
};
typedef Probe<CVantrelAddress> AddressProbe;
typedef Probe<CVantrelSecret> SecretProbe;

std::vector<unsigned char> FixedSecret()
{
    std::vector<unsigned char> v;
    for (int i = 1; i <= 32; i++)
        v.push_back((unsigned char)i);
    return v;
}

// The flag leaves the secret bytes alone but changes how the public key is written, so one secret
// yields two key ids and two addresses.
CKey FixedKey(bool fCompressed)
{
    const std::vector<unsigned char> v = FixedSecret();
    CKey key;
    key.Set(v.begin(), v.end(), fCompressed);
    return key;
}

// The fixed secret 01 02 .. 20 on each network.
struct FixedTexts {
    bool fTestNetIn;
    const char* pszAddrUncompressed;
    const char* pszAddrCompressed;
    const char* pszSecretUncompressed;
    const char* pszSecretCompressed;
    const char* pszScriptAddr; // id of the script 51 (OP_1)
};
// The main network must stay first: other tests take entry 0 by index where they need main-network
// text.
const FixedTexts fixedTexts[] = {
    {false, "PT2Ez7SXeK29R3jnk8Bonnn5P49aB9rZoi", "PGf3trvxPogEMxnrbXyLpyNKeESiuLLUBZ",
     "78jg2cGsVgHCjXNndUs8akLZBCScXP6EsgNNvucwHZUDL7yEVoR", "U59MG6h3saNWnh5AQ1zGTxHK21W3o6W8EgmMnwFcc6K7QuL2HLmD",
     "3MaB7QVq3k4pQx3BhsvEADgzQonLSBwMdj"},
    {true, "pPye2qvPfVkU7vPAG8qZrZerQL84HfvTX2", "pDcSwbQpQzQZ4qSE7Yd6tkF6fWRCyUpp3L",
     "9DFpxz6rL4DF6PQWqRM5idWZxGd8q3LXfJm44CGWvBtFvdW9gGD", "dF6Si72pj7B3CmtngiTdpk9WSwxVZ3KCL5PSV6jV3m3EsRdhtLD9",
     "2ND8PB9RrfCaAcjfjP1Y6nAgFd9zWHYX4DN"},
};

// Both forms hold the same x coordinate. The long one is 04, x and y, 65 bytes; the short one is
// 02 and x, 33 bytes, where 02 says that y is even, as its last byte d8 shows.
const char* const pszPubUncompressed =
    "0484bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0"
    "8cc43d63b2859d469fee15f31c9edb5324266e6fd0407e87382d60fc4511acd8";
const char* const pszPubCompressed = "0284bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0";

// The tests that write fTestNet all use this fixture; those declared with plain TEST leave the
// network alone.
class Base58Test : public NodeStateTest
{
};

} // namespace

TEST(Base58Tests, EncodeDecodeTable)
{
    struct Case {
        const char* hex;
        const char* text;
    };
    // Each leading zero byte becomes one '1' and the rest is a number in base 58. 39 is 57, the
    // last digit 'z'; 3a is 58, so digits 1 and 0, written "21"; ff is 255 = 4 * 58 + 23, written
    // "5Q". In 0001ff the zero byte gives '1' and 511 = 8 * 58 + 47 gives "9p".
    const Case cases[] = {
        {"", ""},
        {"00", "1"},
        {"0000", "11"},
        {"000001", "112"},
        {"39", "z"},
        {"3a", "21"},
        {"80", "3D"},
        {"ff", "5Q"},
        {"0001ff", "19p"},
        {"00008000", "11Ajy"},
        {"5175696c6c6d61726b", "2391DZfu7GGev"},
        // 58^10 and 58^20 - 1: digits that cross machine-word chunks.
        {"05fa8624c7fba400", "21111111111"},
        {"0023be67b5f0f2889aaf5053010fffff", "1zzzzzzzzzzzzzzzzzzzz"},
        {"ffffffffffffffffffffffffffffffffffffffff", "4ZrjxJnU1LA5xSyrWMNuXTvSYKwt"},
        {"808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
         "9edj24heFqJDR9LShNnGteLCwsMNjmWjWuJEV2f9P2ei"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223242526272829"
         "2a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445",
         "1akonXpPRZQ4AUzrbwcj18xyDXerEFwXydw3QXhxVH8YmBHe9e5zuQb2d8Yu4Sh7bHfmKbgKjmXNijtmiM34XtFBow9AvY"},
    };
    for (const Case& t : cases) {
        const std::vector<unsigned char> bytes = Bytes(t.hex);
        EXPECT_EQ(EncodeBase58(bytes), t.text) << t.hex;
        // The pointer form must agree with the vector form, also for the empty row, where both
        // pointers are equal.
        EXPECT_EQ(EncodeBase58(bytes.data(), bytes.data() + bytes.size()), t.text) << t.hex;
        // The old byte must be gone afterwards, which shows that decoding replaces the output and
        // does not append to it.
        std::vector<unsigned char> decoded = {0xaa};
        EXPECT_TRUE(DecodeBase58(t.text, decoded)) << t.text;
        EXPECT_EQ(HexStr(decoded), t.hex) << t.text;
    }
}

TEST(Base58Tests, DecodeWhiteSpaceAndBadCharacters)
{
    struct Case {
        const char* text;
        bool fOk;
        const char* hex;
    };
    const Case cases[] = {
        {"  112  ", true, "000001"},
        {"\t\n\v\f\r112\r\n\t", true, "000001"},
        {" 1 ", true, "00"},
        {"   ", true, ""},
        {"", true, ""},
        {"11 2", false, ""},
        {"112 x", false, ""},
        {"0", false, ""},
        {"1O", false, ""},
        {"I1", false, ""},
        {"l", false, ""},
        {"11+", false, ""},
        {"11\x80", false, ""},
        {"\xa0" "112", false, ""},
    };
    for (const Case& t : cases) {
        // Starts with two bytes so that a failed decode is seen to empty the output as well.
        std::vector<unsigned char> decoded = {0xaa, 0xbb};
        EXPECT_EQ(DecodeBase58(t.text, decoded), t.fOk) << "'" << t.text << "'";
        EXPECT_EQ(HexStr(decoded), t.hex) << "'" << t.text << "'";
    }
    // The string form stops at the first zero, as the C form does.
    std::vector<unsigned char> decoded;
    // The explicit length keeps the zero and the "zz" in the string. Both are valid digits, so
    // reading past the zero would not fail but give other bytes.
    EXPECT_TRUE(DecodeBase58(std::string("112\0zz", 6), decoded));
    EXPECT_EQ(HexStr(decoded), "000001");
}

TEST(Base58Tests, CheckedFormTable)
{
    struct Case {
        const char* hex;
        const char* text;
    };
    // The first row has no data at all, so its text is nothing but the four checksum bytes.
    // Decoding must check those four and strip them again.
    const Case cases[] = {
        {"", "3QJmnh"},
        {"00", "1Wh4bh"},
        {"000001", "11BwW2qR"},
        {"370000000000000000000000000000000000000000", "P8bB9yPr3vVByqfmM5KXftyGckAtAdu6f8"},
        {"0102030405060708090a0b0c0d0e0f10111213141516171819", "3ev7KArKmSeNWXoiX44de25oM4BcoUZHCDEkhwD"},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(EncodeBase58Check(Bytes(t.hex)), t.text) << t.hex;
        std::vector<unsigned char> decoded = {0xaa};
        EXPECT_TRUE(DecodeBase58Check(t.text, decoded)) << t.text;
        EXPECT_EQ(HexStr(decoded), t.hex) << t.text;
        EXPECT_TRUE(DecodeBase58Check(std::string(t.text), decoded));
    }
}

TEST(Base58Tests, CheckedFormRejects)
{
    const std::string good = "P8bB9yPr3vVByqfmM5KXftyGckAtAdu6f8";
    // A text of one to three '1's decodes to as many zero bytes, too few to hold a checksum. The
    // other entries fail on the checksum or the alphabet.
    std::vector<std::string> bad = {
        "", "1", "11", "111",        // fewer than four bytes
        "3QJmnj",                    // empty data, checksum off by one digit
        good.substr(0, good.size() - 1),
        good + "1",
        "P8bB9yPr3vVByqfmM5KXftyGckAtAdu6f0", // not in the alphabet
    };
    // Every single-character change of a valid text breaks the checksum.
    for (size_t i = 0; i < good.size(); i++) {
        std::string s = good;
        // The new character must differ from the old one, so a 'z' becomes 'y'. Both are in the
        // alphabet, which leaves the checksum to catch the change.
        s[i] = s[i] == 'z' ? 'y' : 'z';
        bad.push_back(s);
    }
    for (const std::string& s : bad) {
        // Filled beforehand, so that the check below proves the output was emptied and not merely
        // never written.
        std::vector<unsigned char> decoded = {0xaa};
        EXPECT_FALSE(DecodeBase58Check(s, decoded)) << s;
        EXPECT_TRUE(decoded.empty()) << s;
    }
}

TEST_F(Base58Test, FixedKeyAddressesAndSecretsOnBothNetworks)
{
    const CKey keyUncompressed = FixedKey(false), keyCompressed = FixedKey(true);
    ASSERT_TRUE(keyUncompressed.IsValid());
    ASSERT_TRUE(keyCompressed.IsValid());
    const CPubKey pubUncompressed = keyUncompressed.GetPubKey(), pubCompressed = keyCompressed.GetPubKey();
    // The public keys are checked first, so a wrong address further down points to the hashing or
    // the text and not to the key.
    ASSERT_EQ(HexStr(pubUncompressed.begin(), pubUncompressed.end()), pszPubUncompressed);
    ASSERT_EQ(HexStr(pubCompressed.begin(), pubCompressed.end()), pszPubCompressed);
    const std::vector<unsigned char> op1 = {0x51};
    const CScriptID scriptID(Hash160(op1));

    for (const FixedTexts& t : fixedTexts) {
        SCOPED_TRACE(t.fTestNetIn ? "test network" : "main network");
        // Set before the objects below are built, since each takes its version byte from the
        // current network.
        fTestNet = t.fTestNetIn;

        EXPECT_EQ(CVantrelAddress(pubUncompressed.GetID()).ToString(), t.pszAddrUncompressed);
        EXPECT_EQ(CVantrelAddress(pubCompressed.GetID()).ToString(), t.pszAddrCompressed);
        EXPECT_EQ(CVantrelAddress(scriptID).ToString(), t.pszScriptAddr);
        EXPECT_EQ(CVantrelSecret(keyUncompressed).ToString(), t.pszSecretUncompressed);
        EXPECT_EQ(CVantrelSecret(keyCompressed).ToString(), t.pszSecretCompressed);

        // And back from the texts.
        const CVantrelAddress addr(t.pszAddrCompressed);
        ASSERT_TRUE(addr.IsValid());
        EXPECT_TRUE(addr.Get() == CDestination(pubCompressed.GetID()));
        CKeyID keyID;
        EXPECT_TRUE(addr.GetKeyID(keyID));
        EXPECT_EQ(keyID, pubCompressed.GetID());

        const CVantrelAddress script(std::string(t.pszScriptAddr));
        ASSERT_TRUE(script.IsValid());
        EXPECT_TRUE(script.Get() == CDestination(scriptID));
        // The value 7 is a marker: asked for a key id, a script address must return false and
        // leave the argument as it was.
        CKeyID untouched(uint160(7));
        EXPECT_FALSE(script.GetKeyID(untouched));
        EXPECT_EQ(untouched, CKeyID(uint160(7)));

        // Only the text tells the two forms apart, so parsing must bring back the compressed flag
        // along with the same 32 bytes.
        for (bool fCompressed : {false, true}) {
            CVantrelSecret secret;
            ASSERT_TRUE(secret.SetString(fCompressed ? t.pszSecretCompressed : t.pszSecretUncompressed));
            const CKey key = secret.GetKey();
            ASSERT_TRUE(key.IsValid());
            EXPECT_EQ(key.IsCompressed(), fCompressed);
            EXPECT_EQ(std::vector<unsigned char>(key.begin(), key.end()), FixedSecret());
            EXPECT_TRUE(key.GetPubKey() == (fCompressed ? pubCompressed : pubUncompressed));
        }
    }
}

// What each network accepts: its own two address versions with 20 bytes.
TEST_F(Base58Test, AddressValidityPerNetwork)
{
    struct Case {
        int nVersion;
        size_t nPayload;
        bool fValidMain, fValidTest;
        int nKind; // 0 none, 1 key id, 2 script id, as Get gives it where valid
    };
    // The rows surround the valid ones: 20 bytes pass where 19 and 21 fail, and version 56 lies
    // just beside 55. Versions 183 and 245, which SecretForms accepts for secrets, are no
    // addresses on either network.
    const Case cases[] = {
        {55, 20, true, false, 1},  {5, 20, true, false, 2},    {117, 20, false, true, 1},
        {196, 20, false, true, 2}, {55, 21, false, false, 0},  {55, 19, false, false, 0},
        {5, 0, false, false, 0},   {117, 21, false, false, 0}, {0, 20, false, false, 0},
        {183, 20, false, false, 0}, {245, 20, false, false, 0}, {56, 20, false, false, 0},
    };
    for (const Case& t : cases) {
        std::vector<unsigned char> payload(t.nPayload);
        for (size_t i = 0; i < payload.size(); i++)
            payload[i] = (unsigned char)(0xc0 + i);
        const std::string text = Checked(t.nVersion, payload);

        for (bool fTest : {false, true}) {
            SCOPED_TRACE(testing::Message() << "version " << t.nVersion << ", " << t.nPayload << " bytes, "
                                            << (fTest ? "test" : "main"));
            fTestNet = fTest;
            const bool fValid = fTest ? t.fValidTest : t.fValidMain;
            CVantrelAddress addr;
            // The text decodes whenever there is a payload; validity is separate.
            EXPECT_EQ(addr.SetString(text), t.nPayload > 0);
            EXPECT_EQ(addr.IsValid(), fValid);
            if (t.nPayload > 0) {
                // An address that is invalid here still prints its original text, because the
                // version and payload are kept as they were read.
                EXPECT_EQ(addr.ToString(), text);
            }

            const CDestination dest = addr.Get();
            // A row's kind applies only on the network where it is valid. Version 55 gives a key
            // id on the main network and no destination on the test network.
            const int nKind = !fValid ? 0 : t.nKind;
            EXPECT_EQ(dest.which(), nKind);
            CKeyID keyID(uint160(3));
            EXPECT_EQ(addr.GetKeyID(keyID), nKind == 1);
            if (nKind == 1)
                EXPECT_EQ(HexStr(keyID.begin(), keyID.end()), HexStr(payload));
            else
                EXPECT_EQ(keyID, CKeyID(uint160(3)));
        }
    }
}

TEST_F(Base58Test, AddressFromDestinationFollowsNetwork)
{
    const CKeyID keyID(uint160(0x1234));
    const CScriptID scriptID(uint160(0x5678));
    for (bool fTest : {false, true}) {
        fTestNet = fTest;
        // One object is set to a key id, a script id and then nothing, so each step must fully
        // replace the one before.
        AddressProbe a;
        ASSERT_TRUE(a.Set(CDestination(keyID)));
        EXPECT_EQ(a.nVersionByte, fTest ? 117 : 55);
        EXPECT_TRUE(a.IsValid());
        EXPECT_TRUE(a.Get() == CDestination(keyID));

        ASSERT_TRUE(a.Set(CDestination(scriptID)));
        EXPECT_EQ(a.nVersionByte, fTest ? 196 : 5);
        EXPECT_TRUE(a.Get() == CDestination(scriptID));

        // No destination empties even an address that held one.
        EXPECT_FALSE(a.Set(CDestination(CNoDestination())));
        EXPECT_EQ(a.nVersionByte, 0);
        EXPECT_TRUE(a.vchPayload.empty());
        EXPECT_FALSE(a.IsValid());
        EXPECT_EQ(CVantrelAddress(CNoDestination()).Get().which(), 0);
    }
    // An address of one network is invalid on the other, not converted.
    fTestNet = false;
    const CVantrelAddress mainAddr(keyID);
    fTestNet = true;
    EXPECT_FALSE(mainAddr.IsValid());
    EXPECT_EQ(mainAddr.Get().which(), 0);
}

// A failed SetString leaves version 0 and no payload, whatever was there.
TEST_F(Base58Test, FailedSetStringEmptiesTheObject)
{
    const std::string good = fixedTexts[0].pszAddrCompressed;
    std::string changed = good;
    changed[5] = changed[5] == 'z' ? 'y' : 'z';
    // These fail at different stages: blank text decodes to too few bytes, the changed character
    // breaks the checksum, and '0' is outside the alphabet. "1111" is four zero bytes, just enough
    // for a checksum but the wrong one for empty data.
    const std::vector<std::string> bad = {
        "",
        "   ",
        changed,
        good + "0",
        Checked(55, {}), // a version byte and no payload
        "1111",
    };
    for (const std::string& s : bad) {
        AddressProbe a;
        // Filled with valid data first; a new object might be empty anyway and prove nothing.
        ASSERT_TRUE(a.SetString(good));
        EXPECT_FALSE(a.SetString(s)) << "'" << s << "'";
        EXPECT_EQ(a.nVersionByte, 0) << s;
        EXPECT_TRUE(a.vchPayload.empty()) << s;
        EXPECT_FALSE(a.IsValid());

        SecretProbe k;
        // This is main-network text and must parse, so the test relies on fTestNet being false
        // when it starts.
        ASSERT_TRUE(k.SetString(fixedTexts[0].pszSecretCompressed));
        EXPECT_FALSE(k.SetString(s)) << "'" << s << "'";
        EXPECT_EQ(k.nVersionByte, 0) << s;
        EXPECT_TRUE(k.vchPayload.empty()) << s;
    }
}

TEST(Base58Tests, Ordering)
{
    std::vector<unsigned char> p20(20, 0x10), p19(19, 0x10), pHigh(20, 0x10), pLow(20, 0x10);
    // 80 and 7f differ in order by sign: as signed bytes 80 would be -128 and sort before 7f, so
    // this pair shows which comparison is used.
    pHigh[3] = 0x80;
    pLow[3] = 0x7f;

    AddressProbe v5, v55, shorter, high, low;
    v5.Put(5, p20);
    v55.Put(55, p20);
    shorter.Put(55, p19);
    high.Put(55, pHigh);
    low.Put(55, pLow);

    // The version byte decides before the payload; a proper prefix is
    // smaller; bytes compare unsigned.
    const std::vector<const AddressProbe*> ascending = {&v5, &shorter, &v55, &low, &high};
    // Compares every pair in both directions, and each object with itself. The position in the
    // list gives the expected result, so the list must stay in ascending order.
    for (size_t i = 0; i < ascending.size(); i++) {
        for (size_t j = 0; j < ascending.size(); j++) {
            const CBase58Data& a = *ascending[i];
            const CBase58Data& b = *ascending[j];
            const int nExpected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(a.CompareTo(b), nExpected) << i << " vs " << j;
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a != b, i != j);
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a >= b, i >= j);
        }
    }
    // Version 5 with a larger payload still sorts before version 55.
    AddressProbe big5;
    // The payload is both longer and larger in every byte, so only the version can put it first.
    big5.Put(5, std::vector<unsigned char>(21, 0xff));
    EXPECT_LT(big5, v55);
}

TEST_F(Base58Test, SecretForms)
{
    const std::vector<unsigned char> secret = FixedSecret();
    struct Case {
        int nVersion;
        std::vector<unsigned char> suffix; // after the 32 secret bytes
        size_t nTrim;                      // secret bytes dropped from the end
        bool fValidMain, fValidTest, fCompressed;
    };
    // A valid payload is 32 bytes, or 33 ending in 01 for a compressed key. Another last byte, a
    // second suffix byte, a missing secret byte or a version not used for secrets on the current
    // network makes it invalid.
    const Case cases[] = {
        {183, {}, 0, true, false, false},
        {183, {0x01}, 0, true, false, true},
        {245, {}, 0, false, true, false},
        {245, {0x01}, 0, false, true, true},
        {183, {0x02}, 0, false, false, false},
        {183, {0x00}, 0, false, false, false},
        {183, {0x01, 0x01}, 0, false, false, false},
        {183, {}, 1, false, false, false},
        {55, {}, 0, false, false, false},
        {117, {0x01}, 0, false, false, false},
        {184, {}, 0, false, false, false},
    };
    for (const Case& t : cases) {
        std::vector<unsigned char> payload(secret.begin(), secret.end() - t.nTrim);
        payload.insert(payload.end(), t.suffix.begin(), t.suffix.end());
        const std::string text = Checked(t.nVersion, payload);
        for (bool fTest : {false, true}) {
            SCOPED_TRACE(testing::Message() << t.nVersion << " " << HexStr(payload) << (fTest ? " test" : " main"));
            fTestNet = fTest;
            const bool fValid = fTest ? t.fValidTest : t.fValidMain;
            CVantrelSecret s;
            // Unlike the address form, parsing a secret already refuses a wrong version or length,
            // so its result equals the validity.
            EXPECT_EQ(s.SetString(text), fValid);
            EXPECT_EQ(s.IsValid(), fValid);
            if (fValid) {
                const CKey key = s.GetKey();
                EXPECT_TRUE(key.IsValid());
                EXPECT_EQ(key.IsCompressed(), t.fCompressed);
                EXPECT_EQ(s.ToString(), text);
            }
        }
    }
}

// A well-formed secret text whose 32 bytes are no valid secp256k1 key gives
// an invalid key, which the caller must test.
TEST_F(Base58Test, SecretOutsideTheCurveOrderGivesInvalidKey)
{
    // Valid keys run from 1 to the group order less one. The rows are the value just below that
    // range, the first one above it and the largest that 32 bytes can hold.
    const char* const hexBad[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", // the group order
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    };
    for (const char* hex : hexBad) {
        CVantrelSecret s;
        // Parsing looks at the version, length and suffix but not at the number, so it succeeds
        // and only GetKey shows the problem.
        EXPECT_TRUE(s.SetString(Checked(183, Bytes(hex)))) << hex;
        EXPECT_FALSE(s.GetKey().IsValid()) << hex;
    }
    // Too short a payload also gives an invalid key rather than reading on.
    SecretProbe shortSecret;
    // Put is needed here, as SetString would refuse 31 bytes before GetKey could see them.
    shortSecret.Put(183, std::vector<unsigned char>(31, 1));
    EXPECT_FALSE(shortSecret.GetKey().IsValid());
}

TEST(Base58DeathTest, SecretOfInvalidKeyIsBrokenInvariant)
{
    CVantrelSecret s;
    // The statement runs in a child process, so the abort does not end the test run. The pattern
    // is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(s.SetKey(CKey()), "vchSecret.IsValid\\(\\)");
}

// A secret's payload lives in locked memory for as long as the object holds
// it; an address's does not.
TEST_F(Base58Test, SecretPayloadIsPageLocked)
{
    const CKey key = FixedKey(true);
    LockedPageManager& lpm = LockedPageManager::Instance();
    // Taken after the key is built, so any pages the key itself has locked belong to the baseline
    // and do not blur the comparisons.
    const int nBefore = lpm.GetLockedPageCount();
    {
        CVantrelAddress addr(key.GetPubKey().GetID());
        EXPECT_EQ(lpm.GetLockedPageCount(), nBefore);
    }
    {
        CVantrelSecret secret(key);
        EXPECT_GT(lpm.GetLockedPageCount(), nBefore);
        CVantrelSecret parsed;
        ASSERT_TRUE(parsed.SetString(secret.ToString()));
        EXPECT_TRUE(parsed == secret);
    }
    // Both secrets are gone by now, and the count must be back where it was, or a page would stay
    // locked for good.
    EXPECT_EQ(lpm.GetLockedPageCount(), nBefore);
}

// No block freed while a secret is parsed, printed, copied or released
// still holds its bytes (in either order) or a run of its text.
TEST_F(Base58Test, SecretLeavesNoCopyInFreedMemory)
{
    const std::vector<unsigned char> secretBytes = FixedSecret();
    for (const FixedTexts& t : fixedTexts) {
        fTestNet = t.fTestNetIn;
        for (const char* pszText : {t.pszSecretUncompressed, t.pszSecretCompressed}) {
            SCOPED_TRACE(pszText);
            const std::string text = pszText;
            std::string reversedTail(text.end() - 12, text.end());
            std::reverse(reversedTail.begin(), reversedTail.end());
            // Base conversion yields the lowest digit first, so a work buffer can hold the bytes
            // or the text backwards; both orders are searched. Parts of the text are used so that
            // an incomplete copy is found too.
            const std::vector<std::string> needles = {
                std::string(secretBytes.begin(), secretBytes.end()),
                std::string(secretBytes.rbegin(), secretBytes.rend()),
                text.substr(0, 24),
                reversedTail,
            };
            // Declared outside the scan because they hold the secret's text: they are freed only
            // after it is disarmed and do not count.
            std::string printed, printedAgain;
            {
                FreedSecretScan scan(needles);
                {
                    // This inner scope ends before the count is read, so what the destructors free
                    // is searched as well.
                    CVantrelSecret secret;
                    ASSERT_TRUE(secret.SetString(text));
                    printed = secret.ToString();
                    const CKey key = secret.GetKey();
                    CVantrelSecret copy(secret);
                    // The object already holds a payload, so this covers replacing one secret with
                    // another.
                    copy.SetKey(key);
                    printedAgain = copy.ToString();
                    // Reused objects wipe what they held before.
                    copy.SetString(fixedTexts[0].pszAddrCompressed);
                    secret.SetString("");
                }
                EXPECT_EQ(scan.Leaks(), 0);
            }
            // Compared once the scan is off, since a failure message would make and free copies of
            // the text.
            EXPECT_EQ(printed, text);
            EXPECT_EQ(printedAgain, text);
        }
    }

    // The scan does see a plain copy freed unwiped.
    const std::string needle(secretBytes.begin(), secretBytes.end());
    FreedSecretScan scan({needle});
    {
        std::vector<unsigned char> plain(secretBytes);
        // Growing beyond 32 bytes moves the vector to a larger block and frees the old one with
        // the secret still in it; the standard allocator does not wipe.
        plain.push_back(0);
    }
    EXPECT_GT(scan.Leaks(), 0);
}
