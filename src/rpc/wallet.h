// The wallet's commands: addresses, accounts and balances; sending, moves
// between accounts, multisignature addresses and coin locks; the listings
// of receipts, transactions and accounts; the unspent outputs.
//
// An account is a label of the address book, "" the default one; "*" means
// every account where a command takes it and is refused where a command
// acts on one account. Every command runs under cs_main and cs_wallet taken
// by the dispatcher, except the lock-free "createmultisig".
#ifndef QUILLMARK_RPC_WALLET_H
#define QUILLMARK_RPC_WALLET_H

#include "crypto/key.h"
#include "rpc/json.h"
#include "script/base58.h"
#include "support/compat.h"

#include <set>
#include <string>

class CAccountingEntry;
class CWalletDB;

// The value's string; "*" throws RPCERR_BAD_ACCOUNT_NAME.
std::string AccountFromValue(const json_spirit::Value& value);
// Received amounts at least nMinDepth deep, less what was sent from the
// account and its fees, plus its moves; final transactions only. May be
// negative.
int64 GetAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth);
int64 GetAccountBalance(const std::string& strAccount, int nMinDepth);
// The account's current receiving address: renewed when it has none, when
// fForceNew or once a wallet transaction paid its key-hash script.
CVantrelAddress GetAccountAddress(const std::string& strAccount, bool fForceNew = false);
// Every address-book destination labelled exactly strAccount.
void GetAccountAddresses(const std::string& strAccount, std::set<CDestination>& setAddress);
// Adds "address" for a key or script destination.
void MaybePushAddress(json_spirit::Object& entry, const CDestination& dest);

// Every write of "move" goes through pfnWriteMoveEntry (by default
// CWalletDB::WriteAccountingEntry), which tests point elsewhere to make one
// fail.
typedef bool (*WriteMoveEntryFunc)(CWalletDB& walletdb, const CAccountingEntry& acentry);
extern WriteMoveEntryFunc pfnWriteMoveEntry;

json_spirit::Value getnewaddress(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getaccountaddress(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value setaccount(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getaccount(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getaddressesbyaccount(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getreceivedbyaddress(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getreceivedbyaccount(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getbalance(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value keypoolrefill(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value backupwallet(const json_spirit::Array& params, bool fWantHelp);

json_spirit::Value sendtoaddress(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value setmininput(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value sendfrom(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value sendmany(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value addmultisigaddress(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value createmultisig(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value lockunspent(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value listlockunspent(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value movecmd(const json_spirit::Array& params, bool fWantHelp);

json_spirit::Value listreceivedbyaddress(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value listreceivedbyaccount(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value listtransactions(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value listsinceblock(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value gettransaction(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value listaccounts(const json_spirit::Array& params, bool fWantHelp);

json_spirit::Value listunspent(const json_spirit::Array& params, bool fWantHelp);

#endif
