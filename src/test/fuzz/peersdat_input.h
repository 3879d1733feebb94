// The input of fuzz_peersdat: a mode byte, then the body of an address
// manager as "peers.dat" stores it after its start bytes. Bit 0 of the mode
// reads the body through a whole "peers.dat" file (start bytes and checksum
// made to fit), else straight from a stream; bits 1-7 pick the bias of the
// Select that follows a good read.
#ifndef QUILLMARK_TEST_FUZZ_PEERSDAT_INPUT_H
#define QUILLMARK_TEST_FUZZ_PEERSDAT_INPUT_H

#include "test/fuzz/fuzz.h"

#include "net/addrman.h"
#include "support/serialize.h"
#include "support/version.h"

#include <vector>

// A manager without entries whose bucket key is the given one: loading it
// first makes every later bucket position a function of the key alone.
inline std::vector<unsigned char> EmptyAddrManBody(unsigned char chKey)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    const unsigned char nFileVersion = 0;
    ss << nFileVersion << std::vector<unsigned char>(32, chKey) << (int)0 << (int)0 << (int)ADDRMAN_NEW_BUCKET_COUNT;
    for (int i = 0; i < ADDRMAN_NEW_BUCKET_COUNT; i++)
        ss << (int)0;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

inline void LoadBody(CAddrMan& addrman, const std::vector<unsigned char>& vchBody)
{
    CDataStream ss(vchBody, STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss >> addrman;
}

inline std::vector<unsigned char> BodyOf(const CAddrMan& addrman)
{
    return FuzzSerialize(addrman, STREAM_DISK, CLIENT_VERSION_NUMBER);
}

#endif
