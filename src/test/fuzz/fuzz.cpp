#include "fuzz.h"

#include "util.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string strFuzzDataDir;

void RemoveFuzzDataDir()
{
    boost::system::error_code ec;
    boost::filesystem::remove_all(strFuzzDataDir, ec);
}

} // namespace

void FuzzSetUp()
{
    if (!strFuzzDataDir.empty())
        return;
    char szTemplate[] = "/tmp/quillmark-fuzz-XXXXXX";
    if (mkdtemp(szTemplate) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    strFuzzDataDir = szTemplate;
    std::atexit(RemoveFuzzDataDir);
    ForceSetArg("-datadir", strFuzzDataDir);
    ClearDatadirCache();
    fPrintToConsole = false;
    seed_insecure_rand(true);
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
    std::abort();
}
