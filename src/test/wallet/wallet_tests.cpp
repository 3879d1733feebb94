// The stored forms of the wallet's transactions and accounting entries: the
// notes that carry their bookkeeping fields, and records of older clients.
#include "wallet/wallet.h"

#include "chain/merkle.h"
#include "support/serialize.h"
#include "support/version.h"
#include "test/common/wallet.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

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
    ss << CMerkleTx(ThreeOutputTx()) << std::vector<CMerkleTx>() << mapNotes
       << std::vector<std::pair<std::string, std::string> >() << (unsigned int)0 << (unsigned int)0 << (char)0
       << fAnySpent;
    return ss;
}

} // namespace

TEST(WalletTxTest, BookkeepingFieldsTravelInTheStoredNotesOnly)
{
    struct Case {
        const char* name;
        std::vector<char> vfSpent;
        std::string strFromAccount;
        int64 nOrderPos;
        unsigned int nTimeSmart;
        NoteMap mapStoredExtra;
    };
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

        NoteMap mapExpected = c.mapStoredExtra;
        mapExpected["comment"] = "hi";
        EXPECT_EQ(StoredNotes(wtx), mapExpected);
        // Writing left the notes in memory as they were.
        EXPECT_EQ(wtx.mapNotes, (NoteMap{{"comment", "hi"}}));

        CDataStream ss = Stored(wtx);
        CWalletTx wtxRead;
        ss >> wtxRead;
        EXPECT_TRUE(ss.empty());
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
    wtx.pwallet = reinterpret_cast<const CWallet*>(&wtx);
    wtx.mapNotes["stale"] = "x";
    wtx.vfSpent = {1, 1, 1, 1};
    wtx.nOrderPos = 9;
    wtx.nTimeSmart = 5;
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
        int64 nOrderPos = 77;
        ReadOrderPos(nOrderPos, mapNotes);
        EXPECT_EQ(nOrderPos, c.nOrderPos);
    }

    NoteMap mapNotes;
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
    entry.vExtra = {'z', 'z'};

    CDataStream ss = Stored(entry);
    // The stored comment: rent, a NUL, the notes (n = 3, x = y), then zz.
    CDataStream ssCopy = ss;
    int nVersion;
    int64 nCreditDebit, nTime;
    std::string strOtherAccount, strStoredComment;
    ssCopy >> nVersion >> nCreditDebit >> nTime >> strOtherAccount >> strStoredComment;
    EXPECT_EQ(HexStr(strStoredComment.begin(), strStoredComment.end()),
              "72656e74" "00" "02" "016e" "0133" "0178" "0179" "7a7a");
    // The entry in memory is as it was.
    EXPECT_EQ(entry.strComment, "rent");
    EXPECT_EQ(entry.mapNotes, (NoteMap{{"x", "y"}}));

    CAccountingEntry entryRead;
    ss >> entryRead;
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
    ssOld << 60000 << (int64)5 << (int64)6 << std::string("alice") << std::string("old rent");
    CAccountingEntry entryOld;
    ssOld >> entryOld;
    EXPECT_EQ(entryOld.strComment, "old rent");
    EXPECT_EQ(entryOld.nOrderPos, -1);
    EXPECT_TRUE(entryOld.mapNotes.empty());
    EXPECT_TRUE(entryOld.vExtra.empty());
}
