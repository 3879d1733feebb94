// A block as a peer sends it ("block"): read with the network's stream
// version, written back and read again, its merkle tree and branches, and
// the block rules that need no chain. The proof of work is left to
// fuzz_header: a mutated block nearly never has one, and the rules behind
// it would go unexercised.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/tx_checks.h"

QM_FUZZ_TARGET()
{
    uint8_t nMode = 0;
    input.ReadByte(nMode);
    const bool fCheckMerkleRoot = (nMode & 1) != 0;

    const std::vector<unsigned char> vch = input.ReadRest();
    CDataStream ss(vch, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CBlock block;
    try {
        ss >> block;
    } catch (const std::ios_base::failure&) {
        return;
    }
    const std::vector<unsigned char> vchConsumed(vch.begin(), vch.end() - ss.size());
    const std::vector<unsigned char> vchWritten = FuzzSerialize(block, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CheckWrittenForm(vchConsumed, vchWritten, "block");
    CheckRereads(block, vchWritten, "block");

    const CBlockHeader& header = block;
    if (block.GetHash() != Hash(vchWritten.begin(), vchWritten.begin() + CBlockHeader::HEADER_SIZE) ||
        block.GetHash() != header.GetHash())
        FuzzFail("block: id is not the hash of its 80 header bytes");

    for (const CTransaction& tx : block.vtx)
        CheckTransactionRead(tx);

    const uint256 hashRoot = block.BuildMerkleTree();
    if (block.vtx.empty() ? hashRoot != 0 : hashRoot != block.vMerkleTree.back())
        FuzzFail("block: merkle root is not the tree's last entry");
    // Every branch leads from its transaction to the root; a few suffice.
    for (unsigned int i = 0; i < block.vtx.size() && i < 16; i++) {
        const uint256 hashTx = block.GetTxHash(i);
        if (hashTx != block.vtx[i].GetHash())
            FuzzFail("block: tree entry is not the transaction's id");
        if (CBlock::RootFromBranch(hashTx, block.GetTxBranch(i), i) != hashRoot)
            FuzzFail("block: a branch does not lead to the root");
    }

    CValidationState state;
    const bool fOk = block.CheckBlock(state, false, fCheckMerkleRoot);
    if (fOk) {
        if (!state.IsValid())
            FuzzFail("block: accepted with an invalid state");
        if (fCheckMerkleRoot && block.hashMerkleRoot != hashRoot)
            FuzzFail("block: accepted with a wrong merkle root");
        if (block.vtx.empty() || !block.vtx[0].IsCoinBase())
            FuzzFail("block: accepted without a coinbase first");
    }
    block.print();
}
