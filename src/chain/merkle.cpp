#include "chain/merkle.h"

#include "chain/coins.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/validation.h"
#include "crypto/hash.h"
#include "net/bloom.h"
#include "support/util.h"

#include <algorithm>
#include <cassert>

// No transaction serializes in fewer than 60 bytes, so no valid block holds
// more transactions than this.
static const unsigned int MAX_BLOCK_TXS = MAX_BLOCK_BYTES / 60;

static inline uint256 HashPair(const uint256& left, const uint256& right)
{
    return Hash(left.begin(), left.end(), right.begin(), right.end());
}

CPartialMerkleTree::CPartialMerkleTree() : nTxTotal(0), fMalformed(true) {}

CPartialMerkleTree::CPartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch)
    : nTxTotal((unsigned int)vTxid.size()), fMalformed(false)
{
    assert(vTxid.size() == vMatch.size());
    // No valid block is empty; such a tree proves nothing and extracts as 0.
    if (!vTxid.empty())
        TraverseAndBuild(CalcTreeHeight(), 0, vTxid, vMatch);
}

unsigned int CPartialMerkleTree::CalcTreeWidth(int nHeight) const
{
    // Wide enough that neither the shift nor the sum overflows.
    return (unsigned int)(((uint64)nTxTotal + ((uint64)1 << nHeight) - 1) >> nHeight);
}

int CPartialMerkleTree::CalcTreeHeight() const
{
    int nHeight = 0;
    while (CalcTreeWidth(nHeight) > 1)
        nHeight++;
    return nHeight;
}

uint256 CPartialMerkleTree::CalcHash(int nHeight, unsigned int nPos, const std::vector<uint256>& vTxid) const
{
    if (nHeight == 0)
        return vTxid[nPos];
    const uint256 left = CalcHash(nHeight - 1, nPos * 2, vTxid);
    // An odd last node is paired with itself.
    if (nPos * 2 + 1 < CalcTreeWidth(nHeight - 1))
        return HashPair(left, CalcHash(nHeight - 1, nPos * 2 + 1, vTxid));
    return HashPair(left, left);
}

void CPartialMerkleTree::TraverseAndBuild(int nHeight, unsigned int nPos, const std::vector<uint256>& vTxid,
                                          const std::vector<bool>& vMatch)
{
    bool fParentOfMatch = false;
    const uint64 nEnd = std::min<uint64>((uint64)(nPos + 1) << nHeight, nTxTotal);
    for (uint64 p = (uint64)nPos << nHeight; p < nEnd && !fParentOfMatch; p++)
        fParentOfMatch = vMatch[p];
    vMatchBits.push_back(fParentOfMatch);

    if (nHeight == 0 || !fParentOfMatch) {
        vNodeHash.push_back(CalcHash(nHeight, nPos, vTxid));
        return;
    }
    TraverseAndBuild(nHeight - 1, nPos * 2, vTxid, vMatch);
    if (nPos * 2 + 1 < CalcTreeWidth(nHeight - 1))
        TraverseAndBuild(nHeight - 1, nPos * 2 + 1, vTxid, vMatch);
}

uint256 CPartialMerkleTree::TraverseAndExtract(int nHeight, unsigned int nPos, unsigned int& nBitsUsed,
                                               unsigned int& nHashUsed, std::vector<uint256>& vMatch)
{
    if (nBitsUsed >= vMatchBits.size()) {
        fMalformed = true;
        return uint256(0);
    }
    const bool fParentOfMatch = vMatchBits[nBitsUsed++];

    if (nHeight == 0 || !fParentOfMatch) {
        if (nHashUsed >= vNodeHash.size()) {
            fMalformed = true;
            return uint256(0);
        }
        const uint256& hash = vNodeHash[nHashUsed++];
        if (nHeight == 0 && fParentOfMatch)
            vMatch.push_back(hash);
        return hash;
    }

    const uint256 left = TraverseAndExtract(nHeight - 1, nPos * 2, nBitsUsed, nHashUsed, vMatch);
    if (nPos * 2 + 1 >= CalcTreeWidth(nHeight - 1))
        return HashPair(left, left);
    const uint256 right = TraverseAndExtract(nHeight - 1, nPos * 2 + 1, nBitsUsed, nHashUsed, vMatch);
    // Two present siblings are equal only when the block repeats
    // transactions, which no valid block does; accepting that would let a
    // proof claim extra copies of its matches behind the real root.
    if (right == left)
        fMalformed = true;
    return HashPair(left, right);
}

uint256 CPartialMerkleTree::ExtractMatches(std::vector<uint256>& vMatch)
{
    vMatch.clear();
    if (nTxTotal == 0)
        return uint256(0);
    if (nTxTotal > MAX_BLOCK_TXS)
        return uint256(0);
    if (vNodeHash.size() > nTxTotal)
        return uint256(0);
    if (vMatchBits.size() < vNodeHash.size())
        return uint256(0);

    unsigned int nBitsUsed = 0, nHashUsed = 0;
    const uint256 hashRoot = TraverseAndExtract(CalcTreeHeight(), 0, nBitsUsed, nHashUsed, vMatch);

    // Flags past the last one used are only the padding of its byte.
    if (fMalformed || (nBitsUsed + 7) / 8 != (vMatchBits.size() + 7) / 8 || nHashUsed != vNodeHash.size()) {
        vMatch.clear();
        return uint256(0);
    }
    return hashRoot;
}

CMerkleBlock::CMerkleBlock(const CBlock& block, CBloomFilter& filter) : header(block)
{
    std::vector<bool> vMatch;
    std::vector<uint256> vHashes;
    vMatch.reserve(block.vtx.size());
    vHashes.reserve(block.vtx.size());

    for (unsigned int i = 0; i < block.vtx.size(); i++) {
        const uint256 hash = block.vtx[i].GetHash();
        const bool fMatch = filter.IsRelevantAndUpdate(block.vtx[i], hash);
        vMatch.push_back(fMatch);
        if (fMatch)
            vMatches.emplace_back(i, hash);
        vHashes.push_back(hash);
    }

    tree = CPartialMerkleTree(vHashes, vMatch);
}

int CMerkleTx::SetMerkleBranch(const CBlock* pblock)
{
    CBlock blockTmp;
    if (pblock == nullptr) {
        // The coin set knows the height of a transaction with unspent
        // outputs; the best-chain block at that height holds it. A spent
        // entry the cache still holds counts as none, as it does once the
        // cache has been written.
        CCoins coins;
        if (pcoinsTip->GetCoins(GetHash(), coins) && !coins.IsPruned() && coins.nHeight >= 0 &&
            coins.nHeight <= nBestHeight) {
            CBlockIndex* pindex = FindBlockByHeight(coins.nHeight);
            if (pindex != nullptr) {
                if (!blockTmp.ReadFromDisk(pindex))
                    return 0;
                pblock = &blockTmp;
            }
        }
    }

    if (pblock != nullptr) {
        hashOfBlock = pblock->GetHash();
        for (nTxIndex = 0; nTxIndex < (int)pblock->vtx.size(); nTxIndex++)
            if (pblock->vtx[nTxIndex] == *(CTransaction*)this)
                break;
        if (nTxIndex == (int)pblock->vtx.size()) {
            vBranch.clear();
            nTxIndex = -1;
            error("SetMerkleBranch() : couldn't find tx in block");
            return 0;
        }
        vBranch = pblock->GetTxBranch(nTxIndex);
        // A new branch is checked afresh.
        fBranchChecked = false;
    }

    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hashOfBlock);
    if (mi == mapBlockIndex.end() || !mi->second->IsOnMainChain())
        return 0;
    return pindexBest.load()->nHeight - mi->second->nHeight + 1;
}

int CMerkleTx::GetDepthInMainChainINTERNAL(CBlockIndex*& pindexRet) const
{
    if (hashOfBlock == 0 || nTxIndex == -1)
        return 0;

    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hashOfBlock);
    if (mi == mapBlockIndex.end())
        return 0;
    CBlockIndex* pindex = mi->second;
    if (!pindex->IsOnMainChain())
        return 0;

    // Checked once per object; the index entry's root never changes.
    if (!fBranchChecked) {
        if (CBlock::RootFromBranch(GetHash(), vBranch, nTxIndex) != pindex->hashMerkleRoot)
            return 0;
        fBranchChecked = true;
    }

    pindexRet = pindex;
    return pindexBest.load()->nHeight - pindex->nHeight + 1;
}

int CMerkleTx::GetDepthInMainChain(CBlockIndex*& pindexRet) const
{
    CBlockIndex* pindex = nullptr;
    const int nDepth = GetDepthInMainChainINTERNAL(pindex);
    if (nDepth != 0) {
        pindexRet = pindex;
        return nDepth;
    }
    return mempool.exists(GetHash()) ? 0 : -1;
}

int CMerkleTx::GetBlocksToMaturity() const
{
    if (!IsCoinBase())
        return 0;
    // Twenty blocks beyond the consensus rule's depth keep a wallet from
    // counting a coinbase that a short reorganisation could take away.
    return std::max(0, (COINBASE_SPEND_DEPTH + 20) - GetDepthInMainChain());
}

bool CMerkleTx::AcceptToMemoryPool(bool fCheckInputs, bool fLimitFree)
{
    CValidationState state;
    return CTransaction::AcceptToMemoryPool(state, fCheckInputs, fLimitFree, nullptr, false);
}
