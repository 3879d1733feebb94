/*
 * Compares the scrypt cores and PBKDF2 with OpenSSL and with fixed vectors. A corpus of random
 * 80-byte headers and their OpenSSL hashes is built once and shared by the tests. The same headers
 * then go through each supported core directly, through the dispatched single hash, through the
 * generic function and through the batch call. Guard bytes around scratch and output buffers catch
 * writes out of bounds.
 */
#include "crypto/scrypt.h"

#include "support/util.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The scrypt table for one lane: 128·r·N bytes, with r = 1 and N = 1024. A core with w lanes needs
// w such tables.
const size_t kTable = 131072;

// OpenSSL's scrypt with the proof-of-work parameters: the independent
// reference for every core.
std::vector<unsigned char> ReferenceScrypt(const unsigned char* header)
{
    std::vector<unsigned char> out(32);
    // The header serves as both password and salt. The 0 selects OpenSSL's default memory limit,
    // and a return of 1 means success.
    EXPECT_EQ(EVP_PBE_scrypt((const char*)header, 80, header, 80, 1024, 1, 1, 0, out.data(), out.size()), 1);
    return out;
}

// Headers from a fixed seed, and OpenSSL's hash of each.
struct Corpus {
    // Headers lie back to back, 80 bytes each, so a pointer to header i is also the start of a
    // batch that begins at i.
    std::vector<unsigned char> headers;
    std::vector<std::vector<unsigned char> > expected;

    explicit Corpus(size_t n)
    {
        // With a fixed seed the generator gives the same headers in each run, so a reported index
        // can be reproduced.
        std::mt19937 rng(20130612);
        headers.resize(80 * n);
        for (unsigned char& c : headers)
            c = (unsigned char)rng();
        for (size_t i = 0; i < n; i++)
            expected.push_back(ReferenceScrypt(&headers[80 * i]));
    }

    size_t size() const { return expected.size(); }
    const char* header(size_t i) const { return (const char*)&headers[80 * i]; }
};

const Corpus& TheCorpus()
{
    // A function-local static is built at the first call, so the 300 reference hashes are computed
    // once for the tests that use them.
    static const Corpus corpus(300);
    return corpus;
}

// Leaves out cores this CPU cannot run, since calling one could stop the process on an unknown
// instruction. The pointers lead into the list from ScryptCores() and depend on it staying in
// place.
std::vector<const ScryptCore*> SupportedCores()
{
    std::vector<const ScryptCore*> v;
    for (const ScryptCore& core : ScryptCores())
        if (core.Supported())
            v.push_back(&core);
    return v;
}

std::string Hex(const char* p, size_t n) { return HexStr((const unsigned char*)p, (const unsigned char*)p + n); }

const char* const kZeroHeaderHash = "161d0876f3b93b1048cda1bdeaa7332ee210f7131b42013cb43913a6553a4b69";

} // namespace

// Ties the constant to OpenSSL, so that the other zero-header checks rest on an independent
// result.
TEST(ScryptTests, OpenSSLReferenceAgreesOnZeroHeader)
{
    const unsigned char zero[80] = {};
    const std::vector<unsigned char> h = ReferenceScrypt(zero);
    EXPECT_EQ(HexStr(h.begin(), h.end()), kZeroHeaderHash);
}

TEST(ScryptTests, CoreListStartsWithGenericAndFitsScratch)
{
    const std::vector<ScryptCore>& cores = ScryptCores();
    ASSERT_FALSE(cores.empty());
    // The first entry is the one-lane core that must run on any CPU, so the list of supported
    // cores is not empty.
    EXPECT_STREQ(cores[0].pszName, "generic");
    EXPECT_EQ(cores[0].nWays, 1);
    EXPECT_TRUE(cores[0].Supported());
    for (const ScryptCore& core : cores) {
        EXPECT_GE(core.nWays, 1);
        EXPECT_LE(core.nWays, SCRYPT_MAX_WAYS) << core.pszName;
    }
}

// Every lane of every core this CPU runs, on a zero header and on the
// corpus; each lane of a call gets a different header, so that lanes that
// read each other's state fail.
TEST(ScryptTests, EveryCoreMatchesOpenSSL)
{
    const Corpus& corpus = TheCorpus();
    std::vector<char> scratch(SCRYPT_MULTI_SCRATCHPAD_SIZE);
    for (const ScryptCore* core : SupportedCores()) {
        SCOPED_TRACE(core->pszName);
        const int w = core->nWays;

        // The zero header goes into all lanes at once; a failure here in one lane alone points to
        // that lane's input or output handling.
        std::vector<char> zeros(80 * w, 0), out(32 * w);
        core->Hash(zeros.data(), out.data(), scratch.data());
        for (int l = 0; l < w; l++)
            EXPECT_EQ(Hex(&out[32 * l], 32), kZeroHeaderHash) << "lane " << l;

        // Full batches only: with w = 8 the last call starts at header 288, and the four headers
        // left over are not hashed in this test.
        for (size_t i = 0; i + w <= corpus.size(); i += w) {
            core->Hash(corpus.header(i), out.data(), scratch.data());
            for (int l = 0; l < w; l++)
                ASSERT_EQ(std::vector<unsigned char>(out.begin() + 32 * l, out.begin() + 32 * (l + 1)),
                          corpus.expected[i + l])
                    << "header " << i + l;
        }
    }
}

// The scratch may start at any address: the table is aligned inside it and
// nothing outside [scratch, scratch + size) is touched.
TEST(ScryptTests, ScratchAtEveryMisalignment)
{
    const Corpus& corpus = TheCorpus();
    const char kGuard = (char)0xa5;
    for (const ScryptCore* core : SupportedCores()) {
        SCOPED_TRACE(core->pszName);
        const int w = core->nWays;
        // The 63 spare bytes let the table start on a 64-byte boundary. A scratch that starts 1
        // byte past a boundary skips 63 bytes; an aligned one skips none.
        const size_t nScratch = w * kTable + 63;
        std::vector<char> out(32 * w);
        for (int off = 0; off < 64; off++) {
            // 64 guard bytes on each side of the scratch.
            std::vector<char> buf(64 + 63 + 63 + nScratch + 64, kGuard);
            // Rounding data + 127 down to a multiple of 64 lands between data + 64 and data + 127,
            // so at least 64 guard bytes lie in front. Adding off, at most 63, still leaves 64
            // guard bytes after the scratch.
            char* pScratch = (char*)(((uintptr_t)buf.data() + 64 + 63) & ~(uintptr_t)63) + off;
            // Using off as the first header also varies the input from one offset to the next.
            core->Hash(corpus.header(off), out.data(), pScratch);
            for (int l = 0; l < w; l++)
                ASSERT_EQ(std::vector<unsigned char>(out.begin() + 32 * l, out.begin() + 32 * (l + 1)),
                          corpus.expected[off + l])
                    << "offset " << off << " lane " << l;
            for (char* p = buf.data(); p < pScratch; p++)
                ASSERT_EQ(*p, kGuard) << "offset " << off << ": wrote " << pScratch - p << " bytes before";
            for (char* p = pScratch + nScratch; p < buf.data() + buf.size(); p++)
                ASSERT_EQ(*p, kGuard) << "offset " << off << ": wrote past the end";
        }
    }
}

TEST(ScryptTests, DispatchedSingleHashMatchesOpenSSL)
{
    const Corpus& corpus = TheCorpus();
    const char zero[80] = {};
    char out[32];
    // The caller passes no scratch here; the function chooses the core and finds its own working
    // memory.
    scrypt_1024_1_1_256(zero, out);
    EXPECT_EQ(Hex(out, 32), kZeroHeaderHash);
    for (size_t i = 0; i < corpus.size(); i++) {
        scrypt_1024_1_1_256(corpus.header(i), out);
        ASSERT_EQ(std::vector<unsigned char>(out, out + 32), corpus.expected[i]) << "header " << i;
    }
}

TEST(ScryptTests, GenericCoreMatchesOpenSSL)
{
    const Corpus& corpus = TheCorpus();
    std::vector<char> scratch(SCRYPT_SCRATCHPAD_SIZE);
    char out[32];
    for (size_t i = 0; i < corpus.size(); i++) {
        // Calls the portable code by name, so it is covered even where the dispatched function
        // picks another core.
        scrypt_1024_1_1_256_sp_generic(corpus.header(i), out, scratch.data());
        ASSERT_EQ(std::vector<unsigned char>(out, out + 32), corpus.expected[i]) << "header " << i;
    }
}

// Batches of every size up to twice the widest core, so that the remainder
// after the widest core runs through every narrower one; the output past
// the batch stays untouched.
TEST(ScryptTests, MultiHashAnyBatchSize)
{
    const Corpus& corpus = TheCorpus();
    EXPECT_GE(scrypt_best_ways(), 1);
    EXPECT_LE(scrypt_best_ways(), SCRYPT_MAX_WAYS);
    int nWidest = 1;
    for (const ScryptCore* core : SupportedCores())
        nWidest = std::max(nWidest, core->nWays);
    // The advertised width must be that of the widest core that runs here.
    EXPECT_EQ(scrypt_best_ways(), nWidest);

    std::vector<char> scratch(SCRYPT_MULTI_SCRATCHPAD_SIZE);
    size_t first = 0;
    for (int n = 0; n <= 2 * SCRYPT_MAX_WAYS + 1; n++) {
        // One slot of 32 bytes more than the batch needs, filled with 0x5a. For n = 0 that slot is
        // the whole buffer and must stay as it is.
        std::vector<char> out(32 * (n + 1), 0x5a);
        scrypt_1024_1_1_256_multi(corpus.header(first), out.data(), n, scratch.data());
        for (int i = 0; i < n; i++)
            ASSERT_EQ(std::vector<unsigned char>(out.begin() + 32 * i, out.begin() + 32 * (i + 1)),
                      corpus.expected[first + i])
                << "batch " << n << " item " << i;
        for (int k = 0; k < 32; k++)
            ASSERT_EQ(out[32 * n + k], 0x5a) << "batch " << n;
        // Batches use successive headers. With M for SCRYPT_MAX_WAYS they take (2M + 1)(M + 1) in
        // total, for example 153 for M = 8, which must not exceed the 300 in the corpus; M = 12
        // would need 325.
        first += n;
    }
}

TEST(ScryptTests, Pbkdf2KnownVectors)
{
    struct Case {
        std::string P, S;
        uint64 c;
        std::string hex;
    };
    const Case cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Case& t : cases) {
        // The hex string sets the output length: 128 digits ask for 64 bytes, which is two SHA-256
        // outputs, so the block counter has to advance.
        std::vector<unsigned char> out(t.hex.size() / 2);
        PBKDF2_SHA256((const unsigned char*)t.P.data(), t.P.size(), (const unsigned char*)t.S.data(), t.S.size(), t.c,
                      out.data(), out.size());
        EXPECT_EQ(HexStr(out.begin(), out.end()), t.hex) << t.P;
    }
}

// Against OpenSSL's PBKDF2 over key lengths around the HMAC block size
// (longer keys are hashed first), salts, iteration counts and output
// lengths that end inside a block; the output buffer is never overrun.
TEST(ScryptTests, Pbkdf2MatchesOpenSSL)
{
    struct Case {
        size_t nPass, nSalt;
        uint64 c;
        size_t dkLen;
    };
    // Passwords of 63, 64 and 65 bytes surround the 64-byte HMAC block. Output lengths 31, 33 and
    // 97 end inside a 32-byte block, 97 being three blocks and one byte, and 0 asks for no output.
    const Case cases[] = {
        {0, 0, 1, 32}, {1, 4, 1, 33}, {63, 80, 1, 128}, {64, 80, 1, 128}, {65, 80, 2, 31},
        {80, 80, 1, 128}, {80, 128, 1, 32}, {200, 16, 3, 64}, {16, 200, 1, 97}, {32, 32, 1, 0},
    };
    std::mt19937 rng(7914);
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.nPass << "/" << t.nSalt << "/" << t.c << "/" << t.dkLen);
        std::vector<unsigned char> P(t.nPass), S(t.nSalt);
        for (unsigned char& b : P)
            b = (unsigned char)rng();
        for (unsigned char& b : S)
            b = (unsigned char)rng();
        // The extra byte is the guard at out[dkLen], and it also keeps both vectors non-empty when
        // dkLen is 0.
        std::vector<unsigned char> expected(t.dkLen + 1), out(t.dkLen + 1, 0xee);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC((const char*)P.data(), (int)P.size(), S.data(), (int)S.size(), (int)t.c,
                                    EVP_sha256(), (int)t.dkLen, expected.data()),
                  1);
        PBKDF2_SHA256(P.data(), P.size(), S.data(), S.size(), t.c, out.data(), t.dkLen);
        EXPECT_EQ(HexStr(out.begin(), out.begin() + t.dkLen), HexStr(expected.begin(), expected.begin() + t.dkLen));
        // Copying a whole last block instead of the part asked for would overwrite this byte, for
        // instance with dkLen = 33.
        EXPECT_EQ(out[t.dkLen], 0xee);
    }
}
