/*
 * Pairs a decimal spin box with a unit selector and translates between the shown text and an
 * integer amount. Reading parses the text in activeUnit; writing formats in activeUnit and goes
 * through setText. A change of the selector lands in unitChanged, which carries the amount over,
 * so activeUnit must name the unit of the shown text whenever value() or setValue() runs.
 */
#include "qt/vantrelamountfield.h"

#include "qt/guiconstants.h"
#include "qt/qvaluecombobox.h"
#include "qt/vantrelunits.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>

#include <cmath>

VantrelAmountField::VantrelAmountField(QWidget* parent) : QWidget(parent), spinBox(nullptr), unitBox(nullptr), activeUnit(-1)
{
    spinBox = new QDoubleSpinBox(this);
    // Amounts are typed with a dot and no grouping whatever the user's
    // locale, so that the text parses as VantrelUnits::parse reads it.
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    spinBox->setLocale(locale);
    spinBox->setDecimals(8);
    spinBox->installEventFilter(this);
    spinBox->setMaximumWidth(170);
    spinBox->setSingleStep(0.001);

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->addWidget(spinBox);
    unitBox = new QValueComboBox(this);
    unitBox->setModel(new VantrelUnits(this));
    layout->addWidget(unitBox);
    layout->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);

    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(spinBox);

    connect(spinBox, SIGNAL(textChanged(QString)), this, SIGNAL(textChanged()));
    connect(unitBox, SIGNAL(currentIndexChanged(int)), this, SLOT(unitChanged(int)));

    // The selector got its model before the signal was connected, so the first selection is
    // applied by hand. This replaces the -1 in activeUnit and sets decimals, maximum and step.
    unitChanged(unitBox->currentIndex());
}

void VantrelAmountField::setText(const QString& text)
{
    if (text.isEmpty())
        spinBox->clear();
    else
        spinBox->setValue(text.toDouble());
}

void VantrelAmountField::clear()
{
    spinBox->clear();
    unitBox->setCurrentIndex(0);
}

bool VantrelAmountField::validate()
{
    bool valid = true;
    if (spinBox->value() == 0.0)
        valid = false;
    if (valid && !VantrelUnits::parse(activeUnit, text(), nullptr))
        valid = false;
    setValid(valid);
    return valid;
}

void VantrelAmountField::setValid(bool valid)
{
    spinBox->setStyleSheet(valid ? QString() : QString(STYLE_INVALID));
}

QString VantrelAmountField::text() const
{
    if (spinBox->text().isEmpty())
        return QString();
    return spinBox->text();
}

bool VantrelAmountField::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        setValid(true);
    } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        QKeyEvent* keyEvent = static_cast<QKeyEvent*>(event);
        // Press and release are both translated, so the spin box sees a matching pair. The
        // substitute event passes this filter again, but its key is no comma and it goes through.
        // Returning true swallows the original.
        if (keyEvent->key() == Qt::Key_Comma) {
            QKeyEvent periodKeyEvent(event->type(), Qt::Key_Period, keyEvent->modifiers(), ".",
                                     keyEvent->isAutoRepeat(), keyEvent->count());
            QApplication::sendEvent(object, &periodKeyEvent);
            return true;
        }
    }
    return QWidget::eventFilter(object, event);
}

QWidget* VantrelAmountField::setupTabChain(QWidget* prev)
{
    QWidget::setTabOrder(prev, spinBox);
    return spinBox;
}

qint64 VantrelAmountField::value(bool* ok) const
{
    qint64 val_out = 0;
    const bool valid = VantrelUnits::parse(activeUnit, text(), &val_out);
    if (ok)
        *ok = valid;
    return valid ? val_out : 0;
}

void VantrelAmountField::setValue(qint64 value)
{
    setText(VantrelUnits::format(activeUnit, value));
}

void VantrelAmountField::unitChanged(int idx)
{
    unitBox->setToolTip(unitBox->itemData(idx, Qt::ToolTipRole).toString());
    const int newUnit = unitBox->itemData(idx, Qt::UserRole).toInt();

    // The amount is read in the old unit before the switch.
    bool valid = false;
    const qint64 currentValue = value(&valid);

    activeUnit = newUnit;
    spinBox->setDecimals(VantrelUnits::decimals(activeUnit));
    // The largest number that fits the digits: with 8 digits and 2 decimals, 10^8 - 10^-2 =
    // 99999999.99. It reads decimals() back from the box, so setDecimals has to come first.
    spinBox->setMaximum(std::pow(10.0, VantrelUnits::amountDigits(activeUnit)) - std::pow(10.0, -spinBox->decimals()));
    spinBox->setSingleStep(activeUnit == VantrelUnits::uQMR ? 0.01 : 0.001);

    if (valid)
        setValue(currentValue);
    else
        setText("");
    // The text was just rewritten or emptied here, so a mark left by an earlier validate() no
    // longer applies.
    setValid(true);
}

void VantrelAmountField::setDisplayUnit(int newUnit)
{
    unitBox->setValue(newUnit);
}
