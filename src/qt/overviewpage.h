// The overview page of a wallet view. A stand-in for now: it names the page
// and takes the calls the wallet view makes of it.
#ifndef QUILLMARK_QT_OVERVIEWPAGE_H
#define QUILLMARK_QT_OVERVIEWPAGE_H

#include <QModelIndex>
#include <QWidget>

class ClientModel;
class QLabel;
class WalletModel;

class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    explicit OverviewPage(QWidget* parent = nullptr);

    void setClientModel(ClientModel* model);
    void setWalletModel(WalletModel* model);
    void showOutOfSyncWarning(bool show);

Q_SIGNALS:
    void transactionClicked(const QModelIndex& index);

private:
    ClientModel* clientModel;
    WalletModel* walletModel;
    QLabel* labelWalletStatus;
};

#endif
