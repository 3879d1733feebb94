// Commands that work with transactions as raw bytes, outside the wallet:
// create, decode, fetch, sign and send them, and compute the normalized id.
//
// All but getnormalizedtxid run under cs_main (and cs_wallet) taken by the
// dispatcher; getnormalizedtxid touches no shared state. signrawtransaction
// takes mempool.cs only while it fetches the spent outputs, before any key
// is read or any signature made.
#ifndef QUILLMARK_RPC_RAWTRANSACTION_H
#define QUILLMARK_RPC_RAWTRANSACTION_H

#include "rpc/json.h"

// The largest previous-output index signrawtransaction takes: no block of
// at most MAX_BLOCK_BYTES holds more outputs of at least 9 bytes.
static const int MAX_PREVOUT_INDEX = 111111;
// The outputs one signrawtransaction call may add to coins records in all
// (each index pads its record up to it), about 32 MB of records.
static const unsigned int MAX_PREVOUT_PADDING = 1000000;

json_spirit::Value getrawtransaction(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value createrawtransaction(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value decoderawtransaction(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value sendrawtransaction(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getnormalizedtxid(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value signrawtransaction(const json_spirit::Array& params, bool fWantHelp);

#endif
