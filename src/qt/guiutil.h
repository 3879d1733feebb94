// Helpers that the desktop program's models, windows and dialogs share:
// formatting, widget set-up, the clipboard, the save dialog, the debug log,
// thread and window tests, long tool-tips, the autostart entry, the
// payment-URI parser and the command-line help box. All run on the GUI thread except
// blockingGUIThreadConnection, which node threads call.
//
// Two formats live here. A payment URI is "quillmark:" (or "quillmark://"),
// the address as its path, then "?" and "&"-separated items: "label",
// "amount" in whole QMR, and "req-" before a name the reader must know.
// The autostart entry is the file "quillmark.desktop" in
// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart: six lines,
// "[Desktop Entry]", "Type=Application", "Name=Quillmark", "Exec=" with the
// running executable and " -min", "Terminal=false", "Hidden=false".
#ifndef QUILLMARK_QT_GUIUTIL_H
#define QUILLMARK_QT_GUIUTIL_H

#include <QDate>
#include <QMessageBox>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <functional>
#include <string>

class QAbstractItemView;
class QDateTime;
class QFont;
class QLineEdit;
class QPoint;
class QUrl;
class QWidget;
struct SendCoinsRecipient;

namespace GUIUtil {

// The date in the system locale's short form, a blank, the local "hh:mm".
QString dateTimeStr(const QDateTime& datetime);
// The same for a Unix time in seconds.
QString dateTimeStr(qint64 nTime);

// "<", ">", "&" and the double quote as entities; with fMultiLine every
// line feed also becomes "<br>\n".
QString HtmlEscape(const QString& str, bool fMultiLine = false);
QString HtmlEscape(const std::string& str, bool fMultiLine = false);

QFont vantrelAddressFont();
// 35 characters at most, the address validator (owned by parent), the
// address font.
void setupAddressWidget(QLineEdit* widget, QWidget* parent);
// A validator of the locale-neutral amount form (owned by parent),
// right-aligned text.
void setupAmountWidget(QLineEdit* widget, QWidget* parent);

// The text on the clipboard and on the X11 selection.
void setClipboard(const QString& str);
// The first selected row's data in column under role, through
// setClipboard; nothing without a selection.
void copyEntryData(QAbstractItemView* view, int column, int role = Qt::EditRole);

// A save dialog whose chosen name gets the selected filter's suffix when
// it has none of its own; a null string when cancelled. The suffix of the
// filter goes to *selectedSuffixOut when given.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut);
// The suffix steps of getSaveFileName: the filter's suffix is what follows
// "(*." up to the blank or bracket that ends the filter ("csv" for "Comma
// separated file (*.csv)").
QString completeSaveFileName(const QString& filename, const QString& selectedFilter, QString* selectedSuffixOut);
// The dialog getSaveFileName runs; tests put a chosen answer in its place.
// An empty function restores QFileDialog::getSaveFileName.
typedef std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                              QString* selectedFilter)>
    SaveFileNameDialog;
void setSaveFileNameDialog(SaveFileNameDialog dialog);
// That dialog as it is: the chosen name without an added suffix.
QString runSaveFileNameDialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                              QString* selectedFilter);

// Today's date for GUI code that asks for it; tests can fix it (a null
// date lets the clock answer again).
QDate today();
void setToday(const QDate& date);

// Asks the desktop to open debug.log of the data directory, if it exists.
void openDebugLogfile();

// How a node thread invokes a GUI slot that must answer: blocking queued
// from another thread, direct on the GUI thread itself (a queued call there
// would wait for itself).
Qt::ConnectionType blockingGUIThreadConnection();

// Whether the widget is what shows at point p of it.
bool checkPoint(const QPoint& p, const QWidget* w);
// Whether another window covers a corner or the centre of w.
bool isObscured(QWidget* w);

// A picture read by the one image reader of its format. The toolkit's own
// loading asks every installed reader in turn, and the first such load
// brings in all of them and their libraries.
QPixmap loadPicture(const QString& path, const char* format);

// Turns plain tool-tips longer than sizeThreshold characters into rich
// text, which the toolkit word-wraps. Installed on the application, so it
// sees every event of the program.
class ToolTipToRichTextFilter : public QObject
{
    Q_OBJECT

public:
    explicit ToolTipToRichTextFilter(int sizeThreshold, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* obj, QEvent* evt) override;

private:
    int sizeThreshold;
};

bool GetStartOnSystemStartup();
// Writes (true) or removes (false) the autostart entry; false when it
// cannot.
bool SetStartOnSystemStartup(bool fAutoStart);
// A path as one argument of a desktop entry's Exec line: unchanged unless
// it holds a blank or another character the line reserves, then quoted and
// escaped; a "%" is doubled in any case.
std::string DesktopExecArgument(const std::string& strPath);

// The command-line help: program and version, usage, the node's options and
// the GUI's own, as a box or on standard output.
class HelpMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    explicit HelpMessageBox(QWidget* parent = nullptr);

    // The whole help, UTF-8, on standard output.
    void printToConsole();
    // What "-?" does: the help goes to standard output, no box is shown.
    void showOrPrint();

private:
    QString usageText;
    QString nodeOptionsText;
    QString guiOptionsText;
};

// On success fills *out (when given); on failure leaves it untouched.
bool parseVantrelURI(const QUrl& uri, SendCoinsRecipient* out);
bool parseVantrelURI(QString uri, SendCoinsRecipient* out);

} // namespace GUIUtil

#endif
