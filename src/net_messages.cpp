/*
 * Reports success for messages without reading them; only AddressCurrentlyConnected acts, handing
 * addrman the address with the adjusted time.
 */
#include "net_messages.h"

#include "addrman.h"
#include "net.h"
#include "util.h"

uint256 hashSalt;

bool ProcessMessages(CNode*)
{
    return true;
}

bool ProcessMessage(CNode*, const std::string&, CDataStream&)
{
    return true;
}

void AddressCurrentlyConnected(const CService& addr)
{
    addrman.Connected(addr, GetAdjustedTime());
}
