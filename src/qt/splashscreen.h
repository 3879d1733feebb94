// The picture shown while the node starts: the network's splash picture
// with the version and the attribution lines painted on it. All its work is
// done in the constructor; main shows it and InitMessage writes on it.
#ifndef QUILLMARK_QT_SPLASHSCREEN_H
#define QUILLMARK_QT_SPLASHSCREEN_H

#include <QPixmap>
#include <QSplashScreen>

class SplashScreen : public QSplashScreen
{
    Q_OBJECT

public:
    explicit SplashScreen(const QPixmap& pixmap = QPixmap(), Qt::WindowFlags f = Qt::WindowFlags());
};

#endif
