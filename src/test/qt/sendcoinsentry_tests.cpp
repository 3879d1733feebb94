// The recipient row: its checks and marks with and without a model, the
// label lookup, what it reads and writes, and the unit switch.
#include "qt/sendcoinsentry.h"

#include "qt/addresstablemodel.h"
#include "qt/guiconstants.h"
#include "qt/optionsmodel.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/vantrelamountfield.h"
#include "qt/vantrelunits.h"
#include "support/util.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"
#include "test/qt/wallettx.h"

#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QItemSelectionModel>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

const int64 QMR = WHOLE_UNIT;

// Holds one row that starts without a model, so each test decides when to attach pmodel. The
// helpers find the row's inner widgets by object name, which ties these tests to the names in the
// form.
class SendCoinsEntryTest : public GUIWalletTest
{
protected:
    SendCoinsEntry entry;

    QValidatedLineEdit* PayTo() { return entry.findChild<QValidatedLineEdit*>("payTo"); }
    QValidatedLineEdit* LabelEdit() { return entry.findChild<QValidatedLineEdit*>("addAsLabel"); }
    VantrelAmountField* Amount() { return entry.findChild<VantrelAmountField*>("payAmount"); }
    bool AmountMarked() { return Amount()->findChild<QDoubleSpinBox*>()->styleSheet() == STYLE_INVALID; }
    bool AddressMarked() { return PayTo()->styleSheet() == STYLE_INVALID; }
};

} // namespace

TEST_F(SendCoinsEntryTest, ValidateMarksEveryFaultyFieldWithAndWithoutModel)
{
    struct Case {
        const char* name;
        bool fModel;
        QString address;
        QString amount;
        bool fValid;
        bool fAddressMarked;
        bool fAmountMarked;
    };
    // A Base58 text of the right length with a wrong checksum.
    QString badChecksum = FixtureAddress(0);
    // Puts in 'a', or 'b' where an 'a' already stands, so the character is sure to change. Both
    // letters belong to the Base58 alphabet, so a check of characters alone still accepts the text
    // and just the checksum is broken.
    badChecksum[5] = badChecksum[5] == 'a' ? 'b' : 'a';
    // The third case needs both marks at once, so validate() may not stop at the first faulty
    // field. The last three run without a model: the checksum then goes unchecked, while an empty
    // text or a character outside the alphabet still fails. The digit 0 is such a character, and
    // mid(1) drops one character to keep the length the same.
    const std::vector<Case> cases = {
        {"valid", true, FixtureAddress(0), "1.5", true, false, false},
        {"zero amount", true, FixtureAddress(0), "0", false, false, true},
        {"zero amount and bad address", true, badChecksum, "0", false, true, true},
        {"empty amount", true, FixtureAddress(0), "", false, false, true},
        {"empty address", true, "", "1", false, true, false},
        {"the other network's address", true, "mkHS9ne12qx9pS9VojpwU5xtRd4T7X7ZUt", "1", false, true, false},
        {"without model a bad checksum passes", false, badChecksum, "1", true, false, false},
        {"without model an empty address fails", false, "", "1", false, true, false},
        {"without model a character outside Base58 fails", false, "0" + FixtureAddress(0).mid(1), "1", false, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new row for each case, so a mark left by one case cannot pass for the result of the
        // next.
        SendCoinsEntry row;
        row.setModel(c.fModel ? pmodel.get() : nullptr);
        row.findChild<QValidatedLineEdit*>("payTo")->setText(c.address);
        row.findChild<VantrelAmountField*>("payAmount")->setText(c.amount);
        EXPECT_EQ(row.validate(), c.fValid);
        EXPECT_EQ(row.findChild<QValidatedLineEdit*>("payTo")->styleSheet() == STYLE_INVALID, c.fAddressMarked);
        // The amount's mark is on the spin box inside the field, not on the field itself, hence
        // the second lookup.
        EXPECT_EQ(row.findChild<VantrelAmountField*>("payAmount")->findChild<QDoubleSpinBox*>()->styleSheet() ==
                      STYLE_INVALID,
                  c.fAmountMarked);
    }
}

TEST_F(SendCoinsEntryTest, ClearOnlyLooksAtTheAddress)
{
    entry.setModel(pmodel.get());
    EXPECT_TRUE(entry.isClear());
    LabelEdit()->setText("a label");
    Amount()->setValue(QMR);
    // Label and amount are both filled by now, yet the row still counts as clear; one address text
    // below is enough to change that.
    EXPECT_TRUE(entry.isClear());
    PayTo()->setText(Stranger(1));
    EXPECT_FALSE(entry.isClear());
    entry.clear();
    EXPECT_TRUE(entry.isClear());
    EXPECT_EQ(LabelEdit()->text(), "");
    EXPECT_EQ(Amount()->text(), "");
}

TEST_F(SendCoinsEntryTest, AKnownAddressFillsTheLabelAndAnUnknownOneLeavesIt)
{
    ::Label(*pwallet, FixtureScript(0), "Shop");
    // The label was written straight to the wallet, so the model is rebuilt first and the row is
    // given pmodel afterwards. Swapping these two calls would leave the row with the earlier
    // model.
    RemakeModel();
    entry.setModel(pmodel.get());
    const QString address = FixtureAddress(0);
    // One character short of the booked address: the lookup runs on the text as it stands and
    // finds nothing.
    PayTo()->setText(address.left(address.size() - 1));
    EXPECT_EQ(LabelEdit()->text(), "");
    PayTo()->setText(address);
    EXPECT_EQ(LabelEdit()->text(), "Shop");
    // setText leaves the cursor at the end, so the x is typed behind the full address. The lookup
    // then has no match, and a failed lookup must not wipe the label found before.
    PayTo()->insert("x");
    EXPECT_EQ(LabelEdit()->text(), "Shop");

    // Without a model nothing is looked up.
    SendCoinsEntry row;
    row.findChild<QValidatedLineEdit*>("payTo")->setText(address);
    EXPECT_EQ(row.findChild<QValidatedLineEdit*>("addAsLabel")->text(), "");
}

TEST_F(SendCoinsEntryTest, SetValueKeepsTheBooksLabelUnlessTheRecipientHasOne)
{
    ::Label(*pwallet, FixtureScript(0), "Shop");
    RemakeModel();
    entry.setModel(pmodel.get());
    struct Case {
        const char* name;
        SendCoinsRecipient rcp;
        QString label;
    };
    // In the second case the address alone would bring up "Shop", so the recipient's own "Cafe"
    // has to win over the lookup. The third expects an empty label although "left over" was put in
    // first, so setValue() must empty the field when neither source has a label. The amounts of 1,
    // 2 and 3 coins differ between addresses, so a stale amount would show.
    const std::vector<Case> cases = {
        {"no label, known address", Recipient(FixtureAddress(0), QMR), "Shop"},
        {"a label of its own", Recipient(FixtureAddress(0), QMR, "Cafe"), "Cafe"},
        {"no label, unknown address", Recipient(Stranger(1), 2 * QMR), ""},
        {"a label, unknown address", Recipient(Stranger(2), 3 * QMR, "New"), "New"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What an earlier recipient left in the row does not stay.
        LabelEdit()->setText("left over");
        entry.setValue(c.rcp);
        const SendCoinsRecipient value = entry.getValue();
        EXPECT_EQ(value.address, c.rcp.address);
        EXPECT_EQ(value.label, c.label);
        EXPECT_EQ(value.amount, c.rcp.amount);
    }
}

TEST_F(SendCoinsEntryTest, SetAddressLeavesLabelAndAmountAndFocusesTheAmount)
{
    entry.setModel(pmodel.get());
    entry.show();
    // Qt reports a focus widget just for the active window, so the row is shown and activated
    // before setAddress() moves the focus.
    QApplication::setActiveWindow(&entry);
    LabelEdit()->setText("mine");
    Amount()->setValue(QMR);
    entry.setAddress(Stranger(1));
    EXPECT_EQ(PayTo()->text(), Stranger(1));
    EXPECT_EQ(LabelEdit()->text(), "mine");
    EXPECT_EQ(Amount()->value(), QMR);
    // The focus lands on a child of the amount field, so the test asks for an ancestor and not for
    // the field itself. Window activation arrives through the event loop, which is why the check
    // is repeated while events are processed.
    EXPECT_TRUE(ProcessEventsUntil([&] { return Amount()->isAncestorOf(QApplication::focusWidget()); }, 5));
}

TEST_F(SendCoinsEntryTest, TheDisplayUnitConvertsATypedAmountAndClearSelectsIt)
{
    entry.setModel(pmodel.get());
    Amount()->setText("1.5");
    // The change goes through the options model, as a change of settings would. The typed 1.5
    // becomes 1500.00000, a thousand times the number with three decimals fewer, while the value
    // in smallest units stays 150000000.
    poptions->setData(poptions->index(OptionsModel::OptionDisplayUnit), VantrelUnits::mQMR, Qt::EditRole);
    EXPECT_EQ(Amount()->text(), "1500.00000");
    EXPECT_EQ(Amount()->value(), 150000000);
    entry.clear();
    Amount()->setText("2");
    // After clear() the row still reads input in the chosen unit: 2 times 100000 is 200000. In the
    // default unit the same text would give 200000000.
    EXPECT_EQ(entry.getValue().amount, 200000);
}

TEST_F(SendCoinsEntryTest, PasteTakesTheClipboardAndRemoveCarriesTheRow)
{
    entry.setModel(pmodel.get());
    QApplication::clipboard()->setText(Stranger(3));
    entry.findChild<QToolButton*>("pasteButton")->click();
    EXPECT_EQ(PayTo()->text(), Stranger(3));

    SendCoinsEntry* pRemoved = nullptr;
    QObject::connect(&entry, &SendCoinsEntry::removeEntry, [&](SendCoinsEntry* e) { pRemoved = e; });
    entry.setRemoveEnabled(false);
    EXPECT_FALSE(entry.findChild<QToolButton*>("deleteButton")->isEnabled());
    // click() on a disabled button does nothing, so the button has to be enabled again before the
    // signal can be tested.
    entry.setRemoveEnabled(true);
    entry.findChild<QToolButton*>("deleteButton")->click();
    EXPECT_EQ(pRemoved, &entry);

    // Without a model the address-book button does nothing.
    SendCoinsEntry row;
    row.findChild<QToolButton*>("addressBookButton")->click();
    EXPECT_EQ(row.findChild<QValidatedLineEdit*>("payTo")->text(), "");
}

TEST_F(SendCoinsEntryTest, TheAddressBookChooserFillsTheAddressAndItsLabel)
{
    Book(Stranger(5), "Shop");
    Book(Stranger(6), "Bakery");
    Drain();
    entry.setModel(pmodel.get());
    Amount()->setValue(QMR);
    struct Case {
        const char* name;
        bool fChoose;
        QString address;
        QString label;
    };
    // The cancelled case runs first, on an empty row, so its empty address and label show that a
    // rejected dialog writes nothing back.
    const std::vector<Case> cases = {
        {"cancelled", false, "", ""},
        {"a row chosen", true, Stranger(6), "Bakery"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModalAnswer answer;
        // The answer is set up before the click, because the click opens a modal dialog and does
        // not return until it closes. A failed ASSERT in here leaves just the lambda, not the
        // test.
        answer.Run([&](QWidget* w) {
            QDialog* dialog = qobject_cast<QDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            QTableView* table = dialog->findChild<QTableView*>("tableView");
            ASSERT_NE(table, nullptr);
            if (!c.fChoose) {
                dialog->reject();
                return;
            }
            // The wanted row is found by its address, so the test does not depend on the sort
            // order. The indexes come from the view's own model, the one its selection model works
            // with.
            for (int row = 0; row < table->model()->rowCount(); row++) {
                const QModelIndex index = table->model()->index(row, AddressTableModel::AddressColumn);
                if (index.data(Qt::EditRole).toString() == c.address)
                    table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
            }
            dialog->accept();
        });
        entry.findChild<QToolButton*>("addressBookButton")->click();
        // Without this check the cancelled case would pass even if no dialog had opened, since the
        // fields it expects are empty anyway.
        EXPECT_TRUE(answer.AllAnswered());
        EXPECT_EQ(PayTo()->text(), c.address);
        EXPECT_EQ(LabelEdit()->text(), c.label);
        EXPECT_EQ(Amount()->value(), QMR);
    }
}
