// The debug window: facts about the running node on one tab, and on the
// other a console that runs RPC commands through the command table, with a
// transcript and a history of entered lines.
//
// Commands run on a worker thread of the console's, one line at a time in
// the order entered: RPCExecutor lives there, takes each line by a queued
// cmdRequest and answers by a queued reply. Everything else runs on the GUI
// thread, which alone touches the form, the transcript and the history.
//
// The node's shutdown frees what a command works on, so the window's owner
// calls stopExecutorAndWait before the node stops: the line running then
// finishes, the lines queued behind it never run. A console destroyed
// without that call only signals its worker to end, as the window does not
// outlive the node otherwise.
#ifndef QUILLMARK_QT_RPCCONSOLE_H
#define QUILLMARK_QT_RPCCONSOLE_H

#include "rpc/json.h"

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class ClientModel;
class QThread;
class Ui_RPCConsole;

// The kind of a console message; the transcript shows any other value in
// its "misc" style.
enum ConsoleCategory {
    ConsoleRequest = 2, // an entered line, as the console shows it
    ConsoleReply = 3,   // a command's result, or the welcome text
    ConsoleError = 4,   // a parse error, or an error a command returned or raised
};

// Splits a command line into words, appended to args: blanks, tabs and line
// feeds separate; a backslash takes the next byte as it is; single quotes
// take everything up to the next one; double quotes take everything but a
// backslash before a double quote or a backslash. Pieces that touch form one
// word, and an empty quotation is an empty word. False when the line ends
// inside quotes or after a backslash; the words before stay in args.
bool parseCommandLine(std::vector<std::string>& args, const std::string& strCommand);

// The console's text of an error object that a command threw: its message
// and " (code N)", or the whole object as compact JSON when it lacks an
// integer "code" or a string "message".
std::string ConsoleErrorText(const json_spirit::Object& objError);

// Runs console lines through tableRPC. Keeps nothing between lines; its
// own byte copies of a line, its words, parameters and reply are wiped
// after use (Qt's copies, the QStrings, cannot be).
class RPCExecutor : public QObject
{
    Q_OBJECT

public:
    ~RPCExecutor() override;

public Q_SLOTS:
    // One reply per line with words; none for a line of separators.
    void request(const QString& command);

Q_SIGNALS:
    void reply(int category, const QString& text);
};

class RPCConsole : public QDialog
{
    Q_OBJECT

public:
    explicit RPCConsole(QWidget* parent = nullptr);
    ~RPCConsole() override;

    // Not owned; null lets go of it.
    void setClientModel(ClientModel* model);

    // The style class of a message category.
    static QString categoryClass(int category);

    // Stops taking lines, drops those queued, lets the running one finish
    // and waits for the worker thread, then deletes it. Blocking calls that
    // the running command posts to the GUI thread meanwhile are answered
    // false (qt/entry.h). For the end, after the window let go of the node
    // and before the node's threads stop; once done, later calls return at
    // once.
    void stopExecutorAndWait();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

public Q_SLOTS:
    // Empties transcript, history and input; shows the welcome text.
    void clear();
    void message(int category, const QString& message, bool html = false);
    void setNumConnections(int count);
    void setNumBlocks(int count, int countOfPeers);
    void browseHistory(int offset);
    void scrollToEnd();

private Q_SLOTS:
    void on_lineEdit_returnPressed();
    void on_tabWidget_currentChanged(int index);
    void on_openDebugLogfileButton_clicked();
    void on_showCLOptionsButton_clicked();

Q_SIGNALS:
    void stopExecutor();
    void cmdRequest(const QString& command);

private:
    Ui_RPCConsole* ui;
    ClientModel* clientModel;
    // Oldest first, at most CONSOLE_HISTORY entries.
    QStringList history;
    // 0 to history.size(); history.size() while not browsing.
    int historyPtr;
    // The worker and its thread until the executor is stopped; null after.
    QThread* executorThread;
    RPCExecutor* executor;

    void startExecutor();
};

#endif
