/*
 * Finds RPC commands by name and runs them. CRPCTable indexes the rows of the static table;
 * execute checks that the command exists, that its wallet is present and that safe mode allows it,
 * then takes the locks and calls the handler with the help flag off. CRPCTable::help calls the
 * same handlers with the flag on and collects the usage text they throw, so a handler must test
 * the flag before doing any work. The remaining functions are shared helpers that convert amounts
 * and bits and check parameter kinds.
 */
#include "rpc/dispatcher.h"

#include "chain/load.h"
#include "chain/main.h"
#include "primitives/transaction.h"
#include "rpc/blockchain.h"
#include "rpc/dump.h"
#include "rpc/mining.h"
#include "rpc/net.h"
#include "rpc/rawtransaction.h"
#include "rpc/status.h"
#include "rpc/wallet.h"
#include "support/shutdown.h"
#include "support/sync.h"
#include "support/util.h"
#include "wallet/wallet.h"

#include <stdexcept>

using namespace json_spirit;

namespace {

// "s" may run in safe mode, "l" lock-free, "w" needs a wallet. The help
// listing sorts by name; this order is the table's own.
const CRPCCommand vRPCCommands[] = {
    //  name                     handler        s      l      w
    {"help",                     &help,         true,  true,  false},
    {"stop",                     &stop,         true,  true,  false},
    {"getblockcount",            &getblockcount,        true,  false, false},
    {"getbestblockhash",         &getbestblockhash,     true,  false, false},
    {"getconnectioncount",       &getconnectioncount,   true,  false, false},
    {"getpeerinfo",              &getpeerinfo,          true,  false, false},
    {"addnode",                  &addnode,              true,  true,  false},
    {"getaddednodeinfo",         &getaddednodeinfo,     true,  true,  false},
    {"getdifficulty",            &getdifficulty,        true,  false, false},
    {"getnetworkhashps",         &getnetworkhashps,     true,  false, false},
    {"getgenerate",              &getgenerate,          true,  false, false},
    {"setgenerate",              &setgenerate,          true,  false, true},
    {"gethashespersec",          &gethashespersec,      true,  false, false},
    {"getinfo",                  &getinfo,              true,  false, false},
    {"getmininginfo",            &getmininginfo,        true,  false, false},
    {"getnewaddress",            &getnewaddress,        true,  false, true},
    {"getaccountaddress",        &getaccountaddress,    true,  false, true},
    {"setaccount",               &setaccount,           true,  false, true},
    {"getaccount",               &getaccount,           false, false, true},
    {"getaddressesbyaccount",    &getaddressesbyaccount, true, false, true},
    {"sendtoaddress",            &sendtoaddress,        false, false, true},
    {"getreceivedbyaddress",     &getreceivedbyaddress, false, false, true},
    {"getreceivedbyaccount",     &getreceivedbyaccount, false, false, true},
    {"listreceivedbyaddress",    &listreceivedbyaddress, false, false, true},
    {"listreceivedbyaccount",    &listreceivedbyaccount, false, false, true},
    {"backupwallet",             &backupwallet,         true,  false, true},
    {"keypoolrefill",            &keypoolrefill,        true,  false, true},
    {"walletpassphrase",         &walletpassphrase,     true,  false, true},
    {"walletpassphrasechange",   &walletpassphrasechange, false, false, true},
    {"walletlock",               &walletlock,           true,  false, true},
    {"encryptwallet",            &encryptwallet,        false, false, true},
    {"validateaddress",          &validateaddress,      true,  false, false},
    {"getbalance",               &getbalance,           false, false, true},
    {"move",                     &movecmd,              false, false, true},
    {"sendfrom",                 &sendfrom,             false, false, true},
    {"sendmany",                 &sendmany,             false, false, true},
    {"addmultisigaddress",       &addmultisigaddress,   false, false, true},
    {"createmultisig",           &createmultisig,       true,  true,  false},
    {"getrawmempool",            &getrawmempool,        true,  false, false},
    {"getblock",                 &getblock,             false, false, false},
    {"getblockhash",             &getblockhash,         false, false, false},
    {"gettransaction",           &gettransaction,       false, false, true},
    {"listtransactions",         &listtransactions,     false, false, true},
    {"listaddressgroupings",     &listaddressgroupings, false, false, true},
    {"signmessage",              &signmessage,          false, false, true},
    {"verifymessage",            &verifymessage,        false, false, false},
    {"getwork",                  &getwork,              true,  false, true},
    {"getworkex",                &getworkex,            true,  false, true},
    {"listaccounts",             &listaccounts,         false, false, true},
    {"settxfee",                 &settxfee,             false, false, true},
    {"getblocktemplate",         &getblocktemplate,     true,  false, false},
    {"submitblock",              &submitblock,          false, false, false},
    {"setmininput",              &setmininput,          false, false, false},
    {"listsinceblock",           &listsinceblock,       false, false, true},
    {"dumpprivkey",              &dumpprivkey,          true,  false, true},
    {"importprivkey",            &importprivkey,        false, false, true},
    {"listunspent",              &listunspent,          false, false, true},
    {"getrawtransaction",        &getrawtransaction,    false, false, false},
    {"createrawtransaction",     &createrawtransaction, false, false, false},
    {"decoderawtransaction",     &decoderawtransaction, false, false, false},
    {"signrawtransaction",       &signrawtransaction,   false, false, false},
    {"sendrawtransaction",       &sendrawtransaction,   false, false, false},
    {"getnormalizedtxid",        &getnormalizedtxid,    true,  true,  false},
    {"gettxoutsetinfo",          &gettxoutsetinfo,      true,  false, false},
    {"gettxout",                 &gettxout,             true,  false, false},
    {"lockunspent",              &lockunspent,          false, false, true},
    {"listlockunspent",          &listlockunspent,      false, false, true},
    {"verifychain",              &verifychain,          true,  false, false},
};

} // namespace

// Defined after the rows because its constructor reads them, and objects in one file are
// initialised in the order they are written.
const CRPCTable tableRPC;

// Gives the rows in the table's own order, with their number in nRows. They are static, so the
// caller must not free them.
const CRPCCommand* RPCCommandRows(size_t& nRows)
{
    nRows = sizeof(vRPCCommands) / sizeof(vRPCCommands[0]);
    return vRPCCommands;
}

CRPCTable::CRPCTable() : CRPCTable(vRPCCommands, sizeof(vRPCCommands) / sizeof(vRPCCommands[0])) {}

CRPCTable::CRPCTable(const CRPCCommand* pRows, size_t nRows)
{
    // The map points into pRows instead of copying, so the rows must outlive the table. If a name
    // occurs twice, the later row wins.
    for (size_t i = 0; i < nRows; i++)
        mapByName[pRows[i].strName] = &pRows[i];
}

const CRPCCommand* CRPCTable::operator[](const std::string& strName) const
{
    // Uses find because the map's own operator[] would insert a missing name and cannot be called
    // on a const map. The match is exact, including case.
    std::map<std::string, const CRPCCommand*>::const_iterator it = mapByName.find(strName);
    return it == mapByName.end() ? nullptr : it->second;
}

Value CRPCTable::execute(const std::string& strMethod, const Array& params) const
{
    // The parentheses call this class's own lookup, which gives null for an unknown name.
    const CRPCCommand* pcmd = (*this)[strMethod];
    if (pcmd == nullptr)
        throw JSONRPCError(RPCERR_METHOD_NOT_FOUND, "Method not found");
    // Handlers marked as needing a wallet may count on pwalletMain being set, thanks to this test.
    // The code is the same as for an unknown command; only the text differs.
    if (pcmd->fNeedsWallet && pwalletMain == nullptr)
        throw JSONRPCError(RPCERR_METHOD_NOT_FOUND, "Method not found (disabled)");

    // Before any lock: GetWarnings takes the alert map's lock itself.
    std::string strWarning = GetWarnings("rpc");
    // Three things must hold for a refusal: a warning is present, -disablesafemode is off and the
    // row is not marked for safe mode. During a warning getinfo therefore still runs while
    // sendtoaddress is refused.
    if (!strWarning.empty() && !GetBoolArg("-disablesafemode", false) && !pcmd->fSafeModeOk)
        throw JSONRPCError(RPCERR_SAFE_MODE, "Safe mode: " + strWarning);

    try {
        // These handlers hold neither lock on entry, so whatever shared state they touch they must
        // lock themselves.
        if (pcmd->fLockFree)
            return pcmd->pfnHandler(params, false);
        // The order is cs_main first, then cs_wallet. Code that holds cs_wallet and then waits for
        // cs_main could deadlock with this.
        LOCK(cs_main);
        // Depends on a wallet being loaded, not on the row's wallet flag, so getinfo also runs
        // under both locks when there is one.
        if (pwalletMain != nullptr) {
            LOCK(pwalletMain->cs_wallet);
            // Has to be inside this block: the wallet lock is scoped and would be released at the
            // closing brace, before a call placed after it.
            return pcmd->pfnHandler(params, false);
        }
        return pcmd->pfnHandler(params, false);
    } catch (const std::exception& e) {
        // A handler's plain exception, such as the usage text thrown for a wrong number of
        // parameters, becomes an RPC error with the general code. Anything thrown that is not a
        // std::exception passes through unchanged.
        throw JSONRPCError(RPCERR_GENERAL, e.what());
    }
}

// An empty strCommand lists the commands, one line each; a name gives that command's full text.
// Reached through the lock-free help row, this calls handlers without cs_main or the wallet lock,
// which is one more reason for them to throw before reading chain or wallet state.
std::string CRPCTable::help(const std::string& strCommand) const
{
    std::string strRet;
    // The map iterates in name order, which is what sorts the listing.
    for (const std::pair<const std::string, const CRPCCommand*>& item : mapByName) {
        const CRPCCommand* pcmd = item.second;
        if (!strCommand.empty() && strCommand != item.first)
            continue;
        // Without a wallet these commands are hidden, and asking for one by name ends in the
        // unknown command text below.
        if (pcmd->fNeedsWallet && pwalletMain == nullptr)
            continue;
        try {
            Array params;
            // The parameters are empty here, so a handler that reads params[0] before testing the
            // flag would go out of bounds. One that returns without throwing adds nothing to the
            // text.
            pcmd->pfnHandler(params, true);
        } catch (const std::exception& e) {
            std::string strHelp = e.what();
            if (strCommand.empty()) {
                // The listing keeps only the first line: stop's text "stop\nStop Quillmark
                // server." is cut to "stop". A text with no line break is kept whole.
                std::string::size_type nLineEnd = strHelp.find('\n');
                if (nLineEnd != std::string::npos)
                    strHelp.resize(nLineEnd);
            }
            strRet += strHelp + "\n";
        }
    }
    // Besides reporting the unknown name, this ensures that the string is not empty, which
    // pop_back requires.
    if (strRet.empty())
        strRet = strprintf("help: unknown command: %s\n", strCommand.c_str());
    // Each text was added with a newline after it, and the fallback ends in one too, so exactly
    // the last newline goes.
    strRet.pop_back();
    return strRet;
}

Value help(const Array& params, bool fWantHelp)
{
    // The throw also prevents endless recursion: the listing calls this handler as well, and with
    // the flag set it never reaches the table again.
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error("help [command]\nList commands, or get help for a command.");
    std::string strCommand;
    // A parameter that is not a string makes get_str throw, which execute reports with the general
    // code.
    if (params.size() > 0)
        strCommand = params[0].get_str();
    return tableRPC.help(strCommand);
}

// The flag is tested before the shutdown request, so listing the help cannot stop the server.
Value stop(const Array& params, bool fWantHelp)
{
    // One parameter is accepted and ignored.
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error("stop\nStop Quillmark server.");
    // Only the request: the program shuts down from its own thread, after
    // this reply has gone out.
    StartShutdown();
    return "Quillmark server stopping";
}

int64 AmountFromValue(const Value& value)
{
    // Takes an integer as well as a real, so 5 and 5.0 are the same amount; a string or another
    // kind throws here.
    double dAmount = value.get_real();
    // Written so that a NaN fails too; the bound only guards the conversion
    // to an integer, MAX_AMOUNT below decides the range.
    if (!(dAmount > 0.0 && dAmount <= 84000000.0))
        throw JSONRPCError(RPCERR_WRONG_TYPE, "Invalid amount");
    // Adding a half before the cast rounds to the nearest unit. A decimal such as 0.29 has no
    // exact double, and plain truncation could lose a unit.
    int64 nAmount = (int64)(dAmount * WHOLE_UNIT + 0.5);
    // Compared after rounding, as whole units, so the limit itself is exact and is still accepted.
    if (nAmount > MAX_AMOUNT)
        throw JSONRPCError(RPCERR_WRONG_TYPE, "Invalid amount");
    return nAmount;
}

Value ValueFromAmount(int64 nAmount)
{
    // Both sides are converted because an integer division would drop the fraction. There is no
    // range check, and negative amounts keep their sign.
    return (double)nAmount / (double)WHOLE_UNIT;
}

std::string HexBits(unsigned int nBits)
{
    // Shifting puts the highest byte first whatever the machine's byte order: 0x1d00ffff becomes
    // 1d, 00, ff, ff. Copying the integer's memory would reverse them on a little-endian machine.
    const unsigned char vch[4] = {(unsigned char)(nBits >> 24), (unsigned char)(nBits >> 16),
                                  (unsigned char)(nBits >> 8), (unsigned char)nBits};
    return HexStr(vch, vch + 4);
}

// Checks by position. Parameters beyond the list are not looked at, and missing ones pass, so the
// handler still has to check the count itself.
void RPCTypeCheck(const Array& params, const std::list<Value_type>& typesExpected, bool fAllowNull)
{
    size_t i = 0;
    for (Value_type t : typesExpected) {
        if (i >= params.size())
            break;
        const Value& v = params[i++];
        // Kinds must match exactly: an integer 5 is refused where real_type is expected. A null
        // passes when fAllowNull is set, whatever kind was expected.
        if (v.type() != t && !(fAllowNull && v.is_null()))
            throw JSONRPCError(RPCERR_WRONG_TYPE,
                               strprintf("Expected type %s, got %s", Value_type_name[t], Value_type_name[v.type()]));
    }
}

// Checks by name. Keys of the object that typesExpected does not list are ignored, not refused.
void RPCTypeCheck(const Object& o, const std::map<std::string, Value_type>& typesExpected, bool fAllowNull)
{
    for (const std::pair<const std::string, Value_type>& t : typesExpected) {
        // find_value gives null for an absent key, so a key left out and one explicitly set to
        // null are treated alike.
        const Value& v = find_value(o, t.first);
        // Comes before the kind test so that an absent key is reported as missing and not as a
        // wrong type. With fAllowNull it is accepted instead, and the handler must expect a null.
        if (!fAllowNull && v.is_null())
            throw JSONRPCError(RPCERR_WRONG_TYPE, strprintf("Missing %s", t.first.c_str()));
        if (v.type() != t.second && !(fAllowNull && v.is_null()))
            throw JSONRPCError(RPCERR_WRONG_TYPE, strprintf("Expected type %s for %s, got %s",
                                                            Value_type_name[t.second], t.first.c_str(),
                                                            Value_type_name[v.type()]));
    }
}
