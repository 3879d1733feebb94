// A bloom filter read from a "filterload" payload, held to the size caps
// that the handler applies, written back and read again, then used: the
// rest of the input inserts and tests elements (what was inserted must be
// contained), and the fixture chain's transactions run through
// IsRelevantAndUpdate and through filtered blocks, whose partial trees
// must prove the block's root and the matches the filter made. A filter
// only gains bits by use, and a transaction it matched once stays matched.
//
// Input: the "filterload" payload, then operations: a byte whose low two
// bits choose insert data / contains data / insert a fixture outpoint /
// insert a fixture txid, followed by a length byte and the data, or by an
// index byte.
#include "test/fuzz/chain_env_b.h"
#include "test/fuzz/fuzz.h"

#include "chain/merkle.h"
#include "net/bloom.h"
#include "primitives/block.h"
#include "primitives/transaction.h"

#include <cstring>
#include <ios>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Write(const CBloomFilter& filter)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << filter;
    return Bytes(ss.begin(), ss.end());
}

// The bit array of a written filter (compact size, bytes, then 9 bytes of
// counts and flags).
Bytes BitsOf(const Bytes& vWritten)
{
    CDataStream ss((const char*)vWritten.data(), (const char*)vWritten.data() + vWritten.size(), STREAM_NETWORK,
                   NET_PROTOCOL_VERSION);
    Bytes vBits;
    ss >> vBits;
    return vBits;
}

// Use may set bits, never clear them, and never changes the rest.
void CheckGrown(const Bytes& vBefore, const Bytes& vAfter, const char* pszWhat)
{
    if (vBefore.size() != vAfter.size() ||
        std::memcmp(&vBefore[vBefore.size() - 9], &vAfter[vAfter.size() - 9], 9) != 0)
        FuzzFail(std::string(pszWhat) + " changed the filter's size or parameters");
    const Bytes vBitsBefore = BitsOf(vBefore), vBitsAfter = BitsOf(vAfter);
    for (size_t i = 0; i < vBitsBefore.size(); i++)
        if ((vBitsBefore[i] & vBitsAfter[i]) != vBitsBefore[i])
            FuzzFail(std::string(pszWhat) + " cleared bits");
}

std::vector<const CTransaction*> FixtureTransactions()
{
    std::vector<const CTransaction*> v;
    for (const CBlock& block : FuzzFixtureBlocks())
        for (const CTransaction& tx : block.vtx)
            v.push_back(&tx);
    return v;
}

void TargetInit()
{
    FuzzFixtureBlocks();
}

} // namespace

QM_FUZZ_TARGET_INIT(TargetInit)
{
    static const std::vector<const CTransaction*> vTx = FixtureTransactions();

    const Bytes vData = input.ReadRest();
    CDataStream ss((const char*)vData.data(), (const char*)vData.data() + vData.size(), STREAM_NETWORK,
                   NET_PROTOCOL_VERSION);
    CBloomFilter filter;
    try {
        ss >> filter;
    } catch (const std::ios_base::failure&) {
        return;
    }
    // The handler refuses a filter beyond the caps before any use.
    if (!filter.IsWithinSizeConstraints())
        return;

    const Bytes vWritten = Write(filter);
    {
        CDataStream ssAgain((const char*)vWritten.data(), (const char*)vWritten.data() + vWritten.size(),
                            STREAM_NETWORK, NET_PROTOCOL_VERSION);
        CBloomFilter filterAgain;
        ssAgain >> filterAgain;
        if (!ssAgain.empty() || Write(filterAgain) != vWritten)
            FuzzFail("the filter does not read back as written");
    }
    // Canonical sizes write back to the very bytes that were read.
    const size_t nConsumed = vData.size() - ss.size();
    if (nConsumed == vWritten.size() && std::memcmp(vData.data(), vWritten.data(), nConsumed) != 0)
        FuzzFail("the filter writes other bytes than it was read from");

    // The handler's update of the full and empty flags, once more.
    filter.UpdateEmptyFull();

    FuzzInput ops((const uint8_t*)vData.data() + nConsumed, ss.size());
    uint8_t nOp;
    for (int n = 0; n < 64 && ops.ReadByte(nOp); n++) {
        uint8_t nArg = 0;
        ops.ReadByte(nArg);
        const Bytes vBefore = Write(filter);
        switch (nOp & 3) {
        case 0:
        case 1: {
            Bytes vElement;
            if (!ops.ReadBytes(nArg, vElement))
                vElement = ops.ReadRest();
            if ((nOp & 3) == 0) {
                filter.insert(vElement);
                if (!filter.contains(vElement))
                    FuzzFail("an inserted element is not contained");
            } else {
                filter.contains(vElement);
            }
            break;
        }
        case 2: {
            const CTransaction& tx = *vTx[nArg % vTx.size()];
            const COutPoint outpoint(tx.GetHash(), (unsigned int)(nOp >> 2) % tx.vout.size());
            filter.insert(outpoint);
            if (!filter.contains(outpoint))
                FuzzFail("an inserted outpoint is not contained");
            break;
        }
        default: {
            const uint256 hash = vTx[nArg % vTx.size()]->GetHash();
            filter.insert(hash);
            if (!filter.contains(hash))
                FuzzFail("an inserted hash is not contained");
            break;
        }
        }
        CheckGrown(vBefore, Write(filter), "an insert");
    }

    // Relay: every fixture transaction in chain order, twice.
    std::vector<bool> vRelevant;
    for (const CTransaction* ptx : vTx) {
        const uint256 hash = ptx->GetHash();
        const bool fContained = filter.contains(hash);
        const Bytes vBefore = Write(filter);
        const bool fRelevant = filter.IsRelevantAndUpdate(*ptx, hash);
        CheckGrown(vBefore, Write(filter), "IsRelevantAndUpdate");
        if (fContained && !fRelevant)
            FuzzFail("a transaction whose id matches is not relevant");
        vRelevant.push_back(fRelevant);
    }
    for (size_t i = 0; i < vTx.size(); i++)
        if (vRelevant[i] && !filter.IsRelevantAndUpdate(*vTx[i], vTx[i]->GetHash()))
            FuzzFail("a matched transaction no longer matches");

    // Filtered blocks: the tree proves the header's root and exactly the
    // matches, which are transactions the filter finds relevant.
    for (const CBlock& block : FuzzFixtureBlocks()) {
        const Bytes vBefore = Write(filter);
        CMerkleBlock merkleBlock(block, filter);
        CheckGrown(vBefore, Write(filter), "a filtered block");
        std::vector<uint256> vMatch;
        if (merkleBlock.tree.ExtractMatches(vMatch) != block.hashMerkleRoot)
            FuzzFail("a filtered block's tree does not prove the block's root");
        if (vMatch.size() != merkleBlock.vMatches.size())
            FuzzFail("a filtered block's tree proves other matches than it made");
        for (size_t i = 0; i < vMatch.size(); i++) {
            const std::pair<unsigned int, uint256>& match = merkleBlock.vMatches[i];
            if (vMatch[i] != match.second || match.first >= block.vtx.size() ||
                block.vtx[match.first].GetHash() != match.second)
                FuzzFail("a filtered block's matches disagree with its tree");
            if (!filter.IsRelevantAndUpdate(block.vtx[match.first], match.second))
                FuzzFail("a transaction of a filtered block no longer matches");
        }
    }
}
