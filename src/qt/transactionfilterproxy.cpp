/*
 * Decides for each source row whether the view sees it, reading the values through the table
 * model's roles. A row must pass type, date, amount and text in turn, and the first failure ends
 * the test. The setters store a criterion and rerun the filter; the row cap is applied afterwards,
 * in rowCount.
 */
#include "qt/transactionfilterproxy.h"

#include "qt/transactiontablemodel.h"

#include <QtGlobal>

#include <algorithm>

const QDateTime TransactionFilterProxy::MIN_DATE = QDateTime::fromTime_t(0);
const QDateTime TransactionFilterProxy::MAX_DATE = QDateTime::fromTime_t(0xFFFFFFFF);

TransactionFilterProxy::TransactionFilterProxy(QObject* parent)
    : QSortFilterProxyModel(parent), dateFrom(MIN_DATE), dateTo(MAX_DATE), addrPrefix(), typeFilter(AllTypes),
      minAmount(0), limitRows(-1), nFrom(MIN_DATE.toSecsSinceEpoch()), nTo(MAX_DATE.toSecsSinceEpoch())
{
}

TransactionFilterProxy::~TransactionFilterProxy() {}

bool TransactionFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);

    const int type = index.data(TransactionTableModel::RecordTypeRole).toInt();
    // A type is a bit position: type 3 gives bit 8, so a mask of 8 shows that type alone and a
    // mask of 0 hides every row. Types must stay within 0 to 31 for the shift to be valid.
    if (!(TYPE(type) & typeFilter))
        return false;
    // The row's Unix time against the range's, both in seconds: a local
    // QDateTime converts through the time-zone rules at every comparison,
    // which costs more than the rest of the filter.
    const qint64 time = sourceModel()
                            ->index(sourceRow, TransactionTableModel::DateColumn, sourceParent)
                            .data(Qt::EditRole)
                            .toLongLong();
    // Both ends of the range are included.
    if (time < nFrom || time > nTo)
        return false;
    const qint64 amount = index.data(TransactionTableModel::RecordAmountRole).toLongLong();
    // The most negative amount has no positive counterpart.
    const quint64 absAmount = amount < 0 ? quint64(0) - quint64(amount) : quint64(amount);
    // A minimum of 0 or less switches the test off; the first condition also keeps a negative
    // minimum from becoming a huge unsigned number.
    if (minAmount > 0 && absAmount < quint64(minAmount))
        return false;
    if (addrPrefix.isEmpty())
        return true;
    const QString address = index.data(TransactionTableModel::RecordAddressRole).toString();
    if (address.contains(addrPrefix, Qt::CaseInsensitive))
        return true;
    const QString label = index.data(TransactionTableModel::RecordLabelRole).toString();
    return label.contains(addrPrefix, Qt::CaseInsensitive);
}

void TransactionFilterProxy::setDateRange(const QDateTime& from, const QDateTime& to)
{
    dateFrom = from;
    dateTo = to;
    // The filter reads only these seconds, so they must change together with the dates and before
    // the rows are filtered again.
    nFrom = from.toSecsSinceEpoch();
    nTo = to.toSecsSinceEpoch();
    invalidateFilter();
}

void TransactionFilterProxy::setAddressPrefix(const QString& prefix)
{
    addrPrefix = prefix;
    invalidateFilter();
}

void TransactionFilterProxy::setTypeFilter(quint32 modes)
{
    typeFilter = modes;
    invalidateFilter();
}

void TransactionFilterProxy::setMinAmount(qint64 minimum)
{
    minAmount = minimum;
    invalidateFilter();
}

void TransactionFilterProxy::setLimit(int limit)
{
    // The cap is no criterion of filterAcceptsRow, so the filter need not run again.
    limitRows = limit;
}

int TransactionFilterProxy::rowCount(const QModelIndex& parent) const
{
    const int count = QSortFilterProxyModel::rowCount(parent);
    // Cuts the end of the proxy's current order: with 20 accepted rows and a cap of 5, the first 5
    // as sorted are reported.
    return limitRows != -1 ? std::min(count, limitRows) : count;
}
