#include "qt/overviewpage.h"

#include <QLabel>
#include <QVBoxLayout>

OverviewPage::OverviewPage(QWidget* parent)
    : QWidget(parent), clientModel(nullptr), walletModel(nullptr), labelWalletStatus(nullptr)
{
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Overview"), this), 0, Qt::AlignCenter);
    labelWalletStatus = new QLabel("(" + tr("out of sync") + ")", this);
    labelWalletStatus->setObjectName("labelWalletStatus");
    layout->addWidget(labelWalletStatus, 0, Qt::AlignCenter);
    showOutOfSyncWarning(true);
}

void OverviewPage::setClientModel(ClientModel* model)
{
    clientModel = model;
}

void OverviewPage::setWalletModel(WalletModel* model)
{
    walletModel = model;
}

void OverviewPage::showOutOfSyncWarning(bool show)
{
    labelWalletStatus->setVisible(show);
}
