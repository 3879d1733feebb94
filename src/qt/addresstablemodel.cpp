/*
 * Serves a sorted copy of the wallet's address book to Qt views and sends edits to the wallet
 * instead of the copy. The constructor fills the copy once; from then on updateEntry alone changes
 * it, telling views about each change. setData and addRow check their input and leave the reason
 * for a refusal in editOutcome, while removeRows just returns false. Model indexes carry a pointer
 * into the copy, so an index must not be used once the rows have changed.
 */
#include "qt/addresstablemodel.h"

#include "qt/guiutil.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "wallet/wallet.h"

#include <QFont>
#include <QList>

#include <algorithm>

const QString AddressTableModel::Send = "S";
const QString AddressTableModel::Receive = "R";

struct AddressTableEntry {
    enum Type {
        SendingEntry = 0,
        ReceivingEntry = 1,
    };

    Type type;
    QString label;
    QString address;

    AddressTableEntry() : type(SendingEntry) {}
    AddressTableEntry(Type typeIn, const QString& labelIn, const QString& addressIn)
        : type(typeIn), label(labelIn), address(addressIn)
    {
    }
};

// Orders entries by address with QString's own comparison, which goes by character code and not by
// locale, so sorting and searching agree. The mixed overloads let a search take a bare address:
// lower_bound compares entry with key, upper_bound key with entry.
struct AddressTableEntryLessThan {
    bool operator()(const AddressTableEntry& a, const AddressTableEntry& b) const { return a.address < b.address; }
    bool operator()(const AddressTableEntry& a, const QString& b) const { return a.address < b; }
    bool operator()(const QString& a, const AddressTableEntry& b) const { return a < b.address; }
};

class AddressTablePriv
{
public:
    CWallet* wallet;
    // Sorted by address; no two share one.
    QList<AddressTableEntry> entries;
    AddressTableModel* parent;

    AddressTablePriv(CWallet* walletIn, AddressTableModel* parentIn) : wallet(walletIn), parent(parentIn) {}

    // Rebuilds the copy without announcing it to views. That suits the constructor's call, made
    // before a view can hold an index; later, the pointers inside existing indexes would go stale.
    void refreshAddressTable()
    {
        entries.clear();
        {
            LOCK(wallet->cs_wallet);
            entries.reserve((int)wallet->mapAddressBook.size());
            for (const std::pair<const CDestination, std::string>& item : wallet->mapAddressBook) {
                const AddressTableEntry::Type type =
                    IsMine(*wallet, item.first) ? AddressTableEntry::ReceivingEntry : AddressTableEntry::SendingEntry;
                entries.append(AddressTableEntry(type, QString::fromStdString(item.second),
                                                 QString::fromStdString(CVantrelAddress(item.first).ToString())));
            }
        }
        // The wallet's map is ordered by destination and not by address text, so the order that
        // updateEntry's binary searches rely on is made here.
        std::sort(entries.begin(), entries.end(), AddressTableEntryLessThan());
    }

    // Applies one notification to the copy. A status that does not fit the present rows, such as a
    // second deletion, is logged and dropped, and the copy stays as it is.
    void updateEntry(const QString& address, const QString& label, bool isMine, int status)
    {
        QList<AddressTableEntry>::iterator lower =
            std::lower_bound(entries.begin(), entries.end(), address, AddressTableEntryLessThan());
        QList<AddressTableEntry>::iterator upper =
            std::upper_bound(entries.begin(), entries.end(), address, AddressTableEntryLessThan());
        // Taken before any change, since inserting or erasing invalidates the iterators. With
        // addresses A, C and E, a search for C gives 1 and 2, so it is present; a search for D
        // gives 2 and 2, so it is absent and 2 is the row that keeps the order.
        const int lowerIndex = (int)(lower - entries.begin());
        const int upperIndex = (int)(upper - entries.begin());
        const bool inModel = lower != upper;
        const AddressTableEntry::Type newEntryType =
            isMine ? AddressTableEntry::ReceivingEntry : AddressTableEntry::SendingEntry;

        switch (status) {
        case CT_NEW:
            if (inModel) {
                OutputDebugStringF("Warning: AddressTablePriv::updateEntry: Got CT_NOW, but entry is already in model\n");
                break;
            }
            parent->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex);
            entries.insert(lowerIndex, AddressTableEntry(newEntryType, label, address));
            parent->endInsertRows();
            break;
        case CT_UPDATED:
            if (!inModel) {
                OutputDebugStringF(
                    "Warning: AddressTablePriv::updateEntry: Got CT_UPDATED, but entry is not in model\n");
                break;
            }
            // The address, which is the sort key, stays the same, so the row keeps its place.
            lower->type = newEntryType;
            lower->label = label;
            parent->emitDataChanged(lowerIndex);
            break;
        case CT_DELETED:
            if (!inModel) {
                OutputDebugStringF(
                    "Warning: AddressTablePriv::updateEntry: Got CT_DELETED, but entry is not in model\n");
                break;
            }
            // Qt takes the last row as inclusive, while upper is one past the end: for C in the
            // example above this removes rows 1 to 1.
            parent->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
            entries.erase(lower, upper);
            parent->endRemoveRows();
            break;
        }
    }

    int size() const { return entries.size(); }

    AddressTableEntry* index(int idx)
    {
        if (idx >= 0 && idx < entries.size())
            return &entries[idx];
        return nullptr;
    }
};

// addRow asks the parent model to validate addresses and to unlock the wallet, so it needs a
// parent that is not null.
AddressTableModel::AddressTableModel(CWallet* walletIn, WalletModel* parent)
    : QAbstractTableModel(parent), walletModel(parent), wallet(walletIn), priv(nullptr), editOutcome(EditOk)
{
    columns << tr("Label") << tr("Address");
    priv = new AddressTablePriv(wallet, this);
    priv->refreshAddressTable();
}

AddressTableModel::~AddressTableModel()
{
    delete priv;
}

int AddressTableModel::rowCount(const QModelIndex& /*parent*/) const
{
    return priv->size();
}

int AddressTableModel::columnCount(const QModelIndex& /*parent*/) const
{
    return columns.length();
}

QVariant AddressTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const AddressTableEntry* rec = static_cast<const AddressTableEntry*>(index.internalPointer());

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case LabelColumn:
            // The placeholder is for display alone. The edit role returns the real, empty label,
            // so an editor does not start with the placeholder and save it as a label.
            if (rec->label.isEmpty() && role == Qt::DisplayRole)
                return tr("(no label)");
            return rec->label;
        case AddressColumn:
            return rec->address;
        }
    } else if (role == Qt::FontRole) {
        if (index.column() == AddressColumn)
            return GUIUtil::vantrelAddressFont();
        return QFont();
    } else if (role == EntryTypeRole) {
        return rec->type == AddressTableEntry::SendingEntry ? Send : Receive;
    }
    return QVariant();
}

// Checks an edit and passes it to the wallet. The row is not touched, so even after a true result
// data returns the old value until updateEntry has run.
bool AddressTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    const AddressTableEntry* rec = static_cast<const AddressTableEntry*>(index.internalPointer());

    editOutcome = EditOk;
    if (role != Qt::EditRole)
        return false;

    // Held from the checks through to the writes, so no other thread can add the new address
    // between the test for a repeat and the move.
    LOCK(wallet->cs_wallet);
    const CDestination curAddress = CVantrelAddress(rec->address.toStdString()).Get();
    if (index.column() == LabelColumn) {
        if (rec->label == value.toString()) {
            editOutcome = EditNoChange;
            return false;
        }
        wallet->SetAddressBookName(curAddress, value.toString().toStdString());
        return true;
    }
    if (index.column() == AddressColumn) {
        const CDestination newAddress = CVantrelAddress(value.toString().toStdString()).Get();
        if (boost::get<CNoDestination>(&newAddress) != nullptr) {
            editOutcome = EditBadAddress;
            return false;
        }
        // Compares destinations, not texts. This has to come before the test for a repeat, because
        // the entry's own address is in the book and would be reported as one.
        if (newAddress == curAddress) {
            editOutcome = EditNoChange;
            return false;
        }
        if (wallet->mapAddressBook.count(newAddress)) {
            editOutcome = EditRepeatedAddress;
            return false;
        }
        if (rec->type == AddressTableEntry::SendingEntry) {
            // The wallet's label, not the row's: a label written just
            // before (the editor writes label, then address) reaches the
            // row only with its notice, and the move would drop it. Copied
            // first, as it is needed after the old name is gone.
            std::map<CDestination, std::string>::const_iterator mi = wallet->mapAddressBook.find(curAddress);
            const std::string strLabel = mi != wallet->mapAddressBook.end() ? mi->second : rec->label.toStdString();
            // The address is the key of the wallet's map and of the sorted rows, so changing it
            // means removing one entry and adding another, not updating in place.
            wallet->DelAddressBookName(curAddress);
            wallet->SetAddressBookName(newAddress, strLabel);
        }
    }
    return true;
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size())
        return columns[section];
    return QVariant();
}

Qt::ItemFlags AddressTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const AddressTableEntry* rec = static_cast<const AddressTableEntry*>(index.internalPointer());

    Qt::ItemFlags retval = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Own addresses keep their address; a label is free to change.
    if (rec->type == AddressTableEntry::SendingEntry ||
        (rec->type == AddressTableEntry::ReceivingEntry && index.column() == LabelColumn))
        retval |= Qt::ItemIsEditable;
    return retval;
}

// Puts the entry's pointer into the index, where data, setData and flags read it back. A row out
// of range gives an invalid index, which those three test for before they use the pointer.
QModelIndex AddressTableModel::index(int row, int column, const QModelIndex& /*parent*/) const
{
    AddressTableEntry* data = priv->index(row);
    if (data != nullptr)
        return createIndex(row, column, data);
    return QModelIndex();
}

void AddressTableModel::updateEntry(const QString& address, const QString& label, bool isMine, int status)
{
    priv->updateEntry(address, label, isMine, status);
}

QString AddressTableModel::addRow(const QString& type, const QString& label, const QString& address)
{
    const std::string strLabel = label.toStdString();
    std::string strAddress = address.toStdString();

    editOutcome = EditOk;

    if (type == Send) {
        if (!walletModel->validateAddress(address)) {
            editOutcome = EditBadAddress;
            return QString();
        }
        LOCK(wallet->cs_wallet);
        if (wallet->mapAddressBook.count(CVantrelAddress(strAddress).Get())) {
            editOutcome = EditRepeatedAddress;
            return QString();
        }
    } else if (type == Receive) {
        // cs_wallet is not held here: the unlock may show a dialog.
        WalletModel::UnlockContext ctx(walletModel->requestUnlock());
        // ctx has to stay in scope while the key is taken; as a temporary it would be gone before
        // GetKeyFromPool runs.
        if (!ctx.isValid()) {
            editOutcome = EditUnlockFailed;
            return QString();
        }
        CPubKey newKey;
        if (!wallet->GetKeyFromPool(newKey, true)) {
            editOutcome = EditKeyPoolFailed;
            return QString();
        }
        strAddress = CVantrelAddress(newKey.GetID()).ToString();
    } else {
        // An unknown type adds nothing and leaves editOutcome at EditOk, so a caller must look at
        // the returned string too.
        return QString();
    }

    {
        LOCK(wallet->cs_wallet);
        wallet->SetAddressBookName(CVantrelAddress(strAddress).Get(), strLabel);
    }
    return QString::fromStdString(strAddress);
}

// True means that the wallet was asked to delete the entry. The row is still there and goes when
// updateEntry receives CT_DELETED, which is why the begin and end calls for removed rows are made
// there and not here.
bool AddressTableModel::removeRows(int row, int count, const QModelIndex& /*parent*/)
{
    const AddressTableEntry* rec = priv->index(row);
    if (count != 1 || rec == nullptr || rec->type == AddressTableEntry::ReceivingEntry)
        return false;
    LOCK(wallet->cs_wallet);
    wallet->DelAddressBookName(CVantrelAddress(rec->address.toStdString()).Get());
    return true;
}

// Reads the wallet under its lock, so a label just written is found before its row has changed.
QString AddressTableModel::labelForAddress(const QString& address) const
{
    LOCK(wallet->cs_wallet);
    std::map<CDestination, std::string>::const_iterator mi =
        wallet->mapAddressBook.find(CVantrelAddress(address.toStdString()).Get());
    if (mi != wallet->mapAddressBook.end())
        return QString::fromStdString(mi->second);
    return QString();
}

// Walks the rows from 0 and stops at the first hit, which is enough as no two rows share an
// address. The edit role yields the plain address text for this column.
int AddressTableModel::lookupAddress(const QString& address) const
{
    const QModelIndexList lst =
        match(index(0, AddressColumn, QModelIndex()), Qt::EditRole, address, 1, Qt::MatchExactly);
    if (lst.isEmpty())
        return -1;
    return lst.at(0).row();
}

void AddressTableModel::emitDataChanged(int idx)
{
    Q_EMIT dataChanged(index(idx, 0, QModelIndex()), index(idx, columns.length() - 1, QModelIndex()));
}
