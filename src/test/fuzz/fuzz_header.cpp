// A block header: exactly 80 bytes, written back unchanged, its id the
// double SHA-256 of them, its compact target and the proof-of-work check
// on its scrypt hash.
#include "test/fuzz/fuzz.h"

#include "chain/main.h"
#include "crypto/bignum.h"
#include "crypto/hash.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/util.h"
#include "support/version.h"

QM_FUZZ_TARGET()
{
    std::vector<unsigned char> vch;
    if (!input.ReadBytes(CBlockHeader::HEADER_SIZE, vch))
        return;
    CDataStream ss(vch, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CBlockHeader header;
    ss >> header;
    if (FuzzSerialize(header, STREAM_NETWORK, NET_PROTOCOL_VERSION) != vch ||
        FuzzSerialize(header, STREAM_DISK, CLIENT_VERSION_NUMBER) != vch)
        FuzzFail("header: written form differs from the bytes read");
    if (header.GetHash() != Hash(vch.begin(), vch.end()))
        FuzzFail("header: id is not the hash of its bytes");
    const CBlock block(header);
    if (block.GetHash() != header.GetHash() || !block.vtx.empty())
        FuzzFail("header: a block made from it has another id");

    CheckProofOfWork(header.GetWorkHash(), header.nBits);

    // The compact target reads to a number that writes back to a compact
    // form of the same number.
    CBigNum bnTarget;
    bnTarget.SetCompact(header.nBits);
    CBigNum bnAgain;
    bnAgain.SetCompact(bnTarget.GetCompact());
    if (bnAgain != bnTarget)
        FuzzFail(strprintf("header: compact target %08x does not survive a round trip", header.nBits));
}
