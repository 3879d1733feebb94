/*
 * Answers three status calls from the node's globals and the wallet, each building a JSON value
 * and throwing its usage text on a help request. getinfo and validateaddress test pwalletMain
 * before they use it and leave out the wallet's fields when it is null, while listaddressgroupings
 * needs a wallet. For an address of the wallet's own, validateaddress applies
 * DescribeAddressVisitor, which adds the fields that fit the kind of destination.
 */
#include "rpc/status.h"

#include "chain/load.h"
#include "chain/main.h"
#include "net/netbase.h"
#include "net/node.h"
#include "rpc/blockchain.h"
#include "rpc/dispatcher.h"
#include "rpc/dump.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/sync.h"
#include "support/util.h"
#include "support/version.h"
#include "wallet/wallet.h"

#include <boost/variant/static_visitor.hpp>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Picks the extra fields of validateaddress by the type held in the destination variant. It uses
// pwalletMain, so it may be applied only where a wallet is loaded; validateaddress ensures this by
// requiring fMine first.
class DescribeAddressVisitor : public boost::static_visitor<Object>
{
public:
    Object operator()(const CNoDestination&) const { return Object(); }

    Object operator()(const CKeyID& keyID) const
    {
        Object obj;
        CPubKey vchPubKey;
        pwalletMain->GetPubKey(keyID, vchPubKey);
        obj.push_back(Pair("isscript", false));
        obj.push_back(Pair("pubkey", HexStr(vchPubKey.begin(), vchPubKey.end())));
        obj.push_back(Pair("iscompressed", vchPubKey.IsCompressed()));
        return obj;
    }

    Object operator()(const CScriptID& scriptID) const
    {
        Object obj;
        obj.push_back(Pair("isscript", true));
        CScript subscript;
        // The address holds just the script's hash, so the script itself has to come from the
        // wallet before its type and addresses can be listed. A 2-of-3 script gives three
        // addresses and sigsrequired 2.
        pwalletMain->GetCScript(scriptID, subscript);
        std::vector<CDestination> addresses;
        txnouttype whichType = TXNOUT_NONSTANDARD;
        int nRequired = 0;
        ExtractDestinations(subscript, whichType, addresses, nRequired);
        const char* pszType = GetTxnOutputType(whichType);
        obj.push_back(Pair("script", pszType != nullptr ? pszType : "nonstandard"));
        Array a;
        for (const CDestination& addr : addresses)
            a.push_back(CVantrelAddress(addr).ToString());
        obj.push_back(Pair("addresses", a));
        if (whichType == TXNOUT_MULTISIG)
            obj.push_back(Pair("sigsrequired", nRequired));
        return obj;
    }
};

} // namespace

Value getinfo(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error("getinfo\n"
                                 "Returns an object containing various state info.");

    ProxySpec proxy;
    GetProxy(NET_V4, proxy);
    // The count is copied under the lock, so that cs_vNodes isn't held while the wallet and the
    // chain are queried below.
    int nConnections;
    {
        LOCK(cs_vNodes);
        nConnections = (int)vNodes.size();
    }

    Object obj;
    obj.push_back(Pair("version", CLIENT_VERSION_NUMBER));
    obj.push_back(Pair("protocolversion", NET_PROTOCOL_VERSION));
    if (pwalletMain != nullptr) {
        obj.push_back(Pair("walletversion", pwalletMain->GetFeatureLevel()));
        obj.push_back(Pair("balance", ValueFromAmount(pwalletMain->GetBalance())));
    }
    obj.push_back(Pair("blocks", (int)nBestHeight));
    obj.push_back(Pair("timeoffset", GetTimeOffset()));
    obj.push_back(Pair("connections", nConnections));
    obj.push_back(Pair("proxy", proxy.first.IsValid() ? proxy.first.ToStringIPPort() : std::string()));
    obj.push_back(Pair("difficulty", GetDifficulty()));
    obj.push_back(Pair("testnet", fTestNet));
    if (pwalletMain != nullptr) {
        obj.push_back(Pair("keypoololdest", pwalletMain->GetOldestKeyPoolTime()));
        obj.push_back(Pair("keypoolsize", (int64)pwalletMain->GetKeyPoolSize()));
    }
    obj.push_back(Pair("paytxfee", ValueFromAmount(nTransactionFee)));
    obj.push_back(Pair("mininput", ValueFromAmount(nMinimumInputValue)));
    // Present just for an encrypted wallet, so a caller can tell from the field's absence that
    // there is no passphrase to enter.
    if (pwalletMain != nullptr && pwalletMain->IsCrypted()) {
        LOCK(cs_nWalletUnlockTime);
        obj.push_back(Pair("unlocked_until", nWalletUnlockTime));
    }
    obj.push_back(Pair("errors", GetWarnings("statusbar")));
    return obj;
}

// An address that fails to parse is an answer, not an error: the result then holds isvalid false
// and nothing else.
Value validateaddress(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("validateaddress <quillmarkaddress>\n"
                                 "Return information about <quillmarkaddress>.");

    const CVantrelAddress address(params[0].get_str());
    const bool fValid = address.IsValid();

    Object ret;
    ret.push_back(Pair("isvalid", fValid));
    if (fValid) {
        const CDestination dest = address.Get();
        // Encoded afresh from the decoded destination rather than echoed from the parameter.
        ret.push_back(Pair("address", CVantrelAddress(dest).ToString()));
        const bool fMine = pwalletMain != nullptr && IsMine(*pwalletMain, dest);
        ret.push_back(Pair("ismine", fMine));
        if (fMine) {
            const Object detail = boost::apply_visitor(DescribeAddressVisitor(), dest);
            ret.insert(ret.end(), detail.begin(), detail.end());
        }
        // Looked up whether or not the address is the wallet's own, since setaccount can label any
        // valid address.
        if (pwalletMain != nullptr) {
            std::map<CDestination, std::string>::const_iterator mi = pwalletMain->mapAddressBook.find(dest);
            if (mi != pwalletMain->mapAddressBook.end())
                ret.push_back(Pair("account", mi->second));
        }
    }
    return ret;
}

// Each group becomes an array of [address, balance] or [address, balance, account] entries. The
// third element is missing, not empty, when the address book has no entry, so a reader has to
// check the length.
Value listaddressgroupings(const Array& params, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("listaddressgroupings\n"
                                 "Lists groups of addresses which have had their common ownership\n"
                                 "made public by common use as inputs or as the resulting change\n"
                                 "in past transactions");

    Array jsonGroupings;
    std::map<CDestination, int64> balances = pwalletMain->GetAddressBalances();
    for (const std::set<CDestination>& grouping : pwalletMain->GetAddressGroupings()) {
        Array jsonGrouping;
        for (const CDestination& address : grouping) {
            Array addressInfo;
            addressInfo.push_back(CVantrelAddress(address).ToString());
            std::map<CDestination, int64>::const_iterator bi = balances.find(address);
            // An address without an entry in the balances counts as 0 and stays in its group.
            addressInfo.push_back(ValueFromAmount(bi == balances.end() ? 0 : bi->second));
            {
                // The lock covers the lookup and the copy of the label, so the entry can't change
                // between the two.
                LOCK(pwalletMain->cs_wallet);
                std::map<CDestination, std::string>::const_iterator mi = pwalletMain->mapAddressBook.find(address);
                if (mi != pwalletMain->mapAddressBook.end())
                    addressInfo.push_back(mi->second);
            }
            jsonGrouping.push_back(addressInfo);
        }
        jsonGroupings.push_back(jsonGrouping);
    }
    return jsonGroupings;
}
