/*
 * Defines the relay map, its expiration queue and their lock, while the relay and send functions
 * touch none of them.
 */
#include "net_send.h"

#include "net.h"

std::map<CInv, CDataStream> mapRelay;
std::deque<std::pair<int64, CInv> > vRelayExpiration;
CRecursiveMutex cs_mapRelay;

void RelayTransaction(const CTransaction&, const uint256&)
{
}

void RelayTransaction(const CTransaction&, const uint256&, const CDataStream&)
{
}

void ProcessGetData(CNode*)
{
}

bool SendMessages(CNode*, bool)
{
    return true;
}
