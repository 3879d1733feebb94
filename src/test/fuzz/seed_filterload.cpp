// Writes the seeds of fuzz_filterload: filters sized by the product's own
// constructor and filled with what the fixture chain's transactions carry
// (key hashes, public keys, txids, outpoints), one per update mode, and
// the corner filters: no bytes, all zero, all set, no hash functions, and
// the largest within the caps; some followed by insert and test operations.
#include "test/fuzz/chain_env_b.h"
#include "test/fuzz/fuzz.h"

#include "crypto/key.h"
#include "net/bloom.h"
#include "test/common/fixture_chain_data.h"

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Raw(const Bytes& vBits, unsigned int nHashFuncs, unsigned int nTweak, unsigned char nFlags)
{
    return FuzzPayload(vBits, nHashFuncs, nTweak, nFlags);
}

Bytes Cat(const Bytes& a, const Bytes& b)
{
    Bytes v(a);
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string strDir = SeedCorpusDir(argc, argv);
    const std::vector<CBlock>& vBlocks = FuzzFixtureBlocks();

    std::vector<CKey> vKeys;
    for (const FixtureKeyRow& row : FIXTURE_KEY_ROWS) {
        const Bytes vSecret = ParseHex(row.pszSecretHex);
        vKeys.emplace_back();
        vKeys.back().Set(vSecret.begin(), vSecret.end(), row.fCompressed);
    }

    const char* const apszMode[] = {"none", "all", "pubkey-only", "mask"};
    for (unsigned char nFlags = 0; nFlags < 4; nFlags++) {
        // One key's hash: its coins and (with updates) their spends match.
        for (size_t k = 0; k < vKeys.size(); k++) {
            CBloomFilter filter(4, 0.001, 0x1000 + (unsigned int)k, nFlags);
            const CKeyID id = vKeys[k].GetPubKey().GetID();
            filter.insert(Bytes(id.begin(), id.end()));
            WriteSeed(strDir, std::string("keyhash-") + apszMode[nFlags] + "-" + std::to_string(k),
                          FuzzPayload(filter));
        }
        // A public key, as pay-to-key outputs and signature scripts carry it.
        CBloomFilter filterKey(2, 0.0001, 7, nFlags);
        filterKey.insert(vKeys[1].GetPubKey().Raw());
        WriteSeed(strDir, std::string("pubkey-") + apszMode[nFlags], FuzzPayload(filterKey));
    }

    // A txid and an outpoint of the fixture.
    CBloomFilter filterTx(2, 0.01, 99, FILTER_UPDATE_ALL);
    filterTx.insert(vBlocks[6].vtx[1].GetHash());
    filterTx.insert(COutPoint(vBlocks[5].vtx[1].GetHash(), 1));
    WriteSeed(strDir, "txid-outpoint", FuzzPayload(filterTx));

    // Corners.
    WriteSeed(strDir, "no-bytes", Raw(Bytes(), 5, 0, 0));
    WriteSeed(strDir, "all-zero", Raw(Bytes(64, 0), 5, 0, 1));
    WriteSeed(strDir, "all-set", Raw(Bytes(64, 0xff), 5, 0, 1));
    WriteSeed(strDir, "no-hash-functions", Raw(Bytes(64, 0x0f), 0, 0, 1));
    WriteSeed(strDir, "largest", Raw(Bytes(MAX_BLOOM_FILTER_SIZE, 0), MAX_HASH_FUNCS, 3, 2));
    WriteSeed(strDir, "too-many-functions", Raw(Bytes(8, 0), MAX_HASH_FUNCS + 1, 0, 0));
    WriteSeed(strDir, "long-size-form", Bytes{0xfd, 0x02, 0x00, 0x10, 0x20, 3, 0, 0, 0, 1, 0, 0, 0, 1});

    // Followed by operations: inserts of data and of fixture items, tests.
    const Bytes vOps{0x00, 4, 'a', 'b', 'c', 'd', 0x01, 4, 'a', 'b', 'c', 'd', 0x02, 5, 0x07, 9, 0x03, 12, 0x01, 2, 1, 2};
    WriteSeed(strDir, "ops-all-zero", Cat(Raw(Bytes(32, 0), 3, 0, 1), vOps));
    WriteSeed(strDir, "ops-keyhash", Cat(FuzzPayload(filterTx), vOps));
    return 0;
}
