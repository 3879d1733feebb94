// Finds the nonce of each network's genesis block: the lowest nonce from 0
// up whose scrypt header hash meets the genesis target. The blocks come from
// CreateGenesisBlock, so the result holds for whatever inputs are configured;
// the nonces it finds there are ignored. Prints the values to configure.
//
//   genesis_search [threads]      (default: one per core)

#include "../common/nonce_search.h"

#include "chain/main.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Nonces a worker claims at a time.
const uint64 CHUNK = 1024;

unsigned int FindNonce(const CBlockHeader& header, unsigned int nThreads)
{
    unsigned int nNonce = 0;
    uint64 nHashes = 0;
    if (!NonceSearch(header, nThreads, CHUNK).Run(nNonce, nHashes)) {
        std::fprintf(stderr, "no nonce meets the target\n");
        std::exit(1);
    }
    return nNonce;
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
