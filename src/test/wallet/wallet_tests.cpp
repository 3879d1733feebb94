// The stored forms of the wallet's transactions and accounting entries (the
// notes that carry their bookkeeping fields, records of older clients), and
// the wallet object on a file of its own: its key records, the key pool and
// its indexes, format levels, and encryption with the files it leaves.
#include "wallet/wallet.h"

#include "chain/merkle.h"
#include "chain/miner.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/wallet.h"
#include "wallet/crypter.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Serializes hand-made records and reads them back to pin down their exact stored fields, then
// drives wallets on files of their own and compares what is in memory with the records read back
// from the file and with the debug log. Many tests loop over a table of cases. Some tables build a
// new file for each row, while others run on one wallet, so that a row starts from the state the
// row before it left. Failures and clock readings are injected through global function pointers.
// The expected index ranges follow from a "-keypool" of 5 in the fixture: a refill holds six keys,
// a whole new pool five.
template <typename T>
CDataStream Stored(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << obj;
    return ss;
}

// The notes as a stored "tx" value holds them.
NoteMap StoredNotes(const CWalletTx& wtx)
{
    // Reads just the leading fields, in the order they are stored: the transaction, its supporting
    // transactions, the notes. What follows the notes stays unread in the stream, so this shows
    // the raw notes before CWalletTx takes its own fields out of them.
    CDataStream ss = Stored(wtx);
    CMerkleTx txMerkle;
    std::vector<CMerkleTx> vtxSupporting;
    NoteMap mapStored;
    ss >> txMerkle >> vtxSupporting >> mapStored;
    return mapStored;
}

// A "tx" value in the older form: notes without "spent", then the flags.
CDataStream OlderStoredTx(const NoteMap& mapNotes, char fAnySpent)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    // The casts choose the stored width: four bytes for each unsigned int, one for each char. A
    // plain 0 would be written as an int, and a flag of the wrong width would shift what the
    // reader takes for the any-spent byte.
    ss << CMerkleTx(ThreeOutputTx()) << std::vector<CMerkleTx>() << mapNotes
       << std::vector<std::pair<std::string, std::string> >() << (unsigned int)0 << (unsigned int)0 << (char)0
       << fAnySpent;
    return ss;
}

} // namespace

TEST(WalletTxTest, BookkeepingFieldsTravelInTheStoredNotesOnly)
{
    // mapStoredExtra holds the notes expected in the stored form beyond the ordinary "comment"
    // note.
    struct Case {
        const char* name;
        std::vector<char> vfSpent;
        std::string strFromAccount;
        int64 nOrderPos;
        unsigned int nTimeSmart;
        NoteMap mapStoredExtra;
    };
    // Flags become one digit for each output, so {1, 0, 1} is stored as "101". "fromaccount" and
    // "spent" are stored even when empty, while "n" is left out at position -1 and "timesmart" at
    // 0. The last case takes 4000000000, which is above 2147483647 and would come back wrong
    // through a signed 32-bit parse.
    const std::vector<Case> cases = {
        {"spent flags, an account, a position", {1, 0, 1}, "bob", 7, 0,
         {{"fromaccount", "bob"}, {"n", "7"}, {"spent", "101"}}},
        {"nothing spent known, unordered, a smart time", {}, "", -1, 1400000000,
         {{"fromaccount", ""}, {"spent", ""}, {"timesmart", "1400000000"}}},
        {"a smart time past the signed range", {0}, "", 0, 4000000000u,
         {{"fromaccount", ""}, {"n", "0"}, {"spent", "0"}, {"timesmart", "4000000000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWalletTx wtx(nullptr, ThreeOutputTx());
        wtx.mapNotes["comment"] = "hi";
        wtx.vfSpent = c.vfSpent;
        wtx.strFromAccount = c.strFromAccount;
        wtx.nOrderPos = c.nOrderPos;
        wtx.nTimeSmart = c.nTimeSmart;

        // The expected map is the bookkeeping notes plus the one ordinary note. Comparing whole
        // maps also catches a note that should not have been stored.
        NoteMap mapExpected = c.mapStoredExtra;
        mapExpected["comment"] = "hi";
        EXPECT_EQ(StoredNotes(wtx), mapExpected);
        // Writing left the notes in memory as they were.
        EXPECT_EQ(wtx.mapNotes, (NoteMap{{"comment", "hi"}}));

        CDataStream ss = Stored(wtx);
        CWalletTx wtxRead;
        ss >> wtxRead;
        // An empty stream shows that reading took exactly as many bytes as writing produced.
        EXPECT_TRUE(ss.empty());
        // The bookkeeping notes must be taken out again on reading. Left in the map, they would
        // show up beside the user's own notes.
        EXPECT_EQ(wtxRead.mapNotes, (NoteMap{{"comment", "hi"}}));
        EXPECT_EQ(wtxRead.vfSpent, c.vfSpent);
        EXPECT_EQ(wtxRead.strFromAccount, c.strFromAccount);
        EXPECT_EQ(wtxRead.nOrderPos, c.nOrderPos);
        EXPECT_EQ(wtxRead.nTimeSmart, c.nTimeSmart);
    }
}

TEST(WalletTxTest, OlderRecordWithoutSpentNotesAppliesTheAnySpentByteToEveryOutput)
{
    struct Case {
        const char* name;
        char fAnySpent;
        std::vector<char> vfSpent;
    };
    // The older record knows only whether something was spent, so one byte has to stand for all
    // three outputs: 1 gives {1, 1, 1} and 0 gives {0, 0, 0}.
    const std::vector<Case> cases = {
        {"an output was spent", 1, {1, 1, 1}},
        {"none was", 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Older clients also kept "version" among the notes.
        CDataStream ss = OlderStoredTx({{"version", "1"}, {"to", "carol"}}, c.fAnySpent);
        CWalletTx wtx;
        ss >> wtx;
        // "version" is dropped and "to" is kept. The notes that the older form lacks give the
        // defaults: an empty account, position -1 and smart time 0.
        EXPECT_EQ(wtx.vfSpent, c.vfSpent);
        EXPECT_EQ(wtx.mapNotes, (NoteMap{{"to", "carol"}}));
        EXPECT_EQ(wtx.strFromAccount, "");
        EXPECT_EQ(wtx.nOrderPos, -1);
        EXPECT_EQ(wtx.nTimeSmart, 0u);
    }
}

TEST(WalletTxTest, ReadingStartsFromAFreshRecord)
{
    CWalletTx wtx;
    // Any non-null address will do here. It is compared and never followed, and reading must set
    // it back to null.
    wtx.pwallet = reinterpret_cast<const CWallet*>(&wtx);
    wtx.mapNotes["stale"] = "x";
    // Four flags for a transaction of three outputs: a read that merged into the old vector
    // instead of replacing it would leave a fourth entry behind.
    wtx.vfSpent = {1, 1, 1, 1};
    wtx.nOrderPos = 9;
    wtx.nTimeSmart = 5;
    // The cached sums and their known flags belong to the previous contents. If they outlived the
    // read, the new record would answer with the old record's amounts.
    wtx.fDebitKnown = true;
    wtx.nDebitSum = 100;
    wtx.fAvailableKnown = true;

    CDataStream ss = OlderStoredTx({}, 0);
    ss >> wtx;
    EXPECT_EQ(wtx.pwallet, nullptr);
    EXPECT_TRUE(wtx.mapNotes.empty());
    EXPECT_EQ(wtx.vfSpent, (std::vector<char>{0, 0, 0}));
    EXPECT_EQ(wtx.nOrderPos, -1);
    EXPECT_EQ(wtx.nTimeSmart, 0u);
    EXPECT_FALSE(wtx.fDebitKnown);
    EXPECT_EQ(wtx.nDebitSum, 0);
    EXPECT_FALSE(wtx.fAvailableKnown);
}

TEST(OrderPosTest, PositionIsTheSignedDecimalOfNote)
{
    struct Case {
        const char* name;
        NoteMap mapNotes;
        int64 nOrderPos;
    };
    // Parsing skips leading blanks, takes a sign and stops at the first character that is not a
    // digit, so "  -5x" gives -5 and "abc" gives 0. A missing note gives -1, which keeps
    // "unordered" apart from position 0. 9000000000 does not fit 32 bits and needs the int64
    // parse.
    const std::vector<Case> cases = {
        {"no note", {{"comment", "12"}}, -1},
        {"a number", {{"n", "12"}}, 12},
        {"blanks, a sign and trailing text", {{"n", "  -5x"}}, -5},
        {"no number", {{"n", "abc"}}, 0},
        {"a large one", {{"n", "9000000000"}}, 9000000000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteMap mapNotes = c.mapNotes;
        // 77 is a value no case expects, so a ReadOrderPos that left its output untouched would
        // fail, above all in the case without a note.
        int64 nOrderPos = 77;
        ReadOrderPos(nOrderPos, mapNotes);
        EXPECT_EQ(nOrderPos, c.nOrderPos);
    }

    NoteMap mapNotes;
    // Only -1 means unordered and writes no note. Other negative positions are written like any
    // number, as -3 shows.
    WriteOrderPos(-1, mapNotes);
    EXPECT_TRUE(mapNotes.empty());
    WriteOrderPos(-3, mapNotes);
    EXPECT_EQ(mapNotes, (NoteMap{{"n", "-3"}}));
}

TEST(AccountingEntryTest, NotesAndExtraBytesRideAfterTheCommentsNul)
{
    CAccountingEntry entry;
    entry.strAccount = "bob";
    entry.nCreditDebit = 5;
    entry.nTime = 6;
    entry.strOtherAccount = "alice";
    entry.strComment = "rent";
    entry.mapNotes["x"] = "y";
    entry.nOrderPos = 3;
    // Bytes after the notes that this client does not interpret. They have to survive a read and a
    // write unchanged.
    entry.vExtra = {'z', 'z'};

    CDataStream ss = Stored(entry);
    // The stored comment: rent, a NUL, the notes (n = 3, x = y), then zz.
    CDataStream ssCopy = ss;
    // The fields are read one by one from a copy, because reading consumes the stream and the
    // original is still needed for the real read below.
    int nVersion;
    int64 nCreditDebit, nTime;
    std::string strOtherAccount, strStoredComment;
    ssCopy >> nVersion >> nCreditDebit >> nTime >> strOtherAccount >> strStoredComment;
    // After the NUL, 02 is the number of notes, and each string has its length in front: 016e is
    // the one byte "n", 0133 the one byte "3". The map is sorted, so "n" comes before "x". The
    // final 7a7a has no length of its own and runs to the end of the comment.
    EXPECT_EQ(HexStr(strStoredComment.begin(), strStoredComment.end()),
              "72656e74" "00" "02" "016e" "0133" "0178" "0179" "7a7a");
    // The entry in memory is as it was.
    EXPECT_EQ(entry.strComment, "rent");
    EXPECT_EQ(entry.mapNotes, (NoteMap{{"x", "y"}}));

    CAccountingEntry entryRead;
    ss >> entryRead;
    // Reading cuts the comment at the NUL, so that neither the notes nor the extra bytes show up
    // in the text the user sees.
    EXPECT_EQ(entryRead.strComment, "rent");
    EXPECT_EQ(entryRead.mapNotes, (NoteMap{{"x", "y"}}));
    EXPECT_EQ(entryRead.nOrderPos, 3);
    EXPECT_EQ(entryRead.vExtra, (std::vector<char>{'z', 'z'}));
    EXPECT_EQ(entryRead.nCreditDebit, 5);
    EXPECT_EQ(entryRead.strOtherAccount, "alice");
    // The account and number come from the record's key, not the value.
    EXPECT_EQ(entryRead.strAccount, "");

    // An entry of an older client: a plain comment, no position.
    CDataStream ssOld(STREAM_DISK, CLIENT_VERSION_NUMBER);
    // The casts matter: credit and time are stored as eight bytes each, while the leading number
    // is a plain int of four. Without a NUL the whole string is the comment.
    ssOld << 60000 << (int64)5 << (int64)6 << std::string("alice") << std::string("old rent");
    CAccountingEntry entryOld;
    ssOld >> entryOld;
    EXPECT_EQ(entryOld.strComment, "old rent");
    EXPECT_EQ(entryOld.nOrderPos, -1);
    EXPECT_TRUE(entryOld.mapNotes.empty());
    EXPECT_TRUE(entryOld.vExtra.empty());
}

namespace {

typedef std::vector<unsigned char> Bytes;

// Both ends are included. When nLast is below nFirst the set is empty, and the case of a new pool
// of no keys relies on that: Range(2, 1) holds nothing.
std::set<int64> Range(int64 nFirst, int64 nLast)
{
    std::set<int64> set;
    for (int64 n = nFirst; n <= nLast; n++)
        set.insert(n);
    return set;
}

// Takes the set by value, so the caller's set stays as it was and the result can be used inside an
// expectation.
std::set<int64> With(std::set<int64> set, int64 n)
{
    set.insert(n);
    return set;
}

// Removes the argument altogether, so that the wallet falls back to its built-in default. An empty
// value would still count as a given argument. The lock guards the map that other threads may
// read.
void UnsetArg(const std::string& strArg)
{
    LOCK(cs_args);
    mapArgs.erase(strArg);
}

// Reads the record through a database handle of its own, so the answer comes from the file and not
// from the wallet object. When the record is missing the test is marked failed with the index, and
// a default key comes back.
CPubKey StoredPoolKey(const std::string& strFile, int64 nIndex)
{
    CWalletDB walletdb(strFile);
    CKeyPool keypool;
    EXPECT_TRUE(walletdb.ReadPool(nIndex, keypool)) << nIndex;
    return keypool.vchPubKey;
}

// The ids of the keys that the file's records of this kind are keyed by.
std::set<CKeyID> KeyIdsOfRecords(const std::string& strFile, const std::string& strKind)
{
    std::set<CKeyID> setIds;
    for (const RawRecord& record : RecordsOfKind(strFile, strKind)) {
        // A raw record holds its key as hex. For the kinds asked for here, what follows the kind
        // name is a serialized public key, which the stream decodes.
        Bytes vch = ParseHex(record.first);
        CDataStream ss((const char*)vch.data(), (const char*)vch.data() + vch.size(), STREAM_DISK,
                       CLIENT_VERSION_NUMBER);
        CPubKey pubkey;
        ss >> pubkey;
        setIds.insert(pubkey.GetID());
    }
    return setIds;
}

// Only the presence of the setting is tested, since its value plays no part in the format level
// checks.
bool HasAddrIncoming(const std::string& strFile)
{
    CWalletDB walletdb(strFile);
    return walletdb.Exists(std::make_pair(std::string("setting"), std::string("addrIncoming")));
}

// 0 without the record.
int StoredMinVersion(const std::string& strFile)
{
    CWalletDB walletdb(strFile);
    int nVersion = 0;
    return walletdb.Read(std::string("minversion"), nVersion) ? nVersion : 0;
}

// The id must be an unsigned int. It is part of the serialized database key, and a type of another
// width would look up a different record.
CMasterKey StoredMasterKey(const std::string& strFile, unsigned int nId)
{
    CWalletDB walletdb(strFile);
    CMasterKey kMasterKey;
    EXPECT_TRUE(walletdb.Read(std::make_pair(std::string("mkey"), nId), kMasterKey));
    return kMasterKey;
}

// Compares the fields one by one, the byte vectors as hex, so that a failure prints readable
// values.
void ExpectSameMasterKey(const CMasterKey& a, const CMasterKey& b)
{
    EXPECT_EQ(HexStr(a.vchCryptedKey), HexStr(b.vchCryptedKey));
    EXPECT_EQ(HexStr(a.vchSalt), HexStr(b.vchSalt));
    EXPECT_EQ(a.nDerivationMethod, b.nDerivationMethod);
    EXPECT_EQ(a.nDeriveIterations, b.nDeriveIterations);
}

// Whether no index appears twice.
bool AllDistinct(const std::vector<int64>& v)
{
    return std::set<int64>(v.begin(), v.end()).size() == v.size();
}

// Sets a seam while it lives.
template <typename F>
class SeamGuard
{
public:
    // pfnSaved takes its copy from pfnIn in the initializer list, before the body overwrites the
    // pointer. Swapping the two would save the test function and never bring the real one back.
    SeamGuard(F& pfnIn, F pfnTest) : pfn(pfnIn), pfnSaved(pfnIn) { pfn = pfnTest; }
    // Runs on every way out of the scope, also when an ASSERT returns early, so that a replaced
    // function cannot leak into a later test.
    ~SeamGuard() { pfn = pfnSaved; }

    // A copy would restore the pointer a second time, possibly after another guard had set it.
    SeamGuard(const SeamGuard&) = delete;
    SeamGuard& operator=(const SeamGuard&) = delete;

private:
    // A reference to the global pointer itself, so that assigning to it changes what the wallet
    // code calls. The pointer must outlive the guard.
    F& pfn;
    F pfnSaved;
};

// Stands for an encryption of the master key that fails. The output is left untouched, as nothing
// was produced.
bool FailingEncryptMasterKey(const SecurePassphrase&, const SecureBytes&, CMasterKey&)
{
    return false;
}

// A null transaction is how a failed begin looks to the caller.
DbTxn* NoTxnBegin(DbEnv*, u_int32_t)
{
    return nullptr;
}

// A rename reports success as 0, so any other number is a failure. The files stay as they are.
int FailingRename(DbEnv*, const std::string&, const std::string&)
{
    return EIO;
}

} // namespace

//
// Key records
//

TEST_F(FileWalletTest, AddedKeysAndScriptsAreWrittenLoadedOnesAreNot)
{
    CKey keyAdded, keyLoaded, keyAfter, keyLoadedCrypted;
    keyAdded.MakeNewKey(true);
    keyLoaded.MakeNewKey(false);
    keyAfter.MakeNewKey(true);
    keyLoadedCrypted.MakeNewKey(true);
    const CScript script = CScript() << OP_1;
    // The steps run in order on one wallet, and nRecords is the running total of that kind in the
    // file after the step, not what the step added.
    struct Step {
        const char* name;
        std::function<bool()> action;
        bool fResult;
        const char* pszKind;
        size_t nRecords;
    };
    // A loaded key or script is taken to be in the file already, so loading changes memory and
    // leaves the count alone: "key" stays at 1 after LoadKey, and "ckey" at 8 after
    // LoadCryptedKey. Encryption writes both keys known so far, the loaded one included, and five
    // pool keys, which makes 7. The key added after that is the eighth.
    const std::vector<Step> steps = {
        {"a key", [&] { return pwallet->AddKey(keyAdded); }, true, "key", 1},
        {"a key that is not valid", [&] { return pwallet->AddKeyPubKey(CKey(), keyAfter.GetPubKey()); }, false, "key",
         1},
        {"a loaded key", [&] { return pwallet->LoadKey(keyLoaded, keyLoaded.GetPubKey()); }, true, "key", 1},
        {"a script", [&] { return pwallet->AddCScript(script); }, true, "cscript", 1},
        {"the script again, never replaced", [&] { return pwallet->AddCScript(script); }, false, "cscript", 1},
        {"the default key", [&] { return pwallet->SetDefaultKey(keyAdded.GetPubKey()); }, true, "defaultkey", 1},
        // Both keys and the five of the new pool.
        {"encryption", [&] { return pwallet->EncryptWallet("phrase") && pwallet->Unlock("phrase"); }, true, "ckey",
         7},
        {"a key, encrypted", [&] { return pwallet->AddKey(keyAfter); }, true, "ckey", 8},
        {"a loaded encrypted key",
         [&] { return pwallet->LoadCryptedKey(keyLoadedCrypted.GetPubKey(), Bytes(48, 1)); }, true, "ckey", 8},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The action has to run before the records are counted, and its result is checked as well,
        // because a refused key must also leave the file alone.
        EXPECT_EQ(s.action(), s.fResult);
        EXPECT_EQ(RecordsOfKind(strFile, s.pszKind).size(), s.nRecords);
    }
    EXPECT_TRUE(RecordsOfKind(strFile, "key").empty());
    EXPECT_EQ(KeyIdsOfRecords(strFile, "ckey").count(keyAfter.GetPubKey().GetID()), 1u);
    // Only presence is asked of this key. Its encrypted secret is 48 filler bytes, so there is
    // nothing to decrypt.
    EXPECT_TRUE(pwallet->HaveKey(keyLoadedCrypted.GetPubKey().GetID()));
    EXPECT_EQ(pwallet->GetDefaultKey(), keyAdded.GetPubKey());
    EXPECT_TRUE(pwallet->HaveCScript(CScriptID(Hash160(script))));
    CKey keyOut;
    // The encryption step left the wallet unlocked, which GetKey needs to decrypt the secret
    // again.
    EXPECT_TRUE(pwallet->GetKey(keyAfter.GetPubKey().GetID(), keyOut));
    EXPECT_TRUE(keyOut == keyAfter);
}

TEST(FilelessWalletTest, KeepsItsKeysInMemoryWithoutAPool)
{
    StillCalibrationClock clock;
    CWallet wallet;
    CKey key;
    key.MakeNewKey(true);
    EXPECT_TRUE(wallet.AddKey(key));
    // A refill fails without a file to keep the pool records in. Asking for a key still works: the
    // unlocked wallet makes a new one on the spot, holds it, and the pool size stays 0.
    EXPECT_FALSE(wallet.TopUpKeyPool());
    CPubKey vchKey;
    EXPECT_TRUE(wallet.GetKeyFromPool(vchKey, false));
    EXPECT_TRUE(wallet.HaveKey(vchKey.GetID()));
    EXPECT_EQ(wallet.GetKeyPoolSize(), 0u);

    // Encryption has no records to write here, yet it must replace the keys in memory and leave
    // the wallet locked, just as with a file.
    EXPECT_TRUE(wallet.EncryptWallet("phrase"));
    EXPECT_TRUE(wallet.IsLocked());
    EXPECT_TRUE(wallet.Unlock("phrase"));
    CKey keyOut;
    EXPECT_TRUE(wallet.GetKey(key.GetPubKey().GetID(), keyOut));
    EXPECT_TRUE(keyOut == key);
}

//
// Key pool
//

class KeyPoolTest : public FileWalletTest
{
};

TEST_F(KeyPoolTest, RefillHoldsKeypoolPlusOneKeysAndANewPoolComesAboveThem)
{
    // nRefilled is the pool size after a refill, one more than "-keypool". nNew is the size of a
    // whole new pool, exactly "-keypool". A negative value counts as 0, so even then a refill
    // provides one key.
    struct Case {
        const char* name;
        const char* pszKeypool;
        int64 nRefilled;
        int64 nNew;
    };
    const std::vector<Case> cases = {
        {"the default of 100", nullptr, 101, 100},
        {"5", "5", 6, 5},
        {"0", "0", 1, 0},
        {"negative", "-3", 1, 0},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pszKeypool)
            ForceSetArg("-keypool", c.pszKeypool);
        else
            UnsetArg("-keypool");
        // Each case gets its own file, so the indexes start at 1 every time.
        const std::string strCaseFile = strprintf("pool%d.dat", ++nCase);
        std::unique_ptr<CWallet> pw = NewFileWallet(strCaseFile);

        DebugLogTail log;
        ASSERT_TRUE(pw->TopUpKeyPool());
        EXPECT_EQ(pw->setKeyPool, Range(1, c.nRefilled));
        EXPECT_EQ(StoredPoolIndexes(strCaseFile), Range(1, c.nRefilled));
        // Every pool key is a full wallet key too, so there are as many "key" records as pool
        // entries.
        EXPECT_EQ(RecordsOfKind(strCaseFile, "key").size(), (size_t)c.nRefilled);
        // In a fresh file the last index added equals the pool size, which is why the same number
        // appears twice in the expected text.
        EXPECT_NE(log.Read().find(strprintf("keypool added key %lld, size=%lld\n", c.nRefilled, c.nRefilled)),
                  std::string::npos);
        std::set<CKeyID> setIds;
        pw->GetAllReserveKeys(setIds);
        EXPECT_EQ(setIds.size(), (size_t)c.nRefilled);

        // Above every index seen: never 1 again.
        ASSERT_TRUE(pw->NewKeyPool());
        // With 5, the refill holds 1 to 6 and the new pool 7 to 11. With 0, the range is 2 to 1,
        // the empty set: the old pool is gone and nothing takes its place.
        EXPECT_EQ(pw->setKeyPool, Range(c.nRefilled + 1, c.nRefilled + c.nNew));
        EXPECT_EQ(StoredPoolIndexes(strCaseFile), Range(c.nRefilled + 1, c.nRefilled + c.nNew));
        EXPECT_NE(log.Read().find(strprintf("CWallet::NewKeyPool wrote %lld new keys\n", c.nNew)), std::string::npos);
    }
}

TEST_F(KeyPoolTest, ReservationTakesTheSmallestIndexAndAKeptOneNeverComesBack)
{
    // The clock is set by hand, so that the time stored with each pool key is known.
    SetMockTime(1400000000);
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    // Ten minutes later the oldest time must still be that of the stored keys. An answer taken
    // from the present clock would differ by 600.
    SetMockTime(1400000600);
    EXPECT_EQ(pwallet->GetOldestKeyPoolTime(), 1400000000);

    int64 nIndex;
    CKeyPool keypool;
    pwallet->ReserveKeyFromKeyPool(nIndex, keypool);
    EXPECT_EQ(nIndex, 1);
    EXPECT_EQ(keypool.nTime, 1400000000);
    EXPECT_TRUE(pwallet->HaveKey(keypool.vchPubKey.GetID()));
    // A reservation removes the index from the set in memory only. This keeps it from being handed
    // out twice while the record is still there to return to.
    EXPECT_EQ(pwallet->setKeyPool, Range(2, 6));
    // Reserved, the record stays; kept, it goes and the key stays.
    EXPECT_EQ(StoredPoolIndexes(strFile), Range(1, 6));
    pwallet->KeepKey(1);
    EXPECT_EQ(StoredPoolIndexes(strFile), Range(2, 6));
    EXPECT_TRUE(pwallet->HaveKey(keypool.vchPubKey.GetID()));

    // Five keys, 2 to 6, are left, so a refill to six adds just one. It takes index 7 and does not
    // fill the gap at 1.
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    EXPECT_EQ(pwallet->setKeyPool, Range(2, 7));
    pwallet->ReserveKeyFromKeyPool(nIndex, keypool);
    EXPECT_EQ(nIndex, 2);
    // Returning puts the index back into the set. Its record never left the file, so nothing has
    // to be written again.
    pwallet->ReturnKey(2);
    EXPECT_EQ(pwallet->setKeyPool, Range(2, 7));
    EXPECT_EQ(StoredPoolIndexes(strFile), Range(2, 7));
}

TEST_F(KeyPoolTest, ReserveKeyReturnsItsIndexUnlessKept)
{
    for (bool fKeep : {false, true}) {
        SCOPED_TRACE(fKeep ? "kept" : "not kept");
        const std::string strCaseFile = fKeep ? "kept.dat" : "returned.dat";
        std::unique_ptr<CWallet> pw = NewFileWallet(strCaseFile);
        ASSERT_TRUE(pw->TopUpKeyPool());

        DebugLogTail log;
        CPubKey vchFirst, vchAgain;
        {
            // The inner scope ends the life of the reserve key before the checks below, because
            // its destructor is what returns an index that was not kept.
            CReserveKey reservekey(pw.get());
            ASSERT_TRUE(reservekey.GetReservedKey(vchFirst));
            // A second request on the same object gives the same key and does not reserve another
            // index.
            ASSERT_TRUE(reservekey.GetReservedKey(vchAgain));
            EXPECT_EQ(vchAgain, vchFirst);
            EXPECT_EQ(pw->setKeyPool.count(1), 0u);
            EXPECT_EQ(StoredPoolKey(strCaseFile, 1), vchFirst);
            if (fKeep)
                reservekey.KeepKey();
        }
        EXPECT_EQ(pw->setKeyPool.count(1), fKeep ? 0u : 1u);
        EXPECT_EQ(StoredPoolIndexes(strCaseFile).count(1), fKeep ? 0u : 1u);
        EXPECT_NE(log.Read().find(fKeep ? "keypool keep 1\n" : "keypool return 1\n"), std::string::npos);
        // Once the key is kept its record is erased, so it can be read back only in the returned
        // case.
        if (!fKeep) {
            EXPECT_EQ(StoredPoolKey(strCaseFile, 1), vchFirst);
        }
    }
}

TEST_F(KeyPoolTest, LockedWalletWithAnEmptyPoolFallsBackToTheDefaultKey)
{
    // With a "-keypool" of 0 the new pool made by encryption has no keys, which gives a locked
    // wallet with an empty pool right away.
    ForceSetArg("-keypool", "0");
    // The key is made while the wallet is still plain, since a locked wallet cannot add new ones.
    // It becomes the default key only inside the loop.
    const CPubKey vchDefault = pwallet->GenerateNewKey();
    ASSERT_TRUE(pwallet->EncryptWallet("phrase"));
    ASSERT_TRUE(pwallet->IsLocked());
    ASSERT_TRUE(pwallet->setKeyPool.empty());

    // The two pool calls differ only in the reuse flag given to GetKeyFromPool. A reserve key has
    // no such flag: it falls back to the default key by itself and logs a warning.
    enum Call { POOL_REUSE, POOL_NO_REUSE, RESERVE_KEY };
    struct Case {
        const char* name;
        bool fDefaultKey;
        Call call;
        bool fResult;
    };
    const std::vector<Case> cases = {
        {"from the pool, reuse allowed", true, POOL_REUSE, true},
        {"from the pool, no reuse", true, POOL_NO_REUSE, false},
        {"a reserve key", true, RESERVE_KEY, true},
        {"from the pool, reuse allowed, no default key", false, POOL_REUSE, false},
        {"a reserve key, no default key", false, RESERVE_KEY, false},
    };
    const char* const pszWarning =
        "CReserveKey::GetReservedKey(): Warning: Using default key instead of a new key, top up your keypool!";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty public key stands for having no default key. It is set anew in each case, as
        // the cases share one wallet.
        ASSERT_TRUE(pwallet->SetDefaultKey(c.fDefaultKey ? vchDefault : CPubKey()));
        DebugLogTail log;
        CPubKey vchKey;
        if (c.call == RESERVE_KEY) {
            CReserveKey reservekey(pwallet.get());
            EXPECT_EQ(reservekey.GetReservedKey(vchKey), c.fResult);
        } else {
            EXPECT_EQ(pwallet->GetKeyFromPool(vchKey, c.call == POOL_REUSE), c.fResult);
        }
        if (c.fResult) {
            EXPECT_EQ(vchKey, vchDefault);
        }
        EXPECT_EQ(log.Read().find(pszWarning) != std::string::npos, c.call == RESERVE_KEY && c.fResult);
        // By now the reserve key is destroyed. The default key it gave out did not come from the
        // pool, so nothing may be put into the pool on its return.
        EXPECT_TRUE(pwallet->setKeyPool.empty());
    }
    // With no pool key to take a time from, the oldest time is the present one.
    EXPECT_EQ(pwallet->GetOldestKeyPoolTime(), GetTime());
}

TEST_F(KeyPoolTest, ReservationHeldThroughALockedDrainKeepsItsRecord)
{
    // The encryption leaves a pool of 1 to 5. The first reservation below happens unlocked and
    // refills it to six keys first, so the highest index before the drain is 6.
    ASSERT_TRUE(pwallet->EncryptWallet("phrase"));
    ASSERT_TRUE(pwallet->Unlock("phrase"));
    DebugLogTail log;

    // As the RPC mining key does, for as long as the process runs.
    CReserveKey reservekeyHeld(pwallet.get());
    CPubKey vchHeld;
    ASSERT_TRUE(reservekeyHeld.GetReservedKey(vchHeld));
    ASSERT_EQ(LoggedIndexes(log.Read(), "keypool reserve "), std::vector<int64>{1});

    // Locked, the pool only drains.
    ASSERT_TRUE(pwallet->Lock());
    CPubKey vchKey;
    // Without reuse, the call fails once the locked wallet has no pool key left, and that ends the
    // loop.
    while (pwallet->GetKeyFromPool(vchKey, false)) {
    }
    ASSERT_TRUE(pwallet->setKeyPool.empty());

    // Every index so far has been reserved: the refill goes above them all.
    ASSERT_TRUE(pwallet->Unlock("phrase"));
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    // The pool in memory is empty here, so a refill that looked only at the set would start at 1
    // again. That would overwrite the record of the held reservation, and keeping the held key
    // would then erase a record the pool still lists.
    EXPECT_EQ(pwallet->setKeyPool, Range(7, 12));
    EXPECT_EQ(StoredPoolIndexes(strFile), With(Range(7, 12), 1));
    EXPECT_EQ(StoredPoolKey(strFile, 1), vchHeld);

    reservekeyHeld.KeepKey();
    EXPECT_EQ(StoredPoolIndexes(strFile), Range(7, 12));
    // Eight draws are more than the six keys present, so the loop also goes through refills. A
    // listed index without its record would throw, and the empty text shows that none did.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(ThrownText([&] { EXPECT_TRUE(pwallet->GetKeyFromPool(vchKey, false)); }), "");
    }
    EXPECT_TRUE(AllDistinct(LoggedIndexes(log.Read(), "keypool reserve ")));
}

TEST_F(KeyPoolTest, ReservationHeldThroughEncryptionKeepsItsRecord)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    DebugLogTail log;
    CReserveKey reservekeyHeld(pwallet.get());
    CPubKey vchHeld;
    // Takes index 1 out of the pool of 1 to 6, so that 2 to 6 are the ones still listed when the
    // encryption replaces the pool.
    ASSERT_TRUE(reservekeyHeld.GetReservedKey(vchHeld));

    // The new pool: "-keypool" indexes above all earlier ones.
    ASSERT_TRUE(pwallet->EncryptWallet("phrase"));
    EXPECT_EQ(pwallet->setKeyPool, Range(7, 11));
    // The new pool erases the records of the keys it replaces, 2 to 6, but the reserved index 1 is
    // no longer in the set, so its record stays until the holder keeps or returns it.
    EXPECT_EQ(StoredPoolIndexes(strFile), With(Range(7, 11), 1));
    EXPECT_EQ(StoredPoolKey(strFile, 1), vchHeld);

    reservekeyHeld.KeepKey();
    EXPECT_EQ(StoredPoolIndexes(strFile), Range(7, 11));
    ASSERT_TRUE(pwallet->Unlock("phrase"));
    CPubKey vchKey;
    // Eight draws go past the five keys of the new pool, so new indexes have to be handed out too.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(ThrownText([&] { EXPECT_TRUE(pwallet->GetKeyFromPool(vchKey, false)); }), "");
    }
    EXPECT_TRUE(AllDistinct(LoggedIndexes(log.Read(), "keypool reserve ")));
}

TEST_F(KeyPoolTest, SeededMaximumPutsNewIndexesAboveTheStoredOnes)
{
    // Seeding only raises the maximum: 3 after 41 changes nothing. The six new keys then take 42
    // to 47, and the next one added by hand 48.
    pwallet->SeedKeyPoolMaxIndex(41);
    pwallet->SeedKeyPoolMaxIndex(3);
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    EXPECT_EQ(pwallet->setKeyPool, Range(42, 47));
    CKey key;
    key.MakeNewKey(true);
    ASSERT_TRUE(pwallet->AddKey(key));
    EXPECT_EQ(pwallet->AddReserveKey(CKeyPool(key.GetPubKey())), 48);
}

TEST_F(KeyPoolTest, PoolRecordsThatDoNotFitTheWalletThrowTheirTexts)
{
    // This key is never added to a wallet, so a pool record that names it points at a key the
    // wallet does not have.
    CKey keyForeign;
    keyForeign.MakeNewKey(true);
    // Erases the record behind the wallet's back. The set in memory still lists index 1, which is
    // the mismatch the calls have to notice.
    auto EraseRecordOne = [&](CWallet&) {
        CWalletDB walletdb(strFile);
        ASSERT_TRUE(walletdb.ErasePool(1));
    };
    // On an empty pool the foreign key gets index 1, the smallest, so it is the one the next
    // reservation takes.
    auto ForeignKeyAtOne = [&](CWallet& w) { ASSERT_EQ(w.AddReserveKey(CKeyPool(keyForeign.GetPubKey())), 1); };
    auto Reserve = [](CWallet& w) {
        int64 nIndex;
        CKeyPool keypool;
        w.ReserveKeyFromKeyPool(nIndex, keypool);
    };
    auto AllReserveKeys = [](CWallet& w) {
        std::set<CKeyID> setIds;
        w.GetAllReserveKeys(setIds);
    };
    // spoil makes the file or the pool disagree with the wallet, and call is the operation that
    // must then throw pszError. fRefillFirst is set where index 1 has to exist before its record
    // can be erased.
    struct Case {
        const char* name;
        bool fRefillFirst;
        std::function<void(CWallet&)> spoil;
        std::function<void(CWallet&)> call;
        const char* pszError;
    };
    const std::vector<Case> cases = {
        {"a reserved record gone", true, EraseRecordOne, Reserve, "ReserveKeyFromKeyPool() : read failed"},
        {"a reserved key not in the wallet", false, ForeignKeyAtOne, Reserve,
         "ReserveKeyFromKeyPool() : unknown key in key pool"},
        {"a listed record gone", true, EraseRecordOne, AllReserveKeys, "GetAllReserveKeyHashes() : read failed"},
        {"a listed key not in the wallet", false, ForeignKeyAtOne, AllReserveKeys,
         "GetAllReserveKeyHashes() : unknown key in key pool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a new file in which index 1 is free again, so the wallet, its file and
        // the environment are cleared away before the next wallet is made.
        pwallet.reset();
        boost::filesystem::remove(PathOf(strFile));
        ShutWalletEnv();
        pwallet = NewFileWallet(strFile);
        if (c.fRefillFirst) {
            ASSERT_TRUE(pwallet->TopUpKeyPool());
        }
        c.spoil(*pwallet);
        EXPECT_EQ(ThrownText([&] { c.call(*pwallet); }), c.pszError);
    }
}

//
// Format levels
//

TEST_F(FileWalletTest, RaisingTheLevelWritesItsRecords)
{
    // nLevel is the level the wallet has reached and nMax the highest one it allows afterwards.
    // fAddrIncoming and nMinVersion say what the file holds by then.
    struct Case {
        const char* name;
        // 0: as constructed.
        int nMaxFirst;
        WalletFeature nRequest;
        bool fExplicit;
        int nLevel;
        int nMax;
        bool fAddrIncoming;
        // 0: no record.
        int nMinVersion;
    };
    // Reaching 40000 writes the address setting but no "minversion" record; reaching 60000 writes
    // both. An explicit request above the allowed maximum goes to 60000 instead of the level asked
    // for, while with 40000 allowed beforehand the same request stops at 40000. Asking for the
    // present 10500 writes nothing.
    const std::vector<Case> cases = {
        {"to 40000", 0, FEATURE_ENCRYPTION, false, 40000, 40000, true, 0},
        {"to 60000", 0, FEATURE_COMPRESSED_KEYS, false, 60000, 60000, true, 60000},
        {"explicitly to 40000, 10500 allowed", 0, FEATURE_ENCRYPTION, true, 60000, 60000, true, 60000},
        {"explicitly to 40000, 40000 allowed", 40000, FEATURE_ENCRYPTION, true, 40000, 40000, true, 0},
        {"to the present level", 0, FEATURE_BASELINE, false, 10500, 10500, false, 0},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strCaseFile = strprintf("level%d.dat", ++nCase);
        std::unique_ptr<CWallet> pw = NewFileWallet(strCaseFile);
        if (c.nMaxFirst) {
            ASSERT_TRUE(pw->SetMaxVersion(c.nMaxFirst));
        }
        EXPECT_TRUE(pw->SetMinVersion(c.nRequest, nullptr, c.fExplicit));
        EXPECT_EQ(pw->GetFeatureLevel(), c.nLevel);
        EXPECT_TRUE(pw->AllowsFeature(c.nMax));
        // Checking the maximum and the number just above it pins the allowed level exactly.
        EXPECT_FALSE(pw->AllowsFeature(c.nMax + 1));
        EXPECT_EQ(HasAddrIncoming(strCaseFile), c.fAddrIncoming);
        EXPECT_EQ(StoredMinVersion(strCaseFile), c.nMinVersion);

        // A level never goes down, and asking for less writes nothing.
        EXPECT_TRUE(pw->SetMinVersion(FEATURE_BASELINE));
        EXPECT_EQ(pw->GetFeatureLevel(), c.nLevel);
        EXPECT_EQ(StoredMinVersion(strCaseFile), c.nMinVersion);
    }
}

TEST_F(FileWalletTest, AllowedLevelNeverGoesBelowThePresentOne)
{
    // Raising the level to 60000 raises the allowed level with it. From then on a maximum of 40000
    // is refused, while 60000, equal to the present level, is accepted.
    ASSERT_TRUE(pwallet->SetMinVersion(FEATURE_COMPRESSED_KEYS));
    EXPECT_FALSE(pwallet->SetMaxVersion(FEATURE_ENCRYPTION));
    EXPECT_TRUE(pwallet->AllowsFeature(FEATURE_COMPRESSED_KEYS));
    EXPECT_TRUE(pwallet->SetMaxVersion(FEATURE_COMPRESSED_KEYS));
}

TEST_F(FileWalletTest, NewKeysAreCompressedOnceTheFileMayHoldThem)
{
    for (bool fAllowed : {false, true}) {
        SCOPED_TRACE(fAllowed ? "allowed" : "not allowed");
        const std::string strCaseFile = fAllowed ? "compressed.dat" : "uncompressed.dat";
        std::unique_ptr<CWallet> pw = NewFileWallet(strCaseFile);
        if (fAllowed) {
            // Raising the maximum alone does not change the level. It only permits the first
            // compressed key to do so.
            ASSERT_TRUE(pw->SetMaxVersion(FEATURE_LATEST));
        }
        // Where it is allowed, making the key is what raises the level to 60000 and writes the
        // "minversion" record. Otherwise the key is uncompressed, the level stays and no such
        // record appears.
        const CPubKey pubkey = pw->GenerateNewKey();
        EXPECT_EQ(pubkey.IsCompressed(), fAllowed);
        EXPECT_EQ(pw->GetFeatureLevel(), fAllowed ? FEATURE_COMPRESSED_KEYS : FEATURE_BASELINE);
        EXPECT_EQ(StoredMinVersion(strCaseFile), fAllowed ? 60000 : 0);
        EXPECT_EQ(KeyIdsOfRecords(strCaseFile, "key"), std::set<CKeyID>{pubkey.GetID()});
    }
}

//
// Encryption, unlocking and pass-phrase changes
//

class WalletEncryptionTest : public FileWalletTest
{
protected:
    const SecurePassphrase strPhrase = "correct horse";
};

TEST_F(WalletEncryptionTest, NoOldSecretOutlivesEncryptionInAnyFile)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    // One key as an older client stored it, which must go as well.
    CKey keyOld;
    keyOld.MakeNewKey(false);
    // Loading puts the key into memory without writing a record. The "wkey" record below is
    // therefore the only form in which the file holds this key.
    ASSERT_TRUE(pwallet->LoadKey(keyOld, keyOld.GetPubKey()));
    {
        CWalletKey wkey;
        wkey.vchPrivKey = keyOld.GetPrivKey();
        CWalletDB walletdb(strFile);
        ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("wkey"), keyOld.GetPubKey()), wkey));
    }
    // The plain secrets are copied while the wallet can still show them: six pool keys and the old
    // one make seven. The search through the files and the comparison after unlocking both use
    // this copy.
    const std::vector<Bytes> vSecrets = Secrets();
    ASSERT_EQ(vSecrets.size(), 7u);
    std::set<CKeyID> setOldIds;
    pwallet->GetKeys(setOldIds);

    DebugLogTail log;
    int nSignals = 0;
    // The handler refers to a local counter, and the exact number of signals is checked after the
    // encryption.
    pwallet->NotifyKeyStoreStatusChanged.connect([&](CCryptoKeyStore*) { nSignals++; });
    ASSERT_TRUE(pwallet->EncryptWallet(strPhrase));
    EXPECT_TRUE(pwallet->IsCrypted());
    EXPECT_TRUE(pwallet->IsLocked());
    // Locked, unlocked for the new pool, locked again, and the last word.
    EXPECT_EQ(nSignals, 4);
    EXPECT_GE(pwallet->GetFeatureLevel(), FEATURE_ENCRYPTION);
    EXPECT_NE(log.Read().find("Encrypting Wallet with an nDeriveIterations of 25000\n"), std::string::npos);

    // As the shutdown leaves the data directory.
    bitdb.Flush(true);
    ASSERT_FALSE(bitdb.IsOpen());
    size_t nFiles = 0;
    // Every file in the data directory is searched, not just the wallet, because logs and
    // leftovers of the database can hold old pages as well.
    for (boost::filesystem::recursive_directory_iterator it(pathDataDir), end; it != end; ++it) {
        if (!boost::filesystem::is_regular_file(it->path()))
            continue;
        nFiles++;
        std::ifstream file(it->path().string(), std::ios::binary);
        const std::string strBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (const Bytes& vchSecret : vSecrets) {
            // The search is over raw bytes, so it also finds secrets in free space that no record
            // refers to any more.
            EXPECT_EQ(strBytes.find(std::string(vchSecret.begin(), vchSecret.end())), std::string::npos)
                << it->path().string() << " holds " << HexStr(vchSecret);
        }
    }
    // Without at least one file the search above would pass while having looked at nothing.
    EXPECT_GE(nFiles, 1u);

    EXPECT_TRUE(RecordsOfKind(strFile, "key").empty());
    EXPECT_TRUE(RecordsOfKind(strFile, "wkey").empty());
    std::set<CKeyID> setIds;
    pwallet->GetKeys(setIds);
    // The seven old keys stay and the new pool adds five, which makes twelve, and each of them
    // needs its "ckey" record.
    EXPECT_EQ(setIds.size(), setOldIds.size() + 5);
    EXPECT_EQ(KeyIdsOfRecords(strFile, "ckey"), setIds);
    const std::vector<RawRecord> vMasterKeys = RecordsOfKind(strFile, "mkey");
    ASSERT_EQ(vMasterKeys.size(), 1u);
    // The id 1 as a four-byte number, lowest byte first.
    EXPECT_EQ(vMasterKeys[0].first, "01000000");
    EXPECT_GE(StoredMinVersion(strFile), FEATURE_ENCRYPTION);
    // The refill had used 1 to 6. Those records are gone and the new pool starts at 7, so later
    // keys are ones that never lay in the file unencrypted.
    EXPECT_EQ(StoredPoolIndexes(strFile), Range(7, 11));

    // Every old key is still there, behind the pass phrase.
    ASSERT_TRUE(pwallet->Unlock(strPhrase));
    EXPECT_EQ(Secrets().size(), vSecrets.size() + 5);
    for (const CKeyID& keyID : setOldIds) {
        CKey key;
        EXPECT_TRUE(pwallet->GetKey(keyID, key));
    }
    std::vector<Bytes> vAfter = Secrets();
    for (const Bytes& vchSecret : vSecrets) {
        EXPECT_NE(std::find(vAfter.begin(), vAfter.end(), vchSecret), vAfter.end());
    }
}

TEST_F(WalletEncryptionTest, EncryptingTwiceChangesNothing)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    ASSERT_TRUE(pwallet->EncryptWallet(strPhrase));
    // All records are compared, so a second attempt may not even add a master key or replace the
    // pool.
    const std::vector<RawRecord> vBefore = RawRecords(strFile);
    EXPECT_FALSE(pwallet->EncryptWallet("another"));
    EXPECT_EQ(RawRecords(strFile), vBefore);
    EXPECT_EQ(pwallet->mapMasterKeysById.size(), 1u);
    EXPECT_TRUE(pwallet->Unlock(strPhrase));
}

TEST_F(WalletEncryptionTest, EncryptionThatFindsTheWalletEncryptedMeanwhileChangesNothing)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    DebugLogTail log;
    // Starts as true, so that the false expected below can come only from the other call.
    bool fOther = true;
    std::thread threadOther;
    {
        // The other caller gets past its first look before this one
        // encrypts, and waits for the lock held here.
        LOCK(pwallet->cs_wallet);
        threadOther = std::thread([&] { fOther = pwallet->EncryptWallet("another"); });
        // The log line shows that the other thread has already seen a plain wallet. Only then does
        // this thread encrypt, which makes the other one find the change when it gets the lock and
        // looks again.
        EXPECT_TRUE(WaitFor([&] { return log.Read().find("Encrypting Wallet with") != std::string::npos; }));
        EXPECT_TRUE(pwallet->EncryptWallet(strPhrase));
    }
    // Joined outside the block, after the lock is released. Joining inside would wait for ever, as
    // the other thread needs that lock to finish.
    threadOther.join();
    EXPECT_FALSE(fOther);
    // The master key that the other call had prepared must not be left behind in memory or in the
    // file, where its phrase could open nothing.
    EXPECT_EQ(pwallet->mapMasterKeysById.size(), 1u);
    EXPECT_EQ(RecordsOfKind(strFile, "mkey").size(), 1u);
    EXPECT_TRUE(pwallet->Unlock(strPhrase));
}

TEST_F(WalletEncryptionTest, UnlockTakesOnlyTheRightPhraseOfALockedWallet)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    ASSERT_TRUE(pwallet->EncryptWallet(strPhrase));
    CWallet walletPlain;
    struct Case {
        const char* name;
        bool fPlain;
        bool fLockFirst;
        const char* pszPhrase;
        bool fResult;
        bool fLockedAfter;
    };
    // Unlocking returns true only for a change from locked to unlocked. An open wallet refuses
    // even the right phrase and stays open, and a plain wallet has nothing to unlock.
    const std::vector<Case> cases = {
        {"the right phrase", false, true, "correct horse", true, false},
        {"a wrong phrase", false, true, "correct horsE", false, true},
        {"an empty phrase", false, true, "", false, true},
        {"unlocked already", false, false, "correct horse", false, false},
        {"a plain wallet", true, false, "correct horse", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWallet& w = c.fPlain ? walletPlain : *pwallet;
        if (!c.fPlain) {
            if (c.fLockFirst) {
                ASSERT_TRUE(w.Lock());
            } else {
                // The result is ignored on purpose, because the call returns false if the wallet
                // is open already. What matters is the state afterwards.
                w.Unlock(strPhrase);
            }
        }
        EXPECT_EQ(w.Unlock(c.pszPhrase), c.fResult);
        EXPECT_EQ(w.IsLocked(), c.fLockedAfter);
        EXPECT_EQ(w.IsCrypted(), !c.fPlain);
    }
}

TEST_F(WalletEncryptionTest, ChangeKeepsTheSaltAndOnlyTheNewPhraseUnlocks)
{
    // The machine's own clock: a real calibration.
    pfnCalibrationMillis = CalibrationMillis;
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    ASSERT_TRUE(pwallet->EncryptWallet("one"));
    // A copy and not a reference, since the entry itself is changed by the passphrase changes
    // below. The first master key of a wallet has id 1.
    const Bytes vchSalt = pwallet->mapMasterKeysById[1].vchSalt;
    struct Case {
        const char* name;
        bool fLockedBefore;
        const char* pszOld;
        const char* pszNew;
    };
    // The second row builds on the first: its old phrase "two" is the one the first row set.
    const std::vector<Case> cases = {
        {"locked before", true, "one", "two"},
        {"unlocked before", false, "two", "three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fLockedBefore) {
            ASSERT_TRUE(pwallet->Lock());
        } else {
            // The previous row ended with the wallet unlocked, so this may return false. The check
            // after it is what counts.
            pwallet->Unlock(c.pszOld);
            ASSERT_FALSE(pwallet->IsLocked());
        }
        DebugLogTail log;
        EXPECT_TRUE(pwallet->ChangeWalletPassphrase(c.pszOld, c.pszNew));
        // Changing the phrase has to check the old one by unlocking, and afterwards it must put
        // the wallet back into the state it was in.
        EXPECT_EQ(pwallet->IsLocked(), c.fLockedBefore);

        const CMasterKey& kMasterKey = pwallet->mapMasterKeysById[1];
        EXPECT_EQ(kMasterKey.vchSalt, vchSalt);
        // Calibration depends on the speed of the machine, so only the floor of 25000 can be
        // expected here.
        EXPECT_GE(kMasterKey.nDeriveIterations, 25000u);
        ExpectSameMasterKey(StoredMasterKey(strFile, 1), kMasterKey);
        EXPECT_NE(log.Read().find(strprintf("Wallet passphrase changed to an nDeriveIterations of %u\n",
                                            kMasterKey.nDeriveIterations)),
                  std::string::npos);

        ASSERT_TRUE(pwallet->Lock());
        // The old phrase is tried first. After a successful unlock the wallet would refuse any
        // phrase, and the test would prove nothing.
        EXPECT_FALSE(pwallet->Unlock(c.pszOld));
        EXPECT_TRUE(pwallet->Unlock(c.pszNew));
    }
}

TEST_F(WalletEncryptionTest, FailedChangeLeavesTheOldPhraseOpeningTheWallet)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    ASSERT_TRUE(pwallet->EncryptWallet(strPhrase));
    // A copy of the whole entry, to compare memory and file with after each failed change.
    const CMasterKey kBefore = pwallet->mapMasterKeysById[1];
    struct Case {
        const char* name;
        const char* pszOld;
        // The new phrase's encryption of the master key fails.
        bool fFailingEncryption;
        bool fLockedBefore;
        bool fLockedAfter;
    };
    // A wrong old phrase leaves the wallet locked even if it was open before. A failure after the
    // old phrase was accepted puts the earlier state back, so the wallet that was unlocked is
    // unlocked again.
    const std::vector<Case> cases = {
        {"a wrong old phrase, locked", "wrong", false, true, true},
        {"a wrong old phrase, unlocked", "wrong", false, false, true},
        {"a failed re-encryption, locked", "correct horse", true, true, true},
        {"a failed re-encryption, unlocked", "correct horse", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fLockedBefore) {
            ASSERT_TRUE(pwallet->Lock());
        } else {
            pwallet->Unlock(strPhrase);
            ASSERT_FALSE(pwallet->IsLocked());
        }
        {
            // When no failure is wanted, the guard sets the pointer to its own present value,
            // which changes nothing.
            SeamGuard<EncryptMasterKeyFunc> seam(
                pfnEncryptMasterKey, c.fFailingEncryption ? FailingEncryptMasterKey : pfnEncryptMasterKey);
            EXPECT_FALSE(pwallet->ChangeWalletPassphrase(c.pszOld, "new"));
        }
        EXPECT_EQ(pwallet->IsLocked(), c.fLockedAfter);
        // Both places must hold the old entry. A change in memory alone would work until the next
        // load, one in the file alone would surface only then.
        ExpectSameMasterKey(pwallet->mapMasterKeysById[1], kBefore);
        ExpectSameMasterKey(StoredMasterKey(strFile, 1), kBefore);

        pwallet->Lock();
        EXPECT_FALSE(pwallet->Unlock("new"));
        EXPECT_TRUE(pwallet->Unlock(strPhrase));
    }

    // A plain wallet has no phrase to change, and stays plain.
    std::unique_ptr<CWallet> pwalletPlain = NewFileWallet("plain.dat");
    EXPECT_FALSE(pwalletPlain->ChangeWalletPassphrase("", "new"));
    EXPECT_FALSE(pwalletPlain->IsCrypted());
    EXPECT_NE(pwalletPlain->GenerateNewKey(), CPubKey());
}

namespace {

// Kept outside the function because the clock is called through a plain function pointer, which
// cannot carry a state. Each case sets both variables before it starts.
std::vector<int64> vClockReadings;
size_t nClockReading;

// The readings in turn, then the last one for ever.
int64 ScriptedMillis()
{
    // There must be at least one reading: with an empty vector, at() throws. With four readings,
    // the fifth call and later ones get the fourth value again.
    const int64 n = vClockReadings.at(std::min(nClockReading, vClockReadings.size() - 1));
    nClockReading++;
    return n;
}

} // namespace

TEST_F(WalletEncryptionTest, CalibrationAimsAtAHundredMillisecondsAboveTheFloor)
{
    struct Case {
        const char* name;
        unsigned int nStartRounds;
        // Start and end of the first derivation, then of the second.
        std::vector<int64> vReadings;
        unsigned int nRounds;
    };
    // Each step scales the count to 100 ms, and the result is the average of the two. For 50 and
    // 50 ms: 25000 * 100 / 50 = 50000, then 50000 * 100 / 50 = 100000, average 75000. For 10 and
    // 20 ms: 250000 and 1250000, average 750000. The stored 100000 gives 50000 and 100000, again
    // 75000. No elapsed time, a negative one or a slow machine end at 25000.
    const std::vector<Case> cases = {
        {"a clock standing still", 25000, {0, 0, 0, 0}, 25000},
        {"50 ms, then 50 ms", 25000, {0, 50, 50, 100}, 75000},
        {"10 ms, then 20 ms", 25000, {0, 10, 10, 30}, 750000},
        {"a clock stepping back", 25000, {100, 40, 40, 40}, 25000},
        {"a slow machine", 25000, {0, 200, 200, 400}, 25000},
        {"from a stored count", 100000, {0, 200, 200, 250}, 75000},
    };
    const Bytes vchSalt(8, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vClockReadings = c.vReadings;
        nClockReading = 0;
        SeamGuard<CalibrationMillisFunc> seam(pfnCalibrationMillis, ScriptedMillis);
        EXPECT_EQ(CalibrateDeriveIterations(strPhrase, vchSalt, c.nStartRounds), c.nRounds);
        // Two derivations with two readings each. Another number would mean the script was read
        // out of step with the measurements.
        EXPECT_EQ(nClockReading, 4u);
    }

    // What the still clock of the fixture makes both operations store.
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    ASSERT_TRUE(pwallet->EncryptWallet(strPhrase));
    EXPECT_EQ(StoredMasterKey(strFile, 1).nDeriveIterations, 25000u);
    ASSERT_TRUE(pwallet->ChangeWalletPassphrase(strPhrase, "new"));
    EXPECT_EQ(StoredMasterKey(strFile, 1).nDeriveIterations, 25000u);
}

TEST_F(WalletEncryptionTest, FailedTransactionLeavesAPlainWalletAndAFileThatRewritesAtOnce)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    const std::vector<Bytes> vSecrets = Secrets();
    {
        // The guard lives only for this one call, as the encryption further down needs real
        // transactions again.
        SeamGuard<DbTxnBeginFunc> seam(pfnDbTxnBegin, NoTxnBegin);
        EXPECT_FALSE(pwallet->EncryptWallet(strPhrase));
    }
    EXPECT_FALSE(pwallet->IsCrypted());
    EXPECT_TRUE(pwallet->mapMasterKeysById.empty());
    // The id taken for the failed attempt is given back. Otherwise the next master key would be
    // stored under 2.
    EXPECT_EQ(pwallet->nLastMasterKeyId, 0u);
    EXPECT_EQ(Secrets(), vSecrets);
    EXPECT_TRUE(RecordsOfKind(strFile, "mkey").empty());
    EXPECT_EQ(RecordsOfKind(strFile, "key").size(), vSecrets.size());

    // No handle was left open: a rewrite has nothing to wait for.
    {
        // The use counts are shared by all database handles and are read under the environment's
        // lock. Looking with count() first avoids adding an entry for the file.
        LOCK(bitdb.cs_db);
        ASSERT_EQ(bitdb.mapFileUseCount.count(strFile) ? bitdb.mapFileUseCount[strFile] : 0, 0);
    }
    EXPECT_TRUE(CDB::Rewrite(strFile));

    // The next encryption takes id 1.
    ASSERT_TRUE(pwallet->EncryptWallet(strPhrase));
    ASSERT_EQ(RecordsOfKind(strFile, "mkey").size(), 1u);
    EXPECT_EQ(RecordsOfKind(strFile, "mkey")[0].first, "01000000");
}

TEST_F(WalletEncryptionTest, FailedRewriteIsLoggedAndTheEncryptionStands)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    DebugLogTail log;
    {
        // The rename is the last step of a rewrite, when the new file replaces the old one. By
        // then the encrypted records are already committed, which is why the encryption still
        // reports success.
        SeamGuard<DbRenameFunc> seam(pfnDbRename, FailingRename);
        EXPECT_TRUE(pwallet->EncryptWallet(strPhrase));
    }
    EXPECT_NE(log.Read().find("ERROR: CWallet::EncryptWallet() : rewriting wallet.dat failed, its free space may "
                              "still hold plain keys\n"),
              std::string::npos);
    // The plain records are gone as records. What a failed rewrite may leave is their bytes in
    // free pages, and the logged message warns of that.
    EXPECT_TRUE(RecordsOfKind(strFile, "key").empty());
    EXPECT_TRUE(pwallet->Unlock(strPhrase));
}

TEST_F(WalletEncryptionTest, KeysThatCannotBeEncryptedEndTheProcessAndTheFileKeepsItsPlainKeys)
{
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    // A stray encrypted record of one key: its "ckey" is never replaced, so
    // the encryption fails midway through the keys.
    std::set<CKeyID> setIds;
    pwallet->GetKeys(setIds);
    CPubKey pubkeyStray;
    // The stray record needs the public key of a wallet key, as "ckey" records are keyed by it.
    // The key taken is the one with the largest id.
    ASSERT_TRUE(pwallet->GetPubKey(*setIds.rbegin(), pubkeyStray));
    {
        CWalletDB walletdb(strFile);
        ASSERT_TRUE(walletdb.WriteCryptedKey(pubkeyStray, Bytes(48, 1), false));
    }
    // Taken after the stray record was written, so the comparison at the end expects to find it
    // too.
    const std::vector<RawRecord> vBefore = RawRecords(strFile);
    // The child opens the environment afresh, and so does this process
    // once the child is gone.
    ShutWalletEnv();

    DebugLogTail log;
    // The call runs in a child process, since it ends the process it runs in. The wallet object
    // here is therefore untouched, and only the files show what the child did. The last argument
    // is matched against what the child prints to its standard error.
    EXPECT_EXIT(pwallet->EncryptWallet(strPhrase), ::testing::ExitedWithCode(1), "encrypting the keys failed");
    EXPECT_NE(log.Read().find("ERROR: CWallet::EncryptWallet() : encrypting the keys failed, the wallet file keeps "
                              "its plain keys; exiting\n"),
              std::string::npos);
    // The records must be the same as before, with no part of the encrypted keys and no master
    // key, so that the wallet still opens as a plain one.
    EXPECT_EQ(RawRecords(strFile), vBefore);
    EXPECT_EQ(RecordsOfKind(strFile, "key").size(), setIds.size());
}
