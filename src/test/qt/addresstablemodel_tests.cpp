/*
 * Checks the address table model against a wallet's address book: the rows and roles it shows, and
 * what edits, additions and removals do to the wallet. A test changes the book through the model
 * or straight through the wallet, the wallet sends a notice, and the rows follow once Drain has
 * let the waiting notices run. Checks placed before Drain therefore see the old rows and checks
 * after it the new ones. The fixture fills the book with three entries and builds the model over
 * them, while Rows and Sorted turn actual and expected contents into comparable lists of strings.
 */
#include "qt/addresstablemodel.h"

#include "qt/guiutil.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/wallet.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"

#include <QFont>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Gives the tests a common start of three book entries. Several of them count on that number, for
// example by using row 3 as the first row past the end.
class AddressTableModelTest : public GUIWalletTest
{
protected:
    // Taken from pmodel and not deleted here. It is fetched after RemakeModel, so a test that
    // rebuilds the model again has to fetch it again too.
    AddressTableModel* table = nullptr;

    // Key 0 as a receiving entry "mine"; Stranger(1) without a label and
    // Stranger(2) "two" as sending entries.
    void SetUp() override
    {
        GUIWalletTest::SetUp();
        {
            // The inner scope lets go of cs_wallet before the model is rebuilt.
            LOCK(pwallet->cs_wallet);
            pwallet->SetAddressBookName(Dest(FixtureAddress(0)), "mine");
            // An empty label still makes an entry: this address gets a row of its own, and its
            // label reads as empty rather than null.
            pwallet->SetAddressBookName(Dest(Stranger(1)), "");
            pwallet->SetAddressBookName(Dest(Stranger(2)), "two");
        }
        // The model is built after the book is filled, so the three rows are there from the start
        // and no Drain is needed before the first check.
        RemakeModel();
        table = pmodel->getAddressTableModel();
    }

    // Turns an address string into the destination that serves as the key of the wallet's book.
    // The string has to be a valid address of the network in use.
    static CDestination Dest(const QString& address) { return CVantrelAddress(address.toStdString()).Get(); }

    // The rows as "type label address".
    std::vector<std::string> Rows() const
    {
        // The label is read with EditRole, not DisplayRole, so a missing label stays empty instead
        // of becoming "(no label)". For Stranger(1) the result is "S", two spaces and the address,
        // which is what Sorted makes of "S ".
        std::vector<std::string> vRows;
        for (int row = 0; row < table->rowCount(); row++)
            vRows.push_back((table->data(table->index(row, 0), AddressTableModel::EntryTypeRole).toString() + " " +
                             table->data(table->index(row, 0), Qt::EditRole).toString() + " " +
                             table->data(table->index(row, 1), Qt::EditRole).toString())
                                .toStdString());
        return vRows;
    }

    // The rows the book should give, sorted by address.
    static std::vector<std::string> Sorted(std::vector<std::pair<std::string, std::string> > vRows)
    {
        // Compares the addresses alone, as QStrings; the type and label in the first half of the
        // pair have no say. The expected lists can thus be written in any order, without knowing
        // how the fixture's addresses sort.
        std::sort(vRows.begin(), vRows.end(),
                  [](const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
                      return QString::fromStdString(a.second) < QString::fromStdString(b.second);
                  });
        std::vector<std::string> vOut;
        for (const auto& row : vRows)
            vOut.push_back(row.first + " " + row.second);
        return vOut;
    }

    size_t BookSignals() const { return pwallet->NotifyAddressBookChanged.num_slots(); }
};

} // namespace

// Reads the untouched start state through each role in turn, first for the table as a whole and
// then row by row.
TEST_F(AddressTableModelTest, RowsAreTheBookSortedByAddressWithTheirRolesAndFlags)
{
    const std::vector<std::string> vExpected =
        Sorted({{"R mine", FixtureAddress(0).toStdString()}, {"S ", Stranger(1).toStdString()},
                {"S two", Stranger(2).toStdString()}});
    EXPECT_EQ(Rows(), vExpected);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Label");
    EXPECT_EQ(table->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Address");
    // There are two columns, 0 and 1, so a header for section 2 is an invalid variant, as is a
    // vertical one.
    EXPECT_FALSE(table->headerData(2, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(table->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    // Three rows are numbered 0 to 2, so both 3 and -1 have to give an invalid index.
    EXPECT_FALSE(table->index(3, 0).isValid());
    EXPECT_FALSE(table->index(-1, 0).isValid());
    EXPECT_EQ(table->flags(QModelIndex()), Qt::NoItemFlags);

    for (int row = 0; row < table->rowCount(); row++) {
        const QModelIndex label = table->index(row, AddressTableModel::LabelColumn);
        const QModelIndex address = table->index(row, AddressTableModel::AddressColumn);
        SCOPED_TRACE(table->data(address, Qt::EditRole).toString().toStdString());
        // The type is read from the row because the sort order decides which row holds the
        // receiving entry.
        const bool fReceiving = table->data(label, AddressTableModel::EntryTypeRole) == AddressTableModel::Receive;
        const QString strLabel = table->data(label, Qt::EditRole).toString();
        EXPECT_EQ(table->data(label, Qt::DisplayRole).toString(), strLabel.isEmpty() ? "(no label)" : strLabel);
        EXPECT_EQ(table->data(address, Qt::DisplayRole), table->data(address, Qt::EditRole));
        EXPECT_EQ(table->data(address, Qt::FontRole).value<QFont>(), GUIUtil::vantrelAddressFont());
        EXPECT_EQ(table->data(label, Qt::FontRole).value<QFont>(), QFont());
        EXPECT_FALSE(table->data(label, Qt::ToolTipRole).isValid());
        // index() accepts a column past the two; it is data() that answers such an index with an
        // invalid variant.
        EXPECT_FALSE(table->data(table->index(row, 2), Qt::DisplayRole).isValid());
        const Qt::ItemFlags base = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        EXPECT_EQ(table->flags(label), base | Qt::ItemIsEditable);
        // The label can be edited in both kinds of row, but the address only in a sending one: a
        // receiving address belongs to a key of the wallet.
        EXPECT_EQ(table->flags(address), fReceiving ? base : base | Qt::ItemIsEditable);
        // lookupAddress has to give back the row the address was read from, and -1 for an address
        // not in the book.
        EXPECT_EQ(table->lookupAddress(table->data(address, Qt::EditRole).toString()), row);
    }
    EXPECT_EQ(table->lookupAddress(Stranger(3)), -1);
}

// Runs refused and accepted edits over one model, then moves a sending entry to another address.
// The row numbers taken at the start stay good through the cases, because the one case that writes
// changes a label and rows are ordered by address.
TEST_F(AddressTableModelTest, EditsWriteTheWalletAndTheRowsFollowItsNotifications)
{
    const int nRowTwo = table->lookupAddress(Stranger(2));
    const int nRowMine = table->lookupAddress(FixtureAddress(0));
    struct Case {
        const char* name;
        int nRow;
        int nColumn;
        QString strValue;
        int nRole;
        bool fResult;
        AddressTableModel::EditOutcome outcome;
        bool fWrites;
    };
    // The order matters for the outcome: the second case expects EditOk right after EditNoChange,
    // so setData has to reset the outcome even when it refuses the role. The return value and the
    // outcome are separate answers: a receiving entry's address gives true and EditOk, yet nothing
    // is written.
    const std::vector<Case> cases = {
        {"the same label", nRowTwo, 0, "two", Qt::EditRole, false, AddressTableModel::EditNoChange, false},
        {"not the edit role", nRowTwo, 0, "new", Qt::DisplayRole, false, AddressTableModel::EditOk, false},
        {"not an address", nRowTwo, 1, "nonsense", Qt::EditRole, false, AddressTableModel::EditBadAddress, false},
        {"an address of the other network", nRowTwo, 1, "mkHS9ne12qx9pS9VojpwU5xtRd4T7X7ZUt", Qt::EditRole, false,
         AddressTableModel::EditBadAddress, false},
        {"the same address", nRowTwo, 1, Stranger(2), Qt::EditRole, false, AddressTableModel::EditNoChange, false},
        {"another entry's address", nRowTwo, 1, Stranger(1), Qt::EditRole, false,
         AddressTableModel::EditRepeatedAddress, false},
        {"a receiving entry's address", nRowMine, 1, Stranger(5), Qt::EditRole, true, AddressTableModel::EditOk,
         false},
        {"a column past the two", nRowTwo, 2, "x", Qt::EditRole, true, AddressTableModel::EditOk, false},
        {"a receiving entry's label", nRowMine, 0, "still mine", Qt::EditRole, true, AddressTableModel::EditOk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int nSignals = 0;
        // The scoped connection ends with the loop body, so the slot does not outlive the counter
        // it holds by reference.
        boost::signals2::scoped_connection conn = pwallet->NotifyAddressBookChanged.connect(
            [&](CWallet*, const CDestination&, const std::string&, bool, ChangeType) { nSignals++; });
        // createIndex with a column past the two: the model does not check it.
        const QModelIndex idx = table->index(c.nRow, c.nColumn);
        EXPECT_EQ(table->setData(idx, c.strValue, c.nRole), c.fResult);
        EXPECT_EQ(table->getEditOutcome(), c.outcome);
        // Counted before Drain: the wallet calls its slots while setData runs, and only the rows
        // wait.
        EXPECT_EQ(nSignals > 0, c.fWrites);
        Drain();
    }
    // The first check reads the wallet's label and the second the row's, so the two have to agree
    // after the notice.
    EXPECT_EQ(table->labelForAddress(FixtureAddress(0)), "still mine");
    EXPECT_EQ(table->data(table->index(nRowMine, 0), Qt::EditRole).toString(), "still mine");
    EXPECT_FALSE(table->setData(QModelIndex(), "x", Qt::EditRole));

    // A sending entry moves to its new address's place once the
    // notifications ran.
    const QString strNew = Stranger(40);
    const int nRowsBefore = table->rowCount();
    // True means that the wallet took the change; the row still shows Stranger(2) until Drain has
    // run.
    ASSERT_TRUE(table->setData(table->index(nRowTwo, 1), strNew, Qt::EditRole));
    EXPECT_EQ(table->data(table->index(nRowTwo, 1), Qt::EditRole).toString(), Stranger(2)) << "changed at once";
    Drain();
    // The move takes one entry out and puts one in, so the count stays at three.
    EXPECT_EQ(table->rowCount(), nRowsBefore);
    EXPECT_EQ(table->lookupAddress(Stranger(2)), -1);
    const std::vector<std::string> vExpected =
        Sorted({{"R still mine", FixtureAddress(0).toStdString()}, {"S ", Stranger(1).toStdString()},
                {"S two", strNew.toStdString()}});
    EXPECT_EQ(Rows(), vExpected);
    // The book itself is read here, under its lock. The old key has to be gone and the label "two"
    // carried over to the new one.
    LOCK(pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapAddressBook.count(Dest(Stranger(2))), 0u);
    EXPECT_EQ(pwallet->mapAddressBook[Dest(strNew)], "two");
}

// Makes two edits with no Drain between them. The row still says "two" when the address is
// written, so the label has to come from the wallet; taken from the row, it would undo "deux".
TEST_F(AddressTableModelTest, AnAddressMovedRightAfterALabelEditKeepsTheNewLabel)
{
    // The editor writes the label, then the address, before either notice
    // has reached the rows.
    const int nRowTwo = table->lookupAddress(Stranger(2));
    ASSERT_TRUE(table->setData(table->index(nRowTwo, AddressTableModel::LabelColumn), "deux", Qt::EditRole));
    ASSERT_TRUE(table->setData(table->index(nRowTwo, AddressTableModel::AddressColumn), Stranger(41), Qt::EditRole));
    Drain();
    EXPECT_EQ(table->labelForAddress(Stranger(41)), "deux");
    // Null means that the address has no entry, while an entry without a label would give an empty
    // string that is not null.
    EXPECT_TRUE(table->labelForAddress(Stranger(2)).isNull());
    EXPECT_EQ(table->data(table->index(table->lookupAddress(Stranger(41)), 0), Qt::EditRole).toString(), "deux");
}

// Tries the refused calls first, each of which must leave the rows as they were, and then one
// removal that works.
TEST_F(AddressTableModelTest, OnlyOneSendingRowAtATimeIsRemoved)
{
    const int nRowOne = table->lookupAddress(Stranger(1));
    struct Case {
        const char* name;
        int nRow;
        int nCount;
    };
    // With three rows, row 3 is just past the end. A count other than 1 is refused even when the
    // first row is a sending entry.
    const std::vector<Case> cases = {
        {"a receiving entry", table->lookupAddress(FixtureAddress(0)), 1},
        {"two rows", nRowOne, 2},
        {"no rows", nRowOne, 0},
        {"a row past the end", 3, 1},
        {"a negative row", -1, 1},
    };
    const std::vector<std::string> vBefore = Rows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(table->removeRows(c.nRow, c.nCount));
        Drain();
        EXPECT_EQ(Rows(), vBefore);
    }
    EXPECT_TRUE(table->removeRows(nRowOne, 1));
    // The removal is in the wallet already, but the row stays until the notice has run: three rows
    // before Drain, two after.
    EXPECT_EQ(table->rowCount(), 3);
    Drain();
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->lookupAddress(Stranger(1)), -1);
    EXPECT_TRUE(table->labelForAddress(Stranger(1)).isNull());
}

// Runs addRow over an encrypted, locked wallet. A sending address is checked and needs no unlock,
// while a receiving one needs a new key and so asks for the pass phrase.
TEST_F(AddressTableModelTest, AddingRowsChecksTheAddressOrUnlocksForANewKey)
{
    ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase("phrase")));
    Drain();
    bool fUnlock = false;
    // Stands in for the user at the unlock request. Doing nothing counts as declining, and the
    // wallet stays locked.
    onRequireUnlock = [&] {
        if (fUnlock)
            pmodel->setWalletLocked(false, SecurePassphrase("phrase"));
    };
    struct Case {
        const char* name;
        QString strType;
        QString strAddress;
        bool fUnlock;
        bool fAdded;
        AddressTableModel::EditOutcome outcome;
    };
    // An unknown type adds nothing and gives a null string, yet leaves the outcome at EditOk, so
    // the outcome alone does not tell whether a row was added.
    const std::vector<Case> cases = {
        {"a sending address of the other network", AddressTableModel::Send, "mkHS9ne12qx9pS9VojpwU5xtRd4T7X7ZUt",
         false, false, AddressTableModel::EditBadAddress},
        {"a sending address not an address", AddressTableModel::Send, "", false, false,
         AddressTableModel::EditBadAddress},
        {"a sending address listed already", AddressTableModel::Send, Stranger(2), false, false,
         AddressTableModel::EditRepeatedAddress},
        {"an own address listed already as sending", AddressTableModel::Send, FixtureAddress(0), false, false,
         AddressTableModel::EditRepeatedAddress},
        {"a new sending address", AddressTableModel::Send, Stranger(7), false, true, AddressTableModel::EditOk},
        {"a receiving address, unlock declined", AddressTableModel::Receive, "", false, false,
         AddressTableModel::EditUnlockFailed},
        {"a receiving address", AddressTableModel::Receive, Stranger(8), true, true, AddressTableModel::EditOk},
        {"another type", "X", Stranger(9), false, false, AddressTableModel::EditOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fUnlock = c.fUnlock;
        const int nRowsBefore = table->rowCount();
        const QString strResult = table->addRow(c.strType, "label", c.strAddress);
        EXPECT_EQ(table->getEditOutcome(), c.outcome);
        EXPECT_EQ(!strResult.isNull(), c.fAdded);
        // Holds for the accepted receiving case too: the unlock lasts no longer than the call.
        EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
        Drain();
        // The count is taken anew for each case, as rows added by earlier cases stay in the table.
        EXPECT_EQ(table->rowCount(), nRowsBefore + (c.fAdded ? 1 : 0));
        if (!c.fAdded)
            continue;
        const int nRow = table->lookupAddress(strResult);
        ASSERT_NE(nRow, -1);
        EXPECT_EQ(table->data(table->index(nRow, 0), Qt::EditRole).toString(), "label");
        EXPECT_EQ(table->data(table->index(nRow, 0), AddressTableModel::EntryTypeRole).toString(), c.strType);
        if (c.strType == AddressTableModel::Receive) {
            // A new key's address, not the one given.
            EXPECT_NE(strResult, c.strAddress);
            CKeyID keyID;
            ASSERT_TRUE(CVantrelAddress(strResult.toStdString()).GetKeyID(keyID));
            EXPECT_TRUE(pwallet->HaveKey(keyID));
        }
    }
}

// Calls updateEntry directly, without a change in the wallet, to reach notices that contradict the
// rows.
TEST_F(AddressTableModelTest, NotificationsThatDoNotFitTheRowsAreLoggedAndIgnored)
{
    struct Case {
        const char* name;
        QString strAddress;
        bool fMine;
        int nStatus;
        std::string strLog;
        std::vector<std::string> vRows;
    };
    const std::string strMine = FixtureAddress(0).toStdString();
    const std::string strOne = Stranger(1).toStdString();
    const std::string strTwo = Stranger(2).toStdString();
    // The cases share one table. The first four leave it alone, even though they carry the label
    // "now"; the last turns Stranger(2) into a receiving row with that label.
    const std::vector<Case> cases = {
        {"a new entry already listed", Stranger(1), false, CT_NEW,
         "Warning: AddressTablePriv::updateEntry: Got CT_NOW, but entry is already in model\n",
         Sorted({{"R mine", strMine}, {"S ", strOne}, {"S two", strTwo}})},
        {"an update of an unknown entry", Stranger(9), false, CT_UPDATED,
         "Warning: AddressTablePriv::updateEntry: Got CT_UPDATED, but entry is not in model\n",
         Sorted({{"R mine", strMine}, {"S ", strOne}, {"S two", strTwo}})},
        {"a deletion of an unknown entry", Stranger(9), false, CT_DELETED,
         "Warning: AddressTablePriv::updateEntry: Got CT_DELETED, but entry is not in model\n",
         Sorted({{"R mine", strMine}, {"S ", strOne}, {"S two", strTwo}})},
        {"an unknown status", Stranger(9), false, 7, "", Sorted({{"R mine", strMine}, {"S ", strOne}, {"S two", strTwo}})},
        {"an update that makes it own", Stranger(2), true, CT_UPDATED, "",
         Sorted({{"R mine", strMine}, {"S ", strOne}, {"R now", strTwo}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogTail log;
        table->updateEntry(c.strAddress, "now", c.fMine, c.nStatus);
        // An empty strLog means that no warning is expected, so the shared beginning of the
        // messages must be absent. The unknown status 7 is dropped in this silent way.
        if (!c.strLog.empty())
            EXPECT_NE(log.Read().find(c.strLog), std::string::npos);
        else
            EXPECT_EQ(log.Read().find("Warning: AddressTablePriv"), std::string::npos);
        EXPECT_EQ(Rows(), c.vRows);
    }
}

// Renames an entry behind the model's back and leaves out Drain, so that wallet and row differ:
// labelForAddress gives "renamed" while the row still holds "two".
TEST_F(AddressTableModelTest, LabelsAreReadFromTheWalletNotTheRows)
{
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookName(Dest(Stranger(2)), "renamed");
    }
    EXPECT_EQ(table->labelForAddress(Stranger(2)), "renamed");
    EXPECT_EQ(table->data(table->index(table->lookupAddress(Stranger(2)), 0), Qt::EditRole).toString(), "two");
    // An address without an entry and a string that is no address both give null. Stranger(1) has
    // an entry with an empty label, which is empty but not null.
    EXPECT_TRUE(table->labelForAddress(Stranger(3)).isNull());
    EXPECT_TRUE(table->labelForAddress("nonsense").isNull());
    EXPECT_FALSE(table->labelForAddress(Stranger(1)).isNull());
    EXPECT_TRUE(table->labelForAddress(Stranger(1)).isEmpty());
}

// Deletes the three entries through the wallet, so the table has to empty itself from the notices
// alone.
TEST_F(AddressTableModelTest, AnEmptyBookHasNoRows)
{
    {
        LOCK(pwallet->cs_wallet);
        for (const QString& address : {FixtureAddress(0), Stranger(1), Stranger(2)})
            pwallet->DelAddressBookName(Dest(address));
    }
    Drain();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(table->lookupAddress(Stranger(1)), -1);
    // Row 0 is already past the end of an empty table.
    EXPECT_FALSE(table->removeRows(0, 1));
}
