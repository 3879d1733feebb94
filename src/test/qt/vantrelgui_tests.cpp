// The main window offscreen: the status bar over a real client model, the
// messages and the fee question, the actions, menus and tray, window
// states, dropped URIs, the stored geometry and the pictures it names.
#include "qt/vantrelgui.h"

#include "chain/main.h"
#include "net/threads.h"
#include "qt/clientmodel.h"
#include "qt/entry.h"
#include "qt/guiutil.h"
#include "qt/notificator.h"
#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/driver.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"
#include "test/qt/xvfb.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMovie>
#include <QFileInfo>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Expected word for word by both the drop test and the payment server test, so a change of the
// window's wording must be made here too.
const QString URI_WARNING =
    "URI can not be parsed! This can be caused by an invalid Quillmark address or malformed URI parameters.";

struct Balloon {
    QString title;
    QString text;
    QSystemTrayIcon::MessageIcon icon;
};

// Notices the window's Notificator shows, recorded; set before the window
// is made, since the Notificator chooses its mode at construction.
class BalloonRecorder
{
public:
    // The sink captures this, so the recorder has to stay at one address for as long as it is
    // installed. The fourth argument of a notice is ignored.
    BalloonRecorder()
    {
        Notificator::setBalloonSink([this](const QString& title, const QString& text,
                                           QSystemTrayIcon::MessageIcon icon,
                                           int) { vBalloons.push_back(Balloon{title, text, icon}); });
    }
    // An empty sink replaces the lambda, which would otherwise point to a destroyed recorder when
    // the next notice comes.
    ~BalloonRecorder() { Notificator::setBalloonSink(Notificator::BalloonSink()); }

    std::vector<Balloon> vBalloons;
};

// Renders a resource at 16 by 16 as the reference for Shown(). Two images are equal only if size
// and pixels agree, so a label that draws its icon at another size fails the comparison as well.
QImage Picture(const char* pszPath)
{
    return QIcon(pszPath).pixmap(16, 16).toImage();
}

// Reads the pixmap a label holds at the moment. It works on a window that was never shown, since
// nothing has to be painted.
QImage Shown(QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).toImage();
}

// An action's texts in order, "-" for a separator.
QStringList Texts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (QAction* a : actions)
        texts << (a->isSeparator() ? QString("-") : a->text());
    return texts;
}

// Searches all descendants for an exact text, mnemonic ampersand included: "&Send" is found,
// "Send" is not. Gives null when there is no match, so callers check before they use it.
QAction* ActionNamed(QWidget* window, const QString& text)
{
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// For tests that need node state and options but no wallet. The settings member comes before the
// options, so it is in place when OptionsModel is constructed and is destroyed after it.
class VantrelGUIStatusTest : public NodeStateTest
{
protected:
    void TearDown() override
    {
        // The network flag is a global that one of these tests sets; left on, it would turn the
        // titles and icons of later tests into those of the test network.
        fTestNet = false;
        NodeStateTest::TearDown();
    }

    TestSettings settings;
    OptionsModel options;
};

TEST_F(VantrelGUIStatusTest, TheConnectionIconFollowsTheCount)
{
    VantrelGUI window;
    QLabel* icon = window.findChild<QLabel*>("labelConnectionsIcon");
    // The counts sit on the edges of the bands: 0 alone, 1 to 3, 4 to 6, 7 to 9, and 10 upwards.
    // 125 shows that the top band has no further step.
    const struct {
        int nCount;
        const char* pszIcon;
    } cases[] = {{0, ":/icons/connect_0.svg"}, {1, ":/icons/connect_1.svg"}, {3, ":/icons/connect_1.svg"},
                 {4, ":/icons/connect_2.svg"}, {6, ":/icons/connect_2.svg"}, {7, ":/icons/connect_3.svg"},
                 {9, ":/icons/connect_3.svg"}, {10, ":/icons/connect_4.svg"}, {125, ":/icons/connect_4.svg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nCount);
        window.setNumConnections(c.nCount);
        EXPECT_EQ(Shown(icon), Picture(c.pszIcon));
        EXPECT_EQ(icon->toolTip(), QString("%1 active connection(s) to Quillmark network").arg(c.nCount));
    }
}

TEST_F(VantrelGUIStatusTest, TheSynchronisationDisplayReadsTheAgeOfTheLastBlock)
{
    const unsigned int nNow = (unsigned int)std::time(nullptr);
    // Each row sits beside a limit. The display counts as up to date at 89 minutes but not at 91,
    // and then only if no blocks are missing from the estimate. Ages are cut down to whole units:
    // 91 minutes is 1 hour, 47 hours stays in hours, 48 hours becomes 2 days, 13 days and an hour
    // is 13 days, and 14 days becomes 2 weeks.
    const struct {
        const char* pszName;
        // Age of the tip in seconds; -1: no chain at all.
        int64 nAge;
        int nCount, nTotal;
        bool fUpToDate;
        QString behind;
    } cases[] = {
        {"89 minutes", 89 * 60, 9, 9, true, ""},
        {"91 minutes", 91 * 60, 9, 9, false, "1 hour(s)"},
        {"fewer blocks than the estimate", 60, 9, 20, false, "0 hour(s)"},
        {"47 hours", 47 * 3600, 9, 9, false, "47 hour(s)"},
        {"48 hours", 48 * 3600, 9, 9, false, "2 day(s)"},
        {"13 days", 13 * 86400 + 3600, 9, 9, false, "13 day(s)"},
        {"14 days", 14 * 86400, 9, 9, false, "2 week(s)"},
        {"no best block", -1, -1, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Declared before the model and the window, so it is destroyed after both and the chain
        // they read stays in place while they exist.
        std::unique_ptr<TestChain> pchain;
        // Ten blocks make nine steps from the first to the tip. Starting nine minutes earlier than
        // the wanted age lets the tip land at nNow - nAge with steps of 60 seconds.
        if (c.nAge >= 0)
            pchain.reset(new TestChain(10, (unsigned int)(nNow - c.nAge - 9 * 60)));
        ClientModel model(&options);
        VantrelGUI window;
        window.setClientModel(&model);
        // Called after setClientModel(), because the display takes the age of the last block from
        // the model and only the two counts from these arguments.
        window.setNumBlocks(c.nCount, c.nTotal);

        QLabel* label = window.findChild<QLabel*>("progressBarLabel");
        QProgressBar* bar = window.findChild<QProgressBar*>();
        QLabel* icon = window.findChild<QLabel*>("labelBlocksIcon");
        EXPECT_EQ(label->text(), "No block source available...");
        const QString processed =
            c.nCount < c.nTotal ? QString("Processed %1 of %2 (estimated) blocks of transaction history.")
                                      .arg(c.nCount)
                                      .arg(c.nTotal)
                                : QString("Processed %1 blocks of transaction history.").arg(c.nCount);
        // The window itself is never shown, so isVisible() would be false in each row.
        // isVisibleTo() asks whether the widget would appear if the window did.
        EXPECT_EQ(label->isVisibleTo(&window), !c.fUpToDate);
        EXPECT_EQ(bar->isVisibleTo(&window), !c.fUpToDate);
        if (c.fUpToDate) {
            EXPECT_EQ(icon->toolTip(), "<nobr>Up to date.<br>" + processed + "</nobr>");
            EXPECT_EQ(Shown(icon), Picture(":/icons/synced.svg"));
            continue;
        }
        QString behind = c.behind;
        // Only the row without a best block gets here. Its age grows with the calendar, so just
        // the unit is checked, and the number the bar shows is then reused to check the three tool
        // tips against it.
        if (behind.isEmpty()) {
            // The fixed genesis time of the network: years ago.
            EXPECT_TRUE(bar->format().endsWith(" week(s) behind")) << bar->format().toStdString();
            behind = bar->format().left(bar->format().size() - QString(" behind").size());
        }
        EXPECT_EQ(bar->format(), behind + " behind");
        EXPECT_EQ(bar->maximum(), 1000000000);
        // The progress is a fraction scaled to the bar's maximum of 1000000000; adding 0.5 before
        // the cast rounds to the nearest integer instead of cutting off.
        EXPECT_EQ(bar->value(), int(model.getVerificationProgress() * 1000000000.0 + 0.5));
        const QString tip = "<nobr>Catching up...<br>" + processed + "<br>Last received block was generated " +
                            behind + " ago.<br>Transactions after this will not yet be visible.</nobr>";
        EXPECT_EQ(icon->toolTip(), tip);
        EXPECT_EQ(label->toolTip(), tip);
        EXPECT_EQ(bar->toolTip(), tip);
        // Compares pointers: the label must play the window's own spinner, not show a still
        // picture.
        EXPECT_EQ(icon->movie(), window.findChild<QMovie*>());
    }
}

TEST_F(VantrelGUIStatusTest, BlockSourcesNameWhereBlocksComeFrom)
{
    // Starts three days back, so the chain counts as behind and the label with the block source
    // belongs to the display.
    TestChain chain(10, (unsigned int)std::time(nullptr) - 3 * 86400);
    ClientModel model(&options);
    VantrelGUI window;
    window.setClientModel(&model);
    QLabel* label = window.findChild<QLabel*>("progressBarLabel");
    // The rows also fix the precedence. An import is named although a peer is connected, and the
    // last row sets both flags to show that reindexing goes before importing.
    const struct {
        const char* pszName;
        bool fReindexing, fImportingNow;
        int nNodes;
        QString text;
    } cases[] = {
        {"nothing", false, false, 0, "No block source available..."},
        {"a peer", false, false, 1, "Synchronizing with network..."},
        {"import", false, true, 1, "Importing blocks from disk..."},
        {"reindex", true, true, 1, "Reindexing blocks on disk..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // These three are globals of the node. Changing them alone does not touch the label; the
        // setNumBlocks() call below makes the window read them again.
        fReindex = c.fReindexing;
        fImporting = c.fImportingNow;
        nConnectedNodes = c.nNodes;
        window.setNumBlocks(9, 9);
        EXPECT_EQ(label->text(), c.text);
    }
    // The globals outlive this test, so they go back to the idle state that the next window
    // expects.
    fReindex = false;
    fImporting = false;
    nConnectedNodes = 0;
}

TEST_F(VantrelGUIStatusTest, TheTestNetworkMarksTitleTrayAndIcons)
{
    VantrelGUI window;
    EXPECT_EQ(window.windowTitle(), "Quillmark - Wallet");
    QSystemTrayIcon* tray = window.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->toolTip(), "Quillmark client");
    EXPECT_EQ(tray->contextMenu(), nullptr) << "a tray menu before the client model";
    // Set after the window was built, so the plain title and tray text can be checked first. The
    // window picks the flag up when it gets its client model.
    fTestNet = true;
    ClientModel model(&options);
    window.setClientModel(&model);
    EXPECT_EQ(window.windowTitle(), "Quillmark - Wallet [testnet]");
    EXPECT_EQ(tray->toolTip(), "Quillmark client [testnet]");
    EXPECT_EQ(tray->icon().pixmap(16, 16).toImage(), Picture(":/icons/toolbar_testnet.svg"));
    ASSERT_NE(tray->contextMenu(), nullptr);
    // A second model adds no second set of entries.
    const int nEntries = tray->contextMenu()->actions().size();
    // The number of entries is compared with the count just taken rather than with a constant, so
    // adding a menu entry does not break this check.
    window.setClientModel(&model);
    EXPECT_EQ(tray->contextMenu()->actions().size(), nEntries);
}

TEST_F(VantrelGUIStatusTest, EveryPictureTheWindowNamesLoadsAndTheSpinnerMoves)
{
    // A pixmap whose resource is missing or cannot be decoded is null and raises no error; the
    // window would just show an empty space. Any picture newly used by the window should be added
    // to this list.
    const char* icons[] = {":/icons/overview.svg", ":/icons/send.svg", ":/icons/receiving_addresses.svg", ":/icons/history.svg",
                           ":/icons/address-book.svg", ":/icons/quit.svg", ":/icons/vantrel.svg", ":/icons/vantrel_testnet.svg",
                           ":/icons/options.svg", ":/icons/lock_closed.svg", ":/icons/lock_open.svg", ":/icons/filesave.svg",
                           ":/icons/key.svg", ":/icons/transaction_0.svg", ":/icons/debugwindow.svg", ":/icons/toolbar.svg",
                           ":/icons/toolbar_testnet.svg", ":/icons/connect_0.svg", ":/icons/connect_1.svg", ":/icons/connect_2.svg",
                           ":/icons/connect_3.svg", ":/icons/connect_4.svg", ":/icons/synced.svg", ":/icons/export.svg",
                           ":/images/about", ":/qt-project.org/qmessagebox/images/qtlogo-64.png"};
    for (const char* pszPath : icons) {
        SCOPED_TRACE(pszPath);
        EXPECT_FALSE(QPixmap(pszPath).isNull());
    }
    // The format is named outright because the resource path has no suffix to tell it. MNG comes
    // from a separate Qt plugin, so a failure here can be a matter of the installation and not of
    // the code.
    QMovie movie(":/movies/update_spinner", "mng");
    ASSERT_TRUE(movie.isValid()) << "the MNG image plugin (qt5-image-formats-plugins) is missing";
    ASSERT_TRUE(movie.jumpToFrame(0));
    const QImage first = movie.currentImage();
    EXPECT_EQ(first.size(), QSize(16, 16));
    // The first frame was copied into an image above, so it can be compared after the movie has
    // moved on. Two equal frames would look like a spinner that stands still.
    ASSERT_TRUE(movie.jumpToNextFrame());
    EXPECT_NE(movie.currentImage(), first);
}

// With the GUI wallet fixture: a client model and the wallet registered as
// main does it.
class VantrelGUIWalletTest : public GUIWalletTest
{
protected:
    void SetUp() override
    {
        GUIWalletTest::SetUp();
        // Built after the base fixture's SetUp(), which has to provide the options model it is
        // given.
        pclient.reset(new ClientModel(poptions.get()));
    }
    void TearDown() override
    {
        // The window goes first, since it holds pointers to the client model and the wallet model.
        // The base class takes its own models down last.
        pwindow.reset();
        pclient.reset();
        GUIWalletTest::TearDown();
    }

    // Builds a window, gives it the client model and, unless told otherwise, registers the wallet
    // and makes it current. The reference lasts until the next call or TearDown(), whichever comes
    // first, so a test that calls it in a loop must fetch the widgets anew each time.
    VantrelGUI& Window(bool fWallet = true)
    {
        // The new window is constructed before reset() deletes the old one, so for a moment both
        // exist.
        pwindow.reset(new VantrelGUI);
        pwindow->setClientModel(pclient.get());
        if (fWallet) {
            EXPECT_TRUE(pwindow->addWallet(VantrelGUI::DEFAULT_WALLET, pmodel.get()));
            EXPECT_TRUE(pwindow->setCurrentWallet(VantrelGUI::DEFAULT_WALLET));
        }
        return *pwindow;
    }

    // Names the current page by its class. The result is empty while there is no wallet view.
    // Pages of the same class, such as the two address books, cannot be told apart by it.
    QString CurrentPage()
    {
        QStackedWidget* view = pwindow->findChild<QStackedWidget*>("walletView");
        return view ? view->currentWidget()->metaObject()->className() : QString();
    }

    void SetOption(OptionsModel::OptionRow row, bool fValue)
    {
        // A failed ASSERT leaves only this helper; the calling test carries on with the option
        // unchanged.
        ASSERT_TRUE(poptions->setData(poptions->index(row), fValue));
    }

    // Part of the fixture, so the sink is installed before any test can call Window(). As the
    // first member it also outlives the window, whose destructor may then still use the sink.
    BalloonRecorder balloons;
    std::unique_ptr<ClientModel> pclient;
    std::unique_ptr<VantrelGUI> pwindow;
};

TEST_F(VantrelGUIWalletTest, MessagesAreBoxesWhenModalElseNoticesAndOnlyBoxesAnswer)
{
    VantrelGUI& window = Window();
    const unsigned int MODAL = CClientUIInterface::STYLE_MODAL;
    // The caption is "Quillmark", followed by the title if one is given. With an empty title the
    // complete error and warning styles supply their own word, while a style put together from
    // single bits leaves the bare name. The row without button bits shows that a box still gets an
    // OK button, and the abort row that only OK counts as true.
    const struct {
        const char* pszName;
        QString title;
        unsigned int style;
        QString press;
        QString caption;
        QMessageBox::Icon icon;
        QStringList buttons;
        bool fRet;
    } cases[] = {
        {"error", "", CClientUIInterface::STYLE_ERROR, "OK", "Quillmark - Error", QMessageBox::Critical, {"OK"},
         true},
        {"warning", "", CClientUIInterface::STYLE_WARNING, "OK", "Quillmark - Warning", QMessageBox::Warning,
         {"OK"}, true},
        {"modal, no icon", "", MODAL, "OK", "Quillmark", QMessageBox::Information, {"OK"}, true},
        {"titled", "Backup Failed", CClientUIInterface::STYLE_ERROR, "OK", "Quillmark - Backup Failed",
         QMessageBox::Critical, {"OK"}, true},
        {"no button bits, closed", "", MODAL | CClientUIInterface::STYLE_WARNING_ICON, "OK", "Quillmark",
         QMessageBox::Warning, {"OK"}, true},
        {"abort", "", MODAL | CClientUIInterface::STYLE_ERROR_ICON | CClientUIInterface::STYLE_OK_BUTTON |
                          CClientUIInterface::STYLE_ABORT_BUTTON,
         "Abort", "Quillmark", QMessageBox::Critical, {"OK", "Abort"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Prepared before message() is called, because that call does not return until the modal
        // box has been answered.
        ModalAnswer answer;
        answer.Press(c.press, std::string("box_") + c.pszName);
        // Starts as the opposite of what is expected, so a call that writes no answer at all fails
        // the check at the end.
        bool fRet = !c.fRet;
        window.message(c.title, "Text of the box", c.style, &fRet);
        ASSERT_EQ(answer.Seen().size(), 1u);
        EXPECT_EQ(answer.Seen()[0].caption, c.caption);
        EXPECT_EQ(answer.Seen()[0].text, "Text of the box");
        EXPECT_EQ(answer.Seen()[0].icon, c.icon);
        QStringList buttons = answer.Seen()[0].buttons;
        // Both lists are sorted, since the order in which a box arranges its buttons depends on
        // the platform and the style.
        buttons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected);
        EXPECT_EQ(fRet, c.fRet);
    }

    // Styles without the modal bit. The icon bits choose the balloon's icon, and the caption
    // follows the same rule as for the boxes: the complete information style supplies a word, a
    // bare error icon does not.
    const struct {
        const char* pszName;
        QString title;
        unsigned int style;
        QString caption;
        QSystemTrayIcon::MessageIcon icon;
    } notices[] = {
        {"information", "", CClientUIInterface::STYLE_INFORMATION, "Quillmark - Information",
         QSystemTrayIcon::Information},
        {"warning icon", "URI handling", CClientUIInterface::STYLE_WARNING_ICON, "Quillmark - URI handling",
         QSystemTrayIcon::Warning},
        {"error icon", "", CClientUIInterface::STYLE_ERROR_ICON, "Quillmark", QSystemTrayIcon::Critical},
    };
    for (const auto& n : notices) {
        SCOPED_TRACE(n.pszName);
        balloons.vBalloons.clear();
        ModalAnswer none;
        // Stays true because a notice has nobody to answer it. A caller that passes a pointer must
        // therefore set its own default first.
        bool fRet = true;
        window.message(n.title, "A notice", n.style, &fRet);
        EXPECT_TRUE(fRet) << "a notice wrote the answer";
        ASSERT_EQ(balloons.vBalloons.size(), 1u);
        EXPECT_EQ(balloons.vBalloons[0].title, n.caption);
        EXPECT_EQ(balloons.vBalloons[0].text, "A notice");
        EXPECT_EQ(balloons.vBalloons[0].icon, n.icon);
    }
}

TEST_F(VantrelGUIWalletTest, TheFeeQuestionIsAskedAlsoForANodeThread)
{
    VantrelGUI& window = Window();
    // The question can arrive from another thread through invokeMethod() with a bool pointer as
    // argument. Qt can carry such an argument across threads only if its type is registered.
    RegisterBridgeTypes();
    const QString text = "This transaction is over the size limit. You can still send it for a fee of 0.0002 QMR, "
                         "which goes to the nodes that process your transaction and helps to support the network. "
                         "Do you want to pay the fee?";
    const struct {
        const char* pszName;
        QString press;
        bool fPay;
        bool fThread;
    } cases[] = {
        {"yes", "Yes", true, false},
        {"cancel", "Cancel", false, false},
        {"yes_from_a_node_thread", "Yes", true, true},
        {"cancel_from_a_node_thread", "Cancel", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ModalAnswer answer;
        // The threaded rows pass an empty grab name; their boxes look the same as the two that are
        // asked directly.
        answer.Press(c.press, c.fThread ? "" : std::string("fee_") + c.pszName);
        // Begins as the wrong answer, so the final check passes only if askFee() wrote through the
        // pointer.
        bool fPay = !c.fPay;
        if (c.fThread) {
            bool fDone = false;
            // Plays a node thread that needs the user's decision. The blocking connection holds it
            // until the GUI thread has run askFee(), so fPay and fDone can live on this stack: the
            // thread is joined before they go out of scope.
            std::thread node([&] {
                QMetaObject::invokeMethod(&window, "askFee", GUIUtil::blockingGUIThreadConnection(),
                                          Q_ARG(qint64, 20000), Q_ARG(bool*, &fPay));
                fDone = true;
            });
            // The GUI thread has to run its event loop here; going straight to join() would leave
            // each thread waiting for the other. It is an EXPECT so that a failure still reaches
            // join(), since destroying a thread that can still be joined ends the process.
            EXPECT_TRUE(ProcessEventsUntil([&] { return answer.AllAnswered(); }));
            node.join();
            EXPECT_TRUE(fDone);
        } else {
            // Already on the GUI thread, so a plain call does. 20000 base units are the 0.0002 QMR
            // in the expected text.
            window.askFee(20000, &fPay);
        }
        ASSERT_EQ(answer.Seen().size(), 1u);
        EXPECT_EQ(answer.Seen()[0].caption, "Confirm transaction fee");
        EXPECT_EQ(answer.Seen()[0].text, text);
        QStringList buttons = answer.Seen()[0].buttons;
        buttons.sort();
        EXPECT_EQ(buttons, QStringList({"Cancel", "Yes"}));
        EXPECT_EQ(fPay, c.fPay);
    }
}

TEST_F(VantrelGUIWalletTest, ANewTransactionIsANoticeNamingItsDirection)
{
    VantrelGUI& window = Window();
    // The sign of the amount alone picks the title; both rows pass the same type text. The amount
    // carries its sign and drops trailing zeros down to two decimals: 150000000 is shown as +1.50.
    const struct {
        const char* pszName;
        qint64 nAmount;
        QString title;
        QString amount;
    } cases[] = {
        {"incoming", 150000000, "Quillmark - Incoming transaction", "+1.50 QMR"},
        {"sent", -25000000, "Quillmark - Sent transaction", "-0.25 QMR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        balloons.vBalloons.clear();
        window.incomingTransaction("28/12/2026 06:00", 0, c.nAmount, "Received with", "LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a");
        ASSERT_EQ(balloons.vBalloons.size(), 1u);
        EXPECT_EQ(balloons.vBalloons[0].title, c.title);
        EXPECT_EQ(balloons.vBalloons[0].text, "Date: 28/12/2026 06:00\nAmount: " + c.amount +
                                                  "\nType: Received with\nAddress: LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a\n");
        EXPECT_EQ(balloons.vBalloons[0].icon, QSystemTrayIcon::Information);
    }
}

TEST_F(VantrelGUIWalletTest, TheEncryptionIndicatorAndActionsMirrorTheState)
{
    VantrelGUI& window = Window();
    QLabel* icon = window.findChild<QLabel*>("labelEncryptionIcon");
    QAction* encrypt = ActionNamed(&window, "&Encrypt Wallet...");
    QAction* change = ActionNamed(&window, "&Change Passphrase...");
    ASSERT_TRUE(encrypt && change);
    // All rows run on one window, so their order matters. The last one passes a status that does
    // not exist and must find the locked state of the row before it untouched. Encrypting is on
    // offer only for a plain wallet, changing the pass phrase only for an encrypted one.
    const struct {
        const char* pszName;
        int nStatus;
        bool fIcon;
        const char* pszIcon;
        QString tip;
        bool fChecked, fEncryptEnabled, fChangeEnabled;
    } cases[] = {
        {"unlocked", WalletUnlocked, true, ":/icons/lock_open.svg", "Wallet is <b>encrypted</b> and currently <b>unlocked</b>",
         true, false, true},
        {"plain", WalletPlain, false, nullptr, "", false, true, false},
        {"locked", WalletLocked, true, ":/icons/lock_closed.svg", "Wallet is <b>encrypted</b> and currently <b>locked</b>",
         true, false, true},
        {"unknown changes nothing", 7, true, ":/icons/lock_closed.svg",
         "Wallet is <b>encrypted</b> and currently <b>locked</b>", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        window.setEncryptionStatus(c.nStatus);
        // isHidden() reads the label's own flag. isVisible() would be false in each row, because
        // the window is not shown.
        EXPECT_EQ(!icon->isHidden(), c.fIcon);
        // The plain row has no icon to compare: the label is hidden and may still hold the picture
        // of the row before.
        if (c.fIcon) {
            EXPECT_EQ(Shown(icon), Picture(c.pszIcon));
            EXPECT_EQ(icon->toolTip(), c.tip);
        }
        EXPECT_EQ(encrypt->isChecked(), c.fChecked);
        EXPECT_EQ(encrypt->isEnabled(), c.fEncryptEnabled);
        EXPECT_EQ(change->isEnabled(), c.fChangeEnabled);
    }
    // The wallet model announces its own changes.
    ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase("phrase one")));
    // Lets the queued events run, so that the change announced by the wallet has reached the
    // window before the icon is read.
    Drain();
    EXPECT_EQ(Shown(icon), Picture(":/icons/lock_closed.svg"));
    ASSERT_TRUE(pmodel->setWalletLocked(false, SecurePassphrase("phrase one")));
    Drain();
    EXPECT_EQ(Shown(icon), Picture(":/icons/lock_open.svg"));
}

TEST_F(VantrelGUIWalletTest, TheTenWalletActionsAreSwitchedTogether)
{
    // The two lists together name each action checked here. An action that needs a wallet belongs
    // in the first, one that must work without it in the second.
    const QStringList wallet = {"&Overview", "&Send", "&Receive", "&Transactions", "&Addresses",
                                "&Encrypt Wallet...", "&Backup Wallet...", "&Change Passphrase...",
                                "Sign &message...", "&Verify message..."};
    const QStringList others = {"E&xit", "&About Quillmark", "About &Qt", "&Options...", "&Show / Hide",
                                "&Debug window"};
    // Built without a wallet, so that the state before the first addWallet() can be seen.
    VantrelGUI& window = Window(false);
    // With a wallet the encryption pair follows its state (plain here).
    const QStringList byState = {"&Encrypt Wallet...", "&Change Passphrase..."};
    // Walks both lists for one state. The ASSERTs return from the lambda only, so the steps after
    // a failed call still run; the traces around the calls tell which one failed.
    auto expectEnabled = [&](bool fWallet) {
        for (const QString& text : wallet) {
            if (fWallet && byState.contains(text))
                continue;
            SCOPED_TRACE(text.toStdString());
            ASSERT_NE(ActionNamed(&window, text), nullptr);
            EXPECT_EQ(ActionNamed(&window, text)->isEnabled(), fWallet);
        }
        for (const QString& text : others) {
            SCOPED_TRACE(text.toStdString());
            ASSERT_NE(ActionNamed(&window, text), nullptr);
            EXPECT_TRUE(ActionNamed(&window, text)->isEnabled());
        }
    };
    {
        SCOPED_TRACE("before a wallet");
        expectEnabled(false);
    }
    EXPECT_TRUE(window.addWallet(VantrelGUI::DEFAULT_WALLET, pmodel.get()));
    {
        SCOPED_TRACE("with a wallet");
        expectEnabled(true);
        // A plain wallet can be encrypted, but it has no pass phrase to change. This is why the
        // pair is left out of the common check.
        EXPECT_TRUE(ActionNamed(&window, byState[0])->isEnabled());
        EXPECT_FALSE(ActionNamed(&window, byState[1])->isEnabled());
    }
    // A QPointer turns null by itself when its object is deleted, which makes the last check
    // possible without touching freed memory.
    QPointer<QWidget> view = window.findChild<QStackedWidget*>("walletView");
    ASSERT_FALSE(view.isNull());
    window.removeAllWallets();
    {
        SCOPED_TRACE("after removeAllWallets");
        expectEnabled(false);
    }
    EXPECT_TRUE(view.isNull()) << "a removed view outlives the models";
}

TEST_F(VantrelGUIWalletTest, MenusToolBarAndTrayMenuHoldTheActionsInOrder)
{
    VantrelGUI& window = Window();
    const QList<QAction*> menus = window.menuBar()->actions();
    // An ASSERT, because the loop below indexes the list up to 2.
    ASSERT_EQ(menus.size(), 3);
    const struct {
        QString title;
        QStringList entries;
    } expected[] = {
        {"&File", {"&Backup Wallet...", "Sign &message...", "&Verify message...", "-", "E&xit"}},
        {"&Settings", {"&Encrypt Wallet...", "&Change Passphrase...", "-", "&Options..."}},
        {"&Help", {"&Debug window", "-", "&About Quillmark", "About &Qt"}},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menus[i]->text(), expected[i].title);
        EXPECT_EQ(Texts(menus[i]->menu()->actions()), expected[i].entries);
    }
    QToolBar* toolbar = window.findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->windowTitle(), "Tabs toolbar");
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(Texts(toolbar->actions()), QStringList({"&Overview", "&Send", "&Receive", "&Transactions", "&Addresses"}));
    QSystemTrayIcon* tray = window.findChild<QSystemTrayIcon*>();
    // Window() has already set the client model; before that the tray has no menu.
    ASSERT_TRUE(tray && tray->contextMenu());
    EXPECT_EQ(Texts(tray->contextMenu()->actions()),
              QStringList({"&Show / Hide", "-", "&Send", "&Receive", "-", "Sign &message...", "&Verify message...",
                           "-", "&Options...", "&Debug window", "-", "E&xit"}));

    // The navigation actions: one checked at a time, tips alike, Alt+n.
    const struct {
        QString text;
        QString tip;
        QString shortcut;
        QString page;
    } navigation[] = {
        {"&Overview", "Show general overview of wallet", "Alt+1", "OverviewPage"},
        {"&Send", "Send coins to a Quillmark address", "Alt+2", "SendCoinsDialog"},
        {"&Receive", "Show the list of addresses for receiving payments", "Alt+3", "AddressBookPage"},
        {"&Transactions", "Browse transaction history", "Alt+4", "QWidget"},
        {"&Addresses", "Edit the list of stored addresses and labels", "Alt+5", "AddressBookPage"},
    };
    for (const auto& n : navigation) {
        SCOPED_TRACE(n.text.toStdString());
        QAction* action = ActionNamed(&window, n.text);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->statusTip(), n.tip);
        EXPECT_EQ(action->toolTip(), n.tip);
        EXPECT_EQ(action->shortcut().toString(), n.shortcut);
        // Triggering runs the same slot as a click or the shortcut, without needing a visible tool
        // bar or the keyboard focus.
        action->trigger();
        EXPECT_TRUE(action->isChecked());
        EXPECT_EQ(CurrentPage(), n.page);
        // Counts over all five, so an action left checked from the round before is found even
        // though the new one is checked correctly.
        int nChecked = 0;
        for (const auto& other : navigation)
            nChecked += ActionNamed(&window, other.text)->isChecked();
        EXPECT_EQ(nChecked, 1);
    }
}

TEST_F(VantrelGUIWalletTest, StatusTipsAreSwallowedOnlyWhileTheSynchronisationShows)
{
    VantrelGUI& window = Window();
    window.show();
    const struct {
        const char* pszName;
        int nCount, nTotal;
        bool fSwallowed;
    } cases[] = {
        {"catching up", 1, 50, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // 1 block of an estimated 50 means the window is catching up, which brings up the progress
        // label and bar.
        window.setNumBlocks(c.nCount, c.nTotal);
        // Empties the bar first, so that an empty message afterwards means that the tip was
        // swallowed and not that an old one is being read.
        window.statusBar()->clearMessage();
        QStatusTipEvent tip("Quit application");
        QApplication::sendEvent(&window, &tip);
        EXPECT_EQ(window.statusBar()->currentMessage(), c.fSwallowed ? QString() : QString("Quit application"));
    }
    // Without the display the tip shows.
    window.findChild<QLabel*>("progressBarLabel")->hide();
    // Both parts of the display are hidden by hand here, so the same tip can be sent again without
    // a chain that is up to date.
    window.findChild<QProgressBar*>()->hide();
    QStatusTipEvent tip("Quit application");
    QApplication::sendEvent(&window, &tip);
    EXPECT_EQ(window.statusBar()->currentMessage(), "Quit application");
}

TEST_F(VantrelGUIWalletTest, ATrayClickShowsOrHidesOtherReasonsDoNothing)
{
    VantrelGUI& window = Window();
    window.show();
    QSystemTrayIcon* tray = window.findChild<QSystemTrayIcon*>();
    // Offscreen every window counts as covered, so a click on a shown one
    // raises it; hiding it by a click is seen under Xvfb.
    const struct {
        const char* pszName;
        std::function<void()> before;
        QSystemTrayIcon::ActivationReason reason;
        bool fVisibleAfter;
        bool fMinimisedAfter;
    } steps[] = {
        {"context menu on a hidden window", [&] { window.hide(); }, QSystemTrayIcon::Context, false, false},
        {"double click", [] {}, QSystemTrayIcon::DoubleClick, false, false},
        {"middle click", [] {}, QSystemTrayIcon::MiddleClick, false, false},
        {"click shows", [] {}, QSystemTrayIcon::Trigger, true, false},
        {"click on the minimised window", [&] { window.showMinimized(); }, QSystemTrayIcon::Trigger, true, false},
        {"context menu on the minimised window", [&] { window.showMinimized(); }, QSystemTrayIcon::Context, true,
         true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.pszName);
        s.before();
        // Emits the tray icon's own signal, so the handler runs although the offscreen platform
        // has no tray to click on.
        Q_EMIT tray->activated(s.reason);
        EXPECT_EQ(window.isVisible(), s.fVisibleAfter);
        EXPECT_EQ(window.isMinimized(), s.fMinimisedAfter);
    }
}

TEST_F(VantrelGUIWalletTest, MinimiseAndCloseFollowTheTrayOptions)
{
    // Minimising hides the window only with the first option. Closing quits only when neither is
    // set: with either one, the window is hidden and the program goes on.
    const struct {
        const char* pszName;
        bool fToTray, fOnClose;
        bool fHiddenByMinimise;
        bool fQuitByClose;
    } cases[] = {
        {"neither", false, false, false, true},
        {"minimise to tray", true, false, true, false},
        {"minimise on close", false, true, false, false},
        {"both", true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Both options are written in each row, because the options model is shared by the rows
        // and would keep the values of the previous one.
        SetOption(OptionsModel::OptionTrayMinimize, c.fToTray);
        SetOption(OptionsModel::OptionCloseMinimize, c.fOnClose);
        VantrelGUI& window = Window();
        window.show();
        window.showMinimized();
        // Hiding may happen a little after the minimise, so events are processed until it does.
        // Where the window has to stay, the condition holds at once and the check below reads the
        // state right away.
        ProcessEventsUntil([&] { return window.isHidden() == c.fHiddenByMinimise; }, 5);
        EXPECT_EQ(window.isHidden(), c.fHiddenByMinimise);
        // Brings the window back, so that the close which follows starts from a normal window in
        // each row.
        window.showNormal();
        EXPECT_EQ(QuitsApplication([&] { window.close(); }), c.fQuitByClose);
        EXPECT_TRUE(window.isHidden());
    }
}

TEST_F(VantrelGUIWalletTest, DroppedURIsGoToTheSendPageOrGiveTheWarning)
{
    const QString good = "quillmark:" + FixtureAddress(1) + "?amount=1";
    // The first row has a wrong scheme and an amount that is no number. In the second, an unknown
    // required parameter rules out the first URI, but one usable URI is enough: the send page
    // opens and no warning is given for the other.
    const struct {
        const char* pszName;
        QStringList uris;
        bool fSendPage;
    } cases[] = {
        {"only invalid", {"vantrel:" + FixtureAddress(1), "quillmark:" + FixtureAddress(1) + "?amount=x"}, false},
        {"one valid of two", {"quillmark:" + FixtureAddress(1) + "?req-unknown=1", good}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        VantrelGUI& window = Window();
        balloons.vBalloons.clear();
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& uri : c.uris)
            urls << QUrl(uri);
        data.setUrls(urls);
        // A drop comes after a drag that was accepted, so the enter event is sent first. The
        // window accepts both even when no URI turns out to be usable; the verdict follows as a
        // notice.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        EXPECT_TRUE(drop.isAccepted());
        // A new window starts on the overview, so that page means the drop did not navigate
        // anywhere.
        EXPECT_EQ(CurrentPage(), c.fSendPage ? "SendCoinsDialog" : "OverviewPage");
        EXPECT_EQ(ActionNamed(&window, "&Send")->isChecked(), c.fSendPage);
        if (c.fSendPage) {
            EXPECT_TRUE(balloons.vBalloons.empty());
            // The address from the URI has to arrive in the form, not just bring the page to the
            // front.
            EXPECT_EQ(window.findChild<QLineEdit*>("payTo")->text(), FixtureAddress(1));
        } else {
            ASSERT_EQ(balloons.vBalloons.size(), 1u);
            EXPECT_EQ(balloons.vBalloons[0].title, "Quillmark - URI handling");
            EXPECT_EQ(balloons.vBalloons[0].text, URI_WARNING);
            EXPECT_EQ(balloons.vBalloons[0].icon, QSystemTrayIcon::Warning);
        }
    }
}

TEST_F(VantrelGUIWalletTest, AURIFromThePaymentServerWithoutAWalletIsNotParsable)
{
    VantrelGUI& window = Window(false);
    // The URI is well formed, yet there is no wallet to pay from, so the window reports it with
    // the same warning as a malformed one.
    window.handleURI("quillmark:" + FixtureAddress(1));
    ASSERT_EQ(balloons.vBalloons.size(), 1u);
    EXPECT_EQ(balloons.vBalloons[0].title, "Quillmark - URI handling");
    EXPECT_EQ(balloons.vBalloons[0].text, URI_WARNING);
}

// Geometry needs neither a wallet nor a client model, only a settings store of its own, which the
// test can fill and empty.
class VantrelGUIGeometryTest : public NodeStateTest
{
protected:
    TestSettings settings;
};

TEST_F(VantrelGUIGeometryTest, StoredGeometryComesBackAndWhatDoesNotReadCountsAsAbsent)
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The position expected for a window without a usable stored one: half of what the screen
    // leaves over in each direction, cut down to whole pixels.
    auto centred = [&](const QSize& size) {
        return QPoint((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2);
    };
    const QSize DEFAULT(850, 550);
    // Position and size are judged separately. A stored (0, 0) counts as no position, and the
    // window is centred by its stored size. A size without a positive width and height falls back
    // to the default, while the position stored beside it is still used. Values of the wrong type
    // count as absent.
    const struct {
        const char* pszName;
        QVariant pos;
        QVariant size;
        QPoint expectedPos;
        QSize expectedSize;
    } cases[] = {
        {"absent", QVariant(), QVariant(), centred(DEFAULT), DEFAULT},
        {"restored", QPoint(40, 30), QSize(700, 500), QPoint(40, 30), QSize(700, 500)},
        {"(0, 0) is centred", QPoint(0, 0), QSize(700, 500), centred(QSize(700, 500)), QSize(700, 500)},
        {"text stored", QString("left"), QString("large"), centred(DEFAULT), DEFAULT},
        {"-5 x 0", QPoint(40, 30), QSize(-5, 0), QPoint(40, 30), DEFAULT},
        {"no height", QPoint(40, 30), QSize(600, 0), QPoint(40, 30), DEFAULT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        {
            QSettings store;
            // Clearing matters because the window of the previous row stored its own geometry when
            // it was destroyed.
            store.clear();
            // An invalid QVariant stands for a key that is not written at all, which is different
            // from a key with an unusable value.
            if (c.pos.isValid())
                store.setValue("nWindowPos", c.pos);
            if (c.size.isValid())
                store.setValue("nWindowSize", c.size);
        }
        VantrelGUI window;
        EXPECT_EQ(window.pos(), c.expectedPos);
        EXPECT_EQ(window.size(), c.expectedSize);
    }

    // The destructor stores what the window had.
    {
        // The inner block ends the window's life, so that its destructor has written the store
        // before it is read below.
        VantrelGUI window;
        window.resize(640, 480);
        window.move(25, 35);
    }
    QSettings store;
    EXPECT_EQ(store.value("nWindowPos").toPoint(), QPoint(25, 35));
    EXPECT_EQ(store.value("nWindowSize").toSize(), QSize(640, 480));
}

TEST_F(VantrelGUIGeometryTest, TextInTheStoreFileItselfGivesTheDefaultCentredWindow)
{
    // Written past QSettings, which would not produce an unclosed "@Point(" itself. The size does
    // parse, but to -5 by 0, so both keys end up at their defaults.
    settings.WriteRaw("[General]\nnWindowPos=@Point(\nnWindowSize=@Size(-5 0)\n");
    VantrelGUI window;
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(window.size(), QSize(850, 550));
    EXPECT_EQ(window.pos(), QPoint((screen.width() - 850) / 2, (screen.height() - 550) / 2));
}

} // namespace

namespace {

// The program under test; its path comes in as a macro from the build.
const QString QUILLMARK_QT = QM_QUILLMARK_QT;
// The driver finds the main window by this title, so it has to agree with the one the window gives
// itself on the test network.
const QString TESTNET_TITLE = "Quillmark - Wallet [testnet]";

// Used on raw RPC replies, where the fragments searched for contain no blanks: "\"testnet\":true"
// is found, the same with a blank after the colon is not.
bool Contains(const std::string& str, const std::string& strPart)
{
    return str.find(strPart) != std::string::npos;
}

// The program on a display with icewm, whose task bar holds the tray.
class VantrelGUIXvfb : public ::testing::Test
{
protected:
    // The stored window geometry of the test network's settings store.
    static QString StorePath() { return QString::fromStdString(CaseDir() + "/home/.config/Quillmark/Quillmark-Qt-testnet.conf"); }

    // Presses keys in the window and grabs the screen as strGrab.
    static void KeysAndGrab(XvfbDriver& x, const QString& win, const QString& strKeys, const std::string& strGrab)
    {
        // The keys go to whichever window has the focus, so it is given before each press. A
        // failed ASSERT returns from this helper only and marks the test as failed.
        ASSERT_TRUE(x.Focus(win));
        ASSERT_TRUE(x.Key(strKeys));
        // Let the window repaint before the grab; nothing asserts on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Takes the whole screen, since an open menu is a window of its own and would be missing
        // from a grab of the main window.
        x.Grab("root", strGrab);
    }
};

TEST_F(VantrelGUIXvfb, WithoutAPeerTheWindowShowsItsPagesAndMenus)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    // Switches on the RPC server, which Rpc() and StopByRpc() depend on. Tests that leave it off
    // end the program with Terminate().
    run.fServer = true;
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    std::string strReply;
    ASSERT_TRUE(x.Rpc("getinfo", "[]", strReply));
    EXPECT_TRUE(Contains(strReply, "\"testnet\":true")) << strReply;
    x.Grab(win, "no_peer");
    // The shortcuts that the offscreen test reads from the actions, here pressed for real. Alt+1
    // comes last, so that the menus are grabbed over the overview.
    const struct {
        const char* pszKeys;
        const char* pszGrab;
    } keys[] = {
        {"alt+2", "page_send"},    {"alt+3", "page_receive"}, {"alt+4", "page_transactions"},
        {"alt+5", "page_addresses"}, {"alt+1", "page_overview"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.pszKeys);
        KeysAndGrab(x, win, k.pszKeys, k.pszGrab);
    }
    const struct {
        const char* pszKeys;
        const char* pszGrab;
    } menus[] = {{"alt+f", "menu_file"}, {"alt+s", "menu_settings"}, {"alt+h", "menu_help"}};
    for (const auto& m : menus) {
        SCOPED_TRACE(m.pszKeys);
        KeysAndGrab(x, win, m.pszKeys, m.pszGrab);
        // Closes the menu again; while it is open it would catch the next Alt key.
        ASSERT_TRUE(x.Key("Escape"));
    }
    // Help, About: the about box over the window.
    KeysAndGrab(x, win, "alt+h", "menu_help_again");
    // Opening by keyboard selects the first entry, "&Debug window". Up wraps round to the last,
    // "About &Qt", and the second Up reaches "&About Quillmark". A new entry at either end of the
    // Help menu changes the number of presses needed.
    ASSERT_TRUE(x.Key("Up"));
    ASSERT_TRUE(x.Key("Up"));
    ASSERT_TRUE(x.Key("Return"));
    const QString about = x.WaitForWindow("About Quillmark");
    ASSERT_FALSE(about.isEmpty());
    x.Grab(about, "about");
    ASSERT_TRUE(x.Focus(about));
    ASSERT_TRUE(x.Key("Return"));

    // "stop" closes the window and the program ends cleanly.
    EXPECT_EQ(x.StopByRpc(), 0);
}

TEST_F(VantrelGUIXvfb, APeerHoldingTheLoadChainIsSynchronisedFrom)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    // The peer imports the load fixture's eight blocks at its start.
    const std::string strPeerNet = CaseDir() + "/peer/testnet3";
    boost::filesystem::create_directories(strPeerNet);
    // Has to be in place before StartPeer(), because the peer imports a bootstrap.dat from its
    // network directory only while it starts.
    boost::filesystem::copy_file(std::string(QM_TEST_DATA_DIR) + "/load_chain.dat", strPeerNet + "/bootstrap.dat");
    ProgramRun run;
    run.fServer = true;
    // StartPeer() returns the address the program is to connect to, or an empty string if the peer
    // did not come up.
    run.strConnect = x.StartPeer();
    ASSERT_FALSE(run.strConnect.empty());
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    std::string strReply;
    // Blocks arrive over the network some time after the window appears, so the count is asked for
    // again until it is 8. The lambda fills strReply each time, and a failure prints the last
    // reply.
    EXPECT_TRUE(WaitFor([&] { return x.Rpc("getblockcount", "[]", strReply) && Contains(strReply, "\"result\":8"); }))
        << strReply;
    ASSERT_TRUE(x.Rpc("getconnectioncount", "[]", strReply));
    EXPECT_TRUE(Contains(strReply, "\"result\":1")) << strReply;
    // "Synchronizing with network...", connect_1, the fixture's old blocks
    // behind; after the next poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    x.Grab(win, "synchronizing");
    EXPECT_EQ(x.StopByRpc(), 0);
}

TEST_F(VantrelGUIXvfb, AWarningAtStartUpIsAModalBoxAndStartUpGoesOnAfterOk)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    // The fee is high enough to set off the warning at start-up. The box comes before the main
    // window, so the test waits for the box first and would never find the main window without
    // dismissing it.
    run.vArgs = {"-paytxfee=0.26"};
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString box = x.WaitForWindow("Quillmark - Warning");
    ASSERT_FALSE(box.isEmpty());
    x.Grab(box, "paytxfee_warning");
    ASSERT_TRUE(x.Focus(box));
    ASSERT_TRUE(x.Key("Return"));
    // The main window appears only after OK, which shows that the warning does not end the start.
    ASSERT_FALSE(x.WaitForWindow(TESTNET_TITLE).isEmpty());
    EXPECT_EQ(x.Terminate(), 0);
}

TEST_F(VantrelGUIXvfb, AnAddressThatCannotBeBoundGivesTwoErrorBoxesAndExitOne)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    // A documentation address: no interface of this machine holds it.
    // After the driver's "-listen=0", which would skip the bind.
    run.vArgs = {"-listen=1", "-bind=192.0.2.1:" + std::to_string(FreeLoopbackPort())};
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    // Two boxes follow each other: one for the address that failed, one for the fact that nothing
    // is listening. Only the first names the address, so only for it is the log searched.
    const struct {
        const char* pszGrab;
        const char* pszText;
    } boxes[] = {
        {"bind_error", "Unable to bind to 192.0.2.1:"},
        {"listen_error", nullptr},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.pszGrab);
        const QString box = x.WaitForWindow("Quillmark - Error");
        ASSERT_FALSE(box.isEmpty());
        if (b.pszText)
            EXPECT_TRUE(x.WaitForLog(b.pszText));
        x.Grab(box, b.pszGrab);
        ASSERT_TRUE(x.Focus(box));
        // Both boxes have the same title. The loop below asks for the name of the closed one until
        // its id is gone, at most 100 times 50 ms, or 5 seconds; otherwise the next search could
        // return the old box.
        ASSERT_TRUE(x.Key("Return"));
        // The next box gets a window of its own.
        for (int i = 0; i < 100 && x.RunTool("xdotool", {"getwindowname", box}) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The program gives up after the second box, with 1 as its exit code.
    EXPECT_EQ(x.WaitForEnd(), 1);
}

TEST_F(VantrelGUIXvfb, EncryptingFromTheSettingsMenuEndsTheProgramAndTheWalletStaysLocked)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    run.fServer = true;
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    // Settings, Encrypt Wallet...: the first entry.
    KeysAndGrab(x, win, "alt+s", "menu_settings");
    ASSERT_TRUE(x.Key("Return"));
    const QString dlg = x.WaitForWindow("Encrypt wallet");
    ASSERT_FALSE(dlg.isEmpty());
    ASSERT_TRUE(x.Focus(dlg));
    // The phrase goes in twice, in the new and the repeat field, with Tab moving between them.
    ASSERT_TRUE(x.Type("correct horse battery"));
    ASSERT_TRUE(x.Key("Tab"));
    ASSERT_TRUE(x.Type("correct horse battery"));
    x.Grab(dlg, "encrypt_dialog");
    ASSERT_TRUE(x.Key("Return"));
    const QString confirm = x.WaitForWindow("Confirm wallet encryption");
    ASSERT_FALSE(confirm.isEmpty());
    x.Grab(confirm, "encrypt_confirmation");
    ASSERT_TRUE(x.Focus(confirm));
    // Cancel is the default; Yes is taken by its mnemonic.
    ASSERT_TRUE(x.Key("alt+y"));
    const QString done = x.WaitForWindow("Wallet encrypted");
    ASSERT_FALSE(done.isEmpty());
    x.Grab(done, "wallet_encrypted");
    ASSERT_TRUE(x.Focus(done));
    ASSERT_TRUE(x.Key("Return"));
    // The program ends itself after encrypting. Waiting for that matters: the second start below
    // uses the same data directory.
    EXPECT_EQ(x.WaitForEnd(), 0);

    // After a restart the wallet is encrypted and locked.
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString again = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(again.isEmpty());
    x.Grab(again, "locked_after_restart");
    std::string strReply;
    ASSERT_TRUE(x.Rpc("getinfo", "[]", strReply));
    // 0 means that the wallet is encrypted and locked at the moment; while it is unlocked the
    // field holds another value.
    EXPECT_TRUE(Contains(strReply, "\"unlocked_until\":0")) << strReply;
    // Each change of the lock reaches the wallet model, which logs it.
    auto statusChanges = [&] {
        // Reads the whole log anew on each call and counts how often the notification occurs, so
        // the callers compare counts and need not remember a place in the file.
        const std::string strLog = ReadWholeFile(x.LogPath());
        size_t n = 0;
        for (size_t pos = strLog.find("NotifyKeyStoreStatusChanged"); pos != std::string::npos;
             pos = strLog.find("NotifyKeyStoreStatusChanged", pos + 1))
            ++n;
        return n;
    };
    // The start itself may have logged some changes, so the checks below count from here.
    const size_t nBefore = statusChanges();
    // Sixty seconds leave enough time for the explicit lock below. If the unlocking ran out first,
    // it would add a change of its own and spoil the count.
    ASSERT_TRUE(x.Rpc("walletpassphrase", "[\"correct horse battery\", 60]", strReply));
    EXPECT_TRUE(Contains(strReply, "\"error\":null")) << strReply;
    EXPECT_TRUE(WaitFor([&] { return statusChanges() == nBefore + 1; }));
    ASSERT_TRUE(x.Rpc("getinfo", "[]", strReply));
    EXPECT_FALSE(Contains(strReply, "\"unlocked_until\":0")) << strReply;
    ASSERT_TRUE(x.Rpc("walletlock", "[]", strReply));
    EXPECT_TRUE(Contains(strReply, "\"error\":null")) << strReply;
    EXPECT_TRUE(WaitFor([&] { return statusChanges() == nBefore + 2; }));
    ASSERT_TRUE(x.Rpc("getinfo", "[]", strReply));
    EXPECT_TRUE(Contains(strReply, "\"unlocked_until\":0")) << strReply;
    EXPECT_EQ(x.StopByRpc(), 0);
}

// Fills the pass-phrase dialog titled strTitle: each text then Tab, then
// Return.
void FillPassphraseDialog(XvfbDriver& x, const QString& strTitle, const QStringList& texts, const std::string& strGrab)
{
    const QString dlg = x.WaitForWindow(strTitle);
    ASSERT_FALSE(dlg.isEmpty());
    ASSERT_TRUE(x.Focus(dlg));
    // Tab follows the last text too, which takes the focus out of the field before the grab and
    // the Return.
    for (const QString& text : texts) {
        ASSERT_TRUE(x.Type(text));
        ASSERT_TRUE(x.Key("Tab"));
    }
    // Grabbed before Return, since the dialog can close or be covered by a message box right after
    // it.
    x.Grab(dlg, strGrab);
    ASSERT_TRUE(x.Key("Return"));
}

TEST_F(VantrelGUIXvfb, AChangedPassPhraseIsTheOnlyOneThatUnlocksAfterAWrongTry)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    run.fServer = true;
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    ASSERT_FALSE(x.WaitForWindow(TESTNET_TITLE).isEmpty());
    std::string strReply;
    // Encrypting over RPC ends the program.
    ASSERT_TRUE(x.Rpc("encryptwallet", "[\"old phrase\"]", strReply));
    // The encrypted wallet is opened only by a new start, so the test waits for the first run to
    // end.
    EXPECT_EQ(x.WaitForEnd(), 0);
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());

    // Settings: the encrypt entry is disabled, so the change entry is the
    // first one taken.
    KeysAndGrab(x, win, "alt+s", "menu_settings_encrypted");
    ASSERT_TRUE(x.Key("Return"));
    // The new phrase is entered correctly twice, so the wrong old one is the only reason left for
    // the failure.
    FillPassphraseDialog(x, "Change passphrase", {"wrong phrase", "new phrase", "new phrase"}, "change_wrong");
    const QString wrong = x.WaitForWindow("Wallet encryption failed");
    ASSERT_FALSE(wrong.isEmpty());
    x.Grab(wrong, "change_wrong_box");
    ASSERT_TRUE(x.Focus(wrong));
    ASSERT_TRUE(x.Key("Return"));
    // The dialog stays open for another try; it is cancelled and opened anew.
    const QString still = x.WaitForWindow("Change passphrase");
    ASSERT_FALSE(still.isEmpty());
    ASSERT_TRUE(x.Focus(still));
    ASSERT_TRUE(x.Key("Escape"));
    // Proves that the failed try changed nothing: the old phrase still unlocks. It does so for a
    // second only, and the wallet is locked again at once, so that the second try starts from the
    // same state.
    ASSERT_TRUE(x.Rpc("walletpassphrase", "[\"old phrase\", 1]", strReply));
    EXPECT_TRUE(Contains(strReply, "\"error\":null")) << "the wrong try changed the phrase: " << strReply;
    ASSERT_TRUE(x.Rpc("walletlock", "[]", strReply));

    KeysAndGrab(x, win, "alt+s", "menu_settings_again");
    ASSERT_TRUE(x.Key("Return"));
    FillPassphraseDialog(x, "Change passphrase", {"old phrase", "new phrase", "new phrase"}, "change_right");
    const QString done = x.WaitForWindow("Wallet encrypted");
    ASSERT_FALSE(done.isEmpty());
    x.Grab(done, "changed");
    ASSERT_TRUE(x.Focus(done));
    ASSERT_TRUE(x.Key("Return"));

    // The old phrase is tried first, while the wallet is still locked, and must give error -14.
    // Only then does the new one unlock it.
    ASSERT_TRUE(x.Rpc("walletpassphrase", "[\"old phrase\", 60]", strReply));
    EXPECT_TRUE(Contains(strReply, "\"code\":-14")) << strReply;
    ASSERT_TRUE(x.Rpc("walletpassphrase", "[\"new phrase\", 60]", strReply));
    EXPECT_TRUE(Contains(strReply, "\"error\":null")) << strReply;
    EXPECT_EQ(x.StopByRpc(), 0);
}

TEST_F(VantrelGUIXvfb, BackupThroughTheFileMenuWritesTheCopyAndRefusesTheWalletItself)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ASSERT_TRUE(x.Start(QUILLMARK_QT));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    const std::string strCopy = CaseDir() + "/copy.dat";
    // The second target is the open wallet file itself, where a copy onto itself must be refused.
    // It runs on the same window, so it also shows that the first backup left the menu usable.
    const struct {
        const char* pszName;
        std::string strTarget;
        bool fBox;
    } cases[] = {
        {"copy", strCopy, false},
        {"the_wallet_itself", x.DataDir() + "/testnet3/wallet.dat", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // File: Backup Wallet... is the first entry.
        KeysAndGrab(x, win, "alt+f", std::string("menu_file_") + c.pszName);
        ASSERT_TRUE(x.Key("Return"));
        const QString dlg = x.WaitForWindow("Backup Wallet");
        ASSERT_FALSE(dlg.isEmpty());
        ASSERT_TRUE(x.Focus(dlg));
        // The file dialog has the focus in its name field, so the full path is simply typed and
        // taken with Return.
        ASSERT_TRUE(x.Type(QString::fromStdString(c.strTarget)));
        x.Grab(dlg, std::string("file_dialog_") + c.pszName);
        ASSERT_TRUE(x.Key("Return"));
        if (c.fBox) {
            // The file dialog first asks, under its own title, whether to
            // replace the file.
            QString replace;
            // WaitForWindow() would do no good here: the question bears the same title as the file
            // dialog, which is still open. So all visible windows with that title are listed and
            // the one whose id is not the dialog's is taken. The search gives up after 200 rounds
            // of 100 ms, about 20 seconds.
            for (int i = 0; i < 200 && replace.isEmpty(); ++i) {
                QString strOut;
                x.RunTool("xdotool", {"search", "--onlyvisible", "--name", "^Backup Wallet$"}, &strOut);
                for (const QString& id : strOut.split('\n', Qt::SkipEmptyParts))
                    if (id != dlg)
                        replace = id;
                if (replace.isEmpty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ASSERT_FALSE(replace.isEmpty());
            x.Grab(replace, "replace_question");
            ASSERT_TRUE(x.Focus(replace));
            ASSERT_TRUE(x.Key("alt+y"));
            const QString box = x.WaitForWindow("Quillmark - Backup Failed");
            ASSERT_FALSE(box.isEmpty());
            x.Grab(box, "backup_failed");
            ASSERT_TRUE(x.Focus(box));
            ASSERT_TRUE(x.Key("Return"));
        } else {
            // A file that does not exist yet has size 0, so this waits both for the copy to be
            // created and for its first bytes. A new QFileInfo in each round keeps a cached size
            // from being read again.
            EXPECT_TRUE(WaitFor([&] { return QFileInfo(QString::fromStdString(strCopy)).size() > 0; }));
            x.Grab("root", "backup_successful");
        }
    }
    EXPECT_EQ(x.Terminate(), 0);
}

TEST_F(VantrelGUIXvfb, URIsOfASecondInstanceReachTheFirstWindow)
{
    XvfbDriver a(true);
    ASSERT_TRUE(a.Up());
    ASSERT_TRUE(a.Start(QUILLMARK_QT));
    const QString win = a.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    // Held until 100 ms after the window showed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Both URIs have to reach the first program, the malformed one too: the second instance only
    // hands them over, and the judging is done by the window that receives them.
    const struct {
        const char* pszName;
        std::string strURI;
    } cases[] = {
        {"invalid_uri", "quillmark:MsInvalid?amount=1.2.3"},
        {"valid_uri", "quillmark:MsValid?amount=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A second driver for each URI, which starts a program of its own beside the running one.
        XvfbDriver b;
        ASSERT_TRUE(b.Up());
        ProgramRun run;
        run.vArgs = {c.strURI};
        ASSERT_TRUE(b.Start(QUILLMARK_QT, run));
        // The second instance ends by itself with 0 once it has passed its URI on, without opening
        // a window that would have to be closed.
        EXPECT_EQ(b.WaitForEnd(), 0);
        ASSERT_TRUE(a.WaitForLog("URI received: " + c.strURI));
        // The warning balloon in the tray, or the send page with the
        // address; grabbed for a person to look at.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        a.Grab("root", c.pszName);
    }
    EXPECT_EQ(a.Terminate(), 0);
}

TEST_F(VantrelGUIXvfb, StartedMinimisedToTheTrayOnlyTheTrayIconShows)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    // The program has not run yet in this case's home, so the directory for its settings has to be
    // made before the option can be stored.
    boost::filesystem::create_directories(CaseDir() + "/home/.config/Quillmark");
    {
        // The inner block destroys the QSettings object, which writes the file out before the
        // program starts and reads it.
        QSettings store(StorePath(), QSettings::IniFormat);
        store.setValue("fMinimizeToTray", true);
    }
    ProgramRun run;
    run.fServer = true;
    run.vArgs = {"-min"};
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    std::string strReply;
    // There is no main window to wait for, so the first RPC answer serves as the sign that the
    // start is over.
    ASSERT_TRUE(WaitFor([&] { return x.Rpc("getinfo", "[]", strReply); }));
    // The program's visible windows: only the tray icon's, once the
    // minimised window went to the tray.
    auto visible = [&] {
        QString strOut;
        x.RunTool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(x.ProcessId())}, &strOut);
        return strOut.split('\n', Qt::SkipEmptyParts);
    };
    auto named = [&](const QString& id) {
        QString strName;
        x.RunTool("xdotool", {"getwindowname", id}, &strName);
        return strName.trimmed();
    };
    QString tray;
    // Repeats until exactly one window is visible and its name is not that of the main window. The
    // id is cleared in each round, so one found earlier cannot satisfy the check after its window
    // has gone.
    EXPECT_TRUE(WaitFor([&] {
        const QStringList ids = visible();
        tray.clear();
        for (const QString& id : ids)
            if (named(id) != TESTNET_TITLE)
                tray = id;
        return ids.size() == 1 && !tray.isEmpty();
    }));
    x.Grab("root", "tray_only");
    EXPECT_EQ(x.StopByRpc(), 0);
}

TEST_F(VantrelGUIXvfb, WithoutAWalletThePageSaysSo)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    // The program must start, show its window and end with 0 without a wallet. What the page says
    // is kept in the grab; the checks cover only the start and the end.
    run.vArgs = {"-disablewallet"};
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    KeysAndGrab(x, win, "alt+f", "no_wallet_file_menu");
    ASSERT_TRUE(x.Key("Escape"));
    EXPECT_EQ(x.Terminate(), 0);
}

TEST_F(VantrelGUIXvfb, AMovedAndResizedWindowComesBackAsItWas)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ASSERT_TRUE(x.Start(QUILLMARK_QT));
    QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    // --sync makes xdotool wait until the change has taken effect, so the program is not ended
    // with the old geometry still in place.
    ASSERT_EQ(x.RunTool("xdotool", {"windowsize", "--sync", win, "700", "480"}), 0);
    ASSERT_EQ(x.RunTool("xdotool", {"windowmove", "--sync", win, "60", "50"}), 0);
    // The geometry is stored by the window's destructor, so the end has to be an orderly one with
    // exit code 0 before the store is read.
    EXPECT_EQ(x.Terminate(), 0);
    QSize size;
    QPoint pos;
    {
        QSettings store(StorePath(), QSettings::IniFormat);
        size = store.value("nWindowSize").toSize();
        pos = store.value("nWindowPos").toPoint();
    }
    EXPECT_EQ(size, QSize(700, 480));
    // The window manager's frame can shift the position, so 60, 50 is not expected exactly. It
    // must not be (0, 0), though, because that would be read as no position and centre the window
    // at the next start.
    EXPECT_NE(pos, QPoint(0, 0));

    ASSERT_TRUE(x.Start(QUILLMARK_QT));
    win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    x.Grab(win, "restored");
    EXPECT_EQ(x.Terminate(), 0);
    // The second run stores its geometry again at its end. Equal values show that the window came
    // back where it was and does not creep by the width of its frame with each start.
    QSettings store(StorePath(), QSettings::IniFormat);
    EXPECT_EQ(store.value("nWindowSize").toSize(), size);
    EXPECT_EQ(store.value("nWindowPos").toPoint(), pos);
}

} // namespace
