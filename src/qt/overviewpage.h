// The wallet view's first page: the three balances, the three transaction
// records with the highest sort keys drawn by TxViewDelegate, the red
// "(out of sync)" marks while the node catches up, and the alert banner.
// A click on a recent transaction is handed on as an index of the
// transaction table, not of the page's own proxy. GUI thread only; the
// models are not owned.
#ifndef QUILLMARK_QT_OVERVIEWPAGE_H
#define QUILLMARK_QT_OVERVIEWPAGE_H

#include <QWidget>

class ClientModel;
class QModelIndex;
class TransactionFilterProxy;
class TxViewDelegate;
class Ui_OverviewPage;
class WalletModel;

class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    explicit OverviewPage(QWidget* parent = nullptr);
    ~OverviewPage() override;

    void setClientModel(ClientModel* clientModel);
    void setWalletModel(WalletModel* walletModel);
    void showOutOfSyncWarning(bool show);

public Q_SLOTS:
    void setBalance(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance);

Q_SIGNALS:
    void transactionClicked(const QModelIndex& index);

private Q_SLOTS:
    void updateDisplayUnit();
    void handleTransactionClicked(const QModelIndex& index);
    void updateAlerts(const QString& warnings);

private:
    Ui_OverviewPage* ui;
    ClientModel* clientModel;
    WalletModel* walletModel;
    // -1 until the first balance arrives.
    qint64 cachedBalance;
    qint64 cachedUnconfirmedBalance;
    qint64 cachedImmatureBalance;
    // Both children of the page.
    TxViewDelegate* txDelegate;
    TransactionFilterProxy* recentFilter;
};

#endif
