// Writes the seeds of fuzz_rpcdispatch into the directory given: for every
// row of the command table a call with parameters from the fixture chain
// and its keys (addresses, transaction ids, block hashes, raw transactions
// signed and unsigned, a signed message, work-unit submissions), its help,
// and the same call as a command line, those of the wallet's commands also
// on the encrypted wallet, locked and unlocked; batches; and requests that
// are no call. A row without an example here stops the program, so that a new
// command gets its seeds.
#include "test/fuzz/fuzz.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "primitives/block.h"
#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/common/fixture_chain_data.h"

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Set first in main, since Write puts its files here.
std::string strDir;
// Maps a name such as $ADDR0 to the text that takes its place in the examples. SetPlaceholders
// fills it once, and Substituted only reads it.
std::map<std::string, std::string> mapPlaceholders;

std::string Substituted(std::string str)
{
    for (const std::pair<const std::string, std::string>& item : mapPlaceholders) {
        size_t nPos;
        // The search starts again at the front after each replacement, so a value must not contain
        // its own placeholder, or this loop would not end.
        while ((nPos = str.find(item.first)) != std::string::npos)
            str.replace(nPos, item.first.size(), item.second);
    }
    return str;
}

// The first byte of a seed selects how the text is run, and the rest is the text. The callers
// below use 0 for a JSON request, 1 for a command line, 2 for a locked wallet and 6, which is 2
// plus 4, for an unlocked one.
void Write(const std::string& strName, uint8_t nFlags, const std::string& strText)
{
    std::vector<unsigned char> v(1, nFlags);
    v.insert(v.end(), strText.begin(), strText.end());
    WriteSeed(strDir, strName, v);
}

// Parameters of the examples, as JSON with placeholders.
struct Example {
    // May occur in several rows, each of which becomes its own group of seeds.
    const char* pszMethod;
    // Must parse as a JSON array once the placeholders are filled in; main stops on anything else,
    // an object included.
    const char* pszParams;
};

// Rows of one method are numbered in the order they stand here: the three getbalance rows become
// getbalance-0, getbalance-1 and getbalance-2. A row put in front of others of its method
// therefore renames their seeds.
const Example EXAMPLES[] = {
    {"help", "[]"},
    {"help", "[\"sendmany\"]"},
    {"stop", "[]"},
    {"getblockcount", "[]"},
    {"getbestblockhash", "[]"},
    {"getconnectioncount", "[]"},
    {"getpeerinfo", "[]"},
    {"addnode", "[\"198.51.100.1:2333\",\"add\"]"},
    {"addnode", "[\"198.51.100.1:2333\",\"remove\"]"},
    {"getaddednodeinfo", "[true]"},
    {"getaddednodeinfo", "[false,\"198.51.100.1\"]"},
    {"getdifficulty", "[]"},
    {"getnetworkhashps", "[5,10]"},
    {"getgenerate", "[]"},
    {"setgenerate", "[true,1]"},
    {"gethashespersec", "[]"},
    {"getinfo", "[]"},
    {"getmininginfo", "[]"},
    {"getnewaddress", "[\"savings\"]"},
    {"getaccountaddress", "[\"fixture 1\"]"},
    {"setaccount", "[\"$ADDR1\",\"bob\"]"},
    {"getaccount", "[\"$ADDR0\"]"},
    {"getaddressesbyaccount", "[\"fixture 0\"]"},
    {"sendtoaddress", "[\"$ADDR1\",0.5,\"rent\",\"landlord\"]"},
    {"sendtoaddress", "[\"$FOREIGN\",1.25]"},
    {"getreceivedbyaddress", "[\"$ADDR0\",1]"},
    {"getreceivedbyaccount", "[\"fixture 0\",0]"},
    {"listreceivedbyaddress", "[0,true]"},
    {"listreceivedbyaccount", "[1,true]"},
    {"backupwallet", "[\"backup.dat\"]"},
    {"keypoolrefill", "[]"},
    {"walletpassphrase", "[\"pass phrase\",60]"},
    {"walletpassphrasechange", "[\"old\",\"new\"]"},
    {"walletlock", "[]"},
    {"encryptwallet", "[\"pass phrase\"]"},
    {"validateaddress", "[\"$ADDR0\"]"},
    {"validateaddress", "[\"$SCRIPTADDR\"]"},
    {"getbalance", "[]"},
    {"getbalance", "[\"*\",0]"},
    {"getbalance", "[\"fixture 1\",1]"},
    {"move", "[\"fixture 0\",\"bob\",0.1,1,\"moved\"]"},
    {"sendfrom", "[\"fixture 0\",\"$ADDR2\",0.25,1,\"comment\",\"to\"]"},
    {"sendmany", "[\"\",{\"$ADDR1\":0.1,\"$FOREIGN\":0.2},1,\"many\"]"},
    {"addmultisigaddress", "[2,[\"$PUB0\",\"$ADDR1\"],\"multi\"]"},
    {"createmultisig", "[1,[\"$PUB0\",\"$PUB1\"]]"},
    {"getrawmempool", "[]"},
    {"getblock", "[\"$BLOCK\"]"},
    {"getblockhash", "[3]"},
    {"gettransaction", "[\"$WALLETTX\"]"},
    {"listtransactions", "[\"*\",10,0]"},
    {"listtransactions", "[\"fixture 0\",2,1]"},
    {"listaddressgroupings", "[]"},
    {"signmessage", "[\"$ADDR0\",\"hello\"]"},
    {"verifymessage", "[\"$ADDR0\",\"$SIGNATURE\",\"hello\"]"},
    {"getwork", "[]"},
    {"getwork", "[\"$WORKDATA\"]"},
    {"getworkex", "[]"},
    {"getworkex", "[\"$WORKDATA\",\"$COINBASE\"]"},
    {"listaccounts", "[0]"},
    {"settxfee", "[0.01]"},
    {"getblocktemplate", "[]"},
    {"getblocktemplate", "[{\"mode\":\"template\"}]"},
    {"submitblock", "[\"$BLOCKHEX\"]"},
    {"submitblock", "[\"$BADBLOCKHEX\",{\"workid\":\"1\"}]"},
    {"setmininput", "[0.0001]"},
    {"listsinceblock", "[\"$BLOCK\",1]"},
    {"listsinceblock", "[]"},
    {"dumpprivkey", "[\"$ADDR0\"]"},
    {"importprivkey", "[\"$FOREIGNWIF\",\"imported\",false]"},
    {"importprivkey", "[\"$OUTOFRANGEWIF\",\"\",false]"},
    {"listunspent", "[1,9999999,[\"$ADDR0\"]]"},
    {"listunspent", "[0]"},
    {"getrawtransaction", "[\"$WALLETTX\",1]"},
    {"getrawtransaction", "[\"$WALLETTX\"]"},
    {"createrawtransaction", "[[{\"txid\":\"$SPENDTX\",\"vout\":0}],{\"$ADDR1\":0.1,\"$FOREIGN\":0.2}]"},
    {"decoderawtransaction", "[\"$RAWTX\"]"},
    {"signrawtransaction", "[\"$UNSIGNED\"]"},
    {"signrawtransaction",
     "[\"$UNSIGNED\",[{\"txid\":\"$SPENDTX\",\"vout\":0,\"scriptPubKey\":\"$SPENDSCRIPT\"}],[\"$WIF1\"],\"ALL|ANYONECANPAY\"]"},
    {"signrawtransaction", "[\"$UNSIGNED\",[],[\"$OUTOFRANGEWIF\"]]"},
    {"sendrawtransaction", "[\"$RAWTX\"]"},
    {"getnormalizedtxid", "[\"$RAWTX\"]"},
    {"gettxoutsetinfo", "[]"},
    {"gettxout", "[\"$SPENDTX\",0,true]"},
    {"lockunspent", "[false,[{\"txid\":\"$SPENDTX\",\"vout\":0}]]"},
    {"lockunspent", "[true]"},
    {"listlockunspent", "[]"},
    {"verifychain", "[4,12]"},
};

// Finds the row by label and then the block by that row's hash. Both an unknown label and a hash
// without a block end in FuzzFail, which must not return because no value follows it.
const CBlock& BlockOf(const char* pszLabel)
{
    for (const FixtureBlockRow& row : FIXTURE_BLOCK_ROWS)
        if (std::string(row.pszLabel) == pszLabel)
            for (const CBlock& block : FuzzFixtureBlocks())
                if (block.GetHash() == uint256(row.pszHash))
                    return block;
    FuzzFail(std::string("no fixture block ") + pszLabel);
}

// n must be an index within the fixture's key rows. The row's compression flag is passed on
// because it changes the public key's bytes, and with them the key hash and the address.
CKey FixtureKey(int n)
{
    const FixtureKeyRow& row = FIXTURE_KEY_ROWS[n];
    const std::vector<unsigned char> vch = ParseHex(row.pszSecretHex);
    CKey key;
    key.Set(vch.begin(), vch.end(), row.fCompressed);
    return key;
}

// Serialises in the network format, the form in which the raw block and transaction commands
// exchange their hex.
template <typename T>
std::string Hex(const T& obj)
{
    const std::vector<unsigned char> v = FuzzSerialize(obj, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    return HexStr(v.begin(), v.end());
}

// 128 bytes as getwork hands them out: the header, its padding to the
// second SHA-256 block, every 4-byte word reversed.
std::string WorkData(const CBlockHeader& header)
{
    std::vector<unsigned char> v = FuzzSerialize(header, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    // A header is 80 bytes, so this adds 48 zero bytes behind it.
    v.resize(128, 0);
    v[80] = 0x80;
    v[126] = 0x02;
    // Swapping the outer and the inner pair reverses a word: the bytes 80 00 00 00 become 00 00 00
    // 80. The 128 bytes are 32 whole words, so none is left over.
    for (size_t i = 0; i + 4 <= v.size(); i += 4)
        std::swap(v[i], v[i + 3]), std::swap(v[i + 1], v[i + 2]);
    return HexStr(v.begin(), v.end());
}

void SetPlaceholders()
{
    // Set before the first address or secret is encoded, because the version byte in front of each
    // depends on the network.
    fTestNet = true;
    // Gives $ADDR, $PUB and $WIF the same number for the same key, so examples can pair an address
    // with its public key or secret.
    for (int i = 0; i < 3; i++) {
        const CKey key = FixtureKey(i);
        mapPlaceholders["$ADDR" + std::to_string(i)] = CVantrelAddress(key.GetPubKey().GetID()).ToString();
        mapPlaceholders["$PUB" + std::to_string(i)] = HexStr(key.GetPubKey().Raw());
        mapPlaceholders["$WIF" + std::to_string(i)] = CVantrelSecret(key).ToString();
    }
    // A fixed key made here and not taken from the fixture rows. Its leading byte 0x5c keeps the
    // number well below the curve's order, so it is a valid secret.
    std::vector<unsigned char> vchForeign(32, 0x5c);
    CKey keyForeign;
    keyForeign.Set(vchForeign.begin(), vchForeign.end(), true);
    mapPlaceholders["$FOREIGN"] = CVantrelAddress(keyForeign.GetPubKey().GetID()).ToString();
    mapPlaceholders["$FOREIGNWIF"] = CVantrelSecret(keyForeign).ToString();
    // A secret of the right form whose number is past the curve's order.
    std::vector<unsigned char> vchOutOfRange(1, (unsigned char)CVantrelSecret::PRIVKEY_ADDRESS_TEST);
    // The version byte is followed by 32 bytes of 0xff and then by the 1 that marks a compressed
    // key, 34 bytes in all. EncodeBase58Check adds a correct checksum, so the text decodes and
    // only the number itself is out of range.
    vchOutOfRange.resize(33, 0xff);
    vchOutOfRange.push_back(1);
    mapPlaceholders["$OUTOFRANGEWIF"] = EncodeBase58Check(vchOutOfRange);
    // The number 7 serves as a script hash; the address is well formed although no script is given
    // for it.
    mapPlaceholders["$SCRIPTADDR"] = CVantrelAddress(CScriptID(uint160(7))).ToString();

    std::vector<unsigned char> vchSig;
    CHashWriter ss(STREAM_HASH, NET_PROTOCOL_VERSION);
    // The text and the key must match the verifymessage example, which checks this signature
    // against $ADDR0 and "hello". Changing one without the other turns it into a failing check.
    ss << strMessageMagic << std::string("hello");
    if (!FixtureKey(0).SignCompact(ss.GetHash(), vchSig))
        FuzzFail("SignCompact");
    mapPlaceholders["$SIGNATURE"] = EncodeBase64(vchSig.data(), vchSig.size());

    // Serves the raw block, the work data and the coinbase below, so $WORKDATA and $COINBASE
    // belong to one block, as the getworkex example needs.
    const CBlock& blockMain12 = BlockOf("main12");
    mapPlaceholders["$BLOCK"] = BlockOf("main5").GetHash().GetHex();
    mapPlaceholders["$BLOCKHEX"] = Hex(blockMain12);
    mapPlaceholders["$BADBLOCKHEX"] = Hex(BlockOf("bad2"));
    mapPlaceholders["$WORKDATA"] = WorkData(static_cast<const CBlockHeader&>(blockMain12));
    mapPlaceholders["$COINBASE"] = Hex(blockMain12.vtx[0]);
    mapPlaceholders["$WALLETTX"] = BlockOf("main6").vtx[1].GetHash().GetHex();

    // main5's coinbase (key 1), spent on the fork only: the memory pool
    // takes the fork's spend of it.
    const CTransaction& txSpend = BlockOf("bad1").vtx[1];
    const CTransaction& txFunding = BlockOf("main5").vtx[0];
    mapPlaceholders["$SPENDTX"] = txFunding.GetHash().GetHex();
    // Taken from output 0, because the examples that name $SPENDTX all use "vout":0; signing needs
    // the script of exactly the output being spent.
    mapPlaceholders["$SPENDSCRIPT"] = HexStr(txFunding.vout[0].scriptPubKey.begin(), txFunding.vout[0].scriptPubKey.end());
    mapPlaceholders["$RAWTX"] = Hex(txSpend);
    // A copy of the signed spend with its input scripts emptied. Inputs and outputs stay the same,
    // so the signing examples have only the signatures to supply.
    CTransaction txUnsigned = txSpend;
    for (CTxIn& txin : txUnsigned.vin)
        txin.scriptSig = CScript();
    mapPlaceholders["$UNSIGNED"] = Hex(txUnsigned);
}

// The parameters as the words a console user types.
std::string CommandLine(const std::string& strMethod, const Array& params)
{
    // A newline separates the words, since a parameter such as "pass phrase" has a space in it.
    // Strings go in without quotes and other values as compact JSON: getblockhash with [3] becomes
    // "getblockhash", a newline and "3". An empty string leaves an empty line.
    std::string str = strMethod;
    for (const Value& param : params)
        str += "\n" + (param.type() == str_type ? param.get_str() : write_string(param, false));
    return str;
}

// Joins the pieces without escaping, so strParams and strId must already be JSON. A string id
// brings its own quotes, as "\"two\"" does below, while the default gives the number 1.
std::string Call(const std::string& strMethod, const std::string& strParams, const std::string& strId = "1")
{
    return "{\"method\":\"" + strMethod + "\",\"params\":" + strParams + ",\"id\":" + strId + "}";
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    FuzzSetUp();
    // Has to come before the examples are read, because with an empty map Substituted returns
    // their text unchanged.
    SetPlaceholders();

    // RPCCommandRows returns the first row and sets nRows to the number of rows.
    size_t nRows = 0;
    const CRPCCommand* pRows = RPCCommandRows(nRows);
    std::set<std::string> setWalletCommands;
    for (size_t i = 0; i < nRows; i++)
        if (pRows[i].fNeedsWallet)
            setWalletCommands.insert(pRows[i].strName);

    std::set<std::string> setExamples;
    // A method not seen before starts at 0, which makes its first seed end in -0.
    std::map<std::string, int> mapCount;
    for (const Example& example : EXAMPLES) {
        const std::string strMethod = example.pszMethod;
        const std::string strParams = Substituted(example.pszParams);
        Value valParams;
        // Checked after substitution, so a misquoted example or value stops the program here, and
        // get_array below can count on an array.
        if (!read_string(strParams, valParams) || valParams.type() != array_type)
            FuzzFail("an example's parameters are no array: " + strParams);
        const std::string strName = strMethod + "-" + std::to_string(mapCount[strMethod]++);
        Write(strName, 0, Call(strMethod, strParams));
        Write(strName + "-line", 1, CommandLine(strMethod, valParams.get_array()));
        // getinfo and signrawtransaction are named here so that they get the wallet seeds whatever
        // their row says about needing a wallet.
        if (setWalletCommands.count(strMethod) || strMethod == "getinfo" || strMethod == "signrawtransaction") {
            Write(strName + "-locked", 2, Call(strMethod, strParams));
            Write(strName + "-unlocked", 6, Call(strMethod, strParams));
        }
        setExamples.insert(strMethod);
    }

    // Runs after setExamples is complete and looks from the table's side: a row that no example
    // names stops the program, though the seeds written so far stay in the directory.
    for (size_t i = 0; i < nRows; i++) {
        const std::string strName = pRows[i].strName;
        if (setExamples.count(strName) == 0)
            FuzzFail("no example of the command " + strName);
        Write(strName + "-help", 0, Call("help", "[\"" + strName + "\"]"));
    }

    // Batches, ids and requests that are no call.
    Write("batch-reads", 0,
          "[" + Call("getblockcount", "[]", "1") + "," + Call("getbalance", "[]", "\"two\"") + "," +
              Call("listunspent", "[]", "null") + "," + Call("getinfo", "[]", "[3]") + "]");
    // Good calls stand between an unknown method, a bare number and an object without a method, so
    // a bad element has neighbours on both sides; the last id is itself an object.
    Write("batch-mixed", 0,
          "[" + Call("nosuchcommand", "[]", "1") + ",17,{\"id\":2}," + Call("getblockhash", "[99]", "3") + "," +
              Call("getnewaddress", "[]", "{\"a\":1}") + "]");
    // The payment stands first so that the two listings behind it can see its effect. Substituted
    // takes the whole batch at once.
    Write("batch-payment-then-listing", 0,
          Substituted("[" + Call("sendtoaddress", "[\"$ADDR2\",0.3]") + "," + Call("listtransactions", "[]") + "," +
                      Call("getrawmempool", "[]") + "]"));
    Write("batch-getwork-then-submit", 0,
          Substituted("[" + Call("getwork", "[]") + "," + Call("getwork", "[\"$WORKDATA\"]") + "]"));
    Write("batch-empty", 0, "[]");
    // This request and the next ones each depart from a valid call in one point: a member left
    // out, a member of the wrong type, or a top level that is neither object nor array.
    Write("no-method", 0, "{\"params\":[],\"id\":1}");
    Write("method-not-string", 0, "{\"method\":5,\"params\":[],\"id\":1}");
    Write("params-not-array", 0, "{\"method\":\"getinfo\",\"params\":{},\"id\":1}");
    Write("no-params", 0, "{\"method\":\"getblockcount\",\"id\":1}");
    Write("not-an-object", 0, "\"getinfo\"");
    // The double newline is an empty first parameter, as sendmany takes for the account, and the
    // JSON object after it breaks off before its value.
    Write("line-bad-json", 1, "sendmany\n\n{\"x\":");
    // Consists of the flag byte alone.
    Write("line-empty", 1, "");
    return 0;
}
