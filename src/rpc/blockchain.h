// What the block-chain query commands share with the others: for now the
// difficulty, which getmininginfo reports too.
#ifndef QUILLMARK_RPC_BLOCKCHAIN_H
#define QUILLMARK_RPC_BLOCKCHAIN_H

class CBlockIndex;

// The target of the block's bits as a multiple of the easiest one (bits
// 0x1d00ffff); the best block's when pindex is null, 1.0 without a chain.
double GetDifficulty(const CBlockIndex* pindex = nullptr);

#endif
