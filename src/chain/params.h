// The chain's configured values: what a network's owner chooses once and
// every node must agree on. Nothing here is computed.
#ifndef QUILLMARK_CHAIN_PARAMS_H
#define QUILLMARK_CHAIN_PARAMS_H

#include "support/util.h"

//
// The genesis blocks. Everything else about them follows from these values:
// the coinbase is the same on both networks, the headers differ in time and
// nonce. contrib/genesis searches the nonces and prints the hashes and the
// merkle root that are configured here; change any input and run it again.
// The output key is also the test network's alert key; its private half is
// not kept anywhere in this repository.
//
static const char GENESIS_TIMESTAMP[] = "Quillmark genesis 15 April 2018";
static const char GENESIS_OUTPUT_KEY_HEX[] =
    "048b2664c5b8e24464589dde32c1082c44bd0e34b7e5d69470294446203bbd4c43"
    "935d84dace7c6f6bf4534bbc655f1473aa73b5efd71dbc392dfc919fb7f93d43";
static const int64 GENESIS_OUTPUT_VALUE = 10 * WHOLE_UNIT;
static const int GENESIS_VERSION = 1;
static const unsigned int GENESIS_BITS = 0x1e0ffff0;
static const unsigned int GENESIS_TIME_MAIN = 1523777906;
static const unsigned int GENESIS_TIME_TESTNET = 1523777888;
static const unsigned int GENESIS_NONCE_MAIN = 2967462;
static const unsigned int GENESIS_NONCE_TESTNET = 1299461;
static const char GENESIS_MERKLE_ROOT_HEX[] = "83d98f9749418842a955a2bf59fb3f73c1e55c610a5a07871f5b40245a694c53";
static const char GENESIS_HASH_MAIN_HEX[] = "3a85c462816afb95f154946b5b7824d6541e1df0a0796b2ac9f8e99ed1205136";
static const char GENESIS_HASH_TESTNET_HEX[] = "88467d5d1806f85af90ca533402f591cfba013460c18a34dd8a027871e4ad987";

//
// The alert keys. Only the public halves exist in the program; alerts are
// signed elsewhere. The test network's key is the one the genesis output
// pays to.
//
static const char ALERT_PUBKEY_MAIN_HEX[] =
    "04630353856823faa9b64516e471ece4187d184a95cbdbce6a3da1639ff4d0fed2"
    "213b8af69f5ae60e6ead790457fabb17fc75e6cf4ea49d2517bf7df16353316e";
static const char* const ALERT_PUBKEY_TESTNET_HEX = GENESIS_OUTPUT_KEY_HEX;

#endif
