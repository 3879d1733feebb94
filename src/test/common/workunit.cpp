/*
 * Solves a getwork unit by brute force over the nonce. The data text is decoded and swapped into a
 * header, which the worker threads copy. They draw batch numbers from one atomic counter until it
 * reaches the lowest batch known to hold a solution, and the winning nonce is written back into
 * the decoded data.
 */
#include "test/common/workunit.h"

#include "chain/miner.h"
#include "crypto/scrypt.h"
#include "primitives/block.h"
#include "support/uint256.h"
#include "support/util.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Reverses each 4-byte group in place, 01 02 03 04 becoming 04 03 02 01, so a second call undoes
// the first.
void SwapWords(unsigned char* p, size_t nBytes)
{
    for (size_t i = 0; i + 4 <= nBytes; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

const unsigned long long NONCE_BATCHES = (1ULL << 32) / 256;

} // namespace

std::string SolveWorkUnit(const std::string& strDataHex, const std::string& strTargetHex, unsigned int nThreads)
{
    std::vector<unsigned char> vchData = ParseHex(strDataHex);
    const std::vector<unsigned char> vchTarget = ParseHex(strTargetHex);
    if (vchData.size() != 128 || vchTarget.size() != 32)
        return "";

    unsigned char header80[CBlockHeader::HEADER_SIZE];
    std::memcpy(header80, vchData.data(), sizeof(header80));
    SwapWords(header80, sizeof(header80));
    CBlockHeader header;
    std::memcpy((void*)&header, header80, sizeof(header80));
    uint256 hashTarget;
    std::memcpy(hashTarget.begin(), vchTarget.data(), 32);

    if (nThreads == 0)
        nThreads = std::max(1u, std::thread::hardware_concurrency());
    // 64 bits wide, so draws past the last batch cannot wrap round to batch 0.
    std::atomic<unsigned long long> nNextBatch(0);
    // The first solving batch: later batches need not be scanned.
    std::atomic<unsigned long long> nSolvedBatch(NONCE_BATCHES);
    std::mutex mutexBest;
    bool fSolved = false;
    unsigned int nBestNonce = 0;

    std::vector<std::thread> vThreads;
    for (unsigned int t = 0; t < nThreads; t++) {
        vThreads.emplace_back([&] {
            std::vector<char> vScratchpad(SCRYPT_MULTI_SCRATCHPAD_SIZE);
            while (true) {
                const unsigned long long nBatch = nNextBatch++;
                // Batches are handed out in ascending order, so those below a solved one are
                // already taken. If batch 5 solves while 3 is being scanned, 3 still finishes and
                // can replace its nonce.
                if (nBatch >= nSolvedBatch)
                    return;
                CBlockHeader h = header;
                h.nNonce = (unsigned int)(nBatch * 256);
                unsigned int nHashes = 0;
                if (!ScanHashBatch(h, hashTarget, vScratchpad.data(), nHashes))
                    continue;
                // Held to the end of the pass: it guards the best nonce and keeps the compare and
                // store on nSolvedBatch together, so that value only falls.
                std::lock_guard<std::mutex> lock(mutexBest);
                if (!fSolved || h.nNonce < nBestNonce) {
                    fSolved = true;
                    nBestNonce = h.nNonce;
                }
                if (nBatch < nSolvedBatch)
                    nSolvedBatch = nBatch;
            }
        });
    }
    for (std::thread& thr : vThreads)
        thr.join();
    if (!fSolved)
        return "";

    // Word 19 as the unit carries it: the nonce most significant byte first.
    vchData[76] = (unsigned char)(nBestNonce >> 24);
    // Nonce 0x01020304 is stored as 01 02 03 04, the word swap of the header's 04 03 02 01.
    vchData[77] = (unsigned char)(nBestNonce >> 16);
    vchData[78] = (unsigned char)(nBestNonce >> 8);
    vchData[79] = (unsigned char)nBestNonce;
    return HexStr(vchData);
}
