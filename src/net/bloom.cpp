/*
 * Keeps a set of keys as a bit array in which each key sets up to nHashCount bits, so a key that
 * was inserted is found again while a foreign key may match by chance. The outpoint and hash
 * overloads turn their argument into bytes and hand it to the byte-vector versions of insert and
 * contains, which both pick their bits through Hash. IsRelevantAndUpdate runs a transaction
 * through contains and may insert outpoints as it goes. fFull must be tested before fEmpty and
 * before hashing, because a filter read with no bytes has both flags set.
 */
#include "net/bloom.h"

#include "crypto/hash.h"
#include "primitives/transaction.h"
#include "script/script.h"

#include <algorithm>
#include <cmath>
#include <cstring>

static const double LN2 = 0.6931471805599453;

CBloomFilter::CBloomFilter()
    : fFull(true), fEmpty(false), nHashCount(0), nSeedTweak(0), nUpdateFlags(FILTER_UPDATE_NONE)
{
}

CBloomFilter::CBloomFilter(unsigned int nElements, double nFPRate, unsigned int nTweak, unsigned char nFlagsIn)
    : fFull(false), fEmpty(false), nHashCount(0), nSeedTweak(nTweak), nUpdateFlags(nFlagsIn)
{
    // Clamp while still a double: converting a value out of range (a huge
    // count, or a rate at or beyond the bounds) to an integer is undefined.
    const double dBits = -1.0 / (LN2 * LN2) * nElements * std::log(nFPRate);
    unsigned int nBytes;
    // Written as a negation so that NaN lands here too: nElements 0 with rate 0 multiplies zero by
    // infinity, and a comparison with NaN is false.
    if (!(dBits <= MAX_BLOOM_FILTER_SIZE * 8.0))
        nBytes = MAX_BLOOM_FILTER_SIZE;
    else if (dBits > 0)
        nBytes = (unsigned int)dBits / 8;
    else
        nBytes = 0;
    vchBits.assign(nBytes, 0);

    // No elements leaves no bits to share out; the division below would
    // otherwise be by zero.
    if (nElements > 0) {
        // Ten elements at rate 0.01 need about 95.85 bits, cut to 95 and then to 11 bytes. 88 / 10
        // is 8 in whole numbers, times LN2 is about 5.5, so nHashCount becomes 5.
        const double dHashes = (nBytes * 8 / nElements) * LN2;
        nHashCount = std::min((unsigned int)dHashes, MAX_HASH_FUNCS);
    }
}

// Needs a non-empty vchBits, since the remainder is taken by its bit count. Callers see to it by
// returning early on fFull; a filter constructed with no bytes has nHashCount 0 and never gets
// here.
inline unsigned int CBloomFilter::Hash(unsigned int nHashNum, const std::vector<unsigned char>& vDataToHash) const
{
    // Each further function's seed lies 73,087,083 lower, wrapping.
    return MurmurHash3(nHashNum * 0xFBA4C795u + nSeedTweak, vDataToHash) % (unsigned int)(vchBits.size() * 8);
}

void CBloomFilter::insert(const std::vector<unsigned char>& vKey)
{
    if (fFull)
        return;
    for (unsigned int i = 0; i < nHashCount; i++) {
        const unsigned int nIndex = Hash(i, vKey);
        // Bit index 19 is byte 2 (19 >> 3), bit 3 (19 & 7).
        vchBits[nIndex >> 3] |= (unsigned char)(1 << (nIndex & 7));
    }
    fEmpty = false;
}

// The outpoint's serialized form: the txid, then n little-endian.
static std::vector<unsigned char> OutPointBytes(const COutPoint& outpoint)
{
    std::vector<unsigned char> v(36);
    std::memcpy(v.data(), outpoint.txid.begin(), 32);
    for (int i = 0; i < 4; i++)
        v[32 + i] = (unsigned char)(outpoint.n >> (8 * i));
    return v;
}

void CBloomFilter::insert(const COutPoint& outpoint)
{
    insert(OutPointBytes(outpoint));
}

void CBloomFilter::insert(const uint256& hash)
{
    insert(std::vector<unsigned char>(hash.begin(), hash.end()));
}

bool CBloomFilter::contains(const std::vector<unsigned char>& vKey) const
{
    if (fFull)
        return true;
    if (fEmpty)
        return false;
    for (unsigned int i = 0; i < nHashCount; i++) {
        const unsigned int nIndex = Hash(i, vKey);
        if (!(vchBits[nIndex >> 3] & (1 << (nIndex & 7))))
            return false;
    }
    return true;
}

bool CBloomFilter::contains(const COutPoint& outpoint) const
{
    // The flags are tested before the call as well, which spares building the byte vector when
    // they already decide the answer.
    if (fFull)
        return true;
    if (fEmpty)
        return false;
    return contains(OutPointBytes(outpoint));
}

bool CBloomFilter::contains(const uint256& hash) const
{
    if (fFull)
        return true;
    if (fEmpty)
        return false;
    return contains(std::vector<unsigned char>(hash.begin(), hash.end()));
}

bool CBloomFilter::IsWithinSizeConstraints() const
{
    return vchBits.size() <= MAX_BLOOM_FILTER_SIZE && nHashCount <= MAX_HASH_FUNCS;
}

void CBloomFilter::UpdateEmptyFull()
{
    bool fAllSet = true;
    bool fNoneSet = true;
    for (unsigned char c : vchBits) {
        fAllSet = fAllSet && c == 0xff;
        fNoneSet = fNoneSet && c == 0;
        if (!fAllSet && !fNoneSet)
            break;
    }
    // An empty array leaves both results true. As fFull is tested first, such a filter matches
    // everything and is never hashed into.
    fFull = fAllSet;
    fEmpty = fNoneSet;
}

bool CBloomFilter::IsRelevantAndUpdate(const CTransaction& tx, const uint256& hash)
{
    if (fFull)
        return true;
    if (fEmpty)
        return false;

    bool fFound = contains(hash);

    // One buffer for every push examined.
    std::vector<unsigned char> data;
    opcodetype opcode;
    // The loop goes on after a match, even one on the transaction's own hash, because each
    // matching output may have to add its own outpoint.
    for (unsigned int i = 0; i < tx.vout.size(); i++) {
        const CScript& script = tx.vout[i].scriptPubKey;
        CScript::const_iterator pc = script.begin();
        while (pc < script.end()) {
            // A script that cannot be parsed further ends the scan of this output only; matches in
            // its earlier pushes still count.
            if (!script.GetOp(pc, opcode, data))
                break;
            if (data.empty() || !contains(data))
                continue;
            fFound = true;
            // Both bits set (3) equals neither mode below, so it adds nothing, like
            // FILTER_UPDATE_NONE.
            const unsigned char nMode = nUpdateFlags & FILTER_UPDATE_MASK;
            if (nMode == FILTER_UPDATE_ALL) {
                insert(COutPoint(hash, i));
            } else if (nMode == FILTER_UPDATE_PUBKEY_ONLY) {
                txnouttype type;
                std::vector<std::vector<unsigned char> > vSolutions;
                if (Solver(script, type, vSolutions) && (type == TXNOUT_PUBKEY || type == TXNOUT_MULTISIG))
                    insert(COutPoint(hash, i));
            }
            break;
        }
    }

    if (fFound)
        return true;

    for (const CTxIn& txin : tx.vin) {
        // Finds a spend of an outpoint that an earlier matching transaction, or the peer, put into
        // the filter.
        if (contains(txin.prevout))
            return true;
        const CScript& script = txin.scriptSig;
        CScript::const_iterator pc = script.begin();
        while (pc < script.end()) {
            if (!script.GetOp(pc, opcode, data))
                break;
            if (!data.empty() && contains(data))
                return true;
        }
    }

    return false;
}
