/*
 * Drives the amount entry through its two inner widgets, a spin box for the number and a combo box
 * for the unit, and compares what they show with value(), which counts base units. One whole unit
 * is 100000000 base units, so "1.5" reads as 150000000. The tests follow an amount through typing,
 * unit switches and setValue(), then check how text that is no payable amount gets marked and how
 * the mark goes away. The last test repeats the basics under a locale with a decimal comma.
 */
#include "qt/vantrelamountfield.h"

#include "qt/qvaluecombobox.h"
#include "qt/vantrelunits.h"
#include "test/qt/kit.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const char STYLE_INVALID[] = "background:#FF8080";

class VantrelAmountFieldTest : public ::testing::Test
{
protected:
    // Must stay the first member: the two pointers below are initialised from it, in order of
    // declaration. It owns both widgets, so they are never deleted here.
    VantrelAmountField field;
    QDoubleSpinBox* spinBox = field.findChild<QDoubleSpinBox*>();
    QValueComboBox* unitBox = field.findChild<QValueComboBox*>();

    // What the user sees in the entry.
    QString Shown() const { return spinBox->text(); }
    // Text put into the entry as it is, past the spin box's own checks.
    void Force(const QString& text) { spinBox->findChild<QLineEdit*>()->setText(text); }
};

TEST_F(VantrelAmountFieldTest, StartsEmptyInWholeUnitsAndValid)
{
    ASSERT_NE(spinBox, nullptr);
    ASSERT_NE(unitBox, nullptr);
    EXPECT_TRUE(field.text().isNull());
    EXPECT_EQ(unitBox->value(), QVariant(int(VantrelUnits::QMR)));
    EXPECT_EQ(spinBox->decimals(), 8);
    EXPECT_EQ(unitBox->toolTip(), "Quillmarks");
    EXPECT_TRUE(spinBox->styleSheet().isEmpty());
    // Starts as true, so the false below can only have been written by value().
    bool ok = true;
    EXPECT_EQ(field.value(&ok), 0);
    EXPECT_FALSE(ok);
}

TEST_F(VantrelAmountFieldTest, UnitSwitchKeepsTheAmountInBaseUnits)
{
    QTest::keyClicks(spinBox, "1.5");
    ASSERT_EQ(field.value(), 150000000);

    struct Step {
        int unit;
        const char* shown;
        const char* tooltip;
    };
    // The rows run on one after another, each converting what the one before left. The digits stay
    // and the point moves: 1.5 with 8 decimals, 1500 with 5, 1500000 with 2. The last row returns
    // to the first unit, which shows that the round trip loses nothing.
    const Step steps[] = {
        {VantrelUnits::mQMR, "1500.00000", "Milli-Quillmarks (1 / 1,000)"},
        {VantrelUnits::uQMR, "1500000.00", "Micro-Quillmarks (1 / 1,000,000)"},
        {VantrelUnits::QMR, "1.50000000", "Quillmarks"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(VantrelUnits::name(step.unit).toStdString());
        field.setDisplayUnit(step.unit);
        EXPECT_EQ(Shown(), step.shown);
        EXPECT_EQ(field.value(), 150000000);
        EXPECT_EQ(spinBox->decimals(), VantrelUnits::decimals(step.unit));
        EXPECT_EQ(unitBox->toolTip(), step.tooltip);
    }

    // Empty stays empty: no unit switch makes an amount out of nothing.
    field.clear();
    EXPECT_TRUE(field.text().isNull());
    EXPECT_EQ(unitBox->currentIndex(), 0);
    // The field is in QMR after the steps above, so starting with mQMR makes each of the three a
    // real change of unit.
    for (const int unit : {int(VantrelUnits::mQMR), int(VantrelUnits::uQMR), int(VantrelUnits::QMR)}) {
        field.setDisplayUnit(unit);
        EXPECT_TRUE(field.text().isNull()) << VantrelUnits::name(unit).toStdString();
    }
}

TEST_F(VantrelAmountFieldTest, UnitSwitchSetsTheLimitsOfTheUnit)
{
    struct Limits {
        int unit;
        double maximum;
        double step;
    };
    // The three maxima are the same sixteen nines, 9999999999999999 base units, with the point
    // moved. The steps differ in base units: 0.001 QMR is 100000, 0.001 mQMR is 100 and 0.01 uQMR
    // is 1, the smallest step its two decimals can show.
    const Limits limits[] = {
        {VantrelUnits::QMR, 99999999.99999999, 0.001},
        {VantrelUnits::mQMR, 99999999999.99999, 0.001},
        {VantrelUnits::uQMR, 99999999999999.99, 0.01},
    };
    for (const Limits& l : limits) {
        SCOPED_TRACE(VantrelUnits::name(l.unit).toStdString());
        field.setDisplayUnit(l.unit);
        EXPECT_DOUBLE_EQ(spinBox->maximum(), l.maximum);
        EXPECT_DOUBLE_EQ(spinBox->singleStep(), l.step);
        EXPECT_EQ(spinBox->minimum(), 0.0);
    }
}

TEST_F(VantrelAmountFieldTest, TypedCommaIsTheDecimalPoint)
{
    QTest::keyClicks(spinBox, "1,5");
    EXPECT_EQ(field.text(), "1.5");
    EXPECT_EQ(field.value(), 150000000);
}

TEST_F(VantrelAmountFieldTest, SetValueShowsTheAmountAndGivesItBack)
{
    // From the smallest amount, through one that fills all eight decimals (1.23456789), to both
    // sides of a new leading digit: 999999.99999999 and 1000000.
    for (const qint64 amount : {qint64(1), qint64(123456789), qint64(99999999999999LL), qint64(100000000000000LL)}) {
        SCOPED_TRACE(amount);
        field.setValue(amount);
        bool ok = false;
        EXPECT_EQ(field.value(&ok), amount);
        EXPECT_TRUE(ok);
    }
    field.setValue(100000000000000LL);
    EXPECT_EQ(Shown(), "1000000.00000000");
}

TEST_F(VantrelAmountFieldTest, ValidateMarksWhatCannotBePaidAndFocusClearsTheMark)
{
    struct Case {
        const char* name;
        QString text;
        bool valid;
    };
    // "1,5" fails here although the typing test accepts it: the comma becomes a dot when its key
    // is pressed, and Force() presses no key.
    const Case cases[] = {
        {"empty", "", false},
        {"zero", "0", false},
        {"an amount", "1.5", true},
        {"comma that was not typed", "1,5", false},
        {"two dots", "1.2.3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field.clear();
        Force(c.text);
        EXPECT_EQ(field.validate(), c.valid);
        EXPECT_EQ(spinBox->styleSheet(), c.valid ? QString() : QString(STYLE_INVALID));
        if (!c.valid) {
            // Bad text loses nothing and reads as no amount.
            bool ok = true;
            EXPECT_EQ(field.value(&ok), 0);
            // Zero is the one refused text that still parses, so value() reports success with 0
            // while validate() says no.
            EXPECT_EQ(ok, c.text == "0");
            EXPECT_EQ(field.text(), c.text.isEmpty() ? QString() : c.text);
            QFocusEvent focus(QEvent::FocusIn);
            QApplication::sendEvent(spinBox, &focus);
            EXPECT_TRUE(spinBox->styleSheet().isEmpty());
        }
    }

    // A unit switch clears the mark as well.
    field.setValid(false);
    field.setDisplayUnit(VantrelUnits::mQMR);
    EXPECT_TRUE(spinBox->styleSheet().isEmpty());
}

TEST(VantrelAmountFieldLocaleTest, AmountsUseTheDotWhateverTheLocale)
{
    // Takes a copy of the current default locale, put back at the end. German writes 1.234,56, so
    // both separators have the opposite meaning there.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        // Built after the default changed, so that the field starts its life under the German
        // locale, and destroyed by the inner block before the old locale returns.
        VantrelAmountField field;
        QDoubleSpinBox* spinBox = field.findChild<QDoubleSpinBox*>();
        field.setValue(123456789000LL);
        EXPECT_EQ(spinBox->text(), "1234.56789000");
        EXPECT_EQ(field.value(), 123456789000LL);
        field.clear();
        QTest::keyClicks(spinBox, "2,25");
        EXPECT_EQ(field.text(), "2.25");
        EXPECT_EQ(field.value(), 225000000);
    }
    QLocale::setDefault(saved);
}

} // namespace
