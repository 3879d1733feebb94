/*
 * Splits a typed line into words, runs it as an RPC command on a thread of its own and shows
 * request and answer as rows of an HTML transcript. The GUI thread emits cmdRequest,
 * RPCExecutor::request parses, converts and executes the line there, and its reply signal comes
 * back to message. A line recognised as naming a secret-taking command is shown by its name alone
 * and kept out of the history. startExecutor sets the thread up and stopExecutorAndWait ends it;
 * from then on executor is null and entered lines are dropped.
 */
#include "qt/rpcconsole.h"

#include <ui_rpcconsole.h>

#include "qt/clientmodel.h"
#include "qt/entry.h"
#include "qt/guiutil.h"
#include "rpc/convert.h"
#include "rpc/dispatcher.h"
#include "rpc/json.h"

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSize>
#include <QTextDocument>
#include <QThread>
#include <QTime>
#include <QUrl>

#include <openssl/crypto.h>

#include <exception>

using namespace json_spirit;

namespace {

// The 51st entry pushes out the oldest.
const int CONSOLE_HISTORY = 50;
const QSize ICON_SIZE(24, 24);

// The transcript's pictures, registered with its document under their
// class names; the empty row ends the table.
const struct {
    // Must equal a name that categoryClass returns, since message uses that name as the image's
    // address.
    const char* url;
    const char* source;
} ICON_MAPPING[] = {
    {"cmd-request", ":/icons/tx_input.svg"},
    {"cmd-reply", ":/icons/tx_output.svg"},
    {"cmd-error", ":/icons/tx_output.svg"},
    {"misc", ":/icons/tx_inout.svg"},
    {nullptr, nullptr},
};

// The td.cmd- selectors use the names from categoryClass. Replies have no rule of their own and
// take td.message alone.
const char TRANSCRIPT_STYLE[] = "table { }"
                                "td.time { color: #808080; padding-top: 3px; } "
                                "td.message { font-family: Monospace; font-size: 12px; } "
                                "td.cmd-request { color: #006060; } "
                                "td.cmd-error { color: red; } "
                                "b { color: #006060; } ";

// Commands whose parameters are pass phrases or private keys: their lines
// must not stay on screen or in the history.
const char* const SECRET_COMMANDS[] = {"walletpassphrase", "walletpassphrasechange", "encryptwallet", "importprivkey",
                                       "signrawtransaction"};

// The same three characters at which parseCommandLine ends a word outside quotes; the two must
// stay in step.
bool IsSeparator(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n';
}

// Wipes the strings in place; the vector keeps its (empty) elements.
void CleanseWords(std::vector<std::string>& vWords)
{
    for (std::string& str : vWords)
        CleanseString(str);
}

// The first word of a line when it names a secret-taking command, else
// empty. It is the first word as the parser reads it; a line that does not
// parse still runs into the parser's error, and its secret may sit behind
// the quote that broke it, so the first run of non-separators is taken.
QString SecretCommandOf(const QString& strLine)
{
    QByteArray utf8 = strLine.toUtf8();
    std::string strCommand(utf8.constData(), utf8.size());
    // The temporary UTF-8 copy is wiped as soon as the string holds the text.
    OPENSSL_cleanse(utf8.data(), utf8.size());
    std::vector<std::string> vWords;
    // Room for the most words the line can hold: "a b c" has 5 characters, and 5 / 2 + 1 is 3. The
    // vector then never moves its strings to new memory.
    vWords.reserve(strCommand.size() / 2 + 1);
    std::string strFirst;
    // The parser removes quotes, so a command name typed in quotes is still recognised.
    if (parseCommandLine(vWords, strCommand)) {
        if (!vWords.empty())
            strFirst = vWords[0];
    } else {
        // For "walletpassphrase 'abc" the parser fails at the open quote, and this scan still
        // finds walletpassphrase.
        std::string::size_type nBegin = 0;
        while (nBegin < strCommand.size() && IsSeparator(strCommand[nBegin]))
            nBegin++;
        std::string::size_type nEnd = nBegin;
        while (nEnd < strCommand.size() && !IsSeparator(strCommand[nEnd]))
            nEnd++;
        strFirst = strCommand.substr(nBegin, nEnd - nBegin);
    }
    QString strSecret;
    for (const char* pszCommand : SECRET_COMMANDS)
        if (strFirst == pszCommand)
            strSecret = QString::fromStdString(strFirst);
    // Wiped whether or not the parse succeeded, as a failed one leaves the words it had finished.
    CleanseWords(vWords);
    CleanseString(strCommand);
    CleanseString(strFirst);
    return strSecret;
}

} // namespace

// Splits a line into words much as a shell does, one character at a time, and appends them to
// args. Quoted and bare pieces that touch form one word: a"b c"d gives "ab cd". An empty pair of
// quotes gives an empty word. False means the line ended inside a quote or right after a
// backslash; args then still holds the words completed before that.
bool parseCommandLine(std::vector<std::string>& args, const std::string& strCommand)
{
    // The two escape states differ in where they return to: the bare word or the double quotes.
    enum CmdParseState {
        STATE_EATING_SPACES,
        STATE_ARGUMENT,
        STATE_SINGLEQUOTED,
        STATE_DOUBLEQUOTED,
        STATE_ESCAPE_OUTER,
        STATE_ESCAPE_DOUBLEQUOTED,
    } state = STATE_EATING_SPACES;
    // Sized once for the whole line: a buffer that grew would leave pieces
    // of a secret in the memory it gave back.
    std::string curarg;
    curarg.reserve(strCommand.size());
    for (char ch : strCommand) {
        switch (state) {
        // Between words and inside a bare word the characters mean the same, except that a
        // separator ends a word only when one has begun. A run of blanks therefore makes no empty
        // words.
        case STATE_EATING_SPACES:
        case STATE_ARGUMENT:
            switch (ch) {
            case '\'':
                state = STATE_SINGLEQUOTED;
                break;
            case '"':
                state = STATE_DOUBLEQUOTED;
                break;
            case '\\':
                state = STATE_ESCAPE_OUTER;
                break;
            case ' ':
            case '\t':
            case '\n':
                if (state == STATE_ARGUMENT) {
                    args.push_back(curarg);
                    curarg.clear();
                }
                state = STATE_EATING_SPACES;
                break;
            default:
                curarg += ch;
                state = STATE_ARGUMENT;
            }
            break;
        // A backslash is an ordinary character here; only the closing quote is special.
        case STATE_SINGLEQUOTED:
            // Closing a quote leaves the word open, which lets more text join it and lets '' count
            // as a word.
            if (ch == '\'')
                state = STATE_ARGUMENT;
            else
                curarg += ch;
            break;
        case STATE_DOUBLEQUOTED:
            if (ch == '"')
                state = STATE_ARGUMENT;
            else if (ch == '\\')
                state = STATE_ESCAPE_DOUBLEQUOTED;
            else
                curarg += ch;
            break;
        case STATE_ESCAPE_OUTER:
            curarg += ch;
            state = STATE_ARGUMENT;
            break;
        case STATE_ESCAPE_DOUBLEQUOTED:
            // Only the two characters that need it are escaped; any other
            // backslash stays, as a shell keeps it.
            if (ch != '"' && ch != '\\')
                curarg += '\\';
            curarg += ch;
            state = STATE_DOUBLEQUOTED;
            break;
        }
    }
    // The line may end between words or in a bare word, which is then completed; every other state
    // is an unfinished quote or escape.
    bool fOk = true;
    switch (state) {
    case STATE_EATING_SPACES:
        break;
    case STATE_ARGUMENT:
        args.push_back(curarg);
        break;
    default:
        fOk = false;
    }
    CleanseString(curarg);
    return fOk;
}

// Gives an RPC error as one line when it has the usual shape, an integer code and a string
// message: -8 and "Bad value" become "Bad value (code -8)". Another shape is shown as the JSON
// text of the whole object.
std::string ConsoleErrorText(const Object& objError)
{
    const Value& code = find_value(objError, "code");
    const Value& message = find_value(objError, "message");
    if (code.type() == int_type && message.type() == str_type)
        return message.get_str() + " (code " + std::to_string(code.get_int64()) + ")";
    return write_string(Value(objError), false);
}

RPCExecutor::~RPCExecutor() {}

// Runs on the executor's thread, by way of a queued cmdRequest, so a slow command doesn't block
// the window. Parse errors and the exceptions caught below become an error reply; a line without
// words gets no reply.
void RPCExecutor::request(const QString& command)
{
    QByteArray utf8 = command.toUtf8();
    std::string strLine(utf8.constData(), utf8.size());
    OPENSSL_cleanse(utf8.data(), utf8.size());

    // Reserved for the most words a line can hold, so that no copy is left
    // behind by a vector that grew.
    std::vector<std::string> args;
    args.reserve(strLine.size() / 2 + 1);
    std::vector<std::string> vstrParams;
    Array params;
    Value result;
    std::string strText;
    int nCategory = ConsoleReply;
    bool fReply = true;

    if (!parseCommandLine(args, strLine)) {
        nCategory = ConsoleError;
        strText = "Parse error: unbalanced ' or \"";
    } else if (args.empty()) {
        fReply = false;
    } else {
        try {
            // args has at least the command here, so the subtraction can't wrap below zero.
            vstrParams.reserve(args.size() - 1);
            vstrParams.assign(args.begin() + 1, args.end());
            // The words are still plain strings; the conversion gives them the JSON types the
            // command takes. It stands inside the try because a word that doesn't convert can
            // throw.
            params = RPCConvertValues(args[0], vstrParams);
            result = tableRPC.execute(args[0], params);
            // A null result still sends a reply, with empty text. A string is shown without its
            // JSON quotes, and other values are written as formatted JSON.
            if (result.is_null())
                strText.clear();
            else if (result.type() == str_type)
                strText = result.get_str();
            else
                strText = write_string(result, true);
        } catch (Object& objError) {
            nCategory = ConsoleError;
            strText = ConsoleErrorText(objError);
            // The error was caught by reference, so this wipes the thrown object itself and not a
            // copy.
            for (Pair& pair : objError) {
                CleanseString(pair.name_);
                pair.value_.cleanse();
            }
        } catch (const std::exception& e) {
            nCategory = ConsoleError;
            strText = std::string("Error: ") + e.what();
        }
    }

    if (fReply)
        Q_EMIT reply(nCategory, QString::fromStdString(strText));

    // The reply carries a QString of its own by now, so wiping strText can't blank what is shown.
    CleanseString(strLine);
    CleanseWords(args);
    CleanseWords(vstrParams);
    for (Value& param : params)
        param.cleanse();
    result.cleanse();
    CleanseString(strText);
}

RPCConsole::RPCConsole(QWidget* parent)
    : QDialog(parent), ui(new Ui_RPCConsole), clientModel(nullptr), historyPtr(0), executorThread(nullptr),
      executor(nullptr)
{
    ui->setupUi(this);
    ui->openDebugLogfileButton->setIcon(QIcon(":/icons/export.svg"));
    ui->showCLOptionsButton->setIcon(QIcon(":/icons/options.svg"));

    // Both widgets are watched: eventFilter takes history and paging keys from the input line and
    // typing from the transcript.
    ui->lineEdit->installEventFilter(this);
    ui->messagesWidget->installEventFilter(this);

    connect(ui->clearButton, &QPushButton::clicked, this, &RPCConsole::clear);

    ui->openSSLVersion->setText(QString::fromUtf8(OpenSSL_version(OPENSSL_VERSION)));

    startExecutor();
    // Also the first set-up of the transcript: it registers the pictures, sets the styles and
    // prints the welcome.
    clear();
}

RPCConsole::~RPCConsole()
{
    // After stopExecutorAndWait this is null and there is nothing left to stop. Otherwise the
    // connections made in startExecutor delete the executor and its thread later, without a wait
    // here.
    if (executor)
        Q_EMIT stopExecutor();
    delete ui;
}

// Builds the worker and ties its end to the stopExecutor signal: the executor is deleted, the
// thread's loop quits, and the thread object goes once it has finished.
void RPCConsole::startExecutor()
{
    executorThread = new QThread;
    // Created without a parent, since Qt doesn't move an object that has one to another thread.
    executor = new RPCExecutor();
    executor->moveToThread(executorThread);

    // The old form: the slot's third argument takes its default.
    connect(executor, SIGNAL(reply(int, QString)), this, SLOT(message(int, QString)));
    // The receiver lives in the other thread, so the automatic connection queues each line and the
    // executor runs them one after another in the order entered.
    connect(this, &RPCConsole::cmdRequest, executor, &RPCExecutor::request);
    connect(this, &RPCConsole::stopExecutor, executor, &QObject::deleteLater);
    connect(this, &RPCConsole::stopExecutor, executorThread, &QThread::quit);
    connect(executorThread, &QThread::finished, executorThread, &QObject::deleteLater);

    executorThread->start(QThread::InheritPriority);
}

// Ends the worker while the caller waits. The order matters: input is cut off before the queue is
// emptied, and blocking calls are released before the wait. A second call returns at once.
void RPCConsole::stopExecutorAndWait()
{
    if (!executor)
        return;
    ui->lineEdit->setEnabled(false);
    // Cut before the queue is emptied, so that no further line can be added behind it.
    disconnect(this, &RPCConsole::cmdRequest, executor, &RPCExecutor::request);
    // The event loop that would delete the thread object has ended.
    disconnect(executorThread, &QThread::finished, executorThread, &QObject::deleteLater);
    // The queued lines; the one running finishes.
    QCoreApplication::removePostedEvents(executor, QEvent::MetaCall);
    // The finishing thread deletes the executor on its way out.
    Q_EMIT stopExecutor();
    // A command that waits for a blocking call of this thread would never
    // finish while this thread waits for it.
    ReleaseBlockingCalls(true);
    executorThread->wait();
    // Undoes the release above once the thread has ended.
    ReleaseBlockingCalls(false);
    // With the finished connection cut, nothing else deletes the thread object.
    delete executorThread;
    executorThread = nullptr;
    // Null tells on_lineEdit_returnPressed to drop lines and the destructor to send no second
    // stop.
    executor = nullptr;
}

void RPCConsole::setClientModel(ClientModel* model)
{
    // Stored before the signals are connected, because setNumBlocks reads the last block's date
    // through it. With null the model is only forgotten and the labels keep their text.
    clientModel = model;
    if (!model)
        return;
    connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);
    connect(model, &ClientModel::numBlocksChanged, this, &RPCConsole::setNumBlocks);

    ui->clientVersion->setText(model->formatFullVersion());
    ui->clientName->setText(model->clientName());
    ui->buildDate->setText(model->formatBuildDate());
    ui->startupTime->setText(model->formatClientStartupTime());
    // The connection count is filled in at once; the block labels wait for the next
    // numBlocksChanged.
    setNumConnections(model->getNumConnections());
    ui->isTestNet->setChecked(model->isTestNet());
}

// The name serves twice in a row of the transcript, as the cell's style class and as the picture's
// address, so a new category needs an entry in ICON_MAPPING as well.
QString RPCConsole::categoryClass(int category)
{
    switch (category) {
    case ConsoleRequest:
        return "cmd-request";
    case ConsoleReply:
        return "cmd-reply";
    case ConsoleError:
        return "cmd-error";
    default:
        return "misc";
    }
}

// Sends keys to the widget they are meant for. True means the key was handled here and the widget
// that got it doesn't see it.
bool RPCConsole::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* keyevt = static_cast<QKeyEvent*>(event);
        const int key = keyevt->key();
        const Qt::KeyboardModifiers mod = keyevt->modifiers();
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (obj == ui->lineEdit) {
                browseHistory(key == Qt::Key_Up ? -1 : 1);
                return true;
            }
            break;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (obj == ui->lineEdit) {
                // The event queue owns and deletes what is posted, so it gets a copy; the original
                // belongs to its sender. The copy passes this filter again, now with the
                // transcript as its object, and goes through to it.
                QApplication::postEvent(ui->messagesWidget, new QKeyEvent(*keyevt));
                return true;
            }
            break;
        default:
            // Typing or pasting in the transcript goes to the input line.
            if (obj == ui->messagesWidget &&
                ((!mod && !keyevt->text().isEmpty() && key != Qt::Key_Tab) ||
                 ((mod & Qt::ControlModifier) && key == Qt::Key_V) ||
                 ((mod & Qt::ShiftModifier) && key == Qt::Key_Insert))) {
                // Focus moves too, so the keys that follow reach the input line directly.
                ui->lineEdit->setFocus();
                QApplication::postEvent(ui->lineEdit, new QKeyEvent(*keyevt));
                return true;
            }
        }
    }
    return QDialog::eventFilter(obj, event);
}

// Empties the transcript, the history and the input line, then builds the transcript up again. A
// command still running isn't stopped, and its reply appears below the new welcome.
void RPCConsole::clear()
{
    ui->messagesWidget->clear();
    history.clear();
    historyPtr = 0;
    // setText, unlike clear, also empties the undo history, which would
    // bring an entered line back.
    ui->lineEdit->setText(QString());
    ui->lineEdit->setFocus();

    // Must come before the message below, whose row already refers to one of these pictures.
    for (int i = 0; ICON_MAPPING[i].url; ++i) {
        ui->messagesWidget->document()->addResource(
            QTextDocument::ImageResource, QUrl(ICON_MAPPING[i].url),
            QImage(ICON_MAPPING[i].source).scaled(ICON_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    // Qt applies the default style sheet only to HTML inserted after it was set, so it too comes
    // before the first row.
    ui->messagesWidget->document()->setDefaultStyleSheet(TRANSCRIPT_STYLE);

    message(ConsoleReply,
            tr("Welcome to the Quillmark RPC console.") + "<br>" +
                tr("Use up and down arrows to navigate history, and <b>Ctrl-L</b> to clear screen.") + "<br>" +
                tr("Type <b>help</b> for an overview of available commands."),
            true);
}

// Adds one row with time, picture and text. Pass html as true only for markup made by the program
// itself: other text is escaped, so that tags in a command's output show as text.
void RPCConsole::message(int category, const QString& message, bool html)
{
    const QString strClass = categoryClass(category);
    QString out;
    out += "<table><tr><td class=\"time\" width=\"65\">" + QTime::currentTime().toString() + "</td>";
    out += "<td class=\"icon\" width=\"32\"><img src=\"" + strClass + "\"></td>";
    out += "<td class=\"message " + strClass + "\" valign=\"middle\">";
    out += html ? message : GUIUtil::HtmlEscape(message, true);
    out += "</td></tr></table>";
    ui->messagesWidget->append(out);
}

void RPCConsole::setNumConnections(int count)
{
    ui->numberOfConnections->setText(QString::number(count));
}

void RPCConsole::setNumBlocks(int count, int countOfPeers)
{
    ui->numberOfBlocks->setText(QString::number(count));
    // A count of 0 is shown as not available rather than as a number.
    ui->totalBlocks->setText(countOfPeers == 0 ? tr("N/A") : QString::number(countOfPeers));
    if (clientModel)
        ui->lastBlockTime->setText(clientModel->getLastBlockDate().toString());
}

// Takes the line out of the input field, shows it, sends it to the executor and records it in the
// history, except that a secret-taking command is shown by its name and not recorded.
void RPCConsole::on_lineEdit_returnPressed()
{
    const QString cmd = ui->lineEdit->text();
    // Done before the checks, so the field is emptied even when the line is then dropped.
    ui->lineEdit->setText(QString());
    if (cmd.isEmpty() || !executor)
        return;

    const QString strSecret = SecretCommandOf(cmd);
    message(ConsoleRequest, strSecret.isEmpty() ? cmd : strSecret + QString::fromUtf8(" (\u2026)"));
    // The executor gets the full line; only the display is shortened.
    Q_EMIT cmdRequest(cmd);

    // With five entries and the one at index 3 recalled, the entries at 3 and 4 go and the entered
    // line takes index 3, leaving four.
    if (strSecret.isEmpty()) {
        // Entering a recalled line drops the entries that followed it.
        while (history.size() > historyPtr)
            history.removeLast();
        history.append(cmd);
        while (history.size() > CONSOLE_HISTORY)
            history.removeFirst();
    }
    // One past the newest entry, so the next Up recalls the line just entered. A secret line
    // resets the position as well.
    historyPtr = history.size();

    scrollToEnd();
}

// Moves through the history and puts the entry in the input line. The position runs from 0 to
// history.size(), where the last value stands for an empty line: with three entries, Up from 3
// shows entry 2 and Down brings the empty line back. Steps beyond either end stay there.
void RPCConsole::browseHistory(int offset)
{
    historyPtr += offset;
    if (historyPtr < 0)
        historyPtr = 0;
    if (historyPtr > history.size())
        historyPtr = history.size();
    QString cmd;
    if (historyPtr < history.size())
        cmd = history.at(historyPtr);
    ui->lineEdit->setText(cmd);
}

void RPCConsole::scrollToEnd()
{
    QScrollBar* scrollbar = ui->messagesWidget->verticalScrollBar();
    scrollbar->setValue(scrollbar->maximum());
}

void RPCConsole::on_tabWidget_currentChanged(int index)
{
    // Compared by page and not by index, so reordering the tabs doesn't matter.
    if (ui->tabWidget->widget(index) == ui->tab_console)
        ui->lineEdit->setFocus();
}

void RPCConsole::on_openDebugLogfileButton_clicked()
{
    GUIUtil::openDebugLogfile();
}

void RPCConsole::on_showCLOptionsButton_clicked()
{
    GUIUtil::HelpMessageBox help(nullptr);
    // Modal: the call returns when the box is closed, so it can live on the stack.
    help.exec();
}
