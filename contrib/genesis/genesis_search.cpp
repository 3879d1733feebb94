// Finds the nonce of each network's genesis block: the lowest nonce from 0
// up whose scrypt header hash meets the genesis target. The blocks come from
// CreateGenesisBlock, so the result holds for whatever inputs are configured;
// the nonces it finds there are ignored. Prints the values to configure.
//
//   genesis_search [threads]      (default: one per core)

#include "main.h"
#include "scrypt.h"
#include "serialize.h"
#include "version.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const size_t HEADER_BYTES = 80;
const size_t NONCE_OFFSET = 76;
// Nonces a worker claims at a time.
const uint64 CHUNK = 1024;

struct Search {
    unsigned char header[HEADER_BYTES];
    uint256 target;
    std::atomic<uint64> nNext{0};
    std::mutex mutex;
    uint64 nFound = std::numeric_limits<uint64>::max();

    uint64 Found()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return nFound;
    }
    void Offer(uint64 nNonce)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (nNonce < nFound)
            nFound = nNonce;
    }
};

void Work(Search& search)
{
    const int nWays = scrypt_best_ways();
    std::vector<char> scratch(SCRYPT_MULTI_SCRATCHPAD_SIZE);
    std::vector<unsigned char> inputs(HEADER_BYTES * nWays);
    std::vector<unsigned char> outputs(32 * nWays);
    for (int i = 0; i < nWays; i++)
        std::memcpy(&inputs[HEADER_BYTES * i], search.header, HEADER_BYTES);

    while (true) {
        const uint64 nStart = search.nNext.fetch_add(CHUNK);
        // Every chunk below a found nonce is searched to its end, so the
        // lowest nonce wins whatever the thread timing.
        if (nStart > search.Found() || nStart + CHUNK > (uint64)std::numeric_limits<unsigned int>::max())
            return;
        for (uint64 nBase = nStart; nBase < nStart + CHUNK; nBase += nWays) {
            const int n = (int)std::min<uint64>(nWays, nStart + CHUNK - nBase);
            for (int i = 0; i < n; i++) {
                const unsigned int nNonce = (unsigned int)(nBase + i);
                unsigned char* p = &inputs[HEADER_BYTES * i + NONCE_OFFSET];
                for (int b = 0; b < 4; b++)
                    p[b] = (unsigned char)(nNonce >> (8 * b));
            }
            scrypt_1024_1_1_256_multi((const char*)inputs.data(), (char*)outputs.data(), n, scratch.data());
            for (int i = 0; i < n; i++) {
                uint256 hash;
                std::memcpy(hash.begin(), &outputs[32 * i], 32);
                if (hash <= search.target)
                    search.Offer(nBase + i);
            }
        }
    }
}

unsigned int FindNonce(const CBlockHeader& header, unsigned int nThreads)
{
    Search search;
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << header;
    if (ss.size() != HEADER_BYTES) {
        std::fprintf(stderr, "header is %u bytes, not 80\n", (unsigned int)ss.size());
        std::exit(1);
    }
    std::memcpy(search.header, &ss[0], HEADER_BYTES);
    search.target = CBigNum().SetCompact(header.nBits).getuint256();

    std::vector<std::thread> threads;
    for (unsigned int i = 0; i < nThreads; i++)
        threads.emplace_back(Work, std::ref(search));
    for (std::thread& t : threads)
        t.join();

    const uint64 nFound = search.Found();
    if (nFound > std::numeric_limits<unsigned int>::max()) {
        std::fprintf(stderr, "no nonce meets the target\n");
        std::exit(1);
    }
    return (unsigned int)nFound;
}

} // namespace

int main(int argc, char* argv[])
{
    unsigned int nThreads = std::thread::hardware_concurrency();
    if (argc > 1)
        nThreads = (unsigned int)std::atoi(argv[1]);
    if (nThreads == 0)
        nThreads = 1;

    uint256 hashMerkleRoot;
    uint256 hashGenesis[2];
    unsigned int nNonce[2];
    for (int fTest = 0; fTest <= 1; fTest++) {
        CBlock block = CreateGenesisBlock(fTest != 0);
        hashMerkleRoot = block.hashMerkleRoot;
        block.nNonce = FindNonce(block, nThreads);
        if (!CheckProofOfWork(block.GetWorkHash(), block.nBits)) {
            std::fprintf(stderr, "nonce %u fails the proof-of-work check\n", block.nNonce);
            return 1;
        }
        nNonce[fTest] = block.nNonce;
        hashGenesis[fTest] = block.GetHash();
        std::printf("%s network: nonce %u, hash %s, proof-of-work hash %s\n", fTest ? "test" : "main",
                    block.nNonce, hashGenesis[fTest].GetHex().c_str(), block.GetWorkHash().GetHex().c_str());
    }

    std::printf("\nstatic const unsigned int GENESIS_NONCE_MAIN = %u;\n", nNonce[0]);
    std::printf("static const unsigned int GENESIS_NONCE_TESTNET = %u;\n", nNonce[1]);
    std::printf("static const char GENESIS_MERKLE_ROOT_HEX[] = \"%s\";\n", hashMerkleRoot.GetHex().c_str());
    std::printf("static const char GENESIS_HASH_MAIN_HEX[] = \"%s\";\n", hashGenesis[0].GetHex().c_str());
    std::printf("static const char GENESIS_HASH_TESTNET_HEX[] = \"%s\";\n", hashGenesis[1].GetHex().c_str());
    return 0;
}
