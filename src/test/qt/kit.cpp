/*
 * Gives GUI cases their own directories, settings store and screen grabs, answers modal widgets
 * for them and installs test hooks in the program. A modal call blocks inside its own event loop,
 * so ModalAnswer works from a timer that such a loop keeps serving: poll() finds the widget,
 * records it, takes the next expectation and queues the answer. The directory helpers take their
 * names from the running GoogleTest case, and the settings store lives below that directory. The
 * seam classes install a hook in the constructor and clear it in the destructor, so the object's
 * scope limits the effect.
 */
#include "test/qt/kit.h"

#include "qt/guiutil.h"
#include "net/local.h"
#include "net/netbase.h"
#include "primitives/transaction.h"
#include "qt/optionsmodel.h"
#include "test/common/net_threads.h"
#include "test/common/test_quillmark.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <iostream>
#include <thread>

std::string CaseName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running case, such as in suite set-up, GoogleTest has no current test and callers
    // share this name.
    if (info == nullptr)
        return "no-case";
    std::string strName = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised cases carry slashes: "Inst/Suite.Case/0" becomes "Inst_Suite.Case_0", so the
    // name stays a single directory level.
    std::replace(strName.begin(), strName.end(), '/', '_');
    return strName;
}

namespace {

std::string MadeDir(const std::string& strPath)
{
    // An existing directory is no error here, so the helpers may be called repeatedly; a real
    // failure throws.
    boost::filesystem::create_directories(strPath);
    return strPath;
}

} // namespace

std::string CaseDir()
{
    return MadeDir(TestHomeDir() + "/cases/" + CaseName());
}

std::string ArtefactDir()
{
    return MadeDir(std::string(QM_TEST_ARTEFACTS_DIR) + "/" + CaseName());
}

QByteArray FileBytes(const std::string& strPath)
{
    QFile file(QString::fromStdString(strPath));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(unreadable)");
    return file.readAll();
}

std::string SaveGrab(QWidget* widget, const std::string& strName)
{
    const std::string strPath = ArtefactDir() + "/" + strName + ".png";
    if (!widget->grab().save(QString::fromStdString(strPath), "PNG")) {
        ADD_FAILURE() << "cannot save the grab " << strPath;
        return "";
    }
    std::cout << "grab: " << strPath << std::endl;
    return strPath;
}

// The condition is tested before any event is handled, so one that already holds returns at once.
// The deadline is only looked at between passes: a handler that blocks in a loop of its own can
// overrun it.
bool ProcessEventsUntil(const std::function<bool()>& cond, int nSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool QuitsApplication(const std::function<void()>& f)
{
    bool fQuit = false;
    // Queued before exec(), so f runs as the loop's first work and a quit inside it hits a running
    // loop.
    QTimer::singleShot(0, [&] {
        f();
        // A loop started after a quit ends at once with -1.
        QEventLoop probe;
        // Without a quit this timer ends the probe with 0. After a quit exec() returns -1 first,
        // and the timer is dropped with the probe, its context object.
        QTimer::singleShot(0, &probe, [&probe] { probe.exit(0); });
        fQuit = probe.exec() == -1;
        // Ends the outer loop when f did not quit; otherwise exec() below would not return.
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    return fQuit;
}

TestSettings::TestSettings(bool fTestNet)
{
    QCoreApplication::setOrganizationName("Quillmark");
    QCoreApplication::setApplicationName(fTestNet ? "Quillmark-Qt-testnet" : "Quillmark-Qt");
    const QString strDir = QString::fromStdString(CaseDir() + "/settings");
    // The path applies only to QSettings objects made afterwards, so a TestSettings has to exist
    // before the code that opens the store. Both formats are redirected, whichever one that code
    // asks for.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, strDir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, strDir);
}

TestSettings::~TestSettings()
{
    // A later case without a store of its own must not read this one.
    const QString strDir = QString::fromStdString(TestHomeDir() + "/.config");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, strDir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, strDir);
}

QString TestSettings::FilePath() const
{
    // A fresh QSettings resolves the names and path in force now, so the answer follows the latest
    // constructor or destructor.
    return QSettings().fileName();
}

void TestSettings::WriteRaw(const QByteArray& text) const
{
    const QString strPath = FilePath();
    // QSettings makes its directory only when it writes, so it may not exist yet.
    QDir().mkpath(QFileInfo(strPath).path());
    QFile file(strPath);
    // A failed ASSERT returns from this function only; the calling case runs on with the failure
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << strPath.toStdString();
    ASSERT_EQ(file.write(text), text.size());
}

namespace {

QString ButtonText(const QAbstractButton* button)
{
    // text() gives a copy, so the button keeps its mnemonic: "&Yes" is compared as "Yes".
    return button->text().remove('&');
}

// Copies everything into plain values, because the widget may be destroyed long before the case
// reads the record. For dialogs other than message boxes only the buttons inside a
// QDialogButtonBox are listed, although PressButton also finds the others.
SeenModal Describe(QWidget* w)
{
    SeenModal seen;
    seen.className = w->metaObject()->className();
    seen.caption = w->windowTitle();
    if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
        seen.text = box->text();
        seen.icon = box->icon();
        for (const QAbstractButton* button : box->buttons())
            seen.buttons << ButtonText(button);
    } else {
        for (const QDialogButtonBox* buttonBox : w->findChildren<QDialogButtonBox*>())
            for (const QAbstractButton* button : buttonBox->buttons())
                seen.buttons << ButtonText(button);
    }
    return seen;
}

// Closes a widget that the case did not expect or could not answer.
void Reject(QWidget* w)
{
    if (QDialog* dialog = qobject_cast<QDialog*>(w))
        dialog->reject();
    else
        w->close();
}

} // namespace

ModalAnswer::ModalAnswer(int nSecondsIn) : nSeconds(nSecondsIn), tHeadSince(std::chrono::steady_clock::now()), nRunning(0)
{
    connect(&timer, SIGNAL(timeout()), this, SLOT(poll()));
    timer.start(10);
}

ModalAnswer::~ModalAnswer()
{
    // An expectation leaves the queue when its widget is found, so this counts only those that met
    // no widget and had not yet timed out in poll().
    timer.stop();
    if (!vExpected.empty())
        ADD_FAILURE() << vExpected.size() << " expected modal widget(s) never appeared";
}

ModalAnswer& ModalAnswer::Press(const QString& strButton, const std::string& strGrab)
{
    // The clock belongs to the head of the queue. Adding behind a waiting head must not extend
    // that head's time.
    if (vExpected.empty())
        tHeadSince = std::chrono::steady_clock::now();
    vExpected.push_back(Expected{strButton, nullptr, strGrab});
    return *this;
}

ModalAnswer& ModalAnswer::Run(std::function<void(QWidget*)> fill, const std::string& strGrab)
{
    if (vExpected.empty())
        tHeadSince = std::chrono::steady_clock::now();
    vExpected.push_back(Expected{QString(), fill, strGrab});
    return *this;
}

bool ModalAnswer::WaitAnswered()
{
    // The extra 5 seconds let poll() report a missing widget first: with nSeconds 1 it fails after
    // about 1 s, well inside the 6 s allowed here. The limit covers the whole queue, not each
    // expectation.
    return ProcessEventsUntil([this] { return AllAnswered(); }, nSeconds + 5);
}

bool ModalAnswer::PressButton(QWidget* w, const QString& strButton)
{
    for (QAbstractButton* button : w->findChildren<QAbstractButton*>()) {
        // Takes the first usable button with this text. click() runs the connected slots directly,
        // so if one opens a modal box, this returns only after that box has closed.
        if (button->isVisible() && button->isEnabled() && ButtonText(button) == strButton) {
            button->click();
            return true;
        }
    }
    return false;
}

void ModalAnswer::poll()
{
    // Forgets widgets that have closed or been destroyed, so that a dialog object shown a second
    // time counts as new.
    vHandled.erase(std::remove_if(vHandled.begin(), vHandled.end(),
                                  [](const QPointer<QWidget>& p) { return p.isNull() || !p->isVisible(); }),
                   vHandled.end());
    const auto now = std::chrono::steady_clock::now();
    QWidget* w = QApplication::activeModalWidget();
    // When a nested box closes, the dialog below it becomes the active modal widget again; being
    // in vHandled, it is not answered twice.
    const bool fNew = w != nullptr && w->isVisible() &&
                      std::none_of(vHandled.begin(), vHandled.end(), [w](const QPointer<QWidget>& p) { return p == w; });
    if (!fNew) {
        if (!vExpected.empty() && now - tHeadSince > std::chrono::seconds(nSeconds)) {
            ADD_FAILURE() << "no modal widget appeared within " << nSeconds << " s";
            // Drops the missing expectation, so it is reported once and the next one gets a full
            // wait of its own.
            vExpected.pop_front();
            tHeadSince = now;
        }
        return;
    }

    // Marked before it is answered, since the timer keeps firing while the widget is open.
    vHandled.push_back(w);
    SeenModal seen = Describe(w);
    if (vExpected.empty()) {
        ADD_FAILURE() << "unexpected modal widget " << seen.className.toStdString() << " \""
                      << seen.caption.toStdString() << "\": " << seen.text.toStdString();
        vSeen.push_back(seen);
        Reject(w);
        return;
    }

    // A copy, because pop_front() destroys the element and the queued answer still needs it.
    const Expected expected = vExpected.front();
    vExpected.pop_front();
    tHeadSince = now;
    // The grab has to come before the answer, which normally closes the widget.
    if (!expected.strGrab.empty())
        seen.grabPath = SaveGrab(w, expected.strGrab);
    vSeen.push_back(seen);

    // The answer runs after this slot has returned, so that a modal widget
    // opened by the answer meets a poll that runs again.
    ++nRunning;
    QPointer<QWidget> pw(w);
    // With this as context, an answer still queued when the ModalAnswer dies is dropped. The
    // QPointer turns null if the widget is deleted first, and then there is nothing left to
    // answer. nRunning is already raised, so AllAnswered() stays false although the queue may be
    // empty.
    QTimer::singleShot(0, this, [this, pw, expected, seen]() {
        bool fAnswered = true;
        if (pw) {
            if (expected.fill) {
                expected.fill(pw);
            } else if (!PressButton(pw, expected.strButton)) {
                ADD_FAILURE() << "no button \"" << expected.strButton.toStdString() << "\" in "
                              << seen.className.toStdString() << "; it has: " << seen.buttons.join(", ").toStdString();
                fAnswered = false;
            }
        }
        // A widget left open would hang the case.
        if (pw && pw->isVisible()) {
            // A missing button has been reported above; this keeps it to a single failure.
            if (fAnswered)
                ADD_FAILURE() << seen.className.toStdString() << " \"" << seen.caption.toStdString()
                              << "\" is still open after its answer";
            Reject(pw);
        }
        --nRunning;
    });
}

ChosenSaveFileName::ChosenSaveFileName(const QString& strName, const QString& strFilter)
{
    // The hook holds this, so the object must outlive every save dialog it answers. The strings
    // keep the latest request, while nCalls counts them all.
    GUIUtil::setSaveFileNameDialog([this, strName, strFilter](QWidget*, const QString& caption, const QString& dir,
                                                              const QString& filter, QString* selectedFilter) {
        ++nCalls;
        strCaption = caption;
        strDir = dir;
        strFilterAsked = filter;
        if (selectedFilter)
            *selectedFilter = strFilter;
        return strName;
    });
}

ChosenSaveFileName::~ChosenSaveFileName()
{
    // Clears the hook instead of putting back an earlier one, so two of these do not nest.
    GUIUtil::setSaveFileNameDialog(nullptr);
}

FixedToday::FixedToday(const QDate& date)
{
    GUIUtil::setToday(date);
}

FixedToday::~FixedToday()
{
    // A null date ends the override.
    GUIUtil::setToday(QDate());
}

DesktopOpenRecorder::DesktopOpenRecorder()
{
    // Qt calls the handler by its name through the meta-object, so open must remain a slot taking
    // a QUrl.
    QDesktopServices::setUrlHandler("file", this, "open");
}

DesktopOpenRecorder::~DesktopOpenRecorder()
{
    QDesktopServices::unsetUrlHandler("file");
}

void DesktopOpenRecorder::open(const QUrl& url)
{
    vOpened.push_back(url);
}

MapPortRecorder::MapPortRecorder()
{
    OptionsModel::setMapPortFunction([this](bool fUseUPnP) { vCalls.push_back(fUseUPnP); });
}

MapPortRecorder::~MapPortRecorder()
{
    OptionsModel::setMapPortFunction(nullptr);
}

void ExpectExportRefused(const std::function<void()>& exportIt)
{
    // CaseDir() makes only the case's own directory, so the subdirectory is absent and the file
    // cannot be created.
    const QString strBad = QString::fromStdString(CaseDir() + "/no such directory/export.csv");
    ChosenSaveFileName chosen(strBad, "Comma separated file (*.csv)");
    ModalAnswer answer;
    answer.Press("Abort");
    exportIt();
    // Fatal, because the checks below index the first element.
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "Error exporting");
    EXPECT_EQ(answer.Seen()[0].text, "Could not write to file " + strBad + ".");
    EXPECT_EQ(answer.Seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answer.Seen()[0].buttons, QStringList{"Abort"});
}

void CleanOptionsNode()
{
    ClearProxies();
    for (int net = NET_V4; net < NET_MAX; net++)
        SetLimited((enum Network)net, false);
    // Switched off only when on, so the expectation concerns a real removal.
    if (GUIUtil::GetStartOnSystemStartup()) {
        EXPECT_TRUE(GUIUtil::SetStartOnSystemStartup(false));
    }
    OptionsModel::setMapPortFunction(nullptr);
    MapPort(false);
    SetUPnPGatewayFactory(nullptr);
    fDiscover = true;
    nTransactionFee = 0;
    bSpendZeroConfChange = true;
}
