// The command table, its dispatcher and what every command handler shares.
//
// vRPCCommands and tableRPC are built by static initialisation and never
// change, so the RPC workers and the desktop console read them without a
// lock. A command runs under cs_main and then, with a wallet loaded,
// pwalletMain->cs_wallet, in that order, unless its row is lock-free; such a
// handler takes what it needs itself.
//
// A handler first answers fWantHelp or a wrong parameter count by throwing
// std::runtime_error with its help text (the usage line first). A handler
// that returns normally instead does not apply in the present state and is
// left out of the help listing.
#ifndef QUILLMARK_RPC_DISPATCHER_H
#define QUILLMARK_RPC_DISPATCHER_H

#include "rpc/json.h"
#include "rpc/protocol.h"
#include "support/compat.h"

#include <cstddef>
#include <list>
#include <map>
#include <string>

typedef json_spirit::Value (*RPCHandlerFn)(const json_spirit::Array& params, bool fWantHelp);

// One row of the command table.
class CRPCCommand
{
public:
    std::string strName;
    RPCHandlerFn pfnHandler;
    // May run while the node is in safe mode.
    bool fSafeModeOk;
    // Runs without cs_main and cs_wallet.
    bool fLockFree;
    // Exists only while a wallet is loaded.
    bool fNeedsWallet;
};

class CRPCTable
{
public:
    // Over the node's rows.
    CRPCTable();
    // Over nRows given rows, which must outlive the table (tests build
    // small tables this way).
    CRPCTable(const CRPCCommand* pRows, size_t nRows);

    // The row of exactly this name, or null.
    const CRPCCommand* operator[](const std::string& strName) const;

    // Runs one command of this table; a failure is thrown as an error
    // object, a std::exception from the handler as RPCERR_GENERAL.
    json_spirit::Value execute(const std::string& strMethod, const json_spirit::Array& params) const;

    // With strCommand empty, every usage line in byte order of the names;
    // otherwise that command's whole help text. No final line feed.
    std::string help(const std::string& strCommand) const;

private:
    std::map<std::string, const CRPCCommand*> mapByName;
};

extern const CRPCTable tableRPC;

// The node's rows in table order; nRows receives their number.
const CRPCCommand* RPCCommandRows(size_t& nRows);

// The two commands of the server itself.
json_spirit::Value help(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value stop(const json_spirit::Array& params, bool fWantHelp);

// A positive amount of at most MAX_AMOUNT base units, from QMR given as a
// real or an int; anything else throws RPCERR_WRONG_TYPE "Invalid amount".
int64 AmountFromValue(const json_spirit::Value& value);
// Whole QMR as a real.
json_spirit::Value ValueFromAmount(int64 nAmount);
// The compact difficulty bits as eight lower-case hex digits.
std::string HexBits(unsigned int nBits);

// Checks the kinds of the leading parameters, as far as both lists go;
// with fAllowNull a null parameter passes.
void RPCTypeCheck(const json_spirit::Array& params, const std::list<json_spirit::Value_type>& typesExpected,
                  bool fAllowNull = false);
// Checks the named members, absent ones counting as null.
void RPCTypeCheck(const json_spirit::Object& o, const std::map<std::string, json_spirit::Value_type>& typesExpected,
                  bool fAllowNull = false);

#endif
