#include "qt/signverifymessagedialog.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

SignVerifyMessageDialog::SignVerifyMessageDialog(QWidget* parent)
    : QDialog(parent), model(nullptr), tabWidget(nullptr), addressIn_SM(nullptr), addressIn_VM(nullptr)
{
    setWindowTitle(tr("Signatures - Sign / Verify a Message"));
    QVBoxLayout* layout = new QVBoxLayout(this);
    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName("tabWidget");
    addressIn_SM = new QLineEdit(tabWidget);
    addressIn_SM->setObjectName("addressIn_SM");
    addressIn_VM = new QLineEdit(tabWidget);
    addressIn_VM->setObjectName("addressIn_VM");
    tabWidget->addTab(addressIn_SM, tr("&Sign Message"));
    tabWidget->addTab(addressIn_VM, tr("&Verify Message"));
    layout->addWidget(tabWidget);
}

void SignVerifyMessageDialog::setModel(WalletModel* modelIn)
{
    model = modelIn;
}

void SignVerifyMessageDialog::setAddress_SM(const QString& address)
{
    addressIn_SM->setText(address);
}

void SignVerifyMessageDialog::setAddress_VM(const QString& address)
{
    addressIn_VM->setText(address);
}

void SignVerifyMessageDialog::showTab_SM(bool show)
{
    tabWidget->setCurrentIndex(0);
    if (show)
        showNormal();
}

void SignVerifyMessageDialog::showTab_VM(bool show)
{
    tabWidget->setCurrentIndex(1);
    if (show)
        showNormal();
}
