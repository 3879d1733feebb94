// The command dispatcher on requests from outside, against the fixture
// chain and a wallet of the fixture keys on the in-memory environment
// (pwalletMain, with the chain's transactions scanned in), plain or
// encrypted, locked or unlocked. A request is a
// JSON text: an object goes through JSONRequest::parse and
// tableRPC.execute, an array is a batch whose elements go one by one, as
// the server takes them. A command line is words, converted by
// RPCConvertValues as the console and the command-line client convert them,
// then executed. Every reply must be JSON that reads again.
//
// Each input meets the same node: the memory pool, the mining templates,
// the added nodes, the locked coins, the fee and the minimum input are put
// back after it, and the chain and the wallet are loaded again only when
// the input changed them (a block that got into the chain; any write to
// the wallet file).
//
// Left out (EXCLUDED, with the reasons): the commands that open
// connections, start or stop threads, shut the node down, write where
// their parameters say, or take seconds per call.
//
// Input: a flags byte (see FuzzDispatchFlags), then the text.
#include "test/fuzz/chain_env_b.h"
#include "test/fuzz/fuzz.h"
#include "test/fuzz/wallet_checks.h"

#include "chain/main.h"
#include "crypto/key.h"
#include "net/threads.h"
#include "rpc/convert.h"
#include "rpc/dispatcher.h"
#include "rpc/dump.h"
#include "rpc/json.h"
#include "rpc/mining.h"
#include "rpc/protocol.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/common/fixture_chain_data.h"
#include "wallet/crypter.h"
#include "wallet/db.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <string>
#include <utility>
#include <vector>

using namespace json_spirit;

namespace {

struct Exclusion {
    const char* pszMethod;
    const char* pszWhy;
};

const Exclusion EXCLUDED[] = {
    {"stop", "requests the shutdown"},
    {"setgenerate", "starts and stops the mining threads"},
    {"encryptwallet", "derives a key from the pass phrase for seconds, then shuts the node down"},
    {"walletpassphrase", "derives a key from the pass phrase and starts the refill and re-lock threads"},
    {"walletpassphrasechange", "derives keys from both pass phrases, seconds per call"},
    {"backupwallet", "writes the file its parameter names"},
};

// Besides those: "addnode ... onetry" opens a connection, and
// "importprivkey" rescans the chain unless its third parameter is false.
bool Excluded(const std::string& strMethod, const Array& params)
{
    for (const Exclusion& exclusion : EXCLUDED)
        if (strMethod == exclusion.pszMethod)
            return true;
    if (strMethod == "addnode")
        return params.size() > 1 && params[1].type() == str_type && params[1].get_str() == "onetry";
    if (strMethod == "importprivkey")
        return params.size() < 3 || (params[2].type() == bool_type && params[2].get_bool());
    return false;
}

enum FuzzDispatchFlags {
    FUZZ_COMMAND_LINE = 1, // the text is a command line, its words one per line
    FUZZ_ENCRYPTED = 2,    // the wallet is encrypted under pszPassphrase
    FUZZ_UNLOCKED = 4,     // and unlocked
};

const std::string strWalletFile = "wallet.dat";
// The encrypted wallet's master key is under this pass phrase with a
// single derivation round, so that unlocking costs nothing.
const char* const pszPassphrase = "fuzzing pass phrase";
int64 nTransactionFeeBase = 0;
int64 nMinimumInputValueBase = 0;

typedef std::pair<std::vector<char>, std::vector<char> > RawRecord;

// The wallet file's records as made at the start, written back into the
// file before each reload.
class WalletFileDB : public CDB
{
public:
    WalletFileDB() : CDB(strWalletFile.c_str(), "r+") {}

    std::vector<RawRecord> Records()
    {
        std::vector<RawRecord> v;
        Dbc* pcursor = OpenCursor();
        if (pcursor == nullptr)
            FuzzFail("no cursor on the wallet file");
        while (true) {
            CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
            if (ReadAtCursor(pcursor, ssKey, ssValue) != 0)
                break;
            v.emplace_back(std::vector<char>(ssKey.begin(), ssKey.end()), std::vector<char>(ssValue.begin(), ssValue.end()));
        }
        pcursor->close();
        return v;
    }

    void Replace(const std::vector<RawRecord>& vRecords)
    {
        u_int32_t nCount = 0;
        if (pdbHandle == nullptr || pdbHandle->truncate(nullptr, &nCount, 0) != 0)
            FuzzFail("the wallet file does not empty");
        for (const RawRecord& record : vRecords) {
            Dbt datKey((void*)record.first.data(), (u_int32_t)record.first.size());
            Dbt datValue((void*)record.second.data(), (u_int32_t)record.second.size());
            if (pdbHandle->put(nullptr, &datKey, &datValue, 0) != 0)
                FuzzFail("a wallet record does not go back");
        }
    }
};

// The plain wallet's records, and the encrypted wallet's.
std::vector<RawRecord> vWalletRecords;
std::vector<RawRecord> vEncryptedRecords;
bool fEncryptedLoaded = false;

template <typename T>
std::vector<char> RawOf(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << obj;
    return std::vector<char>(ss.begin(), ss.end());
}

// The plain wallet's records with every key encrypted under a new master
// key, which is kept under pszPassphrase.
std::vector<RawRecord> Encrypted(const std::vector<RawRecord>& vPlain)
{
    const SecureBytes vMasterKey(WALLET_CRYPTO_KEY_SIZE, 0x6b);
    std::vector<RawRecord> vRecords;
    for (const RawRecord& record : vPlain) {
        CDataStream ssKey(record.first.data(), record.first.data() + record.first.size(), STREAM_DISK, CLIENT_VERSION_NUMBER);
        std::string strType;
        ssKey >> strType;
        if (strType != "key") {
            vRecords.push_back(record);
            continue;
        }
        CPubKey pubkey;
        ssKey >> pubkey;
        CDataStream ssValue(record.second.data(), record.second.data() + record.second.size(), STREAM_DISK, CLIENT_VERSION_NUMBER);
        CPrivKey privkey;
        ssValue >> privkey;
        CKey key;
        std::vector<unsigned char> vchCrypted;
        if (!key.SetPrivKey(privkey, pubkey.IsCompressed()) ||
            !EncryptSecret(vMasterKey, SecureBytes(key.begin(), key.end()), pubkey.GetHash(), vchCrypted))
            FuzzFail("a fixture wallet key does not encrypt");
        vRecords.emplace_back(RawOf(std::make_pair(std::string("ckey"), pubkey)), RawOf(vchCrypted));
    }
    CMasterKey kMasterKey;
    kMasterKey.vchSalt.assign(WALLET_CRYPTO_SALT_SIZE, 0x5a);
    kMasterKey.nDeriveIterations = 1;
    if (!EncryptMasterKey(SecurePassphrase(pszPassphrase), vMasterKey, kMasterKey))
        FuzzFail("the master key does not encrypt");
    vRecords.emplace_back(RawOf(std::make_pair(std::string("mkey"), (unsigned int)1)), RawOf(kMasterKey));
    return vRecords;
}

void OpenWallet()
{
    pwalletMain = new CWallet(strWalletFile);
    bool fFirstRun = false;
    if (pwalletMain->LoadWallet(fFirstRun) != LOAD_OK)
        FuzzFail("the fixture wallet does not load");
    RegisterWallet(pwalletMain);
    InitRPCMining();
}

void CloseWallet()
{
    ShutdownRPCMining();
    ReleaseWalletHelpers(*pwalletMain);
    UnregisterWallet(pwalletMain);
    delete pwalletMain;
    pwalletMain = nullptr;
}

// The fixture keys with labels, a small pool, a default key, and every
// fixture transaction that pays them.
void MakeWallet()
{
    OpenWallet();
    CWallet& wallet = *pwalletMain;
    {
        LOCK2(cs_main, wallet.cs_wallet);
        wallet.SetMinVersion(FEATURE_LATEST);
        int i = 0;
        for (const FixtureKeyRow& row : FIXTURE_KEY_ROWS) {
            const std::vector<unsigned char> vch = ParseHex(row.pszSecretHex);
            CKey key;
            key.Set(vch.begin(), vch.end(), row.fCompressed);
            if (!wallet.AddKeyPubKey(key, key.GetPubKey()) ||
                !wallet.SetAddressBookName(key.GetPubKey().GetID(), "fixture " + std::to_string(i++)))
                FuzzFail("a fixture key does not go into the wallet");
        }
        wallet.TopUpKeyPool();
        CPubKey pubkeyDefault;
        if (!wallet.GetKeyFromPool(pubkeyDefault, false) || !wallet.SetDefaultKey(pubkeyDefault))
            FuzzFail("no default key");
        wallet.ScanForWalletTransactions(pindexGenesisBlock, true);
        wallet.SetBestChain(CBlockLocator(pindexBest));
        if (wallet.mapWallet.empty())
            FuzzFail("the fixture wallet holds no transaction");
    }
    vWalletRecords = WalletFileDB().Records();
    vEncryptedRecords = Encrypted(vWalletRecords);
}

void ReloadWallet(bool fEncrypted)
{
    CloseWallet();
    WalletFileDB().Replace(fEncrypted ? vEncryptedRecords : vWalletRecords);
    OpenWallet();
    fEncryptedLoaded = fEncrypted;
    if (fEncrypted != pwalletMain->IsCrypted())
        FuzzFail("the wallet loaded plain or encrypted against its records");
}

// The wallet the flags ask for, locked or unlocked as they say.
void PrepareWallet(uint8_t nFlags)
{
    const bool fEncrypted = (nFlags & FUZZ_ENCRYPTED) != 0;
    if (fEncrypted != fEncryptedLoaded)
        ReloadWallet(fEncrypted);
    if (!fEncrypted)
        return;
    const bool fUnlocked = (nFlags & FUZZ_UNLOCKED) != 0;
    if (fUnlocked && pwalletMain->IsLocked() && !pwalletMain->Unlock(SecurePassphrase(pszPassphrase)))
        FuzzFail("the pass phrase does not unlock the wallet");
    if (!fUnlocked && !pwalletMain->IsLocked() && !pwalletMain->Lock())
        FuzzFail("the wallet does not lock");
}

void Init()
{
    FuzzChainState::Get();
    bitdb.MakeMock();
    ForceSetArg("-keypool", "3");
    nTransactionFeeBase = nTransactionFee;
    nMinimumInputValueBase = nMinimumInputValue;
    MakeWallet();
}

// A reply or error text must read again as JSON.
void CheckReply(const std::string& strReply)
{
    Value value;
    if (!read_string(strReply, value))
        FuzzFail("a reply that is no JSON: " + SanitizeString(strReply.substr(0, 200)));
}

// One request of a call or a batch, answered as the server answers it.
Object ExecuteOne(const Value& valRequest)
{
    JSONRequest jreq;
    try {
        jreq.parse(valRequest);
        if (Excluded(jreq.strMethodName, jreq.arrParams))
            return Object();
        const Value result = tableRPC.execute(jreq.strMethodName, jreq.arrParams);
        return JSONRPCReplyObj(result, Value::null, jreq.valId);
    } catch (const Object& objError) {
        return JSONRPCReplyObj(Value::null, objError, jreq.valId);
    } catch (const std::exception& e) {
        return JSONRPCReplyObj(Value::null, JSONRPCError(RPCERR_PARSE, e.what()), jreq.valId);
    }
}

// One request of a call or a batch, answered as the server answers it,
// with the caller's id, whatever went wrong after it was read.
Object Execute(const Value& valRequest)
{
    Object reply = ExecuteOne(valRequest);
    if (!reply.empty() && valRequest.type() == obj_type &&
        !(find_value(reply, "id") == find_value(valRequest.get_obj(), "id")))
        FuzzFail("a reply with another id than its request's");
    return reply;
}

void RunRequest(const std::string& strText)
{
    Value valRequest;
    if (!read_string(strText, valRequest))
        return;
    if (valRequest.type() == obj_type) {
        CheckReply(write_string(Value(Execute(valRequest)), false));
    } else if (valRequest.type() == array_type) {
        Array ret;
        for (const Value& valElement : valRequest.get_array())
            ret.push_back(Execute(valElement));
        CheckReply(write_string(Value(ret), false));
    }
}

// The words of a line each; the first names the command.
void RunCommandLine(const std::string& strText)
{
    std::vector<std::string> vWords;
    size_t nStart = 0;
    while (nStart <= strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        vWords.push_back(strText.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    const std::string strMethod = vWords.front();
    const std::vector<std::string> vParams(vWords.begin() + 1, vWords.end());
    Array params;
    try {
        params = RPCConvertValues(strMethod, vParams);
    } catch (const std::runtime_error&) {
        return;
    }
    if (Excluded(strMethod, params))
        return;
    try {
        const Value result = tableRPC.execute(strMethod, params);
        CheckReply(write_string(result, true) + "\n");
    } catch (const Object& objError) {
        CheckReply(write_string(Value(objError), false));
    } catch (const std::exception&) {
    }
}

} // namespace

QM_FUZZ_TARGET_INIT(Init)
{
    uint8_t nFlags = 0;
    input.ReadByte(nFlags);
    const std::vector<unsigned char> vch = input.ReadRest();
    const std::string strText(vch.begin(), vch.end());

    PrepareWallet(nFlags);
    const unsigned int nUpdatedBefore = nWalletDBUpdated;
    if (nFlags & FUZZ_COMMAND_LINE)
        RunCommandLine(strText);
    else
        RunRequest(strText);

    ShutdownRPCMining();
    nTransactionFee = nTransactionFeeBase;
    nMinimumInputValue = nMinimumInputValueBase;
    {
        LOCK(cs_vAddedNodes);
        vAddedNodes.clear();
    }
    {
        LOCK(pwalletMain->cs_wallet);
        pwalletMain->setLockedCoins.clear();
    }
    const bool fChainReloaded = FuzzChainState::Get().Reset();
    if (fChainReloaded || nWalletDBUpdated != nUpdatedBefore) {
        FuzzCheckKeyStore(*pwalletMain);
        ReloadWallet(fEncryptedLoaded);
    }
    else
        InitRPCMining();
}
