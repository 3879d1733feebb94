// Coin control: the user's choice of the outputs a payment spends, the
// dialog that makes it, and the estimate of the payment that would result.
//
// coinControl and payAmounts live for the whole process and belong to the
// GUI thread alone: the dialog selects and deselects, the send page sets
// the change destination, refills the amounts and hands coinControl to the
// wallet model when it pays. The dialog itself keeps nothing; a new one is
// built each time it opens.
//
// The tree and the figures read wallet transactions (values, scripts,
// spent flags, times) of the COutput entries the wallet model lists; node
// threads change them under cs_main and cs_wallet, so those reads run
// inside WalletModel::runWithWalletLocked.
#ifndef QUILLMARK_QT_COINCONTROLDIALOG_H
#define QUILLMARK_QT_COINCONTROLDIALOG_H

#include "support/compat.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QTreeWidget>

#include <vector>

class CCoinControl;
class QAbstractButton;
class QAction;
class QKeyEvent;
class QMenu;
class QPoint;
class QTreeWidgetItem;
class WalletModel;

namespace Ui {
class CoinControlDialog;
}

// One selected, unspent output as the estimate counts it.
struct CoinControlInput {
    int64 nValue;
    int nDepth;
    // Pays an uncompressed key of the wallet: its input is 180 bytes, not 148.
    bool fUncompressed;
};

// The estimate of one run, in base units.
struct CoinControlFigures {
    unsigned int selectedCount = 0;
    int64 selectedAmount = 0;
    int inputBytes = 0;
    double inputPriority = 0;
    int64 payTotal = 0;
    int lowOutputCount = 0;
    bool hasLowOutput = false;
    bool hasDust = false;
    // Without the change output when the change comes to exactly 0.
    unsigned int txBytes = 0;
    double priority = 0;
    int64 minFee = 0;
    int64 fee = 0;
    int64 change = 0;
    int64 afterFee = 0;
};

// The coin tree: Space ticks the current row, Escape closes the dialog.
class CoinControlTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CoinControlTreeWidget(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class CoinControlDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CoinControlDialog(QWidget* parent = nullptr);
    ~CoinControlDialog() override;

    void setModel(WalletModel* model);

    // Computes the figures and writes them into the summary labels below
    // dialog, found by their object names. Selected outputs found spent
    // leave the selection.
    static void updateLabels(WalletModel* model, QDialog* dialog);
    // The estimate alone, from the selected unspent outputs, the pay
    // amounts and both fees.
    static CoinControlFigures computeFigures(const std::vector<CoinControlInput>& vInputs,
                                             const QList<qint64>& amounts, int64 nMinFee, int64 nChosenFee);
    static QString getPriorityLabel(double priority);

    static CCoinControl* coinControl;
    static QList<qint64> payAmounts;

    enum Column {
        CheckColumn = 0,
        AmountColumn,
        LabelColumn,
        AddressColumn,
        DateColumn,
        ConfirmationsColumn,
        PriorityColumn,
        TxHashColumn,
        OutputIndexColumn,
        AmountSortColumn,
        PrioritySortColumn,
    };

private:
    Ui::CoinControlDialog* ui;
    WalletModel* model;
    int sortColumn;
    Qt::SortOrder sortOrder;

    QMenu* contextMenu;
    QTreeWidgetItem* contextMenuItem;
    QAction* copyTransactionHashAction;
    QAction* lockAction;
    QAction* unlockAction;

    QString strPad(QString text, int length, QString padding);
    void sortView(int column, Qt::SortOrder order);
    void updateView();

private Q_SLOTS:
    void showMenu(const QPoint& point);
    void copyAmount();
    void copyLabel();
    void copyAddress();
    void copyTransactionHash();
    void lockCoin();
    void unlockCoin();
    void clipboardQuantity();
    void clipboardAmount();
    void clipboardFee();
    void clipboardAfterFee();
    void clipboardBytes();
    void clipboardPriority();
    void clipboardLowOutput();
    void clipboardChange();
    void radioTreeMode(bool checked);
    void radioListMode(bool checked);
    void viewItemChanged(QTreeWidgetItem* item, int column);
    void headerSectionClicked(int logicalIndex);
    void buttonBoxClicked(QAbstractButton* button);
    void buttonSelectAllClicked();
    void updateLabelLocked();
};

#endif
