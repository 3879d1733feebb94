// Handlers of the messages that move chain data ("inv", "getdata",
// "getblocks", "getheaders", "tx", "block", "mempool"), the test whether an
// announced item is already known, and the store of orphan transactions.
#ifndef QUILLMARK_NET_INVENTORY_H
#define QUILLMARK_NET_INVENTORY_H

#include "net/protocol.h"
#include "primitives/transaction.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <map>
#include <set>
#include <string>

class CNode;

// Caps of the chain-data messages.
static const unsigned int MAX_INV_ENTRIES = 50000;
static const int MAX_GETBLOCKS_ANSWER = 500;
static const unsigned int MAX_HEADERS_ANSWER = 2000;
// Orphan transactions larger than this are not kept.
static const unsigned int MAX_ORPHAN_TX_BYTES = 5000;
// Default of "-maxorphantx": the orphans kept after each "tx".
static const int DEFAULT_MAX_ORPHAN_TRANSACTIONS = 25;

//
// Transactions that spend outputs of transactions we do not know yet, kept
// until those arrive; under cs_main. Every orphan's txid is in the set under
// the previous txid of each of its inputs; no set stays empty.
//
extern std::map<uint256, CTransaction> mapOrphanTransactions;
extern std::map<uint256, std::set<uint256> > mapOrphanTransactionsByPrev;

// Stores an orphan; false when it is already stored or too large.
bool AddOrphanTx(const CTransaction& tx);
// Removes an orphan and its back references; nothing when absent.
void EraseOrphanTx(const uint256& hash);
// Evicts random orphans until at most nMaxOrphans remain; the number evicted.
unsigned int LimitOrphanTxSize(unsigned int nMaxOrphans);

// Whether the item is known, so that it need not be requested. Items of
// unknown types count as known. Under cs_main.
bool AlreadyHave(const CInv& inv);

// The item as a log line shows it; an item of unknown type is shown by its
// number and hash instead of throwing.
std::string InvLogText(const CInv& inv);

// Handles one of the seven chain-data commands after the handshake gate,
// under cs_main: true when the message was acceptable, false when it was
// refused (the message loop logs it).
bool ProcessChainMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv);

#endif
