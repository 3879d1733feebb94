// The main window, for now only what the entry and the bridges call: the
// title over a plain label, the message and fee slots the bridges invoke by
// name, the shutdown poll's slot and the client model's pointer. Messages
// end here: a modal box for STYLE_MODAL, a notice through the Notificator
// (no tray icon yet) otherwise. GUI thread only.
#ifndef QUILLMARK_QT_VANTRELGUI_H
#define QUILLMARK_QT_VANTRELGUI_H

#include <QMainWindow>
#include <QString>

class ClientModel;
class Notificator;
class QLabel;

class VantrelGUI : public QMainWindow
{
    Q_OBJECT

public:
    explicit VantrelGUI(QWidget* parent = nullptr);

    // Not owned; null lets go of it.
    void setClientModel(ClientModel* clientModel);
    ClientModel* getClientModel() const { return clientModel; }

public Q_SLOTS:
    // *ret (when given) is set on the modal path only: whether Ok closed
    // the box. A queued notice never touches it.
    void message(const QString& title, const QString& message, unsigned int style, bool* ret = nullptr);
    // Declines every fee until the send page exists.
    void askFee(qint64 nFeeRequired, bool* payFee);
    void handleURI(QString strURI);
    // Leaves the event loop once a shutdown was requested.
    void detectShutdown();

private:
    ClientModel* clientModel;
    Notificator* notificator;
    QLabel* label;
};

#endif
