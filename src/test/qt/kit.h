// The GUI test kit: what every test of the desktop program stands on.
//
// Running. test_quillmark_qt (GoogleTest) runs under QT_QPA_PLATFORM=offscreen
// and LC_ALL=C.UTF-8 with one QApplication. CTest holds one entry per test
// class (a GoogleTest suite), "Qt.<Suite>", each in a process of its own
// with a fresh temporary HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and data
// directory (TestHomeDir, TestDataDir of test/common/test_quillmark.h, whose
// fixtures link in). A suite whose name ends in "Xvfb" drives a program on
// a display of its own (xvfb.h) and carries the CTest label "xvfb"; one
// whose name ends in "ShutdownXvfb" proves a clean shutdown and carries
// "xvfb-shutdown" instead, the only end-to-end classes the sanitizer build
// runs.
//
// Each case has a directory of its own, CaseDir(), for its settings store,
// files and programs; grabs go to the build tree's
// test-artefacts/gui/<Suite>.<Case>/ and each path is printed in the log.
// Seams: ChosenSaveFileName (the save dialog), FixedToday (GUIUtil::today),
// DesktopOpenRecorder (the desktop's file opener) and MapPortRecorder (the
// options model's port mapping). Offscreen there is a
// clipboard but no X11 selection; the Xvfb driver reads both. A new test
// file is named in src/test/qt/CMakeLists.txt, whose list moc follows.
//
//   TestSettings settings;            // the entry's identity, an empty store
//   ModalAnswer answer;               // armed before the call that opens it
//   answer.Press("Yes", "question");  // press Yes, grab it as question.png
//   QMessageBox::question(...);
//   EXPECT_EQ(answer.Seen().at(0).text, "...");
#ifndef QUILLMARK_TEST_QT_KIT_H
#define QUILLMARK_TEST_QT_KIT_H

#include <QByteArray>
#include <QDate>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

class QWidget;

// Texts in failure messages as text, not as arrays of bytes.
inline void PrintTo(const QString& str, std::ostream* os)
{
    *os << '"' << str.toStdString() << '"';
}
// A value as its type and text.
inline void PrintTo(const QVariant& value, std::ostream* os)
{
    *os << (value.isValid() ? value.typeName() : "invalid") << " \"" << value.toString().toStdString() << '"';
}

// "Suite.Case" of the running case.
std::string CaseName();
// <HOME>/cases/<Suite>.<Case>, made on first use.
std::string CaseDir();
// test-artefacts/gui/<Suite>.<Case> in the build tree, made on first use.
std::string ArtefactDir();
// Saves what the widget shows as <ArtefactDir>/<strName>.png, prints the
// path and returns it (empty when it could not be written).
std::string SaveGrab(QWidget* widget, const std::string& strName);

// The bytes of a file, "(unreadable)" when it cannot be opened.
QByteArray FileBytes(const std::string& strPath);

// Runs the event loop until cond holds; false once nSeconds have passed.
bool ProcessEventsUntil(const std::function<bool()>& cond, int nSeconds = 30);

// Runs f from the application's own event loop and reports whether it
// told the application to quit. A quit outside that loop would make every
// later exec() return at once; this one is taken back when the loop ends.
bool QuitsApplication(const std::function<void()>& f);

// The desktop settings store as the program's entry names it (organisation
// "Quillmark", application "Quillmark-Qt" or "Quillmark-Qt-testnet"), kept
// in the case's directory and empty at the start of each case.
class TestSettings
{
public:
    explicit TestSettings(bool fTestNet = false);
    ~TestSettings();

    // The file behind QSettings() while this lives.
    QString FilePath() const;
    // Puts text into that file as it is, for corrupt-store cases.
    void WriteRaw(const QByteArray& text) const;
};

// What ModalAnswer found of one modal widget.
struct SeenModal {
    QString className;
    QString caption;
    // A message box's text and icon; empty and NoIcon for other dialogs.
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Button texts without their "&", a message box's in its own order.
    QStringList buttons;
    std::string grabPath;
};

// Answers the modal widgets that the code under test opens: a message box,
// an exec() dialog, a file dialog. Armed before the call, it expects them
// in the order given; for each it waits up to nSeconds for a new modal
// widget, records it, grabs it when asked, then presses the named button or
// runs the callback, which fills the widget and closes it. A callback may
// open another modal widget (a box over the dialog): the next expectation
// answers it, so answers nest. A modal widget that nothing expects, a
// button that is not there, a widget still open after its answer or an
// expectation that no widget meets fails the case; the widget is rejected
// so that the case does not hang.
class ModalAnswer : public QObject
{
    Q_OBJECT

public:
    explicit ModalAnswer(int nSeconds = 30);
    ~ModalAnswer() override;

    ModalAnswer& Press(const QString& strButton, const std::string& strGrab = "");
    ModalAnswer& Run(std::function<void(QWidget*)> fill, const std::string& strGrab = "");

    // In the order they were found.
    const std::vector<SeenModal>& Seen() const { return vSeen; }
    bool AllAnswered() const { return vExpected.empty() && nRunning == 0; }
    // For modal widgets opened later (a queued call): runs the event loop
    // until every expectation was answered.
    bool WaitAnswered();

    // Presses the button with that text in w; false when there is none.
    static bool PressButton(QWidget* w, const QString& strButton);

private Q_SLOTS:
    void poll();

private:
    struct Expected {
        QString strButton;
        std::function<void(QWidget*)> fill;
        std::string strGrab;
    };

    int nSeconds;
    QTimer timer;
    std::deque<Expected> vExpected;
    std::chrono::steady_clock::time_point tHeadSince;
    std::vector<QPointer<QWidget> > vHandled;
    std::vector<SeenModal> vSeen;
    int nRunning;
};

// Seam: getSaveFileName gets strName with strFilter selected instead of
// running the dialog (a null name is a cancelled dialog), and this records
// what it was asked.
class ChosenSaveFileName
{
public:
    ChosenSaveFileName(const QString& strName, const QString& strFilter);
    ~ChosenSaveFileName();

    int nCalls = 0;
    QString strCaption;
    QString strDir;
    QString strFilterAsked;
};

// Runs exportIt (a page's export) with the save dialog answering a file in
// a directory that does not exist, and checks the one box it must show:
// "Error exporting", "Could not write to file <name>.", a single Abort.
void ExpectExportRefused(const std::function<void()>& exportIt);

// Seam: GUIUtil::today() answers date while this lives.
class FixedToday
{
public:
    explicit FixedToday(const QDate& date);
    ~FixedToday();
};

// Seam: the desktop's opener of local files, replaced by a recorder while
// this lives.
class DesktopOpenRecorder : public QObject
{
    Q_OBJECT

public:
    DesktopOpenRecorder();
    ~DesktopOpenRecorder() override;

    std::vector<QUrl> vOpened;

public Q_SLOTS:
    void open(const QUrl& url);
};

// Seam: the options model's port mapping (setData of OptionUpnp) is
// recorded instead of run while this lives; real UPnP would multicast off
// the machine.
class MapPortRecorder
{
public:
    MapPortRecorder();
    ~MapPortRecorder();

    // The fUseUPnP of each call, in order.
    std::vector<bool> vCalls;
};

// What the options cases clean before and after: the live proxies and
// limits, the autostart entry, the port mapping and its gateway, discovery,
// and the payment globals as a start-up without options leaves them.
void CleanOptionsNode();

#endif
