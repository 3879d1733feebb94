// The amount entry: a decimal spin box in the chosen display unit beside a
// unit selector. The value crosses in base units, so switching the unit
// keeps the amount and changes only its text.
#ifndef QUILLMARK_QT_VANTRELAMOUNTFIELD_H
#define QUILLMARK_QT_VANTRELAMOUNTFIELD_H

#include <QWidget>

class QDoubleSpinBox;
class QValueComboBox;

class VantrelAmountField : public QWidget
{
    Q_OBJECT
    // Base units; a widget mapper reads and writes it.
    Q_PROPERTY(qint64 value READ value WRITE setValue NOTIFY textChanged USER true)

public:
    explicit VantrelAmountField(QWidget* parent = nullptr);

    // 0 with *ok false when the text does not parse in the active unit.
    qint64 value(bool* ok = nullptr) const;
    void setValue(qint64 value);

    // Not zero and parsable; marks the field accordingly.
    bool validate();
    void setValid(bool valid);

    // Empty, in the first unit.
    void clear();
    void setDisplayUnit(int unit);

    // Puts the spin box after prev in the tab order and returns it, for the
    // next widget of the chain.
    QWidget* setupTabChain(QWidget* prev);

    // Null when the spin box shows nothing.
    QString text() const;
    // Empty text clears the spin box.
    void setText(const QString& text);

Q_SIGNALS:
    void textChanged();

protected:
    // A comma key becomes the decimal point; focus clears the invalid mark.
    bool eventFilter(QObject* object, QEvent* event) override;

private Q_SLOTS:
    void unitChanged(int idx);

private:
    QDoubleSpinBox* spinBox;
    QValueComboBox* unitBox;
    // -1 until the constructor has selected the first unit.
    int activeUnit;
};

#endif
