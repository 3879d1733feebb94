/*
 * Edits one address-book entry through two text fields, taking one of two routes by mode. The edit
 * modes bind the fields to a table row through the mapper and submit them together; the new-entry
 * modes hand the texts to addRow() instead. setModel() has to come before loadRow(), as the mapper
 * needs a model to find the row in. accept() closes the dialog only when saveCurrentRow()
 * succeeds, and otherwise asks the model for the reason and shows it.
 */
#include "qt/editaddressdialog.h"

#include "qt/addresstablemodel.h"
#include "qt/guiutil.h"

#include <ui_editaddressdialog.h>

#include <QDataWidgetMapper>
#include <QMessageBox>

EditAddressDialog::EditAddressDialog(Mode modeIn, QWidget* parent)
    : QDialog(parent), ui(new Ui_EditAddressDialog), mapper(nullptr), mode(modeIn), model(nullptr)
{
    ui->setupUi(this);
    GUIUtil::setupAddressWidget(ui->addressEdit, this);

    switch (mode) {
    case AddReceiving:
        setWindowTitle(tr("New receiving address"));
        break;
    case AddSending:
        setWindowTitle(tr("New sending address"));
        break;
    case EditReceiving:
        setWindowTitle(tr("Edit receiving address"));
        break;
    case EditSending:
        setWindowTitle(tr("Edit sending address"));
        break;
    }
    // A new receiving address comes from the key pool, and an own address
    // cannot be changed.
    if (mode == AddReceiving || mode == EditReceiving)
        ui->addressEdit->setEnabled(false);

    mapper = new QDataWidgetMapper(this);
    // Typed text stays in the fields until submit(), so cancelling leaves the entry as it was;
    // automatic submission would write a field as soon as it lost focus.
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
}

EditAddressDialog::~EditAddressDialog()
{
    // The mapper is a child of the dialog and is destroyed with it; the ui object has no parent
    // and is freed here.
    delete ui;
}

void EditAddressDialog::setModel(AddressTableModel* modelIn)
{
    model = modelIn;
    if (!model)
        return;
    // Setting a model clears the mapper's existing mappings, so the two fields are mapped after
    // it.
    mapper->setModel(model);
    mapper->addMapping(ui->labelEdit, AddressTableModel::LabelColumn);
    mapper->addMapping(ui->addressEdit, AddressTableModel::AddressColumn);
}

void EditAddressDialog::loadRow(int row)
{
    mapper->setCurrentIndex(row);
}

void EditAddressDialog::setAddress(const QString& addressIn)
{
    address = addressIn;
    ui->addressEdit->setText(addressIn);
}

bool EditAddressDialog::saveCurrentRow()
{
    if (!model)
        return false;

    switch (mode) {
    case AddReceiving:
    case AddSending:
        // Only the two new-entry modes get here, so anything but AddSending means Receive. The
        // returned address replaces one preset by setAddress(), and an empty return makes the save
        // fail at the end.
        address = model->addRow(mode == AddSending ? AddressTableModel::Send : AddressTableModel::Receive,
                                ui->labelEdit->text(), ui->addressEdit->text());
        break;
    case EditReceiving:
    case EditSending: {
        if (!mapper->submit())
            return false;
        // The mapper ignores what setData answers: a refused address would
        // pass as saved, and the dialog would close over the old entry.
        const AddressTableModel::EditOutcome outcome = model->getEditOutcome();
        // EditNoChange is not a refusal: confirming an untouched entry counts as saved and closes
        // the dialog.
        if (outcome == AddressTableModel::EditBadAddress || outcome == AddressTableModel::EditRepeatedAddress)
            return false;
        address = ui->addressEdit->text();
        break;
    }
    }
    return !address.isEmpty();
}

void EditAddressDialog::accept()
{
    if (!model)
        return;
    // Both texts are copied before the save, while they are still what the user typed.
    const QString typedLabel = ui->labelEdit->text();
    const QString typedAddress = ui->addressEdit->text();
    if (saveCurrentRow()) {
        QDialog::accept();
        return;
    }

    // saveCurrentRow() reports only success or failure, so the reason is fetched from the model's
    // last outcome.
    switch (model->getEditOutcome()) {
    case AddressTableModel::EditOk:
    case AddressTableModel::EditNoChange:
        break;
    case AddressTableModel::EditBadAddress:
        QMessageBox::warning(this, windowTitle(),
                             tr("The entered address \"%1\" is not a valid Quillmark address.")
                                 .arg(ui->addressEdit->text()),
                             QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditRepeatedAddress:
        QMessageBox::warning(this, windowTitle(),
                             tr("The entered address \"%1\" is already in the address book.")
                                 .arg(ui->addressEdit->text()),
                             QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditUnlockFailed:
        QMessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditKeyPoolFailed:
        QMessageBox::critical(this, windowTitle(), tr("New key generation failed."), QMessageBox::Ok,
                              QMessageBox::Ok);
        break;
    }
    // A label written beside a refused address comes back from the wallet
    // while the box is up, and the mapper then reloads both fields from the
    // entry: the user's input goes back in, to be corrected.
    ui->labelEdit->setText(typedLabel);
    ui->addressEdit->setText(typedAddress);
}
