// Short notices to the user: balloon messages of the tray icon where the
// desktop shows them, else only critical notices, as a modal box. The mode
// is fixed at construction. GUI thread only.
#ifndef QUILLMARK_QT_NOTIFICATOR_H
#define QUILLMARK_QT_NOTIFICATOR_H

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QWidget;

class Notificator : public QObject
{
    Q_OBJECT

public:
    // Any int is a class: one out of range gets no icon.
    enum Class : int {
        InfoClass = 0,
        WarningClass = 1,
        CriticalClass = 2,
    };

    // trayIcon is not owned and may be null; a modal box is shown over
    // parent, which is also the Qt parent.
    Notificator(const QString& programName, QSystemTrayIcon* trayIcon, QWidget* parent);

    // Where balloons go instead of a tray icon: there is no tray to look at
    // in the tests. While one is set, a new Notificator shows balloons; an
    // empty function puts the tray back.
    typedef std::function<void(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                               int millisTimeout)>
        BalloonSink;
    static void setBalloonSink(BalloonSink sink);

public Q_SLOTS:
    // icon is not shown: a balloon carries the tray's standard icon of cls.
    void notify(Class cls, const QString& title, const QString& text, const QIcon& icon = QIcon(),
                int millisTimeout = 10000);

private:
    enum Mode {
        None,
        TrayBalloons,
    };

    QWidget* parent;
    QString programName;
    Mode mode;
    QSystemTrayIcon* trayIcon;
    BalloonSink balloonSink;
};

#endif
