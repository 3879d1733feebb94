// The modal details of one transaction: the HTML text that the
// transaction table gives for the index, read once when the dialog opens.
#ifndef QUILLMARK_QT_TRANSACTIONDESCDIALOG_H
#define QUILLMARK_QT_TRANSACTIONDESCDIALOG_H

#include <QDialog>

class QModelIndex;
class Ui_TransactionDescDialog;

class TransactionDescDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TransactionDescDialog(const QModelIndex& idx, QWidget* parent = nullptr);
    ~TransactionDescDialog() override;

private:
    Ui_TransactionDescDialog* ui;
};

#endif
