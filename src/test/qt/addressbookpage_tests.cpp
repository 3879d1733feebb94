/*
 * Drives the address book page as a user would and checks what it shows, emits, copies and writes
 * to a file. Each test starts from a book of two own and three foreign addresses, opens a page for
 * managing or for choosing on one of the two tabs, finds its widgets by object name and selects
 * rows by address. Changes to the wallet's book reach the rows with Drain, so tests that add or
 * delete entries can look before and after it. Where a dialog blocks until it is closed, the
 * answer is handed to ModalAnswer before the call that opens it.
 */
#include "qt/addressbookpage.h"

#include "qt/addresstablemodel.h"
#include "qt/editaddressdialog.h"
#include "qt/guiutil.h"
#include "script/base58.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Holds the common book and the helpers. They find rows by address and not by number, because the
// page sorts and filters its rows and a number would change with the labels.
class AddressBookPageTest : public GUIWalletTest
{
protected:
    // Receiving: key 0 "mine", key 1 "Mine too". Sending: Stranger(1)
    // unlabelled, Stranger(2) "two", Stranger(3) "Alpha".
    void SetUp() override
    {
        GUIWalletTest::SetUp();
        Book(FixtureAddress(0), "mine");
        Book(FixtureAddress(1), "Mine too");
        Book(Stranger(1), "");
        Book(Stranger(2), "two");
        Book(Stranger(3), "Alpha");
        // Made anew after the bookings, the model holds the five entries from the start, so tests
        // need no Drain before their first look.
        RemakeModel();
    }

    // Makes a page over the fixture's table model without showing it. The caller owns the page.
    // Two pages made in one test share the model, so one booking can reach both of them.
    std::unique_ptr<AddressBookPage> Page(AddressBookPage::Mode mode, AddressBookPage::Tabs tab)
    {
        std::unique_ptr<AddressBookPage> page(new AddressBookPage(mode, tab));
        page->setModel(pmodel->getAddressTableModel());
        return page;
    }

    // The names passed to findChild here and in Button have to match the object names of the
    // page's widgets.
    static QTableView* Table(AddressBookPage* page) { return page->findChild<QTableView*>("tableView"); }
    static QPushButton* Button(AddressBookPage* page, const char* name)
    {
        return page->findChild<QPushButton*>(name);
    }

    // The rows as shown, "label address" (edit role).
    static std::vector<std::string> Shown(AddressBookPage* page)
    {
        std::vector<std::string> vRows;
        // This is the model the view shows, with the tab's filter and sorting applied, not the
        // table model behind it. The edit role gives an unlabelled entry its empty label, so its
        // line begins with the space; the display text would be "(no label)".
        QAbstractItemModel* shown = Table(page)->model();
        for (int row = 0; row < shown->rowCount(); row++)
            vRows.push_back((shown->index(row, AddressTableModel::LabelColumn).data(Qt::EditRole).toString() + " " +
                             shown->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString())
                                .toStdString());
        return vRows;
    }

    // Selects the shown row of that address; false when it is not shown.
    static bool Select(AddressBookPage* page, const QString& address)
    {
        // The row number is taken from the view's own model, which is the one selectRow counts in.
        QAbstractItemModel* shown = Table(page)->model();
        for (int row = 0; row < shown->rowCount(); row++) {
            if (shown->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString() == address) {
                Table(page)->selectRow(row);
                return true;
            }
        }
        return false;
    }

    // Asks for the selected rows through their address column, so the index can be read directly.
    // With nothing selected the result is an empty string.
    static QString SelectedAddress(AddressBookPage* page)
    {
        const QModelIndexList rows = Table(page)->selectionModel()->selectedRows(AddressTableModel::AddressColumn);
        return rows.isEmpty() ? QString() : rows.at(0).data(Qt::EditRole).toString();
    }

    // Builds a line in the form Shown returns, so that expected and actual rows compare as plain
    // strings.
    static std::string Row(const QString& label, const QString& address)
    {
        return (label + " " + address).toStdString();
    }
};

// Opens both tabs on one model and checks that each filters it for itself, at the start and again
// after a new booking.
TEST_F(AddressBookPageTest, EachTabShowsItsOwnRowsSortedByTheShownLabel)
{
    std::unique_ptr<AddressBookPage> send = Page(AddressBookPage::ManageAddresses, AddressBookPage::SendTab);
    std::unique_ptr<AddressBookPage> receive = Page(AddressBookPage::ManageAddresses, AddressBookPage::ReceiveTab);
    // "(no label)" sorts first; case does not count.
    EXPECT_EQ(Shown(send.get()), (std::vector<std::string>{Row("", Stranger(1)), Row("Alpha", Stranger(3)),
                                                            Row("two", Stranger(2))}));
    // Compared by character code, "Mine too" would come first, since a capital M is below a small
    // one; "mine" leads because case is ignored and it is the shorter of the two.
    EXPECT_EQ(Shown(receive.get()),
              (std::vector<std::string>{Row("mine", FixtureAddress(0)), Row("Mine too", FixtureAddress(1))}));
    EXPECT_EQ(send->findChild<QLabel*>("labelExplanation")->text(),
              "These are your Quillmark addresses for sending payments. Always check the amount and the receiving "
              "address before sending coins.");
    EXPECT_EQ(receive->findChild<QLabel*>("labelExplanation")->text(),
              "These are your Quillmark addresses for receiving payments. You may want to give a different one to "
              "each sender so you can keep track of who is paying you.");

    // A new entry joins its own tab only, in its sorted place.
    Book(Stranger(4), "beta");
    // Delivers the wallet's notice of the new entry, which both pages then get to see.
    Drain();
    EXPECT_EQ(Shown(send.get()), (std::vector<std::string>{Row("", Stranger(1)), Row("Alpha", Stranger(3)),
                                                            Row("beta", Stranger(4)), Row("two", Stranger(2))}));
    EXPECT_EQ(Shown(receive.get()).size(), 2u);
}

TEST_F(AddressBookPageTest, EveryButtonIconItNamesLoads)
{
    std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::SendTab);
    for (const char* pszPath : {":/icons/add.svg", ":/icons/editcopy.svg", ":/icons/edit.svg", ":/icons/remove.svg"}) {
        SCOPED_TRACE(pszPath);
        // A QIcon made from a path that does not exist reports no error by itself. Asking for a
        // pixmap forces the file to be loaded, so a missing resource or image plugin shows up
        // here.
        EXPECT_FALSE(QIcon(pszPath).pixmap(32, 32).isNull());
    }
    EXPECT_FALSE(Button(page.get(), "newAddress")->icon().pixmap(32, 32).isNull());
}

// Reads each tab's menu as a list of texts, then triggers one action twice, without and with a
// selection, and checks the signal that comes out.
TEST_F(AddressBookPageTest, MenusHoldTheirActionsInOrderAndEmitTheSelectedAddress)
{
    struct Case {
        const char* name;
        AddressBookPage::Tabs tab;
        QString address;
        // An empty string stands for a separator, which has no text of its own.
        std::vector<std::string> vMenu;
        // The action that emits, and the signal it emits.
        std::string strEmitting;
        // The SIGNAL macro yields a string, so the table can name a different signal in each row
        // and the spy is connected to it at run time.
        const char* signal;
    };
    const std::vector<Case> cases = {
        {"sending tab", AddressBookPage::SendTab, Stranger(2),
         {"&Copy Address", "Copy &Label", "&Edit", "&Delete", "", "Send &Coins", "&Verify Message"}, "Send &Coins",
         SIGNAL(sendCoins(QString))},
        {"sending tab, verify", AddressBookPage::SendTab, Stranger(3),
         {"&Copy Address", "Copy &Label", "&Edit", "&Delete", "", "Send &Coins", "&Verify Message"},
         "&Verify Message", SIGNAL(verifyMessage(QString))},
        {"receiving tab", AddressBookPage::ReceiveTab, FixtureAddress(1),
         {"&Copy Address", "Copy &Label", "&Edit", "", "Sign &Message"}, "Sign &Message",
         SIGNAL(signMessage(QString))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, c.tab);
        QMenu* menu = page->findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);
        std::vector<std::string> vMenu;
        QAction* emitting = nullptr;
        for (QAction* action : menu->actions()) {
            vMenu.push_back(action->isSeparator() ? "" : action->text().toStdString());
            // The text includes the ampersand that marks the shortcut key, so the names in the
            // table carry it too.
            if (action->text().toStdString() == c.strEmitting)
                emitting = action;
        }
        EXPECT_EQ(vMenu, c.vMenu);
        ASSERT_NE(emitting, nullptr);

        QSignalSpy spy(page.get(), c.signal);
        emitting->trigger();
        // The spy is not reset between the two triggers. A count of 0 here and of 1 below means
        // that the signal came from the second trigger alone.
        EXPECT_EQ(spy.count(), 0) << "nothing is selected";
        ASSERT_TRUE(Select(page.get(), c.address));
        emitting->trigger();
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), c.address);
    }

    // The buttons emit as their actions do.
    std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::SendTab);
    // The button has to take the same route as the menu action. The unlabelled entry is used here,
    // so the signal must carry the address even where there is no label.
    QSignalSpy verify(page.get(), SIGNAL(verifyMessage(QString)));
    ASSERT_TRUE(Select(page.get(), Stranger(1)));
    Button(page.get(), "verifyMessage")->click();
    ASSERT_EQ(verify.count(), 1);
    EXPECT_EQ(verify.at(0).at(0).toString(), Stranger(1));
}

// Copies through both ways in, the menu for the label and the button for the address, and looks at
// the clipboard after each step.
TEST_F(AddressBookPageTest, CopyActionsCopyTheSelectedRowsAddressOrLabel)
{
    std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::SendTab);
    QMenu* menu = page->findChild<QMenu*>();
    // Taken by position; the check on its text right below stops the test if the order of the menu
    // changes.
    QAction* copyLabel = menu->actions().at(1);
    ASSERT_EQ(copyLabel->text(), "Copy &Label");
    QClipboard* clipboard = QApplication::clipboard();

    // A known text goes in first. Without it, doing nothing could not be told from copying an
    // empty string, which the unlabelled entry does at the end.
    clipboard->setText("before");
    copyLabel->trigger();
    EXPECT_EQ(clipboard->text(), "before") << "nothing is selected";

    ASSERT_TRUE(Select(page.get(), Stranger(2)));
    copyLabel->trigger();
    EXPECT_EQ(clipboard->text(), "two");
    Button(page.get(), "copyAddress")->click();
    EXPECT_EQ(clipboard->text(), Stranger(2));
    // An empty label copies an empty text, not "(no label)".
    ASSERT_TRUE(Select(page.get(), Stranger(1)));
    copyLabel->trigger();
    EXPECT_EQ(clipboard->text(), "");
}

// Records eight flags of the page at three moments: before any selection, with a row selected, and
// after the selection is cleared.
TEST_F(AddressBookPageTest, ButtonsFollowTheSelection)
{
    // Each state: delete shown, delete enabled, delete action enabled, sign
    // shown, sign enabled, verify shown, verify enabled, copy enabled.
    typedef std::vector<bool> State;
    struct Case {
        const char* name;
        AddressBookPage::Tabs tab;
        QString address;
        // The third list is not a repeat of the first. On the receiving tab the verify button is
        // shown at first, hidden once a row is selected, and still hidden after clearing.
        State before;
        State selected;
        State cleared;
    };
    // A selection decides what shows; clearing it only disables.
    const std::vector<Case> cases = {
        {"sending tab", AddressBookPage::SendTab, Stranger(2),
         {true, false, true, false, false, true, false, false},
         {true, true, true, false, false, true, true, true},
         {true, false, true, false, false, true, false, false}},
        {"receiving tab", AddressBookPage::ReceiveTab, FixtureAddress(0),
         {false, false, true, true, false, true, false, false},
         {false, false, false, true, true, false, false, true},
         {false, false, false, true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, c.tab);
        QAction* deleteAction = nullptr;
        // Searches all actions below the page and not the menu, because the receiving tab's menu
        // has no delete action although the action itself exists.
        for (QAction* action : page->findChildren<QAction*>())
            if (action->text() == "&Delete")
                deleteAction = action;
        ASSERT_NE(deleteAction, nullptr);
        // A lambda, so that the flags are read anew at each of the three moments.
        const auto state = [&] {
            // isHidden tells whether the widget itself was hidden. isVisible would be false for
            // all of them, because the page is never shown in this test.
            return State{!Button(page.get(), "deleteAddress")->isHidden(),
                         Button(page.get(), "deleteAddress")->isEnabled(),
                         deleteAction->isEnabled(),
                         !Button(page.get(), "signMessage")->isHidden(),
                         Button(page.get(), "signMessage")->isEnabled(),
                         !Button(page.get(), "verifyMessage")->isHidden(),
                         Button(page.get(), "verifyMessage")->isEnabled(),
                         Button(page.get(), "copyAddress")->isEnabled()};
        };
        EXPECT_EQ(state(), c.before) << "no selection yet";
        ASSERT_TRUE(Select(page.get(), c.address));
        EXPECT_EQ(state(), c.selected) << "a row selected";
        Table(page.get())->clearSelection();
        EXPECT_EQ(state(), c.cleared) << "selection cleared";
    }
}

// A double click edits a cell in place, with one exception: the address of an own entry is fixed,
// since it belongs to a key in the wallet.
TEST_F(AddressBookPageTest, AManagedPageEditsLabelsAndSendingAddressesInPlace)
{
    struct Case {
        const char* name;
        AddressBookPage::Tabs tab;
        QString address;
        int nColumn;
        bool fEdits;
    };
    const std::vector<Case> cases = {
        {"a sending label", AddressBookPage::SendTab, Stranger(2), AddressTableModel::LabelColumn, true},
        {"a sending address", AddressBookPage::SendTab, Stranger(2), AddressTableModel::AddressColumn, true},
        {"a receiving label", AddressBookPage::ReceiveTab, FixtureAddress(0), AddressTableModel::LabelColumn, true},
        {"an own address", AddressBookPage::ReceiveTab, FixtureAddress(0), AddressTableModel::AddressColumn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, c.tab);
        page->show();
        // The mouse events below need real cell positions, so the test waits until the window is
        // on screen and laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        ASSERT_TRUE(Select(page.get(), c.address));
        QTableView* table = Table(page.get());
        // The row is that of the selected entry in the view's model; just the column changes, to
        // the cell the case is about.
        const QModelIndex cell = table->model()->index(table->selectionModel()->selectedRows().at(0).row(), c.nColumn);
        const QPoint point = table->visualRect(cell).center();
        // A real double click begins with a single one, so the click is sent first.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        // The view puts a cell's editor below its viewport. With no editor open the result is
        // null, which is why the check tests the pointer before asking whether it is visible.
        QLineEdit* editor = table->viewport()->findChild<QLineEdit*>();
        EXPECT_EQ(editor != nullptr && editor->isVisible(), c.fEdits);
    }
}

// In choosing mode the page is a modal dialog: its result says whether an address was picked, and
// getSelectedAddress returns that address after it has closed.
TEST_F(AddressBookPageTest, ChooserReturnsTheDoubleClickedAddressAndRejectsWithoutASelection)
{
    {
        std::unique_ptr<AddressBookPage> chooser = Page(AddressBookPage::ChooseAddress, AddressBookPage::SendTab);
        EXPECT_TRUE(chooser->findChild<QPushButton*>("exportButton")->isHidden());
        // In this mode a double click picks the row, so it must not open an editor as it does on a
        // managed page.
        EXPECT_EQ(Table(chooser.get())->editTriggers(), QAbstractItemView::NoEditTriggers);
        ModalAnswer answer;
        // This runs while exec() below is waiting, and the double click in it is what ends that
        // wait.
        answer.Run([&](QWidget*) {
            QTableView* table = Table(chooser.get());
            int nRow = -1;
            // Column 1 holds the address. The row is looked up because sorting decides where the
            // entry stands; -1 means it was not found, and the check after the loop stops there.
            for (int row = 0; row < table->model()->rowCount(); row++)
                if (table->model()->index(row, 1).data(Qt::EditRole).toString() == Stranger(3))
                    nRow = row;
            ASSERT_GE(nRow, 0);
            const QRect rect = table->visualRect(table->model()->index(nRow, 0));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        });
        EXPECT_EQ(chooser->exec(), QDialog::Accepted);
        EXPECT_EQ(chooser->getSelectedAddress(), Stranger(3));
    }
    // OK is pressed in both cases. With no row selected the result is still Rejected, so a caller
    // that sees Accepted can count on having an address.
    struct Case {
        const char* name;
        bool fSelect;
        const char* button;
        int nResult;
    };
    const std::vector<Case> cases = {
        {"OK without a selection", false, "OK", QDialog::Rejected},
        {"OK with a selection", true, "OK", QDialog::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AddressBookPage> chooser = Page(AddressBookPage::ChooseAddress, AddressBookPage::ReceiveTab);
        ModalAnswer answer;
        answer.Run([&](QWidget* w) {
            if (c.fSelect) {
                ASSERT_TRUE(Select(chooser.get(), FixtureAddress(1)));
            }
            EXPECT_TRUE(ModalAnswer::PressButton(w, c.button));
        });
        EXPECT_EQ(chooser->exec(), c.nResult);
        // A rejected chooser gives back an empty string.
        EXPECT_EQ(chooser->getSelectedAddress(), c.fSelect ? FixtureAddress(1) : QString());
    }
}

// A managed page is a QDialog too, but it has to stay open: by default Escape rejects a dialog and
// done() closes it, and neither may have that effect here.
TEST_F(AddressBookPageTest, EscapeLeavesAManagedPageOpen)
{
    std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::SendTab);
    EXPECT_TRUE(page->findChild<QDialogButtonBox*>("buttonBox")->isHidden());
    page->show();
    ASSERT_TRUE(Select(page.get(), Stranger(2)));
    // The table does not use the key itself, so it travels up to the dialog, as it would when
    // typed.
    QTest::keyClick(Table(page.get()), Qt::Key_Escape);
    page->done(QDialog::Accepted);
    EXPECT_TRUE(page->isVisible());
    // A row is selected and Accepted was passed, yet no address is returned, because the page was
    // opened for managing and not for choosing.
    EXPECT_TRUE(page->getSelectedAddress().isEmpty());
}

// The address exists in the wallet before its row exists in the table, so the page has to remember
// which one to select and do so when the row comes in. It does this once and then forgets it.
TEST_F(AddressBookPageTest, ANewReceivingAddressIsSelectedOnceWhenItsRowArrives)
{
    std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::ReceiveTab);
    page->show();
    const int nRowsBefore = Table(page.get())->model()->rowCount();
    ModalAnswer answer;
    // Queued before the click, which returns only after the editor has been closed with OK.
    answer.Run([](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "New receiving address");
        w->findChild<QLineEdit*>("labelEdit")->setText("fresh");
        EXPECT_TRUE(ModalAnswer::PressButton(w, "OK"));
    });
    Button(page.get(), "newAddress")->click();
    EXPECT_TRUE(answer.AllAnswered());
    EXPECT_EQ(Table(page.get())->model()->rowCount(), nRowsBefore) << "the row comes with the wallet's notice";
    Drain();
    ASSERT_EQ(Table(page.get())->model()->rowCount(), nRowsBefore + 1);
    // The test selects nothing itself up to here, so a selection can only have come from the page.
    const QString strNew = SelectedAddress(page.get());
    ASSERT_FALSE(strNew.isEmpty());
    EXPECT_EQ(pmodel->getAddressTableModel()->labelForAddress(strNew), "fresh");

    // The same address arriving again (the book changed outside the page)
    // is not selected a second time.
    ASSERT_TRUE(Select(page.get(), FixtureAddress(0)));
    {
        LOCK(pwallet->cs_wallet);
        // Removed in the wallet directly and not through the page, so the page has no request of
        // its own pending. The braces release the lock before the events are delivered.
        pwallet->DelAddressBookName(CVantrelAddress(strNew.toStdString()).Get());
    }
    Drain();
    Book(strNew, "again");
    Drain();
    EXPECT_EQ(Table(page.get())->model()->rowCount(), nRowsBefore + 1);
    // The returned entry has its row again, but the selection made by hand stays where it was.
    EXPECT_EQ(SelectedAddress(page.get()), FixtureAddress(0));
}

// Opens the editor from the menu on each tab and compares its title and both fields with the
// selected entry.
TEST_F(AddressBookPageTest, EditOpensTheEditorOfTheTabOnTheSelectedRow)
{
    struct Case {
        const char* name;
        AddressBookPage::Tabs tab;
        QString address;
        const char* title;
        QString label;
    };
    // The unlabelled entry comes first in its tab, so a mix-up of shown row and model row would
    // bring up another entry. Its label field has to be empty, not "(no label)".
    const std::vector<Case> cases = {
        {"sending", AddressBookPage::SendTab, Stranger(1), "Edit sending address", ""},
        {"receiving", AddressBookPage::ReceiveTab, FixtureAddress(1), "Edit receiving address", "Mine too"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, c.tab);
        // Edit is third in the menus of both tabs; the text check below guards that position.
        QAction* edit = page->findChild<QMenu*>()->actions().at(2);
        ASSERT_EQ(edit->text(), "&Edit");
        // The proxy's row is not the table model's: the editor must get the
        // table model's row of the selected entry.
        ASSERT_TRUE(Select(page.get(), c.address));
        ModalAnswer answer;
        answer.Run([&](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), c.title);
            EXPECT_EQ(w->findChild<QLineEdit*>("labelEdit")->text(), c.label);
            EXPECT_EQ(w->findChild<QLineEdit*>("addressEdit")->text(), c.address);
            EXPECT_TRUE(ModalAnswer::PressButton(w, "Cancel"));
        });
        edit->trigger();
        // The comparisons sit inside the answer, so they run only if the editor opened. This line
        // makes sure that it did.
        EXPECT_TRUE(answer.AllAnswered());
    }
}

// Deleting takes two steps: the wallet drops the entry during the click, and the table drops the
// row when the notice is delivered. The test looks at both sides in between.
TEST_F(AddressBookPageTest, ADeletedSendingEntryLeavesWhenTheWalletsNoticeArrives)
{
    std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::SendTab);
    ASSERT_TRUE(Select(page.get(), Stranger(2)));
    Button(page.get(), "deleteAddress")->click();
    EXPECT_EQ(Shown(page.get()).size(), 3u) << "the row stays until the notice";
    {
        // The address book is read under the wallet's lock, and the braces end the lock before
        // Drain runs the handlers.
        LOCK(pwallet->cs_wallet);
        EXPECT_EQ(pwallet->mapAddressBook.count(CVantrelAddress(Stranger(2).toStdString()).Get()), 0u);
    }
    Drain();
    EXPECT_EQ(Shown(page.get()), (std::vector<std::string>{Row("", Stranger(1)), Row("Alpha", Stranger(3))}));
}

// Goes through three outcomes of an export: a file written, a cancelled dialog, and a failure that
// has to be reported.
TEST_F(AddressBookPageTest, ExportWritesTheTabsRowsAsShownOrSaysWhyItCannot)
{
    // One path for the first two parts, so the file from the first is still there when the second
    // looks into it.
    const std::string strPath = CaseDir() + "/book.csv";
    {
        std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::SendTab);
        // Takes the place of the save dialog while it lives: it answers with this path and filter
        // and records how it was asked.
        ChosenSaveFileName chosen(QString::fromStdString(strPath), "Comma separated file (*.csv)");
        Button(page.get(), "exportButton")->click();
        EXPECT_EQ(chosen.nCalls, 1);
        EXPECT_EQ(chosen.strCaption, "Export Address Book Data");
        EXPECT_EQ(chosen.strFilterAsked, "Comma separated file (*.csv)");
        // A heading line, then one line per shown row in the shown order, with each field in
        // quotes. An unlabelled entry is written as an empty field and not as "(no label)".
        EXPECT_EQ(FileBytes(strPath), "\"Label\",\"Address\"\n"
                                      "\"\",\"" + Stranger(1).toUtf8() + "\"\n"
                                      "\"Alpha\",\"" + Stranger(3).toUtf8() + "\"\n"
                                      "\"two\",\"" + Stranger(2).toUtf8() + "\"\n");
    }
    {
        // A cancelled dialog writes nothing.
        std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::ReceiveTab);
        ChosenSaveFileName chosen(QString(), "Comma separated file (*.csv)");
        Button(page.get(), "exportButton")->click();
        EXPECT_EQ(chosen.nCalls, 1);
        // The file still holds the sending rows from above. A cancelled export must not add the
        // receiving ones, so their address may not appear in it.
        EXPECT_EQ(FileBytes(strPath).count(FixtureAddress(0).toUtf8()), 0);
    }
    {
        std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::ReceiveTab);
        // The click is passed as a function, so that the helper decides when it happens and can
        // look at what follows.
        ExpectExportRefused([&] { Button(page.get(), "exportButton")->click(); });
    }
}

} // namespace

namespace {

// The address column is as wide as its widest address, also for the
// entries that arrive while the page is up: a first sending entry written
// in the editor would otherwise show its address cut to the empty
// column's width.
TEST_F(AddressBookPageTest, TheAddressColumnWidensForARowThatArrivesLater)
{
    {
        // Removes the three sending entries of SetUp, so that the page opens on an empty tab and
        // the column starts out at its narrowest.
        LOCK(pwallet->cs_wallet);
        for (unsigned int nSeed : {1u, 2u, 3u})
            pwallet->DelAddressBookName(CVantrelAddress(Stranger(nSeed).toStdString()).Get());
    }
    Drain();
    std::unique_ptr<AddressBookPage> page = Page(AddressBookPage::ManageAddresses, AddressBookPage::SendTab);
    // A fixed size gives the two columns a known amount of room to share.
    page->resize(850, 400);
    page->show();
    QTableView* table = Table(page.get());
    // The view's own measure of the widest cell (protected in QTableView).
    QAbstractItemView* view = table;
    ASSERT_EQ(table->model()->rowCount(), 0);
    // Lets the layout settle while the table is empty. Otherwise the first sizing could happen
    // after the row has arrived, and the test would not see a column grow.
    QApplication::processEvents();

    Book(Stranger(4), "four");
    Drain();
    ASSERT_EQ(table->model()->rowCount(), 1);
    // Widths may be adjusted in later events, so the condition is tried again while events run.
    // The column has to be at least as wide as its widest cell asks for.
    EXPECT_TRUE(ProcessEventsUntil([&] {
        return table->columnWidth(AddressTableModel::AddressColumn) >=
               view->sizeHintForColumn(AddressTableModel::AddressColumn);
    }, 5))
        << table->columnWidth(AddressTableModel::AddressColumn) << " < "
        << view->sizeHintForColumn(AddressTableModel::AddressColumn);
    // The label column gives up the room: nothing to scroll sideways.
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return table->horizontalHeader()->length() <= table->viewport()->width(); }, 5))
        << table->horizontalHeader()->length() << " > " << table->viewport()->width();
}

} // namespace
