/*
 * Shows notices as tray balloons or, failing that, critical ones as a modal box. The constructor
 * copies the shared sink and picks the mode once, and notify follows both, so setBalloonSink
 * affects only objects constructed after it.
 */
#include "qt/notificator.h"

#include <QMessageBox>
#include <QWidget>

#include <utility>

namespace {

Notificator::BalloonSink& SinkForNew()
{
    // Created on first use, so it is ready whatever the order in which other statics are set up.
    static Notificator::BalloonSink sink;
    return sink;
}

} // namespace

void Notificator::setBalloonSink(BalloonSink sink)
{
    SinkForNew() = std::move(sink);
}

Notificator::Notificator(const QString& programNameIn, QSystemTrayIcon* trayIconIn, QWidget* parentIn)
    : QObject(parentIn), parent(parentIn), programName(programNameIn), mode(None), trayIcon(trayIconIn),
      balloonSink(SinkForNew())
{
    // A sink alone is enough for balloons. Without one, a tray icon must be present, so notify can
    // use trayIcon in this mode without testing it.
    if (balloonSink || (trayIcon && QSystemTrayIcon::supportsMessages()))
        mode = TrayBalloons;
}

void Notificator::notify(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout)
{
    Q_UNUSED(icon);
    switch (mode) {
    case TrayBalloons: {
        QSystemTrayIcon::MessageIcon sicon = QSystemTrayIcon::NoIcon;
        switch (cls) {
        case InfoClass:
            sicon = QSystemTrayIcon::Information;
            break;
        case WarningClass:
            sicon = QSystemTrayIcon::Warning;
            break;
        case CriticalClass:
            sicon = QSystemTrayIcon::Critical;
            break;
        }
        if (balloonSink)
            balloonSink(title, text, sicon, millisTimeout);
        else
            trayIcon->showMessage(title, text, sicon, millisTimeout);
        break;
    }
    case None:
        // Without balloons a notice would be a box the user must close;
        // only critical ones are worth that.
        if (cls == CriticalClass)
            QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
}
