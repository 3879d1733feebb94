/*
 * Builds transactions and blocks of controlled size and content, where the padding predicts each
 * input's cost and then checks its running total against the serialized size.
 */
#include "test/common/validation.h"

#include "support/serialize.h"
#include "support/version.h"


#include <stdexcept>

unsigned int TxSize(const CTransaction& tx)
{
    return tx.GetSerializeSize(STREAM_NETWORK, NET_PROTOCOL_VERSION);
}

unsigned int BlockSize(const CBlock& block)
{
    return block.GetSerializeSize(STREAM_NETWORK, NET_PROTOCOL_VERSION);
}

CTransaction MakeCoinbase(int64 nValue, unsigned int nScriptBytes, unsigned char nTag)
{
    CTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].scriptSig.assign(nScriptBytes, 0x51);
    // With no script bytes there is nowhere to put the tag, so two such coinbases of equal value
    // are identical.
    if (nScriptBytes > 0)
        tx.vin[0].scriptSig[0] = nTag;
    tx.vout.push_back(CTxOut(nValue, CScript() << OP_TRUE));
    return tx;
}

void PadWithInputs(CTransaction& tx, unsigned int nTarget, const uint256& txidFrom, unsigned int nFirstIndex)
{
    unsigned int nSize = TxSize(tx);
    // 44 is the most that a minimal input costs: 41 bytes, a one-byte script and 2 for a count
    // that widens from 1 to 3 bytes.
    if (nSize + 44 > nTarget)
        throw std::logic_error("PadWithInputs: too little room");
    unsigned int nIndex = nFirstIndex;
    // An input costs 41 bytes plus its script, and the count may widen.
    auto AddInput = [&](unsigned int nScriptBytes) {
        const unsigned int nWiden =
            GetSizeOfCompactSize(tx.vin.size() + 1) - GetSizeOfCompactSize(tx.vin.size());
        CTxIn txin(txidFrom, nIndex++);
        txin.scriptSig.assign(nScriptBytes, OP_0);
        tx.vin.push_back(txin);
        nSize += 41 + nScriptBytes + nWiden;
    };
    // To grow by 500: one input of 291 leaves 209, three of 42 leave 83, a fourth leaves 41, and
    // the last script takes those 41.
    while (nTarget - nSize > 400)
        AddInput(250);
    while (nTarget - nSize >= 86)
        AddInput(1);
    if (nTarget - nSize >= 44)
        AddInput(1);
    // The last input has room to grow by the rest without widening its length.
    tx.vin.back().scriptSig.insert(tx.vin.back().scriptSig.end(), nTarget - nSize, OP_0);
    if (TxSize(tx) != nTarget)
        throw std::logic_error("PadWithInputs: size missed");
}

CBlock MakeBlock(const std::vector<CTransaction>& vtx, unsigned int nTime)
{
    CBlock block;
    block.nTime = nTime;
    block.nBits = 0x1e0ffff0;
    block.vtx = vtx;
    block.hashMerkleRoot = block.BuildMerkleTree();
    return block;
}
