/*
 * Hashes block headers and keeps a block's Merkle tree in one flat vector, vMerkleTree:
 * transaction hashes first, then each higher level, with the root last. BuildMerkleTree fills that
 * cache, GetTxHash and GetTxBranch read it by position, and RootFromBranch repeats the pairing
 * from a branch alone. Building and branch reading must therefore agree on the layout.
 */
#include "primitives/block.h"

#include "crypto/hash.h"
#include "crypto/scrypt.h"
#include "support/util.h"

#include <algorithm>
#include <cassert>

uint256 CBlockHeader::GetHash() const
{
    return HashData(HeaderBytes(), HEADER_SIZE);
}

uint256 CBlockHeader::GetWorkHash() const
{
    uint256 hash;
    scrypt_1024_1_1_256(HeaderBytes(), reinterpret_cast<char*>(hash.begin()));
    return hash;
}

unsigned int CBlock::GetSerializeSize(int nType, int nVersion) const
{
    unsigned int nSize = HEADER_SIZE + GetSizeOfCompactSize(vtx.size());
    for (const CTransaction& tx : vtx)
        nSize += tx.GetSerializeSize(nType, nVersion);
    return nSize;
}

// Every level holds (size + 1) / 2 entries of the one below, down to one.
static size_t MerkleTreeSize(size_t nLeaves)
{
    // Five leaves give 5 + 3 + 2 = 10, and the root, which the loop leaves out, makes 11.
    size_t nTotal = 0;
    for (size_t nSize = nLeaves; nSize > 1; nSize = (nSize + 1) / 2)
        nTotal += nSize;
    return nTotal + (nLeaves > 0 ? 1 : 0);
}

uint256 CBlock::BuildMerkleTree() const
{
    vMerkleTree.clear();
    vMerkleTree.reserve(MerkleTreeSize(vtx.size()));
    for (const CTransaction& tx : vtx)
        vMerkleTree.push_back(tx.GetHash());
    // j is where the current level starts; its parents are appended behind it while it is read.
    size_t j = 0;
    for (size_t nSize = vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        for (size_t i = 0; i < nSize; i += 2) {
            // An odd level pairs its last entry with itself: with nSize 3 and i 2, i2 is min(3, 2)
            // = 2.
            const size_t i2 = std::min(i + 1, nSize - 1);
            const uint256& a = vMerkleTree[j + i];
            const uint256& b = vMerkleTree[j + i2];
            vMerkleTree.push_back(Hash(a.begin(), a.end(), b.begin(), b.end()));
        }
        j += nSize;
    }
    // A block without transactions has no tree and yields a default uint256.
    return vMerkleTree.empty() ? uint256() : vMerkleTree.back();
}

uint256 CBlock::GetTxHash(unsigned int nIndex) const
{
    // The tree must already be built, since this method doesn't build it. Leaves come first, so
    // the transaction index is also the tree index.
    assert(vMerkleTree.size() > 0);
    assert(nIndex < vtx.size());
    return vMerkleTree[nIndex];
}

std::vector<uint256> CBlock::GetTxBranch(int nIndex) const
{
    // A tree cached for another number of transactions would be read past
    // its end.
    if (vMerkleTree.empty() || vMerkleTree.size() != MerkleTreeSize(vtx.size()))
        BuildMerkleTree();
    std::vector<uint256> vMerkleBranch;
    // A negative index names no transaction; it would reach before the tree.
    if (nIndex < 0)
        return vMerkleBranch;
    size_t j = 0;
    for (size_t nSize = vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        // Flipping the lowest bit finds the sibling, and the cap repeats the pairing of an odd
        // last entry. For index 4 of five transactions, the entries taken are 4, 5 + 2 = 7 and 8 +
        // 0 = 8.
        const size_t i = std::min((size_t)(nIndex ^ 1), nSize - 1);
        vMerkleBranch.push_back(vMerkleTree[j + i]);
        nIndex >>= 1;
        j += nSize;
    }
    return vMerkleBranch;
}

uint256 CBlock::RootFromBranch(uint256 hash, const std::vector<uint256>& vMerkleBranch, int nIndex)
{
    if (nIndex == -1)
        return uint256();
    for (const uint256& sibling : vMerkleBranch) {
        // The order of the two hashes matters: an odd index is a right child, so its sibling goes
        // first. Index 4 is even for two levels, then becomes 1.
        if (nIndex & 1)
            hash = Hash(sibling.begin(), sibling.end(), hash.begin(), hash.end());
        else
            hash = Hash(hash.begin(), hash.end(), sibling.begin(), sibling.end());
        nIndex >>= 1;
    }
    return hash;
}

void CBlock::print() const
{
    const unsigned char* pHeader = reinterpret_cast<const unsigned char*>(HeaderBytes());
    std::string str = strprintf(
        "CBlock(hash=%s, input=%s, PoW=%s, ver=%d, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, "
        "nNonce=%u, vtx=%zu)\n",
        GetHash().ToString().c_str(), HexStr(pHeader, pHeader + HEADER_SIZE).c_str(),
        GetWorkHash().ToString().c_str(), nVersion, hashPrevBlock.ToString().c_str(),
        hashMerkleRoot.ToString().c_str(), nTime, nBits, nNonce, vtx.size());
    for (const CTransaction& tx : vtx)
        str += "  " + tx.ToString();
    // Prints the cached tree as it stands, so the list is empty if none was built.
    str += "  vMerkleTree: ";
    for (const uint256& hash : vMerkleTree)
        str += hash.ToString() + " ";
    // One write keeps the block together in a log that other threads share;
    // the format ends the line so that the next line gets its time stamp.
    OutputDebugStringF("%s\n", str.c_str());
}
