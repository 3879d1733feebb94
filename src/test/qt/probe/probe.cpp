// A program of the tests, never installed, on which the Xvfb driver proves
// itself until the desktop program exists, and whose own path the autostart
// cases need.
//
// "-autostart": writes the autostart entry for this executable, prints
// "autostart: 1" (or 0 when it could not) and exits with 0 (or 1); no
// window. Otherwise it takes the node's options as the program does (the
// data directory, "-testnet") and shows the window "Quillmark probe": an
// amount field and an address field, reporting in debug.log
//   "probe address field at: <x> <y>" (its centre in the window) once shown;
//   "probe amount: <amount with unit> from \"<text>\"" ("none" when the text
//   does not parse), "probe address: <text>" on every change;
//   ctrl+b: the address on the clipboard, "probe clipboard: <text>";
//   ctrl+k: a second window "Quillmark probe cover" over the bottom right
//   corner, "probe cover shown";
//   ctrl+i: "probe obscured: 0" or "1" (GUIUtil::isObscured of the window);
//   ctrl+m: both fields marked invalid, "probe marked invalid".
// SIGTERM ends it with exit code 0, as the program's shutdown poll does.
#include "init.h"
#include "qt/guiutil.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/vantrelamountfield.h"
#include "qt/vantrelunits.h"
#include "support/shutdown.h"
#include "support/util.h"

#include <QApplication>
#include <QFormLayout>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPoint>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

#include <signal.h>

namespace {

void Report(const QString& str)
{
    OutputDebugStringF("%s\n", str.toUtf8().constData());
}

// Runs f on ctrl+<key> in whichever window of the probe has the keyboard.
template <typename F>
void OnKey(QWidget* window, const char* pszKey, F f)
{
    QShortcut* shortcut = new QShortcut(QKeySequence(pszKey), window);
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, f);
}

} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-autostart") == 0) {
            const bool fSet = GUIUtil::SetStartOnSystemStartup(true);
            printf("autostart: %d\n", fSet ? 1 : 0);
            return fSet ? 0 : 1;
        }
    }

    ParseParameters(argc, argv);
    fTestNet = GetBoolArg("-testnet", false);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = HandleSIGTERM;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    Q_INIT_RESOURCE(quillmark);
    QApplication app(argc, argv);
    Report("probe start");

    QWidget window;
    window.setWindowTitle("Quillmark probe");
    QFormLayout* layout = new QFormLayout(&window);
    VantrelAmountField* amount = new VantrelAmountField(&window);
    QValidatedLineEdit* address = new QValidatedLineEdit(&window);
    GUIUtil::setupAddressWidget(address, &window);
    layout->addRow("Amount:", amount);
    layout->addRow("Pay To:", address);
    QWidget::setTabOrder(amount->setupTabChain(nullptr), address);

    QObject::connect(amount, &VantrelAmountField::textChanged, &window, [amount] {
        bool ok = false;
        const qint64 value = amount->value(&ok);
        Report(QString("probe amount: %1 from \"%2\"")
                   .arg(ok ? VantrelUnits::formatWithUnit(VantrelUnits::QMR, value) : QString("none"))
                   .arg(amount->text()));
    });
    QObject::connect(address, &QLineEdit::textChanged, &window,
                     [](const QString& text) { Report("probe address: " + text); });

    QWidget cover;
    cover.setWindowTitle("Quillmark probe cover");
    OnKey(&window, "Ctrl+B", [address] {
        GUIUtil::setClipboard(address->text());
        Report("probe clipboard: " + address->text());
    });
    OnKey(&window, "Ctrl+K", [&window, &cover] {
        const QRect frame = window.frameGeometry();
        cover.setGeometry(frame.right() - 40, frame.bottom() - 30, 120, 90);
        cover.show();
        // The server has the window mapped before the report.
        QGuiApplication::sync();
        Report("probe cover shown");
    });
    OnKey(&window, "Ctrl+I", [&window] { Report(QString("probe obscured: %1").arg(GUIUtil::isObscured(&window))); });
    OnKey(&window, "Ctrl+M", [&window, amount, address] {
        amount->setValid(false);
        address->setValid(false);
        window.repaint();
        QGuiApplication::sync();
        Report("probe marked invalid");
    });

    QTimer shutdownPoll;
    QObject::connect(&shutdownPoll, &QTimer::timeout, &app, [] {
        if (ShutdownRequested())
            QApplication::quit();
    });
    shutdownPoll.start(200);

    window.setGeometry(100, 100, 560, 120);
    amount->setFocus();
    window.show();
    const QPoint at = address->mapTo(&window, address->rect().center());
    Report(QString("probe address field at: %1 %2").arg(at.x()).arg(at.y()));
    const int ret = app.exec();
    Report("probe exit");
    return ret;
}
