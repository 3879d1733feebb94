// The address manager: where possible peers are remembered and chosen from,
// and its file "peers.dat".
#ifndef QUILLMARK_NET_ADDRMAN_H
#define QUILLMARK_NET_ADDRMAN_H

#include "net/netbase.h"
#include "net/protocol.h"
#include "support/serialize.h"
#include "support/sync.h"

#include <boost/filesystem/path.hpp>

#include <map>
#include <set>
#include <vector>

// One address with what we know of it.
class CAddrInfo : public CAddress
{
public:
    CNetAddr addrSource; // who first told us about it
    int64 nLastGood;     // last successful connection, 0 = never
    int nAttempts;       // connection attempts since the last success
    // Memory only:
    int nRefCount;  // new buckets that hold it (0 while tried)
    bool fInTried;
    int nRandomPos; // index in vRandom, -1 before it is placed

    CAddrInfo();
    CAddrInfo(const CAddress& addrIn, const CNetAddr& addrSourceIn);

    int GetTriedBucket(const std::vector<unsigned char>& vchKey) const;
    int GetNewBucket(const std::vector<unsigned char>& vchKey, const CNetAddr& src) const;
    int GetNewBucket(const std::vector<unsigned char>& vchKey) const { return GetNewBucket(vchKey, addrSource); }

    // Not worth keeping: too old, in the future, or failed too often.
    bool IsTerrible(int64 nNow) const;
    // Relative weight of this entry when picking one to connect to.
    double GetChance(int64 nNow) const;

    IMPLEMENT_SERIALIZE(
        READWRITE(*(CAddress*)this);
        READWRITE(addrSource);
        READWRITE(nLastGood);
        READWRITE(nAttempts);
    )
};

enum {
    ADDRMAN_TRIED_BUCKET_COUNT = 64,
    ADDRMAN_TRIED_BUCKET_SIZE = 64,
    ADDRMAN_NEW_BUCKET_COUNT = 256,
    ADDRMAN_NEW_BUCKET_SIZE = 64,
    ADDRMAN_TRIED_BUCKETS_PER_GROUP = 4,
    ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP = 32,
    ADDRMAN_NEW_BUCKETS_PER_ADDRESS = 4,
    ADDRMAN_TRIED_ENTRIES_INSPECT_ON_EVICT = 4,
};

// Addresses that someone told us about live in "new" buckets, addresses we
// once connected to in "tried" buckets. Bucket positions are keyed hashes of
// network groups, so that one source group reaches few new buckets and one
// address group few tried buckets. Every public operation takes cs.
class CAddrMan
{
    friend class CAddrDB;

protected:
    mutable CRecursiveMutex cs;

    std::vector<unsigned char> vchBucketKey;
    int nNextId;
    std::map<int, CAddrInfo> mapInfo;
    std::map<CNetAddr, int> mapAddrToId;
    std::vector<int> vRandom;
    int nTriedCount;
    std::vector<std::vector<int> > vvTried;
    int nNewCount;
    std::vector<std::set<int> > vvNew;

    // The rest of this section assumes cs is held.
    CAddrInfo* Find(const CNetAddr& addr, int* pnId = nullptr);
    CAddrInfo* Create(const CAddress& addr, const CNetAddr& addrSource, int* pnId = nullptr);
    void SwapRandom(unsigned int nRndPos1, unsigned int nRndPos2);
    // Forgets an entry that no bucket holds any more.
    void Delete(int nId);
    // Takes an entry out of one new bucket, deleting it from its last one.
    void ClearNew(int nUBucket, int nId);
    void ShrinkNew(int nUBucket);
    int SelectTried(int nKBucket);
    void MakeTried(CAddrInfo& info, int nId, int nOrigin);

    bool Add_(const CAddress& addr, const CNetAddr& source, int64 nTimePenalty);
    void Good_(const CService& addr, int64 nTime);
    void Attempt_(const CService& addr, int64 nTime);
    void Connected_(const CService& addr, int64 nTime);
    CAddress Select_(int nUnkBias);
    std::vector<CAddress> GetAddr_();
    int Check_() const;

    void Clear();
    void Swap(CAddrMan& other);

    // Reads the stored body into this manager, which the caller has just
    // built and nobody else can see yet.
    template <typename Stream>
    void ReadBody(Stream& s, int nType);

public:
    CAddrMan();

    CAddrMan(const CAddrMan&) = delete;
    CAddrMan& operator=(const CAddrMan&) = delete;

    // The invariants: 0 when they hold, else a negative code naming the
    // first one broken.
    int Check() const;

    int size() const;

    bool Add(const CAddress& addr, const CNetAddr& source, int64 nTimePenalty = 0);
    bool Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64 nTimePenalty = 0);
    void Good(const CService& addr, int64 nTime);
    void Attempt(const CService& addr, int64 nTime);
    void Connected(const CService& addr, int64 nTime);
    // nUnkBias: percentage weight (0-100) of new entries against tried ones.
    CAddress Select(int nUnkBias);
    // A random sample of at most 23 % of the entries, at most 2,500.
    std::vector<CAddress> GetAddr();

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersionDummy) const;

    // Replaces the contents only when the whole body reads and the result
    // passes Check; otherwise throws and leaves the manager as it was.
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersionDummy);
};

template <typename Stream>
void CAddrMan::Serialize(Stream& s, int nType, int) const
{
    LOCK(cs);
    // The format version doubles as the version of the entry records.
    const unsigned char nFileVersion = 0;
    ::Serialize(s, nFileVersion, nType, nFileVersion);
    ::Serialize(s, vchBucketKey, nType, nFileVersion);
    ::Serialize(s, nNewCount, nType, nFileVersion);
    ::Serialize(s, nTriedCount, nType, nFileVersion);
    const int nUBuckets = ADDRMAN_NEW_BUCKET_COUNT;
    ::Serialize(s, nUBuckets, nType, nFileVersion);

    // New entries are stored first; the bucket lists refer to them by rank.
    std::map<int, int> mapFileIndex;
    int nIds = 0;
    for (const auto& item : mapInfo) {
        if (nIds == nNewCount)
            break;
        if (item.second.nRefCount > 0) {
            mapFileIndex[item.first] = nIds++;
            ::Serialize(s, item.second, nType, nFileVersion);
        }
    }
    nIds = 0;
    for (const auto& item : mapInfo) {
        if (nIds == nTriedCount)
            break;
        if (item.second.fInTried) {
            nIds++;
            ::Serialize(s, item.second, nType, nFileVersion);
        }
    }
    for (const std::set<int>& bucket : vvNew) {
        const int nSize = (int)bucket.size();
        ::Serialize(s, nSize, nType, nFileVersion);
        for (int nId : bucket) {
            const int nIndex = mapFileIndex[nId];
            ::Serialize(s, nIndex, nType, nFileVersion);
        }
    }
}

template <typename Stream>
void CAddrMan::ReadBody(Stream& s, int nType)
{
    unsigned char nFileVersion = 0;
    std::vector<unsigned char> vchKey;
    int nNew = 0, nTried = 0, nUBuckets = 0;
    ::Unserialize(s, nFileVersion, nType, 0);
    ::Unserialize(s, vchKey, nType, nFileVersion);
    ::Unserialize(s, nNew, nType, nFileVersion);
    ::Unserialize(s, nTried, nType, nFileVersion);
    ::Unserialize(s, nUBuckets, nType, nFileVersion);

    Clear();
    vchBucketKey = vchKey;
    nNewCount = nNew;
    nTriedCount = nTried;

    for (int n = 0; n < nNewCount; n++) {
        CAddrInfo& info = mapInfo[n];
        ::Unserialize(s, info, nType, nFileVersion);
        mapAddrToId[info] = n;
        info.nRandomPos = (int)vRandom.size();
        vRandom.push_back(n);
        if (nUBuckets != ADDRMAN_NEW_BUCKET_COUNT) {
            // Bucket lists of another layout mean nothing here: place the
            // entry by its own source.
            vvNew[info.GetNewBucket(vchBucketKey)].insert(n);
            info.nRefCount++;
        }
    }
    nNextId = nNewCount;

    int nLost = 0;
    for (int n = 0; n < nTriedCount; n++) {
        CAddrInfo info;
        ::Unserialize(s, info, nType, nFileVersion);
        std::vector<int>& vTried = vvTried[info.GetTriedBucket(vchBucketKey)];
        if (vTried.size() < ADDRMAN_TRIED_BUCKET_SIZE) {
            info.nRandomPos = (int)vRandom.size();
            info.fInTried = true;
            vRandom.push_back(nNextId);
            mapAddrToId[info] = nNextId;
            vTried.push_back(nNextId);
            mapInfo[nNextId] = info;
            nNextId++;
        } else {
            nLost++;
        }
    }
    nTriedCount -= nLost;

    for (int nBucket = 0; nBucket < nUBuckets; nBucket++) {
        int nSize = 0;
        ::Unserialize(s, nSize, nType, nFileVersion);
        for (int n = 0; n < nSize; n++) {
            int nIndex = 0;
            ::Unserialize(s, nIndex, nType, nFileVersion);
            if (nUBuckets != ADDRMAN_NEW_BUCKET_COUNT)
                continue;
            if (nIndex < 0 || nIndex >= nNewCount)
                throw StreamFailure("CAddrMan::Unserialize() : bucket entry out of range");
            CAddrInfo& info = mapInfo.at(nIndex);
            if (info.nRefCount < ADDRMAN_NEW_BUCKETS_PER_ADDRESS && vvNew[nBucket].insert(nIndex).second)
                info.nRefCount++;
        }
    }
}

template <typename Stream>
void CAddrMan::Unserialize(Stream& s, int nType, int)
{
    CAddrMan fresh;
    fresh.ReadBody(s, nType);
    if (fresh.Check_() != 0)
        throw StreamFailure("CAddrMan::Unserialize() : inconsistent address data");
    LOCK(cs);
    Swap(fresh);
}

// The address manager of the node.
extern CAddrMan addrman;

// "peers.dat" in the data directory: start bytes, body, then a checksum.
class CAddrDB
{
    boost::filesystem::path pathPeersFile;

public:
    CAddrDB();
    bool Write(const CAddrMan& addr);
    bool Read(CAddrMan& addr);
};

#endif
