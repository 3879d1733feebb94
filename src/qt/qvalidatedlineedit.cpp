/*
 * Switches a line edit's style sheet with its valid flag; text changes, focus and clear lead back
 * to valid through setValid.
 */
#include "qt/qvalidatedlineedit.h"

#include "qt/guiconstants.h"

QValidatedLineEdit::QValidatedLineEdit(QWidget* parent) : QLineEdit(parent), valid(true)
{
    connect(this, SIGNAL(textChanged(QString)), this, SLOT(markValid()));
}

void QValidatedLineEdit::setValid(bool valid)
{
    if (valid == this->valid)
        return;
    setStyleSheet(valid ? QString() : QString(STYLE_INVALID));
    this->valid = valid;
}

void QValidatedLineEdit::focusInEvent(QFocusEvent* evt)
{
    setValid(true);
    QLineEdit::focusInEvent(evt);
}

void QValidatedLineEdit::markValid()
{
    setValid(true);
}

void QValidatedLineEdit::clear()
{
    // Clearing an already empty field emits no textChanged, so the mark is removed here.
    setValid(true);
    QLineEdit::clear();
}
