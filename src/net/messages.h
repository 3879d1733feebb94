// The receiving half of the peer protocol: the loop that takes each peer's
// next complete message, and the dispatch of every command with the
// handshake gate in front of it.
#ifndef QUILLMARK_NET_MESSAGES_H
#define QUILLMARK_NET_MESSAGES_H

#include "net/netbase.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <string>

class CNode;

// A peer announcing less is dropped.
static const int PEER_MIN_VERSION = 70002;
// Peers above this send a nonce in "ping" and get a "pong".
static const int PING_NONCE_VERSION = 60000;

// Addresses accepted in one "addr".
static const unsigned int MAX_ADDR_ENTRIES = 1000;
// Only "addr" messages this small are relayed (larger ones answer "getaddr").
static const unsigned int MAX_ADDR_RELAY_ENTRIES = 10;
// Largest element "filteradd" may insert: the largest push a script can hold.
static const unsigned int MAX_FILTER_ELEMENT_SIZE = 520;

// Keys the choice of the peers an address is relayed to; zero until the
// first relay draws it. Under cs_main.
extern uint256 hashSalt;

// Handles at most one message of the peer; the caller holds its cs_vRecvMsg.
// False only for wrong start bytes: the caller then disconnects the peer.
bool ProcessMessages(CNode* pfrom);

// Under cs_main: true when the message was acceptable (ignored commands
// too), false when it was refused.
bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv);

// The address manager hears that a peer of ours is connected now.
void AddressCurrentlyConnected(const CService& addr);

#endif
