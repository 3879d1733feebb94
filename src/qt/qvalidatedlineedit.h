// A line edit that its owner can mark invalid; the mark goes at the user's
// next edit or focus.
#ifndef QUILLMARK_QT_QVALIDATEDLINEEDIT_H
#define QUILLMARK_QT_QVALIDATEDLINEEDIT_H

#include <QLineEdit>

class QValidatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QValidatedLineEdit(QWidget* parent = nullptr);
    void clear();

protected:
    void focusInEvent(QFocusEvent* evt) override;

public Q_SLOTS:
    void setValid(bool valid);

private Q_SLOTS:
    void markValid();

private:
    bool valid;
};

#endif
