// Writes the seeds of fuzz_peersdat into the directory given: bodies of
// managers of several sizes, with tried entries, entries in several new
// buckets, and a body with another bucket count, each in both read modes.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/peersdat_input.h"

#include "support/util.h"

#include <cstring>
#include <string>

namespace {

std::string strDir;

void Write(const std::string& strName, const std::vector<unsigned char>& vchBody)
{
    for (unsigned char nMode : {0x00, 0x15}) {
        std::vector<unsigned char> vch{nMode};
        vch.insert(vch.end(), vchBody.begin(), vchBody.end());
        WriteSeed(strDir, strName + (nMode & 1 ? "-file" : "-stream"), vch);
    }
}

CAddress Address(int a, int b, int nPort, int nAge)
{
    CAddress addr(CService(strprintf("%d.%d.7.8", a, b).c_str(), nPort));
    addr.nTime = (unsigned int)(FUZZ_MOCK_TIME - nAge);
    return addr;
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    FuzzSetUp();
    Write("empty", EmptyAddrManBody(0x01));

    for (int nSize : {1, 5, 40}) {
        CAddrMan addrman;
        LoadBody(addrman, EmptyAddrManBody(0x02));
        for (int i = 0; i < nSize; i++)
            addrman.Add(Address(20 + i % 7, i, 8333 + i % 3, 60 * i), CNetAddr(strprintf("%d.1.1.1", 30 + i % 5)));
        // The same addresses from other sources reach more new buckets.
        for (int nSource = 0; nSource < 8; nSource++)
            for (int i = 0; i < nSize; i += 2)
                addrman.Add(Address(20 + i % 7, i, 8333 + i % 3, 0), CNetAddr(strprintf("%d.2.2.2", 40 + nSource)));
        for (int i = 0; i < nSize; i += 3)
            addrman.Good(CService(strprintf("%d.%d.7.8", 20 + i % 7, i).c_str(), 8333 + i % 3), FUZZ_MOCK_TIME);
        if (addrman.Check() != 0)
            FuzzFail("seed manager inconsistent");
        const std::vector<unsigned char> vchBody = BodyOf(addrman);
        Write("entries" + std::to_string(nSize), vchBody);

        if (nSize == 5) {
            // Another bucket count: the entries are placed by their sources.
            std::vector<unsigned char> vchOther = vchBody;
            const int nBuckets = 8;
            std::memcpy(&vchOther[1 + 1 + 32 + 8], &nBuckets, 4);
            Write("entries5-8buckets", vchOther);
        }
    }
    return 0;
}
