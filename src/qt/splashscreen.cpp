/*
 * Chooses the splash picture by network, paints the version and attribution lines on it and hands
 * the result to the base class. The arguments must be parsed before construction, because
 * "-testnet" is read here.
 */
#include "qt/splashscreen.h"

#include "qt/guiutil.h"
#include "support/util.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>

SplashScreen::SplashScreen(const QPixmap& pixmap, Qt::WindowFlags f) : QSplashScreen(pixmap, f)
{
    const QString versionText = QString("Version %1 ").arg(QString::fromStdString(FormatFullVersion()));
    const QString copyrightText1 = QChar(0xA9) + QString(" 2026 The Quillmark developers");
    const QString copyrightText2 = QString("Built on Qt, OpenSSL, LevelDB, Berkeley DB");
    const QString copyrightText3 = QString("Scrypt proof of work, LevelDB chain state");

    QPixmap newPixmap =
        GUIUtil::loadPicture(GetBoolArg("-testnet", false) ? ":/images/splash_testnet" : ":/images/splash", "svg");

    QPainter painter(&newPixmap);
    painter.setPen(QColor(70, 70, 70));
    painter.setFont(QFont("Arial", 9));
    // Base lines in the picture's pixels; the pictures leave room there.
    painter.drawText(230, 415, versionText);
    painter.drawText(230, 376, copyrightText1);
    painter.drawText(230, 389, copyrightText2);
    painter.drawText(230, 402, copyrightText3);
    // Painting ends before the pixmap is handed over.
    painter.end();

    setPixmap(newPixmap);
}
