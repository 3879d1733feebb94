/*
 * Turns hex parameters into hashes and bytes, and scripts and transactions into JSON members or
 * hex. The parsers for object members look the member up and hand it to the parser for plain
 * values, so one check words the errors for both. The JSON writers append to an object the caller
 * owns and leave its earlier members alone. Just the block part of a transaction's JSON reads
 * shared chain state.
 */
#include "rpc/encode.h"

#include "chain/main.h"
#include "rpc/dispatcher.h"
#include "rpc/protocol.h"
#include "script/base58.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

using namespace json_spirit;

namespace {

// A value of another kind reads as the empty text, which IsHex refuses.
const std::string& HexText(const Value& value, const std::string& strName)
{
    // A named string and not a literal: a literal would make the conditional below a temporary,
    // and the returned reference would dangle.
    static const std::string strEmpty;
    const std::string& strHex = value.type() == str_type ? value.get_str() : strEmpty;
    if (!IsHex(strHex))
        throw JSONRPCError(RPCERR_BAD_PARAMETER, strName + " must be hexadecimal string (not '" + strHex + "')");
    return strHex;
}

// "asm" and "hex" of any script: the input scripts' object has no more.
void ScriptToJSON(const CScript& script, Object& out)
{
    out.emplace_back("asm", script.ToString());
    out.emplace_back("hex", HexStr(script.begin(), script.end()));
}

} // namespace

uint256 ParseHashV(const Value& value, const std::string& strName)
{
    uint256 hash;
    // "0abc" gives the number 2748: the text is read as one big number, most significant digit
    // first.
    hash.SetHex(HexText(value, strName));
    return hash;
}

uint256 ParseHashO(const Object& o, const std::string& strKey)
{
    // An absent member is refused like one of the wrong kind; for a missing "txid" the message
    // ends in (not '').
    return ParseHashV(find_value(o, strKey), strKey);
}

std::vector<unsigned char> ParseHexV(const Value& value, const std::string& strName)
{
    // Bytes keep the order in which they are written, unlike a hash: "0aff" gives 0x0a, then 0xff.
    return ParseHex(HexText(value, strName));
}

std::vector<unsigned char> ParseHexO(const Object& o, const std::string& strKey)
{
    return ParseHexV(find_value(o, strKey), strKey);
}

void ScriptPubKeyToJSON(const CScript& scriptPubKey, Object& out)
{
    ScriptToJSON(scriptPubKey, out);

    txnouttype type;
    std::vector<CDestination> vAddresses;
    int nRequired;
    // On failure type and nRequired are not read, since they may not have been set; the type is
    // named as nonstandard outright.
    if (!ExtractDestinations(scriptPubKey, type, vAddresses, nRequired)) {
        out.emplace_back("type", GetTxnOutputType(TXNOUT_NONSTANDARD));
        return;
    }

    // For a two-of-three multisignature script this is 2, with three addresses below.
    out.emplace_back("reqSigs", nRequired);
    out.emplace_back("type", GetTxnOutputType(type));
    Array a;
    a.reserve(vAddresses.size());
    for (const CDestination& dest : vAddresses)
        a.push_back(CVantrelAddress(dest).ToString());
    out.emplace_back("addresses", std::move(a));
}

void TxToJSON(const CTransaction& tx, const uint256& hashBlock, Object& entry)
{
    entry.emplace_back("txid", tx.GetHash().GetHex());
    entry.emplace_back("version", tx.nVersion);
    entry.emplace_back("locktime", tx.nLockTime);

    const bool fCoinBase = tx.IsCoinBase();
    Array vin;
    vin.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        Object in;
        // A coinbase input spends no earlier output, so it has no txid or vout to show, and its
        // script is free data, given as hex without a disassembly.
        if (fCoinBase) {
            in.emplace_back("coinbase", HexStr(txin.scriptSig.begin(), txin.scriptSig.end()));
        } else {
            in.emplace_back("txid", txin.prevout.txid.GetHex());
            in.emplace_back("vout", txin.prevout.n);
            Object o;
            ScriptToJSON(txin.scriptSig, o);
            in.emplace_back("scriptSig", std::move(o));
        }
        in.emplace_back("sequence", txin.nSequence);
        vin.push_back(std::move(in));
    }
    entry.emplace_back("vin", std::move(vin));

    Array vout;
    vout.reserve(tx.vout.size());
    for (unsigned int i = 0; i < tx.vout.size(); i++) {
        const CTxOut& txout = tx.vout[i];
        Object out;
        out.emplace_back("value", ValueFromAmount(txout.nValue));
        out.emplace_back("n", i);
        Object o;
        ScriptPubKeyToJSON(txout.scriptPubKey, o);
        out.emplace_back("scriptPubKey", std::move(o));
        vout.push_back(std::move(out));
    }
    entry.emplace_back("vout", std::move(vout));

    // Zero stands for a transaction in no block, and the chain state below is then not touched.
    if (hashBlock == 0)
        return;
    entry.emplace_back("blockhash", hashBlock.GetHex());
    // Uses find, as operator[] would insert a null entry for an unknown hash.
    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hashBlock);
    if (mi == mapBlockIndex.end() || mi->second == nullptr)
        return;
    const CBlockIndex* pindex = mi->second;
    if (pindex->IsOnMainChain()) {
        // The block itself counts as one: at best height 100, a block at height 98 gives 3 and the
        // tip gives 1.
        entry.emplace_back("confirmations", nBestHeight - pindex->nHeight + 1);
        entry.emplace_back("time", (int64)pindex->nTime);
        entry.emplace_back("blocktime", (int64)pindex->nTime);
    } else {
        entry.emplace_back("confirmations", 0);
    }
}

std::string EncodeHexTx(const CTransaction& tx)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << tx;
    return HexStr(ss.begin(), ss.end());
}

uint256 NormalizedTxid(const CTransaction& tx)
{
    // The signature hash works on a copy with the input scripts emptied and the script code put
    // into input 0; with that empty as well, no signature is left in what is hashed.
    return SignatureHash(CScript(), tx, 0, HASHTYPE_ALL);
}

CScript ScriptForNewAddress(const std::string& strAddress, std::set<CVantrelAddress>& setSeen)
{
    const CVantrelAddress address(strAddress);
    if (!address.IsValid())
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid Quillmark address: " + strAddress);
    // The set compares decoded addresses and lives with the caller, so passing the same one for
    // each output of a command catches a repeat anywhere among them. An invalid address is refused
    // before it is added.
    if (!setSeen.insert(address).second)
        throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter, duplicated address: " + strAddress);
    CScript scriptPubKey;
    scriptPubKey.SetDestination(address.Get());
    return scriptPubKey;
}
