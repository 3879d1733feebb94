// The body of the wallet's history page: the transaction table through a
// filter proxy of its own, under a row of filters (period, with a from/to
// row for a range; type; a text inside the address or label; a minimum
// amount), with a context menu on the rows, the CSV export of what passes
// the filters, and the details dialog. GUI thread only; the wallet model
// is not owned.
#ifndef QUILLMARK_QT_TRANSACTIONVIEW_H
#define QUILLMARK_QT_TRANSACTIONVIEW_H

#include <QWidget>

class QComboBox;
class QDateTimeEdit;
class QFrame;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPoint;
class QTableView;
class TransactionFilterProxy;
class WalletModel;

class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(QWidget* parent = nullptr);
    ~TransactionView() override;

    void setModel(WalletModel* model);

    // The user data of the period choice's items.
    enum DateFilter {
        DateAll = 0,
        DateToday = 1,
        DateThisWeek = 2,
        DateThisMonth = 3,
        DateLastMonth = 4,
        DateThisYear = 5,
        DateRange = 6,
    };

Q_SIGNALS:
    // The index is the proxy's.
    void doubleClicked(const QModelIndex& index);

public Q_SLOTS:
    void chooseDate(int idx);
    void chooseType(int idx);
    void changedPrefix(const QString& prefix);
    void changedAmount(const QString& amount);
    void exportClicked();
    // An index of the transaction table.
    void focusTransaction(const QModelIndex& index);

private Q_SLOTS:
    void contextualMenu(const QPoint& point);
    void dateRangeChanged();
    void showDetails();
    void copyAddress();
    void editLabel();
    void copyLabel();
    void copyAmount();
    void copyTxID();

private:
    WalletModel* walletModel;
    TransactionFilterProxy* proxyModel;
    QTableView* tableView;
    QComboBox* dateFilterBox;
    QComboBox* typeFilterBox;
    QLineEdit* searchEdit;
    QLineEdit* minAmountEdit;
    QMenu* rowMenu;
    QFrame* rangeFrame;
    QDateTimeEdit* rangeFromEdit;
    QDateTimeEdit* rangeToEdit;

    QWidget* createDateRangeWidget();
};

#endif
