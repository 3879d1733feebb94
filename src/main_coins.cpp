/*
 * Packs amounts for storage, tracks which outputs of a transaction are unspent, and layers views
 * of those records. A lookup in a cache tries its own map first, then the view beneath, and keeps
 * what it finds. Changes stay in the cache until Flush hands the records and the tip down
 * together. The base view holds nothing, and the backed view passes each call on. No method here
 * takes a lock.
 */
#include "main_coins.h"

#include <cassert>
#include <typeinfo>
#include <utility>

//
// Amount compression
//

uint64 CTxOutCompressor::CompressAmount(uint64 n)
{
    if (n == 0)
        return 0;
    int e = 0;
    while ((n % 10) == 0 && e < 9) {
        n /= 10;
        e++;
    }
    // The loop stopped at a nonzero last digit, so d has nine values, not ten. 25000000 is 25 with
    // e = 6: d = 5, n = 2, and the code is 1 + (18 + 4) * 10 + 6 = 227.
    if (e < 9) {
        const int d = (int)(n % 10);
        assert(d >= 1 && d <= 9);
        n /= 10;
        return 1 + (n * 9 + d - 1) * 10 + e;
    }
    // With e at 9 the last digit may be zero, so n is kept whole: 5000000000 leaves n = 5 and
    // gives 1 + 4 * 10 + 9 = 50.
    return 1 + (n - 1) * 10 + 9;
}

uint64 CTxOutCompressor::DecompressAmount(uint64 x)
{
    if (x == 0)
        return 0;
    // Undoes CompressAmount step by step: 227 becomes 226, so e = 6 and x = 22; then d = 5 and x =
    // 2, so n = 25 and six zeros follow.
    x--;
    int e = (int)(x % 10);
    x /= 10;
    uint64 n = 0;
    if (e < 9) {
        const uint64 d = (x % 9) + 1;
        x /= 9;
        n = x * 10 + d;
    } else {
        n = x + 1;
    }
    while (e) {
        n *= 10;
        e--;
    }
    return n;
}

//
// CCoins
//

bool CCoins::SpendOutput(const COutPoint& out, CTxInUndo& undo)
{
    if (!IsAvailable(out.n))
        return false;
    undo = CTxInUndo(vout[out.n]);
    vout[out.n].SetNull();
    Cleanup();
    if (vout.empty()) {
        // The last unspent output went: the undo must be able to rebuild
        // the entry itself.
        undo.nHeight = nHeight;
        undo.fFromCoinbase = fFromCoinbase;
        undo.nVersion = nVersion;
    }
    return true;
}

// Sizes the bit mask for outputs 2 and up, eight to a byte. It adds to both counts, so the caller
// passes zeros. Trailing zero bytes are left out, inner ones are not: with only outputs 0 and 12
// unspent, nBytes is 2 and nNonzeroBytes is 1.
void CCoins::CalcMaskSize(unsigned int& nBytes, unsigned int& nNonzeroBytes) const
{
    unsigned int nLastUsedByte = 0;
    for (unsigned int b = 0; 2 + b * 8 < vout.size(); b++) {
        bool fZero = true;
        for (unsigned int i = 0; i < 8 && 2 + b * 8 + i < vout.size(); i++) {
            if (!vout[2 + b * 8 + i].IsNull()) {
                fZero = false;
                break;
            }
        }
        if (!fZero) {
            nLastUsedByte = b + 1;
            nNonzeroBytes++;
        }
    }
    nBytes += nLastUsedByte;
}

unsigned int CCoins::GetSerializeSize(int nType, int nVersion) const
{
    unsigned int nMaskSize = 0, nMaskCode = 0;
    CalcMaskSize(nMaskSize, nMaskCode);
    const bool fFirst = vout.size() > 0 && !vout[0].IsNull();
    const bool fSecond = vout.size() > 1 && !vout[1].IsNull();
    // A record with nothing unspent has no encoding: the code below relies on a nonzero mask byte
    // when both leading outputs are spent.
    assert(fFirst || fSecond || nMaskCode);
    // The low three bits hold the coinbase flag and the first two outputs; the rest counts nonzero
    // mask bytes, less one when neither of those outputs is unspent. Without coinbase, outputs 0
    // and 12 give 8 + 2 = 10; output 12 alone gives 0.
    const unsigned int nCode =
        8 * (nMaskCode - (fFirst || fSecond ? 0 : 1)) + (fFromCoinbase ? 1 : 0) + (fFirst ? 2 : 0) + (fSecond ? 4 : 0);
    unsigned int nSize = GetSizeOfVarInt<int>(this->nVersion) + GetSizeOfVarInt<unsigned int>(nCode) + nMaskSize;
    for (const CTxOut& out : vout)
        if (!out.IsNull())
            nSize += CTxOutCompressor(const_cast<CTxOut&>(out)).GetSerializeSize(nType, nVersion);
    return nSize + GetSizeOfVarInt<int>(nHeight);
}

//
// The empty view
//

bool CCoinsView::GetCoins(const uint256& txid, CCoins& coins) { return false; }
bool CCoinsView::SetCoins(const uint256& txid, const CCoins& coins) { return false; }
bool CCoinsView::HaveCoins(const uint256& txid) { return false; }
CBlockIndex* CCoinsView::GetBestBlock() { return nullptr; }
bool CCoinsView::SetBestBlock(CBlockIndex* pindex) { return false; }
bool CCoinsView::BatchWrite(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex) { return false; }
bool CCoinsView::GetStats(CCoinsStats& stats) { return false; }

//
// Forwarding
//

bool CCoinsViewBacked::GetCoins(const uint256& txid, CCoins& coins) { return pBacking->GetCoins(txid, coins); }
bool CCoinsViewBacked::SetCoins(const uint256& txid, const CCoins& coins) { return pBacking->SetCoins(txid, coins); }
bool CCoinsViewBacked::HaveCoins(const uint256& txid) { return pBacking->HaveCoins(txid); }
CBlockIndex* CCoinsViewBacked::GetBestBlock() { return pBacking->GetBestBlock(); }
bool CCoinsViewBacked::SetBestBlock(CBlockIndex* pindex) { return pBacking->SetBestBlock(pindex); }
bool CCoinsViewBacked::BatchWrite(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex)
{
    return pBacking->BatchWrite(mapCoins, pindex);
}
bool CCoinsViewBacked::GetStats(CCoinsStats& stats) { return pBacking->GetStats(stats); }

//
// The cache
//

CCoinsViewCache::CCoinsViewCache(CCoinsView& baseIn, bool fDummy) : CCoinsViewBacked(baseIn), pTipIndex(nullptr) {}

CCoinsViewCache::CCoinsViewCache(CCoinsViewCache& baseIn, bool fDummy)
    : CCoinsViewBacked(static_cast<CCoinsView&>(baseIn)), pTipIndex(nullptr)
{
}

std::map<uint256, CCoins>::iterator CCoinsViewCache::FetchCoins(const uint256& txid)
{
    std::map<uint256, CCoins>::iterator it = cacheCoins.lower_bound(txid);
    if (it != cacheCoins.end() && it->first == txid)
        return it;
    CCoins tmp;
    // A miss is not remembered: the map stays unchanged and the next lookup asks the backing view
    // again.
    if (!pBacking->GetCoins(txid, tmp))
        return cacheCoins.end();
    std::map<uint256, CCoins>::iterator ret = cacheCoins.emplace_hint(it, txid, CCoins());
    ret->second.swap(tmp);
    return ret;
}

bool CCoinsViewCache::GetCoins(const uint256& txid, CCoins& coins)
{
    std::map<uint256, CCoins>::iterator it = FetchCoins(txid);
    if (it == cacheCoins.end())
        return false;
    coins = it->second;
    return true;
}

// For a caller that knows the record exists. Edits through the reference change the cached record
// itself, and the reference dangles once Flush has emptied the map.
CCoins& CCoinsViewCache::GetCoins(const uint256& txid)
{
    std::map<uint256, CCoins>::iterator it = FetchCoins(txid);
    assert(it != cacheCoins.end());
    return it->second;
}

bool CCoinsViewCache::SetCoins(const uint256& txid, const CCoins& coins)
{
    cacheCoins[txid] = coins;
    return true;
}

bool CCoinsViewCache::HaveCoins(const uint256& txid)
{
    // Loads the record into the cache as a side effect, and tells only that there is one, not that
    // an output is unspent.
    return FetchCoins(txid) != cacheCoins.end();
}

CBlockIndex* CCoinsViewCache::GetBestBlock()
{
    if (pTipIndex == nullptr)
        pTipIndex = pBacking->GetBestBlock();
    return pTipIndex;
}

bool CCoinsViewCache::SetBestBlock(CBlockIndex* pindex)
{
    pTipIndex = pindex;
    return true;
}

bool CCoinsViewCache::BatchWrite(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex)
{
    for (const auto& item : mapCoins) {
        std::map<uint256, CCoins>::iterator it = cacheCoins.lower_bound(item.first);
        if (it != cacheCoins.end() && it->first == item.first)
            it->second = item.second;
        else
            cacheCoins.emplace_hint(it, item.first, item.second);
    }
    pTipIndex = pindex;
    return true;
}

// Takes over the records of a cache layered on this one; on equal keys the incoming record wins.
// What it displaces stays in mapCoins, so the owner clears that afterwards.
void CCoinsViewCache::MergeFrom(std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex)
{
    if (cacheCoins.empty()) {
        cacheCoins.swap(mapCoins);
    } else {
        for (auto& item : mapCoins) {
            std::map<uint256, CCoins>::iterator it = cacheCoins.lower_bound(item.first);
            if (it != cacheCoins.end() && it->first == item.first)
                it->second.swap(item.second);
            else
                cacheCoins.emplace_hint(it, item.first, CCoins())->second.swap(item.second);
        }
    }
    pTipIndex = pindex;
}

bool CCoinsViewCache::Flush()
{
    // Over a plain cache (a block connected over the tip cache) the entries
    // move up instead of being copied: this cache is emptied anyway. A view
    // of any other type, a derived cache included, gets its own BatchWrite.
    if (typeid(*pBacking) == typeid(CCoinsViewCache)) {
        static_cast<CCoinsViewCache*>(pBacking)->MergeFrom(cacheCoins, pTipIndex);
        cacheCoins.clear();
        return true;
    }
    const bool fOk = pBacking->BatchWrite(cacheCoins, pTipIndex);
    // After a failure the records stay, so the flush can be tried again.
    if (fOk)
        cacheCoins.clear();
    return fOk;
}
