/*
 * Keeps a flat list of transaction records in step with the wallet and turns them into text,
 * colours and icons for item views. The list is loaded in the constructor and then changed by
 * wallet notifications, which find a transaction's rows by binary search on its id. A view first
 * asks for an index, which may recompute the row's status and stores a pointer to the record; the
 * data call then formats what that pointer shows without looking up the row again. A timer
 * compares the best height with the last one seen and announces changes, so that views come back
 * for fresh indexes.
 */
#include "qt/transactiontablemodel.h"

#include "chain/main.h"
#include "qt/addresstablemodel.h"
#include "qt/guithreadlock.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/transactiondesc.h"
#include "qt/transactionrecord.h"
#include "qt/vantrelunits.h"
#include "qt/walletmodel.h"
#include "support/sync.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "wallet/wallet.h"

#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QTimer>

#include <algorithm>

namespace {

// Indexed by ColumnIndex, so the five entries must stay in the order Status, Date, Type, Address,
// Amount. A new column needs an entry here as well as a title in the constructor, because data and
// headerData read this array without a check of its length.
const int column_alignments[] = {
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
};

// Text of a row that does not count for the balance yet. It is tested first in data, so it wins
// over the red of a negative amount.
const QColor COLOR_UNCONFIRMED(128, 128, 128);
const QColor COLOR_NEGATIVE(255, 0, 0);
// Marks an address without a label, and the address cell of a payment to oneself.
const QColor COLOR_BAREADDRESS(140, 140, 140);
// The three status colours are returned as the decoration itself in place of an icon; a view
// paints a colour decoration as a filled square.
const QColor COLOR_TX_STATUS_OPENUNTILDATE(64, 64, 255);
const QColor COLOR_TX_STATUS_OFFLINE(192, 192, 192);
// The fallback of txStatusDecoration, reached when no case of its switches returned.
const QColor COLOR_TX_STATUS_DANGER(0, 0, 0);

// The records are ordered by transaction id as a 256-bit number.
struct TxLessThan {
    // std::lower_bound calls the comparison with the element first and the searched value second.
    bool operator()(const TransactionRecord& a, const uint256& b) const { return a.hash < b; }
    // std::upper_bound passes them the other way round, so both overloads are needed to search
    // records by a bare id.
    bool operator()(const uint256& a, const TransactionRecord& b) const { return a < b.hash; }
};

} // namespace

// The icons live in a resource file of their own, which a static library
// registers only when asked; every program that shows the table asks here.
// Outside any namespace: the registration function is declared inside.
static void RegisterIcons()
{
    // A function-local static is initialised once, so the registration runs on the first call and
    // later models skip it.
    static const bool fRegistered = [] {
        Q_INIT_RESOURCE(transactions);
        return true;
    }();
    (void)fRegistered;
}

// Holds the records behind the table model and does the work that needs the wallet and its locks.
// It is a friend of the model because the begin and end calls around row changes are protected
// there. The model hands out pointers into its list, so a record must be removed between those
// calls, never silently.
class TransactionTablePriv
{
public:
    // Stores both pointers and loads nothing; the model calls refreshWallet once its columns are
    // set.
    TransactionTablePriv(CWallet* walletIn, TransactionTableModel* parentIn) : wallet(walletIn), parent(parentIn) {}

    CWallet* wallet;
    TransactionTableModel* parent;
    // Ordered by transaction id, with the rows of one transaction side by side in decomposition
    // order. Both binary searches in updateWallet depend on this, so rows may not be appended or
    // sorted in another way.
    QList<TransactionRecord> cachedWallet;
    // A lazy refresh found cs_main busy since the last tick.
    bool fRefreshMissed = false;

    // Rebuilds the list from the whole wallet without announcing any row change. That fits the
    // constructor, where no view is attached yet; a call later on would need a model reset around
    // it.
    void refreshWallet()
    {
        OutputDebugStringF("refreshWallet\n");
        cachedWallet.clear();
        GUIThreadLock lockMain(cs_main);
        LOCK(wallet->cs_wallet);
        // mapWallet iterates in ascending id order, the same order TxLessThan uses, so appending
        // leaves the list sorted without a sort step.
        for (std::map<uint256, CWalletTx>::const_iterator it = wallet->mapWallet.begin(); it != wallet->mapWallet.end();
             ++it) {
            if (TransactionRecord::showTransaction(it->second))
                cachedWallet.append(TransactionRecord::decomposeTransaction(wallet, it->second));
        }
    }

    // The insertion and removal happen after the locks are given back: the
    // views that react to them must not run with the node's locks held, and
    // nothing is served between, so the positions found stay right.
    void updateWallet(const uint256& hash, int status)
    {
        // Brings the rows of one transaction in line with the wallet. Under the locks it notes
        // whether the wallet and the list know the id, corrects the announced status and prepares
        // new records; after them it changes the list. The status passed in is a hint: the switch
        // acts on what was really found, so a repeated or late notification changes nothing.
        OutputDebugStringF("updateWallet %s %i\n", hash.ToString().c_str(), status);
        bool inWallet = false;
        bool inModel = false;
        bool showTransaction = false;
        int lowerIndex = 0;
        int upperIndex = 0;
        QList<TransactionRecord> toInsert;
        {
            GUIThreadLock lockMain(cs_main);
            LOCK(wallet->cs_wallet);
            std::map<uint256, CWalletTx>::const_iterator mi = wallet->mapWallet.find(hash);
            inWallet = mi != wallet->mapWallet.end();
            // The rows of the id are the half-open range from lower to upper. When there are none
            // both point to the place where the id belongs, so lowerIndex serves as the insertion
            // position too. With rows 4, 5 and 6 of this id the indexes are 4 and 7.
            QList<TransactionRecord>::iterator lower =
                std::lower_bound(cachedWallet.begin(), cachedWallet.end(), hash, TxLessThan());
            QList<TransactionRecord>::iterator upper =
                std::upper_bound(cachedWallet.begin(), cachedWallet.end(), hash, TxLessThan());
            lowerIndex = std::distance(cachedWallet.begin(), lower);
            upperIndex = std::distance(cachedWallet.begin(), upper);
            inModel = lower != upper;
            // The order of the operands matters: mi may be dereferenced only when the id was
            // found. A transaction missing from the wallet therefore counts as not shown.
            showTransaction = inWallet && TransactionRecord::showTransaction(mi->second);

            // An update can change whether a transaction is shown at all, for example a coinbase
            // whose block leaves or rejoins the main chain. Such an update is turned into a
            // removal or an insertion here; otherwise the rows would stay stale or never appear.
            if (status == CT_UPDATED) {
                if (showTransaction && !inModel)
                    status = CT_NEW;
                if (!showTransaction && inModel)
                    status = CT_DELETED;
            }
            // Decomposition reads the wallet, so it must be done before the locks go. A
            // transaction that is not to be shown leaves toInsert empty, and the CT_NEW case then
            // changes nothing.
            if (status == CT_NEW && inWallet && !inModel && showTransaction)
                toInsert = TransactionRecord::decomposeTransaction(wallet, mi->second);
        }

        OutputDebugStringF("   inWallet=%i inModel=%i Index=%i-%i showTransaction=%i derivedStatus=%i\n", inWallet,
                           inModel, lowerIndex, upperIndex, showTransaction, status);

        switch (status) {
        case CT_NEW:
            if (inModel) {
                OutputDebugStringF("Warning: updateWallet: Got CT_NEW, but transaction is already in model\n");
                break;
            }
            if (!inWallet) {
                OutputDebugStringF("Warning: updateWallet: Got CT_NEW, but transaction is not in wallet\n");
                break;
            }
            // A transaction can decompose into no rows. Without this test beginInsertRows would
            // get a last row smaller than the first.
            if (!toInsert.isEmpty()) {
                // Qt takes an inclusive range: three records at position 4 announce rows 4 to 6.
                parent->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex + toInsert.size() - 1);
                // The position advances with each record, which keeps the rows of the transaction
                // in output order.
                int insert_idx = lowerIndex;
                for (const TransactionRecord& rec : toInsert)
                    cachedWallet.insert(insert_idx++, rec);
                parent->endInsertRows();
            }
            break;
        case CT_DELETED:
            if (!inModel) {
                OutputDebugStringF("Warning: updateWallet: Got CT_DELETED, but transaction is not in model\n");
                break;
            }
            // upperIndex is one past the last row, while Qt wants the last row itself: indexes 4
            // and 7 announce rows 4 to 6. The erase below takes the half-open form unchanged.
            parent->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
            cachedWallet.erase(cachedWallet.begin() + lowerIndex, cachedWallet.begin() + upperIndex);
            parent->endRemoveRows();
            break;
        case CT_UPDATED:
            // The status shows through the lazy refresh; records are kept.
            break;
        }
    }

    int size() const { return cachedWallet.size(); }

    // Returns the record of a row, or null when the row is out of range, and brings its status up
    // to date on the way. The caller gets a record even when the refresh could not be done; it
    // then carries the status computed earlier. The pointer is into the list and is good only
    // while that record stays in it.
    TransactionRecord* index(int idx)
    {
        if (idx < 0 || idx >= cachedWallet.size())
            return nullptr;
        TransactionRecord* rec = &cachedWallet[idx];
        // The cheap way out for repeated paints at one height: no lock is touched.
        if (!rec->statusUpdateNeeded())
            return rec;
        // Views paint here: no queued call may be served, so the lock is
        // only tried, and a busy lock leaves the row for the next tick.
        TRY_LOCK(cs_main, lockMain);
        if (!lockMain) {
            // Read by updateConfirmations, which then announces the Status column although the
            // height stood still.
            fRefreshMissed = true;
            return rec;
        }
        LOCK(wallet->cs_wallet);
        // The id may have left the wallet while its removal is still queued. The record then keeps
        // its last status until updateWallet takes the row out.
        std::map<uint256, CWalletTx>::const_iterator mi = wallet->mapWallet.find(rec->hash);
        if (mi != wallet->mapWallet.end())
            rec->updateStatus(mi->second);
        return rec;
    }

    // Builds the details text under both locks. It looks the transaction up by id rather than by
    // record, and a null string tells the caller that the wallet no longer has it.
    QString describe(const uint256& hash)
    {
        GUIThreadLock lockMain(cs_main);
        LOCK(wallet->cs_wallet);
        std::map<uint256, CWalletTx>::iterator mi = wallet->mapWallet.find(hash);
        if (mi == wallet->mapWallet.end())
            return QString();
        return TransactionDesc::toHTML(wallet, mi->second);
    }
};

// The private part only stores the pointer to this half-built model, so passing it from the
// initialiser list is fine. A cached height of 0 makes the first tick at any other height announce
// the rows.
TransactionTableModel::TransactionTableModel(CWallet* walletIn, WalletModel* parent)
    : QAbstractTableModel(parent), wallet(walletIn), walletModel(parent), priv(new TransactionTablePriv(walletIn, this)),
      cachedNumBlocks(0)
{
    RegisterIcons();
    // The status column has an empty title. The length of this list is also what columnCount,
    // index and headerData take as the number of columns.
    columns << QString() << tr("Date") << tr("Type") << tr("Address") << tr("Amount");
    priv->refreshWallet();

    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(updateConfirmations()));
    // The height is polled four times a second, so several blocks that arrive within one interval
    // cause one announcement instead of one per block.
    timer->start(250);

    // The options model is dereferenced here, so the parent must already have it when this model
    // is built.
    connect(walletModel->getOptionsModel(), SIGNAL(displayUnitChanged(int)), this, SLOT(updateDisplayUnit()));
}

TransactionTableModel::~TransactionTableModel()
{
    // The private part is not a QObject and has no Qt parent, so it is deleted by hand; the timer
    // is a child of this model and goes with it.
    delete priv;
}

// Turns the hex id, a form that can travel through a queued call, back into a number and lets
// updateWallet decide what changes.
void TransactionTableModel::updateTransaction(const QString& hash, int status)
{
    uint256 updated;
    updated.SetHex(hash.toStdString());
    priv->updateWallet(updated, status);
}

// Announces cells whose status may be out of date. It computes no status itself: views that
// repaint ask for new indexes, and that request refreshes the rows they show. Rows out of sight
// cost nothing until a view or proxy asks for them.
void TransactionTableModel::updateConfirmations()
{
    // One read into a local, so that the height compared and the height remembered are the same
    // even if a block arrives in between.
    const int nHeight = nBestHeight;
    const bool fHeightMoved = nHeight != cachedNumBlocks;
    if (!fHeightMoved && !priv->fRefreshMissed)
        return;
    cachedNumBlocks = nHeight;
    // Cleared before the signal, because views and proxies may ask for rows while it is being
    // emitted. If cs_main is busy again the flag is set anew and survives to the next tick;
    // clearing it afterwards would lose that miss.
    priv->fRefreshMissed = false;
    const int last = priv->size() - 1;
    // With an empty list there is no first or last record to point at.
    if (last < 0)
        return;
    // createIndex, not index: the announcement itself refreshes nothing.
    Q_EMIT dataChanged(createIndex(0, StatusColumn, &priv->cachedWallet[0]),
                       createIndex(last, StatusColumn, &priv->cachedWallet[last]));
    // A tick caused by a missed refresh alone stops at the Status column; the Address column is
    // announced when the height really changed.
    if (fHeightMoved)
        Q_EMIT dataChanged(createIndex(0, AddressColumn, &priv->cachedWallet[0]),
                           createIndex(last, AddressColumn, &priv->cachedWallet[last]));
}

// Records hold plain amounts and are formatted on request, so a new unit needs no recalculation,
// just a repaint of the Amount column.
void TransactionTableModel::updateDisplayUnit()
{
    const int last = priv->size() - 1;
    if (last < 0)
        return;
    Q_EMIT dataChanged(createIndex(0, AmountColumn, &priv->cachedWallet[0]),
                       createIndex(last, AmountColumn, &priv->cachedWallet[last]));
}

int TransactionTableModel::rowCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return priv->size();
}

int TransactionTableModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return columns.length();
}

// First the state of the transaction, then, for a mined row, a second line on the maturity of its
// coins. With 30 confirmations and 90 blocks to go the first line says it is confirmed and the
// second that the balance matures in 90 more blocks.
QString TransactionTableModel::formatTxStatus(const TransactionRecord* wtx) const
{
    QString status;
    switch (wtx->status.status) {
    case OpenByBlock:
        // The count goes in as the number argument of tr, which fills %n and lets a translation
        // choose the plural form.
        status = tr("Open for %n more block(s)", "", (int)wtx->status.open_for);
        break;
    case OpenByDate:
        status = tr("Open until %1").arg(GUIUtil::dateTimeStr((qint64)wtx->status.open_for));
        break;
    case StatusOffline:
        status = tr("Offline (%1 confirmations)").arg(wtx->status.depth);
        break;
    case StatusUnconfirmed:
        status = tr("Unconfirmed (%1 of %2 confirmations)").arg(wtx->status.depth).arg(RecommendedNumConfirmations);
        break;
    case StatusConfirmed:
        status = tr("Confirmed (%1 confirmations)").arg(wtx->status.depth);
        break;
    }
    if (wtx->type == TxMined) {
        switch (wtx->status.maturity) {
        case MaturityPending:
            status += "\n" + tr("Mined balance will be available when it matures in %n more block(s)", "",
                                wtx->status.matures_in);
            break;
        case MaturityAtRisk:
            status += "\n" + tr("This block was not received by any other nodes and will probably not be accepted!");
            break;
        case MaturityRejected:
            status += "\n" + tr("Generated but not accepted");
            break;
        // A matured coinbase needs no second line.
        case MaturityDone:
            break;
        }
    }
    return status;
}

QString TransactionTableModel::formatTxDate(const TransactionRecord* wtx) const
{
    // A time of 0 stands for an unknown time and gives an empty cell rather than the start of
    // 1970.
    if (wtx->time)
        return GUIUtil::dateTimeStr((qint64)wtx->time);
    return QString();
}

// Joins label and address. For the label Shop and the address abc the result is "Shop (abc)" in a
// tool-tip or when the option shows addresses, and the label alone, followed by a space,
// otherwise. Without a label it is "(abc)" whatever the option says, so that the cell is never
// blank for a known address.
QString TransactionTableModel::lookupAddress(const std::string& address, bool tooltip) const
{
    const QString label = walletModel->getAddressTableModel()->labelForAddress(QString::fromStdString(address));
    QString description;
    if (!label.isEmpty())
        description += label + QString(" ");
    if (label.isEmpty() || walletModel->getOptionsModel()->getDisplayAddresses() || tooltip)
        description += QString("(") + QString::fromStdString(address) + QString(")");
    return description;
}

// Also the sort key of the Type column and the text of the export, so rows sort by the translated
// words. A mixed transaction has no type text.
QString TransactionTableModel::formatTxType(const TransactionRecord* wtx) const
{
    switch (wtx->type) {
    case TxReceivedWithAddress:
        return tr("Received with");
    case TxReceivedFromOther:
        return tr("Received from");
    case TxSentToAddress:
    case TxSentToOther:
        return tr("Sent to");
    case TxToSelf:
        return tr("Payment to yourself");
    case TxMined:
        return tr("Mined");
    case TxOther:
        break;
    }
    return QString();
}

// Returns the cached icon for a resource path, reading it on the first request. QIcon shares its
// data, so the copy handed back is cheap.
QIcon TransactionTableModel::resourceIcon(const QString& name) const
{
    auto it = icons.find(name);
    if (it == icons.end())
        it = icons.insert(name, QIcon(name));
    return *it;
}

// Arrow by direction. Payments to oneself and mixed transactions have no single direction and
// share the last icon.
QVariant TransactionTableModel::txAddressDecoration(const TransactionRecord* wtx) const
{
    switch (wtx->type) {
    case TxMined:
        return resourceIcon(":/icons/tx_mined.svg");
    case TxReceivedWithAddress:
    case TxReceivedFromOther:
        return resourceIcon(":/icons/tx_input.svg");
    case TxSentToAddress:
    case TxSentToOther:
        return resourceIcon(":/icons/tx_output.svg");
    case TxToSelf:
    case TxOther:
        break;
    }
    return resourceIcon(":/icons/tx_inout.svg");
}

// Rows without a proper address show the stored text as it is, with no look-up in the address
// book. The tooltip flag matters only to rows that go through lookupAddress, where it forces the
// address to be added.
QString TransactionTableModel::formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const
{
    switch (wtx->type) {
    case TxReceivedFromOther:
    case TxSentToOther:
        return QString::fromStdString(wtx->address);
    case TxReceivedWithAddress:
    case TxSentToAddress:
    case TxMined:
        return lookupAddress(wtx->address, tooltip);
    case TxToSelf:
    case TxOther:
        break;
    }
    return tr("(n/a)");
}

// An invalid variant means no colour of its own, so the view uses its normal text colour. It is
// asked only for rows that count for the balance, since data returns the unconfirmed grey before.
QVariant TransactionTableModel::addressColor(const TransactionRecord* wtx) const
{
    switch (wtx->type) {
    case TxReceivedWithAddress:
    case TxSentToAddress:
    case TxMined: {
        const QString label =
            walletModel->getAddressTableModel()->labelForAddress(QString::fromStdString(wtx->address));
        if (label.isEmpty())
            return COLOR_BAREADDRESS;
        break;
    }
    case TxToSelf:
        return COLOR_BAREADDRESS;
    default:
        break;
    }
    return QVariant();
}

// The net amount is a plain sum because debit is already negative: credit 0 and debit -150 give
// -150. Brackets mark an amount that cannot be counted on yet, either unconfirmed or mined and not
// mature.
QString TransactionTableModel::formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed) const
{
    QString str = VantrelUnits::format(walletModel->getOptionsModel()->getDisplayUnit(), wtx->credit + wtx->debit);
    if (showUnconfirmed && (!wtx->status.confirmed || wtx->status.maturity != MaturityDone))
        str = QString("[") + str + QString("]");
    return str;
}

// Returns either an icon or a colour, both valid decorations. Mined rows go by maturity and the
// others by the state of the transaction, as a coinbase can have many confirmations and still be
// unspendable.
QVariant TransactionTableModel::txStatusDecoration(const TransactionRecord* wtx) const
{
    if (wtx->type == TxMined) {
        switch (wtx->status.maturity) {
        case MaturityPending: {
            // A pending row is in the main chain with blocks still to go, so
            // the sum is positive; a record never computed is not pending.
            const int64 total = wtx->status.depth + wtx->status.matures_in;
            // Keeps the division below from a zero divisor and the icon number from dropping under
            // 1.
            if (total <= 0 || wtx->status.depth < 0)
                return resourceIcon(":/icons/transaction_0.svg");
            // Maps progress to icons 1 to 4 by integer division. Depth 30 with 90 blocks to go
            // gives 30 * 4 / 120 + 1 = 2; depth 119 with 1 to go gives 476 / 120 + 1 = 4.
            return resourceIcon(QString(":/icons/transaction_%1.svg").arg(wtx->status.depth * 4 / total + 1));
        }
        case MaturityDone:
            return resourceIcon(":/icons/transaction_confirmed.svg");
        case MaturityAtRisk:
        case MaturityRejected:
            return resourceIcon(":/icons/transaction_0.svg");
        }
    } else {
        switch (wtx->status.status) {
        case OpenByBlock:
        case OpenByDate:
            return COLOR_TX_STATUS_OPENUNTILDATE;
        case StatusOffline:
            return COLOR_TX_STATUS_OFFLINE;
        case StatusUnconfirmed:
            switch (wtx->status.depth) {
            case 0:
                return resourceIcon(":/icons/transaction_0.svg");
            case 1:
                return resourceIcon(":/icons/transaction_1.svg");
            case 2:
                return resourceIcon(":/icons/transaction_2.svg");
            case 3:
                return resourceIcon(":/icons/transaction_3.svg");
            case 4:
                return resourceIcon(":/icons/transaction_4.svg");
            default:
                return resourceIcon(":/icons/transaction_5.svg");
            }
        case StatusConfirmed:
            return resourceIcon(":/icons/transaction_confirmed.svg");
        }
    }
    return COLOR_TX_STATUS_DANGER;
}

// Status and type go on separate lines, followed by the address for payments sent or received. The
// address is asked for in its tool-tip form, so it appears even when the option hides it. Escaping
// comes last, over the whole text, so that later additions to the string are covered as well.
QString TransactionTableModel::formatTooltip(const TransactionRecord* rec) const
{
    QString tooltip = formatTxStatus(rec) + QString("\n") + formatTxType(rec);
    if (rec->type == TxReceivedFromOther || rec->type == TxSentToOther || rec->type == TxReceivedWithAddress ||
        rec->type == TxSentToAddress)
        tooltip += QString(" ") + formatTxToAddress(rec, true);
    // Labels come from outside: shown as typed, never as markup.
    return "<qt>" + GUIUtil::HtmlEscape(tooltip, true) + "</qt>";
}

// Answers from the record that the index carries. Standard roles depend on the column and fall
// through to an empty variant where a column has nothing to say; the roles of RoleIndex ignore the
// column, which is why callers may ask for them on column 0.
QVariant TransactionTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const TransactionRecord* rec = static_cast<const TransactionRecord*>(index.internalPointer());

    switch (role) {
    case Qt::DecorationRole:
        switch (index.column()) {
        case StatusColumn:
            return txStatusDecoration(rec);
        case AddressColumn:
            return txAddressDecoration(rec);
        }
        break;
    case Qt::DisplayRole:
        switch (index.column()) {
        case DateColumn:
            return formatTxDate(rec);
        case TypeColumn:
            return formatTxType(rec);
        case AddressColumn:
            return formatTxToAddress(rec, false);
        case AmountColumn:
            return formatTxAmount(rec, true);
        }
        break;
    case Qt::EditRole:
        // For sorting.
        switch (index.column()) {
        case StatusColumn:
            // The sort key has zero-padded numbers, so comparing the text gives the numeric order
            // of heights and times.
            return QString::fromStdString(rec->status.sortKey);
        case DateColumn:
            // Sorting uses the raw seconds and, further down, the raw amount; the display strings
            // would sort as text, with 10 before 9.
            return (qint64)rec->time;
        case TypeColumn:
            return formatTxType(rec);
        case AddressColumn:
            // The full form with the address, so that the order and searches do not depend on the
            // option that hides addresses.
            return formatTxToAddress(rec, true);
        case AmountColumn:
            return (qint64)(rec->credit + rec->debit);
        }
        break;
    case Qt::ToolTipRole:
        return formatTooltip(rec);
    case Qt::TextAlignmentRole:
        return column_alignments[index.column()];
    case Qt::ForegroundRole:
        // The order of the tests is the priority: unconfirmed grey, then red for a negative
        // amount, then the address colour.
        if (!rec->status.confirmed)
            return COLOR_UNCONFIRMED;
        if (index.column() == AmountColumn && (rec->credit + rec->debit) < 0)
            return COLOR_NEGATIVE;
        if (index.column() == AddressColumn)
            return addressColor(rec);
        break;
    case RecordTypeRole:
        return (int)rec->type;
    case RecordDateRole:
        return QDateTime::fromTime_t((uint)rec->time);
    case DetailsHtmlRole: {
        // A copy: the lock may serve queued updates that move the rows.
        const uint256 hash = rec->hash;
        // The record must not be touched after this call, since the row may be gone by the time it
        // returns.
        return priv->describe(hash);
    }
    case RecordAddressRole:
        return QString::fromStdString(rec->address);
    case RecordLabelRole:
        return walletModel->getAddressTableModel()->labelForAddress(QString::fromStdString(rec->address));
    case RecordAmountRole:
        return (qint64)(rec->credit + rec->debit);
    case RecordTxIdRole:
        return QString::fromStdString(rec->getTxID());
    case RecordConfirmedRole:
        // Confirmation alone is not enough for a coinbase; its output must be mature too.
        return rec->status.confirmed && (rec->type != TxMined || rec->status.maturity == MaturityDone);
    case AmountTextRole:
        // Without the brackets the text is a plain number, fit for copying and for the export.
        return formatTxAmount(rec, false);
    }
    return QVariant();
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range check covers both the titles and the alignment array, which have the same length.
    if (orientation != Qt::Horizontal || section < 0 || section >= columns.size())
        return QVariant();
    if (role == Qt::DisplayRole)
        return columns[section];
    if (role == Qt::TextAlignmentRole)
        return column_alignments[section];
    if (role == Qt::ToolTipRole) {
        switch (section) {
        case StatusColumn:
            return tr("Transaction status. Hover over this field to show number of confirmations.");
        case DateColumn:
            return tr("Date and time that the transaction was received.");
        case TypeColumn:
            return tr("Type of transaction.");
        case AddressColumn:
            return tr("Destination address of transaction.");
        case AmountColumn:
            return tr("Amount removed from or added to balance.");
        }
    }
    return QVariant();
}

// Views and proxies get their indexes here, and this is where the lazy refresh happens. The
// record's address becomes the internal pointer that data casts back, so an index must not be kept
// across the removal of its row.
QModelIndex TransactionTableModel::index(int row, int column, const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    if (column < 0 || column >= columns.size())
        return QModelIndex();
    // Checks the row; a null record becomes an invalid index.
    TransactionRecord* data = priv->index(row);
    if (data)
        return createIndex(row, column, data);
    return QModelIndex();
}
