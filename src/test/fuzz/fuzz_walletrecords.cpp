// Wallet file records from outside: each key and value is taken by
// ReadKeyValue into one fresh wallet per input, as the loader takes a
// file's records, either plain or crypted and unlocked under a known master
// key. A record that reads is written back with its CWalletDB writer into
// an in-memory file, read from there into another fresh wallet, and must
// come out the same; kinds the loader leaves alone but whose typed readers
// exist ("acc", "bestblock", "minversion") go through those. At the end no
// key in the store may fail CKey::Check: GetPubKey asserts on one.
//
// Input: see walletrecords_input.h.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/wallet_checks.h"
#include "test/fuzz/walletrecords_input.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "script/base58.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "wallet/crypter.h"
#include "wallet/db.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

const std::string strRecordFile = "records.dat";

// A wallet without a file whose store the target may crypt and unlock
// directly, with no pass phrase to derive.
class FuzzWallet : public CWallet
{
public:
    explicit FuzzWallet(bool fEncrypted)
    {
        if (fEncrypted && !(SetCrypted() && CCryptoKeyStore::Unlock(FuzzWalletMasterKey())))
            FuzzFail("an empty store does not take the master key");
    }
};

// The in-memory file the records are written back into, emptied before
// each.
class FuzzRecordDB : public CWalletDB
{
public:
    FuzzRecordDB() : CWalletDB(strRecordFile, "cr+") {}

    void Empty()
    {
        u_int32_t nCount = 0;
        if (pdbHandle == nullptr || pdbHandle->truncate(nullptr, &nCount, 0) != 0)
            FuzzFail("the record file does not empty");
    }

    // The file's one record; a finding when it holds another number.
    void OnlyRecord(CDataStream& ssKey, CDataStream& ssValue)
    {
        Dbc* pcursor = OpenCursor();
        if (pcursor == nullptr)
            FuzzFail("no cursor on the record file");
        const int ret = ReadAtCursor(pcursor, ssKey, ssValue);
        CDataStream ssMore(STREAM_DISK, CLIENT_VERSION_NUMBER);
        CDataStream ssMoreValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
        const int retMore = ret == 0 ? ReadAtCursor(pcursor, ssMore, ssMoreValue) : ret;
        pcursor->close();
        if (ret != 0)
            FuzzFail(strprintf("a written record does not read back (%d)", ret));
        if (retMore != DB_NOTFOUND)
            FuzzFail("one write left more than one record");
    }
};

CDataStream Stream(const Bytes& vch)
{
    return CDataStream((const char*)vch.data(), (const char*)vch.data() + vch.size(), STREAM_DISK,
                       CLIENT_VERSION_NUMBER);
}

template <typename T>
Bytes Serialized(const T& obj)
{
    return FuzzSerialize(obj, STREAM_DISK, CLIENT_VERSION_NUMBER);
}

// Decodes a T from the front of the bytes, as the readers do.
template <typename T>
bool Decode(const Bytes& vch, T& obj)
{
    try {
        CDataStream ss = Stream(vch);
        ss >> obj;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A record's kind and the first key field, decoded as type F.
template <typename F>
bool KeyField(const Bytes& vchKey, F& field)
{
    try {
        CDataStream ss = Stream(vchKey);
        std::string strType;
        ss >> strType >> field;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <typename T>
void RequireSame(const T& a, const T& b, const std::string& strWhat)
{
    if (Serialized(a) != Serialized(b))
        FuzzFail("a " + strWhat + " record reads back as another value");
}

// What a key id stands for in a store: its public key and, where the store
// gives it, its secret.
struct KeyView {
    bool fPubKey = false;
    CPubKey pubkey;
    bool fSecret = false;
    Bytes vchSecret;
    bool fCompressed = false;

    bool operator==(const KeyView& o) const
    {
        return fPubKey == o.fPubKey && pubkey == o.pubkey && fSecret == o.fSecret && vchSecret == o.vchSecret &&
               fCompressed == o.fCompressed;
    }
};

KeyView ViewOf(const CWallet& wallet, const CKeyID& id)
{
    KeyView view;
    view.fPubKey = wallet.GetPubKey(id, view.pubkey);
    CKey key;
    if (wallet.GetKey(id, key)) {
        if (!key.IsValid())
            FuzzFail("the store gives out a key that is not valid");
        view.fSecret = true;
        view.vchSecret.assign(key.begin(), key.end());
        view.fCompressed = key.IsCompressed();
    }
    return view;
}

// The record the writer left, read into a fresh wallet of the same kind;
// the read must succeed.
void ReadBack(FuzzRecordDB& db, CWallet& wallet, CWalletScanState& wss, const std::string& strType)
{
    CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
    CDataStream ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
    db.OnlyRecord(ssKey, ssValue);
    std::string strTypeAgain;
    std::string strErr;
    if (!ReadKeyValue(&wallet, ssKey, ssValue, wss, strTypeAgain, strErr))
        FuzzFail("a written " + strType + " record does not read again: " + strErr);
    if (strTypeAgain != strType)
        FuzzFail("a " + strType + " record was written as " + strTypeAgain);
}

// Writes the record that read into wallet back with its writer, reads it
// into a fresh wallet and compares what both wallets took.
void WriteBack(FuzzRecordDB& db, const CWallet& wallet, bool fEncrypted, const std::string& strType,
               const Bytes& vchKey, const Bytes& vchValue, const CWalletScanState& wss)
{
    db.Empty();
    FuzzWallet walletAgain(fEncrypted);
    CWalletScanState wssAgain;
    const uint64 nEntryNumberBefore = nAccountingEntryNumber;

    if (strType == "name") {
        std::string strAddress;
        if (!KeyField(vchKey, strAddress))
            FuzzFail("a name record read without its address");
        const CDestination dest = CVantrelAddress(strAddress).Get();
        const std::string strLabel = wallet.mapAddressBook.at(dest);
        if (!db.WriteName(strAddress, strLabel))
            FuzzFail("WriteName failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        if (walletAgain.mapAddressBook.size() != 1 || walletAgain.mapAddressBook.at(dest) != strLabel)
            FuzzFail("a name record reads back as another label");
    } else if (strType == "tx") {
        uint256 hash;
        if (!KeyField(vchKey, hash))
            FuzzFail("a tx record read without its id");
        const CWalletTx& wtx = wallet.mapWallet.at(hash);
        if (!db.WriteTx(hash, wtx))
            FuzzFail("WriteTx failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        RequireSame(walletAgain.mapWallet.at(hash), wtx, strType);
        if (!wssAgain.vUpgradedTxIds.empty())
            FuzzFail("a written tx record needs upgrading again");
    } else if (strType == "acentry") {
        CAccountingEntry entry;
        uint64 nNumber = 0;
        try {
            CDataStream ss = Stream(vchKey);
            std::string strKind;
            ss >> strKind >> entry.strAccount >> nNumber;
        } catch (const std::exception&) {
            FuzzFail("an acentry record read without its account and number");
        }
        if (nAccountingEntryNumber < nNumber)
            FuzzFail("an entry number above the highest seen");
        // The loader reads the value only until an unordered item is seen.
        std::string strAccount = entry.strAccount;
        if (!Decode(vchValue, entry))
            return;
        entry.strAccount = strAccount;
        if (!db.WriteAccountingEntry(nNumber, entry))
            FuzzFail("WriteAccountingEntry failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
        db.OnlyRecord(ssKey, ssValue);
        CAccountingEntry entryAgain;
        ssValue >> entryAgain;
        entryAgain.strAccount = strAccount;
        RequireSame(entryAgain, entry, strType);
        if (entryAgain.nOrderPos != entry.nOrderPos || entryAgain.mapNotes != entry.mapNotes)
            FuzzFail("an acentry record reads back with another order or notes");
        if (wssAgain.fHasUnorderedItems != (entry.nOrderPos == -1))
            FuzzFail("a written acentry record is ordered otherwise");
    } else if (strType == "key" || strType == "wkey") {
        CPubKey pubkey;
        if (!KeyField(vchKey, pubkey))
            FuzzFail("a key record read without its public key");
        CKey key;
        if (!wallet.GetKey(pubkey.GetID(), key))
            FuzzFail("a key that read is not in the store");
        // "wkey" has no writer: its key becomes a "key" record.
        if (!db.WriteKey(pubkey, key.GetPrivKey()))
            FuzzFail("WriteKey failed");
        ReadBack(db, walletAgain, wssAgain, "key");
        if (!(ViewOf(walletAgain, pubkey.GetID()) == ViewOf(wallet, pubkey.GetID())))
            FuzzFail("a key record reads back as another key");
    } else if (strType == "mkey") {
        unsigned int nID = 0;
        if (!KeyField(vchKey, nID))
            FuzzFail("an mkey record read without its id");
        const CMasterKey& kMasterKey = wallet.mapMasterKeysById.at(nID);
        if (!db.WriteMasterKey(nID, kMasterKey))
            FuzzFail("WriteMasterKey failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        RequireSame(walletAgain.mapMasterKeysById.at(nID), kMasterKey, strType);
        if (walletAgain.nLastMasterKeyId != nID)
            FuzzFail("an mkey record reads back under another last id");
    } else if (strType == "ckey") {
        Bytes vchPubKey;
        Bytes vchSecret;
        if (!KeyField(vchKey, vchPubKey) || !Decode(vchValue, vchSecret))
            FuzzFail("a ckey record read without its parts");
        const CPubKey pubkey(vchPubKey);
        if (!db.WriteCryptedKey(pubkey, vchSecret))
            FuzzFail("WriteCryptedKey failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        if (!(ViewOf(walletAgain, pubkey.GetID()) == ViewOf(wallet, pubkey.GetID())))
            FuzzFail("a ckey record reads back as another key");
    } else if (strType == "cscript") {
        CScript script;
        if (!Decode(vchValue, script))
            FuzzFail("a cscript record read without its script");
        const CScriptID id(Hash160(script.begin(), script.end()));
        CScript scriptStored;
        if (!wallet.GetCScript(id, scriptStored) || scriptStored != script)
            FuzzFail("a script that read is not in the store under its own hash");
        if (!db.WriteCScript(id, script))
            FuzzFail("WriteCScript failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        CScript scriptAgain;
        if (!walletAgain.GetCScript(id, scriptAgain) || scriptAgain != script)
            FuzzFail("a cscript record reads back as another script");
    } else if (strType == "defaultkey") {
        if (!db.WriteDefaultKey(wallet.vchDefaultKey))
            FuzzFail("WriteDefaultKey failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        RequireSame(walletAgain.vchDefaultKey, wallet.vchDefaultKey, strType);
    } else if (strType == "pool") {
        int64 nIndex = 0;
        if (!KeyField(vchKey, nIndex) || wallet.setKeyPool.count(nIndex) == 0)
            FuzzFail("a pool record read without its index in the pool");
        // The loader leaves the value for the pool to read when it takes the key.
        CKeyPool keypool;
        if (!Decode(vchValue, keypool))
            return;
        if (!db.WritePool(nIndex, keypool))
            FuzzFail("WritePool failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        CKeyPool keypoolAgain;
        if (walletAgain.setKeyPool != std::set<int64>{nIndex} || !db.ReadPool(nIndex, keypoolAgain))
            FuzzFail("a pool record reads back under another index");
        RequireSame(keypoolAgain, keypool, strType);
    } else if (strType == "version") {
        if (!db.WriteVersion(wss.nFileVersion))
            FuzzFail("WriteVersion failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        if (wssAgain.nFileVersion != wss.nFileVersion)
            FuzzFail("a version record reads back as another version");
    } else if (strType == "orderposnext") {
        if (!db.WriteOrderPosNext(wallet.nOrderPosNext))
            FuzzFail("WriteOrderPosNext failed");
        ReadBack(db, walletAgain, wssAgain, strType);
        if (walletAgain.nOrderPosNext != wallet.nOrderPosNext)
            FuzzFail("an orderposnext record reads back as another position");
    } else if (strType == "acc") {
        std::string strAccount;
        CAccount account;
        if (!KeyField(vchKey, strAccount) || !Decode(vchValue, account))
            return;
        CAccount accountAgain;
        if (!db.WriteAccount(strAccount, account) || !db.ReadAccount(strAccount, accountAgain))
            FuzzFail("an acc record does not write and read back");
        RequireSame(accountAgain, account, strType);
    } else if (strType == "bestblock") {
        CBlockLocator locator;
        if (!Decode(vchValue, locator))
            return;
        CBlockLocator locatorAgain;
        if (!db.WriteBestBlock(locator) || !db.ReadBestBlock(locatorAgain))
            FuzzFail("a bestblock record does not write and read back");
        RequireSame(locatorAgain, locator, strType);
    } else if (strType == "minversion") {
        int nVersion = 0;
        if (!Decode(vchValue, nVersion))
            return;
        int nVersionAgain = 0;
        if (!db.WriteMinVersion(nVersion) || !db.Read(std::string("minversion"), nVersionAgain) ||
            nVersionAgain != nVersion)
            FuzzFail("a minversion record does not write and read back");
    }
    // Reading a written record moves the highest entry number no further.
    if (nAccountingEntryNumber != nEntryNumberBefore)
        FuzzFail("a written record raised the entry number");
}

void Init()
{
    bitdb.MakeMock();
}

} // namespace

QM_FUZZ_TARGET_INIT(Init)
{
    uint8_t nFlags = 0;
    input.ReadByte(nFlags);
    const bool fEncrypted = (nFlags & FUZZ_WALLET_ENCRYPTED) != 0;
    nAccountingEntryNumber = 0;

    FuzzWallet wallet(fEncrypted);
    CWalletScanState wss;
    // One handle for the input: each close of a handle checkpoints.
    FuzzRecordDB db;
    for (int n = 0; n < FUZZ_WALLET_MAX_RECORDS && input.Remaining() > 0; n++) {
        Bytes vchKey, vchValue;
        uint8_t nLo = 0, nHi = 0;
        input.ReadByte(nLo);
        input.ReadByte(nHi);
        if (!input.ReadBytes((size_t)nLo | (size_t)nHi << 8, vchKey))
            vchKey = input.ReadRest();
        nLo = nHi = 0;
        input.ReadByte(nLo);
        input.ReadByte(nHi);
        if (!input.ReadBytes((size_t)nLo | (size_t)nHi << 8, vchValue))
            vchValue = input.ReadRest();

        CDataStream ssKey = Stream(vchKey);
        CDataStream ssValue = Stream(vchValue);
        std::string strType;
        std::string strErr;
        if (ReadKeyValue(&wallet, ssKey, ssValue, wss, strType, strErr))
            WriteBack(db, wallet, fEncrypted, strType, vchKey, vchValue, wss);
        FuzzCheckKeyStore(wallet);
    }
}
