// Writes the seeds of fuzz_message: framed message streams (the fixture's
// blocks among them) under several chunk schedules, with headers at and
// past the size limit and streams cut inside a header or a payload.
#include "test/fuzz/chain_env_b.h"
#include "test/fuzz/fuzz.h"

#include "crypto/hash.h"
#include "net/protocol.h"

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Frame(const char* pszCommand, const Bytes& vPayload, unsigned int nClaimedSize)
{
    CDataStream ss(STREAM_NETWORK, PEER_INIT_VERSION);
    CMessageHeader hdr(pszCommand, nClaimedSize);
    const uint256 hash = Hash(vPayload.begin(), vPayload.end());
    std::memcpy(&hdr.nChecksum, hash.begin(), sizeof(hdr.nChecksum));
    ss << hdr;
    Bytes v(ss.begin(), ss.end());
    v.insert(v.end(), vPayload.begin(), vPayload.end());
    return v;
}

Bytes Frame(const char* pszCommand, const Bytes& vPayload)
{
    return Frame(pszCommand, vPayload, (unsigned int)vPayload.size());
}

// The chunk schedule in front of the stream.
Bytes WithChunks(const Bytes& vSizes, const Bytes& vStream)
{
    Bytes v(1, (unsigned char)vSizes.size());
    v.insert(v.end(), vSizes.begin(), vSizes.end());
    v.insert(v.end(), vStream.begin(), vStream.end());
    return v;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes v;
    for (const Bytes& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string strDir = SeedCorpusDir(argc, argv);
    const std::vector<CBlock>& vBlocks = FuzzFixtureBlocks();

    const Bytes vVerack = Frame("verack", Bytes());
    const Bytes vPing = Frame("ping", FuzzPayload((uint64)0x0102030405060708ULL));
    const Bytes vBlock = Frame("block", FuzzPayload(vBlocks[5]));
    const Bytes vTx = Frame("tx", FuzzPayload(vBlocks[6].vtx[1]));
    const Bytes vStream = Cat({vVerack, vPing, vBlock, vTx, vVerack});

    WriteSeed(strDir, "whole", WithChunks({255}, vStream));
    WriteSeed(strDir, "bytewise", WithChunks({0}, Cat({vVerack, vPing})));
    WriteSeed(strDir, "mixed-chunks", WithChunks({23, 0, 7, 254, 100}, vStream));
    WriteSeed(strDir, "header-chunks", WithChunks({11, 11, 1}, vStream));
    WriteSeed(strDir, "empty-payloads", WithChunks({3}, Cat({vVerack, vVerack, vVerack})));
    // Cut inside a header, and inside a payload that claims far more.
    WriteSeed(strDir, "cut-header", WithChunks({255}, Bytes(vPing.begin(), vPing.begin() + 17)));
    WriteSeed(strDir, "cut-payload", WithChunks({9}, Bytes(vBlock.begin(), vBlock.begin() + 100)));
    WriteSeed(strDir, "claims-max", WithChunks({255}, Cat({Frame("block", Bytes(64, 0x5a), MAX_SIZE)})));
    WriteSeed(strDir, "claims-over-max",
                  WithChunks({255}, Cat({vPing, Frame("block", Bytes(64, 0x5a), MAX_SIZE + 1), vVerack})));
    Bytes vBadStart = vPing;
    vBadStart[0] ^= 0xff;
    WriteSeed(strDir, "bad-start", WithChunks({5, 30}, Cat({vBadStart, vVerack})));
    return 0;
}
