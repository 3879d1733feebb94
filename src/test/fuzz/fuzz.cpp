/*
 * Gives fuzz targets a contained setting: a temporary data directory, a fixed clock and no name
 * look-ups. FuzzSetUp prepares it and may be called repeatedly, while FuzzFixtureBlocks parses the
 * fixture chain on first use and keeps it. FuzzInput hands out one input from front to back, and
 * the seed helpers write corpus files. Broken expectations end in FuzzFail, which aborts so that
 * the fuzzer sees a crash.
 */
#include "test/fuzz/fuzz.h"

#include "net/netbase.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <netdb.h>

namespace {

// Empty until FuzzSetUp has made the directory, which is also how a second call knows to return.
std::string strFuzzDataDir;

void RemoveFuzzDataDir()
{
    // With an error code remove_all does not throw; an exception leaving an exit handler would
    // terminate the process.
    boost::system::error_code ec;
    boost::filesystem::remove_all(strFuzzDataDir, ec);
}

} // namespace

// Stands in front of the C library's: a target may parse numeric text, but
// a look-up that could ask the resolver (or the network) is a fault.
extern "C" int getaddrinfo(const char* pszNode, const char* pszService, const struct addrinfo* pHints,
                           struct addrinfo** ppRes)
{
    // Null hints carry no AI_NUMERICHOST and so count as a look-up. The node may be null too,
    // which std::string must not be given.
    if (pHints == nullptr || (pHints->ai_flags & AI_NUMERICHOST) == 0)
        FuzzFail(std::string("getaddrinfo may resolve \"") + (pszNode ? pszNode : "") + "\"");
    typedef int (*GetAddrInfoFn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    // RTLD_NEXT finds the definition after this one; calling getaddrinfo by name would recurse.
    static const GetAddrInfoFn fnReal = (GetAddrInfoFn)dlsym(RTLD_NEXT, "getaddrinfo");
    if (fnReal == nullptr)
        FuzzFail("the C library's getaddrinfo cannot be found");
    return fnReal(pszNode, pszService, pHints, ppRes);
}

void FuzzSetUp()
{
    if (!strFuzzDataDir.empty())
        return;
    // A writable array, because mkdtemp replaces the X's in place.
    char szTemplate[] = "/tmp/quillmark-fuzz-XXXXXX";
    if (mkdtemp(szTemplate) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    strFuzzDataDir = szTemplate;
    std::atexit(RemoveFuzzDataDir);
    ForceSetArg("-datadir", strFuzzDataDir);
    // A path cached earlier would otherwise outlive the new setting.
    ClearDatadirCache();
    // A debug.log would grow by every rejected input; standard output is
    // libFuzzer's to ignore (it reports on standard error).
    if (std::getenv("QM_FUZZ_LOG") == nullptr && std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("freopen");
        std::abort();
    }
    fPrintToConsole = true;
    seed_insecure_rand(true);
    SetMockTime(FUZZ_MOCK_TIME);
    fNameLookup = false;
}

const std::vector<CBlock>& FuzzFixtureBlocks()
{
    static const std::vector<CBlock> vBlocks = [] {
        std::vector<CBlock> v;
        FILE* file = std::fopen(QM_FIXTURE_CHAIN_PATH, "rb");
        if (file == nullptr)
            FuzzFail(std::string("cannot open ") + QM_FIXTURE_CHAIN_PATH);
        CAutoFile filein(file, STREAM_DISK, CLIENT_VERSION_NUMBER);
        try {
            int c;
            // Peeking one byte tells a clean end between records from a file cut off inside one,
            // where the reads throw.
            while ((c = fgetc(filein)) != EOF) {
                ungetc(c, filein);
                unsigned char pchStart[4];
                unsigned int nSize;
                filein.read((char*)pchStart, sizeof(pchStart));
                filein >> nSize;
                v.emplace_back();
                filein >> v.back();
                // A size mismatch would mean the next read starts off a record boundary.
                if (v.back().GetSerializeSize(STREAM_DISK, CLIENT_VERSION_NUMBER) != nSize)
                    FuzzFail("fixture chain: a record's size is not its block's");
            }
        } catch (const std::exception& e) {
            FuzzFail(std::string("fixture chain: ") + e.what());
        }
        if (v.empty())
            FuzzFail("fixture chain: no blocks");
        return v;
    }();
    return vBlocks;
}

std::string SeedCorpusDir(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        std::exit(1);
    }
    return argv[1];
}

void WriteSeed(const std::string& strDir, const std::string& strName, const std::vector<unsigned char>& vch)
{
    const std::string strPath = strDir + "/" + strName;
    FILE* file = std::fopen(strPath.c_str(), "wb");
    if (file == nullptr)
        FuzzFail("cannot create " + strPath);
    const bool fOk = std::fwrite(vch.data(), 1, vch.size(), file) == vch.size();
    // Closing flushes buffered bytes and can fail by itself; it comes first in the condition so
    // that a short write still closes the file.
    if (std::fclose(file) != 0 || !fOk)
        FuzzFail("cannot write " + strPath);
}

bool FuzzInput::ReadByte(uint8_t& ch)
{
    if (p == pend)
        return false;
    ch = *p++;
    return true;
}

bool FuzzInput::ReadBytes(size_t n, std::vector<unsigned char>& out)
{
    // All or nothing: when too few bytes remain, neither out nor the position changes.
    if (Remaining() < n)
        return false;
    out.assign(p, p + n);
    p += n;
    return true;
}

std::vector<unsigned char> FuzzInput::ReadRest()
{
    std::vector<unsigned char> out(p, pend);
    p = pend;
    return out;
}

void FuzzFail(const std::string& strWhat)
{
    std::fprintf(stderr, "FUZZ FAILURE: %s\n", strWhat.c_str());
    std::fflush(stderr);
    // Never returns, so callers need no path after a failure.
    std::abort();
}
