#include "qt/guiutil.h"

#include "init.h"
#include "qt/sendcoinsrecipient.h"
#include "qt/vantreladdressvalidator.h"
#include "qt/vantrelunits.h"
#include "support/util.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDoubleValidator>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QPoint>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace GUIUtil {

QString dateTimeStr(const QDateTime& date)
{
    return QLocale::system().toString(date.date(), QLocale::ShortFormat) + QString(" ") + date.toString("hh:mm");
}

QString dateTimeStr(qint64 nTime)
{
    return dateTimeStr(QDateTime::fromSecsSinceEpoch(nTime));
}

QString HtmlEscape(const QString& str, bool fMultiLine)
{
    QString escaped = str.toHtmlEscaped();
    // The break tags go in after the escaping, or their own brackets would become entities and
    // show as text.
    if (fMultiLine)
        escaped = escaped.replace("\n", "<br>\n");
    return escaped;
}

QString HtmlEscape(const std::string& str, bool fMultiLine)
{
    return HtmlEscape(QString::fromStdString(str), fMultiLine);
}

QFont vantrelAddressFont()
{
    QFont font("Monospace");
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void setupAddressWidget(QLineEdit* widget, QWidget* parent)
{
    widget->setMaxLength(35);
    widget->setValidator(new VantrelAddressValidator(parent));
    widget->setFont(vantrelAddressFont());
}

void setupAmountWidget(QLineEdit* widget, QWidget* parent)
{
    QDoubleValidator* amountValidator = new QDoubleValidator(parent);
    // Amounts are typed in one form whatever the user's locale: a dot and
    // no grouping.
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    amountValidator->setLocale(locale);
    amountValidator->setDecimals(8);
    // With a bottom of zero the validator refuses a minus sign as it is typed, while 0 itself
    // passes.
    amountValidator->setBottom(0.0);
    widget->setValidator(amountValidator);
    widget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void setClipboard(const QString& str)
{
    QApplication::clipboard()->setText(str, QClipboard::Clipboard);
    QApplication::clipboard()->setText(str, QClipboard::Selection);
}

void copyEntryData(QAbstractItemView* view, int column, int role)
{
    if (!view || !view->selectionModel())
        return;
    // selectedRows counts only rows selected over all their columns, so selecting single cells can
    // give an empty list here, and the clipboard then keeps what it had.
    const QModelIndexList selection = view->selectionModel()->selectedRows(column);
    if (!selection.isEmpty())
        setClipboard(selection.at(0).data(role).toString());
}

namespace {

SaveFileNameDialog saveFileNameDialog;
QDate dateToday;

} // namespace

void setSaveFileNameDialog(SaveFileNameDialog dialog)
{
    saveFileNameDialog = dialog;
}

QString completeSaveFileName(const QString& filename, const QString& selectedFilter, QString* selectedSuffixOut)
{
    // The whole filter text must match, so its last character has to be the blank or bracket after
    // the suffix. "All files (*)" has no dot after the star: nothing matches and no suffix is
    // added.
    static const QRegularExpression filter_re(QRegularExpression::anchoredPattern(".* \\(\\*\\.(.*)[ \\)]"));
    QString selectedSuffix;
    const QRegularExpressionMatch match = filter_re.match(selectedFilter);
    if (match.hasMatch())
        selectedSuffix = match.captured(1);

    QString result = filename;
    // The null name of a cancelled dialog must stay as it is, or it would turn into a file called
    // ".csv". With "csv" selected, "list" and "list." both give "list.csv", and "list.txt" is
    // kept.
    if (!result.isEmpty() && QFileInfo(result).suffix().isEmpty() && !selectedSuffix.isEmpty()) {
        if (!result.endsWith("."))
            result.append(".");
        result.append(selectedSuffix);
    }
    if (selectedSuffixOut)
        *selectedSuffixOut = selectedSuffix;
    return result;
}

QString runSaveFileNameDialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                              QString* selectedFilter)
{
    if (saveFileNameDialog)
        return saveFileNameDialog(parent, caption, dir, filter, selectedFilter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter);
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut)
{
    const QString myDir = dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : dir;
    QString selectedFilter;
    const QString result = runSaveFileNameDialog(parent, caption, myDir, filter, &selectedFilter);
    return completeSaveFileName(result, selectedFilter, selectedSuffixOut);
}

QDate today()
{
    return dateToday.isValid() ? dateToday : QDate::currentDate();
}

void setToday(const QDate& date)
{
    dateToday = date;
}

void openDebugLogfile()
{
    const boost::filesystem::path pathDebug = GetDataDir() / "debug.log";
    boost::system::error_code ec;
    // With an error code, exists does not throw; a path that cannot be examined counts as absent
    // and nothing is opened.
    if (boost::filesystem::exists(pathDebug, ec))
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(pathDebug.string())));
}

Qt::ConnectionType blockingGUIThreadConnection()
{
    // Without an application there is no GUI thread to wait for.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        return Qt::BlockingQueuedConnection;
    return Qt::DirectConnection;
}

// The window of the widget found is compared with w itself, so w must be a top-level window; for a
// child widget the answer is always false. A point where widgetAt finds no widget of this program
// counts as covered.
bool checkPoint(const QPoint& p, const QWidget* w)
{
    const QWidget* atW = QApplication::widgetAt(w->mapToGlobal(p));
    if (!atW)
        return false;
    return atW->window() == w;
}

bool isObscured(QWidget* w)
{
    // The last pixels inside are at width - 1 and height - 1: a 200 by 100 window is tested at
    // (0,0), (199,0), (0,99), (199,99) and (100,50). A cover that touches none of the five points
    // goes unnoticed.
    return !(checkPoint(QPoint(0, 0), w) && checkPoint(QPoint(w->width() - 1, 0), w) &&
             checkPoint(QPoint(0, w->height() - 1), w) && checkPoint(QPoint(w->width() - 1, w->height() - 1), w) &&
             checkPoint(QPoint(w->width() / 2, w->height() / 2), w));
}

QPixmap loadPicture(const QString& path, const char* format)
{
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

ToolTipToRichTextFilter::ToolTipToRichTextFilter(int sizeThresholdIn, QObject* parent)
    : QObject(parent), sizeThreshold(sizeThresholdIn)
{
}

bool ToolTipToRichTextFilter::eventFilter(QObject* obj, QEvent* evt)
{
    // Every event of the program passes here: the cheap test comes first.
    if (evt->type() == QEvent::ToolTipChange) {
        QWidget* widget = qobject_cast<QWidget*>(obj);
        if (widget) {
            const QString tooltip = widget->toolTip();
            // A tip of exactly sizeThreshold characters stays plain. Text that is already rich is
            // left alone, as escaping would show its tags as words.
            if (tooltip.size() > sizeThreshold && !tooltip.startsWith("<qt") && !Qt::mightBeRichText(tooltip)) {
                // The new tool-tip raises another change, which passes as
                // it starts with "<qt".
                widget->setToolTip("<qt>" + HtmlEscape(tooltip, true) + "</qt>");
                // The call above has already sent the widget a change event for the new text, so
                // the event for the old one is stopped here.
                return true;
            }
        }
    }
    return QObject::eventFilter(obj, evt);
}

namespace {

// Gives an empty path when neither variable is set, which SetStartOnSystemStartup takes as a
// failure.
boost::filesystem::path GetAutostartDir()
{
    namespace fs = boost::filesystem;
    const char* pszConfigHome = getenv("XDG_CONFIG_HOME");
    if (pszConfigHome)
        return fs::path(pszConfigHome) / "autostart";
    const char* pszHome = getenv("HOME");
    if (pszHome)
        return fs::path(pszHome) / ".config" / "autostart";
    return fs::path();
}

boost::filesystem::path GetAutostartFilePath()
{
    return GetAutostartDir() / "quillmark.desktop";
}

} // namespace

// An entry counts as set when it can be read to its end and no line holds both "Hidden" and
// "true", since desktops treat Hidden=true as a deleted entry. The "Hidden=false" that
// SetStartOnSystemStartup writes passes.
bool GetStartOnSystemStartup()
{
    std::ifstream optionFile(GetAutostartFilePath().string());
    if (!optionFile.good())
        return false;
    std::string line;
    while (std::getline(optionFile, line)) {
        if (line.find("Hidden") != std::string::npos && line.find("true") != std::string::npos)
            return false;
    }
    // getline stops at the end and at a read error (an entry that is a
    // directory); a file that could not be read through is not set.
    return optionFile.eof() && !optionFile.bad();
}

// Escapes in two layers, the argument first and the key's value second, as a reader undoes them in
// the opposite order. The path /opt/a$b is quoted and escaped to "/opt/a\$b", then its backslash
// is doubled, so the file holds "/opt/a\\$b".
std::string DesktopExecArgument(const std::string& strPath)
{
    // The characters that end or change an unquoted argument of Exec.
    static const char pszReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    std::string strArg;
    strArg.reserve(strPath.size() + 8);
    const bool fQuote = strPath.find_first_of(pszReserved) != std::string::npos;
    if (fQuote)
        strArg += '"';
    for (char c : strPath) {
        if (fQuote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            strArg += '\\';
        // A single percent sign starts a field code such as %f, so "50%" has to be written "50%%".
        if (c == '%')
            strArg += '%';
        strArg += c;
    }
    if (fQuote)
        strArg += '"';

    // The value of the key is itself an escaped string, read before the
    // quotes: a backslash is doubled and control characters are named.
    std::string strValue;
    strValue.reserve(strArg.size() + 8);
    for (char c : strArg) {
        switch (c) {
        case '\\': strValue += "\\\\"; break;
        case '\n': strValue += "\\n"; break;
        case '\t': strValue += "\\t"; break;
        case '\r': strValue += "\\r"; break;
        default: strValue += c;
        }
    }
    return strValue;
}

bool SetStartOnSystemStartup(bool fAutoStart)
{
    namespace fs = boost::filesystem;
    if (!fAutoStart) {
        boost::system::error_code ec;
        fs::remove(GetAutostartFilePath(), ec);
        // Removing an entry that is not there sets no error, so switching off twice succeeds both
        // times.
        return !ec;
    }

    static const size_t MAX_EXE_PATH = 1024;
    char pszExePath[MAX_EXE_PATH + 1];
    // readlink writes no terminating zero. The extra byte and the clearing supply it, so the
    // buffer can be used as a string below; the longest path accepted is 1023 bytes.
    memset(pszExePath, 0, sizeof(pszExePath));
    const ssize_t nLen = readlink("/proc/self/exe", pszExePath, MAX_EXE_PATH);
    // A target that fills the buffer may have been cut: the entry would
    // start another program.
    if (nLen < 0 || size_t(nLen) >= MAX_EXE_PATH)
        return false;

    const fs::path pathDir = GetAutostartDir();
    if (pathDir.empty())
        return false;
    boost::system::error_code ec;
    fs::create_directories(pathDir, ec);
    if (ec)
        return false;

    std::ofstream optionFile(GetAutostartFilePath().string(), std::ios_base::out | std::ios_base::trunc);
    if (!optionFile.good())
        return false;
    optionFile << "[Desktop Entry]\n";
    optionFile << "Type=Application\n";
    optionFile << "Name=Quillmark\n";
    optionFile << "Exec=" << DesktopExecArgument(pszExePath) << " -min\n";
    optionFile << "Terminal=false\n";
    optionFile << "Hidden=false\n";
    // Closing writes out what is still buffered, so a full disk shows in fail() and the caller
    // gets false.
    optionFile.close();
    return !optionFile.fail();
}

// The three texts are kept apart because the box shows the usage up front and the options as its
// details, while printToConsole joins them all.
HelpMessageBox::HelpMessageBox(QWidget* parent) : QMessageBox(parent)
{
    usageText = tr("Quillmark-Qt") + " " + tr("version") + " " + QString::fromStdString(FormatFullVersion()) + "\n\n" +
                tr("Usage:") + "\n" + "  quillmark-qt [" + tr("command-line options") + "]                     " + "\n";
    nodeOptionsText = QString::fromStdString(HelpMessage());
    // The option column is 25 characters wide and never translated.
    guiOptionsText = tr("UI options") + ":\n" + QString("  -lang=<lang>").leftJustified(25) +
                     tr("Set language, for example \"de_DE\" (default: system locale)") + "\n" +
                     QString("  -min").leftJustified(25) + tr("Start minimized") + "\n" +
                     QString("  -splash").leftJustified(25) + tr("Show splash screen on startup (default: 1)") + "\n";

    setWindowTitle(tr("Quillmark-Qt"));
    setTextFormat(Qt::PlainText);
    // The em spaces widen the box, which sizes itself to its text.
    setText(usageText + QString(50, QChar(0x2003)));
    setDetailedText(nodeOptionsText + "\n" + guiOptionsText);
}

void HelpMessageBox::printToConsole()
{
    const QByteArray strUsage = (usageText + "\n" + nodeOptionsText + "\n" + guiOptionsText).toUtf8();
    fwrite(strUsage.constData(), 1, strUsage.size(), stdout);
    fflush(stdout);
}

void HelpMessageBox::showOrPrint()
{
    printToConsole();
}

bool parseVantrelURI(const QUrl& uri, SendCoinsRecipient* out)
{
    // The parser hands schemes over in lower case.
    if (!uri.isValid() || uri.scheme() != QString("quillmark"))
        return false;

    SendCoinsRecipient rv;
    rv.address = uri.path(QUrl::FullyDecoded);
    // Stays zero when the amount is missing or empty, which is no error; an amount that does not
    // parse fails the whole URI. Of a repeated label the last one wins.
    rv.amount = 0;
    const QList<QPair<QString, QString> > items = QUrlQuery(uri).queryItems();
    for (const QPair<QString, QString>& item : items) {
        QString strName = item.first;
        bool fRequired = false;
        // "req-label=Rent" is read as "label"; "req-foo=1" fails the URI, while a plain "foo=1" is
        // skipped.
        if (strName.startsWith("req-")) {
            strName.remove(0, 4);
            fRequired = true;
        }
        if (strName == "label") {
            rv.label = item.second;
        } else if (strName == "amount") {
            if (!item.second.isEmpty() && !VantrelUnits::parse(VantrelUnits::QMR, item.second, &rv.amount))
                return false;
        } else if (fRequired) {
            // A required item that this reader does not know.
            return false;
        }
    }
    if (out)
        *out = rv;
    return true;
}

bool parseVantrelURI(QString uri, SendCoinsRecipient* out)
{
    // "quillmark://address" is the same as "quillmark:address"; the parser
    // would take the address for a host.
    if (uri.startsWith("quillmark://"))
        uri.replace(0, 12, "quillmark:");
    return parseVantrelURI(QUrl(uri, QUrl::TolerantMode), out);
}

} // namespace GUIUtil
