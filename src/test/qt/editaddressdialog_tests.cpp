/*
 * Drives the address edit dialog over a wallet's address book and checks whether the dialog
 * closed, which message box came up and what the book then holds. Input goes in through the
 * dialog's line edits, and accept() hands it to the table model. The outcome is read back from the
 * wallet's own map, so a save that reached only the dialog would fail. One test walks through
 * accepted and refused saves, one covers the four modes without a model, and one covers new
 * receiving addresses before and after the wallet is encrypted.
 */
#include "qt/editaddressdialog.h"

#include "qt/addresstablemodel.h"
#include "script/base58.h"
#include "support/ui_interface.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The five entries give the cases an unlabelled address, labelled ones and an own one to work on.
// Stranger(5) and above stay out of the book at the start and serve as new addresses.
class EditAddressDialogTest : public GUIWalletTest
{
protected:
    // Sending: Stranger(1) unlabelled, Stranger(2) "two", Stranger(3)
    // "three", Stranger(4) "four". Receiving: key 0 "mine".
    void SetUp() override
    {
        GUIWalletTest::SetUp();
        Book(Stranger(1), "");
        Book(Stranger(2), "two");
        Book(Stranger(3), "three");
        Book(Stranger(4), "four");
        Book(FixtureAddress(0), "mine");
        // Comes after the last Book(), since the tests look these entries up as rows of the
        // model's table.
        RemakeModel();
    }

    // Text that is no address must still give a usable map key: Label() is called with such text
    // and has to answer "(absent)".
    static CDestination Dest(const QString& address) { return CVantrelAddress(address.toStdString()).Get(); }

    // The wallet's label of the address, "(absent)" when it is not in the
    // book.
    std::string Label(const QString& address)
    {
        // Held while the map is searched. The label is returned as a copy, so it may be used after
        // the lock is gone.
        LOCK(pwallet->cs_wallet);
        std::map<CDestination, std::string>::const_iterator it = pwallet->mapAddressBook.find(Dest(address));
        return it == pwallet->mapAddressBook.end() ? "(absent)" : it->second;
    }

    // Finds the field by its object name and gives null for an unknown one. Callers dereference
    // the result at once, so the names must match those in the dialog.
    static QLineEdit* Field(EditAddressDialog& dlg, const char* name) { return dlg.findChild<QLineEdit*>(name); }
};

// The cases share one wallet and run in order, so each starts from the book the earlier ones left.
// Stranger(1) must still be there when its address is typed over another entry, which is why the
// case that moves it to Stranger(6) comes last.
TEST_F(EditAddressDialogTest, EverySaveThatTheModelRefusesShowsWhyAndKeepsTheDialogOpen)
{
    // Ten characters, well under the field's limit of 35, so the message can be compared with the
    // whole text.
    const QString strBad = "abcdefghij";
    struct Case {
        const char* name;
        EditAddressDialog::Mode mode;
        // The entry loaded in the edit modes.
        QString rowAddress;
        // Null: the field is left as loaded.
        QString label;
        // Null leaves the field as loaded, while "" is empty but not null and clears it. That
        // difference separates "nothing changed" from "the address emptied".
        QString address;
        // Empty: the dialog closes as accepted, without a box.
        QString boxText;
        // What the book holds afterwards.
        std::vector<std::pair<QString, std::string> > vBook;
    };
    const std::vector<Case> cases = {
        {"new sending entry", EditAddressDialog::AddSending, QString(), "five", Stranger(5), "",
         {{Stranger(5), "five"}}},
        {"new sending entry already in the book", EditAddressDialog::AddSending, QString(), "again", Stranger(2),
         "The entered address \"" + Stranger(2) + "\" is already in the address book.", {{Stranger(2), "two"}}},
        {"new sending entry that is no address", EditAddressDialog::AddSending, QString(), "bad", strBad,
         "The entered address \"" + strBad + "\" is not a valid Quillmark address.", {{strBad, "(absent)"}}},
        {"a label changed", EditAddressDialog::EditSending, Stranger(3), "drei", QString(), "",
         {{Stranger(3), "drei"}}},
        {"nothing changed", EditAddressDialog::EditSending, Stranger(2), QString(), QString(), "",
         {{Stranger(2), "two"}}},
        {"the address emptied", EditAddressDialog::EditSending, Stranger(2), QString(), "",
         "The entered address \"\" is not a valid Quillmark address.", {{Stranger(2), "two"}}},
        {"an invalid address typed over", EditAddressDialog::EditSending, Stranger(2), QString(), strBad,
         "The entered address \"" + strBad + "\" is not a valid Quillmark address.", {{Stranger(2), "two"}}},
        {"another entry's address typed over", EditAddressDialog::EditSending, Stranger(2), QString(), Stranger(1),
         "The entered address \"" + Stranger(1) + "\" is already in the address book.",
         {{Stranger(2), "two"}, {Stranger(1), ""}}},
        {"a changed label stays written beside a refused address", EditAddressDialog::EditSending, Stranger(4),
         "vier", strBad, "The entered address \"" + strBad + "\" is not a valid Quillmark address.",
         {{Stranger(4), "vier"}}},
        {"an own entry's label", EditAddressDialog::EditReceiving, FixtureAddress(0), "own", QString(), "",
         {{FixtureAddress(0), "own"}}},
        {"a sending entry moved to a new address", EditAddressDialog::EditSending, Stranger(1), "one", Stranger(6),
         "", {{Stranger(6), "one"}, {Stranger(1), "(absent)"}}},
    };
    AddressTableModel* table = pmodel->getAddressTableModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditAddressDialog dlg(c.mode);
        dlg.setModel(table);
        if (!c.rowAddress.isNull()) {
            // A negative row means that the address is not in the table; the assertion then ends
            // the whole test, not just this case.
            const int nRow = table->lookupAddress(c.rowAddress);
            ASSERT_GE(nRow, 0);
            dlg.loadRow(nRow);
            EXPECT_EQ(Field(dlg, "addressEdit")->text(), c.rowAddress);
            EXPECT_EQ(Field(dlg, "labelEdit")->text(), QString::fromStdString(Label(c.rowAddress)));
        }
        dlg.show();
        if (!c.label.isNull())
            Field(dlg, "labelEdit")->setText(c.label);
        if (!c.address.isNull())
            Field(dlg, "addressEdit")->setText(c.address);

        // Must be armed before accept(): a modal box runs inside that call, which returns only
        // once the box is closed.
        ModalAnswer answer;
        if (!c.boxText.isEmpty())
            answer.Press("OK");
        dlg.accept();
        EXPECT_TRUE(answer.AllAnswered());
        if (c.boxText.isEmpty()) {
            EXPECT_FALSE(dlg.isVisible());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        } else {
            ASSERT_EQ(answer.Seen().size(), 1u);
            EXPECT_EQ(answer.Seen()[0].caption, dlg.windowTitle());
            EXPECT_EQ(answer.Seen()[0].text, c.boxText);
            EXPECT_EQ(answer.Seen()[0].icon, QMessageBox::Warning);
            EXPECT_EQ(answer.Seen()[0].buttons, QStringList{"OK"});
            EXPECT_TRUE(dlg.isVisible());
            // The user's input stays for correcting it.
            EXPECT_EQ(Field(dlg, "addressEdit")->text(), c.address.isNull() ? c.rowAddress : c.address);
        }
        Drain();
        // A moved entry needs two checks: Stranger(6) has the label "one" and Stranger(1) is gone,
        // so the entry was moved and not copied.
        for (const auto& entry : c.vBook)
            EXPECT_EQ(Label(entry.first), entry.second) << entry.first.toStdString();
    }
}

TEST_F(EditAddressDialogTest, TitlesFollowTheModeAndOnlySendingAddressesCanBeTyped)
{
    struct Case {
        EditAddressDialog::Mode mode;
        const char* title;
        bool fAddressEditable;
    };
    const std::vector<Case> cases = {
        {EditAddressDialog::AddReceiving, "New receiving address", false},
        {EditAddressDialog::AddSending, "New sending address", true},
        {EditAddressDialog::EditReceiving, "Edit receiving address", false},
        {EditAddressDialog::EditSending, "Edit sending address", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EditAddressDialog dlg(c.mode);
        EXPECT_EQ(dlg.windowTitle(), c.title);
        EXPECT_EQ(Field(dlg, "addressEdit")->isEnabled(), c.fAddressEditable);
        EXPECT_EQ(Field(dlg, "addressEdit")->maxLength(), 35);
        // Without a model OK does nothing.
        dlg.show();
        // No setModel() came before, so there is nothing to save to and the dialog must stay open.
        dlg.accept();
        EXPECT_TRUE(dlg.isVisible());
    }
}

TEST_F(EditAddressDialogTest, ANewReceivingAddressComesFromTheKeyPoolUnlessTheUnlockIsCancelled)
{
    AddressTableModel* table = pmodel->getAddressTableModel();
    {
        EditAddressDialog dlg(EditAddressDialog::AddReceiving);
        dlg.setModel(table);
        // A decoy: if accept() took the field's text, this address would come back from
        // getAddress().
        dlg.setAddress(Stranger(7));
        dlg.show();
        Field(dlg, "labelEdit")->setText("pool");
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        const QString strNew = dlg.getAddress();
        EXPECT_NE(strNew, Stranger(7)) << "the address field is not read for an own entry";
        CKeyID keyId;
        // Decoding to a key id and finding that key in the wallet shows that the new address is
        // the wallet's own.
        ASSERT_TRUE(CVantrelAddress(strNew.toStdString()).GetKeyID(keyId));
        EXPECT_TRUE(pwallet->HaveKey(keyId));
        EXPECT_EQ(Label(strNew), "pool");
    }

    ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase("phrase one")));
    Drain();
    ASSERT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
    int nAsked = 0;
    // Counts the request and unlocks nothing, which to the dialog is the same as a user who
    // cancels.
    onRequireUnlock = [&] { nAsked++; };
    EditAddressDialog dlg(EditAddressDialog::AddReceiving);
    dlg.setModel(table);
    dlg.show();
    ModalAnswer answer;
    answer.Press("OK");
    dlg.accept();
    EXPECT_EQ(nAsked, 1);
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "New receiving address");
    EXPECT_EQ(answer.Seen()[0].text, "Could not unlock wallet.");
    EXPECT_EQ(answer.Seen()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(dlg.isVisible());
}

} // namespace
