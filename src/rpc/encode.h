// Transactions, scripts and hashes as the raw-transaction commands exchange
// them: hex parameters in, JSON objects and hex out.
//
// A hex parameter passes IsHex (an even number of hex digits, at least two);
// every parser refuses anything else with RPCERR_BAD_PARAMETER
// "<name> must be hexadecimal string (not '<text>')", the text empty for a
// value that is not a string. Transaction hex is the network serialization
// at NET_PROTOCOL_VERSION.
#ifndef QUILLMARK_RPC_ENCODE_H
#define QUILLMARK_RPC_ENCODE_H

#include "primitives/transaction.h"
#include "rpc/json.h"
#include "script/script.h"
#include "support/uint256.h"

#include <set>
#include <string>
#include <vector>

class CVantrelAddress;

// The hash written in value, read from its last digit backwards: fewer than
// 64 digits leave the high bytes zero, of more only the last 64 count.
uint256 ParseHashV(const json_spirit::Value& value, const std::string& strName);
// ParseHashV of the first member named strKey (null when absent), named strKey.
uint256 ParseHashO(const json_spirit::Object& o, const std::string& strKey);
std::vector<unsigned char> ParseHexV(const json_spirit::Value& value, const std::string& strName);
std::vector<unsigned char> ParseHexO(const json_spirit::Object& o, const std::string& strKey);

// Appends "asm", "hex", and then "reqSigs", "type" and "addresses" when the
// script fits a template with destinations, else "type" "nonstandard".
void ScriptPubKeyToJSON(const CScript& scriptPubKey, json_spirit::Object& out);

// Appends the transaction's members after whatever entry holds. A nonzero
// hashBlock adds "blockhash"; a block the index knows adds "confirmations"
// (0 off the main chain) and, on the main chain, "time" and "blocktime".
// With a nonzero hashBlock the caller holds cs_main.
void TxToJSON(const CTransaction& tx, const uint256& hashBlock, json_spirit::Object& entry);

// The transaction's network serialization as lower-case hex.
std::string EncodeHexTx(const CTransaction& tx);

// An id that input scripts do not change: the signature hash of input 0
// with HASHTYPE_ALL and an empty script code. Without inputs it is 1 (the
// signature hash logs its out-of-range error).
uint256 NormalizedTxid(const CTransaction& tx);

// The output script of an address a command was given, which must be valid
// and not among those setSeen holds already (it is added there):
// RPCERR_BAD_ADDRESS_OR_KEY "Invalid Quillmark address: <text>", or
// RPCERR_BAD_PARAMETER "Invalid parameter, duplicated address: <text>".
CScript ScriptForNewAddress(const std::string& strAddress, std::set<CVantrelAddress>& setSeen);

#endif
