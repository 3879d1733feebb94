/*
 * Copies the HTML into the form at construction and keeps no index, so later changes to the table
 * do not reach an open dialog.
 */
#include "qt/transactiondescdialog.h"

#include "qt/transactiontablemodel.h"

#include <ui_transactiondescdialog.h>

#include <QModelIndex>

TransactionDescDialog::TransactionDescDialog(const QModelIndex& idx, QWidget* parent)
    : QDialog(parent), ui(new Ui_TransactionDescDialog)
{
    ui->setupUi(this);
    ui->detailText->setHtml(idx.data(TransactionTableModel::DetailsHtmlRole).toString());
}

TransactionDescDialog::~TransactionDescDialog()
{
    delete ui;
}
