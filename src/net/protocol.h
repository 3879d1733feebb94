// Fixed records of the peer protocol: message header, advertised address,
// inventory item.
#ifndef QUILLMARK_NET_PROTOCOL_H
#define QUILLMARK_NET_PROTOCOL_H

#include "net/netbase.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <string>

// From this stream version on a network address carries its time.
static const int ADDR_TIME_VERSION = 31402;

// The start bytes of every message and of "peers.dat": the main network's
// until the chain is loaded on the test network.
extern unsigned char pchMessageStart[4];
// Switches the start bytes to the test network's; called once, before any
// message is sent or the address file is read.
void SelectTestNetMessageStart();

// The 24-byte header in front of every message.
class CMessageHeader
{
public:
    enum {
        MESSAGE_START_SIZE = 4,
        COMMAND_SIZE = 12,
        MESSAGE_SIZE_OFFSET = MESSAGE_START_SIZE + COMMAND_SIZE,
        CHECKSUM_OFFSET = MESSAGE_SIZE_OFFSET + 4,
        HEADER_SIZE = CHECKSUM_OFFSET + 4,
    };

    unsigned char pchMessageStart[MESSAGE_START_SIZE];
    char pchCommandName[COMMAND_SIZE];
    unsigned int nMessageSize;
    unsigned int nChecksum;

    // Deliberately invalid until read over: a byte follows the NUL padding.
    CMessageHeader();
    CMessageHeader(const char* pszCommand, unsigned int nMessageSizeIn);

    std::string GetCommand() const;
    bool IsValid() const;

    IMPLEMENT_SERIALIZE(
        READWRITE(FLATDATA(pchMessageStart));
        READWRITE(FLATDATA(pchCommandName));
        READWRITE(nMessageSize);
        READWRITE(nChecksum);
    )
};

// Service bits a node advertises.
enum {
    SERVICE_NETWORK = (1 << 0), // a full node that serves blocks
    SERVICE_BLOOM = (1 << 1),   // accepts bloom filter commands
};

// A peer address as nodes advertise it.
class CAddress : public CService
{
public:
    uint64 nServices;
    unsigned int nTime;   // last seen, seconds since 1970
    int64 nLastAttempt;   // memory only

    CAddress();
    explicit CAddress(CService ipIn, uint64 nServicesIn = SERVICE_NETWORK);

    void Init();

    // Disk records carry a version and the time; network records the time
    // only from ADDR_TIME_VERSION on; hashing never includes it.
    IMPLEMENT_SERIALIZE(
        if (fRead)
            Init();
        if (nType & STREAM_DISK) {
            int nVersionField = nVersion;
            READWRITE(nVersionField);
        }
        if ((nType & STREAM_DISK) || (nVersion >= ADDR_TIME_VERSION && !(nType & STREAM_HASH)))
            READWRITE(nTime);
        READWRITE(nServices);
        READWRITE(*(CService*)this);
    )
};

enum {
    INV_UNKNOWN = 0,
    INV_TX = 1,
    INV_BLOCK = 2,
    // A block asked for as a "merkleblock" through the peer's bloom filter.
    INV_FILTERED_BLOCK = 3,
};

// An inventory item: a transaction or block named by its hash.
class CInv
{
public:
    int nType;
    uint256 hash;

    CInv();
    CInv(int typeIn, const uint256& hashIn);
    // Throws std::out_of_range for a name that is no known type.
    CInv(const std::string& strType, const uint256& hashIn);

    bool IsKnownType() const;
    // Throws std::out_of_range for an unknown type.
    const char* GetCommand() const;
    std::string ToString() const;

    friend bool operator<(const CInv& a, const CInv& b)
    {
        return a.nType < b.nType || (a.nType == b.nType && a.hash < b.hash);
    }

    // The record's nType, not the stream type of the same name.
    IMPLEMENT_SERIALIZE(
        READWRITE(this->nType);
        READWRITE(hash);
    )
};

#endif
