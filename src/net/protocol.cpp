/*
 * Builds and checks the header in front of each peer message, and supplies the address and
 * inventory values that messages carry. Headers copy the process-wide start bytes when
 * constructed, and IsValid later compares them with the current global. Inventory types are
 * indexes into one name table, which serves both parsing and printing.
 */
#include "net/protocol.h"

#include "support/util.h"

#include <cstring>
#include <stdexcept>

unsigned char pchMessageStart[4] = {0xfc, 0xc2, 0xbd, 0xd3};

// Call this before any header is built: one constructed earlier keeps the old bytes and then fails
// IsValid.
void SelectTestNetMessageStart()
{
    static const unsigned char pchTestNet[4] = {0xf1, 0xc2, 0xb4, 0xd2};
    std::memcpy(pchMessageStart, pchTestNet, sizeof(pchMessageStart));
}

namespace {

// Indexed by inventory type.
const char* const ppszTypeName[] = {
    "ERROR",
    "tx",
    "block",
    "filtered block",
};
// Taken from the table, so appending a name also makes its index a known type.
const int nTypeNames = (int)(sizeof(ppszTypeName) / sizeof(ppszTypeName[0]));

} // namespace

//
// CMessageHeader
//
CMessageHeader::CMessageHeader()
{
    std::memcpy(pchMessageStart, ::pchMessageStart, sizeof(pchMessageStart));
    std::memset(pchCommandName, 0, sizeof(pchCommandName));
    // NUL followed by 1 breaks the padding rule, so a default header stays invalid until real data
    // is read into it.
    pchCommandName[1] = 1;
    nMessageSize = 0xffffffff;
    nChecksum = 0;
}

CMessageHeader::CMessageHeader(const char* pszCommand, unsigned int nMessageSizeIn)
{
    std::memcpy(pchMessageStart, ::pchMessageStart, sizeof(pchMessageStart));
    std::memset(pchCommandName, 0, sizeof(pchCommandName));
    // Longer names are cut to COMMAND_SIZE; shorter ones keep the zero padding set above.
    std::memcpy(pchCommandName, pszCommand, strnlen(pszCommand, COMMAND_SIZE));
    // CNode::BeginMessage passes 0 here; EndMessage writes the real size and checksum into the
    // stream.
    nMessageSize = nMessageSizeIn;
    nChecksum = 0;
}

std::string CMessageHeader::GetCommand() const
{
    // A 12-character command has no terminating NUL.
    return std::string(pchCommandName, strnlen(pchCommandName, COMMAND_SIZE));
}

bool CMessageHeader::IsValid() const
{
    if (std::memcmp(pchMessageStart, ::pchMessageStart, sizeof(pchMessageStart)) != 0)
        return false;

    // Printable characters, then nothing but NUL padding.
    bool fPadding = false;
    for (int i = 0; i < COMMAND_SIZE; i++) {
        const unsigned char c = (unsigned char)pchCommandName[i];
        if (c == 0)
            fPadding = true;
        else if (fPadding || c < ' ' || c > 0x7e)
            return false;
    }

    if (nMessageSize > MAX_SIZE) {
        OutputDebugStringF("CMessageHeader::IsValid() : (%s, %u bytes) nMessageSize > MAX_SIZE\n", GetCommand().c_str(), nMessageSize);
        return false;
    }
    return true;
}

//
// CAddress
//
CAddress::CAddress() : CService()
{
    Init();
}

CAddress::CAddress(CService ipIn, uint64 nServicesIn) : CService(ipIn)
{
    // Init must come first, since it would overwrite the caller's services.
    Init();
    nServices = nServicesIn;
}

void CAddress::Init()
{
    nServices = SERVICE_NETWORK;
    nTime = 100000000;
    nLastAttempt = 0;
}

//
// CInv
//
CInv::CInv() : nType(0), hash()
{
}

CInv::CInv(int typeIn, const uint256& hashIn) : nType(typeIn), hash(hashIn)
{
}

CInv::CInv(const std::string& strType, const uint256& hashIn) : nType(0), hash(hashIn)
{
    // Starts at 1, so "ERROR" is rejected like an unknown name.
    for (int i = 1; i < nTypeNames; i++) {
        if (strType == ppszTypeName[i]) {
            nType = i;
            return;
        }
    }
    throw std::out_of_range(strprintf("CInv::CInv(string, uint256) : unknown type '%s'", strType.c_str()));
}

bool CInv::IsKnownType() const
{
    return nType >= 1 && nType < nTypeNames;
}

const char* CInv::GetCommand() const
{
    if (!IsKnownType())
        throw std::out_of_range(strprintf("CInv::GetCommand() : type=%d unknown type", nType));
    return ppszTypeName[nType];
}

// Throws std::out_of_range for an unknown type, through GetCommand, even when only logging.
std::string CInv::ToString() const
{
    return strprintf("%s %s", GetCommand(), hash.ToString().c_str());
}
