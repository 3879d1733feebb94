/*
 * Converts amounts between base units and decimal text in integer arithmetic alone, and lists the
 * units for combo boxes. format and parse both take their scale from factor and decimals, and the
 * two tables have to agree: each valid unit's factor is ten to the power of its decimals, or parse
 * would not read back what format wrote. Units travel as plain int, so the lookups have an answer
 * for numbers outside the enum, while format and parse refuse them.
 */
#include "qt/vantrelunits.h"

#include <QStringList>

VantrelUnits::VantrelUnits(QObject* parent) : QAbstractListModel(parent), unitlist(availableUnits()) {}

QList<VantrelUnits::Unit> VantrelUnits::availableUnits()
{
    return QList<Unit>() << QMR << mQMR << uQMR;
}

bool VantrelUnits::valid(int unit)
{
    return unit == QMR || unit == mQMR || unit == uQMR;
}

QString VantrelUnits::name(int unit)
{
    switch (unit) {
    case QMR: return QString("QMR");
    case mQMR: return QString("mQMR");
    case uQMR: return QString::fromUtf8("\xce\xbcQMR");
    default: return QString("???");
    }
}

QString VantrelUnits::description(int unit)
{
    switch (unit) {
    case QMR: return QString("Quillmarks");
    case mQMR: return QString("Milli-Quillmarks (1 / 1,000)");
    case uQMR: return QString("Micro-Quillmarks (1 / 1,000,000)");
    default: return QString("???");
    }
}

qint64 VantrelUnits::factor(int unit)
{
    switch (unit) {
    case mQMR: return 100000;
    case uQMR: return 100;
    // An unknown unit gets the factor of QMR, so a divisor taken from here is never zero.
    default: return 100000000;
    }
}

// Together with decimals each valid unit comes to 16 digits: 8 + 8, 11 + 5 and 14 + 2.
int VantrelUnits::amountDigits(int unit)
{
    switch (unit) {
    case QMR: return 8;
    case mQMR: return 11;
    case uQMR: return 14;
    default: return 0;
    }
}

int VantrelUnits::decimals(int unit)
{
    switch (unit) {
    case QMR: return 8;
    case mQMR: return 5;
    case uQMR: return 2;
    default: return 0;
    }
}

QString VantrelUnits::format(int unit, qint64 amount, bool plus)
{
    if (!valid(unit))
        return QString();
    // The magnitude in unsigned arithmetic: the most negative amount has no
    // positive counterpart in 64 signed bits.
    const quint64 n_abs = amount < 0 ? quint64(0) - quint64(amount) : quint64(amount);
    const quint64 coin = quint64(factor(unit));
    const int num_decimals = decimals(unit);
    QString quotient_str = QString::number(n_abs / coin);
    // The padding restores leading zeros: 5 base units in uQMR leave the remainder 5, which must
    // become 05 to read 0.05 and not 0.5.
    QString remainder_str = QString::number(n_abs % coin).rightJustified(num_decimals, '0');

    // At least two decimals stay.
    int nTrim = 0;
    // Stopping at index 2 keeps two digits: 23450000 becomes 2345, 00000000 becomes 00, and the
    // two digits of uQMR stay as they are.
    for (int i = remainder_str.size() - 1; i >= 2 && remainder_str.at(i) == '0'; --i)
        ++nTrim;
    remainder_str.chop(nTrim);

    // The sign is put on the text because a quotient of 0 cannot carry it: -5 in uQMR is -0.05.
    if (amount < 0)
        quotient_str.insert(0, '-');
    else if (plus && amount > 0)
        quotient_str.insert(0, '+');
    return quotient_str + QString(".") + remainder_str;
}

QString VantrelUnits::formatWithUnit(int unit, qint64 amount, bool plus)
{
    return format(unit, amount, plus) + QString(" ") + name(unit);
}

bool VantrelUnits::parse(int unit, const QString& value, qint64* val_out)
{
    if (!valid(unit) || value.isEmpty())
        return false;
    const int num_decimals = decimals(unit);
    const QStringList parts = value.split(".");
    if (parts.size() > 2)
        return false;
    const QString whole = parts[0];
    const QString decimals = parts.size() > 1 ? parts[1] : QString();
    if (decimals.size() > num_decimals)
        return false;
    // Filled up to the unit's width, the joined digits count base units: 1.5 in mQMR gives 1 and
    // 50000, so 150000.
    const QString str = whole + decimals.leftJustified(num_decimals, '0');
    // 18 digits always fit in a signed 64-bit count.
    if (str.size() > 18)
        return false;
    bool ok = false;
    const qint64 retvalue = str.toLongLong(&ok);
    // A failed conversion stores 0 here; the earlier returns leave the target untouched.
    if (val_out)
        *val_out = retvalue;
    return ok;
}

int VantrelUnits::rowCount(const QModelIndex& parent) const
{
    return unitlist.size();
}

QVariant VantrelUnits::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and ends here too.
    if (row < 0 || row >= unitlist.size())
        return QVariant();
    const Unit unit = unitlist.at(row);
    switch (role) {
    case Qt::EditRole:
    case Qt::DisplayRole: return QVariant(name(unit));
    case Qt::ToolTipRole: return QVariant(description(unit));
    case Qt::UserRole: return QVariant(static_cast<int>(unit));
    }
    return QVariant();
}
