/*
 * Checks how VantrelUnits turns amounts counted in base units into decimal text and back, and how
 * it lists its units as a Qt model. Formatting and parsing are each driven by a table of cases
 * with exact expected results, and a further test feeds one into the other in each available unit.
 * The last test reads the model's rows by role, then the fallbacks for an unknown unit. The tests
 * share no state, so they can run in any order.
 */
#include "qt/vantrelunits.h"

#include "test/qt/kit.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// The unit is a plain int, the same type that lets the checks after the table pass numbers that
// are no unit.
struct FormatCase {
    const char* name;
    int unit;
    qint64 amount;
    bool plus;
    QString text;
};

TEST(VantrelUnitsTest, FormatShowsAtLeastTwoDecimalsAndTheSignAsked)
{
    const QString mu = QString::fromUtf8("\xce\xbc");
    // Decimals are trimmed of trailing zeros but kept to two: 120000000 in QMR is 1.20000000 and
    // shows as 1.20. The lowest qint64 has a magnitude one above the largest, so negating it as
    // qint64 would overflow; its two rows pin the digits exactly.
    const FormatCase cases[] = {
        {"zero", VantrelUnits::QMR, 0, false, "0.00"},
        {"zero asks no plus", VantrelUnits::QMR, 0, true, "0.00"},
        {"one", VantrelUnits::QMR, 100000000, false, "1.00"},
        {"one decimal kept", VantrelUnits::QMR, 120000000, false, "1.20"},
        {"all decimals", VantrelUnits::QMR, 123456789, false, "1.23456789"},
        {"plus", VantrelUnits::QMR, 150000000, true, "+1.50"},
        {"minus wins over plus", VantrelUnits::QMR, -5000000, true, "-0.05"},
        {"one base unit", VantrelUnits::QMR, 1, false, "0.00000001"},
        {"milli", VantrelUnits::mQMR, 123, false, "0.00123"},
        {"one milli", VantrelUnits::mQMR, 100000, false, "1.00"},
        {"micro base unit", VantrelUnits::uQMR, 1, false, "0.01"},
        {"micro", VantrelUnits::uQMR, 105, false, "1.05"},
        {"no grouping", VantrelUnits::QMR, 100000000000000LL, false, "1000000.00"},
        {"largest", VantrelUnits::QMR, std::numeric_limits<qint64>::max(), false, "92233720368.54775807"},
        {"most negative", VantrelUnits::QMR, std::numeric_limits<qint64>::min(), false, "-92233720368.54775808"},
        {"most negative in micro", VantrelUnits::uQMR, std::numeric_limits<qint64>::min(), false,
         "-92233720368547758.08"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VantrelUnits::format(c.unit, c.amount, c.plus), c.text);
    }

    // The check is for a null string, which is stricter than an empty one.
    EXPECT_TRUE(VantrelUnits::format(3, 100, false).isNull());
    EXPECT_TRUE(VantrelUnits::format(-1, 100, false).isNull());
    EXPECT_EQ(VantrelUnits::formatWithUnit(VantrelUnits::QMR, 100000000), "1.00 QMR");
    EXPECT_EQ(VantrelUnits::formatWithUnit(VantrelUnits::uQMR, 105), "1.05 " + mu + "QMR");
    // The null amount text adds nothing, so what remains is the separating space and the fallback
    // name.
    EXPECT_EQ(VantrelUnits::formatWithUnit(3, 100), " ???");
}

// For a refused text, amount is 0 to suit the starting value chosen in the loop.
struct ParseCase {
    const char* name;
    int unit;
    QString text;
    bool ok;
    qint64 amount;
};

TEST(VantrelUnitsTest, ParseReadsTheUnitsDecimalsAndRefusesTheRest)
{
    // The limit is on digits once the decimals are filled up, not on overflow: 1234567890 in QMR
    // gains 8 zeros and passes with 18 digits, while 12345678901 makes 19 and is refused, though
    // 1234567890100000000 would fit a qint64.
    const ParseCase cases[] = {
        {"whole", VantrelUnits::QMR, "1", true, 100000000},
        {"decimals", VantrelUnits::QMR, "1.5", true, 150000000},
        {"no whole part", VantrelUnits::QMR, ".5", true, 50000000},
        {"no decimals after the dot", VantrelUnits::QMR, "5.", true, 500000000},
        {"one base unit", VantrelUnits::QMR, "0.00000001", true, 1},
        {"nine decimals", VantrelUnits::QMR, "0.000000001", false, 0},
        {"two dots", VantrelUnits::QMR, "1.2.3", false, 0},
        {"empty", VantrelUnits::QMR, "", false, 0},
        {"18 digits", VantrelUnits::QMR, "1234567890", true, 123456789000000000LL},
        {"19 digits", VantrelUnits::QMR, "12345678901", false, 0},
        {"comma", VantrelUnits::QMR, "1,5", false, 0},
        {"letter", VantrelUnits::QMR, "1x", false, 0},
        {"micro", VantrelUnits::uQMR, "7", true, 700},
        {"three micro decimals", VantrelUnits::uQMR, "1.234", false, 0},
        {"milli", VantrelUnits::mQMR, "1.00001", true, 100001},
        {"invalid unit", 3, "1", false, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed parse leaves what the caller had, or writes the
        // conversion's 0; never a partial amount.
        qint64 amount = c.ok ? -1 : 0;
        // No case expects -1, so a parse that reports success without storing its result fails on
        // the next check.
        EXPECT_EQ(VantrelUnits::parse(c.unit, c.text, &amount), c.ok);
        EXPECT_EQ(amount, c.amount);
        // A null pointer asks only whether the text is valid, and the answer must be the same.
        EXPECT_EQ(VantrelUnits::parse(c.unit, c.text, nullptr), c.ok);
    }
}

TEST(VantrelUnitsTest, FormatAndParseAgreeInEveryUnit)
{
    for (const VantrelUnits::Unit unit : VantrelUnits::availableUnits()) {
        // These amounts have at most 15 digits, within the 18 that parse accepts; the largest
        // qint64 formats to 19 and could not make the round trip.
        for (const qint64 amount : {qint64(0), qint64(100), qint64(123456700), qint64(100000000000000LL)}) {
            SCOPED_TRACE(VantrelUnits::name(unit).toStdString() + " " + std::to_string(amount));
            qint64 parsed = -1;
            ASSERT_TRUE(VantrelUnits::parse(unit, VantrelUnits::format(unit, amount), &parsed));
            EXPECT_EQ(parsed, amount);
        }
    }
}

TEST(VantrelUnitsTest, ModelRowsGiveNameDescriptionAndUnit)
{
    VantrelUnits model;
    // An assertion, since the loop below relies on rows 0 to 2 existing.
    ASSERT_EQ(model.rowCount(QModelIndex()), 3);
    // Whatever the parent, the list has its three rows.
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 3);

    struct Row {
        int unit;
        const char* name;
        const char* description;
    };
    // Array order is the expected row order, because the loop uses one index for both.
    const Row rows[] = {
        {VantrelUnits::QMR, "QMR", "Quillmarks"},
        {VantrelUnits::mQMR, "mQMR", "Milli-Quillmarks (1 / 1,000)"},
        {VantrelUnits::uQMR, "\xce\xbcQMR", "Micro-Quillmarks (1 / 1,000,000)"},
    };
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(rows[row].name);
        const QModelIndex index = model.index(row, 0);
        EXPECT_EQ(model.data(index, Qt::DisplayRole).toString(), QString::fromUtf8(rows[row].name));
        EXPECT_EQ(model.data(index, Qt::EditRole).toString(), QString::fromUtf8(rows[row].name));
        EXPECT_EQ(model.data(index, Qt::ToolTipRole).toString(), QString(rows[row].description));
        // This role carries the unit's number, which lets a view's selection be turned back into a
        // unit.
        EXPECT_EQ(model.data(index, Qt::UserRole), QVariant(rows[row].unit));
        EXPECT_FALSE(model.data(index, Qt::DecorationRole).isValid());
    }
    EXPECT_FALSE(model.data(model.index(3, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());

    EXPECT_EQ(VantrelUnits::name(7), "???");
    EXPECT_EQ(VantrelUnits::description(7), "???");
    // An unknown unit gets the same factor as QMR, where 100000000 base units make 1.00, yet 0
    // decimals, so the two values don't belong together as they do for a real unit.
    EXPECT_EQ(VantrelUnits::factor(7), 100000000);
    EXPECT_EQ(VantrelUnits::decimals(7), 0);
    EXPECT_EQ(VantrelUnits::amountDigits(7), 0);
}

} // namespace
