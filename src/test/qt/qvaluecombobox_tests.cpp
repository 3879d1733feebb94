/*
 * Checks that the combo box reads and selects entries by the data under its current role, and that
 * a value without a match leaves no entry selected.
 */
#include "qt/qvaluecombobox.h"

#include "test/qt/kit.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(QValueComboBoxTest, ValueIsTheCurrentEntrysDataUnderItsRole)
{
    QValueComboBox combo;
    combo.addItem("first", QVariant("a"));
    combo.addItem("second", QVariant("b"));
    // The same rows carry a second value under another role, so setRole can switch what value()
    // and setValue() look at.
    combo.setItemData(0, QVariant(10), Qt::UserRole + 1);
    combo.setItemData(1, QVariant(20), Qt::UserRole + 1);
    QSignalSpy changed(&combo, SIGNAL(valueChanged()));

    EXPECT_EQ(combo.value(), QVariant("a"));
    combo.setValue(QVariant("b"));
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(changed.count(), 1);

    // The match is exact and minds the case.
    combo.setValue(QVariant("B"));
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_FALSE(combo.value().isValid());
    // Falling to index -1 counts as a change as well.
    EXPECT_EQ(changed.count(), 2);

    combo.setRole(Qt::UserRole + 1);
    combo.setValue(QVariant(10));
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(combo.value(), QVariant(10));
    combo.setValue(QVariant(30));
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_FALSE(combo.value().isValid());
}

} // namespace
