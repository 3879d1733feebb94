// The display units of the currency, the one text form of amounts in the
// windows, its parser, and a list model of the units for combo boxes.
#ifndef QUILLMARK_QT_VANTRELUNITS_H
#define QUILLMARK_QT_VANTRELUNITS_H

#include <QAbstractListModel>
#include <QList>
#include <QString>

class VantrelUnits : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit VantrelUnits(QObject* parent = nullptr);

    // Stored and passed as int: the options store the number.
    enum Unit {
        QMR = 0,
        mQMR = 1,
        uQMR = 2,
    };

    static QList<Unit> availableUnits();
    static bool valid(int unit);
    static QString name(int unit);
    // The long name, shown as tool-tip.
    static QString description(int unit);
    // Base units per unit.
    static qint64 factor(int unit);
    // Digits the amount entry allows before the point.
    static int amountDigits(int unit);
    // Digits after the point.
    static int decimals(int unit);
    // The amount in the unit without its name: at least two decimals, no
    // grouping, a minus for negative amounts and, when plus is set, a plus
    // for positive ones. A null text for an invalid unit.
    static QString format(int unit, qint64 amount, bool plus = false);
    static QString formatWithUnit(int unit, qint64 amount, bool plus = false);
    // Locale-neutral decimal text (a dot, no grouping) to base units; false
    // for more decimals than the unit has, more than 18 digits in all, or
    // what the toolkit's integer conversion rejects. val_out may be null.
    static bool parse(int unit, const QString& value, qint64* val_out);

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Unit> unitlist;
};

#endif
