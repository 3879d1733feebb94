// Writes the seeds of fuzz_recover into the directory given: compact
// signatures by the fixture chain's keys, compressed and not, over a few
// messages, the empty one and a long one included, and signatures whose r
// or s stand at the edges of their range (recovery ids 2 and 1).
#include "test/fuzz/fuzz.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/fixture_chain_data.h"

#include <algorithm>
#include <cassert>
#include <string>

int main(int argc, char** argv)
{
    const std::string strDir = SeedCorpusDir(argc, argv);
    const std::string vstrMessages[] = {"", "Quillmark Signed Message:\n",
                                        std::string(300, 'm') + std::string("\0\xff\n", 3)};
    int nKey = 0;
    for (const FixtureKeyRow& row : FIXTURE_KEY_ROWS) {
        const std::vector<unsigned char> vchSecret = ParseHex(row.pszSecretHex);
        for (int nForm = 0; nForm < 2; nForm++) {
            CKey key;
            key.Set(vchSecret.begin(), vchSecret.end(), nForm == 1);
            assert(key.IsValid());
            int nMessage = 0;
            for (const std::string& strMessage : vstrMessages) {
                CHashWriter ss(STREAM_HASH, 0);
                ss << strMessageMagic << strMessage;
                const uint256 hash = ss.GetHash();
                std::vector<unsigned char> vch;
                const bool fSigned = key.SignCompact(hash, vch);
                assert(fSigned && vch.size() == 65);
                (void)fSigned;
                CPubKey pubkey;
                const bool fRecovered = pubkey.RecoverCompact(hash, vch);
                assert(fRecovered && pubkey == key.GetPubKey());
                (void)fRecovered;
                vch.insert(vch.end(), strMessage.begin(), strMessage.end());
                WriteSeed(strDir, strprintf("key%d-%s-msg%d", nKey, nForm ? "compressed" : "uncompressed", nMessage++),
                          vch);
            }
        }
        nKey++;
    }

    // The edges of r and s: 0, 1, n - 1, n, above n, all ones; recovery
    // id 2 needs r + n below the field prime.
    const std::vector<unsigned char> vchOrder =
        ParseHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    const std::vector<std::vector<unsigned char> > vEdges = {
        std::vector<unsigned char>(32, 0), ParseHex("0000000000000000000000000000000000000000000000000000000000000001"),
        ParseHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"), vchOrder,
        ParseHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142"), std::vector<unsigned char>(32, 0xff),
        ParseHex("000000000000000000000000000000014551231950b75fc4402da1722fc9baed")};
    int nEdge = 0;
    for (const std::vector<unsigned char>& vchEdge : vEdges) {
        for (int nPart = 0; nPart < 2; nPart++) {
            for (int nHeader : {29, 32}) {
                std::vector<unsigned char> vch(65, 0x11);
                vch[0] = (unsigned char)nHeader;
                std::copy(vchEdge.begin(), vchEdge.end(), vch.begin() + 1 + 32 * nPart);
                const std::string strMessage = "edge";
                vch.insert(vch.end(), strMessage.begin(), strMessage.end());
                WriteSeed(strDir, strprintf("edge%d-%s-h%d", nEdge, nPart ? "s" : "r", nHeader), vch);
            }
        }
        nEdge++;
    }
    return 0;
}
