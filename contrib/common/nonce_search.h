// The lowest-nonce search of the contrib miners: the lowest nonce from 0 up
// whose scrypt work hash meets the header's target, on several threads that
// claim the nonces in chunks.
#ifndef QUILLMARK_CONTRIB_NONCE_SEARCH_H
#define QUILLMARK_CONTRIB_NONCE_SEARCH_H

#include "crypto/bignum.h"
#include "crypto/scrypt.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/uint256.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

class NonceSearch
{
public:
    // The nonce in header is ignored; nChunk nonces are claimed at a time.
    NonceSearch(const CBlockHeader& header, unsigned int nThreads, uint64 nChunk)
        : header(header), nThreads(nThreads), nChunk(nChunk)
    {
        target = CBigNum().SetCompact(header.nBits).getuint256();
    }

    // The lowest nonce whose work hash meets the target; false when none
    // does. nHashesRet: the number of hashes it took.
    bool Run(unsigned int& nNonceRet, uint64& nHashesRet)
    {
        std::vector<std::thread> threads;
        for (unsigned int i = 0; i < nThreads; i++)
            threads.emplace_back([this] { Work(); });
        for (std::thread& t : threads)
            t.join();
        nHashesRet = nHashes;
        if (nFound > std::numeric_limits<unsigned int>::max())
            return false;
        nNonceRet = (unsigned int)nFound;
        return true;
    }

private:
    static const size_t NONCE_OFFSET = 76;

    const CBlockHeader header;
    const unsigned int nThreads;
    const uint64 nChunk;
    uint256 target;
    std::atomic<uint64> nNext{0};
    std::atomic<uint64> nHashes{0};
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
        nFound = std::min(nFound, nNonce);
    }

    void Work()
    {
        const int nWays = scrypt_best_ways();
        std::vector<char> scratch(SCRYPT_MULTI_SCRATCHPAD_SIZE);
        std::vector<char> inputs(CBlockHeader::HEADER_SIZE * nWays);
        std::vector<char> outputs(32 * nWays);
        for (int i = 0; i < nWays; i++)
            std::memcpy(&inputs[CBlockHeader::HEADER_SIZE * i], header.HeaderBytes(), CBlockHeader::HEADER_SIZE);

        while (true) {
            const uint64 nStart = nNext.fetch_add(nChunk);
            // Every chunk that starts below a found nonce is searched to its
            // end, so the lowest nonce wins whatever the thread timing.
            if (nStart > Found() || nStart + nChunk > (uint64)std::numeric_limits<unsigned int>::max())
                return;
            for (uint64 nBase = nStart; nBase < nStart + nChunk; nBase += nWays) {
                const int n = (int)std::min<uint64>(nWays, nStart + nChunk - nBase);
                for (int i = 0; i < n; i++) {
                    const unsigned int nNonce = (unsigned int)(nBase + i);
                    char* p = &inputs[CBlockHeader::HEADER_SIZE * i + NONCE_OFFSET];
                    for (int b = 0; b < 4; b++)
                        p[b] = (char)(unsigned char)(nNonce >> (8 * b));
                }
                scrypt_1024_1_1_256_multi(inputs.data(), outputs.data(), n, scratch.data());
                for (int i = 0; i < n; i++) {
                    uint256 hash;
                    std::memcpy(hash.begin(), &outputs[32 * i], 32);
                    if (hash <= target)
                        Offer(nBase + i);
                }
            }
            nHashes += nChunk;
        }
    }
};

#endif // QUILLMARK_CONTRIB_NONCE_SEARCH_H
