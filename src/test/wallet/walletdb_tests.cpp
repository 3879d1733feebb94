// The wallet file's records: their bytes, worked out by hand field by field,
// and the rules of the typed writers, on the in-memory environment.
#include "wallet/walletdb.h"

#include "chain/blockindex.h"
#include "crypto/key.h"
#include "script/script.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "wallet/crypter.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A compressed public key: header 02, then 32 bytes 0x11.
const std::string PUBKEY_HEX = "02" + HexRepeat("11", 32);

// The key is 33 bytes, hex 21, so the record bytes below spell it as "21" followed by PUBKEY_HEX.
CPubKey TestPubKey()
{
    return CPubKey(ParseHex(PUBKEY_HEX));
}

CPrivKey PrivKeyOf(const std::string& strHex)
{
    std::vector<unsigned char> vch = ParseHex(strHex);
    return CPrivKey(vch.begin(), vch.end());
}

// 0x1122334455667788: its bytes least significant first, then zeros.
uint256 TestHash()
{
    return uint256(0x1122334455667788ULL);
}
// Eight given bytes and 24 zeros make the 32 bytes a hash takes in a record; a hash has a fixed
// size, so no length goes in front.
const std::string TEST_HASH_HEX = "8877665544332211" + HexRepeat("00", 24);

// 1400000000 seconds, as 4 and as 8 little-endian bytes.
const unsigned int TEST_TIME = 1400000000;
// 1400000000 is 0x53724e00, so the bytes run 00 4e 72 53; the 8-byte form adds four zero bytes at
// the end.
const std::string TEST_TIME_HEX4 = "004e7253";
const std::string TEST_TIME_HEX8 = "004e725300000000";

// 80705 is 0x00013b41, stored least significant byte first. The expected bytes use it wherever a
// record carries the client version, so a change of CLIENT_VERSION_NUMBER has to be followed here.
const std::string VERSION_80705 = "413b0100";

// Paid from bob, outputs 0 and 2 of three spent, seventh in the order, a
// note of the user's and a form field.
CWalletTx TestWalletTx()
{
    CWalletTx wtx(nullptr, ThreeOutputTx());
    wtx.hashOfBlock = RepeatedHash(0xbb);
    wtx.vBranch.push_back(RepeatedHash(0xcc));
    wtx.nTxIndex = 2;
    // This is the one note put in the map directly. The bytes hold three more, which come from the
    // fields below: the account, the order position and the spent flags.
    wtx.mapNotes["comment"] = "hi";
    wtx.vFormFields.push_back(std::make_pair(std::string("a"), std::string("b")));
    wtx.fTimeFromTx = 1;
    wtx.nTimeReceived = TEST_TIME;
    wtx.fCreatedHere = 1;
    wtx.strFromAccount = "bob";
    // One flag per output. They are stored as text, a character for each, so 1, 0, 1 becomes the
    // note spent = "101".
    wtx.vfSpent = {1, 0, 1};
    // The position is stored as the decimal text "7" under the note n, not as a binary integer.
    wtx.nOrderPos = 7;
    return wtx;
}

// Strings and lists carry their length or count in front: "0151" is a script of one byte, 51
// (OP_1), and "026869" is the two characters "hi". Adjacent literals are joined by the compiler
// before any + applies, so the breaks between them are free and mark the fields.
const std::string TEST_WALLET_TX_HEX =
    // The transaction: version 1, one input (previous output, script OP_1,
    // sequence), three outputs of 1000, 2000 and 3000 to OP_1, lock time.
    "01000000"
    "01" + HexRepeat("aa", 32) + "01000000" "0151" "ffffffff"
    "03" "e803000000000000" "0151" "d007000000000000" "0151" "b80b000000000000" "0151"
    "00000000"
    // Its block, a branch of one hash, index 2.
    + HexRepeat("bb", 32) + "01" + HexRepeat("cc", 32) + "02000000"
    // No supporting transactions.
    "00"
    // Four notes in name order: comment = hi, fromaccount = bob, n = 7,
    // spent = 101.
    "04"
    "07636f6d6d656e74" "026869"
    "0b66726f6d6163636f756e74" "03626f62"
    "016e" "0137"
    "057370656e74" "03313031"
    // One form field (a, b).
    "01" "0161" "0162"
    // Time from the transaction, received, created here, a spent output.
    "01000000" + TEST_TIME_HEX4 + "01" "01";

// The account belongs to the record's key and has no place in the value, so a listing can get it
// back only from the key. An order position of -1 means none: the stored comment then ends after
// its text, with no NUL and no notes.
CAccountingEntry TestEntry(const std::string& strAccount, int64 nOrderPos)
{
    CAccountingEntry entry;
    entry.strAccount = strAccount;
    // A negative amount shows the 8-byte two's complement form: -150 is 0xffffffffffffff6a, stored
    // as 6a and seven ff bytes.
    entry.nCreditDebit = -150;
    entry.nTime = TEST_TIME;
    entry.strOtherAccount = "alice";
    entry.strComment = "rent";
    entry.nOrderPos = nOrderPos;
    return entry;
}

// Version, -150, the time, "alice", then the comment.
const std::string TEST_ENTRY_HEAD_HEX = VERSION_80705 + "6affffffffffffff" + TEST_TIME_HEX8 + "05616c696365";

// The locks the environment holds now.
unsigned int HeldLocks()
{
    DB_LOCK_STAT* pstat = nullptr;
    EXPECT_EQ(bitdb.dbenv->lock_stat(&pstat, 0), 0);
    // If lock_stat fails, the pointer stays null; the failure is already recorded above, and
    // returning here avoids reading through it.
    if (pstat == nullptr)
        return 0;
    unsigned int nLocks = pstat->st_nlocks;
    // Berkeley DB allocates the statistics with malloc and leaves them to the caller, so they are
    // released with free, after the count has been copied out.
    free(pstat);
    return nLocks;
}

// The order of the records is kept, so comparing the result with a list checks the order of the
// keys as well as their presence.
std::vector<std::string> KeysOf(const std::vector<RawRecord>& vRecords)
{
    std::vector<std::string> vKeys;
    for (const RawRecord& record : vRecords)
        vKeys.push_back(record.first);
    return vKeys;
}

} // namespace

class WalletDBTest : public MockWalletEnvTest
{
protected:
    void SetUp() override
    {
        MockWalletEnvTest::SetUp();
        // The counter is a global that outlives a test. Without the reset, entry numbers would
        // depend on which tests ran before.
        nAccountingEntryNumber = 0;
    }
};

// Each case writes one record to a file of its own, and the file's whole contents are then
// compared, so a stray extra record fails the test just as a wrong byte does.
TEST_F(WalletDBTest, EveryRecordKindHasItsBytes)
{
    struct Case {
        const char* name;
        std::function<bool(CWalletDB&)> write;
        // Both strings are hex. A key starts with the record kind and its length, as in 04
        // 6e616d65 for "name", followed by whatever tells records of that kind apart; single
        // records such as "version" have nothing more.
        std::string strKey;
        std::string strValue;
    };
    const std::vector<Case> cases = {
        {"name", [](CWalletDB& db) { return db.WriteName("1BobAddr", "Bob"); },
         "046e616d65" "08" "31426f6241646472", "03426f62"},
        {"tx", [](CWalletDB& db) { return db.WriteTx(TestHash(), TestWalletTx()); },
         "027478" + TEST_HASH_HEX, TEST_WALLET_TX_HEX},
        // Entry 42 of bob, the number as 8 bytes after the account.
        {"acentry with an order position",
         [](CWalletDB& db) { return db.WriteAccountingEntry(42, TestEntry("bob", 3)); },
         "07616365" "6e747279" "03626f62" "2a00000000000000",
         // rent, a NUL, then the notes: one, n = 3.
         TEST_ENTRY_HEAD_HEX + "0a" "72656e74" "00" "01" "016e" "0133"},
        {"acentry without an order position",
         [](CWalletDB& db) { return db.WriteAccountingEntry(1, TestEntry("bob", -1)); },
         "07616365" "6e747279" "03626f62" "0100000000000000", TEST_ENTRY_HEAD_HEX + "04" "72656e74"},
        {"acc",
         [](CWalletDB& db) {
             CAccount account;
             account.vchPubKey = TestPubKey();
             return db.WriteAccount("bob", account);
         },
         "03616363" "03626f62", VERSION_80705 + "21" + PUBKEY_HEX},
        {"key", [](CWalletDB& db) { return db.WriteKey(TestPubKey(), PrivKeyOf("30020101")); },
         "036b6579" "21" + PUBKEY_HEX, "04" "30020101"},
        // Crypted key and salt, method 0, 25000 rounds, no other parameters.
        {"mkey",
         [](CWalletDB& db) {
             // The method, the rounds and the other parameters keep their defaults, so the
             // expected bytes pin those too: 25000 is 0x61a8, stored as a8 61 00 00.
             CMasterKey kMasterKey;
             kMasterKey.vchCryptedKey = ParseHex("aabbcc");
             kMasterKey.vchSalt = ParseHex("0102030405060708");
             return db.WriteMasterKey(1, kMasterKey);
         },
         "046d6b6579" "01000000", "03aabbcc" "080102030405060708" "00000000" "a8610000" "00"},
        {"ckey", [](CWalletDB& db) { return db.WriteCryptedKey(TestPubKey(), ParseHex("deadbeef")); },
         "04636b6579" "21" + PUBKEY_HEX, "04deadbeef"},
        {"cscript", [](CWalletDB& db) { return db.WriteCScript(uint160(0x0102), CScript() << OP_1); },
         "0763736372697074" "0201" + HexRepeat("00", 18), "0151"},
        // Pool index 1; version, creation time, key.
        {"pool",
         [](CWalletDB& db) {
             CKeyPool keypool(TestPubKey());
             // The creation time is part of the value, so it has to be a fixed one for the bytes
             // to be predictable.
             keypool.nTime = TEST_TIME;
             return db.WritePool(1, keypool);
         },
         "04706f6f6c" "0100000000000000", VERSION_80705 + TEST_TIME_HEX8 + "21" + PUBKEY_HEX},
        {"defaultkey", [](CWalletDB& db) { return db.WriteDefaultKey(TestPubKey()); },
         "0a64656661756c746b6579", "21" + PUBKEY_HEX},
        {"version", [](CWalletDB& db) { return db.WriteVersion(CLIENT_VERSION_NUMBER); },
         "0776657273696f6e", VERSION_80705},
        {"minversion", [](CWalletDB& db) { return db.WriteMinVersion(60000); },
         "0a6d696e76657273696f6e", "60ea0000"},
        // Version, then one hash.
        {"bestblock",
         [](CWalletDB& db) {
             CBlockLocator locator;
             locator.vBlockHashes.push_back(TestHash());
             return db.WriteBestBlock(locator);
         },
         "0962657374626c6f636b", VERSION_80705 + "01" + TEST_HASH_HEX},
        {"orderposnext", [](CWalletDB& db) { return db.WriteOrderPosNext(5); },
         "0c6f72646572706f736e657874", "0500000000000000"},
        {"setting", [](CWalletDB& db) { return db.WriteSetting("addrIncoming", CCorruptAddress()); },
         "0773657474696e67" "0c61646472496e636f6d696e67", VERSION_80705},
    };
    int nFile = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strFile = strprintf("kind%d.dat", ++nFile);
        {
            // The inner block destroys the database object before the file is read back raw. "cr+"
            // lets the open create the file, which does not exist yet.
            CWalletDB db(strFile, "cr+");
            EXPECT_TRUE(c.write(db));
        }
        std::vector<RawRecord> vExpected = {RawRecord(c.strKey, c.strValue)};
        // The version case writes that very key, so its own expected record already stands for it;
        // adding another would expect two records under one key.
        if (c.strKey != "0776657273696f6e") {
            // Every new file has its version record.
            vExpected.push_back(RawRecord("0776657273696f6e", VERSION_80705));
            // Raw records come in key order, and the version key is not last for all kinds: 04...
            // sorts before 07..., but 0a... after it. Two lowercase hex digits per byte make text
            // order equal byte order.
            std::sort(vExpected.begin(), vExpected.end());
        }
        EXPECT_EQ(RawRecords(strFile), vExpected);
    }
}

// Objects are written and read through the same open database. Where a reader has a miss to
// report, it is tried as well, so that false for an absent record is covered along with the
// values.
TEST_F(WalletDBTest, StoredObjectsReadBackFromTheirBytes)
{
    CWalletDB db("wallet.dat", "cr+");

    ASSERT_TRUE(db.WriteTx(TestHash(), TestWalletTx()));
    CWalletTx wtx;
    // The key is built by hand as the pair (kind, hash), which must serialize to the same bytes as
    // the key WriteTx uses.
    ASSERT_TRUE(db.Read(std::make_pair(std::string("tx"), TestHash()), wtx));
    EXPECT_EQ(wtx.GetHash(), ThreeOutputTx().GetHash());
    EXPECT_EQ(wtx.strFromAccount, "bob");
    EXPECT_EQ(wtx.vfSpent, (std::vector<char>{1, 0, 1}));
    EXPECT_EQ(wtx.nOrderPos, 7);
    // The account, position and spent notes have gone back into their fields by now, and the map
    // holds just the user's own note again.
    EXPECT_EQ(wtx.mapNotes, (NoteMap{{"comment", "hi"}}));

    CKeyPool keypool(TestPubKey());
    keypool.nTime = TEST_TIME;
    ASSERT_TRUE(db.WritePool(1, keypool));
    CKeyPool keypoolRead;
    ASSERT_TRUE(db.ReadPool(1, keypoolRead));
    EXPECT_EQ(keypoolRead.nTime, (int64)TEST_TIME);
    EXPECT_EQ(keypoolRead.vchPubKey, TestPubKey());
    // Nothing was stored under index 2, so the read has to report a miss.
    EXPECT_FALSE(db.ReadPool(2, keypoolRead));

    CBlockLocator locator;
    EXPECT_FALSE(db.ReadBestBlock(locator));
    locator.vBlockHashes.push_back(TestHash());
    ASSERT_TRUE(db.WriteBestBlock(locator));
    CBlockLocator locatorRead;
    ASSERT_TRUE(db.ReadBestBlock(locatorRead));
    EXPECT_EQ(locatorRead.vBlockHashes, locator.vBlockHashes);

    // The account is reset before the read: a missing one has no key.
    CAccount account;
    // A valid key is put in first, so that the check after the failed read can tell a reset object
    // from an untouched one.
    account.vchPubKey = TestPubKey();
    EXPECT_FALSE(db.ReadAccount("bob", account));
    EXPECT_FALSE(account.vchPubKey.IsValid());
    account.vchPubKey = TestPubKey();
    ASSERT_TRUE(db.WriteAccount("bob", account));
    CAccount accountRead;
    ASSERT_TRUE(db.ReadAccount("bob", accountRead));
    EXPECT_EQ(accountRead.vchPubKey, TestPubKey());

    int nValue = 0;
    EXPECT_FALSE(db.ReadSetting("nDisplayUnit", nValue));
    ASSERT_TRUE(db.WriteSetting("nDisplayUnit", 2));
    EXPECT_TRUE(db.ReadSetting("nDisplayUnit", nValue));
    EXPECT_EQ(nValue, 2);
    EXPECT_TRUE(db.EraseSetting("nDisplayUnit"));
    EXPECT_FALSE(db.ReadSetting("nDisplayUnit", nValue));
}

TEST_F(WalletDBTest, OldPrivateKeyRecordReadsFromItsBytes)
{
    // Version, the private key, created 1400000000, never expires, "old".
    const std::vector<unsigned char> vch =
        ParseHex(VERSION_80705 + "0430020101" + TEST_TIME_HEX8 + "0000000000000000" + "036f6c64");
    // The bytes are decoded straight from a stream, with no database involved, using the disk
    // format and the current client version.
    CDataStream ss(vch, STREAM_DISK, CLIENT_VERSION_NUMBER);
    CWalletKey wkey;
    ss >> wkey;
    EXPECT_EQ(HexStr(wkey.vchPrivKey.begin(), wkey.vchPrivKey.end()), "30020101");
    EXPECT_EQ(wkey.nTimeCreated, (int64)TEST_TIME);
    EXPECT_EQ(wkey.nTimeExpires, 0);
    EXPECT_EQ(wkey.strComment, "old");
    // An empty stream shows that the fields took up exactly the bytes given; a field read too
    // short would leave some behind.
    EXPECT_TRUE(ss.empty());
}

// The two private keys differ in their last byte, so the value read back tells which write
// survived. The second write must return false and leave 30020101 in place.
TEST_F(WalletDBTest, PlainKeyIsNeverReplaced)
{
    CWalletDB db("wallet.dat", "cr+");
    EXPECT_TRUE(db.WriteKey(TestPubKey(), PrivKeyOf("30020101")));
    EXPECT_FALSE(db.WriteKey(TestPubKey(), PrivKeyOf("30020102")));
    CPrivKey vchPrivKey;
    ASSERT_TRUE(db.Read(std::make_pair(std::string("key"), TestPubKey()), vchPrivKey));
    EXPECT_EQ(HexStr(vchPrivKey.begin(), vchPrivKey.end()), "30020101");
}

// Three records can exist for one public key: plain, old-form and encrypted. Writing the encrypted
// one normally erases the other two. If an encrypted record is already there, the write must fail
// before any erasure, or a refused call would still have destroyed the plain key.
TEST_F(WalletDBTest, CryptedKeyReplacesThePlainRecordsButNeverAnotherCryptedKey)
{
    const std::string strKeyKey = "036b6579" "21" + PUBKEY_HEX;
    const std::string strWKeyKey = "04776b6579" "21" + PUBKEY_HEX;
    const std::string strCKeyKey = "04636b6579" "21" + PUBKEY_HEX;
    const std::string strVersionKey = "0776657273696f6e";

    struct Case {
        const char* name;
        bool fCKeyBefore;
        bool fEraseUnencryptedKey;
        bool fResult;
        // Listed in the file's key order, which the comparison depends on: 03 6b... (key), 04
        // 63... (ckey), 04 77... (wkey), then 07... (version).
        std::vector<std::string> vKeysAfter;
    };
    const std::vector<Case> cases = {
        {"the plain and the old record go", false, true, true, {strCKeyKey, strVersionKey}},
        {"both stay when asked to", false, false, true, {strKeyKey, strCKeyKey, strWKeyKey, strVersionKey}},
        {"over an existing one: refused, nothing erased", true, true, false,
         {strKeyKey, strCKeyKey, strWKeyKey, strVersionKey}},
    };
    int nFile = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strFile = strprintf("ckey%d.dat", ++nFile);
        // The records are planted raw, so the starting state does not depend on the writers under
        // test.
        ASSERT_TRUE(WriteRawRecord(strFile, strKeyKey, "0430020101"));
        // An old-form record of the same key, as older clients wrote it.
        ASSERT_TRUE(WriteRawRecord(strFile, strWKeyKey, VERSION_80705 + "0430020101" + HexRepeat("00", 16) + "00"));
        if (c.fCKeyBefore) {
            ASSERT_TRUE(WriteRawRecord(strFile, strCKeyKey, "0401020304"));
        }
        {
            CWalletDB db(strFile);
            EXPECT_EQ(db.WriteCryptedKey(TestPubKey(), ParseHex("deadbeef"), c.fEraseUnencryptedKey), c.fResult);
        }
        const std::vector<RawRecord> vAfter = RawRecords(strFile);
        EXPECT_EQ(KeysOf(vAfter), c.vKeysAfter);
        for (const RawRecord& record : vAfter) {
            if (record.first == strCKeyKey) {
                // After a refusal the earlier value must still be there, not the one offered:
                // 01020304 rather than deadbeef.
                EXPECT_EQ(record.second, c.fCKeyBefore ? "0401020304" : "04deadbeef");
            }
        }
    }
}

// The overload without a number raises the global counter and uses the new value in the key. From
// 41 it takes 42, which is 2a in the key's 8-byte number.
TEST_F(WalletDBTest, NextAccountingEntryNumberFollowsTheHighestSeen)
{
    // A load saw entry 41 as the highest.
    nAccountingEntryNumber = 41;
    {
        CWalletDB db("wallet.dat", "cr+");
        EXPECT_TRUE(db.WriteAccountingEntry(TestEntry("bob", 3)));
    }
    EXPECT_EQ(nAccountingEntryNumber, 42u);
    EXPECT_EQ(KeysOf(RawRecords("wallet.dat")),
              (std::vector<std::string>{"07616365" "6e747279" "03626f62" "2a00000000000000", "0776657273696f6e"}));

    // On a fresh wallet the first entry is number 1.
    nAccountingEntryNumber = 0;
    {
        CWalletDB db("fresh.dat", "cr+");
        EXPECT_TRUE(db.WriteAccountingEntry(TestEntry("bob", 3)));
    }
    EXPECT_EQ(nAccountingEntryNumber, 1u);
}

TEST_F(WalletDBTest, CommentWithANulByteIsRefusedBeforeAnythingIsWritten)
{
    { CWalletDB db("wallet.dat", "cr+"); }
    // The file was created and closed just above, so this snapshot already holds the version
    // record and any later difference comes from the refused writes.
    const std::vector<RawRecord> vBefore = RawRecords("wallet.dat");
    nAccountingEntryNumber = 7;
    const unsigned int nUpdatedBefore = nWalletDBUpdated;

    CAccountingEntry entry = TestEntry("bob", 3);
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // NUL and be just "re". A NUL separates the comment from the notes in the stored form, so a
    // comment containing one could not be split correctly on reading.
    entry.strComment = std::string("re\0nt", 5);
    {
        CWalletDB db("wallet.dat");
        EXPECT_FALSE(db.WriteAccountingEntry(entry));
        EXPECT_FALSE(db.WriteAccountingEntry(8, entry));
    }
    // The refusal has to come before a number is taken; otherwise the counter would stand at 8
    // although no entry was stored.
    EXPECT_EQ(nAccountingEntryNumber, 7u);
    EXPECT_EQ(nWalletDBUpdated, nUpdatedBefore);
    EXPECT_EQ(RawRecords("wallet.dat"), vBefore);
}

// Entries are found by walking the file in key order from the account's first possible key. The
// name's length comes first in the key, so bob (03 626f62) and bobby (05 626f626279) are told
// apart by their first name byte, and shorter names come earlier.
TEST_F(WalletDBTest, AccountListingKeepsToTheAccountInKeyOrder)
{
    struct Stored {
        const char* pszAccount;
        uint64 nNumber;
        int64 nCreditDebit;
    };
    const std::vector<Stored> vStored = {
        {"bob", 1, 10}, {"bobby", 2, 1000}, {"bob", 256, 20}, {"", 3, 5}, {"al", 4, 7}, {"bob", 5, 40},
    };
    {
        CWalletDB db("wallet.dat", "cr+");
        // Records of other kinds on both sides of the entries.
        ASSERT_TRUE(db.WriteName("1BobAddr", "bob"));
        ASSERT_TRUE(db.WriteAccount("bob", CAccount()));
        for (const Stored& stored : vStored) {
            // The entry number doubles as the order position, so the listing can be checked for
            // pairing each value with its own key.
            CAccountingEntry entry = TestEntry(stored.pszAccount, (int64)stored.nNumber);
            entry.nCreditDebit = stored.nCreditDebit;
            ASSERT_TRUE(db.WriteAccountingEntry(stored.nNumber, entry));
        }
    }

    struct Case {
        const char* name;
        std::string strAccount;
        // (account, number) in the order listed.
        std::vector<std::pair<std::string, uint64> > vListed;
        int64 nSum;
    };
    // The sums follow from the stored amounts: bob has 10 + 20 + 40 = 70, and "*", which selects
    // all accounts, gives 10 + 1000 + 20 + 5 + 7 + 40 = 1082.
    const std::vector<Case> cases = {
        // 256 is 00 01 ..., which sorts before 01 00 ...
        {"bob beside bobby, 256 before 1", "bob", {{"bob", 256}, {"bob", 1}, {"bob", 5}}, 70},
        {"bobby", "bobby", {{"bobby", 2}}, 1000},
        {"the default account", "", {{"", 3}}, 5},
        {"an account without entries", "carol", {}, 0},
        {"every account, shorter names first",
         "*",
         {{"", 3}, {"al", 4}, {"bob", 256}, {"bob", 1}, {"bob", 5}, {"bobby", 2}},
         1082},
    };
    CWalletDB db("wallet.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<CAccountingEntry> entries;
        db.ListAccountCreditDebit(c.strAccount, entries);
        std::vector<std::pair<std::string, uint64> > vListed;
        for (const CAccountingEntry& entry : entries) {
            vListed.push_back(std::make_pair(entry.strAccount, entry.nEntryNumber));
            EXPECT_EQ(entry.nOrderPos, (int64)entry.nEntryNumber);
            EXPECT_EQ(entry.strComment, "rent");
            // The order position was stored as a note behind the comment. Reading moves it to its
            // field and strips it from both the comment and the map.
            EXPECT_TRUE(entry.mapNotes.empty());
        }
        EXPECT_EQ(vListed, c.vListed);
        EXPECT_EQ(db.GetAccountCreditDebit(c.strAccount), c.nSum);
    }
}

// The value holds the 4-byte version and ends there, so decoding fails at the amount that should
// follow. The exception must reach the caller, and the cursor has to be closed on that way out
// too.
TEST_F(WalletDBTest, UndecodableEntryThrowsOutOfTheListingAndClosesTheCursor)
{
    // Entry 1 of bob with a value cut short, and a record after it.
    ASSERT_TRUE(WriteRawRecord("wallet.dat", "07616365" "6e747279" "03626f62" "0100000000000000", VERSION_80705));
    CWalletDB db("wallet.dat");
    // Taken with the database already open, so locks that belong to the open handle count on both
    // sides of the comparison.
    const unsigned int nLocksBefore = HeldLocks();
    std::list<CAccountingEntry> entries;
    EXPECT_THROW(db.ListAccountCreditDebit("bob", entries), std::ios_base::failure);
    // A cursor left open would hold its page and stall the next writer.
    ASSERT_EQ(HeldLocks(), nLocksBefore);
    EXPECT_TRUE(db.WriteAccountingEntry(2, TestEntry("bob", 2)));
}

// The cases run in order on one database and build on each other: EraseName removes what WriteName
// stored, the second WriteKey is refused because the first one succeeded, and WriteCryptedKey
// finds that plain key to erase. Reordering them changes what is tested.
TEST_F(WalletDBTest, WritersCountTheChangesTheFlushWaitsFor)
{
    struct Case {
        const char* name;
        std::function<void(CWalletDB&)> op;
        // The count goes by calls, not by records changed: a refused WriteKey still counts 1, and
        // WriteCryptedKey counts 1 although it also erases. The version, account and accounting
        // entry writers count 0.
        unsigned int nCounted;
    };
    const std::vector<Case> cases = {
        {"WriteName", [](CWalletDB& db) { db.WriteName("a", "b"); }, 1},
        {"EraseName", [](CWalletDB& db) { db.EraseName("a"); }, 1},
        {"WriteTx", [](CWalletDB& db) { db.WriteTx(TestHash(), TestWalletTx()); }, 1},
        {"EraseTx", [](CWalletDB& db) { db.EraseTx(TestHash()); }, 1},
        {"WriteKey", [](CWalletDB& db) { db.WriteKey(TestPubKey(), PrivKeyOf("30020101")); }, 1},
        {"WriteKey refused", [](CWalletDB& db) { db.WriteKey(TestPubKey(), PrivKeyOf("30020101")); }, 1},
        {"WriteCryptedKey with its erasures",
         [](CWalletDB& db) { db.WriteCryptedKey(TestPubKey(), ParseHex("deadbeef")); }, 1},
        {"WriteMasterKey", [](CWalletDB& db) { db.WriteMasterKey(1, CMasterKey()); }, 1},
        {"WriteCScript", [](CWalletDB& db) { db.WriteCScript(uint160(1), CScript()); }, 1},
        {"WriteDefaultKey", [](CWalletDB& db) { db.WriteDefaultKey(TestPubKey()); }, 1},
        {"WritePool", [](CWalletDB& db) { db.WritePool(1, CKeyPool()); }, 1},
        {"ErasePool", [](CWalletDB& db) { db.ErasePool(1); }, 1},
        {"WriteBestBlock", [](CWalletDB& db) { db.WriteBestBlock(CBlockLocator()); }, 1},
        {"WriteOrderPosNext", [](CWalletDB& db) { db.WriteOrderPosNext(1); }, 1},
        {"WriteSetting", [](CWalletDB& db) { db.WriteSetting("x", 1); }, 1},
        {"EraseSetting", [](CWalletDB& db) { db.EraseSetting("x"); }, 1},
        {"WriteMinVersion", [](CWalletDB& db) { db.WriteMinVersion(60000); }, 0},
        {"WriteVersion", [](CWalletDB& db) { db.WriteVersion(60000); }, 0},
        {"WriteAccount", [](CWalletDB& db) { db.WriteAccount("bob", CAccount()); }, 0},
        {"WriteAccountingEntry", [](CWalletDB& db) { db.WriteAccountingEntry(TestEntry("bob", 1)); }, 0},
    };
    CWalletDB db("wallet.dat", "cr+");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned int nBefore = nWalletDBUpdated;
        c.op(db);
        // The difference is taken per case, so the counter's starting value does not matter.
        EXPECT_EQ(nWalletDBUpdated - nBefore, c.nCounted);
    }
}
