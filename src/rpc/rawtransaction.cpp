/*
 * Serves RPC commands that take or return serialized transactions: each checks its JSON
 * parameters, decodes, looks up or builds a CTransaction, and answers with hex, an id or a JSON
 * object. Nothing about a transaction in progress is kept between calls, so the caller carries the
 * hex from createrawtransaction through signrawtransaction, possibly several times, to
 * sendrawtransaction. Only that last command offers the transaction to the memory pool, the
 * wallets and the network. Usage text is thrown as std::runtime_error, while the refusals made
 * here are thrown as JSONRPCError objects with a code.
 */
#include "rpc/rawtransaction.h"

#include "chain/coins.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/validation.h"
#include "net/send.h"
#include "rpc/dispatcher.h"
#include "rpc/encode.h"
#include "rpc/protocol.h"
#include "rpc/walletlock.h"
#include "script/base58.h"
#include "script/keystore.h"
#include "script/sign.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "wallet/wallet.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Bytes after the transaction are ignored.
CTransaction DecodeTx(const std::vector<unsigned char>& vchTx)
{
    CDataStream ss(vchTx, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CTransaction tx;
    try {
        // Truncated or malformed bytes make the stream throw; the catch below replaces its text
        // with one decode error and code, the same for every command that decodes through here.
        ss >> tx;
    } catch (const std::exception&) {
        throw JSONRPCError(RPCERR_BAD_DATA, "TX decode failed");
    }
    return tx;
}

} // namespace

Value getrawtransaction(const Array& params, bool fWantHelp)
{
    // A help request and a wrong parameter count share this exit. It has to come first, because
    // the code below indexes params without checking again.
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error("getrawtransaction <txid> [verbose=0]\nIf verbose=0, returns a string that is\n"
                                 "serialized, hex-encoded data for <txid>.\nIf verbose is non-zero, returns an "
                                 "Object\nwith information about <txid>.");
    const uint256 hash = ParseHashV(params[0], "parameter 1");
    bool fVerbose = false;
    if (params.size() > 1)
        fVerbose = params[1].get_int() != 0;

    CTransaction tx;
    uint256 hashBlock;
    if (!GetTransaction(hash, tx, hashBlock, true))
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "No information available about transaction");

    std::string strHex = EncodeHexTx(tx);
    // The plain form answers with a bare string, not an object. It must return before strHex is
    // moved into the object below.
    if (!fVerbose)
        return strHex;
    Object result;
    result.emplace_back("hex", std::move(strHex));
    TxToJSON(tx, hashBlock, result);
    return result;
}

Value createrawtransaction(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 2)
        throw std::runtime_error(
            "createrawtransaction [{\"txid\":txid,\"vout\":n},...] {address:amount,...}\nCreate a transaction "
            "spending given inputs\n(array of objects containing transaction id and output number),\nsending to "
            "given address(es).\nReturns hex-encoded raw transaction.\nNote that the transaction's inputs are not "
            "signed, and\nit is not stored in the wallet or transmitted to the network.");
    RPCTypeCheck(params, {array_type, obj_type});

    const Array& inputs = params[0].get_array();
    const Object& sendTo = params[1].get_obj();

    CTransaction rawTx;
    rawTx.vin.reserve(inputs.size());
    // An empty array is accepted and gives a transaction without inputs. Neither the existence of
    // the spent outputs nor the balance of amounts is checked here.
    for (const Value& input : inputs) {
        const Object& o = input.get_obj();
        const uint256 txid = ParseHashO(o, "txid");
        const Value& vout = find_value(o, "vout");
        // A missing key and a value of the wrong type both end here, so get_int below only sees an
        // integer.
        if (vout.type() != int_type)
            throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter, missing vout key");
        const int nOutput = vout.get_int();
        // Zero passes, since outputs are counted from 0. Without this test the cast below would
        // turn -1 into 4294967295.
        if (nOutput < 0)
            throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter, vout must be positive");
        rawTx.vin.push_back(CTxIn(COutPoint(txid, (unsigned int)nOutput)));
    }

    // One set serves the whole loop, so that ScriptForNewAddress is given the addresses of the
    // earlier outputs as well; a set made inside the loop would start empty each time.
    std::set<CVantrelAddress> setAddress;
    rawTx.vout.reserve(sendTo.size());
    for (const Pair& s : sendTo) {
        const CScript scriptPubKey = ScriptForNewAddress(s.name_, setAddress);
        rawTx.vout.push_back(CTxOut(AmountFromValue(s.value_), scriptPubKey));
    }

    return EncodeHexTx(rawTx);
}

Value decoderawtransaction(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("decoderawtransaction <hex string>\nReturn a JSON object representing the "
                                 "serialized, hex-encoded transaction.");
    const CTransaction tx = DecodeTx(ParseHexV(params[0], "argument"));
    Object result;
    // The bytes come from the caller and no block is looked up for them, so a default-constructed
    // block hash is passed.
    TxToJSON(tx, uint256(), result);
    return result;
}

Value sendrawtransaction(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error("sendrawtransaction <hex string> [allowhighfees=false]\nSubmits raw transaction "
                                 "(serialized, hex-encoded) to local node and network.");
    const std::vector<unsigned char> vchTx = ParseHexV(params[0], "parameter");
    bool fAllowHighFees = false;
    if (params.size() > 1)
        fAllowHighFees = params[1].get_bool();
    const CTransaction tx = DecodeTx(vchTx);
    // Used three times below: to look for the transaction in the chain state, to announce it, and
    // as the reply.
    const uint256 hashTx = tx.GetHash();

    // The cache keeps a spent-out record until its next flush; only
    // unspent outputs say that the transaction is in the chain.
    CCoins existingCoins;
    if (pcoinsTip->GetCoins(hashTx, existingCoins) && !existingCoins.IsPruned())
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "transaction already in block chain");

    CValidationState state;
    // The parameter is inverted on the way: by default allowhighfees is false and the last
    // argument is true.
    if (!tx.AcceptToMemoryPool(state, true, false, nullptr, !fAllowHighFees))
        throw JSONRPCError(RPCERR_BAD_DATA, "TX rejected");
    // Wallets and peers hear of the transaction only after the pool has taken it; a rejected one
    // has already left through the throw above. There is no block to name, hence the null pointer.
    SyncWithWallets(hashTx, tx, nullptr, true);
    RelayTransaction(tx, hashTx);
    return hashTx.GetHex();
}

Value getnormalizedtxid(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("getnormalizedtxid <hex string>\nReturn the normalized transaction ID.");
    // Only the given bytes are used, so the inputs need not be known to this node.
    const CTransaction tx = DecodeTx(ParseHexV(params[0], "parameter"));
    return NormalizedTxid(tx).GetHex();
}

Value signrawtransaction(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 4)
        throw std::runtime_error(
            "signrawtransaction <hex string> [{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex,\"redeemScript\":hex},"
            "...] [<privatekey1>,...] [sighashtype=\"ALL\"]\nSign inputs for raw transaction (serialized, "
            "hex-encoded).\nSecond optional argument (may be null) is an array of previous transaction outputs that\n"
            "this transaction depends on but may not yet be in the block chain.\nThird optional argument (may be "
            "null) is an array of base58-encoded private\nkeys that, if given, will be the only keys used to sign the "
            "transaction.\nFourth optional argument is a string that is one of six values; ALL, NONE, SINGLE or\n"
            "ALL|ANYONECANPAY, NONE|ANYONECANPAY, SINGLE|ANYONECANPAY.\nReturns json object with keys:\n  hex : raw "
            "transaction with signature(s) (hex-encoded string)\n  complete : 1 if transaction has a complete set of "
            "signature (0 if not)" +
            HelpRequiringPassphrase());
    // The final true lets null stand for an optional argument, so a caller can skip the second to
    // give the third. That is why each optional argument is tested with is_null as well as by
    // count.
    RPCTypeCheck(params, {str_type, array_type, array_type, str_type}, true);

    const std::vector<unsigned char> vchTxs = ParseHexV(params[0], "argument 1");
    CDataStream ssData(vchTxs, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    std::vector<CTransaction> vVariants;
    // The hex may hold several transactions back to back, normally copies of one transaction
    // signed by different parties. Each becomes a variant, and leftover bytes that do not decode
    // fail the whole call.
    while (!ssData.empty()) {
        try {
            vVariants.emplace_back();
            ssData >> vVariants.back();
        } catch (const std::exception&) {
            throw JSONRPCError(RPCERR_BAD_DATA, "TX decode failed");
        }
    }
    CTransaction mergedTx(vVariants[0]);

    // The spent outputs, fetched once; afterwards the view reaches neither
    // the chain state nor the pool.
    CCoinsView viewDummy;
    CCoinsViewCache view(viewDummy);
    {
        LOCK(mempool.cs);
        CCoinsViewMemPool viewMempool(*pcoinsTip, mempool);
        view.SetBackend(viewMempool);
        // Called for its side effect of pulling the record into the view's cache, so the result is
        // ignored. An output not found here may still be supplied by the second argument.
        for (const CTxIn& txin : mergedTx.vin)
            view.HaveCoins(txin.prevout.txid);
        // viewMempool dies at the end of this block, so the view must stop pointing to it first.
        view.SetBackend(viewDummy);
    }

    bool fGivenKeys = false;
    CBasicKeyStore tempKeystore;
    if (params.size() > 2 && !params[2].is_null()) {
        // Set even for an empty array: the call then signs with no key at all and only merges the
        // signatures already in the variants.
        fGivenKeys = true;
        for (const Value& k : params[2].get_array()) {
            CVantrelSecret vchSecret;
            if (!vchSecret.SetString(k.get_str()) || !vchSecret.IsValid())
                throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid private key");
            // An invalid key would trip the key store's own checks.
            const CKey key = vchSecret.GetKey();
            if (!key.IsValid())
                throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid private key");
            tempKeystore.AddKey(key);
        }
    } else if (pwalletMain != nullptr) {
        // Reached only when no keys are given, so a call that brings its own keys does not depend
        // on the wallet's lock.
        EnsureWalletIsUnlocked();
    }

    unsigned int nPadding = 0;
    if (params.size() > 1 && !params[1].is_null()) {
        for (const Value& p : params[1].get_array()) {
            if (p.type() != obj_type)
                throw JSONRPCError(RPCERR_BAD_DATA, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
            const Object& prevOut = p.get_obj();
            RPCTypeCheck(prevOut, {{"txid", str_type}, {"vout", int_type}, {"scriptPubKey", str_type}});

            const uint256 txid = ParseHashO(prevOut, "txid");
            const int nOut = find_value(prevOut, "vout").get_int();
            if (nOut < 0)
                throw JSONRPCError(RPCERR_BAD_DATA, "vout must be positive");
            // Each index pads its record up to it: bound what one call can ask.
            if (nOut > MAX_PREVOUT_INDEX)
                throw JSONRPCError(RPCERR_BAD_DATA, "vout out of range");

            const std::vector<unsigned char> vchScript = ParseHexO(prevOut, "scriptPubKey");
            const CScript scriptPubKey(vchScript.begin(), vchScript.end());

            // Changed in place: a record may hold a hundred thousand outputs.
            if (!view.HaveCoins(txid))
                view.SetCoins(txid, CCoins());
            CCoins& coins = view.GetCoins(txid);
            // Where the output is already known and unspent, the caller's script must agree with
            // it; the caller can add outputs but not contradict them.
            if (coins.IsAvailable((unsigned int)nOut) && coins.vout[nOut].scriptPubKey != scriptPubKey)
                throw JSONRPCError(RPCERR_BAD_DATA, "Previous output scriptPubKey mismatch:\n" +
                                                        coins.vout[nOut].scriptPubKey.ToString() + "\nvs:\n" +
                                                        scriptPubKey.ToString());
            if ((unsigned int)nOut >= coins.vout.size()) {
                // Counts only the outputs added: index 5 on a record of 2 adds 5 + 1 - 2 = 4. The
                // test comes before the resize, so an excessive request allocates nothing. One
                // step adds at most 111112, so the sum cannot wrap before it is refused.
                nPadding += (unsigned int)nOut + 1 - (unsigned int)coins.vout.size();
                if (nPadding > MAX_PREVOUT_PADDING)
                    throw JSONRPCError(RPCERR_BAD_DATA, "vout out of range");
                coins.vout.resize(nOut + 1);
            }
            // Signing does not read the value.
            coins.vout[nOut].scriptPubKey = scriptPubKey;
            coins.vout[nOut].nValue = 0;

            // Without given keys the wallet must know the redeem script.
            if (fGivenKeys && scriptPubKey.IsPayToScriptHash()) {
                // The script hash alone does not reveal the script to be satisfied, so
                // redeemScript becomes mandatory here and goes into the temporary key store beside
                // the given keys.
                RPCTypeCheck(prevOut, {{"txid", str_type},
                                       {"vout", int_type},
                                       {"scriptPubKey", str_type},
                                       {"redeemScript", str_type}});
                const std::vector<unsigned char> vchRedeem = ParseHexV(find_value(prevOut, "redeemScript"),
                                                                       "redeemScript");
                tempKeystore.AddCScript(CScript(vchRedeem.begin(), vchRedeem.end()));
            }
        }
    }

    // Given keys are the only ones; without them the wallet's, if any.
    const CKeyStore* pkeystore = &tempKeystore;
    if (!fGivenKeys && pwalletMain != nullptr)
        pkeystore = pwalletMain;

    int nHashType = HASHTYPE_ALL;
    if (params.size() > 3 && !params[3].is_null()) {
        // The lookup is exact: lower case, added spaces or the flag written first, as in
        // "ANYONECANPAY|ALL", are refused.
        static const std::map<std::string, int> mapSigHashValues = {
            {"ALL", HASHTYPE_ALL},
            {"ALL|ANYONECANPAY", HASHTYPE_ALL | HASHTYPE_ANYONECANPAY},
            {"NONE", HASHTYPE_NONE},
            {"NONE|ANYONECANPAY", HASHTYPE_NONE | HASHTYPE_ANYONECANPAY},
            {"SINGLE", HASHTYPE_SINGLE},
            {"SINGLE|ANYONECANPAY", HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY},
        };
        std::map<std::string, int>::const_iterator it = mapSigHashValues.find(params[3].get_str());
        if (it == mapSigHashValues.end())
            throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid sighash param");
        nHashType = it->second;
    }
    // Masking out the ANYONECANPAY flag lets both forms of SINGLE compare equal.
    const bool fHashSingle = (nHashType & ~HASHTYPE_ANYONECANPAY) == HASHTYPE_SINGLE;

    bool fComplete = true;
    for (unsigned int i = 0; i < mergedTx.vin.size(); i++) {
        CTxIn& txin = mergedTx.vin[i];
        // HaveCoins guards GetCoins. An input whose output is unknown or spent keeps the script it
        // had in the first variant, since the loop moves on before clearing it; the result is then
        // incomplete, not an error.
        if (!view.HaveCoins(txin.prevout.txid) || !view.GetCoins(txin.prevout.txid).IsAvailable(txin.prevout.n)) {
            fComplete = false;
            continue;
        }
        const CScript& prevPubKey = view.GetCoins(txin.prevout.txid).vout[txin.prevout.n].scriptPubKey;

        // Nothing is lost by clearing: mergedTx is a copy, and the first variant still holds its
        // old script, which the merge below brings back.
        txin.scriptSig.clear();
        // SINGLE signs the output with the input's own index. With 3 inputs and 2 outputs, input 2
        // has no such output and gets no new signature, though one from a variant can still be
        // merged.
        if (!fHashSingle || i < mergedTx.vout.size())
            SignSignature(*pkeystore, prevPubKey, mergedTx, i, nHashType);

        // A variant without this input has nothing to give.
        for (const CTransaction& txv : vVariants)
            if (i < txv.vin.size())
                txin.scriptSig = CombineSignatures(prevPubKey, mergedTx, i, txin.scriptSig, txv.vin[i].scriptSig);
        // The outcome of signing is not examined; this check of the merged script decides. One
        // failing input makes the whole transaction incomplete, yet the loop goes on so that the
        // others are still signed.
        if (!VerifyScript(txin.scriptSig, prevPubKey, mergedTx, i, EVAL_P2SH | EVAL_CANONICAL, 0))
            fComplete = false;
    }

    Object result;
    // The hex is returned even when incomplete, so that it can be passed to another signer.
    result.emplace_back("hex", EncodeHexTx(mergedTx));
    result.emplace_back("complete", fComplete);
    return result;
}
