// The unspent-output set: coins per transaction, their compact record, and
// the stacked views through which validation reads and changes them.
#ifndef QUILLMARK_CHAIN_COINS_H
#define QUILLMARK_CHAIN_COINS_H

#include "primitives/transaction.h"
#include "script/script.h"
#include "support/compat.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

class CBlockIndex;

// The height given to coins made from a memory-pool transaction.
static const int POOL_COINS_HEIGHT = 0x7FFFFFFF;

// A transaction output in the compact form of the coin and undo records:
// VarInt of the compressed amount, then the compact script form.
class CTxOutCompressor
{
    CTxOut& txout;

public:
    // Amounts are mostly round numbers: strip up to nine trailing zeros into
    // an exponent digit and fold the last nonzero digit in.
    static uint64 CompressAmount(uint64 nAmount);
    static uint64 DecompressAmount(uint64 nAmount);

    explicit CTxOutCompressor(CTxOut& txoutIn) : txout(txoutIn) {}

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        return GetSizeOfVarInt<uint64>(CompressAmount((uint64)txout.nValue)) +
               CScriptCompressor(txout.scriptPubKey).GetSerializeSize(nType, nVersion);
    }

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        WriteVarInt<Stream, uint64>(s, CompressAmount((uint64)txout.nValue));
        CScriptCompressor(txout.scriptPubKey).Serialize(s, nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        txout.nValue = (int64)DecompressAmount(ReadVarInt<uint64>(s));
        CScriptCompressor(txout.scriptPubKey).Unserialize(s, nType, nVersion);
    }
};

// What one input spent, so that the spend can be undone. The coins' height,
// coinbase flag and version are filled only by the spend that removed the
// transaction's last unspent output; otherwise they stay 0.
class CTxInUndo
{
public:
    CTxOut txout;
    bool fFromCoinbase;
    unsigned int nHeight;
    int nVersion;

    CTxInUndo() : txout(), fFromCoinbase(false), nHeight(0), nVersion(0) {}
    explicit CTxInUndo(const CTxOut& txoutIn, bool fFromCoinbaseIn = false, unsigned int nHeightIn = 0,
                       int nVersionIn = 0)
        : txout(txoutIn), fFromCoinbase(fFromCoinbaseIn), nHeight(nHeightIn), nVersion(nVersionIn)
    {
    }

    // VarInt of nHeight * 2 + coinbase flag, the coins' version only when a
    // height is given, then the compressed output. The code is summed in 64
    // bits so that no height wraps into another.
    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        return GetSizeOfVarInt<uint64>(Code()) + (nHeight > 0 ? GetSizeOfVarInt<int>(this->nVersion) : 0) +
               CTxOutCompressor(const_cast<CTxOut&>(txout)).GetSerializeSize(nType, nVersion);
    }

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        WriteVarInt<Stream, uint64>(s, Code());
        if (nHeight > 0)
            WriteVarInt<Stream, int>(s, this->nVersion);
        CTxOutCompressor(const_cast<CTxOut&>(txout)).Serialize(s, nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        const uint64 nCode = ReadVarInt<uint64>(s);
        fFromCoinbase = (nCode & 1) != 0;
        nHeight = (unsigned int)(nCode >> 1);
        this->nVersion = nHeight > 0 ? ReadVarInt<int>(s) : 0;
        CTxOutCompressor(txout).Unserialize(s, nType, nVersion);
    }

private:
    uint64 Code() const { return (uint64)nHeight * 2 + (fFromCoinbase ? 1 : 0); }
};

// The unspent outputs of one transaction. A spent output is null and stays
// as a placeholder so that indices keep their meaning; trailing ones are
// dropped at once.
//
// Record form: VarInt version, VarInt header code, spentness mask bytes for
// outputs 2 onward, each unspent output compressed, VarInt height. The code
// holds the coinbase flag (1), whether outputs 0 (2) and 1 (4) are unspent,
// and 8 times the number of nonzero mask bytes, less one when neither of
// the first two outputs is unspent (the mask then has at least one).
class CCoins
{
public:
    bool fFromCoinbase;
    std::vector<CTxOut> vout;
    int nHeight;
    int nVersion;

    CCoins() : fFromCoinbase(false), vout(0), nHeight(0), nVersion(0) {}
    CCoins(const CTransaction& tx, int nHeightIn)
        : fFromCoinbase(tx.IsCoinBase()), vout(tx.vout), nHeight(nHeightIn), nVersion(tx.nVersion)
    {
    }

    // Drops trailing spent outputs and gives an emptied vector's storage back.
    void Cleanup()
    {
        while (!vout.empty() && vout.back().IsNull())
            vout.pop_back();
        if (vout.empty())
            std::vector<CTxOut>().swap(vout);
    }

    void swap(CCoins& to)
    {
        std::swap(to.fFromCoinbase, fFromCoinbase);
        to.vout.swap(vout);
        std::swap(to.nHeight, nHeight);
        std::swap(to.nVersion, nVersion);
    }

    friend bool operator==(const CCoins& a, const CCoins& b)
    {
        return a.fFromCoinbase == b.fFromCoinbase && a.nHeight == b.nHeight && a.nVersion == b.nVersion &&
               a.vout == b.vout;
    }
    friend bool operator!=(const CCoins& a, const CCoins& b) { return !(a == b); }

    bool IsCoinBase() const { return fFromCoinbase; }

    // No output left unspent (all null, or none at all).
    bool IsPruned() const
    {
        for (const CTxOut& out : vout)
            if (!out.IsNull())
                return false;
        return true;
    }

    bool IsAvailable(unsigned int nPos) const { return nPos < vout.size() && !vout[nPos].IsNull(); }

    // Spends the outpoint's output and describes it in undo; false, with
    // nothing changed, when that output is not available.
    bool SpendOutput(const COutPoint& out, CTxInUndo& undo);

    // Bytes of the spentness mask (groups of 8 outputs from output 2, up to
    // the last group with an unspent output) and how many are nonzero.
    void CalcMaskSize(unsigned int& nBytes, unsigned int& nNonzeroBytes) const;

    unsigned int GetSerializeSize(int nType, int nVersion) const;

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        unsigned int nMaskSize = 0, nMaskCode = 0;
        CalcMaskSize(nMaskSize, nMaskCode);
        const bool fFirst = vout.size() > 0 && !vout[0].IsNull();
        const bool fSecond = vout.size() > 1 && !vout[1].IsNull();
        // A fully spent entry has no record: the database deletes it.
        assert(fFirst || fSecond || nMaskCode);
        const unsigned int nCode =
            8 * (nMaskCode - (fFirst || fSecond ? 0 : 1)) + (fFromCoinbase ? 1 : 0) + (fFirst ? 2 : 0) + (fSecond ? 4 : 0);
        WriteVarInt<Stream, int>(s, this->nVersion);
        WriteVarInt<Stream, unsigned int>(s, nCode);
        for (unsigned int b = 0; b < nMaskSize; b++) {
            unsigned char chAvail = 0;
            for (unsigned int i = 0; i < 8 && 2 + b * 8 + i < vout.size(); i++)
                if (!vout[2 + b * 8 + i].IsNull())
                    chAvail |= (1 << i);
            s.write((const char*)&chAvail, 1);
        }
        for (const CTxOut& out : vout)
            if (!out.IsNull())
                CTxOutCompressor(const_cast<CTxOut&>(out)).Serialize(s, nType, nVersion);
        WriteVarInt<Stream, int>(s, nHeight);
    }

    // The mask bytes are read until the code's count of nonzero ones has
    // been seen, so the outputs a record names are bounded by its length.
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        this->nVersion = ReadVarInt<int>(s);
        const unsigned int nCode = ReadVarInt<unsigned int>(s);
        fFromCoinbase = nCode & 1;
        std::vector<bool> vAvail(2, false);
        vAvail[0] = (nCode & 2) != 0;
        vAvail[1] = (nCode & 4) != 0;
        unsigned int nMaskCode = (nCode / 8) + ((nCode & 6) != 0 ? 0 : 1);
        while (nMaskCode > 0) {
            unsigned char chAvail = 0;
            s.read((char*)&chAvail, 1);
            for (unsigned int p = 0; p < 8; p++)
                vAvail.push_back((chAvail & (1 << p)) != 0);
            if (chAvail != 0)
                nMaskCode--;
        }
        vout.assign(vAvail.size(), CTxOut());
        for (unsigned int i = 0; i < vAvail.size(); i++)
            if (vAvail[i])
                CTxOutCompressor(vout[i]).Unserialize(s, nType, nVersion);
        nHeight = ReadVarInt<int>(s);
        Cleanup();
    }
};

// The coins of many transactions by txid, in txid order: what a cache holds
// and what a flush hands down. The entries stay where they were made, in
// blocks filled in the order they came, and never move, so references to
// them live until clear as with std::map. The order is kept apart, in a
// B+tree of their keys: a walk in key order reads the keys in runs and
// learns the next entries' addresses early enough to fetch them ahead, and
// clear releases the entries in the order of their memory (and keeps the
// blocks for the next ones). Unlike the entries, iterators are invalidated
// by an insertion.
class CCoinsMap
{
public:
    typedef uint256 key_type;
    typedef CCoins mapped_type;
    typedef std::pair<const uint256, CCoins> value_type;
    typedef size_t size_type;

private:
    enum { LEAF_SLOTS = 32, INNER_SLOTS = 32, MAX_DEPTH = 16 };

    struct Leaf {
        unsigned int nKeys = 0;
        Leaf* pNext = nullptr;
        uint256 keys[LEAF_SLOTS];
        value_type* vals[LEAF_SLOTS];
    };
    // Child i holds the keys from keys[i - 1] up to, but not including, keys[i].
    struct Inner {
        unsigned int nKeys = 0;
        uint256 keys[INNER_SLOTS];
        void* children[INNER_SLOTS + 1];
    };
    struct Block {
        value_type* p;
        size_t nUsed;
        size_t nCap;
    };

    // A leaf when nDepth is 0, else an inner node nDepth levels above the
    // leaves; nullptr when the map is empty.
    void* pRoot;
    unsigned int nDepth;
    Leaf* pFirst;
    size_t nSize;
    // Storage outlives clear, for the entries that come next: a cache that
    // has been flushed fills again. Blocks after nBlockCur are unused.
    std::vector<Block> vBlocks;
    size_t nBlockCur;

public:
    class iterator;

    class const_iterator
    {
        friend class CCoinsMap;
        const Leaf* pLeaf;
        unsigned int nPos;
        const_iterator(const Leaf* pLeafIn, unsigned int nPosIn) : pLeaf(pLeafIn), nPos(nPosIn) {}

    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef CCoinsMap::value_type value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const value_type* pointer;
        typedef const value_type& reference;

        const_iterator() : pLeaf(nullptr), nPos(0) {}
        reference operator*() const { return *pLeaf->vals[nPos]; }
        pointer operator->() const { return pLeaf->vals[nPos]; }
        const_iterator& operator++()
        {
            if (++nPos == pLeaf->nKeys) {
                pLeaf = pLeaf->pNext;
                nPos = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator ret = *this;
            ++*this;
            return ret;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a.pLeaf == b.pLeaf && a.nPos == b.nPos;
        }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return !(a == b); }
    };

    class iterator
    {
        friend class CCoinsMap;
        Leaf* pLeaf;
        unsigned int nPos;
        iterator(Leaf* pLeafIn, unsigned int nPosIn) : pLeaf(pLeafIn), nPos(nPosIn) {}

    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef CCoinsMap::value_type value_type;
        typedef std::ptrdiff_t difference_type;
        typedef value_type* pointer;
        typedef value_type& reference;

        iterator() : pLeaf(nullptr), nPos(0) {}
        operator const_iterator() const { return const_iterator(pLeaf, nPos); }
        reference operator*() const { return *pLeaf->vals[nPos]; }
        pointer operator->() const { return pLeaf->vals[nPos]; }
        iterator& operator++()
        {
            if (++nPos == pLeaf->nKeys) {
                pLeaf = pLeaf->pNext;
                nPos = 0;
            }
            return *this;
        }
        iterator operator++(int)
        {
            iterator ret = *this;
            ++*this;
            return ret;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.pLeaf == b.pLeaf && a.nPos == b.nPos; }
        friend bool operator!=(const iterator& a, const iterator& b) { return !(a == b); }
    };

    // Where a key lies or would be inserted: the path down to its leaf.
    // Valid until the map next changes.
    class position
    {
        friend class CCoinsMap;
        Inner* inner[MAX_DEPTH];
        unsigned int child[MAX_DEPTH];
        Leaf* pLeaf;
        unsigned int nPos;
    };

    CCoinsMap() : pRoot(nullptr), nDepth(0), pFirst(nullptr), nSize(0), nBlockCur(0) {}
    CCoinsMap(std::initializer_list<value_type> init);
    CCoinsMap(const CCoinsMap& other);
    CCoinsMap(CCoinsMap&& other) noexcept;
    CCoinsMap& operator=(const CCoinsMap& other);
    CCoinsMap& operator=(CCoinsMap&& other) noexcept;
    ~CCoinsMap();

    iterator begin() { return iterator(pFirst, 0); }
    iterator end() { return iterator(nullptr, 0); }
    const_iterator begin() const { return const_iterator(pFirst, 0); }
    const_iterator end() const { return const_iterator(nullptr, 0); }

    size_type size() const { return nSize; }
    bool empty() const { return nSize == 0; }

    iterator find(const uint256& key)
    {
        position pos;
        return find(key, pos);
    }
    const_iterator find(const uint256& key) const
    {
        position pos;
        return const_cast<CCoinsMap*>(this)->find(key, pos);
    }
    size_type count(const uint256& key) const { return find(key) != end() ? 1 : 0; }

    // The entry, or end() with pos naming the place where the key belongs.
    iterator find(const uint256& key, position& pos);
    // Makes an entry with empty coins for a key that find(key, pos) has
    // just reported missing, at the place it reported.
    iterator insert_at(position& pos, const uint256& key);

    CCoins& operator[](const uint256& key);
    // Throws std::out_of_range for a missing key.
    CCoins& at(const uint256& key);
    const CCoins& at(const uint256& key) const { return const_cast<CCoinsMap*>(this)->at(key); }
    // An existing entry is kept, as std::map keeps it.
    std::pair<iterator, bool> insert(const value_type& value);

    void swap(CCoinsMap& other) noexcept;
    // Keeps the storage of the entries for the next ones.
    void clear() noexcept;

    // Calls f(entry) for every entry in key order. The entries lie in the
    // order they were made, so those a few steps ahead, their outputs and
    // their scripts are asked from memory while earlier ones are handled.
    template <typename F>
    void ForEachInOrder(F&& f) const;

private:
    value_type* NewEntry(const uint256& key);
    void FreeNodes(void* pNode, unsigned int nLevel) noexcept;

    // Inlined by force: a call to a function that only prefetches may be
    // dropped as one without effect.
    __attribute__((always_inline)) static void PrefetchRange(const void* p, size_t nBytes)
    {
        const char* pch = static_cast<const char*>(p);
        __builtin_prefetch(pch);
        if ((reinterpret_cast<uintptr_t>(pch) & 63) + nBytes > 64)
            __builtin_prefetch(pch + nBytes - 1);
    }
    __attribute__((always_inline)) static void PrefetchEntry(const value_type* p) { PrefetchRange(p, sizeof(value_type)); }
    // The first two outputs and their scripts: most transactions have no more.
    __attribute__((always_inline)) static void PrefetchOutputs(const value_type* p)
    {
        const std::vector<CTxOut>& vout = p->second.vout;
        if (!vout.empty())
            PrefetchRange(vout.data(), (vout.size() < 2 ? vout.size() : 2) * sizeof(CTxOut));
    }
    __attribute__((always_inline)) static void PrefetchScripts(const value_type* p)
    {
        const std::vector<CTxOut>& vout = p->second.vout;
        for (size_t i = 0; i < vout.size() && i < 2; i++)
            if (!vout[i].scriptPubKey.empty())
                PrefetchRange(vout[i].scriptPubKey.data(), vout[i].scriptPubKey.size());
    }
};

template <typename F>
void CCoinsMap::ForEachInOrder(F&& f) const
{
    // An entry is fetched three stages before it is handled, its outputs
    // two and their scripts one: each stage reads a pointer that the one
    // before has fetched.
    enum { STAGE = 6 };
    const_iterator itEntry = begin(), itOutputs = begin(), itScripts = begin(), it = begin();
    for (size_t nLead = 0; nLead < nSize + 3 * STAGE; nLead++) {
        if (nLead < nSize) {
            PrefetchEntry(&*itEntry);
            ++itEntry;
        }
        if (nLead >= STAGE && nLead - STAGE < nSize) {
            PrefetchOutputs(&*itOutputs);
            ++itOutputs;
        }
        if (nLead >= 2 * STAGE && nLead - 2 * STAGE < nSize) {
            PrefetchScripts(&*itScripts);
            ++itScripts;
        }
        if (nLead >= 3 * STAGE) {
            f(*it);
            ++it;
        }
    }
}

// Filled by the chain-state database's walk over the whole coin set.
struct CCoinsStats {
    int nHeight;
    uint256 hashBestBlock;
    uint64 nTxWithCoins;
    uint64 nOutputs;
    uint64 nSerializedBytes;
    uint256 hashCoinSet;
    int64 nTotalValue;

    CCoinsStats() : nHeight(0), nTxWithCoins(0), nOutputs(0), nSerializedBytes(0), nTotalValue(0) {}
};

// The abstract view. A bare one is an empty view: it holds no coins, knows
// no tip and refuses every write.
class CCoinsView
{
public:
    virtual bool GetCoins(const uint256& txid, CCoins& coins);
    virtual bool SetCoins(const uint256& txid, const CCoins& coins);
    virtual bool HaveCoins(const uint256& txid);
    virtual CBlockIndex* GetBestBlock();
    virtual bool SetBestBlock(CBlockIndex* pindex);
    virtual bool BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex);
    virtual bool GetStats(CCoinsStats& stats);
    virtual ~CCoinsView() {}
};

// Forwards everything to another view, which it does not own.
class CCoinsViewBacked : public CCoinsView
{
protected:
    CCoinsView* pBacking;

public:
    explicit CCoinsViewBacked(CCoinsView& viewIn) : pBacking(&viewIn) {}
    // A view of this kind given as the backing is layered over, not copied:
    // without this the copy constructor would be the better match.
    explicit CCoinsViewBacked(CCoinsViewBacked& viewIn) : pBacking(&viewIn) {}
    CCoinsViewBacked(const CCoinsViewBacked&) = delete;
    CCoinsViewBacked& operator=(const CCoinsViewBacked&) = delete;

    bool GetCoins(const uint256& txid, CCoins& coins) override;
    bool SetCoins(const uint256& txid, const CCoins& coins) override;
    bool HaveCoins(const uint256& txid) override;
    CBlockIndex* GetBestBlock() override;
    bool SetBestBlock(CBlockIndex* pindex) override;
    bool BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex) override;
    bool GetStats(CCoinsStats& stats) override;

    void SetBackend(CCoinsView& viewIn) { pBacking = &viewIn; }
};

// Write-back cache. Everything fetched or written stays here until Flush
// writes it down; a cache dropped without Flush loses its changes, which is
// how a failed block connection is thrown away.
class CCoinsViewCache : public CCoinsViewBacked
{
protected:
    CBlockIndex* pTipIndex;
    CCoinsMap cacheCoins;

public:
    // The flag has no effect. A cache given as the backing is layered over
    // (a block connected over the tip cache), never copied.
    explicit CCoinsViewCache(CCoinsView& baseIn, bool fDummy = false);
    explicit CCoinsViewCache(CCoinsViewCache& baseIn, bool fDummy = false);

    bool GetCoins(const uint256& txid, CCoins& coins) override;
    bool SetCoins(const uint256& txid, const CCoins& coins) override;
    // The same with coins the caller gives up: moved in, not copied.
    bool SetCoins(const uint256& txid, CCoins&& coins);
    // Loads the entry into the cache; spent-out entries count as present.
    bool HaveCoins(const uint256& txid) override;
    CBlockIndex* GetBestBlock() override;
    bool SetBestBlock(CBlockIndex* pindex) override;
    bool BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex) override;

    // The cached entry, loaded from the backing view when missing, or the end.
    CCoinsMap::iterator FetchCoins(const uint256& txid);

    // The cached entry itself, for changing in place. The coins must exist.
    CCoins& GetCoins(const uint256& txid);

    // Writes the cache into the backing view and empties it; on failure
    // nothing is cleared, so the changes can be written again.
    bool Flush();

    // Entries, not bytes.
    unsigned int GetCacheSize() const { return (unsigned int)cacheCoins.size(); }

private:
    // Takes the entries of a child cache that empties itself afterwards.
    void MergeFrom(CCoinsMap& mapCoins, CBlockIndex* pindex);
};

#endif
