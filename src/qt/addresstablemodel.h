// The Qt table of the wallet's address book: a label column and an address
// column, one row per entry, sending entries (foreign addresses) told from
// receiving ones (the wallet's own keys).
//
// The rows are a private copy, sorted by address text, filled once from
// the wallet and then changed one entry at a time by updateEntry, which
// the wallet model queues for each address-book notification. Edits are
// written to the wallet only (under cs_wallet); their rows change when the
// notification comes back, after the edit returned. GUI thread only.
#ifndef QUILLMARK_QT_ADDRESSTABLEMODEL_H
#define QUILLMARK_QT_ADDRESSTABLEMODEL_H

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

class AddressTablePriv;
class CWallet;
class WalletModel;

class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit AddressTableModel(CWallet* wallet, WalletModel* parent = nullptr);
    ~AddressTableModel() override;

    enum ColumnIndex {
        LabelColumn = 0,
        AddressColumn = 1,
    };

    enum RoleIndex {
        // "S" or "R"
        EntryTypeRole = Qt::UserRole,
    };

    // The result of the last setData or addRow.
    enum EditOutcome {
        // Also after a call that did nothing for another reason.
        EditOk = 0,
        EditNoChange = 1,
        EditBadAddress = 2,
        EditRepeatedAddress = 3,
        EditUnlockFailed = 4,
        EditKeyPoolFailed = 5,
    };

    static const QString Send;
    static const QString Receive;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    // One sending entry only.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A receiving entry gets a new key's address (address is not used);
    // the address, or a null string with editOutcome saying why.
    QString addRow(const QString& type, const QString& label, const QString& address);
    // The wallet's label, not the copy's; null when the book lacks it.
    QString labelForAddress(const QString& address) const;
    // -1 when not listed.
    int lookupAddress(const QString& address) const;

    EditOutcome getEditOutcome() const { return editOutcome; }

public Q_SLOTS:
    // status: CT_NEW, CT_UPDATED or CT_DELETED.
    void updateEntry(const QString& address, const QString& label, bool isMine, int status);

private:
    WalletModel* walletModel;
    CWallet* wallet;
    AddressTablePriv* priv;
    QStringList columns;
    EditOutcome editOutcome;

    void emitDataChanged(int row);

    friend class AddressTablePriv;
};

#endif
