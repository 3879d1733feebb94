// The debug window. A stand-in for now: it names itself and takes the call
// the main window makes of it.
#ifndef QUILLMARK_QT_RPCCONSOLE_H
#define QUILLMARK_QT_RPCCONSOLE_H

#include <QDialog>

class ClientModel;

class RPCConsole : public QDialog
{
    Q_OBJECT

public:
    explicit RPCConsole(QWidget* parent = nullptr);

    void setClientModel(ClientModel* model);

private:
    ClientModel* clientModel;
};

#endif
