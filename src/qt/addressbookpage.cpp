#include "qt/addressbookpage.h"

#include <QLabel>
#include <QVBoxLayout>

AddressBookPage::AddressBookPage(Mode mode, Tabs tab, QWidget* parent)
    : QDialog(parent), model(nullptr), optionsModel(nullptr)
{
    Q_UNUSED(mode);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tab == SendTab ? tr("Addresses") : tr("Receive"), this), 0, Qt::AlignCenter);
}

void AddressBookPage::setModel(AddressTableModel* modelIn)
{
    model = modelIn;
}

void AddressBookPage::setOptionsModel(OptionsModel* optionsModelIn)
{
    optionsModel = optionsModelIn;
}
