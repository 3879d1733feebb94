/*
 * Implements the wallet's RPC calls, from addresses and accounts to sending, multisignature
 * scripts, coin locks and listings. A call checks its parameter count, converts the parameters
 * through helpers that throw on bad input, then works on pwalletMain and returns JSON. Accounts
 * hold no coins of their own: they are labels in mapAddressBook plus accounting entries, so their
 * balances are computed from mapWallet and from what movecmd wrote. The listing calls share
 * ListTransactions and ListReceived. Amounts stay int64 until ValueFromAmount turns them into
 * JSON.
 */
#include "rpc/wallet.h"

#include "chain/blockindex.h"
#include "chain/main.h"
#include "chain/miner.h"
#include "crypto/hash.h"
#include "primitives/transaction.h"
#include "rpc/dispatcher.h"
#include "rpc/encode.h"
#include "rpc/protocol.h"
#include "rpc/walletlock.h"
#include "script/script.h"
#include "support/util.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <boost/variant/get.hpp>

#include <algorithm>
#include <climits>
#include <list>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace json_spirit;

namespace {

// The default behind pfnWriteMoveEntry, wrapped as a plain function so that a function pointer can
// hold it.
bool WriteMoveEntry(CWalletDB& walletdb, const CAccountingEntry& acentry)
{
    return walletdb.WriteAccountingEntry(acentry);
}

// Throws for an invalid address, so callers can use the result without checking it again.
CVantrelAddress AddressParam(const Value& value)
{
    CVantrelAddress address(value.get_str());
    if (!address.IsValid())
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid Quillmark address");
    return address;
}

// Supplies the keys of getnewaddress and GetAccountAddress. It doesn't refill the pool itself;
// when no key can be had, it throws an error that names the remedy.
CPubKey KeyFromPool()
{
    CPubKey newKey;
    if (!pwalletMain->GetKeyFromPool(newKey, false))
        throw JSONRPCError(RPCERR_KEYPOOL_EMPTY, "Error: Keypool ran out, please call keypoolrefill first");
    return newKey;
}

// A comment or comment-to parameter, stored only when given as a
// non-empty string.
void SetNote(CWalletTx& wtx, const Array& params, size_t nParam, const char* pszName)
{
    if (params.size() > nParam && params[nParam].type() != null_type && !params[nParam].get_str().empty())
        wtx.mapNotes[pszName] = params[nParam].get_str();
}

// With minconf omitted, one confirmation is asked for, which leaves out received payments still
// waiting for a block.
int MinDepthParam(const Array& params, size_t nParam)
{
    return params.size() > nParam ? params[nParam].get_int() : 1;
}

std::string TxIdOf(const CWalletTx& wtx)
{
    return wtx.GetHash().GetHex();
}

// The m-of-n script of "createmultisig" and "addmultisigaddress", checked
// to be spendable: a larger one could never be pushed by a spending script.
CScript MultisigRedeemScript(const Array& params)
{
    const int nRequired = params[0].get_int();
    const Array& keys = params[1].get_array();
    if (nRequired < 1)
        throw std::runtime_error("a multisignature address must require at least one key to redeem");
    // As nRequired is at least 1 by now, this also refuses an empty key list.
    if ((int64)keys.size() < nRequired)
        throw std::runtime_error(
            strprintf("not enough keys supplied (got %zu keys, but need at least %d to redeem)", keys.size(), nRequired));
    if (keys.size() > 16)
        throw std::runtime_error(strprintf("too many keys supplied (got %zu keys, at most 16 allowed)", keys.size()));

    // Slot i belongs to parameter i, so the keys enter the script in the caller's order. The same
    // keys in another order make another script and therefore another address.
    std::vector<CPubKey> pubkeys(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        const std::string& ks = keys[i].get_str();
        CVantrelAddress address(ks);
        // A key may be given as an address or as a hex public key. An address holds only a hash,
        // so its public key has to come from the wallet. Without a wallet an address goes on to
        // the hex test and is refused there.
        if (pwalletMain != nullptr && address.IsValid()) {
            CKeyID keyID;
            // A valid address may name a script instead of a key, and then there is no public key
            // to put in this place.
            if (!address.GetKeyID(keyID))
                throw std::runtime_error(strprintf("%s does not refer to a key", ks.c_str()));
            if (!pwalletMain->GetPubKey(keyID, pubkeys[i]))
                throw std::runtime_error(strprintf("no full public key for address %s", ks.c_str()));
        } else if (IsHex(ks)) {
            pubkeys[i] = CPubKey(ParseHex(ks));
        } else {
            throw std::runtime_error(" Invalid public key: " + ks);
        }
        // Applied to keys from both sources, so hex of the wrong length or content is refused here
        // and doesn't get into the script.
        if (!pubkeys[i].IsFullyValid())
            throw std::runtime_error(" Invalid public key: " + ks);
    }
    CScript result;
    result.SetMultisig(nRequired, pubkeys);
    // The size depends on the form of the keys as well as on their number: an uncompressed key
    // takes 65 bytes and a compressed one 33, so uncompressed keys reach the limit sooner.
    if (result.size() > MAX_SCRIPT_ELEMENT_SIZE)
        throw std::runtime_error(strprintf("redeem script too large (%zu bytes, at most %zu allowed)", result.size(),
                                           MAX_SCRIPT_ELEMENT_SIZE));
    return result;
}

Object OutPointToJSON(const COutPoint& outpt)
{
    Object o;
    o.push_back(Pair("txid", outpt.txid.GetHex()));
    o.push_back(Pair("vout", (int)outpt.n));
    return o;
}

// Uses find rather than operator[], which would add an entry to the address book for each unknown
// address that is asked about.
std::string LabelOf(const CDestination& dest)
{
    std::map<CDestination, std::string>::const_iterator mi = pwalletMain->mapAddressBook.find(dest);
    return mi == pwalletMain->mapAddressBook.end() ? "" : mi->second;
}

// Adds the fields that gettransaction and the long form of ListTransactions have in common. The
// block fields appear just from the first confirmation on, because before that there is no block
// in the main chain to name.
void WalletTxToJSON(const CWalletTx& wtx, Object& entry)
{
    const int nConfirms = wtx.GetDepthInMainChain();
    entry.push_back(Pair("confirmations", nConfirms));
    if (wtx.IsCoinBase())
        entry.push_back(Pair("generated", true));
    if (nConfirms > 0) {
        entry.push_back(Pair("blockhash", wtx.hashOfBlock.GetHex()));
        entry.push_back(Pair("blockindex", wtx.nTxIndex));
        std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(wtx.hashOfBlock);
        // Zero takes the place of the time when the block isn't in the index, so that the field is
        // still there beside the other two.
        entry.push_back(Pair("blocktime", mi == mapBlockIndex.end() ? (int64)0 : mi->second->GetBlockTime()));
    }
    entry.push_back(Pair("txid", TxIdOf(wtx)));
    entry.push_back(Pair("normtxid", SignatureHash(CScript(), wtx, 0, HASHTYPE_ALL).GetHex()));
    entry.push_back(Pair("time", (int64)wtx.GetTxTime()));
    entry.push_back(Pair("timereceived", (int64)wtx.nTimeReceived));
    // Notes become fields under their own keys, such as the "comment" and "to" that SetNote
    // stores. push_back doesn't replace a field of the same name, so a new note key must differ
    // from the names above.
    for (const std::pair<const std::string, std::string>& item : wtx.mapNotes)
        entry.push_back(Pair(item.first, item.second));
}

// Appends one entry for each output that concerns strAccount, the sent ones first, then the
// received ones, so one transaction may give several entries. nMinDepth holds back just the
// received side; sent entries appear whatever their depth.
void ListTransactions(const CWalletTx& wtx, const std::string& strAccount, int nMinDepth, bool fLong, Array& ret)
{
    int64 nFee;
    std::string strSentAccount;
    std::list<DestinationAmount> listReceived;
    std::list<DestinationAmount> listSent;
    wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
    const bool fAllAccounts = strAccount == "*";

    // What a transaction sends belongs to a single account, so one test decides for the whole
    // list. Received outputs are tested one by one below, since each has its own label.
    if (!listSent.empty() && (fAllAccounts || strAccount == strSentAccount)) {
        for (const DestinationAmount& s : listSent) {
            Object entry;
            entry.push_back(Pair("account", strSentAccount));
            MaybePushAddress(entry, s.first);
            entry.push_back(Pair("category", "send"));
            // Money going out is shown as negative: sending 5 at a fee of 0.01 gives amount -5 and
            // fee -0.01. Each entry repeats the fee of the whole transaction, so the fee must not
            // be added up over several entries with the same txid.
            entry.push_back(Pair("amount", ValueFromAmount(-s.second)));
            entry.push_back(Pair("fee", ValueFromAmount(-nFee)));
            if (fLong)
                WalletTxToJSON(wtx, entry);
            ret.push_back(entry);
        }
    }

    if (!listReceived.empty() && wtx.GetDepthInMainChain() >= nMinDepth) {
        for (const DestinationAmount& r : listReceived) {
            const std::string strLabel = LabelOf(r.first);
            if (!fAllAccounts && strLabel != strAccount)
                continue;
            Object entry;
            entry.push_back(Pair("account", strLabel));
            MaybePushAddress(entry, r.first);
            // Mined coins count as "immature" as long as blocks to maturity remain; at 0 they
            // become "generate".
            if (wtx.IsCoinBase())
                entry.push_back(Pair("category", wtx.GetBlocksToMaturity() > 0 ? "immature" : "generate"));
            else
                entry.push_back(Pair("category", "receive"));
            entry.push_back(Pair("amount", ValueFromAmount(r.second)));
            if (fLong)
                WalletTxToJSON(wtx, entry);
            ret.push_back(entry);
        }
    }
}

// Adds one half of a move. The two entries that movecmd writes are listed separately, each under
// its own account; with "*" both appear.
void AcentryToJSON(const CAccountingEntry& acentry, const std::string& strAccount, Array& ret)
{
    if (strAccount != "*" && strAccount != acentry.strAccount)
        return;
    Object entry;
    entry.push_back(Pair("account", acentry.strAccount));
    entry.push_back(Pair("category", "move"));
    entry.push_back(Pair("time", acentry.nTime));
    entry.push_back(Pair("amount", ValueFromAmount(acentry.nCreditDebit)));
    entry.push_back(Pair("otheraccount", acentry.strOtherAccount));
    entry.push_back(Pair("comment", acentry.strComment));
    ret.push_back(entry);
}

// Running totals for one address or one account. nConf starts at INT_MAX so that the first
// std::min takes the real depth: payments at depths 12 and 3 leave 3, that of the most recent one.
// If INT_MAX is still there at the end, nothing was received.
struct tallyitem {
    int64 nAmount = 0;
    int nConf = INT_MAX;
    std::vector<uint256> txids;
};

// Shows the untouched INT_MAX of a tallyitem as 0 confirmations.
Value ConfirmationsOf(int nConf)
{
    return nConf == INT_MAX ? 0 : nConf;
}

// Works in two passes. The first adds up payments by address over the wallet's transactions; the
// second walks the address book and prints a total for each address or, with fByAccounts, merges
// the totals by label. Because the second pass follows the book, a payment to an own address
// without an entry there is tallied but not listed.
Array ListReceived(const Array& params, bool fByAccounts)
{
    const int nMinDepth = MinDepthParam(params, 0);
    const bool fIncludeEmpty = params.size() > 1 ? params[1].get_bool() : false;

    std::map<CDestination, tallyitem> mapTally;
    for (const std::pair<const uint256, CWalletTx>& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        if (wtx.IsCoinBase() || !wtx.IsFinal())
            continue;
        const int nDepth = wtx.GetDepthInMainChain();
        if (nDepth < nMinDepth)
            continue;
        for (const CTxOut& txout : wtx.vout) {
            CDestination address;
            if (!ExtractDestination(txout.scriptPubKey, address) || !IsMine(*pwalletMain, address))
                continue;
            tallyitem& tally = mapTally[address];
            tally.nAmount += txout.nValue;
            tally.nConf = std::min(tally.nConf, nDepth);
            // Pushed for each output, so a transaction that pays the same address twice appears
            // twice in the list.
            tally.txids.push_back(wtx.GetHash());
        }
    }

    Array ret;
    std::map<std::string, tallyitem> mapAccountTally;
    for (const std::pair<const CDestination, std::string>& item : pwalletMain->mapAddressBook) {
        const std::string& strAccount = item.second;
        // The book can also label addresses the wallet doesn't own. Those have no tally, so they
        // show up, with amount 0, just when fIncludeEmpty is set.
        std::map<CDestination, tallyitem>::const_iterator it = mapTally.find(item.first);
        if (it == mapTally.end() && !fIncludeEmpty)
            continue;
        const tallyitem tallyNone;
        const tallyitem& tally = it == mapTally.end() ? tallyNone : it->second;

        if (fByAccounts) {
            tallyitem& account = mapAccountTally[strAccount];
            account.nAmount += tally.nAmount;
            // An address without payments brings INT_MAX and so doesn't disturb the minimum:
            // min(3, INT_MAX) stays 3. An account with nothing but such addresses ends up showing
            // 0.
            account.nConf = std::min(account.nConf, tally.nConf);
        } else {
            Object obj;
            obj.push_back(Pair("address", CVantrelAddress(item.first).ToString()));
            obj.push_back(Pair("account", strAccount));
            obj.push_back(Pair("amount", ValueFromAmount(tally.nAmount)));
            obj.push_back(Pair("confirmations", ConfirmationsOf(tally.nConf)));
            Array txids;
            for (const uint256& hash : tally.txids)
                txids.push_back(hash.GetHex());
            obj.push_back(Pair("txids", txids));
            ret.push_back(obj);
        }
    }

    if (fByAccounts) {
        for (const std::pair<const std::string, tallyitem>& item : mapAccountTally) {
            Object obj;
            obj.push_back(Pair("account", item.first));
            obj.push_back(Pair("amount", ValueFromAmount(item.second.nAmount)));
            obj.push_back(Pair("confirmations", ConfirmationsOf(item.second.nConf)));
            ret.push_back(obj);
        }
    }
    return ret;
}

} // namespace

// movecmd writes each of its entries through this pointer. A replacement that returns false makes
// it abort the database transaction and report a database error.
WriteMoveEntryFunc pfnWriteMoveEntry = &WriteMoveEntry;

// Refuses "*" as a name because getbalance and listtransactions read it as all accounts.
// getbalance looks for it before it calls this function, and listtransactions doesn't call it.
std::string AccountFromValue(const Value& value)
{
    const std::string& strAccount = value.get_str();
    if (strAccount == "*")
        throw JSONRPCError(RPCERR_BAD_ACCOUNT_NAME, "Invalid account name");
    return strAccount;
}

// Adds received payments that have nMinDepth confirmations, subtracts what was sent with its fees
// at whatever depth, and adds the net of the account's moves. Counting a spend at once keeps the
// same money from being spent again while the payment waits for a block. With nMinDepth 1,
// receiving 100 at depth 6 and 50 at depth 0, sending 30 at a fee of 1 and moving out 10 gives 100
// - 31 - 10 = 59.
int64 GetAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth)
{
    int64 nBalance = 0;
    for (const std::pair<const uint256, CWalletTx>& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.IsFinal())
            continue;
        int64 nReceived, nSent, nFee;
        wtx.GetAccountAmounts(strAccount, nReceived, nSent, nFee);
        if (nReceived != 0 && wtx.GetDepthInMainChain() >= nMinDepth)
            nBalance += nReceived;
        nBalance -= nSent + nFee;
    }
    nBalance += walletdb.GetAccountCreditDebit(strAccount);
    return nBalance;
}

// Opens the wallet file just for this call. Code that already has a CWalletDB, perhaps with a
// transaction open, should use the overload above, which reads through that same handle.
int64 GetAccountBalance(const std::string& strAccount, int nMinDepth)
{
    CWalletDB walletdb(pwalletMain->strWalletFileName);
    return GetAccountBalance(walletdb, strAccount, nMinDepth);
}

// Returns the account's current receiving address and replaces it once it has been used, so that a
// new payer gets a fresh key. A key is taken from the pool when the account has none yet, when the
// stored one is paid by an output of a wallet transaction, or when fForceNew is set. Otherwise
// repeated calls give the same address.
CVantrelAddress GetAccountAddress(const std::string& strAccount, bool fForceNew)
{
    CWalletDB walletdb(pwalletMain->strWalletFileName);
    CAccount account;
    walletdb.ReadAccount(strAccount, account);

    bool fKeyUsed = false;
    if (account.vchPubKey.IsValid()) {
        CScript scriptPubKey;
        scriptPubKey.SetDestination(account.vchPubKey.GetID());
        // A single match is enough: the break leaves the inner loop, and fKeyUsed in the condition
        // ends the outer one.
        for (std::map<uint256, CWalletTx>::const_iterator it = pwalletMain->mapWallet.begin();
             it != pwalletMain->mapWallet.end() && !fKeyUsed; ++it) {
            for (const CTxOut& txout : it->second.vout) {
                if (txout.scriptPubKey == scriptPubKey) {
                    fKeyUsed = true;
                    break;
                }
            }
        }
    }

    if (!account.vchPubKey.IsValid() || fForceNew || fKeyUsed) {
        account.vchPubKey = KeyFromPool();
        // Both writes are needed: the label makes payments to the new key count for the account,
        // and the account record makes the next call find this key again.
        pwalletMain->SetAddressBookName(account.vchPubKey.GetID(), strAccount);
        walletdb.WriteAccount(strAccount, account);
    }
    return CVantrelAddress(account.vchPubKey.GetID());
}

// Adds to the set without clearing it, so a caller that wants one account alone must pass an empty
// set.
void GetAccountAddresses(const std::string& strAccount, std::set<CDestination>& setAddress)
{
    for (const std::pair<const CDestination, std::string>& item : pwalletMain->mapAddressBook)
        if (item.second == strAccount)
            setAddress.insert(item.first);
}

// Set reports whether dest could be encoded as an address. If not, the entry gets no "address"
// field at all, so readers of the JSON must allow for its absence.
void MaybePushAddress(Object& entry, const CDestination& dest)
{
    CVantrelAddress address;
    if (address.Set(dest))
        entry.push_back(Pair("address", address.ToString()));
}

//
// Addresses, accounts and balances
//

Value getnewaddress(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error(
            "getnewaddress [account]\n"
            "Returns a new Quillmark address for receiving payments.  If [account] is specified (recommended), it is "
            "added to the address book so payments received with the address will be credited to [account].");

    std::string strAccount;
    if (params.size() > 0)
        strAccount = AccountFromValue(params[0]);
    // A locked wallet can't encrypt new keys, but it can still hand out those already in its pool.
    // The refill is therefore skipped rather than treated as an error, and the call fails only
    // when no key can be had.
    if (!pwalletMain->IsLocked())
        pwalletMain->TopUpKeyPool();

    const CKeyID keyID = KeyFromPool().GetID();
    pwalletMain->SetAddressBookName(keyID, strAccount);
    return CVantrelAddress(keyID).ToString();
}

Value getaccountaddress(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("getaccountaddress <account>\n"
                                 "Returns the current Quillmark address for receiving payments to this account.");
    // More than a query: GetAccountAddress may take a key from the pool and write it to the
    // wallet.
    return GetAccountAddress(AccountFromValue(params[0])).ToString();
}

Value setaccount(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error("setaccount <quillmarkaddress> <account>\n"
                                 "Sets the account associated with the given address.");

    const CVantrelAddress address = AddressParam(params[0]);
    std::string strAccount;
    if (params.size() > 1)
        strAccount = AccountFromValue(params[1]);

    const CDestination dest = address.Get();
    std::map<CDestination, std::string>::const_iterator mi = pwalletMain->mapAddressBook.find(dest);
    if (mi != pwalletMain->mapAddressBook.end()) {
        // The old account must not keep an address that now belongs to
        // another one as its current one.
        const std::string strOldAccount = mi->second;
        // The first call may itself move the old account on to a new key, if its current one has
        // been used; the addresses then differ and no second key is taken. Both calls come before
        // SetAddressBookName, so that an error from an empty pool leaves the address with its old
        // label.
        if (GetAccountAddress(strOldAccount) == address)
            GetAccountAddress(strOldAccount, true);
    }
    pwalletMain->SetAddressBookName(dest, strAccount);
    return Value();
}

Value getaccount(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("getaccount <quillmarkaddress>\n"
                                 "Returns the account associated with the given address.");
    return LabelOf(AddressParam(params[0]).Get());
}

Value getaddressesbyaccount(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("getaddressesbyaccount <account>\n"
                                 "Returns the list of addresses for the given account.");

    const std::string strAccount = AccountFromValue(params[0]);
    Array ret;
    for (const std::pair<const CDestination, std::string>& item : pwalletMain->mapAddressBook)
        if (item.second == strAccount)
            ret.push_back(CVantrelAddress(item.first).ToString());
    return ret;
}

Value getreceivedbyaddress(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error("getreceivedbyaddress <quillmarkaddress> [minconf=1]\n"
                                 "Returns the total amount received by <quillmarkaddress> in transactions with at "
                                 "least [minconf] confirmations.");

    const CVantrelAddress address = AddressParam(params[0]);
    CScript scriptPubKey;
    // Outputs are matched by their whole script, so one counts only if it is exactly the script
    // built from this address. getreceivedbyaccount compares decoded destinations instead.
    scriptPubKey.SetDestination(address.Get());
    // An address the wallet doesn't own gives 0, not an error.
    if (!IsMine(*pwalletMain, scriptPubKey))
        return 0.0;

    const int nMinDepth = MinDepthParam(params, 1);
    int64 nAmount = 0;
    for (const std::pair<const uint256, CWalletTx>& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        // Mined coins are not payments from someone else, so the "received" totals leave them out,
        // here as in ListReceived.
        if (wtx.IsCoinBase() || !wtx.IsFinal())
            continue;
        for (const CTxOut& txout : wtx.vout)
            if (txout.scriptPubKey == scriptPubKey && wtx.GetDepthInMainChain() >= nMinDepth)
                nAmount += txout.nValue;
    }
    return ValueFromAmount(nAmount);
}

Value getreceivedbyaccount(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error("getreceivedbyaccount <account> [minconf=1]\n"
                                 "Returns the total amount received by addresses with <account> in transactions with "
                                 "at least [minconf] confirmations.");

    const int nMinDepth = MinDepthParam(params, 1);
    const std::string strAccount = AccountFromValue(params[0]);
    std::set<CDestination> setAddress;
    GetAccountAddresses(strAccount, setAddress);

    int64 nAmount = 0;
    for (const std::pair<const uint256, CWalletTx>& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        if (wtx.IsCoinBase() || !wtx.IsFinal())
            continue;
        // An output counts when it decodes to an address that the wallet owns and that carries the
        // account's label. Ownership is tested separately because the address book can label other
        // people's addresses too.
        for (const CTxOut& txout : wtx.vout) {
            CDestination address;
            if (ExtractDestination(txout.scriptPubKey, address) && IsMine(*pwalletMain, address) &&
                setAddress.count(address) && wtx.GetDepthInMainChain() >= nMinDepth)
                nAmount += txout.nValue;
        }
    }
    return ValueFromAmount(nAmount);
}

Value getbalance(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error("getbalance [account] [minconf=1]\n"
                                 "If [account] is not specified, returns the server's total available balance.\n"
                                 "If [account] is specified, returns the balance in the account.");

    // The call has three ways to a balance: without parameters the wallet's own total, with "*"
    // the loop below, and with a name the bookkeeping of GetAccountBalance. Their rules differ, so
    // the results can differ too, and one can't simply replace another.
    if (params.size() == 0)
        return ValueFromAmount(pwalletMain->GetBalance());

    const int nMinDepth = MinDepthParam(params, 1);
    if (params[0].get_str() == "*") {
        // Every trusted transaction, whatever its labels, without moves.
        int64 nBalance = 0;
        for (const std::pair<const uint256, CWalletTx>& item : pwalletMain->mapWallet) {
            const CWalletTx& wtx = item.second;
            if (!wtx.IsConfirmed())
                continue;
            int64 nFee;
            std::string strSentAccount;
            std::list<DestinationAmount> listReceived;
            std::list<DestinationAmount> listSent;
            wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
            // The depth limits receipts alone. With minconf 1, 20 received at depth 0 is not
            // counted yet, while a payment of 5 at a fee of 1, equally unconfirmed, already takes
            // 6 off.
            if (wtx.GetDepthInMainChain() >= nMinDepth)
                for (const DestinationAmount& r : listReceived)
                    nBalance += r.second;
            for (const DestinationAmount& s : listSent)
                nBalance -= s.second;
            nBalance -= nFee;
        }
        return ValueFromAmount(nBalance);
    }

    return ValueFromAmount(GetAccountBalance(AccountFromValue(params[0]), nMinDepth));
}

Value keypoolrefill(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 0)
        throw std::runtime_error("keypoolrefill\n"
                                 "Fills the keypool." +
                                 HelpRequiringPassphrase());

    // Has to come first, since the new keys of an encrypted wallet can't be stored while it is
    // locked.
    EnsureWalletIsUnlocked();
    pwalletMain->TopUpKeyPool();
    // Success is judged by the size the pool has reached, not by a result of TopUpKeyPool. With
    // the default of 100, a pool of 99 keys is an error and one of 100 is not.
    if ((int64)pwalletMain->GetKeyPoolSize() < GetArg("-keypool", 100))
        throw JSONRPCError(RPCERR_WALLET_FAILED, "Error refreshing keypool.");
    return Value();
}

Value backupwallet(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("backupwallet <destination>\n"
                                 "Safely copies wallet.dat to destination, which can be a directory or a path with "
                                 "filename.");

    if (!BackupWallet(*pwalletMain, params[0].get_str()))
        throw JSONRPCError(RPCERR_WALLET_FAILED, "Error: Wallet backup failed!");
    return Value();
}

//
// Sending, moving, multisignature and coin locks
//

Value sendtoaddress(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 2 || params.size() > 4)
        throw std::runtime_error("sendtoaddress <quillmarkaddress> <amount> [comment] [comment-to]\n"
                                 "<amount> is a real and is rounded to the nearest 0.00000001" +
                                 HelpRequiringPassphrase());

    // The parameters are converted before the lock is tested, so a wrong address or amount is
    // reported even while the wallet is locked. Unlike sendfrom, this call names no account and
    // tests no account's balance.
    const CVantrelAddress address = AddressParam(params[0]);
    const int64 nAmount = AmountFromValue(params[1]);
    CWalletTx wtx;
    SetNote(wtx, params, 2, "comment");
    SetNote(wtx, params, 3, "to");

    if (pwalletMain->IsLocked())
        throw JSONRPCError(RPCERR_WALLET_LOCKED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    // An empty string means success. wtx is then the finished transaction, so its hash can be
    // taken only after this call.
    const std::string strError = pwalletMain->SendMoneyToDestination(address.Get(), nAmount, wtx);
    if (!strError.empty())
        throw JSONRPCError(RPCERR_WALLET_FAILED, strError);
    return TxIdOf(wtx);
}

Value setmininput(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("setmininput <amount>\n"
                                 "<amount> is a real and is rounded to the nearest 0.00000001");

    int64 nAmount = 0;
    // Zero goes in directly, without the conversion and checks of AmountFromValue, so that a
    // minimum of 0 can be set.
    if (params[0].get_real() != 0.0)
        nAmount = AmountFromValue(params[0]);
    // A global setting, not a wallet record: getinfo shows it as "mininput", and nothing here
    // writes it to disk.
    nMinimumInputValue = nAmount;
    return true;
}

Value sendfrom(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 3 || params.size() > 6)
        throw std::runtime_error(
            "sendfrom <fromaccount> <toquillmarkaddress> <amount> [minconf=1] [comment] [comment-to]\n"
            "<amount> is a real and is rounded to the nearest 0.00000001" +
            HelpRequiringPassphrase());

    const std::string strAccount = AccountFromValue(params[0]);
    const CVantrelAddress address = AddressParam(params[1]);
    const int64 nAmount = AmountFromValue(params[2]);
    const int nMinDepth = MinDepthParam(params, 3);

    CWalletTx wtx;
    wtx.strFromAccount = strAccount;
    SetNote(wtx, params, 4, "comment");
    SetNote(wtx, params, 5, "to");

    EnsureWalletIsUnlocked();
    // An account limits how much may be sent, but no coins are tied to it. The fee isn't known yet
    // and is not part of this test, though GetAccountBalance subtracts it afterwards: with a
    // balance of 10, sending 10 at a fee of 0.01 leaves -0.01.
    if (nAmount > GetAccountBalance(strAccount, nMinDepth))
        throw JSONRPCError(RPCERR_INSUFFICIENT_FUNDS, "Account has insufficient funds");
    const std::string strError = pwalletMain->SendMoneyToDestination(address.Get(), nAmount, wtx);
    if (!strError.empty())
        throw JSONRPCError(RPCERR_WALLET_FAILED, strError);
    return TxIdOf(wtx);
}

Value sendmany(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 2 || params.size() > 4)
        throw std::runtime_error("sendmany <fromaccount> {address:amount,...} [minconf=1] [comment]\n"
                                 "amounts are double-precision floating point numbers" +
                                 HelpRequiringPassphrase());

    const std::string strAccount = AccountFromValue(params[0]);
    const Object& sendTo = params[1].get_obj();
    const int nMinDepth = MinDepthParam(params, 2);

    CWalletTx wtx;
    wtx.strFromAccount = strAccount;
    SetNote(wtx, params, 3, "comment");

    // Passed to each ScriptForNewAddress call, so that an address is looked at together with those
    // of the earlier pairs.
    std::set<CVantrelAddress> setAddress;
    std::vector<std::pair<CScript, int64> > vecSend;
    int64 nTotalAmount = 0;
    for (const Pair& s : sendTo) {
        const CScript scriptPubKey = ScriptForNewAddress(s.name_, setAddress);
        const int64 nAmount = AmountFromValue(s.value_);
        // The account has to cover the payments together: 6 and 7 are too much for a balance of
        // 10, though either would fit alone.
        nTotalAmount += nAmount;
        vecSend.push_back(std::make_pair(scriptPubKey, nAmount));
    }

    EnsureWalletIsUnlocked();
    if (nTotalAmount > GetAccountBalance(strAccount, nMinDepth))
        throw JSONRPCError(RPCERR_INSUFFICIENT_FUNDS, "Account has insufficient funds");

    // Building and committing are separate steps here, because one transaction pays several
    // outputs. Both use keyChange, so it has to live until the commit is done.
    CReserveKey keyChange(pwalletMain);
    int64 nFeeRequired = 0;
    std::string strFailReason;
    if (!pwalletMain->CreateTransaction(vecSend, wtx, keyChange, nFeeRequired, strFailReason))
        throw JSONRPCError(RPCERR_INSUFFICIENT_FUNDS, strFailReason);
    if (!pwalletMain->CommitTransaction(wtx, keyChange))
        throw JSONRPCError(RPCERR_WALLET_FAILED, "Transaction commit failed");
    return TxIdOf(wtx);
}

Value addmultisigaddress(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 2 || params.size() > 3)
        throw std::runtime_error("addmultisigaddress <nrequired> <'[\"key\",\"key\"]'> [account]\n"
                                 "Add a nrequired-to-sign multisignature address to the wallet\"\n"
                                 "each key is a Quillmark address or hex-encoded public key\n"
                                 "If [account] is specified, assign address to [account].");

    std::string strAccount;
    if (params.size() > 2)
        strAccount = AccountFromValue(params[2]);

    // Parameters are fully checked before the wallet is changed. The script must be stored because
    // the address is only its hash: validateaddress and listunspent ask the wallet for the script
    // when they describe such an address or output.
    const CScript inner = MultisigRedeemScript(params);
    const CScriptID innerID(Hash160(inner));
    pwalletMain->AddCScript(inner);
    pwalletMain->SetAddressBookName(innerID, strAccount);
    return CVantrelAddress(innerID).ToString();
}

Value createmultisig(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 2)
        throw std::runtime_error("createmultisig <nrequired> <'[\"key\",\"key\"]'>\n"
                                 "Creates a multi-signature address and returns a json object\n"
                                 "with keys:\n"
                                 "address : quillmark address\n"
                                 "redeemScript : hex-encoded redemption script");

    // Nothing is stored, so the caller must keep redeemScript: coins sent to the address can't be
    // spent without it. Keys given as hex need no wallet; keys given as addresses do.
    const CScript inner = MultisigRedeemScript(params);
    Object result;
    result.push_back(Pair("address", CVantrelAddress(CScriptID(Hash160(inner))).ToString()));
    result.push_back(Pair("redeemScript", HexStr(inner.begin(), inner.end())));
    return result;
}

Value lockunspent(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error("lockunspent unlock? [array-of-Objects]\n"
                                 "Updates list of temporarily unspendable outputs.");

    RPCTypeCheck(params, {bool_type, array_type});
    const bool fUnlock = params[0].get_bool();
    // Without a list, true releases every lock, while false names nothing to lock, changes nothing
    // and still returns true.
    if (params.size() == 1) {
        if (fUnlock)
            pwalletMain->UnlockAllCoins();
        return true;
    }

    for (const Value& output : params[1].get_array()) {
        if (output.type() != obj_type)
            throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter, expected object");
        const Object& o = output.get_obj();
        RPCTypeCheck(o, {{"txid", str_type}, {"vout", int_type}});
        const std::string& strTxid = find_value(o, "txid").get_str();
        if (!IsHex(strTxid))
            throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter, expected hex txid");
        const int nOutput = find_value(o, "vout").get_int();
        // Zero passes, as outputs are numbered from 0; the first output of a transaction is vout
        // 0.
        if (nOutput < 0)
            throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter, vout must be positive");
        const COutPoint outpt(uint256(strTxid), nOutput);
        if (fUnlock)
            pwalletMain->UnlockCoin(outpt);
        else
            pwalletMain->LockCoin(outpt);
    }
    return true;
}

// Gives objects with txid and vout in the form lockunspent takes, so the result can be passed back
// to it to release these outputs.
Value listlockunspent(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 0)
        throw std::runtime_error("listlockunspent\n"
                                 "Returns list of temporarily unspendable outputs.");

    std::vector<COutPoint> vOutpts;
    pwalletMain->ListLockedCoins(vOutpts);
    Array ret;
    for (const COutPoint& outpt : vOutpts)
        ret.push_back(OutPointToJSON(outpt));
    return ret;
}

// Moves no coins. It writes two accounting entries that cancel out, so account balances change
// while the wallet's total doesn't: moving 5 writes -5 for the from account and 5 for the to
// account.
Value movecmd(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 3 || params.size() > 5)
        throw std::runtime_error("move <fromaccount> <toaccount> <amount> [minconf=1] [comment]\n"
                                 "Move from one account in your wallet to another.");

    const std::string strFrom = AccountFromValue(params[0]);
    const std::string strTo = AccountFromValue(params[1]);
    const int64 nAmount = AmountFromValue(params[2]);
    // minconf must be an integer if given, but has no other effect. No balance is tested either,
    // so a move may take the from account below zero.
    if (params.size() > 3)
        (void)params[3].get_int();
    std::string strComment;
    if (params.size() > 4)
        strComment = params[4].get_str();
    // The stored comment ends at a NUL: it would come back cut.
    if (strComment.find('\0') != std::string::npos)
        throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter, comment contains a NUL byte");

    CWalletDB walletdb(pwalletMain->strWalletFileName);
    if (!walletdb.BeginTxn())
        throw JSONRPCError(RPCERR_DATABASE, "database error");
    // Both entries or neither: a debit without its credit, or a credit
    // without its debit, would lose or make money.
    const int64 nNow = GetAdjustedTime();
    const std::pair<const std::string*, int64> legs[2] = {{&strFrom, -nAmount}, {&strTo, nAmount}};
    for (const std::pair<const std::string*, int64>& leg : legs) {
        CAccountingEntry entry;
        bool fOrderWritten = false;
        // Gets walletdb so that the advanced order counter goes through the transaction begun
        // above. fOrderWritten starts as false and tells whether that write succeeded; if it
        // didn't, the move is aborted like after a failed entry.
        entry.nOrderPos = pwalletMain->IncOrderPosNext(&walletdb, &fOrderWritten);
        entry.strAccount = *leg.first;
        entry.nCreditDebit = leg.second;
        entry.nTime = nNow;
        // Compares pointers, not names, which tells the two legs apart even when both accounts
        // have the same name.
        entry.strOtherAccount = leg.first == &strFrom ? strTo : strFrom;
        entry.strComment = strComment;
        if (!fOrderWritten || !pfnWriteMoveEntry(walletdb, entry)) {
            walletdb.AbortTxn();
            throw JSONRPCError(RPCERR_DATABASE, "database error");
        }
    }
    // The entries count only once the commit succeeds, so a failure here must end in an error, not
    // in true.
    if (!walletdb.CommitTxn()) {
        walletdb.AbortTxn();
        throw JSONRPCError(RPCERR_DATABASE, "database error");
    }
    return true;
}

//
// Listings
//

Value listreceivedbyaddress(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaddress [minconf=1] [includeempty=false]\n"
            "[minconf] is the minimum number of confirmations before payments are included.\n"
            "[includeempty] whether to include addresses that haven't received any payments.\n"
            "Returns an array of objects containing:\n"
            "  \"address\" : receiving address\n"
            "  \"account\" : the account of the receiving address\n"
            "  \"amount\" : total amount received by the address\n"
            "  \"confirmations\" : number of confirmations of the most recent transaction included\n"
            "  \"txids\" : list of transactions with outputs to the address\n");
    // Shares its work with listreceivedbyaccount; false asks for one object per address, with its
    // txids.
    return ListReceived(params, false);
}

Value listreceivedbyaccount(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaccount [minconf=1] [includeempty=false]\n"
            "[minconf] is the minimum number of confirmations before payments are included.\n"
            "[includeempty] whether to include accounts that haven't received any payments.\n"
            "Returns an array of objects containing:\n"
            "  \"account\" : the account of the receiving addresses\n"
            "  \"amount\" : total amount received by addresses with this account\n"
            "  \"confirmations\" : number of confirmations of the most recent transaction included");
    // Here true merges the addresses of a label into one object, which has no address and no
    // txids.
    return ListReceived(params, true);
}

Value listtransactions(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 3)
        throw std::runtime_error("listtransactions [account] [count=10] [from=0]\n"
                                 "Returns up to [count] most recent transactions skipping the first [from] "
                                 "transactions for account [account].");

    // Read directly rather than through AccountFromValue, because "*" is allowed here and is also
    // the default.
    const std::string strAccount = params.size() > 0 ? params[0].get_str() : "*";
    const int nCount = params.size() > 1 ? params[1].get_int() : 10;
    const int nFrom = params.size() > 2 ? params[2].get_int() : 0;
    if (nCount < 0)
        throw JSONRPCError(RPCERR_BAD_PARAMETER, "Negative count");
    if (nFrom < 0)
        throw JSONRPCError(RPCERR_BAD_PARAMETER, "Negative from");

    Array ret;
    std::list<CAccountingEntry> acentries;
    // The items run from oldest to newest, hence the reverse walk, and hold pointers to a wallet
    // transaction or an accounting entry. acentries has to outlive txOrdered, because the latter's
    // items point at accounting entries.
    CWallet::TxItems txOrdered = pwalletMain->OrderedTxItems(acentries, strAccount);
    // Counts output entries, not transactions. One transaction can add several, so the loop may
    // end with more than nWanted. The sum is made in size_t because two large int values could
    // overflow an int.
    const size_t nWanted = (size_t)nCount + (size_t)nFrom;
    for (CWallet::TxItems::reverse_iterator it = txOrdered.rbegin(); it != txOrdered.rend(); ++it) {
        if (it->second.first != nullptr)
            ListTransactions(*it->second.first, strAccount, 0, true, ret);
        if (it->second.second != nullptr)
            AcentryToJSON(*it->second.second, strAccount, ret);
        if (ret.size() >= nWanted)
            break;
    }

    // Newest first so far: keep [from, from + count) and turn it around.
    const size_t nFirst = std::min((size_t)nFrom, ret.size());
    // With count 10 and from 5, the loop gathers 15 entries or more if there are that many, and
    // [5, 15) is kept. If it finds just 8, the range is [5, 8); with from 20 both ends are 8 and
    // the page is empty.
    const size_t nLast = std::min(ret.size(), nFirst + (size_t)nCount);
    Array page(ret.begin() + nFirst, ret.begin() + nLast);
    std::reverse(page.begin(), page.end());
    return page;
}

Value listsinceblock(const Array& params, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("listsinceblock [blockhash] [target-confirmations]\n"
                                 "Get all transactions in blocks since block [blockhash], or all transactions if "
                                 "omitted");

    CBlockIndex* pindex = nullptr;
    int nTargetConfirms = 1;
    if (params.size() > 0) {
        uint256 blockId;
        blockId.SetHex(params[0].get_str());
        pindex = CBlockLocator(blockId).GetBlockIndex();
    }
    if (params.size() > 1) {
        nTargetConfirms = params[1].get_int();
        if (nTargetConfirms < 1)
            throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter");
    }

    // The confirmations of the given block itself: at height 100 with the best block at 105 that
    // is 1 + 105 - 100 = 6. Transactions with fewer than 6 are in later blocks or in none. -1
    // means that there is no starting block, and then every transaction is listed.
    const int nDepth = pindex != nullptr ? 1 + nBestHeight - pindex->nHeight : -1;
    Array transactions;
    for (const std::pair<const uint256, CWalletTx>& item : pwalletMain->mapWallet) {
        const CWalletTx tx = item.second;
        if (nDepth == -1 || tx.GetDepthInMainChain() < nDepth)
            ListTransactions(tx, "*", 0, true, transactions);
    }

    // Meant as the blockhash of the caller's next call. With target 6 and best height 105 it is
    // block 105 + 1 - 6 = 100, so transactions in blocks 101 to 105 are reported again next time,
    // and a caller can see whether they are still there. The target changes just this value, not
    // the list above.
    uint256 lastblock;
    if (nTargetConfirms == 1) {
        lastblock = hashBestChain;
    } else {
        const int64 nTargetHeight = (int64)nBestHeight + 1 - nTargetConfirms;
        // Walks back from the tip, so the first block at or below the target height is the newest
        // one that qualifies. If the target lies before the first block, the loop runs out and
        // lastblock keeps its initial value.
        for (const CBlockIndex* pblock = pindexBest; pblock != nullptr; pblock = pblock->pprev) {
            if (pblock->nHeight <= nTargetHeight) {
                lastblock = pblock->GetBlockHash();
                break;
            }
        }
    }

    Object ret;
    ret.push_back(Pair("transactions", transactions));
    ret.push_back(Pair("lastblock", lastblock.GetHex()));
    return ret;
}

Value gettransaction(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("gettransaction <txid>\n"
                                 "Get detailed information about in-wallet transaction <txid>");

    uint256 hash;
    hash.SetHex(params[0].get_str());
    std::map<uint256, CWalletTx>::const_iterator mi = pwalletMain->mapWallet.find(hash);
    if (mi == pwalletMain->mapWallet.end())
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    const CWalletTx& wtx = mi->second;

    const int64 nCredit = wtx.GetCredit();
    const int64 nDebit = wtx.GetDebit();
    const int64 nNet = nCredit - nDebit;
    const bool fOwnInputs = nDebit > 0;
    // Outputs less inputs, so it is zero or negative. Taking it out of the net leaves what went to
    // others: spending 100, with outputs of 95 of which 30 come back as change, gives a net of
    // -70, a fee of -5 and an amount of -65. Without own inputs no fee is charged to this wallet.
    const int64 nFee = fOwnInputs ? wtx.GetValueOut() - nDebit : 0;

    Object entry;
    entry.push_back(Pair("amount", ValueFromAmount(nNet - nFee)));
    if (fOwnInputs)
        entry.push_back(Pair("fee", ValueFromAmount(nFee)));
    WalletTxToJSON(wtx, entry);
    Array details;
    // The short form, since WalletTxToJSON has already put the common fields in the outer object.
    // Depth 0 lets unconfirmed receipts in as well.
    ListTransactions(wtx, "*", 0, false, details);
    entry.push_back(Pair("details", details));
    return entry;
}

Value listaccounts(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error("listaccounts [minconf=1]\n"
                                 "Returns Object that has account names as keys, account balances as values.");

    // Goes over the wallet once and books each amount to its account, instead of running
    // GetAccountBalance over all transactions again for each name.
    const int nMinDepth = MinDepthParam(params, 0);
    std::map<std::string, int64> mapAccountBalances;
    // Starts the label of each own address at 0, so that an account without payments is listed
    // too. A label on someone else's address doesn't create an account here.
    for (const std::pair<const CDestination, std::string>& entry : pwalletMain->mapAddressBook)
        if (IsMine(*pwalletMain, entry.first))
            mapAccountBalances[entry.second] = 0;

    for (const std::pair<const uint256, CWalletTx>& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        int64 nFee;
        std::string strSentAccount;
        std::list<DestinationAmount> listReceived;
        std::list<DestinationAmount> listSent;
        wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
        // The reference stays valid while the loop below adds accounts, because std::map doesn't
        // move its elements on insertion. Spending and fees are booked at whatever depth; receipts
        // have to reach nMinDepth.
        int64& nSentBalance = mapAccountBalances[strSentAccount];
        nSentBalance -= nFee;
        for (const DestinationAmount& s : listSent)
            nSentBalance -= s.second;
        if (wtx.GetDepthInMainChain() >= nMinDepth)
            for (const DestinationAmount& r : listReceived)
                mapAccountBalances[LabelOf(r.first)] += r.second;
    }

    std::list<CAccountingEntry> acentries;
    // Adds the moves, which are in the database and not in mapWallet. The two legs of a move
    // cancel out, so this shifts money between accounts and leaves their sum as it was.
    CWalletDB(pwalletMain->strWalletFileName).ListAccountCreditDebit("*", acentries);
    for (const CAccountingEntry& entry : acentries)
        mapAccountBalances[entry.strAccount] += entry.nCreditDebit;

    Object ret;
    for (const std::pair<const std::string, int64>& item : mapAccountBalances)
        ret.push_back(Pair(item.first, ValueFromAmount(item.second)));
    return ret;
}

//
// Unspent outputs
//

Value listunspent(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 3)
        throw std::runtime_error("listunspent [minconf=1] [maxconf=9999999]  [\"address\",...]\n"
                                 "Returns array of unspent transaction outputs\n"
                                 "with between minconf and maxconf (inclusive) confirmations.\n"
                                 "Optionally filtered to only include txouts paid to specified addresses.\n"
                                 "Results are an array of Objects, each of which has:\n"
                                 "{txid, vout, scriptPubKey, amount, confirmations}");

    RPCTypeCheck(params, {int_type, int_type, array_type});
    const int nMinDepth = params.size() > 0 ? params[0].get_int() : 1;
    const int nMaxDepth = params.size() > 1 ? params[1].get_int() : 9999999;

    std::set<CVantrelAddress> setAddress;
    if (params.size() > 2) {
        for (const Value& input : params[2].get_array()) {
            // Needed here for filling setAddress with the parsed address; the script it returns is
            // not used.
            ScriptForNewAddress(input.get_str(), setAddress);
        }
    }

    Array results;
    std::vector<COutput> vecOutputs;
    pwalletMain->AvailableCoins(vecOutputs, false);
    for (const COutput& out : vecOutputs) {
        // Both bounds are inclusive: with 1 and 6, an output at depth 6 is listed and one at depth
        // 7 is not.
        if (out.nDepth < nMinDepth || out.nDepth > nMaxDepth)
            continue;
        const CScript& pk = out.pwtx->vout[out.nOutIndex].scriptPubKey;
        CDestination address;
        const bool fHasAddress = ExtractDestination(pk, address);
        // An empty set means that no filter was given. With a filter, an output that doesn't
        // decode to an address can't match and is dropped; without one it is listed, just lacking
        // the address fields.
        if (!setAddress.empty() && (!fHasAddress || !setAddress.count(CVantrelAddress(address))))
            continue;

        Object entry;
        entry.push_back(Pair("txid", TxIdOf(*out.pwtx)));
        entry.push_back(Pair("vout", out.nOutIndex));
        if (fHasAddress) {
            entry.push_back(Pair("address", CVantrelAddress(address).ToString()));
            std::map<CDestination, std::string>::const_iterator mi = pwalletMain->mapAddressBook.find(address);
            if (mi != pwalletMain->mapAddressBook.end())
                entry.push_back(Pair("account", mi->second));
        }
        entry.push_back(Pair("scriptPubKey", HexStr(pk.begin(), pk.end())));
        if (pk.IsPayToScriptHash()) {
            // This form of boost::get returns null instead of throwing when address holds another
            // type. The script is added only if the wallet knows it; whoever spends the output
            // needs it, because scriptPubKey contains nothing but its hash.
            const CScriptID* phash = boost::get<CScriptID>(&address);
            CScript redeemScript;
            if (phash != nullptr && pwalletMain->GetCScript(*phash, redeemScript))
                entry.push_back(Pair("redeemScript", HexStr(redeemScript.begin(), redeemScript.end())));
        }
        entry.push_back(Pair("amount", ValueFromAmount(out.pwtx->vout[out.nOutIndex].nValue)));
        entry.push_back(Pair("confirmations", out.nDepth));
        results.push_back(entry);
    }
    return results;
}
