// "peers.dat": an address manager's body read past the file's integrity
// checks, either straight from a stream or through CAddrDB::Read over a file
// whose start bytes and checksum fit. A body that reads gives a manager that
// passes Check, writes back to a body that reads to the same bytes again,
// and stays consistent through the operations the node runs on it. A body
// that does not read leaves the manager as it was.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/peersdat_input.h"

#include "crypto/hash.h"
#include "support/util.h"

#include <boost/filesystem.hpp>

#include <cstdio>

namespace {

typedef std::vector<unsigned char> Bytes;

// The state every input starts from: a few entries, new and tried.
Bytes vchStartBody;

void MakeStartBody()
{
    CAddrMan addrman;
    LoadBody(addrman, EmptyAddrManBody(0x5a));
    const CNetAddr source("250.1.1.1");
    for (int i = 1; i <= 4; i++) {
        CAddress addr(CService(strprintf("250.%d.2.3", i).c_str(), 8333));
        addr.nTime = (unsigned int)(FUZZ_MOCK_TIME - 1000 * i);
        addrman.Add(addr, source);
    }
    addrman.Good(CService("250.1.2.3", 8333), FUZZ_MOCK_TIME);
    if (addrman.Check() != 0 || addrman.size() != 4)
        FuzzFail("the start state is broken");
    vchStartBody = BodyOf(addrman);
}

void CheckConsistent(const CAddrMan& addrman, const char* pszAfter)
{
    const int nCheck = addrman.Check();
    if (nCheck != 0)
        FuzzFail(strprintf("address manager inconsistent (%d) after %s", nCheck, pszAfter));
}

// Reads the input's body through a "peers.dat" that passes the file's own
// checks.
bool ReadThroughFile(CAddrMan& addrman, const Bytes& vchBody)
{
    Bytes vchFile(pchMessageStart, pchMessageStart + 4);
    vchFile.insert(vchFile.end(), vchBody.begin(), vchBody.end());
    const uint256 hash = Hash(vchFile.begin(), vchFile.end());
    vchFile.insert(vchFile.end(), hash.begin(), hash.end());
    WriteSeed(GetDataDir().string(), "peers.dat", vchFile);
    return CAddrDB().Read(addrman);
}

bool ReadThroughStream(CAddrMan& addrman, const Bytes& vchBody)
{
    try {
        LoadBody(addrman, vchBody);
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return true;
}

// A good body's manager written and read again gives the same body.
void CheckRoundTrip(const CAddrMan& addrman, const char* pszAfter)
{
    const Bytes vchBody = BodyOf(addrman);
    CAddrMan again;
    CDataStream ss(vchBody, STREAM_DISK, CLIENT_VERSION_NUMBER);
    try {
        ss >> again;
    } catch (const std::exception& e) {
        FuzzFail(strprintf("a written body does not read back after %s: %s", pszAfter, e.what()));
    }
    if (!ss.empty() || again.size() != addrman.size() || BodyOf(again) != vchBody)
        FuzzFail(strprintf("a written body reads back otherwise after %s", pszAfter));
}

void Exercise(CAddrMan& addrman, int nBias)
{
    const std::vector<CAddress> vAddr = addrman.GetAddr();
    if (vAddr.size() > (size_t)addrman.size())
        FuzzFail("GetAddr returned more entries than the manager holds");
    CheckConsistent(addrman, "GetAddr");
    addrman.Select(nBias);
    CheckConsistent(addrman, "Select");
    for (size_t i = 0; i < vAddr.size() && i < 4; i++) {
        addrman.Attempt(vAddr[i], FUZZ_MOCK_TIME);
        addrman.Good(vAddr[i], FUZZ_MOCK_TIME);
        addrman.Connected(vAddr[i], FUZZ_MOCK_TIME);
    }
    CheckConsistent(addrman, "Attempt, Good and Connected");
    CAddress addrNew(CService("250.250.250.250", 8333));
    addrNew.nTime = (unsigned int)FUZZ_MOCK_TIME;
    addrman.Add(addrNew, CNetAddr("250.9.9.9"));
    CheckConsistent(addrman, "Add");
    CheckRoundTrip(addrman, "the operations");
}

void Init()
{
    MakeStartBody();
}

} // namespace

QM_FUZZ_TARGET_INIT(Init)
{
    uint8_t nMode = 0;
    if (!input.ReadByte(nMode))
        return;
    const Bytes vchBody = input.ReadRest();

    CAddrMan addrman;
    LoadBody(addrman, vchStartBody);
    const bool fOk = (nMode & 1) ? ReadThroughFile(addrman, vchBody) : ReadThroughStream(addrman, vchBody);
    CheckConsistent(addrman, fOk ? "a good read" : "a refused read");
    if (!fOk) {
        if (BodyOf(addrman) != vchStartBody)
            FuzzFail("a refused read changed the manager");
        return;
    }
    CheckRoundTrip(addrman, "a good read");
    Exercise(addrman, (nMode >> 1) % 101);
}
