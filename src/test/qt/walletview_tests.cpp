// The wallet frame, stack and view inside a main window, over the GUI
// wallet fixture and a client model, offscreen.
#include "qt/walletview.h"

#include "chain/main.h"
#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/notificator.h"
#include "qt/optionsmodel.h"
#include "qt/signverifymessagedialog.h"
#include "qt/transactiontablemodel.h"
#include "qt/vantrelgui.h"
#include "qt/walletframe.h"
#include "qt/walletmodel.h"
#include "qt/walletstack.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The debug console has a "tabWidget" of its own.
QTabWidget* SigningTabs(QWidget* window)
{
    // The search starts at the dialog, so an equal object name elsewhere in the window cannot be
    // picked up. The result is null while the window has no signing dialog below it.
    SignVerifyMessageDialog* dialog = window->findChild<SignVerifyMessageDialog*>();
    return dialog ? dialog->findChild<QTabWidget*>("tabWidget") : nullptr;
}

// One notification as the sink in SetUp receives it; the icon and the last number are dropped.
struct Balloon {
    QString title;
    QString text;
};

// Compares the whole text, ampersand included, so a caller writes "&Send" and not "Send". The
// first match wins, and the result is null when there is none.
QAction* ActionNamed(QWidget* window, const QString& text)
{
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Holds a window with no wallet in it: a test either calls Register for the usual state or drives
// the frame itself to check the steps in between. Balloons are collected in vBalloons instead of
// being shown.
class WalletViewTest : public GUIWalletTest
{
protected:
    void SetUp() override
    {
        GUIWalletTest::SetUp();
        // The sink is global and captures this fixture, so TearDown has to replace it before the
        // fixture is gone.
        Notificator::setBalloonSink([this](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon,
                                           int) { vBalloons.push_back(Balloon{title, text}); });
        pclient.reset(new ClientModel(poptions.get()));
        pwindow.reset(new VantrelGUI);
        // Both pointers belong to the window's object tree and are valid only as long as pwindow
        // is.
        frame = pwindow->findChild<WalletFrame*>();
        stack = pwindow->findChild<WalletStack*>();
    }
    void TearDown() override
    {
        // The window goes first, because it was handed pointers to the client model and the wallet
        // model. The sink, the mock time and fImporting are global and would carry over into the
        // next test.
        pwindow.reset();
        pclient.reset();
        Notificator::setBalloonSink(Notificator::BalloonSink());
        SetMockTime(0);
        fImporting = false;
        GUIWalletTest::TearDown();
    }

    // The wallet registered and current, as main does it.
    WalletView* Register()
    {
        // The client model has to come before the wallet, since a wallet is refused without one.
        // The checks are EXPECT and not ASSERT because ASSERT can only be used in a function that
        // returns void.
        pwindow->setClientModel(pclient.get());
        EXPECT_TRUE(pwindow->addWallet(VantrelGUI::DEFAULT_WALLET, pmodel.get()));
        EXPECT_TRUE(pwindow->setCurrentWallet(VantrelGUI::DEFAULT_WALLET));
        return stack->currentWalletView();
    }

    QString Page() { return stack->currentWidget()->metaObject()->className(); }
    // The class name stands for the page. A page that is a plain container reports "QWidget",
    // which is how the tests below recognise the history page.
    QString ViewPage(WalletView* view) { return view->currentWidget()->metaObject()->className(); }

    std::vector<Balloon> vBalloons;
    std::unique_ptr<ClientModel> pclient;
    std::unique_ptr<VantrelGUI> pwindow;
    WalletFrame* frame = nullptr;
    WalletStack* stack = nullptr;
};

// Walks one wallet through its whole life in the frame: refused, added, refused as a duplicate,
// made current and removed. The stack's count tells the states apart: 1 is the message label
// alone, 2 is the label and one view.
TEST_F(WalletViewTest, AWalletIsAddedOnlyWithAClientModelAndUnderANewName)
{
    ASSERT_TRUE(frame && stack);
    EXPECT_EQ(qobject_cast<QLabel*>(stack->currentWidget())->text(), "No wallet has been loaded.");
    EXPECT_FALSE(frame->addWallet("~Default", pmodel.get())) << "added before the client model";
    EXPECT_EQ(stack->count(), 1);

    frame->setClientModel(pclient.get());
    EXPECT_TRUE(frame->addWallet("~Default", pmodel.get()));
    EXPECT_FALSE(frame->addWallet("~Default", pmodel.get())) << "added twice";
    EXPECT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->currentWalletView(), nullptr) << "an added wallet became current";

    // The call returns true for a name that was never added, so only the current view shows
    // whether a wallet was selected.
    EXPECT_TRUE(frame->setCurrentWallet("other"));
    EXPECT_EQ(stack->currentWalletView(), nullptr);
    EXPECT_TRUE(frame->setCurrentWallet("~Default"));
    ASSERT_NE(stack->currentWalletView(), nullptr);
    EXPECT_EQ(ViewPage(stack->currentWalletView()), "OverviewPage");

    // A QPointer turns null when its object is destroyed, so these two show after the removal
    // whether the view and its dialog are really gone.
    QPointer<WalletView> view = stack->currentWalletView();
    QPointer<QWidget> signing = SigningTabs(pwindow.get())->window();
    // The dialog has to be a window of its own; otherwise the pointer would watch the main window
    // and the check after the removal would say nothing about the dialog.
    ASSERT_NE(signing.data(), pwindow.get());
    frame->removeAllWallets();
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(signing.isNull()) << "the signing dialog outlives its view";
    // The wallet model's messages still reach the window.
    ModalAnswer answer;
    // The answer is prepared before the signal is emitted: the box has to be shown and closed
    // within the emission, as nothing runs events between it and the check.
    answer.Press("OK");
    Q_EMIT pmodel->message("Send Coins", "after the views", CClientUIInterface::STYLE_ERROR);
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "Quillmark - Send Coins");
    EXPECT_EQ(stack->count(), 1);
    EXPECT_EQ(qobject_cast<QLabel*>(stack->currentWidget())->text(), "No wallet has been loaded.");
}

// The wallet is added but never made current, so each command finds no view to act on. No answer
// is prepared and the file name chooser is replaced, which lets the test prove that neither a
// dialog nor a file question came up.
TEST_F(WalletViewTest, WithoutACurrentWalletEveryWalletCommandDoesNothing)
{
    pwindow->setClientModel(pclient.get());
    ASSERT_TRUE(frame->addWallet("~Default", pmodel.get()));
    ModalAnswer none;
    ChosenSaveFileName chosen(CaseDir().c_str() + QString("/backup.dat"), "");
    frame->gotoAddressBookPage();
    frame->gotoSignMessageTab("x");
    frame->gotoVerifyMessageTab("x");
    frame->encryptWallet(true);
    frame->backupWallet();
    frame->changePassphrase();
    frame->unlockWallet();
    // The URI holds just an address, with no item that could be refused, so the false result comes
    // from the missing current wallet.
    EXPECT_FALSE(frame->handleURI("quillmark:" + FixtureAddress(1)));
    EXPECT_EQ(chosen.nCalls, 0);
    EXPECT_TRUE(none.Seen().empty());
    EXPECT_EQ(stack->currentWalletView(), nullptr);
}

// The action's check mark and the visible page are set by the same command and have to agree, so
// each case looks at both.
TEST_F(WalletViewTest, NavigationChecksTheActionAndShowsThePage)
{
    WalletView* view = Register();
    ASSERT_NE(view, nullptr);
    // A wallet that becomes current shows its overview, so that case stands last: each step then
    // has to change the page, and none passes because nothing happened.
    const struct {
        const char* pszName;
        std::function<void()> go;
        QString action;
        QString page;
    } cases[] = {
        {"history", [&] { frame->gotoHistoryPage(); }, "&Transactions", "QWidget"},
        {"address book", [&] { frame->gotoAddressBookPage(); }, "&Addresses", "AddressBookPage"},
        {"receive", [&] { frame->gotoReceiveCoinsPage(); }, "&Receive", "AddressBookPage"},
        {"overview", [&] { frame->gotoOverviewPage(); }, "&Overview", "OverviewPage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        c.go();
        EXPECT_TRUE(ActionNamed(pwindow.get(), c.action)->isChecked());
        EXPECT_EQ(ViewPage(view), c.page);
    }
    // The two address book pages are different pages.
    frame->gotoAddressBookPage();
    // Both pages have the class name AddressBookPage, so only the pointers can tell them apart.
    QWidget* book = view->currentWidget();
    frame->gotoReceiveCoinsPage();
    EXPECT_NE(view->currentWidget(), book);

    frame->gotoSendCoinsPage("");
    EXPECT_TRUE(ActionNamed(pwindow.get(), "&Send")->isChecked());
    EXPECT_EQ(ViewPage(view), "SendCoinsDialog");
    EXPECT_EQ(pwindow->findChild<QLineEdit*>("payTo")->text(), "");
    frame->gotoSendCoinsPage(FixtureAddress(2));
    EXPECT_EQ(pwindow->findChild<QLineEdit*>("payTo")->text(), FixtureAddress(2));

    // Signing and verifying open the dialog on their tab.
    QTabWidget* tabs = SigningTabs(pwindow.get());
    // The dialog exists as soon as the view does, so its tabs are found here before the first call
    // opens it.
    ASSERT_NE(tabs, nullptr);
    const struct {
        const char* pszName;
        std::function<void(const QString&)> go;
        int nTab;
        const char* pszEdit;
    } tabCases[] = {
        {"sign", [&](const QString& addr) { frame->gotoSignMessageTab(addr); }, 0, "addressIn_SM"},
        {"verify", [&](const QString& addr) { frame->gotoVerifyMessageTab(addr); }, 1, "addressIn_VM"},
    };
    for (const auto& t : tabCases) {
        SCOPED_TRACE(t.pszName);
        t.go(FixtureAddress(2));
        EXPECT_EQ(tabs->currentIndex(), t.nTab);
        EXPECT_TRUE(tabs->window()->isVisible());
        EXPECT_EQ(pwindow->findChild<QLineEdit*>(t.pszEdit)->text(), FixtureAddress(2));
        // An empty address keeps what is there.
        t.go("");
        EXPECT_EQ(pwindow->findChild<QLineEdit*>(t.pszEdit)->text(), FixtureAddress(2));
        // Hidden again so that the next case has to show the dialog itself; left open, it would
        // pass the visibility check without doing anything.
        tabs->window()->hide();
    }
}

// A refused URI must leave no trace, not even a half-filled form: the bad amount follows a good
// address, and the address field still has to stay empty.
TEST_F(WalletViewTest, AnAcceptedURIShowsTheSendPageAndTheWindowARefusedOneNothing)
{
    WalletView* view = Register();
    // The accepted URI comes last because it fills the address field, which the refused cases
    // expect to be empty.
    const struct {
        const char* pszName;
        QString uri;
        bool fAccepted;
    } cases[] = {
        {"an unknown required item", "quillmark:" + FixtureAddress(1) + "?req-message=x", false},
        {"bad amount", "quillmark:" + FixtureAddress(1) + "?amount=1.2.3", false},
        {"another scheme", "vantrel:" + FixtureAddress(1), false},
        {"valid", "quillmark:" + FixtureAddress(1) + "?amount=2&label=Shop", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case starts from the history page with the window hidden, so a change of page or a
        // visible window can only come from handleURI.
        frame->gotoHistoryPage();
        pwindow->hide();
        EXPECT_EQ(frame->handleURI(c.uri), c.fAccepted);
        EXPECT_EQ(ViewPage(view), c.fAccepted ? "SendCoinsDialog" : "QWidget");
        EXPECT_EQ(ActionNamed(pwindow.get(), "&Send")->isChecked(), c.fAccepted);
        EXPECT_EQ(pwindow->isVisible(), c.fAccepted) << "brought to the front";
        EXPECT_EQ(pwindow->findChild<QLineEdit*>("payTo")->text(), c.fAccepted ? FixtureAddress(1) : "");
    }
}

// The first view is told of the flag after it was added, the second is added after the flag was
// set. Both labels being hidden shows that the frame keeps the flag for later views.
TEST_F(WalletViewTest, TheOutOfSyncFlagReachesEveryViewAndOneAddedLater)
{
    // The frame alone gets the client model: the window's block display
    // would set the flag itself whenever the send page lets events run.
    frame->setClientModel(pclient.get());
    ASSERT_TRUE(frame->addWallet("first", pmodel.get()));
    frame->showOutOfSyncWarning(false);
    ASSERT_TRUE(frame->addWallet("second", pmodel.get()));
    const QList<QLabel*> labels = stack->findChildren<QLabel*>("labelWalletStatus");
    ASSERT_EQ(labels.size(), 2);
    // Tests isHidden and not isVisible: the window is never shown here, so isVisible would be
    // false for each label whatever the flag.
    for (QLabel* label : labels)
        EXPECT_TRUE(label->isHidden());
    frame->showOutOfSyncWarning(true);
    for (QLabel* label : labels)
        EXPECT_FALSE(label->isHidden());
}

// Calls the view's slot directly with the whole range of rows, once during the initial download
// and once after it, and counts the balloons each call leaves.
TEST_F(WalletViewTest, TheFirstNewRowIsAnnouncedAfterTheInitialDownloadOnly)
{
    WalletView* view = Register();
    TransactionTableModel* ttm = pmodel->getTransactionTableModel();
    Fund(0, {5 * WHOLE_UNIT, 3 * WHOLE_UNIT}, 1);
    Drain();
    ASSERT_GE(ttm->rowCount(), 1);

    // While blocks are imported the node is in its initial download.
    fImporting = true;
    ASSERT_TRUE(pclient->inInitialBlockDownload());
    // The range is inclusive, so rowCount() - 1 names the last row; the assertion above keeps it
    // from becoming -1.
    view->incomingTransaction(QModelIndex(), 0, ttm->rowCount() - 1);
    EXPECT_TRUE(vBalloons.empty());

    // A tip seen unchanged for more than ten seconds ends the download.
    fImporting = false;
    const int64 nNow = GetTime();
    SetMockTime(nNow);
    // This call is made for its side effect: it lets the client model note the tip and the time.
    // The next one comes 11 seconds later with the same tip, past the limit of ten.
    pclient->inInitialBlockDownload();
    SetMockTime(nNow + 11);
    ASSERT_FALSE(pclient->inInitialBlockDownload());
    view->incomingTransaction(QModelIndex(), 0, ttm->rowCount() - 1);
    ASSERT_EQ(vBalloons.size(), 1u) << "more than the first row was announced";
    const QString date = ttm->index(0, TransactionTableModel::DateColumn).data().toString();
    const QString type = ttm->index(0, TransactionTableModel::TypeColumn).data().toString();
    const QString address = ttm->index(0, TransactionTableModel::AddressColumn).data().toString();
    // The edit role gives the amount as a number instead of display text; its sign decides which
    // title is expected.
    const qint64 amount = ttm->index(0, TransactionTableModel::AmountColumn).data(Qt::EditRole).toLongLong();
    EXPECT_EQ(vBalloons[0].title, amount < 0 ? "Quillmark - Sent transaction" : "Quillmark - Incoming transaction");
    // The formatted amount itself is not compared: the text is checked up to "Amount: " and again
    // from the type to the end.
    EXPECT_TRUE(vBalloons[0].text.startsWith("Date: " + date + "\nAmount: ")) << vBalloons[0].text.toStdString();
    EXPECT_TRUE(vBalloons[0].text.endsWith("\nType: " + type + "\nAddress: " + address + "\n"));
}

// Triggering a checkable action flips its mark before the dialog asks anything, so after a cancel
// the mark has to be taken back to match the wallet, which is still plain.
TEST_F(WalletViewTest, CancellingTheEncryptionLeavesTheActionUnchecked)
{
    Register();
    QAction* encrypt = ActionNamed(pwindow.get(), "&Encrypt Wallet...");
    ModalAnswer answer;
    answer.Press("Cancel");
    encrypt->trigger();
    EXPECT_TRUE(answer.AllAnswered());
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "Encrypt wallet");
    EXPECT_FALSE(encrypt->isChecked());
    EXPECT_TRUE(encrypt->isEnabled());
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletPlain);
}

TEST_F(WalletViewTest, TheChangeActionOpensTheChangeDialog)
{
    Register();
    // Only an encrypted wallet has a passphrase to change, so the test encrypts it before it uses
    // the action.
    ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase("phrase one")));
    Drain();
    ModalAnswer answer;
    answer.Press("Cancel");
    ActionNamed(pwindow.get(), "&Change Passphrase...")->trigger();
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "Change passphrase");
}

// The request comes from the model and the dialog from the view. requestUnlock returns only after
// the dialog was answered, and the context it returns says whether the wallet may be used.
TEST_F(WalletViewTest, AnUnlockRequestOpensTheUnlockDialog)
{
    Register();
    ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase("phrase one")));
    Drain();
    const struct {
        const char* pszName;
        QString phrase;
        bool fValid;
    } cases[] = {
        {"cancelled", "", false},
        {"right phrase", "phrase one", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ModalAnswer answer;
        // A callback is needed instead of a plain button press, because the phrase has to be typed
        // before OK. Leaving the phrase empty selects the cancel path.
        answer.Run([&](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), "Unlock wallet");
            if (c.phrase.isEmpty()) {
                ModalAnswer::PressButton(w, "Cancel");
            } else {
                w->findChild<QLineEdit*>("passEdit1")->setText(c.phrase);
                ModalAnswer::PressButton(w, "OK");
            }
        });
        {
            // The inner scope ends the context's life before the last check. Inside it the right
            // phrase gives an unlocked wallet; after it the wallet is locked in both cases.
            WalletModel::UnlockContext ctx = pmodel->requestUnlock();
            EXPECT_EQ(ctx.isValid(), c.fValid);
            EXPECT_EQ(pmodel->getEncryptionStatus(), c.fValid ? WalletUnlocked : WalletLocked);
        }
        EXPECT_TRUE(answer.AllAnswered());
        Drain();
        EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked) << "the context relocks what it unlocked";
    }
}

// A backup copies the wallet's file, so these tests need a wallet that is kept on disk.
class WalletViewDiskTest : public WalletViewTest
{
protected:
    bool OnDisk() const override { return true; }
};

// The three blocks share one window and one list of balloons, so their order matters: cancelled
// expects the list empty, success expects exactly one entry, and failure clears it first.
TEST_F(WalletViewDiskTest, BackupsReportSuccessAsANoticeAndFailureAsABox)
{
    Register();
    QAction* backup = ActionNamed(pwindow.get(), "&Backup Wallet...");
    {
        SCOPED_TRACE("cancelled");
        // A null name is what Qt's file dialog returns when the user cancels.
        ChosenSaveFileName chosen(QString(), "");
        ModalAnswer none;
        backup->trigger();
        EXPECT_EQ(chosen.nCalls, 1);
        EXPECT_EQ(chosen.strCaption, "Backup Wallet");
        EXPECT_EQ(chosen.strFilterAsked, "Wallet Data (*.dat)");
        EXPECT_TRUE(none.Seen().empty());
        EXPECT_TRUE(vBalloons.empty());
    }
    {
        SCOPED_TRACE("success, no suffix added");
        // The name has no suffix although the filter asks for *.dat, so the file has to appear
        // under exactly this name and not as "copy.dat".
        const QString name = QString::fromStdString(CaseDir()) + "/copy";
        ChosenSaveFileName chosen(name, "Wallet Data (*.dat)");
        backup->trigger();
        ASSERT_EQ(vBalloons.size(), 1u);
        EXPECT_EQ(vBalloons[0].title, "Quillmark - Backup Successful");
        EXPECT_EQ(vBalloons[0].text, "The wallet data was successfully saved to the new location.");
        EXPECT_TRUE(QFileInfo(name).isFile());
        EXPECT_FALSE(QFileInfo(name + ".dat").exists());
    }
    {
        SCOPED_TRACE("failure");
        vBalloons.clear();
        // The parent directories do not exist, so the copy cannot be created whatever rights the
        // user running the test has.
        ChosenSaveFileName chosen(QString::fromStdString(CaseDir()) + "/missing/dir/copy.dat", "");
        ModalAnswer answer;
        answer.Press("OK", "backup_failed");
        backup->trigger();
        ASSERT_EQ(answer.Seen().size(), 1u);
        EXPECT_EQ(answer.Seen()[0].caption, "Quillmark - Backup Failed");
        EXPECT_EQ(answer.Seen()[0].text, "There was an error trying to save the wallet data to the new location.");
        EXPECT_EQ(answer.Seen()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(vBalloons.empty());
    }
}

} // namespace
