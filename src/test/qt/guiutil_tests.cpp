/*
 * Exercises the GUI helper functions: payment URIs, text and dates, input widgets, save names,
 * tool tips, the clipboard, cross-thread calls, the debug log, the help box and the autostart
 * entry. Many tests walk a table of inputs and expected results, with SCOPED_TRACE naming the row
 * that failed. Modal dialogs block their caller, so the answer to one is arranged before the call
 * that opens it. The autostart tests point the environment at a directory of their own, let the
 * helper write the entry, then read its Exec line back with SplitExec, a separate reader of the
 * quoting rules. Where the path of the executable matters, a probe program is placed at that path
 * and run as a child process.
 */
#include "qt/guiutil.h"

#include "qt/sendcoinsrecipient.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QThread>
#include <QUrl>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

const QString ADDRESS = "LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a";

TEST(PaymentURITest, ReadsAddressLabelAndAmountOrRefusesTheWhole)
{
    // For a row with ok false the last three fields are fillers: the loop compares them only when
    // the URI is accepted.
    struct Case {
        const char* name;
        QString uri;
        bool ok;
        QString address;
        QString label;
        qint64 amount;
    };
    // Amounts count in hundred-millionths, so 1.5 gives 150000000 and 0.000000001 falls below one
    // unit and is refused. "%4C" decodes to "L", which makes the encoded row equal to ADDRESS. A
    // "req-" prefix on a known item reads like the plain item, while on an unknown one it refuses
    // the whole URI. The last of several equal items counts. An empty path is accepted, so a true
    // result doesn't promise an address.
    const Case cases[] = {
        {"amount and label", "quillmark:" + ADDRESS + "?amount=1.5&label=Shop", true, ADDRESS, "Shop", 150000000},
        {"two slashes", "quillmark://" + ADDRESS + "?amount=1.5&label=Shop", true, ADDRESS, "Shop", 150000000},
        {"scheme in capitals", "QuillMark:" + ADDRESS, true, ADDRESS, "", 0},
        {"bare address", "quillmark:" + ADDRESS, true, ADDRESS, "", 0},
        {"encoded address and label", "quillmark:%4CXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a?label=Caf%C3%A9%20Bar", true,
         ADDRESS, QString::fromUtf8("Caf\xc3\xa9 Bar"), 0},
        {"nine decimals", "quillmark:" + ADDRESS + "?amount=0.000000001", false, "", "", 0},
        {"amount no number", "quillmark:" + ADDRESS + "?amount=abc", false, "", "", 0},
        {"amount with comma", "quillmark:" + ADDRESS + "?amount=1,5", false, "", "", 0},
        {"empty amount", "quillmark:" + ADDRESS + "?amount=&label=x", true, ADDRESS, "x", 0},
        {"required amount", "quillmark:" + ADDRESS + "?req-amount=2", true, ADDRESS, "", 200000000},
        {"required label", "quillmark:" + ADDRESS + "?req-label=Rent", true, ADDRESS, "Rent", 0},
        {"unknown required item", "quillmark:" + ADDRESS + "?req-message=hi&amount=1", false, "", "", 0},
        {"unknown plain item", "quillmark:" + ADDRESS + "?message=hi&amount=1", true, ADDRESS, "", 100000000},
        {"two labels", "quillmark:" + ADDRESS + "?label=first&label=second", true, ADDRESS, "second", 0},
        {"later amount wins", "quillmark:" + ADDRESS + "?amount=1&amount=2", true, ADDRESS, "", 200000000},
        {"another scheme", "bitcoin:" + ADDRESS + "?amount=1", false, "", "", 0},
        {"no scheme", ADDRESS, false, "", "", 0},
        {"empty path", "quillmark:?amount=1", true, "", "", 100000000},
        {"nothing after the scheme", "quillmark:", true, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The presets show two things. A refused URI must leave all three fields as they were,
        // even if a part of it could be read. An accepted one must write all three: the bare
        // address expects an empty label and amount 0, not "untouched" and -7.
        SendCoinsRecipient out;
        out.address = "untouched";
        out.label = "untouched";
        out.amount = -7;
        EXPECT_EQ(GUIUtil::parseVantrelURI(c.uri, &out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.address, c.address);
            EXPECT_EQ(out.label, c.label);
            EXPECT_EQ(out.amount, c.amount);
        } else {
            EXPECT_EQ(out.address, "untouched");
            EXPECT_EQ(out.label, "untouched");
            EXPECT_EQ(out.amount, -7);
        }
        // Without a recipient only the verdict comes back.
        EXPECT_EQ(GUIUtil::parseVantrelURI(c.uri, nullptr), c.ok);
    }

    // An empty QUrl has no scheme and is refused, unlike "quillmark:" above, which has a scheme
    // and nothing else.
    EXPECT_FALSE(GUIUtil::parseVantrelURI(QUrl(), nullptr));
}

TEST(HtmlEscapeTest, EscapesMarkupAndOnRequestBreaksLines)
{
    // The line feed stays behind the added <br>, so only the flag decides whether the break shows
    // in rich text.
    EXPECT_EQ(GUIUtil::HtmlEscape(QString("a<b\nc"), true), "a&lt;b<br>\nc");
    EXPECT_EQ(GUIUtil::HtmlEscape(QString("a<b\nc"), false), "a&lt;b\nc");
    // The ampersand of the input becomes &amp; once, while those of the new entities stay single:
    // escaping it after the others would turn &quot; into &amp;quot;.
    EXPECT_EQ(GUIUtil::HtmlEscape(QString("\"x\" & y>z"), false), "&quot;x&quot; &amp; y&gt;z");
    // The std::string overload has to read its bytes as UTF-8: c3 a9 is one character here, and
    // would be two if read as Latin-1.
    EXPECT_EQ(GUIUtil::HtmlEscape(std::string("Caf\xc3\xa9 <b>\n"), true),
              QString::fromUtf8("Caf\xc3\xa9 &lt;b&gt;<br>\n"));
}

TEST(DateTimeStrTest, SameTextAsTheDeprecatedCalls)
{
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    // The last value, 4102444799, lies above the signed 32-bit maximum of 2147483647 but below the
    // unsigned one of 4294967295, so the uint cast for fromTime_t keeps it whole.
    for (const qint64 nTime : {qint64(0), qint64(1365170820), qint64(1523777906), qint64(4102444799)}) {
        SCOPED_TRACE(nTime);
        const QDateTime old = QDateTime::fromTime_t(uint(nTime));
        // Both the date and the time are in local time, and the date follows the system locale.
        // The expectation is therefore computed at run time; a fixed text would hold on some
        // machines only.
        const QString expected = old.date().toString(Qt::SystemLocaleShortDate) + " " + old.toString("hh:mm");
        EXPECT_EQ(GUIUtil::dateTimeStr(nTime), expected);
        EXPECT_EQ(GUIUtil::dateTimeStr(old), expected);
    }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

TEST(AmountWidgetTest, ValidatorTakesTheDotWhateverTheLocale)
{
    // German writes the decimal separator as a comma, so a validator that followed the default
    // locale would accept "1,5" and not "1.5". The old default is put back right after the setup,
    // before the checks, so that a failed assertion can't leave later tests in German.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QWidget parent;
    QLineEdit* edit = new QLineEdit(&parent);
    GUIUtil::setupAmountWidget(edit, &parent);
    QLocale::setDefault(saved);

    EXPECT_EQ(edit->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    const QDoubleValidator* validator = qobject_cast<const QDoubleValidator*>(edit->validator());
    ASSERT_NE(validator, nullptr);
    // The parent widget owns the validator and deletes it, so nothing here frees it.
    EXPECT_EQ(validator->parent(), &parent);
    // Eight decimals are the limit: 0.12345678 passes and a ninth digit makes the text Invalid,
    // not merely Intermediate. A comma is refused as a group separator too.
    const struct {
        QString text;
        QValidator::State state;
    } cases[] = {
        {"1.5", QValidator::Acceptable},
        {"0.12345678", QValidator::Acceptable},
        {"0.123456789", QValidator::Invalid},
        {"1,5", QValidator::Invalid},
        {"1,000.5", QValidator::Invalid},
        {"-1", QValidator::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // validate() takes the text and the position by non-const reference and may change them,
        // hence the copy of the table's text.
        QString text = c.text;
        int pos = 0;
        EXPECT_EQ(validator->validate(text, pos), c.state);
    }
}

TEST(SaveFileNameTest, TheSelectedFiltersSuffixCompletesABareName)
{
    const QString csv = "Comma separated file (*.csv)";
    // A dot counts as the start of a suffix only in the last path component and only with
    // something after it: "/tmp/my.dir/export" gets ".csv", and "export." gets "csv" without a
    // second dot. The suffix handed back is the filter's, even where the name keeps its own, as
    // "export.txt" does.
    const struct {
        const char* name;
        QString filename;
        QString filter;
        QString result;
        QString suffix;
    } cases[] = {
        {"bare name", "export", csv, "export.csv", "csv"},
        {"final dot", "export.", csv, "export.csv", "csv"},
        {"own suffix", "export.txt", csv, "export.txt", "csv"},
        {"dot in a directory only", "/tmp/my.dir/export", csv, "/tmp/my.dir/export.csv", "csv"},
        {"filter without pattern", "export", "All files", "export", ""},
        {"cancelled", QString(), csv, QString(), "csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The preset shows that the suffix is written in each case; a filter without a pattern has
        // to clear it to an empty string.
        QString suffix = "stale";
        const QString result = GUIUtil::completeSaveFileName(c.filename, c.filter, &suffix);
        EXPECT_EQ(result, c.result);
        // A null QString compares equal to an empty one, so the null state needs a check of its
        // own. Callers can tell a cancelled dialog by it.
        EXPECT_EQ(result.isNull(), c.result.isNull());
        EXPECT_EQ(suffix, c.suffix);
        EXPECT_EQ(GUIUtil::completeSaveFileName(c.filename, c.filter, nullptr), c.result);
    }
}

TEST(SaveFileNameTest, DialogAnswerGetsTheSuffixAndTheDocumentsAreTheDefault)
{
    const QString csv = "Comma separated file (*.csv)";
    {
        // Stands in for the dialog's answer and records what was asked. The block ends its life
        // before the second one is set up for the cancelled case.
        ChosenSaveFileName chosen("/tmp/export", csv);
        QString suffix;
        EXPECT_EQ(GUIUtil::getSaveFileName(nullptr, "Export Address Book Data", "", csv, &suffix), "/tmp/export.csv");
        EXPECT_EQ(suffix, "csv");
        EXPECT_EQ(chosen.nCalls, 1);
        EXPECT_EQ(chosen.strCaption, "Export Address Book Data");
        // An empty directory argument selects the documents folder; a given one, as "/var/tmp"
        // below, is passed on unchanged.
        EXPECT_EQ(chosen.strDir, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        EXPECT_EQ(chosen.strFilterAsked, csv);
        GUIUtil::getSaveFileName(nullptr, "Export", "/var/tmp", csv, nullptr);
        EXPECT_EQ(chosen.strDir, "/var/tmp");
    }
    ChosenSaveFileName cancelled(QString(), csv);
    EXPECT_TRUE(GUIUtil::getSaveFileName(nullptr, "Export", "", csv, nullptr).isNull());
}

TEST(SaveFileNameTest, ThroughTheFileDialog)
{
    const QString dir = QString::fromStdString(CaseDir());
    ModalAnswer answer;
    // getSaveFileName blocks until the dialog closes, so the steps that fill it in and press Save
    // must be in place first.
    answer.Run(
        [](QWidget* w) {
            ASSERT_NE(qobject_cast<QFileDialog*>(w), nullptr);
            // This is the object name of the name field in Qt's own file dialog; a native dialog
            // would offer no such child. An ASSERT that fails in here leaves only the lambda, not
            // the test.
            QLineEdit* name = w->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText("export");
            EXPECT_TRUE(ModalAnswer::PressButton(w, "Save"));
        },
        "save-dialog");
    QString suffix;
    const QString name = GUIUtil::getSaveFileName(nullptr, "Export Transaction History", dir,
                                                  "Comma separated file (*.csv)", &suffix);
    // Only "export" was typed, so the suffix comes from the filter, just as in the table above.
    EXPECT_EQ(name, dir + "/export.csv");
    EXPECT_EQ(suffix, "csv");
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "Export Transaction History");
    EXPECT_FALSE(answer.Seen()[0].grabPath.empty());
}

TEST(ToolTipFilterTest, LongPlainToolTipsBecomeRichText)
{
    // Installed on the application, the filter sees the events of every widget in the GUI thread.
    // It must therefore be gone before the test ends.
    GUIUtil::ToolTipToRichTextFilter* filter = new GUIUtil::ToolTipToRichTextFilter(80, qApp);
    qApp->installEventFilter(filter);

    // Lengths around the threshold of 80: 79 + 1 = 80 stays plain although it holds a line feed,
    // while 40 + 1 + 7 + 33 = 81 is converted. The other two also have 81 characters, so only
    // their markup can keep them from conversion.
    const QString plain80 = QString(79, 'a') + "\n";
    const QString plain81 = QString(40, 'b') + "\n" + "x<y & z" + QString(33, 'c');
    const QString rich81 = "<b>" + QString(74, 'd') + "</b>";
    const QString qt81 = "<qt" + QString(78, 'e');
    // Guards the boundary: an edit of the strings that changed a length would otherwise make a row
    // test something else unnoticed.
    ASSERT_EQ(plain80.size(), 80);
    ASSERT_EQ(plain81.size(), 81);
    ASSERT_EQ(rich81.size(), 81);
    ASSERT_EQ(qt81.size(), 81);
    const struct {
        const char* name;
        QString tooltip;
        QString shown;
    } cases[] = {
        {"at the threshold", plain80, plain80},
        {"one character more", plain81,
         "<qt>" + QString(40, 'b') + "<br>\n" + "x&lt;y &amp; z" + QString(33, 'c') + "</qt>"},
        {"rich text already", rich81, rich81},
        {"starts with <qt", qt81, qt81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget widget;
        // setToolTip sends the change event before it returns, so the filter has already replaced
        // the text when it is read back on the next line.
        widget.setToolTip(c.tooltip);
        EXPECT_EQ(widget.toolTip(), c.shown);
    }

    // A tool-tip change sent to something that is no widget passes by.
    QObject object;
    // QObject itself doesn't handle this event, so a true result would mean that the filter
    // swallowed it.
    QEvent change(QEvent::ToolTipChange);
    EXPECT_FALSE(QCoreApplication::sendEvent(&object, &change));

    // Deleting an event filter also takes it off the application; the long plain text after it
    // stays as set.
    delete filter;
    QWidget widget;
    widget.setToolTip(plain81);
    EXPECT_EQ(widget.toolTip(), plain81);
}

TEST(ClipboardTest, CopyEntryDataTakesTheFirstSelectedRow)
{
    QStandardItemModel model(3, 2);
    for (int row = 0; row < 3; ++row) {
        model.setData(model.index(row, 0), QString("label %1").arg(row));
        model.setData(model.index(row, 1), QString("address %1").arg(row));
        // The same cell holds a second value under another role, so a copy shows which role was
        // read.
        model.setData(model.index(row, 1), QString("hidden %1").arg(row), Qt::UserRole);
    }
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    QClipboard* clipboard = QApplication::clipboard();

    // A known text makes "nothing copied" visible: without a selection the clipboard must keep it,
    // not become empty.
    clipboard->setText("before");
    GUIUtil::copyEntryData(&view, 1);
    EXPECT_EQ(clipboard->text(), "before");

    view.selectRow(2);
    // The second argument is the column within the selected row: row 2 and column 1 give "address
    // 2", and column 0 gives "label 2" further down.
    GUIUtil::copyEntryData(&view, 1);
    EXPECT_EQ(clipboard->text(), "address 2");
    GUIUtil::copyEntryData(&view, 1, Qt::UserRole);
    EXPECT_EQ(clipboard->text(), "hidden 2");
    GUIUtil::copyEntryData(&view, 0);
    EXPECT_EQ(clipboard->text(), "label 2");

    GUIUtil::setClipboard("set");
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), "set");
    QTableView empty;
    // A view without a model and a null view are both accepted and leave the clipboard alone.
    GUIUtil::copyEntryData(&empty, 0);
    GUIUtil::copyEntryData(nullptr, 0);
    EXPECT_EQ(clipboard->text(), "set");
}

// A GUI object that answers a question, as the main window does for the
// node's bridges.
class Answerer : public QObject
{
    Q_OBJECT

public:
    // The thread on which answer last ran. The test sets it back to null to see whether another
    // call has arrived.
    QThread* pThreadRun = nullptr;

public Q_SLOTS:
    // Writes its result through a pointer into the caller's frame, so a caller on another thread
    // must stay blocked until the slot has returned.
    void answer(int n, bool* ret)
    {
        pThreadRun = QThread::currentThread();
        *ret = n > 0;
    }
};

TEST(BlockingConnectionTest, BlocksAWorkerAndCallsDirectlyOnTheGUIThread)
{
    qRegisterMetaType<bool*>("bool*");
    Answerer answerer;
    // A blocking queued call to an object of the calling thread would wait for itself forever, so
    // on the GUI thread the connection has to be direct.
    EXPECT_EQ(GUIUtil::blockingGUIThreadConnection(), Qt::DirectConnection);
    bool ret = false;
    // On the GUI thread the answer is there at once, without an event loop.
    ASSERT_TRUE(QMetaObject::invokeMethod(&answerer, "answer", GUIUtil::blockingGUIThreadConnection(), Q_ARG(int, 1),
                                          Q_ARG(bool*, &ret)));
    EXPECT_TRUE(ret);
    EXPECT_EQ(answerer.pThreadRun, QThread::currentThread());

    answerer.pThreadRun = nullptr;
    std::atomic<bool> fDone(false);
    // Starts as a type that neither branch is expected to return, so a worker that never stored
    // its result can't pass.
    Qt::ConnectionType workerType = Qt::AutoConnection;
    bool fWorkerRet = false;
    bool fAnsweredBeforeReturn = false;
    std::thread worker([&] {
        workerType = GUIUtil::blockingGUIThreadConnection();
        bool fRet = false;
        QMetaObject::invokeMethod(&answerer, "answer", workerType, Q_ARG(int, 1), Q_ARG(bool*, &fRet));
        // Read right after the call: the slot must have run by then, which a merely queued call
        // wouldn't ensure.
        fAnsweredBeforeReturn = answerer.pThreadRun != nullptr;
        fWorkerRet = fRet;
        fDone = true;
    });
    // The GUI thread has to deliver events here, because the worker sleeps until the slot has run.
    // Joining first would leave both threads waiting for each other.
    EXPECT_TRUE(ProcessEventsUntil([&] { return fDone.load(); }));
    worker.join();
    EXPECT_EQ(workerType, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(fAnsweredBeforeReturn);
    EXPECT_TRUE(fWorkerRet);
    // The worker made the call, yet the slot ran on the thread that owns the object.
    EXPECT_EQ(answerer.pThreadRun, QThread::currentThread());
}

// Adds nothing to its base; it only gives the test a suite name of its own.
class OpenDebugLogTest : public NodeStateTest
{
};

TEST_F(OpenDebugLogTest, OpensTheNetworksLogOnlyWhenItExists)
{
    namespace fs = boost::filesystem;
    DesktopOpenRecorder opener;
    for (const bool fTestNetwork : {false, true}) {
        SCOPED_TRACE(fTestNetwork ? "test network" : "main network");
        // The arguments are settled before the path is asked for, so that the expected path and
        // the one the helper opens belong to the same network.
        ResetTestArgs();
        if (fTestNetwork)
            ForceSetArg("-testnet", "1");
        const fs::path path = GetDataDir() / "debug.log";
        // Each round starts without the file and with an empty record, so the count of 1 below
        // belongs to this round alone.
        fs::remove(path);
        opener.vOpened.clear();
        GUIUtil::openDebugLogfile();
        EXPECT_TRUE(opener.vOpened.empty());

        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the helper looks for it.
        std::ofstream(path.string()) << "log\n";
        GUIUtil::openDebugLogfile();
        ASSERT_EQ(opener.vOpened.size(), 1u);
        EXPECT_EQ(opener.vOpened[0], QUrl::fromLocalFile(QString::fromStdString(path.string())));
        fs::remove(path);
    }
}

// Reads in binary mode, so comparisons are byte for byte. A file that can't be opened gives an
// empty string and no error; a caller for whom that matters has to check.
std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// The help as the program prints it: usage lines, the node's options, the
// three UI options.
std::string ExpectedHelp()
{
    const std::string strNodeHelp = ReadFile(std::string(QM_TEST_DATA_DIR) + "/help_message.txt");
    // The ASSERT macros return without a value and can't be used in a function that returns a
    // string. This check records the failure and goes on.
    EXPECT_FALSE(strNodeHelp.empty());
    return "Quillmark-Qt version " + FormatFullVersion() +
           "\n"
           "\n"
           "Usage:\n"
           "  quillmark-qt [command-line options]                     \n"
           "\n" +
           strNodeHelp +
           "\n"
           "UI options:\n"
           "  -lang=<lang>           Set language, for example \"de_DE\" (default: system locale)\n"
           "  -min                   Start minimized\n"
           "  -splash                Show splash screen on startup (default: 1)\n";
}

TEST(HelpMessageBoxTest, PrintsUsageNodeOptionsAndUIOptions)
{
    GUIUtil::HelpMessageBox box;
    ::testing::internal::CaptureStdout();
    // Only one capture of stdout may be open at a time, so each is ended by reading it before the
    // next begins.
    box.printToConsole();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ExpectedHelp());

    // "-?" prints the same and shows no box.
    ModalAnswer none;
    ::testing::internal::CaptureStdout();
    box.showOrPrint();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ExpectedHelp());
    EXPECT_FALSE(box.isVisible());
}

TEST(HelpMessageBoxTest, ShownAsABoxWithTheOptionsAsDetails)
{
    GUIUtil::HelpMessageBox box;
    const std::string strHelp = ExpectedHelp();
    // Keeps the first of the two line feeds before "Options:" with the usage text. The details
    // start at size() + 1, past the second one, so the blank line between the parts appears in
    // neither.
    const std::string strUsage = strHelp.substr(0, strHelp.find("\n\nOptions:") + 1);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    // The box text ends in fifty em spaces, which plain text format leaves as they are.
    EXPECT_EQ(box.text(), QString::fromStdString(strUsage) + QString(50, QChar(0x2003)));
    EXPECT_EQ(box.detailedText().toStdString(), strHelp.substr(strUsage.size() + 1));

    ModalAnswer answer;
    // exec() returns only when the box is closed, so the press must be arranged first.
    answer.Press("OK", "help-box");
    box.exec();
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "Quillmark-Qt");
    EXPECT_EQ(answer.Seen()[0].icon, QMessageBox::NoIcon);
    EXPECT_TRUE(answer.Seen()[0].buttons.contains("OK"));
    EXPECT_FALSE(answer.Seen()[0].grabPath.empty());
}

// Splits the value of an Exec key as the Desktop Entry rules read it: the
// string escapes first, then the quoting, then "%%". False for a value the
// rules refuse.
bool SplitExec(const std::string& strValue, std::vector<std::string>& vArgs)
{
    // First pass: the string escapes are undone for the whole value before any quote is looked at.
    // A backslash in a path thus shrinks twice: four in the file become two here and one in the
    // quoted pass. An unknown escape or a lone backslash at the end is refused.
    std::string str;
    for (size_t i = 0; i < strValue.size(); ++i) {
        if (strValue[i] != '\\') {
            str += strValue[i];
            continue;
        }
        if (++i == strValue.size())
            return false;
        switch (strValue[i]) {
        case 's': str += ' '; break;
        case 'n': str += '\n'; break;
        case 't': str += '\t'; break;
        case 'r': str += '\r'; break;
        case '\\': str += '\\'; break;
        default: return false;
        }
    }

    // Cleared only after the first pass, and filled argument by argument. On a false result the
    // content is of no use to the caller.
    vArgs.clear();
    size_t i = 0;
    while (i < str.size()) {
        if (str[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        // Inside quotes a backslash may only precede a double quote, backtick, dollar or
        // backslash, and a bare backtick or dollar is refused. Blanks and tabs are plain
        // characters here, and "" gives an empty argument.
        if (str[i] == '"') {
            for (++i;; ++i) {
                if (i >= str.size())
                    return false;
                char c = str[i];
                if (c == '"')
                    break;
                if (c == '\\') {
                    if (++i >= str.size() || !strchr("\"`$\\", str[i]))
                        return false;
                    c = str[i];
                } else if (c == '`' || c == '$') {
                    return false;
                } else if (c == '%') {
                    // Steps onto the second percent sign while c keeps the first, so "%%" adds one
                    // character. A single one would start a field code and is refused.
                    if (++i >= str.size() || str[i] != '%')
                        return false;
                }
                arg += c;
            }
            ++i;
            // A closing quote must end the argument: text directly after it, as in "a"b, is
            // refused.
            if (i < str.size() && str[i] != ' ')
                return false;
        } else {
            for (; i < str.size() && str[i] != ' '; ++i) {
                const char c = str[i];
                // Without quotes a reserved character refuses the value, which is how a path that
                // should have been quoted is found out.
                if (strchr("\t\n\"'\\><~|&;$*?#()`", c))
                    return false;
                if (c == '%' && (++i >= str.size() || str[i] != '%'))
                    return false;
                arg += c;
            }
        }
        vArgs.push_back(arg);
    }
    return true;
}

// Keeps the tests away from the user's real autostart entry by redirecting the configuration
// directory, and restores the environment afterwards.
class AutostartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* pszName : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* psz = getenv(pszName);
            // The flag tells a variable that was unset from one that was empty; TearDown needs it
            // to choose between unsetenv and setenv.
            vSaved.emplace_back(pszName, psz ? std::string(psz) : std::string(), psz != nullptr);
        }
        setenv("XDG_CONFIG_HOME", strConfig.c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& saved : vSaved) {
            if (std::get<2>(saved))
                setenv(std::get<0>(saved), std::get<1>(saved).c_str(), 1);
            else
                unsetenv(std::get<0>(saved));
        }
    }

    static void Write(const std::string& strPath, const std::string& str)
    {
        // Makes the parent directories first, since opening a stream creates none. An existing
        // file is replaced whole.
        boost::filesystem::create_directories(boost::filesystem::path(strPath).parent_path());
        std::ofstream(strPath, std::ios::binary) << str;
    }

    // Has to be declared before strEntry, which is built from it: members are initialised in order
    // of declaration.
    const std::string strConfig = CaseDir() + "/config";
    const std::string strEntry = strConfig + "/autostart/quillmark.desktop";

private:
    std::vector<std::tuple<const char*, std::string, bool> > vSaved;
};

std::string OwnExecutable()
{
    char psz[4097] = {};
    // readlink adds no terminating zero. The zeroed buffer and the size less one make sure that
    // there is one.
    EXPECT_GT(readlink("/proc/self/exe", psz, sizeof(psz) - 1), 0);
    return psz;
}

TEST_F(AutostartTest, WritesSixLinesReadsThemAsSetAndRemovesThem)
{
    const std::string strExe = OwnExecutable();
    // The bytes below are the plain form; a build tree whose path needs
    // quoting is covered by the probe cases.
    ASSERT_EQ(GUIUtil::DesktopExecArgument(strExe), strExe);

    const std::string strExpected = "[Desktop Entry]\n"
                                    "Type=Application\n"
                                    "Name=Quillmark\n"
                                    "Exec=" + strExe + " -min\n"
                                    "Terminal=false\n"
                                    "Hidden=false\n";
    // No entry file exists yet, and a missing entry reads as not set.
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());
    ASSERT_TRUE(GUIUtil::SetStartOnSystemStartup(true));
    EXPECT_EQ(ReadFile(strEntry), strExpected);
    EXPECT_TRUE(GUIUtil::GetStartOnSystemStartup());

    // Writing again replaces the entry, it does not add to it.
    Write(strEntry, std::string(5000, '#'));
    // 5000 bytes are more than the six lines take even with a path of 4096, so an overwrite
    // without truncation would leave a tail of "#".
    ASSERT_TRUE(GUIUtil::SetStartOnSystemStartup(true));
    EXPECT_EQ(ReadFile(strEntry), strExpected);

    EXPECT_TRUE(GUIUtil::SetStartOnSystemStartup(false));
    EXPECT_FALSE(boost::filesystem::exists(strEntry));
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());
    // Removing what is not there is no failure.
    EXPECT_TRUE(GUIUtil::SetStartOnSystemStartup(false));
}

TEST_F(AutostartTest, ReadsAsSetOnlyWithoutAHiddenTrueLine)
{
    // An entry reads as not set when one single line holds both "Hidden" and "true", in that case
    // and at any position. A file with no such line counts as set, even an empty one.
    const struct {
        const char* name;
        std::string content;
        bool set;
    } cases[] = {
        {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
        {"hidden true", "[Desktop Entry]\nExec=/usr/bin/quillmark-qt -min\nHidden=true\n", false},
        {"both words anywhere in a line", "X-Hidden-Note=it is true\n", false},
        {"in two lines", "Hidden=\ntrue\n", true},
        {"case matters", "hidden=TRUE\n", true},
        {"last line without line feed", "Type=Application\nHidden=true", false},
        {"empty file", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(strEntry, c.content);
        EXPECT_EQ(GUIUtil::GetStartOnSystemStartup(), c.set);
    }

    // The file has to go before a directory can be made under the same name.
    boost::filesystem::remove(strEntry);
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());
    // An entry that opens but cannot be read through ends the scan.
    boost::filesystem::create_directories(strEntry);
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());
}

TEST_F(AutostartTest, FallsBackToHomeAndFailsWithoutEither)
{
    const std::string strHome = CaseDir() + "/home";
    // SetUp has set this variable, so it must be removed for the fallback to HOME to show.
    // TearDown restores both.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", strHome.c_str(), 1);
    ASSERT_TRUE(GUIUtil::SetStartOnSystemStartup(true));
    EXPECT_TRUE(boost::filesystem::exists(strHome + "/.config/autostart/quillmark.desktop"));
    EXPECT_TRUE(GUIUtil::GetStartOnSystemStartup());
    EXPECT_TRUE(GUIUtil::SetStartOnSystemStartup(false));
    EXPECT_FALSE(boost::filesystem::exists(strHome + "/.config/autostart/quillmark.desktop"));

    unsetenv("HOME");
    EXPECT_FALSE(GUIUtil::SetStartOnSystemStartup(true));
}

TEST_F(AutostartTest, ADirectoryThatCannotBeMadeGivesFalse)
{
    // The configuration directory is a file: nothing can be made below it.
    Write(strConfig, "not a directory");
    EXPECT_FALSE(GUIUtil::SetStartOnSystemStartup(true));
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());
}

TEST(DesktopExecArgumentTest, ReservedCharactersAreQuotedAndReadBack)
{
    // The written column is the text of the file, with C++ escapes on top. For the dollar the file
    // holds two backslashes before "$": one pass of the reader makes them one, the next drops it.
    // A percent sign is doubled but needs no quotes by itself.
    const struct {
        const char* name;
        std::string path;
        std::string written;
    } cases[] = {
        {"plain", "/usr/bin/quillmark-qt", "/usr/bin/quillmark-qt"},
        {"dots, dashes, plus, equals, comma", "/opt/q-1.0+x=y,z/bin/q_t", "/opt/q-1.0+x=y,z/bin/q_t"},
        {"blank", "/home/u/My Apps/quillmark-qt", "\"/home/u/My Apps/quillmark-qt\""},
        {"percent", "/opt/100%/q", "/opt/100%%/q"},
        {"percent and blank", "/a b/100%", "\"/a b/100%%\""},
        {"dollar", "/a$HOME/q", "\"/a\\\\$HOME/q\""},
        {"double quote", "/a\"b/q", "\"/a\\\\\"b/q\""},
        {"backslash", "/a\\b/q", "\"/a\\\\\\\\b/q\""},
        {"backtick", "/a`id`/q", "\"/a\\\\`id\\\\`/q\""},
        {"single quote", "/it's/q", "\"/it's/q\""},
        {"tab", "/a\tb/q", "\"/a\\tb/q\""},
        {"line feed", "/a\nb/q", "\"/a\\nb/q\""},
        {"the others", "/a>b<c~d|e&f;g*h?i#j(k)/q", "\"/a>b<c~d|e&f;g*h?i#j(k)/q\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strWritten = GUIUtil::DesktopExecArgument(c.path);
        EXPECT_EQ(strWritten, c.written);
        std::vector<std::string> vArgs;
        // The second argument shows that the quoted path ends where it should and doesn't take in
        // what follows.
        ASSERT_TRUE(SplitExec(strWritten + " -min", vArgs));
        EXPECT_EQ(vArgs, (std::vector<std::string>{c.path, "-min"}));
    }
}

// The probe program placed at a path of the case's choosing, so that the
// entry names that path.
class AutostartProbeTest : public AutostartTest
{
protected:
    // A hard link where it can be made (the kernel names the link as the
    // executable), a copy elsewhere.
    static bool PlaceProbe(const std::string& strPath)
    {
        namespace fs = boost::filesystem;
        fs::create_directories(fs::path(strPath).parent_path());
        // A symbolic link wouldn't do, because /proc/self/exe names its target. If something
        // already stands at the path, both the link and the copy fail and the result is false.
        if (link(QM_PROBE, strPath.c_str()) == 0)
            return true;
        boost::system::error_code ec;
        fs::copy_file(QM_PROBE, strPath, ec);
        return !ec;
    }

    // Runs the probe's "-autostart": its answer line and exit code.
    int RunProbe(const std::string& strPath, std::string& strOut)
    {
        // The child inherits this process's environment, so it writes its entry below the test's
        // configuration directory. Passing program and arguments separately keeps blanks in the
        // path intact. A failed start, a timeout and a crash all give -1.
        QProcess probe;
        probe.start(QString::fromStdString(strPath), QStringList() << "-autostart");
        if (!probe.waitForStarted(30000) || !probe.waitForFinished(120000))
            return -1;
        strOut = probe.readAllStandardOutput().toStdString();
        return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    }

    // The Exec line of the entry, split.
    std::vector<std::string> ExecArgs()
    {
        std::ifstream file(strEntry);
        std::string line;
        while (std::getline(file, line))
            if (line.compare(0, 5, "Exec=") == 0) {
                // The first Exec line decides; its five leading characters are cut off before the
                // split.
                std::vector<std::string> vArgs;
                EXPECT_TRUE(SplitExec(line.substr(5), vArgs)) << line;
                return vArgs;
            }
        ADD_FAILURE() << "no Exec line";
        return {};
    }
};

TEST_F(AutostartProbeTest, ExecLineNamesAPathWithBlanksAndReservedCharacters)
{
    for (const std::string strDir : {"probe dir", "100% $HOME \"q\" `b` it's (x)", "back\\slash\tand tab"}) {
        SCOPED_TRACE(strDir);
        const std::string strPath = CaseDir() + "/" + strDir + "/quillmark-probe";
        ASSERT_TRUE(PlaceProbe(strPath));
        std::string strOut;
        EXPECT_EQ(RunProbe(strPath, strOut), 0);
        EXPECT_EQ(strOut, "autostart: 1\n");
        EXPECT_EQ(ExecArgs(), (std::vector<std::string>{strPath, "-min"}));
        // Removed so that the next round can't pass on the entry of this one.
        boost::filesystem::remove(strEntry);
    }
}

TEST_F(AutostartProbeTest, AnExecutablePathThatFillsTheBufferWritesNothing)
{
    const std::string strName = "/quillmark-probe";
    for (const size_t nLength : {size_t(1023), size_t(1024), size_t(1100)}) {
        SCOPED_TRACE(nLength);
        // Directories of up to 200 characters until the path has nLength.
        std::string strPath = CaseDir() + "/" + std::to_string(nLength);
        // Leaves at least three characters to fill, enough for the loop to end exactly on nLength.
        ASSERT_LT(strPath.size() + strName.size() + 2, nLength);
        while (strPath.size() + strName.size() < nLength) {
            size_t nLeft = nLength - strPath.size() - strName.size();
            size_t nPart = std::min<size_t>(200, nLeft - 1);
            // A rest of one character would hold only a slash and no name, so this part gives one
            // up. With 202 left, 200 would leave 1; 199 leaves 2, which the next round fills with
            // "/d".
            if (nLeft - (nPart + 1) == 1)
                --nPart;
            strPath += "/" + std::string(nPart, 'd');
        }
        strPath += strName;
        ASSERT_EQ(strPath.size(), nLength);
        ASSERT_TRUE(PlaceProbe(strPath));

        std::string strOut;
        // 1023 is the longest path that is accepted. At 1024 and beyond the probe reports 0, exits
        // with 1 and leaves no entry at all, rather than one with a shortened path.
        const bool fFits = nLength < 1024;
        EXPECT_EQ(RunProbe(strPath, strOut), fFits ? 0 : 1);
        EXPECT_EQ(strOut, fFits ? "autostart: 1\n" : "autostart: 0\n");
        EXPECT_EQ(boost::filesystem::exists(strEntry), fFits);
        if (fFits) {
            EXPECT_EQ(ExecArgs(), (std::vector<std::string>{strPath, "-min"}));
        }
        boost::filesystem::remove(strEntry);
    }
}

} // namespace

#include "guiutil_tests.moc"
