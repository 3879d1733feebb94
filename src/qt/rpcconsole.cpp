#include "qt/rpcconsole.h"

#include <QLabel>
#include <QVBoxLayout>

RPCConsole::RPCConsole(QWidget* parent) : QDialog(parent), clientModel(nullptr)
{
    setWindowTitle(tr("Debug window"));
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Debug window"), this), 0, Qt::AlignCenter);
}

void RPCConsole::setClientModel(ClientModel* model)
{
    clientModel = model;
}
