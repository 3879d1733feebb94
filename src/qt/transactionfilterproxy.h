// The filter between the transaction table and a view: a date range, a
// mask of record types, a text that the address or the label must contain,
// a minimum amount, and a cap on the rows reported. The history page and
// the overview's recent list each put one over the same table model.
#ifndef QUILLMARK_QT_TRANSACTIONFILTERPROXY_H
#define QUILLMARK_QT_TRANSACTIONFILTERPROXY_H

#include <QDateTime>
#include <QSortFilterProxyModel>

class TransactionFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TransactionFilterProxy(QObject* parent = nullptr);
    ~TransactionFilterProxy() override;

    // Unix times 0 and 4294967295: the whole range.
    static const QDateTime MIN_DATE;
    static const QDateTime MAX_DATE;
    // Every bit: every type.
    static const quint32 AllTypes = 0xFFFFFFFF;

    // The mask bit of a RecordType.
    static quint32 TYPE(int type) { return 1u << type; }

    // Each stores its value and filters the rows again.
    void setDateRange(const QDateTime& from, const QDateTime& to);
    // Contained anywhere in the address or the label, ignoring case.
    void setAddressPrefix(const QString& addrPrefix);
    void setTypeFilter(quint32 modes);
    // Against the absolute amount.
    void setMinAmount(qint64 minimum);
    // -1: no cap. Takes effect at the next row count.
    void setLimit(int limit);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QDateTime dateFrom;
    QDateTime dateTo;
    QString addrPrefix;
    quint32 typeFilter;
    qint64 minAmount;
    int limitRows;
    // dateFrom and dateTo in Unix seconds.
    qint64 nFrom;
    qint64 nTo;
};

#endif
