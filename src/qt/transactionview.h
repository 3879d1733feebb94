// The transaction history of a wallet view. A stand-in for now: it names
// the page and takes the calls the wallet view makes of it.
#ifndef QUILLMARK_QT_TRANSACTIONVIEW_H
#define QUILLMARK_QT_TRANSACTIONVIEW_H

#include <QModelIndex>
#include <QWidget>

class WalletModel;

class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(QWidget* parent = nullptr);

    void setModel(WalletModel* model);

Q_SIGNALS:
    void doubleClicked(const QModelIndex& index);

public Q_SLOTS:
    void focusTransaction(const QModelIndex& index);
    void exportClicked();

private Q_SLOTS:
    void showDetails();

private:
    WalletModel* model;
};

#endif
