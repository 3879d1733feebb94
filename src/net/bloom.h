// Bloom filters that light clients load into a peer connection, so that only
// the transactions they care about are relayed to them.
#ifndef QUILLMARK_NET_BLOOM_H
#define QUILLMARK_NET_BLOOM_H

#include "support/serialize.h"
#include "support/uint256.h"

#include <vector>

class COutPoint;
class CTransaction;

// Bounds on what a peer may load: they cap the hashing work one filter can
// cause per transaction.
static const unsigned int MAX_BLOOM_FILTER_SIZE = 36000; // bytes
static const unsigned int MAX_HASH_FUNCS = 50;

// What a matched output adds to the filter (low two bits of nUpdateFlags).
enum bloomflags {
    FILTER_UPDATE_NONE = 0,
    FILTER_UPDATE_ALL = 1,
    // Only outputs paying to a public key or a multisignature script: their
    // spends do not repeat the matched data, pay-to-key-hash spends do.
    FILTER_UPDATE_PUBKEY_ONLY = 2,
    FILTER_UPDATE_MASK = 3,
};

class CBloomFilter
{
private:
    std::vector<unsigned char> vchBits;
    // Memory only: every bit set (matches everything) / no bit set (matches
    // nothing). Both short-cut the hashing.
    bool fFull;
    bool fEmpty;
    unsigned int nHashCount;
    unsigned int nSeedTweak;
    unsigned char nUpdateFlags;

    unsigned int Hash(unsigned int nHashNum, const std::vector<unsigned char>& vDataToHash) const;

public:
    // Matches everything: what a peer gets until it loads a filter.
    CBloomFilter();

    // Sized for nElements at false-positive rate nFPRate (0 < rate < 1),
    // within the limits above.
    CBloomFilter(unsigned int nElements, double nFPRate, unsigned int nTweak, unsigned char nFlagsIn);

    void insert(const std::vector<unsigned char>& vKey);
    void insert(const COutPoint& outpoint);
    void insert(const uint256& hash);

    bool contains(const std::vector<unsigned char>& vKey) const;
    bool contains(const COutPoint& outpoint) const;
    bool contains(const uint256& hash) const;

    bool IsWithinSizeConstraints() const;

    void UpdateEmptyFull();

    // Whether the transaction (with its hash) matches; matched outputs may
    // be added as outpoints, so this changes the filter.
    bool IsRelevantAndUpdate(const CTransaction& tx, const uint256& hash);

    // The full and empty flags are not carried: a read recomputes them, so
    // a filter just read never hashes into an array of zero length.
    IMPLEMENT_SERIALIZE(
        READWRITE(vchBits);
        READWRITE(nHashCount);
        READWRITE(nSeedTweak);
        READWRITE(nUpdateFlags);
        if (fRead)
            UpdateEmptyFull();)
};

#endif
