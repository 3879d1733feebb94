#include "qt/transactionview.h"

#include <QLabel>
#include <QVBoxLayout>

TransactionView::TransactionView(QWidget* parent) : QWidget(parent), model(nullptr)
{
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Transactions"), this), 0, Qt::AlignCenter);
}

void TransactionView::setModel(WalletModel* modelIn)
{
    model = modelIn;
}

void TransactionView::focusTransaction(const QModelIndex& index)
{
    Q_UNUSED(index);
}

void TransactionView::exportClicked()
{
}

void TransactionView::showDetails()
{
}
