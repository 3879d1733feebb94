/*
 * Keeps unspent outputs in memory and moves them between stacked views. A read in a cache looks in
 * its own map first, then in the backing view, and keeps what it finds; changes stay in the map
 * until Flush hands them down together with the tip. The map stores entries in blocks and their
 * order in a tree of keys: find records the path that insert_at then follows, so the map must not
 * change between the two calls. Spending works on one transaction's coins and fills the undo from
 * them.
 */
#include "chain/coins.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <typeinfo>
#include <utility>

//
// Amount compression
//

uint64 CTxOutCompressor::CompressAmount(uint64 n)
{
    // Zero stands for itself and every other result is at least 1, so the two cannot collide. For
    // example 1200 strips to n = 12 with e = 2, splits into n = 1 and d = 2, and gives 1 + (1 * 9
    // + 2 - 1) * 10 + 2 = 103.
    if (n == 0)
        return 0;
    int e = 0;
    while ((n % 10) == 0 && e < 9) {
        n /= 10;
        e++;
    }
    if (e < 9) {
        // The loop stopped before nine zeros, so the last digit is not 0. Its nine possible values
        // are packed in base 9.
        const int d = (int)(n % 10);
        assert(d >= 1 && d <= 9);
        n /= 10;
        return 1 + (n * 9 + d - 1) * 10 + e;
    }
    // With e at 9 the last digit may still be 0, so it is not folded in. 5000000000 becomes n = 5
    // and gives 1 + 4 * 10 + 9 = 50.
    return 1 + (n - 1) * 10 + 9;
}

uint64 CTxOutCompressor::DecompressAmount(uint64 x)
{
    if (x == 0)
        return 0;
    // Undoes the packing in reverse order. 103 becomes 102, so e = 2 and x = 10; then d = 10 % 9 +
    // 1 = 2 and x = 1 give n = 12, and two zeros restore 1200.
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
    // The script moves into the undo: the spent output drops it anyway.
    undo = CTxInUndo();
    undo.txout.nValue = vout[out.n].nValue;
    undo.txout.scriptPubKey.swap(vout[out.n].scriptPubKey);
    // The amount and script must be taken before this. Cleanup may then shorten vout, so out.n may
    // no longer be a valid index after it.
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

// Adds to both counters, so callers start them at 0. With 12 outputs of which only output 11 is
// unspent, byte 0 covers outputs 2 to 9 and is zero, byte 1 covers 10 and 11: nBytes grows by 2
// and nNonzeroBytes by 1.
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
    assert(fFirst || fSecond || nMaskCode);
    // Must stay the same formula as in Serialize, or the size would not match the bytes written.
    // The assert above keeps the subtraction from wrapping: when both first outputs are spent,
    // nMaskCode is at least 1.
    const unsigned int nCode =
        8 * (nMaskCode - (fFirst || fSecond ? 0 : 1)) + (fFromCoinbase ? 1 : 0) + (fFirst ? 2 : 0) + (fSecond ? 4 : 0);
    unsigned int nSize = GetSizeOfVarInt<int>(this->nVersion) + GetSizeOfVarInt<unsigned int>(nCode) + nMaskSize;
    for (const CTxOut& out : vout)
        if (!out.IsNull())
            nSize += CTxOutCompressor(const_cast<CTxOut&>(out)).GetSerializeSize(nType, nVersion);
    return nSize + GetSizeOfVarInt<int>(nHeight);
}

//
// The map under the caches
//

CCoinsMap::CCoinsMap(std::initializer_list<value_type> init) : CCoinsMap()
{
    for (const value_type& value : init)
        insert(value);
}

// The source is walked in key order, so the copy's leaves fill whole and its entries lie in memory
// in key order, whatever order the source's were made in.
CCoinsMap::CCoinsMap(const CCoinsMap& other) : CCoinsMap()
{
    for (const value_type& value : other)
        insert(value);
}

CCoinsMap::CCoinsMap(CCoinsMap&& other) noexcept : CCoinsMap() { swap(other); }

CCoinsMap& CCoinsMap::operator=(const CCoinsMap& other)
{
    if (this != &other) {
        CCoinsMap copy(other);
        swap(copy);
    }
    return *this;
}

CCoinsMap& CCoinsMap::operator=(CCoinsMap&& other) noexcept
{
    if (this != &other) {
        clear();
        swap(other);
    }
    return *this;
}

void CCoinsMap::swap(CCoinsMap& other) noexcept
{
    // Entries and nodes stay where they are and just change owner, so the cost does not depend on
    // the size. MergeFrom relies on this to take over a whole child cache.
    std::swap(pRoot, other.pRoot);
    std::swap(nDepth, other.nDepth);
    std::swap(pFirst, other.pFirst);
    std::swap(nSize, other.nSize);
    vBlocks.swap(other.vBlocks);
    std::swap(nBlockCur, other.nBlockCur);
}

CCoinsMap::iterator CCoinsMap::find(const uint256& key, position& pos)
{
    void* pNode = pRoot;
    if (pNode == nullptr) {
        pos.pLeaf = nullptr;
        pos.nPos = 0;
        return end();
    }
    for (unsigned int d = 0; d < nDepth; d++) {
        Inner* pInner = static_cast<Inner*>(pNode);
        // upper_bound sends a key equal to a separator to the right, where child i + 1 starts with
        // keys[i]. With separators 10 and 20, key 15 goes to child 1 and key 20 to child 2.
        const unsigned int i =
            (unsigned int)(std::upper_bound(pInner->keys, pInner->keys + pInner->nKeys, key) - pInner->keys);
        pos.inner[d] = pInner;
        pos.child[d] = i;
        pNode = pInner->children[i];
    }
    Leaf* pLeaf = static_cast<Leaf*>(pNode);
    // The place may equal nKeys, which means behind the leaf's last key; insert_at accepts that
    // place too.
    const unsigned int i = (unsigned int)(std::lower_bound(pLeaf->keys, pLeaf->keys + pLeaf->nKeys, key) - pLeaf->keys);
    pos.pLeaf = pLeaf;
    pos.nPos = i;
    if (i < pLeaf->nKeys && pLeaf->keys[i] == key)
        return iterator(pLeaf, i);
    return end();
}

CCoinsMap::value_type* CCoinsMap::NewEntry(const uint256& key)
{
    // nBlockCur equals the number of blocks in a new map, or after an allocation below has failed.
    // After clear it is 0, so the kept blocks are filled again before a new one is allocated. New
    // blocks hold 16, 32, 64 entries and so on, up to 4096.
    if (nBlockCur == vBlocks.size() || vBlocks[nBlockCur].nUsed == vBlocks[nBlockCur].nCap) {
        if (nBlockCur < vBlocks.size())
            nBlockCur++;
        if (nBlockCur == vBlocks.size()) {
            // Small caches (a transaction's, a block's) stay small; a large
            // one grows by blocks of some hundred kilobytes.
            const size_t nCap = vBlocks.empty() ? 16 : std::min<size_t>(vBlocks.back().nCap * 2, 4096);
            // Room for the block's record is made first, so that push_back cannot fail and leak
            // the memory just allocated.
            vBlocks.reserve(vBlocks.size() + 1);
            value_type* p = static_cast<value_type*>(::operator new(nCap * sizeof(value_type)));
            vBlocks.push_back(Block{p, 0, nCap});
        }
    }
    Block& block = vBlocks[nBlockCur];
    value_type* p = block.p + block.nUsed;
    // Counted as used only once it is built, because clear destroys exactly the first nUsed
    // entries of a block.
    new (p) value_type(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
    block.nUsed++;
    return p;
}

CCoinsMap::iterator CCoinsMap::insert_at(position& pos, const uint256& key)
{
    if (pRoot == nullptr) {
        std::unique_ptr<Leaf> pLeaf(new Leaf);
        value_type* p = NewEntry(key);
        pLeaf->keys[0] = key;
        pLeaf->vals[0] = p;
        pLeaf->nKeys = 1;
        pFirst = pLeaf.get();
        pRoot = pLeaf.release();
        nDepth = 0;
        nSize = 1;
        return iterator(pFirst, 0);
    }

    // Every node this insertion splits is made before anything changes, so
    // that running out of memory leaves the map as it was.
    Leaf* pLeaf = pos.pLeaf;
    const unsigned int nPos = pos.nPos;
    std::unique_ptr<Leaf> pNewLeaf;
    std::unique_ptr<Inner> vNewInner[MAX_DEPTH + 1];
    unsigned int nInnerSplits = 0;
    if (pLeaf->nKeys == LEAF_SLOTS) {
        pNewLeaf.reset(new Leaf);
        // Counts the full inner nodes from the leaf's parent upwards, stopping at the first with
        // room. vNewInner[0] therefore belongs to the lowest inner level, as the loop over s below
        // expects.
        while (nInnerSplits < nDepth && pos.inner[nDepth - 1 - nInnerSplits]->nKeys == INNER_SLOTS) {
            vNewInner[nInnerSplits].reset(new Inner);
            nInnerSplits++;
        }
        // Splitting every level up to the root makes a new root.
        if (nInnerSplits == nDepth) {
            if (nDepth == MAX_DEPTH)
                throw std::length_error("CCoinsMap: too many entries");
            vNewInner[nInnerSplits].reset(new Inner);
        }
    }
    // The last allocation. If it fails, the unique_ptrs free the new nodes and the tree has not
    // been touched.
    value_type* p = NewEntry(key);

    if (!pNewLeaf) {
        std::copy_backward(pLeaf->keys + nPos, pLeaf->keys + pLeaf->nKeys, pLeaf->keys + pLeaf->nKeys + 1);
        std::copy_backward(pLeaf->vals + nPos, pLeaf->vals + pLeaf->nKeys, pLeaf->vals + pLeaf->nKeys + 1);
        pLeaf->keys[nPos] = key;
        pLeaf->vals[nPos] = p;
        pLeaf->nKeys++;
        nSize++;
        return iterator(pLeaf, nPos);
    }

    // Keys that come in ascending order fill each leaf whole: a leaf that
    // overflows at its end keeps all it has.
    Leaf* pRight = pNewLeaf.release();
    const unsigned int nLeft = nPos == LEAF_SLOTS ? LEAF_SLOTS : LEAF_SLOTS / 2;
    pRight->nKeys = LEAF_SLOTS - nLeft;
    std::copy(pLeaf->keys + nLeft, pLeaf->keys + LEAF_SLOTS, pRight->keys);
    std::copy(pLeaf->vals + nLeft, pLeaf->vals + LEAF_SLOTS, pRight->vals);
    pLeaf->nKeys = nLeft;
    pRight->pNext = pLeaf->pNext;
    pLeaf->pNext = pRight;
    // With 32 slots, an insertion at place 20 leaves 16 keys on the left and goes to place 4 on
    // the right. At place 32 the right leaf starts empty and takes just the new key. Either way
    // the right leaf ends up with a first key to hand up.
    Leaf* pTarget = nPos < nLeft ? pLeaf : pRight;
    const unsigned int nTargetPos = nPos < nLeft ? nPos : nPos - nLeft;
    std::copy_backward(pTarget->keys + nTargetPos, pTarget->keys + pTarget->nKeys, pTarget->keys + pTarget->nKeys + 1);
    std::copy_backward(pTarget->vals + nTargetPos, pTarget->vals + pTarget->nKeys, pTarget->vals + pTarget->nKeys + 1);
    pTarget->keys[nTargetPos] = key;
    pTarget->vals[nTargetPos] = p;
    pTarget->nKeys++;
    nSize++;
    const iterator ret(pTarget, nTargetPos);

    // Hand the new node's first key up, splitting full inner nodes on the way.
    uint256 sep = pRight->keys[0];
    void* pNewChild = pRight;
    for (unsigned int s = 0; s < nDepth; s++) {
        const unsigned int d = nDepth - 1 - s;
        Inner* pInner = pos.inner[d];
        const unsigned int c = pos.child[d];
        // Child c was the node that split, so its new right neighbour goes to c + 1 and the
        // separator between them to keys[c].
        if (pInner->nKeys < INNER_SLOTS) {
            std::copy_backward(pInner->keys + c, pInner->keys + pInner->nKeys, pInner->keys + pInner->nKeys + 1);
            std::copy_backward(pInner->children + c + 1, pInner->children + pInner->nKeys + 1,
                               pInner->children + pInner->nKeys + 2);
            pInner->keys[c] = sep;
            pInner->children[c + 1] = pNewChild;
            pInner->nKeys++;
            return ret;
        }
        uint256 keys[INNER_SLOTS + 1];
        void* children[INNER_SLOTS + 2];
        std::copy(pInner->keys, pInner->keys + c, keys);
        keys[c] = sep;
        std::copy(pInner->keys + c, pInner->keys + INNER_SLOTS, keys + c + 1);
        std::copy(pInner->children, pInner->children + c + 1, children);
        children[c + 1] = pNewChild;
        std::copy(pInner->children + c + 1, pInner->children + INNER_SLOTS + 1, children + c + 2);
        // The 33 keys divide into 16 on the left, one that moves up and 16 on the right, with 17
        // children on each side. Unlike a leaf's first key, the middle key is kept in neither
        // half.
        const unsigned int m = (INNER_SLOTS + 1) / 2;
        Inner* pSplit = vNewInner[s].release();
        pInner->nKeys = m;
        std::copy(keys, keys + m, pInner->keys);
        std::copy(children, children + m + 1, pInner->children);
        pSplit->nKeys = INNER_SLOTS - m;
        std::copy(keys + m + 1, keys + INNER_SLOTS + 1, pSplit->keys);
        std::copy(children + m + 1, children + INNER_SLOTS + 2, pSplit->children);
        sep = keys[m];
        pNewChild = pSplit;
    }
    // Reached only when no level had room, including a root that was a leaf. The old root becomes
    // the left child, so all leaves stay at the same depth.
    Inner* pNewRoot = vNewInner[nDepth].release();
    pNewRoot->nKeys = 1;
    pNewRoot->keys[0] = sep;
    pNewRoot->children[0] = pRoot;
    pNewRoot->children[1] = pNewChild;
    pRoot = pNewRoot;
    nDepth++;
    return ret;
}

CCoins& CCoinsMap::operator[](const uint256& key)
{
    position pos;
    iterator it = find(key, pos);
    if (it == end())
        it = insert_at(pos, key);
    return it->second;
}

CCoins& CCoinsMap::at(const uint256& key)
{
    iterator it = find(key);
    if (it == end())
        throw std::out_of_range("CCoinsMap::at");
    return it->second;
}

std::pair<CCoinsMap::iterator, bool> CCoinsMap::insert(const value_type& value)
{
    position pos;
    iterator it = find(value.first, pos);
    if (it != end())
        return std::make_pair(it, false);
    // The copy is made first: a copy that fails leaves no empty entry behind.
    CCoins coins(value.second);
    it = insert_at(pos, value.first);
    it->second.swap(coins);
    return std::make_pair(it, true);
}

void CCoinsMap::FreeNodes(void* pNode, unsigned int nLevel) noexcept
{
    // Nodes are untyped pointers, so the level alone tells a leaf from an inner node. The entries
    // belong to the blocks and are not freed here.
    if (nLevel == 0) {
        delete static_cast<Leaf*>(pNode);
        return;
    }
    Inner* pInner = static_cast<Inner*>(pNode);
    for (unsigned int i = 0; i <= pInner->nKeys; i++)
        FreeNodes(pInner->children[i], nLevel - 1);
    delete pInner;
}

void CCoinsMap::clear() noexcept
{
    if (pRoot != nullptr)
        FreeNodes(pRoot, nDepth);
    pRoot = nullptr;
    nDepth = 0;
    pFirst = nullptr;
    nSize = 0;
    // The entries go in the order they were made, which is the order of
    // their memory and mostly that of their outputs and scripts too.
    enum { AHEAD_OUTPUTS = 8, AHEAD_SCRIPTS = 4 };
    for (Block& block : vBlocks) {
        for (size_t i = 0; i < block.nUsed; i++) {
            // The entries ahead are not yet destroyed, so their vectors may still be read.
            if (i + AHEAD_OUTPUTS < block.nUsed)
                PrefetchOutputs(block.p + i + AHEAD_OUTPUTS);
            if (i + AHEAD_SCRIPTS < block.nUsed)
                PrefetchScripts(block.p + i + AHEAD_SCRIPTS);
            block.p[i].~value_type();
        }
        block.nUsed = 0;
    }
    nBlockCur = 0;
}

CCoinsMap::~CCoinsMap()
{
    // Must run before the blocks are released: operator delete gives back raw memory without
    // destroying the entries in it.
    clear();
    for (const Block& block : vBlocks)
        ::operator delete(block.p);
}

//
// The empty view
//

bool CCoinsView::GetCoins(const uint256& txid, CCoins& coins) { return false; }
bool CCoinsView::SetCoins(const uint256& txid, const CCoins& coins) { return false; }
bool CCoinsView::HaveCoins(const uint256& txid) { return false; }
CBlockIndex* CCoinsView::GetBestBlock() { return nullptr; }
bool CCoinsView::SetBestBlock(CBlockIndex* pindex) { return false; }
// This refusal makes Flush over a bare view return false and keep the cache's entries.
bool CCoinsView::BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex) { return false; }
bool CCoinsView::GetStats(CCoinsStats& stats) { return false; }

//
// Forwarding
//

bool CCoinsViewBacked::GetCoins(const uint256& txid, CCoins& coins) { return pBacking->GetCoins(txid, coins); }
bool CCoinsViewBacked::SetCoins(const uint256& txid, const CCoins& coins) { return pBacking->SetCoins(txid, coins); }
bool CCoinsViewBacked::HaveCoins(const uint256& txid) { return pBacking->HaveCoins(txid); }
CBlockIndex* CCoinsViewBacked::GetBestBlock() { return pBacking->GetBestBlock(); }
bool CCoinsViewBacked::SetBestBlock(CBlockIndex* pindex) { return pBacking->SetBestBlock(pindex); }
bool CCoinsViewBacked::BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex)
{
    return pBacking->BatchWrite(mapCoins, pindex);
}
// CCoinsViewCache does not override this, so its statistics come from below and leave out changes
// not yet flushed.
bool CCoinsViewBacked::GetStats(CCoinsStats& stats) { return pBacking->GetStats(stats); }

//
// The cache
//

CCoinsViewCache::CCoinsViewCache(CCoinsView& baseIn, bool fDummy) : CCoinsViewBacked(baseIn), pTipIndex(nullptr) {}

CCoinsViewCache::CCoinsViewCache(CCoinsViewCache& baseIn, bool fDummy)
    : CCoinsViewBacked(static_cast<CCoinsView&>(baseIn)), pTipIndex(nullptr)
{
}

CCoinsMap::iterator CCoinsViewCache::FetchCoins(const uint256& txid)
{
    CCoinsMap::position pos;
    CCoinsMap::iterator it = cacheCoins.find(txid, pos);
    if (it != cacheCoins.end())
        return it;
    // The backing view never reaches this cache: the place found stays
    // valid across its read.
    CCoins tmp;
    // Read before an entry is made, so a missing transaction leaves nothing in the cache and is
    // asked for again next time.
    if (!pBacking->GetCoins(txid, tmp))
        return cacheCoins.end();
    CCoinsMap::iterator ret = cacheCoins.insert_at(pos, txid);
    ret->second.swap(tmp);
    return ret;
}

bool CCoinsViewCache::GetCoins(const uint256& txid, CCoins& coins)
{
    CCoinsMap::iterator it = FetchCoins(txid);
    if (it == cacheCoins.end())
        return false;
    coins = it->second;
    return true;
}

CCoins& CCoinsViewCache::GetCoins(const uint256& txid)
{
    CCoinsMap::iterator it = FetchCoins(txid);
    assert(it != cacheCoins.end());
    // The reference stays good while other coins are loaded, since entries do not move, but not
    // past a Flush that empties the cache.
    return it->second;
}

bool CCoinsViewCache::SetCoins(const uint256& txid, const CCoins& coins)
{
    cacheCoins[txid] = coins;
    return true;
}

bool CCoinsViewCache::SetCoins(const uint256& txid, CCoins&& coins)
{
    // A derived cache sees every write through its own SetCoins.
    if (typeid(*this) != typeid(CCoinsViewCache))
        return SetCoins(txid, static_cast<const CCoins&>(coins));
    // The swap hands the entry's former contents to the caller's object.
    cacheCoins[txid].swap(coins);
    return true;
}

bool CCoinsViewCache::HaveCoins(const uint256& txid)
{
    return FetchCoins(txid) != cacheCoins.end();
}

CBlockIndex* CCoinsViewCache::GetBestBlock()
{
    // A null tip means not known yet, so the backing view is asked again until it gives one.
    if (pTipIndex == nullptr)
        pTipIndex = pBacking->GetBestBlock();
    return pTipIndex;
}

bool CCoinsViewCache::SetBestBlock(CBlockIndex* pindex)
{
    pTipIndex = pindex;
    return true;
}

bool CCoinsViewCache::BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex)
{
    // Fully spent entries are taken over like the others. Without them a later read could still
    // find the unspent coins held here or in the view below.
    for (const auto& item : mapCoins) {
        CCoinsMap::position pos;
        CCoinsMap::iterator it = cacheCoins.find(item.first, pos);
        if (it != cacheCoins.end()) {
            it->second = item.second;
        } else {
            CCoins coins(item.second);
            cacheCoins.insert_at(pos, item.first)->second.swap(coins);
        }
    }
    pTipIndex = pindex;
    return true;
}

void CCoinsViewCache::MergeFrom(CCoinsMap& mapCoins, CBlockIndex* pindex)
{
    // With nothing here to merge into, the whole map changes hands and the child is left with this
    // one's empty map.
    if (cacheCoins.empty()) {
        cacheCoins.swap(mapCoins);
    } else {
        for (auto& item : mapCoins) {
            CCoinsMap::position pos;
            CCoinsMap::iterator it = cacheCoins.find(item.first, pos);
            if (it == cacheCoins.end())
                it = cacheCoins.insert_at(pos, item.first);
            // Leaves the older coins in the child's map, so Flush must clear that map afterwards.
            it->second.swap(item.second);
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
    if (fOk)
        cacheCoins.clear();
    return fOk;
}
