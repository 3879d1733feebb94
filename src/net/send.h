// The sending half of the peer protocol: what each pass of the message
// thread sends to a peer, the serving of queued "getdata" items, and the
// relay of new transactions.
#ifndef QUILLMARK_NET_SEND_H
#define QUILLMARK_NET_SEND_H

#include "net/protocol.h"
#include "primitives/transaction.h"
#include "support/serialize.h"
#include "support/sync.h"
#include "support/uint256.h"

#include <deque>
#include <map>
#include <utility>

class CNode;

// Seconds a relayed transaction stays available to "getdata".
static const int64 RELAY_EXPIRY_SECONDS = 15 * 60;
// Items per "addr", "inv" or "getdata" message we send.
static const unsigned int MAX_SEND_BATCH = 1000;

// The serialized form of every recently relayed transaction, and its expiry
// times (seconds) in relay order; both under cs_mapRelay.
extern std::map<CInv, CDataStream> mapRelay;
extern std::deque<std::pair<int64, CInv> > vRelayExpiration;
extern CRecursiveMutex cs_mapRelay;

// Keeps the transaction for "getdata" and announces it to every peer that
// wants transactions and whose filter matches. The first form serializes it.
void RelayTransaction(const CTransaction& tx, const uint256& hash);
void RelayTransaction(const CTransaction& tx, const uint256& hash, const CDataStream& ss);

// Serves the peer's queued "getdata" items while its send side has room: at
// most one block per call, "notfound" for transactions we cannot serve.
// Under cs_main.
void ProcessGetData(CNode* pfrom);

// One pass of sending to a peer: keep-alive, the first "getblocks", wallet
// and address rebroadcasts, then the queued addresses, announcements and
// requests. Called with the peer's cs_vSend held; only tries cs_main.
// fSendTrickle marks the one peer of the pass that gets the held-back
// announcements. Always true.
bool SendMessages(CNode* pto, bool fSendTrickle);

#endif
