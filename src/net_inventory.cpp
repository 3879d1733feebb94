/*
 * Gives fixed answers to inventory questions: no orphan is stored, every item counts as already
 * held, and chain messages succeed unread.
 */
#include "net_inventory.h"

#include "net.h"

std::map<uint256, CTransaction> mapOrphanTransactions;
std::map<uint256, std::set<uint256> > mapOrphanTransactionsByPrev;

bool AddOrphanTx(const CTransaction&)
{
    return false;
}

void EraseOrphanTx(const uint256&)
{
}

unsigned int LimitOrphanTxSize(unsigned int)
{
    return 0;
}

bool AlreadyHave(const CInv&)
{
    return true;
}

bool ProcessChainMessage(CNode*, const std::string&, CDataStream&)
{
    return true;
}
