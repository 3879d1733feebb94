/*
 * Checks which widget edits make the mapper emit viewModified(). One model row is mapped to six
 * widgets and loaded, then each widget is changed from code while a signal spy listens. Five edits
 * must be reported and the label's must not. A final submit() shows that reporting and writing
 * back are separate: the label's text reaches the model as well.
 */
#include "qt/monitoreddatamapper.h"

#include "qt/qvaluecombobox.h"
#include "qt/vantrelamountfield.h"
#include "test/qt/kit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>

#include <functional>

#include <gtest/gtest.h>

namespace {

TEST(MonitoredDataMapperTest, ReportsEditsOfWidgetsWithAUserPropertyOnly)
{
    QStandardItemModel model(1, 6);
    model.setData(model.index(0, 0), true);
    model.setData(model.index(0, 1), QString("proxy"));
    model.setData(model.index(0, 2), 9050);
    model.setData(model.index(0, 3), 1);
    model.setData(model.index(0, 4), qint64(100000));
    model.setData(model.index(0, 5), QString("label"));

    QWidget parent;
    QCheckBox* check = new QCheckBox(&parent);
    QLineEdit* line = new QLineEdit(&parent);
    QSpinBox* spin = new QSpinBox(&parent);
    // A spin box stops at 99 by default, which would clamp the port 9050.
    spin->setMaximum(65535);
    QValueComboBox* combo = new QValueComboBox(&parent);
    combo->addItem("zero", 0);
    combo->addItem("one", 1);
    VantrelAmountField* amount = new VantrelAmountField(&parent);
    QLabel* label = new QLabel(&parent);

    MonitoredDataMapper mapper;
    mapper.setModel(&model);
    mapper.addMapping(check, 0);
    mapper.addMapping(line, 1);
    mapper.addMapping(spin, 2);
    mapper.addMapping(combo, 3);
    mapper.addMapping(amount, 4);
    // A label has no user property: mapped by name, it is never monitored.
    mapper.addMapping(label, 5, "text");
    // Loads the widgets before the spy exists, so the changes made by loading are not counted as
    // edits.
    mapper.toFirst();

    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(line->text(), "proxy");
    EXPECT_EQ(spin->value(), 9050);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(amount->value(), 100000);
    EXPECT_EQ(label->text(), "label");

    QSignalSpy modified(&mapper, SIGNAL(viewModified()));
    struct Edit {
        const char* name;
        std::function<void()> edit;
        bool reported;
    };
    // Each new value differs from the loaded one; setting an equal value would emit no change
    // signal and prove nothing.
    const Edit edits[] = {
        {"check box", [&] { check->setChecked(false); }, true},
        {"line edit", [&] { line->setText("other"); }, true},
        {"spin box", [&] { spin->setValue(1080); }, true},
        {"value combo box", [&] { combo->setCurrentIndex(0); }, true},
        {"amount field", [&] { amount->setValue(250000000); }, true},
        {"label", [&] { label->setText("changed"); }, false},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        modified.clear();
        e.edit();
        // Tests for at least one signal, as a single edit may emit several.
        EXPECT_EQ(modified.count() > 0, e.reported);
    }

    // The edits reach the model through the mapper, the label's too.
    mapper.submit();
    // Covers a text, a 64-bit amount and the unmonitored label.
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "other");
    EXPECT_EQ(model.data(model.index(0, 4)).toLongLong(), 250000000);
    EXPECT_EQ(model.data(model.index(0, 5)).toString(), "changed");
}

} // namespace
