// Writes the seeds of fuzz_walletrecords into the directory given: every
// record kind as our writers make it (with the keys and transactions of the
// fixture chain), each alone, all of a plain wallet together, an encrypted
// wallet's under the target's master key, the older forms the loader
// converts ("wkey", old transactions, version 10300), and records that the
// loader refuses (a key of another public key, a duplicate master key).
#include "test/fuzz/fuzz.h"
#include "test/fuzz/walletrecords_input.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "primitives/block.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/fixture_chain_data.h"
#include "wallet/crypter.h"
#include "wallet/db.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;
typedef std::pair<Bytes, Bytes> Record;

std::string strDir;
int nFile = 0;

void Require(bool f, const char* pszWhat)
{
    if (!f)
        FuzzFail(std::string("seed_walletrecords: ") + pszWhat + " failed");
}

// A file of the in-memory environment that one writer at a time fills.
class SeedDB : public CWalletDB
{
public:
    explicit SeedDB(const std::string& strFile) : CWalletDB(strFile, "cr+") {}

    // Every record but the "version" the file was made with, in key order.
    std::vector<Record> Records(bool fWithVersion = false)
    {
        std::vector<Record> v;
        Dbc* pcursor = OpenCursor();
        Require(pcursor != nullptr, "OpenCursor");
        while (true) {
            CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
            if (ReadAtCursor(pcursor, ssKey, ssValue) != 0)
                break;
            Record record(Bytes(ssKey.begin(), ssKey.end()), Bytes(ssValue.begin(), ssValue.end()));
            const Bytes vchVersionKey = FuzzSerialize(std::string("version"), STREAM_DISK, CLIENT_VERSION_NUMBER);
            if (fWithVersion || record.first != vchVersionKey)
                v.push_back(record);
        }
        pcursor->close();
        return v;
    }
};

// A writer's records in a file of their own.
template <typename F>
std::vector<Record> Written(F fnWrite)
{
    SeedDB db("seed" + std::to_string(nFile++) + ".dat");
    fnWrite(db);
    return db.Records();
}

void Seed(const std::string& strName, uint8_t nFlags, const std::vector<Record>& vRecords)
{
    Bytes v(1, nFlags);
    for (const Record& record : vRecords)
        FuzzWalletAppendRecord(v, record.first, record.second);
    WriteSeed(strDir, strName, v);
}

template <typename K, typename V>
Record Raw(const K& key, const V& value)
{
    return Record(FuzzSerialize(key, STREAM_DISK, CLIENT_VERSION_NUMBER),
                  FuzzSerialize(value, STREAM_DISK, CLIENT_VERSION_NUMBER));
}

CKey FixtureKey(size_t n)
{
    const FixtureKeyRow& row = FIXTURE_KEY_ROWS[n % (sizeof(FIXTURE_KEY_ROWS) / sizeof(FIXTURE_KEY_ROWS[0]))];
    const Bytes vch = ParseHex(row.pszSecretHex);
    CKey key;
    key.Set(vch.begin(), vch.end(), row.fCompressed);
    Require(key.IsValid(), "a valid fixture key");
    return key;
}

// The fixture chain's transactions after the coinbases.
std::vector<CTransaction> FixtureTransactions()
{
    std::vector<CTransaction> vtx;
    for (const CBlock& block : FuzzFixtureBlocks())
        for (size_t i = 1; i < block.vtx.size(); i++)
            vtx.push_back(block.vtx[i]);
    Require(vtx.size() >= 3, "three fixture transactions");
    return vtx;
}

std::vector<unsigned char> Encrypted(const CKey& key)
{
    std::vector<unsigned char> vchCrypted;
    Require(EncryptSecret(FuzzWalletMasterKey(), SecureBytes(key.begin(), key.end()), key.GetPubKey().GetHash(),
                          vchCrypted),
            "EncryptSecret");
    return vchCrypted;
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    FuzzSetUp();
    bitdb.MakeMock();

    const CKey key0 = FixtureKey(0), key1 = FixtureKey(1), key2 = FixtureKey(2);
    const CPubKey pub0 = key0.GetPubKey(), pub1 = key1.GetPubKey(), pub2 = key2.GetPubKey();
    const std::vector<CTransaction> vtx = FixtureTransactions();
    std::vector<Record> vAll;
    auto add = [&](const std::string& strName, uint8_t nFlags, const std::vector<Record>& v) {
        Seed(strName, nFlags, v);
        if (nFlags == 0)
            vAll.insert(vAll.end(), v.begin(), v.end());
    };

    add("name", 0, Written([&](CWalletDB& db) { Require(db.WriteName(CVantrelAddress(pub0.GetID()).ToString(), "savings"), "WriteName"); }));
    add("name-script", 0, Written([&](CWalletDB& db) {
            Require(db.WriteName(CVantrelAddress(CScriptID(uint160(7))).ToString(), ""), "WriteName");
        }));
    Seed("name-not-an-address", 0, Written([&](CWalletDB& db) { Require(db.WriteName("not an address", "x"), "WriteName"); }));

    // Transactions: with notes, spent flags, an order and a smart time; with
    // no order; with supporting transactions and form fields.
    {
        CWalletTx wtx(nullptr, vtx[0]);
        wtx.vfSpent = {1, 0, 1};
        wtx.strFromAccount = "bob";
        wtx.nOrderPos = 7;
        wtx.nTimeSmart = 1700000000;
        wtx.nTimeReceived = 1699999000;
        wtx.fTimeFromTx = 1;
        wtx.mapNotes["comment"] = "rent";
        add("tx", 0, Written([&](CWalletDB& db) { Require(db.WriteTx(wtx.GetHash(), wtx), "WriteTx"); }));

        CWalletTx wtxUnordered(nullptr, vtx[1]);
        wtxUnordered.vtxSupporting.push_back(CMerkleTx(vtx[2]));
        wtxUnordered.vFormFields.push_back(std::make_pair("to", "alice"));
        wtxUnordered.fCreatedHere = 1;
        add("tx-unordered", 0, Written([&](CWalletDB& db) {
                Require(db.WriteTx(wtxUnordered.GetHash(), wtxUnordered), "WriteTx");
            }));

        // Old clients: fTimeFromTx held their version, and fromaccount came
        // after the fields (or nothing did).
        CWalletTx wtxOld(nullptr, vtx[2]);
        wtxOld.fTimeFromTx = 31500;
        const Record recordOld = Raw(std::make_pair(std::string("tx"), wtxOld.GetHash()), wtxOld);
        Seed("tx-old-repair", 0, {recordOld});
        Record recordUpgrade = recordOld;
        CDataStream ssTail(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ssTail << (char)1 << (char)0 << std::string("old account");
        recordUpgrade.second.insert(recordUpgrade.second.end(), ssTail.begin(), ssTail.end());
        Seed("tx-old-upgrade", 0, {recordUpgrade});
        Record recordWrongId = recordOld;
        recordWrongId.first.back() ^= 1;
        Seed("tx-wrong-id", 0, {recordWrongId});
    }

    // Accounting entries: ordered, with notes and extra bytes, unordered.
    {
        CAccountingEntry entry;
        entry.strAccount = "bob";
        entry.nCreditDebit = -5 * WHOLE_UNIT;
        entry.nTime = 1700000000;
        entry.strOtherAccount = "alice";
        entry.strComment = "rent";
        entry.nOrderPos = 3;
        entry.mapNotes["memo"] = "march";
        entry.vExtra = {'x', 'y'};
        add("acentry", 0, Written([&](CWalletDB& db) { Require(db.WriteAccountingEntry(42, entry), "WriteAccountingEntry"); }));
        CAccountingEntry entryPlain;
        entryPlain.strAccount = "";
        entryPlain.nCreditDebit = WHOLE_UNIT;
        entryPlain.strComment = "no order";
        add("acentry-unordered", 0, Written([&](CWalletDB& db) {
                Require(db.WriteAccountingEntry(256, entryPlain), "WriteAccountingEntry");
            }));
    }

    // Keys, plain: compressed and not, the older "wkey", one whose private
    // key is another public key's, an invalid public key.
    add("key", 0, Written([&](CWalletDB& db) { Require(db.WriteKey(pub0, key0.GetPrivKey()), "WriteKey"); }));
    add("key-other", 0, Written([&](CWalletDB& db) { Require(db.WriteKey(pub1, key1.GetPrivKey()), "WriteKey"); }));
    {
        CWalletKey wkey;
        wkey.vchPrivKey = key2.GetPrivKey();
        wkey.strComment = "old";
        Seed("wkey", 0, {Raw(std::make_pair(std::string("wkey"), pub2), wkey)});
    }
    Seed("key-inconsistent", 0, {Raw(std::make_pair(std::string("key"), pub0), key1.GetPrivKey())});
    Seed("key-invalid-pubkey", 0, {Raw(std::make_pair(std::string("key"), CPubKey()), key0.GetPrivKey())});

    // Scripts, the pool, the default key, the single records, settings.
    const CScript script = CScript() << OP_1 << pub0 << pub1 << OP_2 << OP_CHECKMULTISIG;
    add("cscript", 0, Written([&](CWalletDB& db) { Require(db.WriteCScript(Hash160(script.begin(), script.end()), script), "WriteCScript"); }));
    add("pool", 0, Written([&](CWalletDB& db) {
            Require(db.WritePool(1, CKeyPool(pub1)), "WritePool");
            Require(db.WritePool(2, CKeyPool(pub2)), "WritePool");
        }));
    add("defaultkey", 0, Written([&](CWalletDB& db) { Require(db.WriteDefaultKey(pub0), "WriteDefaultKey"); }));
    add("version", 0, Written([&](CWalletDB& db) { Require(db.WriteVersion(CLIENT_VERSION_NUMBER), "WriteVersion"); }));
    Seed("version-10300", 0, {Raw(std::string("version"), 10300)});
    add("minversion", 0, Written([&](CWalletDB& db) { Require(db.WriteMinVersion(60000), "WriteMinVersion"); }));
    add("orderposnext", 0, Written([&](CWalletDB& db) { Require(db.WriteOrderPosNext(9), "WriteOrderPosNext"); }));
    add("bestblock", 0, Written([&](CWalletDB& db) {
            CBlockLocator locator;
            locator.vBlockHashes.push_back(FuzzFixtureBlocks().back().GetHash());
            Require(db.WriteBestBlock(locator), "WriteBestBlock");
        }));
    add("acc", 0, Written([&](CWalletDB& db) {
            CAccount account;
            account.vchPubKey = pub1;
            Require(db.WriteAccount("bob", account), "WriteAccount");
        }));
    add("setting", 0, Written([&](CWalletDB& db) {
            Require(db.WriteSetting("addrIncoming", CCorruptAddress()), "WriteSetting");
            Require(db.WriteSetting("fMinimizeToTray", true), "WriteSetting");
            Require(db.WriteSetting("nTransactionFee", (int64)WHOLE_UNIT / 100), "WriteSetting");
        }));

    // An encrypted wallet: its master key and keys under the target's
    // master key, read plain (the store locks at the first "ckey") and
    // crypted and unlocked.
    CMasterKey kMasterKey;
    kMasterKey.vchCryptedKey.assign(48, 0xa5);
    kMasterKey.vchSalt.assign(WALLET_CRYPTO_SALT_SIZE, 0x11);
    const std::vector<Record> vEncrypted = Written([&](CWalletDB& db) {
        Require(db.WriteMasterKey(1, kMasterKey), "WriteMasterKey");
        Require(db.WriteCryptedKey(pub0, Encrypted(key0)), "WriteCryptedKey");
        Require(db.WriteCryptedKey(pub1, Encrypted(key1)), "WriteCryptedKey");
        Require(db.WritePool(3, CKeyPool(pub1)), "WritePool");
        Require(db.WriteDefaultKey(pub0), "WriteDefaultKey");
    });
    Seed("encrypted-read-plain", 0, vEncrypted);
    Seed("encrypted", FUZZ_WALLET_ENCRYPTED, vEncrypted);
    Seed("encrypted-ckey-wrong-pubkey", FUZZ_WALLET_ENCRYPTED,
         {Raw(std::make_pair(std::string("ckey"), pub2), Encrypted(key0))});
    Seed("encrypted-plain-key", FUZZ_WALLET_ENCRYPTED,
         Written([&](CWalletDB& db) { Require(db.WriteKey(pub2, key2.GetPrivKey()), "WriteKey"); }));
    {
        std::vector<Record> vDuplicate = vEncrypted;
        vDuplicate.push_back(vEncrypted.front());
        Seed("mkey-duplicate", 0, vDuplicate);
    }

    // A plain wallet's records together, as the loader meets them.
    Seed("wallet", 0, std::vector<Record>(vAll.begin(), vAll.begin() + std::min<size_t>(vAll.size(), FUZZ_WALLET_MAX_RECORDS)));
    Seed("unknown-kind", 0, {Raw(std::make_pair(std::string("zzz"), 1), std::string("value")), Record(Bytes(), Bytes())});
    return 0;
}
