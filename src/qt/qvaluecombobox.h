// A combo box whose value is the current entry's data under one role.
#ifndef QUILLMARK_QT_QVALUECOMBOBOX_H
#define QUILLMARK_QT_QVALUECOMBOBOX_H

#include <QComboBox>
#include <QVariant>

class QValueComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit QValueComboBox(QWidget* parent = nullptr);

    // Empty when no entry is current.
    QVariant value() const;
    // No entry is current when none holds the value.
    void setValue(const QVariant& value);
    void setRole(int role);

Q_SIGNALS:
    void valueChanged();

private Q_SLOTS:
    void handleSelectionChanged(int idx);

private:
    int role;
};

#endif
