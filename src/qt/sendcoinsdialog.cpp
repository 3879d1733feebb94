#include "qt/sendcoinsdialog.h"

#include "qt/guiutil.h"
#include "qt/sendcoinsrecipient.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

SendCoinsDialog::SendCoinsDialog(QWidget* parent) : QDialog(parent), model(nullptr), payTo(nullptr)
{
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Send"), this), 0, Qt::AlignCenter);
    payTo = new QLineEdit(this);
    payTo->setObjectName("payTo");
    payTo->setReadOnly(true);
    layout->addWidget(payTo);
}

void SendCoinsDialog::setModel(WalletModel* modelIn)
{
    model = modelIn;
}

void SendCoinsDialog::setAddress(const QString& address)
{
    payTo->setText(address);
}

bool SendCoinsDialog::handleURI(const QString& uri)
{
    SendCoinsRecipient rv;
    if (!GUIUtil::parseVantrelURI(uri, &rv))
        return false;
    setAddress(rv.address);
    return true;
}
