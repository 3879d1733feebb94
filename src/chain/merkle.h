// Proofs that transactions belong to a block.
#ifndef QUILLMARK_CHAIN_MERKLE_H
#define QUILLMARK_CHAIN_MERKLE_H

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <utility>
#include <vector>

class CBlockIndex;
class CBloomFilter;

// A transaction with the proof that a block holds it: the block's id, its
// place there and its merkle branch. The wallet's transactions are these.
// Callers hold cs_main: the depth queries read the block index and the tip.
class CMerkleTx : public CTransaction
{
private:
    // The branch was found to lead to the merkle root of its block's index
    // entry; memory only, so a record read from disk is checked again.
    mutable bool fBranchChecked;

public:
    // 0: in no block.
    uint256 hashOfBlock;
    // Lowest level first.
    std::vector<uint256> vBranch;
    // -1: in no block.
    int nTxIndex;

    CMerkleTx() { Init(); }
    CMerkleTx(const CTransaction& txIn) : CTransaction(txIn) { Init(); }

    void Init()
    {
        hashOfBlock = 0;
        vBranch.clear();
        nTxIndex = -1;
        fBranchChecked = false;
    }

    IMPLEMENT_SERIALIZE(
        READWRITE(*(CTransaction*)this);
        READWRITE(hashOfBlock);
        READWRITE(vBranch);
        READWRITE(nTxIndex);
        if (fRead)
            fBranchChecked = false;)

    // Records the block that holds the transaction (without pblock: the
    // best-chain block at the height of its unspent coins, read from disk)
    // and returns its depth in the main chain; 0 when the block, its entry
    // or the transaction in it is missing, or the block is off the main
    // chain. A block without the transaction leaves nTxIndex -1.
    int SetMerkleBranch(const CBlock* pblock = nullptr);

    // Confirmations from the chain alone: 1 in the best block, 0 when no
    // main-chain block holds it by a branch that checks. pindexRet is set
    // when positive.
    int GetDepthInMainChainINTERNAL(CBlockIndex*& pindexRet) const;
    // The same, except 0 only while the memory pool holds the transaction
    // and -1 when neither does.
    int GetDepthInMainChain(CBlockIndex*& pindexRet) const;
    int GetDepthInMainChain() const
    {
        CBlockIndex* pindexRet;
        return GetDepthInMainChain(pindexRet);
    }

    // Blocks until a coinbase may be counted as the wallet's; 0 for any
    // other transaction.
    int GetBlocksToMaturity() const;

    // Enters the memory pool as the wallet's own transactions do: a fresh
    // validation state, never refused for its fee being high.
    bool AcceptToMemoryPool(bool fCheckInputs = true, bool fLimitFree = true);
};

// The part of a block's merkle tree that proves which of its transactions
// matched: a depth-first walk that descends only into subtrees holding a
// match, one flag per visited node and one hash per node where it stopped.
class CPartialMerkleTree
{
protected:
    unsigned int nTxTotal;
    std::vector<bool> vMatchBits;
    std::vector<uint256> vNodeHash;
    // Memory only: extraction met an inconsistency.
    bool fMalformed;

    // Number of nodes at the height (0 = the transactions).
    unsigned int CalcTreeWidth(int nHeight) const;
    int CalcTreeHeight() const;

    uint256 CalcHash(int nHeight, unsigned int nPos, const std::vector<uint256>& vTxid) const;
    void TraverseAndBuild(int nHeight, unsigned int nPos, const std::vector<uint256>& vTxid,
                          const std::vector<bool>& vMatch);
    uint256 TraverseAndExtract(int nHeight, unsigned int nPos, unsigned int& nBitsUsed, unsigned int& nHashUsed,
                               std::vector<uint256>& vMatch);

public:
    // Malformed until filled by a read.
    CPartialMerkleTree();

    // vTxid: the block's transaction ids in order; vMatch: one flag per id.
    CPartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch);

    // The merkle root the tree proves, with the matched ids in block order,
    // or 0 with no matches when the tree is inconsistent. The caller
    // compares the root with the block header's.
    uint256 ExtractMatches(std::vector<uint256>& vMatch);

    // Wire form: the count, the hashes, then the flags packed eight to a
    // byte, least significant bit first.
    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        std::vector<unsigned char> vBytes((vMatchBits.size() + 7) / 8, 0);
        for (size_t p = 0; p < vMatchBits.size(); p++)
            vBytes[p / 8] |= (unsigned char)(vMatchBits[p] << (p % 8));
        ::Serialize(s, nTxTotal, nType, nVersion);
        ::Serialize(s, vNodeHash, nType, nVersion);
        ::Serialize(s, vBytes, nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        std::vector<unsigned char> vBytes;
        ::Unserialize(s, nTxTotal, nType, nVersion);
        ::Unserialize(s, vNodeHash, nType, nVersion);
        ::Unserialize(s, vBytes, nType, nVersion);
        vMatchBits.assign(vBytes.size() * 8, false);
        for (size_t p = 0; p < vMatchBits.size(); p++)
            vMatchBits[p] = (vBytes[p / 8] >> (p % 8)) & 1;
        fMalformed = false;
    }

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        return sizeof(nTxTotal) + ::GetSerializeSize(vNodeHash, nType, nVersion) +
               GetSizeOfCompactSize((vMatchBits.size() + 7) / 8) + (unsigned int)((vMatchBits.size() + 7) / 8);
    }
};

// A block header with the partial tree of the transactions that match a
// bloom filter: the payload of "merkleblock".
class CMerkleBlock
{
public:
    CBlockHeader header;
    CPartialMerkleTree tree;
    // Memory only: (index in the block, txid) of each match, in block order.
    std::vector<std::pair<unsigned int, uint256> > vMatches;

    CMerkleBlock() {}

    // Tests every transaction against the filter in block order; the filter
    // may grow (matched outputs), so later spends in the same block match.
    CMerkleBlock(const CBlock& block, CBloomFilter& filter);

    IMPLEMENT_SERIALIZE(
        READWRITE(header);
        READWRITE(tree);)
};

#endif
