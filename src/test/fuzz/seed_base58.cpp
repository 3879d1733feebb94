// Writes the seeds of fuzz_base58 into the directory given: addresses and
// private-key texts of the fixture chain's keys on both networks, plain
// texts with leading ones and white space, and a few refused ones.
#include "test/fuzz/fuzz.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/util.h"
#include "test/common/fixture_chain_data.h"

#include <cassert>
#include <string>

namespace {

// Shared by main and Write, so main has to fill it before the first seed is written.
std::string strDir;

void Write(const std::string& strName, bool fTest, const std::string& strText)
{
    // The network goes in front of the text as one byte: 1 for a text made under fTestNet, 0 for
    // the others.
    std::vector<unsigned char> vch{(unsigned char)(fTest ? 1 : 0)};
    vch.insert(vch.end(), strText.begin(), strText.end());
    WriteSeed(strDir, strName, vch);
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    for (int nNet = 0; nNet < 2; nNet++) {
        // A global switch, set before the names and texts below are made. It stays true after the
        // loop, so the later seeds pass false themselves.
        fTestNet = nNet == 1;
        const std::string strNet = fTestNet ? "test-" : "main-";
        int i = 0;
        for (const FixtureKeyRow& row : FIXTURE_KEY_ROWS) {
            const std::vector<unsigned char> vch = ParseHex(row.pszSecretHex);
            CKey key;
            key.Set(vch.begin(), vch.end(), row.fCompressed);
            assert(key.IsValid());
            const CPubKey pubkey = key.GetPubKey();
            // The index steps once per key, so the three seeds of a key share a number, and main-0
            // and test-0 are the same key.
            const std::string strKey = strNet + std::to_string(i++);
            Write(strKey + "-keyhash", fTestNet, CVantrelAddress(pubkey.GetID()).ToString());
            const CScript script = CScript() << pubkey << OP_CHECKSIG;
            Write(strKey + "-scripthash", fTestNet,
                  CVantrelAddress(CScriptID(Hash160(script.begin(), script.end()))).ToString());
            Write(strKey + "-secret", fTestNet, CVantrelSecret(key).ToString());
        }
    }
    // Each leading zero byte becomes a '1' and the final 1 becomes '2', so the text is "112"
    // inside white space.
    const unsigned char vchZeros[] = {0, 0, 1};
    Write("leading-ones", false, "  " + EncodeBase58(vchZeros, vchZeros + 3) + " \n");
    Write("inner-space", false, "11 2");
    // The four characters that the Base58 alphabet leaves out.
    Write("not-alphabet", false, "0OIl");
    Write("empty", false, "");
    Write("long", false, std::string(60, 'z'));
    return 0;
}
