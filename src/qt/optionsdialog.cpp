#include "qt/optionsdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent), model(nullptr)
{
    setWindowTitle(tr("Options"));
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Options"), this), 0, Qt::AlignCenter);
    QDialogButtonBox* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttonBox);
}

void OptionsDialog::setModel(OptionsModel* modelIn)
{
    model = modelIn;
}
