/*
 * Keeps the peer addresses the node knows, picks one to connect to, and stores them in peers.dat.
 * An entry lives in mapInfo under an id and is either tried, in one tried bucket, or new, in one
 * or more new buckets; vRandom lists the ids for sampling. Add_ puts an address into new, Good_
 * moves it to tried, and a full tried bucket sends an entry back to new. The public methods take
 * cs and call the underscore method of the same name, which takes no lock. CAddrDB writes through
 * a temporary file and reads into a fresh manager.
 */
#include "net/addrman.h"

#include "crypto/hash.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

CAddrMan addrman;

namespace {

// Past this many rounds Select_ takes its current pick whatever its chance:
// the factor has then grown by 1.2^200 (about 7e15), beyond what any entry
// that is not hopeless needs.
const int nSelectMaxRounds = 200;

uint64 HashLow64(CHashWriter& ss)
{
    return ss.GetHash().GetLow64();
}

} // namespace

//
// CAddrInfo
//
CAddrInfo::CAddrInfo()
    : CAddress(), addrSource(), nLastGood(0), nAttempts(0), nRefCount(0), fInTried(false), nRandomPos(-1)
{
}

CAddrInfo::CAddrInfo(const CAddress& addrIn, const CNetAddr& addrSourceIn)
    : CAddress(addrIn), addrSource(addrSourceIn), nLastGood(0), nAttempts(0), nRefCount(0), fInTried(false), nRandomPos(-1)
{
    nLastAttempt = 0;
}

// The first hash picks a slot from the address key, the second maps group and slot to a bucket, so
// one group reaches at most ADDRMAN_TRIED_BUCKETS_PER_GROUP buckets. The result depends only on
// the address and vchKey, which lets Check_ recompute it.
int CAddrInfo::GetTriedBucket(const std::vector<unsigned char>& vchKey) const
{
    CHashWriter ss1(STREAM_HASH, 0);
    ss1 << vchKey << GetKey();
    const uint64 hash1 = HashLow64(ss1);

    CHashWriter ss2(STREAM_HASH, 0);
    ss2 << vchKey << GetGroup() << (uint64)(hash1 % ADDRMAN_TRIED_BUCKETS_PER_GROUP);
    return (int)(HashLow64(ss2) % ADDRMAN_TRIED_BUCKET_COUNT);
}

// Here only the group of the address is hashed: addresses of one group reported by one source
// group share a bucket. The same address from another source group can land elsewhere, which is
// how an entry comes to be in several new buckets.
int CAddrInfo::GetNewBucket(const std::vector<unsigned char>& vchKey, const CNetAddr& src) const
{
    const std::vector<unsigned char> vchSourceGroup = src.GetGroup();

    CHashWriter ss1(STREAM_HASH, 0);
    ss1 << vchKey << GetGroup() << vchSourceGroup;
    const uint64 hash1 = HashLow64(ss1);

    CHashWriter ss2(STREAM_HASH, 0);
    ss2 << vchKey << vchSourceGroup << (uint64)(hash1 % ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP);
    return (int)(HashLow64(ss2) % ADDRMAN_NEW_BUCKET_COUNT);
}

bool CAddrInfo::IsTerrible(int64 nNow) const
{
    // Just tried: give it a chance to answer.
    if (nLastAttempt && nLastAttempt >= nNow - 60)
        return false;

    if ((int64)nTime > nNow + 10 * 60)
        return true;

    if (nTime == 0 || nNow - (int64)nTime > 30 * 24 * 60 * 60)
        return true;

    // Without a single success three attempts are enough. The rule below allows ten, counted since
    // the last success because Good_ resets nAttempts.
    if (nLastGood == 0 && nAttempts >= 3)
        return true;

    if (nNow - nLastGood > 7 * 24 * 60 * 60 && nAttempts >= 10)
        return true;

    return false;
}

// Weighs an entry between 0 and 1 for Select_. One seen ten minutes ago starts at 600 / 1200 =
// 0.5; two attempts since its last success divide that by 2.25, giving about 0.22.
double CAddrInfo::GetChance(int64 nNow) const
{
    const int64 nSinceLastSeen = std::max<int64>(0, nNow - (int64)nTime);
    const int64 nSinceLastTry = std::max<int64>(0, nNow - nLastAttempt);

    double fChance = 600.0 / (600.0 + (double)nSinceLastSeen);

    if (nSinceLastTry < 60 * 10)
        fChance *= 0.01;

    // In one step: an attempt count read from disk may be huge. It falls to
    // 0 long before it could overflow, and a negative count counts as none.
    return fChance / std::pow(1.5, (double)std::max(0, nAttempts));
}

//
// CAddrMan
//
CAddrMan::CAddrMan()
{
    Clear();
    vchBucketKey.resize(32);
    GetRandBytes(vchBucketKey.data(), (int)vchBucketKey.size());
}

// Leaves vchBucketKey as it is. The bucket tables get their full size at once, because other
// methods index them by bucket number.
void CAddrMan::Clear()
{
    nNextId = 0;
    mapInfo.clear();
    mapAddrToId.clear();
    vRandom.clear();
    nTriedCount = 0;
    vvTried.assign(ADDRMAN_TRIED_BUCKET_COUNT, std::vector<int>());
    nNewCount = 0;
    vvNew.assign(ADDRMAN_NEW_BUCKET_COUNT, std::set<int>());
}

// Takes no lock: the caller holds cs of both managers. The key must move with the tables, since a
// tried entry sits in the bucket that its manager's key gives.
void CAddrMan::Swap(CAddrMan& other)
{
    vchBucketKey.swap(other.vchBucketKey);
    std::swap(nNextId, other.nNextId);
    mapInfo.swap(other.mapInfo);
    mapAddrToId.swap(other.mapAddrToId);
    vRandom.swap(other.vRandom);
    std::swap(nTriedCount, other.nTriedCount);
    vvTried.swap(other.vvTried);
    std::swap(nNewCount, other.nNewCount);
    vvNew.swap(other.vvNew);
}

// Looks up by network address alone, so the entry found may have another port; Good_, Attempt_ and
// Connected_ compare the whole service afterwards. When the address is unknown, *pnId is left
// unset.
CAddrInfo* CAddrMan::Find(const CNetAddr& addr, int* pnId)
{
    std::map<CNetAddr, int>::iterator it = mapAddrToId.find(addr);
    if (it == mapAddrToId.end())
        return nullptr;
    if (pnId)
        *pnId = it->second;
    std::map<int, CAddrInfo>::iterator it2 = mapInfo.find(it->second);
    if (it2 == mapInfo.end())
        return nullptr;
    return &it2->second;
}

// Makes an entry that is in no bucket and not yet counted; Add_ then does both. The caller has
// checked with Find that the address is unknown, or two entries would share it and Check_ would
// return -3.
CAddrInfo* CAddrMan::Create(const CAddress& addr, const CNetAddr& addrSource, int* pnId)
{
    const int nId = nNextId++;
    CAddrInfo& info = mapInfo[nId];
    info = CAddrInfo(addr, addrSource);
    mapAddrToId[addr] = nId;
    info.nRandomPos = (int)vRandom.size();
    vRandom.push_back(nId);
    if (pnId)
        *pnId = nId;
    return &info;
}

void CAddrMan::SwapRandom(unsigned int nRndPos1, unsigned int nRndPos2)
{
    if (nRndPos1 == nRndPos2)
        return;

    assert(nRndPos1 < vRandom.size() && nRndPos2 < vRandom.size());

    const int nId1 = vRandom[nRndPos1];
    const int nId2 = vRandom[nRndPos2];

    assert(mapInfo.count(nId1) == 1);
    assert(mapInfo.count(nId2) == 1);

    mapInfo[nId1].nRandomPos = (int)nRndPos2;
    mapInfo[nId2].nRandomPos = (int)nRndPos1;

    vRandom[nRndPos1] = nId2;
    vRandom[nRndPos2] = nId1;
}

void CAddrMan::Delete(int nId)
{
    std::map<int, CAddrInfo>::iterator it = mapInfo.find(nId);
    assert(it != mapInfo.end());
    CAddrInfo& info = it->second;
    // Only an entry that no bucket holds may go, or a bucket would keep a dead id. nNewCount is
    // left to ClearNew.
    assert(!info.fInTried && info.nRefCount == 0);

    // Moved to the end first, so that pop_back removes it without shifting the places of the
    // others.
    SwapRandom((unsigned int)info.nRandomPos, (unsigned int)(vRandom.size() - 1));
    vRandom.pop_back();
    // info refers into mapInfo, so the address index must be cleared before the entry itself.
    mapAddrToId.erase(info);
    mapInfo.erase(it);
}

// Takes the entry out of one new bucket; when that was its last, the entry is deleted and pointers
// to it dangle.
void CAddrMan::ClearNew(int nUBucket, int nId)
{
    CAddrInfo& info = mapInfo.at(nId);
    vvNew[nUBucket].erase(nId);
    if (--info.nRefCount == 0) {
        Delete(nId);
        nNewCount--;
    }
}

void CAddrMan::ShrinkNew(int nUBucket)
{
    assert(nUBucket >= 0 && (unsigned int)nUBucket < vvNew.size());
    const std::set<int>& vNew = vvNew[nUBucket];

    // A terrible entry makes room first.
    const int64 nNow = GetAdjustedTime();
    for (int nId : vNew) {
        assert(mapInfo.count(nId));
        if (mapInfo[nId].IsTerrible(nNow)) {
            ClearNew(nUBucket, nId);
            // ClearNew erased from the set being walked, so the loop must not go on.
            return;
        }
    }

    // Otherwise the oldest of four random picks (repeats allowed).
    int nPick[ADDRMAN_TRIED_ENTRIES_INSPECT_ON_EVICT];
    for (int& n : nPick)
        n = GetRandInt((int)vNew.size());
    int nOldest = -1;
    int nPos = 0;
    for (std::set<int>::const_iterator it = vNew.begin(); it != vNew.end(); ++it, ++nPos) {
        if (std::find(std::begin(nPick), std::end(nPick), nPos) == std::end(nPick))
            continue;
        const int nTemp = *it;
        assert(nOldest == -1 || mapInfo.count(nTemp) == 1);
        if (nOldest == -1 || mapInfo[nTemp].nTime < mapInfo[nOldest].nTime)
            nOldest = nTemp;
    }
    assert(mapInfo.count(nOldest) == 1);
    ClearNew(nUBucket, nOldest);
}

// Returns a position in the bucket, or -1 when it is empty. The bucket stays reordered, which is
// harmless to the other tables: none of them stores a place within a bucket.
int CAddrMan::SelectTried(int nKBucket)
{
    std::vector<int>& vTried = vvTried[nKBucket];

    // A partial shuffle of the first places; the one of them that has gone
    // longest without a good connection is the victim.
    int nOldest = -1;
    int nOldestPos = -1;
    for (unsigned int i = 0; i < ADDRMAN_TRIED_ENTRIES_INSPECT_ON_EVICT && i < vTried.size(); i++) {
        const unsigned int nPos = i + (unsigned int)GetRandInt((int)(vTried.size() - i));
        std::swap(vTried[i], vTried[nPos]);
        assert(mapInfo.count(vTried[i]) == 1);
        if (nOldest == -1 || mapInfo[vTried[i]].nLastGood < mapInfo[nOldest].nLastGood) {
            nOldest = vTried[i];
            nOldestPos = (int)i;
        }
    }
    return nOldestPos;
}

// Moves an entry out of every new bucket that holds it and into its tried bucket; nOrigin must be
// one of those new buckets.
void CAddrMan::MakeTried(CAddrInfo& info, int nId, int nOrigin)
{
    assert(vvNew[nOrigin].count(nId) == 1);

    for (std::set<int>& vNew : vvNew) {
        if (vNew.erase(nId))
            info.nRefCount--;
    }
    // Once, however many buckets held it: the count is of entries, not references.
    nNewCount--;

    assert(info.nRefCount == 0);

    const int nKBucket = info.GetTriedBucket(vchBucketKey);
    std::vector<int>& vTried = vvTried[nKBucket];
    if (vTried.size() < ADDRMAN_TRIED_BUCKET_SIZE) {
        vTried.push_back(nId);
        nTriedCount++;
        info.fInTried = true;
        return;
    }

    // The bucket is full: one of its entries goes back to new to make room.
    const int nPos = SelectTried(nKBucket);
    assert(nPos >= 0);
    assert(mapInfo.count(vTried[nPos]) == 1);
    const int nVictim = vTried[nPos];
    CAddrInfo& infoOld = mapInfo[nVictim];
    infoOld.fInTried = false;
    infoOld.nRefCount = 1;
    // The origin bucket lost nId above, so it has room.
    std::set<int>& vNew = vvNew[infoOld.GetNewBucket(vchBucketKey)];
    if (vNew.size() < ADDRMAN_NEW_BUCKET_SIZE)
        vNew.insert(nVictim);
    else
        vvNew[nOrigin].insert(nVictim);
    // The victim came back as the other entry left, so nNewCount ends where it began and
    // nTriedCount is untouched: 10 new and 4 tried stay 10 and 4.
    nNewCount++;

    vTried[nPos] = nId;
    info.fInTried = true;
}

// True only when the address was unknown. A known one may get a fresher time, more service bits
// and a further new bucket, and still returns false.
bool CAddrMan::Add_(const CAddress& addr, const CNetAddr& source, int64 nTimePenalty)
{
    if (!addr.IsRoutable())
        return false;

    bool fNew = false;
    int nId;
    CAddrInfo* pinfo = Find(addr, &nId);

    if (pinfo) {
        // Refresh the time seen, but not on every report.
        const int64 nAddrTime = (int64)addr.nTime;
        const bool fCurrentlyOnline = (GetAdjustedTime() - nAddrTime < 24 * 60 * 60);
        const int64 nUpdateInterval = (fCurrentlyOnline ? 60 * 60 : 24 * 60 * 60);
        // A report dated within the last day updates a time over an hour older, an earlier report
        // one over a day older; nTimePenalty widens the gap and is taken off the time stored.
        if (addr.nTime && (!pinfo->nTime || (int64)pinfo->nTime < nAddrTime - nUpdateInterval - nTimePenalty))
            pinfo->nTime = (unsigned int)std::max<int64>(0, nAddrTime - nTimePenalty);

        pinfo->nServices |= addr.nServices;

        // The report must be newer than the stored time to earn a further bucket. A refresh made
        // just above without a penalty leaves both equal and ends here.
        if (!addr.nTime || (pinfo->nTime && addr.nTime <= pinfo->nTime))
            return false;
        if (pinfo->fInTried)
            return false;
        if (pinfo->nRefCount == ADDRMAN_NEW_BUCKETS_PER_ADDRESS)
            return false;

        // Every further bucket is half as likely as the one before.
        const int nFactor = 1 << pinfo->nRefCount;
        // An entry in three buckets gives nFactor 8, so one such report in eight goes on.
        if (nFactor > 1 && GetRandInt(nFactor) != 0)
            return false;
    } else {
        pinfo = Create(addr, source, &nId);
        // Clamped at zero, because a negative difference would wrap to a time far ahead.
        pinfo->nTime = (unsigned int)std::max<int64>(0, (int64)pinfo->nTime - nTimePenalty);
        nNewCount++;
        fNew = true;
    }

    const int nUBucket = pinfo->GetNewBucket(vchBucketKey, source);
    // nRefCount must equal the number of buckets holding the id, so it grows only when this one
    // does not hold it yet. For the same reason ShrinkNew cannot remove the entry being added.
    if (!vvNew[nUBucket].count(nId)) {
        pinfo->nRefCount++;
        if (vvNew[nUBucket].size() == ADDRMAN_NEW_BUCKET_SIZE)
            ShrinkNew(nUBucket);
        vvNew[nUBucket].insert(nId);
    }
    return fNew;
}

void CAddrMan::Good_(const CService& addr, int64 nTime)
{
    int nId;
    CAddrInfo* pinfo = Find(addr, &nId);
    if (!pinfo)
        return;
    CAddrInfo& info = *pinfo;
    if (info != addr)
        return;

    // A success counts as an attempt too, so for ten minutes after nTime GetChance cuts this entry
    // to a hundredth.
    info.nLastGood = nTime;
    info.nLastAttempt = nTime;
    info.nTime = (unsigned int)nTime;
    info.nAttempts = 0;

    if (info.fInTried)
        return;

    // Any new bucket that holds it will do as the origin; start at a random one.
    const int nRnd = GetRandInt(ADDRMAN_NEW_BUCKET_COUNT);
    int nUBucket = -1;
    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; n++) {
        const int nB = (n + nRnd) % ADDRMAN_NEW_BUCKET_COUNT;
        if (vvNew[nB].count(nId)) {
            nUBucket = nB;
            break;
        }
    }
    if (nUBucket == -1)
        return;

    OutputDebugStringF("Moving %s to tried\n", addr.ToString().c_str());
    MakeTried(info, nId, nUBucket);
}

void CAddrMan::Attempt_(const CService& addr, int64 nTime)
{
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo || *pinfo != addr)
        return;
    pinfo->nLastAttempt = nTime;
    pinfo->nAttempts++;
}

// Refreshes only the time seen; it neither moves the entry to tried nor resets its attempts.
void CAddrMan::Connected_(const CService& addr, int64 nTime)
{
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo || *pinfo != addr)
        return;
    // Not more often than every 20 minutes.
    if (nTime - (int64)pinfo->nTime > 20 * 60)
        pinfo->nTime = (unsigned int)nTime;
}

// With nUnkBias at 0 the pick comes from tried, at 100 from new, as long as that table has
// entries. The table is chosen once, then entries are drawn from it until one passes its chance.
CAddress CAddrMan::Select_(int nUnkBias)
{
    if (vRandom.empty())
        return CAddress();

    // A table without entries is never chosen, whatever the bias.
    bool fTried;
    if (nTriedCount == 0) {
        fTried = false;
    } else if (nNewCount == 0) {
        fTried = true;
    } else {
        // Square roots damp the weight of the larger table. With 400 tried, 100 new and a bias of
        // 50 the weights are 1000 and 500, so tried wins two times in three.
        const double nCorTried = std::sqrt((double)nTriedCount) * (100.0 - nUnkBias);
        const double nCorNew = std::sqrt((double)nNewCount) * nUnkBias;
        fTried = (nCorTried + nCorNew) * GetRandInt(1 << 30) / (1 << 30) < nCorTried;
    }

    const int64 nNow = GetAdjustedTime();
    double fChanceFactor = 1.0;
    for (int nRound = 1;; nRound++) {
        int nId;
        if (fTried) {
            int nKBucket;
            // Ends only because the chosen table has at least one entry.
            do {
                nKBucket = GetRandInt(ADDRMAN_TRIED_BUCKET_COUNT);
            } while (vvTried[nKBucket].empty());
            const std::vector<int>& vTried = vvTried[nKBucket];
            nId = vTried[GetRandInt((int)vTried.size())];
        } else {
            int nUBucket;
            do {
                nUBucket = GetRandInt(ADDRMAN_NEW_BUCKET_COUNT);
            } while (vvNew[nUBucket].empty());
            const std::set<int>& vNew = vvNew[nUBucket];
            std::set<int>::const_iterator it = vNew.begin();
            std::advance(it, GetRandInt((int)vNew.size()));
            nId = *it;
        }
        assert(mapInfo.count(nId) == 1);
        const CAddrInfo& info = mapInfo[nId];
        // Each refusal raises the factor for the next pick: an entry with chance 0.01 is certain
        // to pass after 26 refusals, as 1.2^26 is about 114.
        if (nRound >= nSelectMaxRounds || GetRandInt(1 << 30) < fChanceFactor * info.GetChance(nNow) * (1 << 30))
            return info;
        fChanceFactor *= 1.2;
    }
}

std::vector<CAddress> CAddrMan::GetAddr_()
{
    // 1,000 entries give 230, and four or fewer give none, as the division rounds down.
    unsigned int nNodes = (unsigned int)(23 * vRandom.size() / 100);
    if (nNodes > 2500)
        nNodes = 2500;

    std::vector<CAddress> vAddr;
    vAddr.reserve(nNodes);
    // A partial shuffle: the first nNodes places become a uniform sample.
    for (unsigned int n = 0; n < nNodes; n++) {
        const unsigned int nRndPos = n + (unsigned int)GetRandInt((int)(vRandom.size() - n));
        SwapRandom(n, nRndPos);
        assert(mapInfo.count(vRandom[n]) == 1);
        vAddr.push_back(mapInfo[vRandom[n]]);
    }
    return vAddr;
}

// Returns 0 when the tables agree, otherwise a negative code for the first rule found broken. The
// table sizes are tested before the walks that rely on them.
int CAddrMan::Check_() const
{
    if (nNewCount < 0 || nTriedCount < 0)
        return -1;
    if (vRandom.size() != mapInfo.size())
        return -2;
    // Fewer addresses than entries: two entries share one address.
    if (mapAddrToId.size() != mapInfo.size())
        return -3;
    if (vvTried.size() != ADDRMAN_TRIED_BUCKET_COUNT || vvNew.size() != ADDRMAN_NEW_BUCKET_COUNT)
        return -4;

    int nTried = 0;
    int nNew = 0;
    for (const auto& item : mapInfo) {
        const int nId = item.first;
        const CAddrInfo& info = item.second;
        if (nId < 0 || nId >= nNextId)
            return -5;
        if (info.nRandomPos < 0 || (size_t)info.nRandomPos >= vRandom.size() || vRandom[info.nRandomPos] != nId)
            return -6;
        std::map<CNetAddr, int>::const_iterator it = mapAddrToId.find(info);
        if (it == mapAddrToId.end() || it->second != nId)
            return -7;
        if (info.fInTried) {
            if (info.nRefCount != 0)
                return -8;
            nTried++;
        } else {
            if (info.nRefCount < 1 || info.nRefCount > ADDRMAN_NEW_BUCKETS_PER_ADDRESS)
                return -9;
            nNew++;
        }
    }
    if (nTried != nTriedCount || nNew != nNewCount)
        return -10;

    std::set<int> setTried;
    for (size_t nBucket = 0; nBucket < vvTried.size(); nBucket++) {
        const std::vector<int>& vTried = vvTried[nBucket];
        if (vTried.size() > ADDRMAN_TRIED_BUCKET_SIZE)
            return -11;
        for (int nId : vTried) {
            std::map<int, CAddrInfo>::const_iterator it = mapInfo.find(nId);
            if (it == mapInfo.end() || !it->second.fInTried)
                return -12;
            // Only tried entries have their bucket recomputed: a new entry may sit in a bucket
            // chosen from another source, or in the origin bucket where MakeTried put it.
            if (it->second.GetTriedBucket(vchBucketKey) != (int)nBucket)
                return -13;
            if (!setTried.insert(nId).second)
                return -14;
        }
    }
    if ((int)setTried.size() != nTriedCount)
        return -15;

    std::map<int, int> mapNewRefs;
    for (const std::set<int>& vNew : vvNew) {
        if (vNew.size() > ADDRMAN_NEW_BUCKET_SIZE)
            return -16;
        for (int nId : vNew) {
            std::map<int, CAddrInfo>::const_iterator it = mapInfo.find(nId);
            if (it == mapInfo.end() || it->second.fInTried)
                return -17;
            mapNewRefs[nId]++;
        }
    }
    for (const auto& item : mapInfo) {
        if (!item.second.fInTried && mapNewRefs[item.first] != item.second.nRefCount)
            return -18;
    }
    return 0;
}

int CAddrMan::Check() const
{
    LOCK(cs);
    return Check_();
}

int CAddrMan::size() const
{
    LOCK(cs);
    return (int)vRandom.size();
}

bool CAddrMan::Add(const CAddress& addr, const CNetAddr& source, int64 nTimePenalty)
{
    LOCK(cs);
    const bool fRet = Add_(addr, source, nTimePenalty);
    if (fRet)
        OutputDebugStringF("Added %s from %s: %i tried, %i new\n", addr.ToStringIPPort().c_str(), source.ToString().c_str(),
            nTriedCount, nNewCount);
    return fRet;
}

// One lock covers the whole list; true when at least one address was unknown.
bool CAddrMan::Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64 nTimePenalty)
{
    LOCK(cs);
    int nAdd = 0;
    for (const CAddress& addr : vAddr)
        nAdd += Add_(addr, source, nTimePenalty) ? 1 : 0;
    if (nAdd)
        OutputDebugStringF("Added %i addresses from %s: %i tried, %i new\n", nAdd, source.ToString().c_str(), nTriedCount,
            nNewCount);
    return nAdd > 0;
}

void CAddrMan::Good(const CService& addr, int64 nTime)
{
    LOCK(cs);
    Good_(addr, nTime);
}

void CAddrMan::Attempt(const CService& addr, int64 nTime)
{
    LOCK(cs);
    Attempt_(addr, nTime);
}

void CAddrMan::Connected(const CService& addr, int64 nTime)
{
    LOCK(cs);
    Connected_(addr, nTime);
}

CAddress CAddrMan::Select(int nUnkBias)
{
    LOCK(cs);
    return Select_(nUnkBias);
}

std::vector<CAddress> CAddrMan::GetAddr()
{
    LOCK(cs);
    return GetAddr_();
}

//
// CAddrDB
//
CAddrDB::CAddrDB() : pathPeersFile(GetDataDir() / "peers.dat")
{
}

bool CAddrDB::Write(const CAddrMan& addr)
{
    unsigned short randv = 0;
    GetRandBytes((unsigned char*)&randv, sizeof(randv));
    const boost::filesystem::path pathTmp = GetDataDir() / strprintf("peers.dat.%04x", randv);

    // Serialized under the manager's lock; the file work happens after.
    CDataStream ssPeers(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ssPeers << FLATDATA(pchMessageStart);
    ssPeers << addr;
    const uint256 hash = Hash(ssPeers.begin(), ssPeers.end());
    ssPeers << hash;

    FILE* file = fopen(pathTmp.string().c_str(), "wb");
    CAutoFile fileout(file, STREAM_DISK, CLIENT_VERSION_NUMBER);
    if (!fileout)
        return error("CAddrman::Write() : open failed");

    // A failed write must not leave its temporary file behind.
    boost::system::error_code ec;
    try {
        fileout.write(ssPeers.data(), ssPeers.size());
    } catch (const std::exception&) {
        fileout.fclose();
        boost::filesystem::remove(pathTmp, ec);
        return error("CAddrman::Write() : I/O error");
    }
    // Buffered bytes can still fail on the way to the disk.
    bool fFlushed = fflush(fileout) == 0 && !ferror(fileout);
    // On disk before the rename, so that peers.dat is not replaced by a file whose bytes could
    // still be lost.
    if (fFlushed)
        FileCommit(fileout);
    // Released so that the result of fclose can be seen and the wrapper does not close the file
    // again.
    FILE* fileClose = fileout.release();
    if (fclose(fileClose) != 0)
        fFlushed = false;
    if (!fFlushed) {
        boost::filesystem::remove(pathTmp, ec);
        return error("CAddrman::Write() : I/O error");
    }

    if (!RenameOver(pathTmp, pathPeersFile)) {
        boost::filesystem::remove(pathTmp, ec);
        return error("CAddrman::Write() : Rename-into-place failed");
    }
    return true;
}

bool CAddrDB::Read(CAddrMan& addr)
{
    FILE* file = fopen(pathPeersFile.string().c_str(), "rb");
    CAutoFile filein(file, STREAM_DISK, CLIENT_VERSION_NUMBER);
    if (!filein)
        return error("CAddrman::Read() : open failed");

    // The hash is the last part of the file. A file too short for one gives 0 here, and reading
    // the hash below then fails.
    int64 nDataSize = GetFilesize(filein) - (int64)sizeof(uint256);
    if (nDataSize < 0)
        nDataSize = 0;
    std::vector<unsigned char> vchData((size_t)nDataSize);
    uint256 hashIn;
    try {
        filein.read((char*)vchData.data(), vchData.size());
        filein >> hashIn;
    } catch (const std::exception&) {
        return error("CAddrman::Read() 2 : I/O error or stream data corrupted");
    }
    filein.fclose();

    CDataStream ssPeers(vchData, STREAM_DISK, CLIENT_VERSION_NUMBER);
    const uint256 hashTmp = Hash(ssPeers.begin(), ssPeers.end());
    // Compared before decoding starts, so damaged bytes are turned away before they reach the
    // parser.
    if (hashIn != hashTmp)
        return error("CAddrman::Read() : checksum mismatch; data corrupted");

    unsigned char pchMsgTmp[4];
    // Filled in a manager of its own: the caller's sees only a complete,
    // consistent result.
    CAddrMan addrFresh;
    try {
        ssPeers >> FLATDATA(pchMsgTmp);
        if (std::memcmp(pchMsgTmp, pchMessageStart, sizeof(pchMsgTmp)) != 0)
            return error("CAddrman::Read() : invalid network magic number");
        ssPeers >> addrFresh;
        if (!ssPeers.empty())
            throw StreamFailure("CAddrMan::Unserialize() : data after the end of the body");
    } catch (std::exception& e) {
        OutputDebugStringF("%s\n", e.what());
        return error("CAddrman::Read() : I/O error or stream data corrupted");
    }

    // Both locks, as Swap takes none. The old contents end up in addrFresh and go with it on
    // return.
    LOCK2(addr.cs, addrFresh.cs);
    addr.Swap(addrFresh);
    return true;
}
