// What a signature commits to, the strict encodings of signatures and keys,
// the one signature check of the script language and its cache.

#include "script/script.h"

#include "crypto/hash.h"
#include "primitives/transaction.h"
#include "support/util.h"

#include <boost/thread/locks.hpp>

#include <cstdint>
#include <limits>

namespace {

// The digest of a rule that has nothing to sign.
uint256 One()
{
    return uint256(1);
}

inline void WriteLE32(CHashWriter& ss, uint32_t n)
{
    const unsigned char b[4] = {(unsigned char)n, (unsigned char)(n >> 8), (unsigned char)(n >> 16),
                                (unsigned char)(n >> 24)};
    ss.write((const char*)b, 4);
}

inline void WriteOutPoint(CHashWriter& ss, const COutPoint& prevout)
{
    ss.write((const char*)prevout.txid.begin(), 32);
    WriteLE32(ss, prevout.n);
}

// The signed script as it is hashed: its length, then its bytes less every
// OP_CODESEPARATOR that is an operation of its own. Separators inside push
// data stay, and so does everything after an operation that does not parse.
void WriteSignedScript(CHashWriter& ss, const CScript& script)
{
    // Where the separators sit, found in one parse.
    unsigned int nSeparators = 0;
    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator pend = script.end();
    opcodetype opcode;
    while (pc < pend) {
        if (!script.GetOp(pc, opcode))
            break;
        if (opcode == OP_CODESEPARATOR)
            nSeparators++;
    }

    WriteCompactSize(ss, script.size() - nSeparators);
    if (nSeparators == 0) {
        if (!script.empty())
            ss.write((const char*)script.data(), script.size());
        return;
    }

    CScript::const_iterator pwritten = script.begin();
    pc = script.begin();
    while (pc < pend) {
        const CScript::const_iterator pop = pc;
        if (!script.GetOp(pc, opcode))
            break;
        if (opcode == OP_CODESEPARATOR) {
            if (pop > pwritten)
                ss.write((const char*)&*pwritten, pop - pwritten);
            pwritten = pc;
        }
    }
    if (pend > pwritten)
        ss.write((const char*)&*pwritten, pend - pwritten);
}

} // namespace

// The bytes hashed are those of a copy of the transaction in which every
// input script is empty except input nIn's, which holds scriptSigned without
// its separators, trimmed by the hash type, followed by the hash type as four
// bytes. They are written straight into the hasher: no copy is built.
uint256 SignatureHash(const CScript& scriptSigned, const CTransaction& txTo, unsigned int nIn, int nSigHashType)
{
    if (nIn >= txTo.vin.size()) {
        error("SignatureHash() : nIn=%d out of range", (int)nIn);
        return One();
    }

    const int nBase = nSigHashType & 0x1f;
    const bool fNone = nBase == HASHTYPE_NONE;
    const bool fSingle = nBase == HASHTYPE_SINGLE;
    const bool fAnyoneCanPay = (nSigHashType & HASHTYPE_ANYONECANPAY) != 0;

    if (fSingle && nIn >= txTo.vout.size()) {
        error("SignatureHash() : nOut=%d out of range", (int)nIn);
        return One();
    }

    // Version 0: no field of a transaction depends on the stream version.
    CHashWriter ss(STREAM_HASH, 0);
    WriteLE32(ss, (uint32_t)txTo.nVersion);

    if (fAnyoneCanPay) {
        // Input nIn alone, as the only input.
        WriteCompactSize(ss, 1);
        const CTxIn& txin = txTo.vin[nIn];
        WriteOutPoint(ss, txin.prevout);
        WriteSignedScript(ss, scriptSigned);
        WriteLE32(ss, txin.nSequence);
    } else {
        const unsigned int nInputs = txTo.vin.size();
        WriteCompactSize(ss, nInputs);
        for (unsigned int i = 0; i < nInputs; i++) {
            const CTxIn& txin = txTo.vin[i];
            WriteOutPoint(ss, txin.prevout);
            if (i == nIn) {
                WriteSignedScript(ss, scriptSigned);
                WriteLE32(ss, txin.nSequence);
            } else {
                const unsigned char chEmpty = 0;
                ss.write((const char*)&chEmpty, 1);
                // NONE and SINGLE let the other inputs be replaced.
                WriteLE32(ss, (fNone || fSingle) ? 0 : txin.nSequence);
            }
        }
    }

    if (fNone) {
        WriteCompactSize(ss, 0);
    } else if (fSingle) {
        // The outputs up to nIn, all but the last of them null.
        WriteCompactSize(ss, (uint64)nIn + 1);
        static const unsigned char vchNullOut[9] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
        for (unsigned int i = 0; i < nIn; i++)
            ss.write((const char*)vchNullOut, sizeof(vchNullOut));
        ss << txTo.vout[nIn];
    } else {
        ss << txTo.vout;
    }

    WriteLE32(ss, txTo.nLockTime);
    WriteLE32(ss, (uint32_t)nSigHashType);
    return ss.GetHash();
}

bool IsCanonicalPubKey(const std::vector<unsigned char>& vchPubKey)
{
    if (vchPubKey.size() < 33)
        return error("Non-canonical public key: too short");
    if (vchPubKey[0] == 0x04) {
        if (vchPubKey.size() != 65)
            return error("Non-canonical public key: invalid length for uncompressed key");
    } else if (vchPubKey[0] == 0x02 || vchPubKey[0] == 0x03) {
        if (vchPubKey.size() != 33)
            return error("Non-canonical public key: invalid length for compressed key");
    } else {
        return error("Non-canonical public key: compressed nor uncompressed");
    }
    return true;
}

bool IsCanonicalSignature(const std::vector<unsigned char>& vchSig)
{
    // A DER signature (0x30 len 0x02 lenR R 0x02 lenS S) and one hash-type byte.
    const size_t nSize = vchSig.size();
    if (nSize < 9)
        return error("Non-canonical signature: too short");
    if (nSize > 73)
        return error("Non-canonical signature: too long");
    const unsigned char nHashType = vchSig[nSize - 1] & 0x7f;
    if (nHashType < HASHTYPE_ALL || nHashType > HASHTYPE_SINGLE)
        return error("Non-canonical signature: unknown hashtype byte");
    if (vchSig[0] != 0x30)
        return error("Non-canonical signature: wrong type");
    if (vchSig[1] != nSize - 3)
        return error("Non-canonical signature: wrong length marker");
    const size_t nLenR = vchSig[3];
    if (5 + nLenR >= nSize)
        return error("Non-canonical signature: S length misplaced");
    const size_t nLenS = vchSig[5 + nLenR];
    if (nLenR + nLenS + 7 != nSize)
        return error("Non-canonical signature: R+S length mismatch");

    const unsigned char* R = &vchSig[4];
    if (R[-2] != 0x02)
        return error("Non-canonical signature: R value type mismatch");
    if (nLenR == 0)
        return error("Non-canonical signature: R length is zero");
    if (R[0] & 0x80)
        return error("Non-canonical signature: R value negative");
    if (nLenR > 1 && (R[0] == 0x00) && !(R[1] & 0x80))
        return error("Non-canonical signature: R value excessively padded");

    const unsigned char* S = &vchSig[6 + nLenR];
    if (S[-2] != 0x02)
        return error("Non-canonical signature: S value type mismatch");
    if (nLenS == 0)
        return error("Non-canonical signature: S length is zero");
    if (S[0] & 0x80)
        return error("Non-canonical signature: S value negative");
    if (nLenS > 1 && (S[0] == 0x00) && !(S[1] & 0x80))
        return error("Non-canonical signature: S value excessively padded");

    return true;
}

bool CheckSig(std::vector<unsigned char> vchSig, const std::vector<unsigned char>& vchPubKey,
              const CScript& scriptSigned, const CTransaction& txTo, unsigned int nIn, int nSigHashType, int flags)
{
    const CPubKey pubkey(vchPubKey);
    if (!pubkey.IsValid())
        return false;

    if (vchSig.empty())
        return false;
    const int nHashType = vchSig.back();
    if (nSigHashType != 0 && nHashType != nSigHashType)
        return false;
    vchSig.pop_back();

    const uint256 sighash = SignatureHash(scriptSigned, txTo, nIn, nHashType);

    CSignatureCache& cache = CSignatureCache::Instance();
    if (cache.Contains(sighash, vchSig, pubkey))
        return true;

    if (!pubkey.Verify(sighash, vchSig))
        return false;

    if (!(flags & EVAL_NOCACHE))
        cache.Set(sighash, vchSig, pubkey);
    return true;
}

//
// Signature cache
//

CSignatureCache& CSignatureCache::Instance()
{
    static CSignatureCache signatureCache;
    return signatureCache;
}

int64 CSignatureCache::GetMaxEntries()
{
    int64 nMax = nMaxEntries.load(std::memory_order_acquire);
    if (nMax >= 0)
        return nMax;
    int64 nRead = GetArg("-maxsigcachesize", 50000);
    if (nRead < 0)
        nRead = 0;
    // Threads that race here read the same option; the first one's value stays.
    if (nMaxEntries.compare_exchange_strong(nMax, nRead, std::memory_order_acq_rel))
        return nRead;
    return nMax;
}

bool CSignatureCache::Contains(const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubKey)
{
    if (nEntries.load(std::memory_order_acquire) == 0)
        return false;
    boost::shared_lock<boost::shared_mutex> lock(cs_SigCache);
    return setVerified.find(std::tie(hash, vchSig, pubKey)) != setVerified.end();
}

void CSignatureCache::Set(const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubKey)
{
    const int64 nMax = GetMaxEntries();
    if (nMax <= 0)
        return;

    boost::unique_lock<boost::shared_mutex> lock(cs_SigCache);

    // Random eviction: an attacker who fills the cache cannot choose which
    // entries go.
    while ((int64)setVerified.size() > nMax) {
        const sigdata_type probe(GetRandHash(), std::vector<unsigned char>(), CPubKey());
        std::set<sigdata_type, std::less<> >::iterator it = setVerified.lower_bound(probe);
        if (it == setVerified.end())
            it = setVerified.begin();
        setVerified.erase(it);
    }

    setVerified.emplace(hash, vchSig, pubKey);
    nEntries.store(setVerified.size(), std::memory_order_release);
}

void CSignatureCache::ResetForTest()
{
    CSignatureCache& cache = Instance();
    boost::unique_lock<boost::shared_mutex> lock(cache.cs_SigCache);
    cache.setVerified.clear();
    cache.nEntries.store(0, std::memory_order_release);
    cache.nMaxEntries.store(-1, std::memory_order_release);
}
