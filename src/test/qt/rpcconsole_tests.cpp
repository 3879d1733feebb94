/*
 * Drives the debug console from its text helpers up to the whole window. The first tests call the
 * line splitter and the error formatter directly, and RPCExecutorTest runs the executor on the
 * test's own thread and records its replies. RPCConsoleTest types into a shown window and reads
 * the transcript back from the rich-text document; commands run on another thread there, so tests
 * wait for rows before comparing them. RPCConsoleStopTest adds a lock held by a helper thread to
 * stop the executor in mid-command. The fixtures reset the node globals they touch.
 */
#include "qt/rpcconsole.h"

#include "chain/main.h"
#include "net/threads.h"
#include "qt/clientmodel.h"
#include "qt/entry.h"
#include "qt/optionsmodel.h"
#include "qt/vantrelgui.h"
#include "rpc/dispatcher.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "wallet/wallet.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>

#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ParseCommandLineTest, SplitsWordsAsTheQuotingRulesSay)
{
    struct Case {
        const char* name;
        std::string strLine;
        // False when the line ends inside a quotation or right after a backslash.
        bool fOk;
        // Compared after a failed parse too: the words finished before the break stay in the
        // vector and the broken one is left out. "a b\" gives just "a", because the trailing
        // backslash still belongs to the word begun with b.
        std::vector<std::string> vWords;
    };
    const std::vector<Case> cases = {
        {"empty line", "", true, {}},
        {"separators only", " \t\n \t", true, {}},
        {"a command and a digit", "getblockhash 0", true, {"getblockhash", "0"}},
        {"runs of separators", "  a \t\n b  ", true, {"a", "b"}},
        {"backslash before a blank joins", "a\\ b", true, {"a b"}},
        {"single quotes keep the blank", "'a b'", true, {"a b"}},
        {"double quotes keep the blank", "\"a b\"", true, {"a b"}},
        {"touching pieces form one word", "ab\"cd\"'ef'", true, {"abcdef"}},
        {"empty double quotes are an empty word", "setaccount addr \"\"", true, {"setaccount", "addr", ""}},
        {"empty single quotes are an empty word", "''", true, {""}},
        {"escaped quote and backslash in double quotes", "\"a\\\"b\\\\c\"", true, {"a\"b\\c"}},
        {"another backslash in double quotes stays", "\"a\\nb\"", true, {"a\\nb"}},
        {"single quotes are literal", "'a\\\"b\\'", true, {"a\\\"b\\"}},
        {"a backslash takes a quote outside", "\\'a", true, {"'a"}},
        {"a backslash takes a backslash outside", "a\\\\b", true, {"a\\b"}},
        {"carriage return is part of a word", "a\rb c", true, {"a\rb", "c"}},
        {"bytes above 0x7f are characters", "\xc3\xa9t\xc3\xa9 \xff", true, {"\xc3\xa9t\xc3\xa9", "\xff"}},
        {"an unclosed single quote", "a 'b c", false, {"a"}},
        {"an unclosed double quote", "a \"b", false, {"a"}},
        {"a lone backslash at the end", "a b\\", false, {"a"}},
        {"a backslash at the end inside double quotes", "\"ab\\", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> vWords;
        EXPECT_EQ(parseCommandLine(vWords, c.strLine), c.fOk);
        EXPECT_EQ(vWords, c.vWords);
    }
}

// The short form needs an integer code and a string message. If either is missing or of another
// type, the whole object is written as JSON, so no part of an odd error is lost. Where a name is
// repeated the first one counts: message "a" and code 3 win over "b" and 4.
TEST(ConsoleErrorTextTest, MessageAndCodeElseTheObjectAsCompactJSON)
{
    using namespace json_spirit;
    struct Case {
        const char* name;
        Object obj;
        std::string strText;
    };
    const std::vector<Case> cases = {
        {"code and message", JSONRPCError(-32601, "Method not found"), "Method not found (code -32601)"},
        {"first members count", {Pair("message", "a"), Pair("code", 3), Pair("code", 4), Pair("message", "b")},
         "a (code 3)"},
        {"no code", {Pair("message", "lost")}, "{\"message\":\"lost\"}"},
        {"no message", {Pair("code", -1)}, "{\"code\":-1}"},
        {"a code that is not an integer", {Pair("code", "-1"), Pair("message", "m")},
         "{\"code\":\"-1\",\"message\":\"m\"}"},
        {"a real code", {Pair("code", 1.5), Pair("message", "m")}, "{\"code\":1.50000000,\"message\":\"m\"}"},
        {"a message that is not a string", {Pair("code", 1), Pair("message", Object())},
         "{\"code\":1,\"message\":{}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConsoleErrorText(c.obj), c.strText);
    }
}

// One reply of the executor.
struct Reply {
    int nCategory;
    QString strText;

    // Lets whole vectors of replies be compared, so a missing, extra or reordered reply fails the
    // case.
    bool operator==(const Reply& other) const { return nCategory == other.nCategory && strText == other.strText; }
};

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the namespace of
// Reply. Without it a failed comparison would print the bytes of the struct instead of its text.
void PrintTo(const Reply& reply, std::ostream* os)
{
    *os << reply.nCategory << " \"" << reply.strText.toStdString() << '"';
}

// The executor run on this thread over a three-block chain, its replies
// recorded; a wallet is there when the case puts it into pwalletMain.
class RPCExecutorTest : public NodeStateTest
{
protected:
    // Three blocks counting the genesis block, so getblockcount gives 2 and getblockhash takes 0
    // to 2; index 3 is the first one out of range.
    TestChain chain{3};
    CWallet wallet;
    RPCExecutor executor;
    std::vector<Reply> vReplies;

    void SetUp() override
    {
        NodeStateTest::SetUp();
        // A lambda connected without a context object is called directly in the emitting thread,
        // so vReplies is filled while request() runs and Run() can read it without an event loop.
        QObject::connect(&executor, &RPCExecutor::reply,
                         [this](int nCategory, const QString& strText) { vReplies.push_back({nCategory, strText}); });
    }

    void TearDown() override
    {
        // The wallet is a member and dies with the fixture, so the global pointer must not outlive
        // it.
        pwalletMain = nullptr;
        fRequestShutdown = false;
        NodeStateTest::TearDown();
    }

    // Gives the replies to this one line, since the record is emptied first. An empty vector means
    // that the executor stayed silent.
    std::vector<Reply> Run(const QString& strLine)
    {
        vReplies.clear();
        executor.request(strLine);
        return vReplies;
    }
};

// The cases share the node state and run in table order: the addnode "remove" case takes back the
// entry the "add" case made, and the check of vAddedNodes after the loop confirms it.
TEST_F(RPCExecutorTest, EachLineGivesItsResultOrErrorAsText)
{
    const QString strGenesis = QString::fromStdString(chain.Genesis()->GetBlockHash().GetHex());
    struct Case {
        const char* name;
        QString strLine;
        // Decides how far a wallet command gets. "getaccount 0" with a wallet reaches the address
        // check and fails with -5; without one it is refused as disabled, with -32601.
        bool fWallet;
        // Empty for a line that holds no words: such a line is neither a result nor an error.
        std::vector<Reply> vReplies;
    };
    const std::vector<Case> cases = {
        {"a string as its characters", "help stop", false, {{ConsoleReply, "stop\nStop Quillmark server."}}},
        {"help unchanged", "help", false, {{ConsoleReply, QString::fromStdString(tableRPC.help(""))}}},
        {"null as the empty text", "addnode 127.0.0.1:1 add", false, {{ConsoleReply, ""}}},
        {"null again on the way back", "addnode 127.0.0.1:1 remove", false, {{ConsoleReply, ""}}},
        {"an object pretty-printed", "validateaddress x", false, {{ConsoleReply, "{\n    \"isvalid\" : false\n}"}}},
        {"a number", "getblockcount", false, {{ConsoleReply, "2"}}},
        {"getblockhash takes its digit as a number", "getblockhash 0", false, {{ConsoleReply, strGenesis}}},
        {"and a quoted digit too", "getblockhash '\"0\"'", false, {{ConsoleReply, strGenesis}}},
        {"getaccount takes its digit as a string", "getaccount 0", true,
         {{ConsoleError, "Invalid Quillmark address (code -5)"}}},
        {"an unknown command", "foo", false, {{ConsoleError, "Method not found (code -32601)"}}},
        {"a wallet command without a wallet", "getaccount 0", false,
         {{ConsoleError, "Method not found (disabled) (code -32601)"}}},
        {"wrong parameters give the help text", "getblockhash", false,
         {{ConsoleError, "getblockhash <index>\nReturns hash of block in best-block-chain at <index>. (code -1)"}}},
        {"a command's own error", "getblockhash 3", false, {{ConsoleError, "Block number out of range. (code -1)"}}},
        {"a parameter that is not JSON", "getblockhash x", false, {{ConsoleError, "Error: Error parsing JSON:x"}}},
        {"a parameter of the wrong kind", "getblockhash true", false,
         {{ConsoleError, "Error: value is type bool, expected int"}}},
        {"an unclosed quotation", "help 'stop", false, {{ConsoleError, "Parse error: unbalanced ' or \""}}},
        {"a lone backslash", "help\\", false, {{ConsoleError, "Parse error: unbalanced ' or \""}}},
        {"separators only", " \t ", false, {}},
        {"an empty line", "", false, {}},
        {"UTF-8 both ways", QString::fromUtf8("validateaddress \xc3\xa9"), false,
         {{ConsoleReply, "{\n    \"isvalid\" : false\n}"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so a case without a wallet cannot see the one used before it.
        pwalletMain = c.fWallet ? &wallet : nullptr;
        EXPECT_EQ(Run(c.strLine), c.vReplies);
    }
    EXPECT_TRUE(vAddedNodes.empty());
    // "help stop" must describe the command and not run it; running it would leave the shutdown
    // request set.
    EXPECT_FALSE(ShutdownRequested());
}

// A console over a shown window, its widgets found by object name.
class RPCConsoleTest : public NodeStateTest
{
protected:
    // The transcript's rows as the user sees them.
    struct Row {
        // Name of the image in the icon cell, which serves as the class of the message; empty if
        // the cell does not start with an image.
        QString strClass;
        // Text of the message cell, with '\n' for Qt's own line and paragraph separators.
        QString strText;
        // Colour of the first character of the text, taken to stand for the whole message.
        QColor color;
    };

    // Owned here and destroyed in TearDown. The three pointers below belong to its widget tree, so
    // they are null before SetUp and dangling once the console is gone.
    std::unique_ptr<RPCConsole> console;
    QTabWidget* tabWidget = nullptr;
    QLineEdit* lineEdit = nullptr;
    QTextEdit* messagesWidget = nullptr;

    void SetUp() override
    {
        NodeStateTest::SetUp();
        console.reset(new RPCConsole());
        tabWidget = console->findChild<QTabWidget*>("tabWidget");
        lineEdit = console->findChild<QLineEdit*>("lineEdit");
        messagesWidget = console->findChild<QTextEdit*>("messagesWidget");
        // findChild returns null for a name it does not find. A fatal failure in SetUp makes
        // GoogleTest skip the test body, so no test goes on to use a null pointer.
        ASSERT_TRUE(tabWidget && lineEdit && messagesWidget);
        console->show();
        // hasFocus() is true only for a widget in the active window, so the focus checks depend on
        // this and on the wait after it.
        QApplication::setActiveWindow(console.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(console.get()));
        // The window opens on tab 0. The input line is on the console tab, and a widget on a
        // hidden page cannot take the focus.
        tabWidget->setCurrentIndex(1);
    }

    void TearDown() override
    {
        // No command may still be running when the console is destroyed. A test that has stopped
        // the executor already loses nothing, as a second call returns at once. The check for null
        // covers a SetUp that failed before the console was made.
        if (console)
            console->stopExecutorAndWait();
        console.reset();
        fRequestShutdown = false;
        NodeStateTest::TearDown();
    }

    // Reads the transcript from the structure of the document: a message is a top-level table of
    // three columns, with the icon in the second and the text in the third. Other frames are
    // skipped. Since the document is read and not the painted view, this also works while the
    // window is hidden.
    std::vector<Row> Rows() const
    {
        std::vector<Row> vRows;
        for (QTextFrame* frame : messagesWidget->document()->rootFrame()->childFrames()) {
            QTextTable* table = qobject_cast<QTextTable*>(frame);
            if (!table || table->columns() != 3)
                continue;
            Row row;
            QTextCursor icon = table->cellAt(0, 1).firstCursorPosition();
            // charFormat() describes the character before the cursor, so the cursor has to step
            // over the first character before its format is read.
            icon.movePosition(QTextCursor::NextCharacter);
            if (icon.charFormat().isImageFormat())
                row.strClass = icon.charFormat().toImageFormat().name();
            QTextCursor text = table->cellAt(0, 2).firstCursorPosition();
            // Moving the position but keeping the anchor selects from the start of the cell to its
            // end, without touching the neighbouring cells.
            text.setPosition(table->cellAt(0, 2).lastCursorPosition().position(), QTextCursor::KeepAnchor);
            row.strText = text.selectedText();
            // selectedText() gives U+2028 and U+2029 where the text breaks. Both become '\n', so
            // the expected texts need not know whether a break came from a line or a paragraph.
            row.strText.replace(QChar::LineSeparator, '\n').replace(QChar::ParagraphSeparator, '\n');
            QTextCursor first = table->cellAt(0, 2).firstCursorPosition();
            // The same step as for the icon: the format is read from the character just passed.
            first.movePosition(QTextCursor::NextCharacter);
            row.color = first.charFormat().foreground().color();
            vRows.push_back(row);
        }
        return vRows;
    }

    // The classes and texts of the rows after the welcome row.
    std::vector<std::pair<QString, QString> > Transcript() const
    {
        std::vector<std::pair<QString, QString> > vRows;
        const std::vector<Row> rows = Rows();
        // Starts at 1 to leave out the welcome row; with no rows at all the loop does not run.
        for (size_t i = 1; i < rows.size(); i++)
            vRows.push_back({rows[i].strClass, rows[i].strText});
        return vRows;
    }

    // Sets the text in one go and sends just Return as a key, so that quotes, tabs and blanks need
    // no key events of their own. It comes back as soon as the key is handled: the request row is
    // there by then, but replies arrive later and need WaitRows.
    void Enter(const QString& strLine)
    {
        lineEdit->setFocus();
        lineEdit->setText(strLine);
        QTest::keyClick(lineEdit, Qt::Key_Return);
    }

    // The count includes the welcome row, so one command with one reply needs 3. Events are
    // processed while waiting, since the replies are delivered to this thread through its event
    // loop. "At least" is enough here; a test that cares about extra rows compares the transcript
    // afterwards.
    bool WaitRows(size_t nRows)
    {
        return ProcessEventsUntil([&] { return Rows().size() >= nRows; });
    }
};

// The text as Rows() reads it, without markup. It opens a fresh transcript and is written again by
// each clear.
const QString WELCOME = "Welcome to the Quillmark RPC console.\nUse up and down arrows to navigate history, and "
                        "Ctrl-L to clear screen.\nType help for an overview of available commands.";

TEST_F(RPCConsoleTest, OpensOnItsFactsWithTheWelcomeText)
{
    // A console of its own, because the fixture has already switched the other one to the console
    // tab.
    RPCConsole fresh;
    EXPECT_EQ(fresh.windowTitle(), "Quillmark - Debug window");
    EXPECT_EQ(fresh.findChild<QTabWidget*>("tabWidget")->currentIndex(), 0);
    for (const char* pszName : {"clientName", "clientVersion", "buildDate", "startupTime", "numberOfConnections",
                                "numberOfBlocks", "totalBlocks", "lastBlockTime"}) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(fresh.findChild<QLabel*>(pszName)->text(), "N/A");
    }
    EXPECT_EQ(fresh.findChild<QLabel*>("openSSLVersion")->text(), QString(OpenSSL_version(OPENSSL_VERSION)));
    EXPECT_FALSE(fresh.findChild<QCheckBox*>("isTestNet")->isEnabled());
    // TearDown stops just the fixture's console, so this one has to be stopped before it goes out
    // of scope.
    fresh.stopExecutorAndWait();

    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].strClass, "cmd-reply");
    EXPECT_EQ(rows[0].strText, WELCOME);
    // Compares the length of the style sheet alone: a change that makes the sheet longer or
    // shorter has to change this number too.
    EXPECT_EQ(messagesWidget->document()->defaultStyleSheet().size(), 197);

    struct Case {
        int nCategory;
        const char* pszClass;
    };
    // 0 and 5 lie outside the three named categories and show the fallback class.
    for (const Case& c : std::vector<Case>{{ConsoleRequest, "cmd-request"}, {ConsoleReply, "cmd-reply"},
                                           {ConsoleError, "cmd-error"}, {0, "misc"}, {5, "misc"}}) {
        SCOPED_TRACE(c.pszClass);
        EXPECT_EQ(RPCConsole::categoryClass(c.nCategory), c.pszClass);
    }
}

TEST_F(RPCConsoleTest, LinesRunInOrderAndRepliesShowLiterally)
{
    QSignalSpy requests(console.get(), &RPCConsole::cmdRequest);
    Enter("");
    // An empty line leaves no row and sends no request; the welcome row is still alone.
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(requests.count(), 0);
    // Entered while the first runs: the replies keep the order.
    Enter("help getblockhash");
    Enter("foo");
    ASSERT_TRUE(WaitRows(5));
    // A line of blanks is shown (HTML folds it away), recorded and sent,
    // and gets no reply: the next line's reply follows it.
    Enter("   ");
    Enter("help stop");
    // Three rows more and not four: the blank line adds a request row but no reply.
    ASSERT_TRUE(WaitRows(8));
    // The two commands, the blank line and "help stop"; the empty line at the start is not among
    // them.
    ASSERT_EQ(requests.count(), 4);
    EXPECT_EQ(requests.at(2).at(0).toString(), "   ");
    const std::vector<std::pair<QString, QString> > expected = {
        {"cmd-request", "help getblockhash"},
        {"cmd-request", "foo"},
        {"cmd-reply", "getblockhash <index>\nReturns hash of block in best-block-chain at <index>."},
        {"cmd-error", "Method not found (code -32601)"},
        {"cmd-request", ""},
        {"cmd-request", "help stop"},
        {"cmd-reply", "stop\nStop Quillmark server."},
    };
    // Both requests stand before the first reply, because a request row is written while Return is
    // handled and replies wait for the event loop. The next two requests follow the same pattern.
    EXPECT_EQ(Transcript(), expected);
    const std::vector<Row> rows = Rows();
    // These indices count the welcome row: 1 is the first request and 4 the error reply to "foo".
    EXPECT_EQ(rows[1].color, QColor(0x00, 0x60, 0x60));
    EXPECT_EQ(rows[4].color, QColor(Qt::red));
    // The blank line is in the history, right behind the last line.
    QTest::keyClick(lineEdit, Qt::Key_Up);
    QTest::keyClick(lineEdit, Qt::Key_Up);
    EXPECT_EQ(lineEdit->text(), "   ");

    console->message(ConsoleReply, "a<b&c\nd");
    // With the third argument the text is taken as HTML, so the tags turn into formatting. The
    // call before it leaves the argument out, and its "<" and "&" come through as characters.
    console->message(ConsoleReply, "<b>bold</b>", true);
    const std::vector<std::pair<QString, QString> > transcript = Transcript();
    const std::vector<std::pair<QString, QString> > tail(transcript.end() - 2, transcript.end());
    EXPECT_EQ(tail, (std::vector<std::pair<QString, QString> >{{"cmd-reply", "a<b&c\nd"}, {"cmd-reply", "bold"}}));

    // Replies that come while the window is hidden are there when it shows.
    console->hide();
    // Emitting the signal directly reaches the executor without the input line, so no request row
    // is written.
    Q_EMIT console->cmdRequest("help stop");
    // rows was read when there were 8. The two direct messages and this one reply bring the count
    // to 11.
    ASSERT_TRUE(WaitRows(rows.size() + 3));
    console->show();
    EXPECT_EQ(Transcript().back(), std::make_pair(QString("cmd-reply"), QString("stop\nStop Quillmark server.")));
}

TEST_F(RPCConsoleTest, HistoryKeepsFiftyAndBrowsesWithinItsEnds)
{
    struct Case {
        const char* name;
        std::vector<QString> vEntered;
        // "U" and "D": Up and Down in the input line; "E": Return.
        std::string strKeys;
        // What the input line holds after the last key.
        QString strShown;
    };
    const std::vector<Case> cases = {
        {"up with no history empties the line", {}, "U", ""},
        {"up at the oldest stays there", {"a", "b"}, "UUUU", "a"},
        {"down past the newest empties the line", {"a", "b"}, "UDD", ""},
        {"down from not browsing stays empty", {"a"}, "D", ""},
        {"up twice from a, b, c shows b", {"a", "b", "c"}, "UU", "b"},
        {"entering a recalled line drops what followed", {"a", "b", "c"}, "UUEUU", "a"},
        {"and leaves it last", {"a", "b", "c"}, "UUEU", "b"},
        {"equal lines stand side by side", {"a", "a"}, "UU", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One console serves the whole table, so the history must be emptied as well, or lines of
        // the previous case would be recalled. For the same reason the recall cases can count on
        // exactly the lines in vEntered: from a, b, c the keys "UUE" enter b again and leave a, b,
        // with c gone and b not doubled.
        console->clear();
        for (const QString& str : c.vEntered)
            Enter(str);
        for (char ch : c.strKeys) {
            if (ch == 'E')
                QTest::keyClick(lineEdit, Qt::Key_Return);
            else
                QTest::keyClick(lineEdit, ch == 'U' ? Qt::Key_Up : Qt::Key_Down);
        }
        EXPECT_EQ(lineEdit->text(), c.strShown);
    }

    // Typed but not entered is not kept.
    console->clear();
    Enter("x");
    lineEdit->setText("typed");
    QTest::keyClick(lineEdit, Qt::Key_Up);
    QTest::keyClick(lineEdit, Qt::Key_Down);
    // Down past the newest entry gives an empty line and not "typed": the draft was given up when
    // Up replaced it.
    EXPECT_EQ(lineEdit->text(), "");

    console->clear();
    // Enters 51 lines, l0 to l50, one more than is kept, so l0 drops out. Fifty steps up reach l1,
    // and one step more stays there.
    for (int i = 0; i <= 50; i++)
        Enter(QString("l%1").arg(i));
    for (int i = 0; i < 50; i++)
        QTest::keyClick(lineEdit, Qt::Key_Up);
    EXPECT_EQ(lineEdit->text(), "l1");
    QTest::keyClick(lineEdit, Qt::Key_Up);
    EXPECT_EQ(lineEdit->text(), "l1");
}

// The first word decides, taken after quotes and leading blanks are resolved: wallet'passphrase'
// is hidden, while walletpassphrasex, EncryptWallet and a secret word in second place are not. A
// line that fails to parse is still cut after its command, since a forgotten quote must not put a
// passphrase on the screen.
TEST_F(RPCConsoleTest, SecretLinesShowOnlyTheirCommandAndStayOutOfTheHistory)
{
    QSignalSpy requests(console.get(), &RPCConsole::cmdRequest);
    struct Case {
        const char* name;
        QString strLine;
        // Equal to strLine for a line that is not hidden; the loop tells the two kinds apart by
        // this.
        QString strShown;
    };
    const std::vector<Case> cases = {
        {"walletpassphrase", "walletpassphrase x 60", QString::fromUtf8("walletpassphrase (\u2026)")},
        {"walletpassphrasechange", "walletpassphrasechange old new",
         QString::fromUtf8("walletpassphrasechange (\u2026)")},
        {"encryptwallet", "encryptwallet 'my phrase'", QString::fromUtf8("encryptwallet (\u2026)")},
        {"importprivkey", "importprivkey 6uSecret label", QString::fromUtf8("importprivkey (\u2026)")},
        {"signrawtransaction", "signrawtransaction 00 [] [\"6uSecret\"]",
         QString::fromUtf8("signrawtransaction (\u2026)")},
        {"the word as the parser reads it", "wallet'passphrase' x 60", QString::fromUtf8("walletpassphrase (\u2026)")},
        {"after leading blanks", "  \timportprivkey k", QString::fromUtf8("importprivkey (\u2026)")},
        {"a line that does not parse", "walletpassphrase 'x 60", QString::fromUtf8("walletpassphrase (\u2026)")},
        {"the command alone", "encryptwallet", QString::fromUtf8("encryptwallet (\u2026)")},
        {"a longer word is another command", "walletpassphrasex y", "walletpassphrasex y"},
        {"names are case-sensitive", "EncryptWallet p", "EncryptWallet p"},
        {"a secret word in second place", "help walletpassphrase", "help walletpassphrase"},
    };
    // A known entry in the history. When Up brings this back after a secret line, the secret line
    // was not stored.
    Enter("before");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int nRequests = requests.count();
        Enter(c.strLine);
        ASSERT_EQ(requests.count(), nRequests + 1);
        // The executor gets the line as it was typed.
        EXPECT_EQ(requests.last().at(0).toString(), c.strLine);
        // Read with no events processed since Return, so the last row is the request and not yet
        // its reply.
        const std::vector<Row> rows = Rows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back().strClass, "cmd-request");
        EXPECT_EQ(rows.back().strText, c.strShown);
        // Nothing brings the line back: not the undo of the input line,
        // not the history.
        lineEdit->undo();
        EXPECT_EQ(lineEdit->text(), "");
        QTest::keyClick(lineEdit, Qt::Key_Up);
        const bool fSecret = c.strShown != c.strLine;
        // A line that is not secret must still be recalled as usual; a secret one leaves "before"
        // as the newest entry.
        EXPECT_EQ(lineEdit->text(), fSecret ? QString("before") : c.strLine);
        lineEdit->setText(QString());
        if (!fSecret) {
            // The visible line has joined the history, so the history is reset to "before" alone
            // for the next case.
            console->clear();
            Enter("before");
        }
    }
    // The predicate never holds and the time limit is 0, so this gives replies that have arrived a
    // turn without waiting for anything. The check after it then covers them as well as the
    // request rows.
    ProcessEventsUntil([] { return false; }, 0);
    for (const Row& row : Rows())
        EXPECT_EQ(row.strText.indexOf("60"), -1) << row.strText.toStdString();
}

TEST_F(RPCConsoleTest, KeysInTheTranscriptGoToTheInputLine)
{
    // Enough rows for the transcript to scroll.
    for (int i = 0; i < 60; i++)
        console->message(ConsoleReply, QString("row %1").arg(i));
    // Brings the view to a known place, the bottom, from which Page Up can be seen to move it.
    console->scrollToEnd();
    QScrollBar* scrollbar = messagesWidget->verticalScrollBar();
    // Without a scroll range the Page Up check would have nothing to show.
    ASSERT_GT(scrollbar->maximum(), 0);
    EXPECT_EQ(scrollbar->value(), scrollbar->maximum());

    // Page Up in the input line scrolls the transcript.
    lineEdit->setFocus();
    QTest::keyClick(lineEdit, Qt::Key_PageUp);
    // Polled, because a key passed on to the other widget may be handled only when the event loop
    // runs.
    ASSERT_TRUE(ProcessEventsUntil([&] { return scrollbar->value() < scrollbar->maximum(); }));
    EXPECT_TRUE(lineEdit->hasFocus());

    messagesWidget->setFocus();
    QTest::keyClick(messagesWidget, Qt::Key_H);
    ASSERT_TRUE(ProcessEventsUntil([&] { return lineEdit->text() == "h"; }));
    // Passing the key on also moves the focus, so that the next keys are typed in the input line
    // directly.
    EXPECT_TRUE(lineEdit->hasFocus());

    // The paste goes behind the "h" that is already there: "h" and "elp" make "help", which Return
    // in the transcript then sends.
    QApplication::clipboard()->setText("elp");
    messagesWidget->setFocus();
    QTest::keyClick(messagesWidget, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(ProcessEventsUntil([&] { return lineEdit->text() == "help"; }));

    QSignalSpy requests(console.get(), &RPCConsole::cmdRequest);
    messagesWidget->setFocus();
    QTest::keyClick(messagesWidget, Qt::Key_Return);
    ASSERT_TRUE(ProcessEventsUntil([&] { return requests.count() == 1; }));
    EXPECT_EQ(requests.at(0).at(0).toString(), "help");

    // Tab and the arrows stay with the transcript.
    messagesWidget->setFocus();
    QTest::keyClick(messagesWidget, Qt::Key_Up);
    QTest::keyClick(messagesWidget, Qt::Key_Tab);
    // Gives a key that was wrongly passed on the chance to arrive, so that the checks below can
    // notice it.
    QCoreApplication::processEvents();
    // Return emptied the line, and neither key has put anything into it since.
    EXPECT_EQ(lineEdit->text(), "");
    EXPECT_FALSE(messagesWidget->hasFocus() && lineEdit->hasFocus());
    EXPECT_EQ(requests.count(), 1);

    // Changing to the console tab focuses the input line.
    tabWidget->setCurrentIndex(0);
    messagesWidget->setFocus();
    // The index has to change from 0 to 1: setting the tab that is already current would signal no
    // change, and the focus would not move.
    tabWidget->setCurrentIndex(1);
    EXPECT_TRUE(lineEdit->hasFocus());
}

TEST_F(RPCConsoleTest, ClearButtonAndCtrlLEmptyTranscriptAndHistory)
{
    for (const char* pszWay : {"Ctrl+L", "button"}) {
        SCOPED_TRACE(pszWay);
        Enter("help stop");
        // Welcome, request and reply. Waiting for the reply keeps it from coming in after the
        // clear and spoiling the row count.
        ASSERT_TRUE(WaitRows(3));
        // An unfinished line, to show that clearing drops the draft along with the transcript.
        lineEdit->setText("typed");
        if (std::string(pszWay) == "button")
            console->findChild<QPushButton*>("clearButton")->click();
        else
            QTest::keyClick(lineEdit, Qt::Key_L, Qt::ControlModifier);
        // A shortcut clicks its button a moment later.
        ASSERT_TRUE(ProcessEventsUntil([&] { return Rows().size() == 1; }));
        const std::vector<Row> rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].strText, WELCOME);
        EXPECT_EQ(lineEdit->text(), "");
        QTest::keyClick(lineEdit, Qt::Key_Up);
        // "help stop" was entered before the clear, so an empty line after Up shows that the
        // history went too.
        EXPECT_EQ(lineEdit->text(), "");
    }
}

TEST_F(RPCConsoleTest, InformationTabFollowsTheClientModel)
{
    TestSettings settings;
    // The model holds a pointer to these options. Locals are destroyed in reverse order, so the
    // model goes first.
    OptionsModel options;
    ClientModel model(&options);
    console->setClientModel(&model);
    EXPECT_EQ(console->findChild<QLabel*>("clientVersion")->text(), model.formatFullVersion());
    EXPECT_EQ(console->findChild<QLabel*>("clientName")->text(), model.clientName());
    EXPECT_EQ(console->findChild<QLabel*>("buildDate")->text(), model.formatBuildDate());
    EXPECT_EQ(console->findChild<QLabel*>("startupTime")->text(), model.formatClientStartupTime());
    EXPECT_EQ(console->findChild<QLabel*>("numberOfConnections")->text(), "0");
    EXPECT_EQ(console->findChild<QCheckBox*>("isTestNet")->isChecked(), model.isTestNet());
    // The block rows wait for the model's next report.
    EXPECT_EQ(console->findChild<QLabel*>("numberOfBlocks")->text(), "N/A");

    struct Case {
        int nCount;
        int nPeers;
        const char* pszBlocks;
        const char* pszTotal;
    };
    // A total of 0 is shown as "N/A", while a block count of 0 is a real figure and is shown as
    // "0".
    for (const Case& c : std::vector<Case>{{5, 0, "5", "N/A"}, {5, 7, "5", "7"}, {0, 0, "0", "N/A"}}) {
        SCOPED_TRACE(c.pszTotal);
        // The test emits the model's signal itself, so the figures do not depend on any chain.
        // Sender and receiver share this thread, and the labels are up to date when the emit
        // returns.
        Q_EMIT model.numBlocksChanged(c.nCount, c.nPeers);
        EXPECT_EQ(console->findChild<QLabel*>("numberOfBlocks")->text(), c.pszBlocks);
        EXPECT_EQ(console->findChild<QLabel*>("totalBlocks")->text(), c.pszTotal);
        EXPECT_EQ(console->findChild<QLabel*>("lastBlockTime")->text(), model.getLastBlockDate().toString());
    }
    Q_EMIT model.numConnectionsChanged(8);
    EXPECT_EQ(console->findChild<QLabel*>("numberOfConnections")->text(), "8");
    // The model is a local and the console lives until TearDown, so the console has to let go of
    // it here.
    console->setClientModel(nullptr);
    // Without a model the last block's time is left as it is.
    console->setNumBlocks(1, 1);
    EXPECT_EQ(console->findChild<QLabel*>("numberOfBlocks")->text(), "1");
}

TEST_F(RPCConsoleTest, OpenHandsTheDebugLogToTheDesktopAndShowListsTheOptions)
{
    DesktopOpenRecorder recorder;
    const std::string strLog = (GetDataDir() / "debug.log").string();
    // Opening for append creates the log if there is none and leaves an existing one whole.
    std::ofstream(strLog.c_str(), std::ios::app) << "line\n";
    tabWidget->setCurrentIndex(0);
    console->findChild<QPushButton*>("openDebugLogfileButton")->click();
    ASSERT_EQ(recorder.vOpened.size(), 1u);
    EXPECT_EQ(recorder.vOpened[0], QUrl::fromLocalFile(QString::fromStdString(strLog)));

    ModalAnswer answer;
    // Prepared before the click: the box is modal, so click() does not return until something has
    // closed it.
    answer.Press("OK", "options");
    console->findChild<QPushButton*>("showCLOptionsButton")->click();
    EXPECT_TRUE(answer.AllAnswered());
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "Quillmark-Qt");
}

// The mends of the end: the running command finishes, the queued ones
// never run, and a blocking call it waits for is released.
class RPCConsoleStopTest : public RPCConsoleTest
{
protected:
    // The safe-mode warning, translated on the executor's thread, marks
    // the moment the command is running: before the command takes cs_main.
    TestChain chain{3};
    // Written on the executor's thread and read by the test and its holder thread, hence atomic.
    std::atomic<bool> fRunning{false};
    // The slot captures this, so the connection must not outlast the fixture; a scoped one is cut
    // at the latest when the member is destroyed.
    boost::signals2::scoped_connection connTranslate;

    void SetUp() override
    {
        RPCConsoleTest::SetUp();
        // Half of the largest 256-bit number, far more work than the test chain has. A better
        // chain that is invalid puts the node into safe mode, and its warning is what gets
        // translated when a command starts.
        nBestInvalidWork = ~uint256(0) >> 1;
        connTranslate = uiInterface.Translate.connect([this](const char* psz) {
            // The GUI thread may translate texts of its own; a call from another thread is what
            // counts as the command running.
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                fRunning = true;
            return std::string(psz);
        });
    }

    void TearDown() override
    {
        // Cut before the base class takes the console down, so that late translations no longer
        // reach this object.
        connTranslate.disconnect();
        RPCConsoleTest::TearDown();
        // Reset after the executor has been stopped, because a running command may still read the
        // value.
        nBestInvalidWork = 0;
    }
};

// The holder thread keeps cs_main, so getblockcount starts but cannot finish, and "stop" is queued
// behind it. Stopping the executor then has to wait for the first command and drop the second. Had
// "stop" run, the shutdown request would be set at the end.
TEST_F(RPCConsoleStopTest, TheRunningLineFinishesAndTheQueuedOnesNeverRun)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool fLocked = false;
    std::atomic<bool> fReleased{false};
    std::thread holder([&] {
        LOCK(cs_main);
        {
            // This mutex guards fLocked alone and is released before the notify, so the woken test
            // does not block on it. cs_main stays locked until the lambda ends.
            std::lock_guard<std::mutex> lock(mutex);
            fLocked = true;
        }
        cv.notify_all();
        WaitFor([&] { return fRunning.load(); });
        // Time for the GUI thread to reach its wait; were it too short,
        // the case would pass without proving the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set while cs_main is still held. The command cannot finish before this line, so finding
        // it true after the stop proves that the stop waited.
        fReleased = true;
    });
    {
        // No line is entered until the holder has cs_main; otherwise getblockcount could take the
        // lock and be done at once.
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return fLocked; });
    }
    Enter("getblockcount");
    Enter("stop");
    // Makes sure that the first command has begun. If the stop came earlier, getblockcount could
    // be dropped like a queued line and nothing would be waited for.
    ASSERT_TRUE(WaitFor([&] { return fRunning.load(); }));
    console->stopExecutorAndWait();
    EXPECT_TRUE(fReleased);
    holder.join();
    EXPECT_FALSE(ShutdownRequested());

    // No more lines are taken; a second call returns at once.
    EXPECT_FALSE(lineEdit->isEnabled());
    QSignalSpy requests(console.get(), &RPCConsole::cmdRequest);
    // Emits the signal by name. A disabled line ignores key presses, so a simulated Return would
    // prove nothing about the console.
    QMetaObject::invokeMethod(lineEdit, "returnPressed");
    EXPECT_EQ(requests.count(), 0);
    console->stopExecutorAndWait();
    // Gives events left over from the stop a turn, so that a "stop" still waiting somewhere would
    // show in the check below.
    ProcessEventsUntil([] { return false; }, 0);
    EXPECT_FALSE(ShutdownRequested());
}

// Sets up a ring of waits: the GUI thread waits for the command, the command for cs_main, and the
// holder of cs_main for the GUI thread to show a message. Stopping the executor has to break the
// ring by letting the blocking call return false; otherwise the test would hang.
TEST_F(RPCConsoleStopTest, ABlockingCallPostedDuringTheWaitIsReleased)
{
    VantrelGUI window;
    // Set before the holder starts and cleared after it is joined, so the pointer is valid for as
    // long as that thread can use it.
    guiref = &window;
    // Starts as true, so that false at the end can come only from the call.
    std::atomic<bool> fAnswer{true};
    std::atomic<bool> fHolding{false};
    std::thread holder([&] {
        LOCK(cs_main);
        fHolding = true;
        WaitFor([&] { return fRunning.load(); });
        // A node thread that holds the lock the command waits for, and
        // waits for the GUI thread itself.
        fAnswer = ThreadSafeMessageBox("message", "caption", CClientUIInterface::STYLE_ERROR);
    });
    // The lock is held before the command can take it; else the command
    // could finish first and the call come after the wait, to a GUI
    // thread that no longer answers.
    ASSERT_TRUE(WaitFor([&] { return fHolding.load(); }));
    Enter("getblockcount");
    ASSERT_TRUE(WaitFor([&] { return fRunning.load(); }));
    console->stopExecutorAndWait();
    holder.join();
    guiref = nullptr;
    EXPECT_FALSE(fAnswer);
    // The released call shows nothing later.
    ProcessEventsUntil([] { return false; }, 0);
    // A message box left in the event queue would open now, long after its caller had gone on.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
