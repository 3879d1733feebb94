// The wallet's history as a table: every shown transaction record, five
// columns, kept sorted by transaction id and updated incrementally from the
// wallet's notifications, which the wallet model queues here. Statuses are
// computed lazily, when a view or proxy asks for a row's index, once per
// best height; a 250 ms tick announces the Status and Address columns when
// the height moved.
//
// GUI thread only. Loading, the incremental update and the details text
// hold cs_main, taken through GUIThreadLock, then cs_wallet. The lazy
// refresh runs while views paint, where queued calls must not be served:
// it only tries cs_main, and when that is busy the row keeps its old status
// and the next tick announces the Status column again, so that the views
// ask once more. Tool-tips carry labels, which come from outside (payment
// URIs, RPC): they go out escaped inside "<qt>", so that item views never
// render them as markup.
#ifndef QUILLMARK_QT_TRANSACTIONTABLEMODEL_H
#define QUILLMARK_QT_TRANSACTIONTABLEMODEL_H

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QStringList>

class CWallet;
class QTimer;
class TransactionRecord;
class TransactionTablePriv;
class WalletModel;

class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Loads every shown record at once. The parent provides the options and
    // the address book's labels; it must not be null.
    explicit TransactionTableModel(CWallet* wallet, WalletModel* parent);
    ~TransactionTableModel() override;

    enum ColumnIndex {
        StatusColumn = 0,
        DateColumn = 1,
        TypeColumn = 2,
        AddressColumn = 3,
        AmountColumn = 4,
    };

    // Every column answers these.
    enum RoleIndex {
        RecordTypeRole = Qt::UserRole, // int, a RecordType
        RecordDateRole,                // QDateTime
        DetailsHtmlRole,               // the details text; empty once the transaction left the wallet
        RecordAddressRole,             // the address as stored
        RecordLabelRole,               // its label in the address book
        RecordAmountRole,              // qint64, credit + debit
        RecordTxIdRole,                // TransactionRecord::getTxID
        RecordConfirmedRole,           // counts for the balance
        AmountTextRole,                // the amount in the display unit, no brackets
    };

    // Refreshes the row's status when the height moved (see above).
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

public Q_SLOTS:
    // hash: the id in hex; status: a ChangeType.
    void updateTransaction(const QString& hash, int status);
    void updateConfirmations();
    void updateDisplayUnit();

private:
    CWallet* wallet;
    WalletModel* walletModel;
    QStringList columns;
    TransactionTablePriv* priv;
    int cachedNumBlocks;
    QTimer* timer;
    // Each decoration icon is read once: the views ask for them on every
    // paint, and a new icon parses its picture and renders it again.
    mutable QHash<QString, QIcon> icons;

    QString lookupAddress(const std::string& address, bool tooltip) const;
    QVariant addressColor(const TransactionRecord* wtx) const;
    QString formatTxStatus(const TransactionRecord* wtx) const;
    QString formatTxDate(const TransactionRecord* wtx) const;
    QString formatTxType(const TransactionRecord* wtx) const;
    QString formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const;
    QString formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed) const;
    QString formatTooltip(const TransactionRecord* rec) const;
    QVariant txStatusDecoration(const TransactionRecord* wtx) const;
    QVariant txAddressDecoration(const TransactionRecord* wtx) const;
    QIcon resourceIcon(const QString& name) const;

    friend class TransactionTablePriv;
};

#endif
