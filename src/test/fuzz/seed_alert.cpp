// Writes the seeds of fuzz_alert: alert bodies with the control bytes that
// put them in effect, give them small numbers that cancel one another, the
// fixed fields of the final alert, another signer, a cut body, and the
// message path; in the orders where cancelling and refusing happen.
#include "test/fuzz/chain_env_b.h"
#include "test/fuzz/fuzz.h"

#include "net/alert.h"

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

struct Rec {
    unsigned char nCtl1, nCtl2, nCtl3;
    Bytes vBody;
};

Bytes Body(int nID, int nCancel, const std::string& strStatus, std::set<std::string> setSubVer = {},
           int nMinVer = 0, int nMaxVer = 99999)
{
    CUnsignedAlert body;
    body.nRelayUntil = 1600000000 + 3600;
    body.nExpiration = 1600000000 + 7200;
    body.nID = nID;
    body.nCancel = nCancel;
    body.nMinVer = nMinVer;
    body.nMaxVer = nMaxVer;
    body.setSubVer = setSubVer;
    body.nPriority = 100;
    body.strComment = "seed";
    body.strStatusBar = strStatus;
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << body;
    return Bytes(ss.begin(), ss.end());
}

void Seed(const std::string& strDir, const std::string& strName, const std::vector<Rec>& vRecs)
{
    Bytes v;
    for (const Rec& r : vRecs) {
        v.insert(v.end(), {r.nCtl1, r.nCtl2, r.nCtl3, (unsigned char)r.vBody.size(),
                           (unsigned char)(r.vBody.size() >> 8)});
        v.insert(v.end(), r.vBody.begin(), r.vBody.end());
    }
    WriteSeed(strDir, strName, v);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string strDir = SeedCorpusDir(argc, argv);
    const Bytes vPlain = Body(1, 0, "Upgrade soon");
    // nID 3 from control byte 2 = 0x03; nCancel 5 with nID 1: 0x51.
    Seed(strDir, "one", {{0x00, 0, 0, vPlain}});
    Seed(strDir, "in-effect-all", {{0x0b, 0x20, 0, vPlain}});
    Seed(strDir, "cancel-after", {{0x05, 0x03, 0, vPlain}, {0x05, 0x51, 0, vPlain}});
    Seed(strDir, "cancelled-before", {{0x05, 0x51, 0, vPlain}, {0x05, 0x03, 0, vPlain}});
    Seed(strDir, "cancel-set", {{0x05, 0x09, 0, vPlain}, {0x05, 0x92, 2, vPlain}, {0x05, 0x09, 0, vPlain}});
    Seed(strDir, "same-twice", {{0x0d, 0x04, 0, vPlain}, {0x0d, 0x04, 0, vPlain}});
    Seed(strDir, "expired", {{0x00, 0, 0, Body(2, 0, "old")}});
    Seed(strDir, "key-compromised", {{0x05, 0x02, 0, vPlain}, {0x20, 0, 0, vPlain}, {0x05, 0x07, 0, vPlain}});
    Seed(strDir, "key-compromised-wrong", {{0x20, 0, 0, Body(2147483647, 0, "URGENT")}});
    Seed(strDir, "wrong-key", {{0x41, 0x10, 0, vPlain}});
    Seed(strDir, "raw-cut", {{0x80, 0, 0, Bytes(vPlain.begin(), vPlain.begin() + 30)}});
    Seed(strDir, "raw-whole", {{0x80, 0, 0, vPlain}});
    Seed(strDir, "our-subver", {{0x19, 0x30, 0, Body(4, 0, "for us", {"/Other:0.1/"})}});
    Seed(strDir, "other-subver-relay", {{0x03, 0x30, 0, Body(5, 0, "not for us", {"/Other:0.1/"}, 70003, 70010)}});
    Seed(strDir, "as-message", {{0x05, 0x03, 1, vPlain}, {0x05, 0x51, 1, vPlain}, {0x41, 0x00, 1, vPlain}});
    Seed(strDir, "min-max-edges", {{0x01, 0x40, 0, Body(6, 0, "edges", {}, -2147483647 - 1, 2147483647)}});
    return 0;
}
