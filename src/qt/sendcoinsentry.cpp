/*
 * Holds the fields of a single recipient and converts them to and from a SendCoinsRecipient. A
 * change of the address, typed, pasted or chosen, passes through on_payTo_textChanged, which fills
 * in a known label. The row never removes itself: it emits removeEntry and leaves that to its
 * page. Callers that pay must call validate before getValue, which checks nothing.
 */
#include "qt/sendcoinsentry.h"
#include <ui_sendcoinsentry.h>

#include "qt/addressbookpage.h"
#include "qt/addresstablemodel.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"

#include <QApplication>
#include <QClipboard>

// The paste icon lives in a resource file of its own, which a static
// library registers only when asked. Outside any namespace: the
// registration function is declared inside.
static void RegisterSendIcons()
{
    // A local static is initialized once, so rows created later do not register the resource
    // again.
    static const bool fRegistered = [] {
        Q_INIT_RESOURCE(send);
        return true;
    }();
    (void)fRegistered;
}

SendCoinsEntry::SendCoinsEntry(QWidget* parent) : QFrame(parent), ui(new Ui::SendCoinsEntry), model(nullptr)
{
    // Must precede setupUi, which loads the icons of the form.
    RegisterSendIcons();
    ui->setupUi(this);

    ui->addAsLabel->setPlaceholderText(tr("Enter a label for this address to add it to your address book"));
    ui->payTo->setPlaceholderText(tr("Enter a Quillmark address (e.g. LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a)"));
    setFocusPolicy(Qt::TabFocus);
    // Focus given to the frame goes on to the address field.
    setFocusProxy(ui->payTo);

    GUIUtil::setupAddressWidget(ui->payTo, this);
}

SendCoinsEntry::~SendCoinsEntry()
{
    delete ui;
}

void SendCoinsEntry::on_pasteButton_clicked()
{
    ui->payTo->setText(QApplication::clipboard()->text(QClipboard::Clipboard));
}

// Only an accepted choice changes the row; a cancelled dialog leaves address and focus alone.
void SendCoinsEntry::on_addressBookButton_clicked()
{
    if (model == nullptr)
        return;
    AddressBookPage dlg(AddressBookPage::ChooseAddress, AddressBookPage::SendTab, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec() == QDialog::Accepted) {
        ui->payTo->setText(dlg.getSelectedAddress());
        ui->payAmount->setFocus();
    }
}

// An unknown address leaves the label alone, so a label typed by hand survives further edits of
// the address.
void SendCoinsEntry::on_payTo_textChanged(const QString& address)
{
    if (model == nullptr || model->getAddressTableModel() == nullptr)
        return;
    const QString associatedLabel = model->getAddressTableModel()->labelForAddress(address);
    if (!associatedLabel.isEmpty())
        ui->addAsLabel->setText(associatedLabel);
}

// Can run more than once on a row, from addEntry and again from the page's setModel. Unique
// connections keep a change from being signalled twice.
void SendCoinsEntry::setModel(WalletModel* modelIn)
{
    model = modelIn;
    if (model != nullptr && model->getOptionsModel() != nullptr)
        connect(model->getOptionsModel(), SIGNAL(displayUnitChanged(int)), this, SLOT(updateDisplayUnit()),
                Qt::UniqueConnection);
    connect(ui->payAmount, SIGNAL(textChanged()), this, SIGNAL(payAmountChanged()), Qt::UniqueConnection);
    clear();
}

void SendCoinsEntry::setRemoveEnabled(bool enabled)
{
    ui->deleteButton->setEnabled(enabled);
}

void SendCoinsEntry::clear()
{
    ui->payTo->clear();
    ui->addAsLabel->clear();
    ui->payAmount->clear();
    ui->payTo->setFocus();
    updateDisplayUnit();
}

// The page takes the row out of its layout and deletes it later, after this handler has returned.
void SendCoinsEntry::on_deleteButton_clicked()
{
    Q_EMIT removeEntry(this);
}

bool SendCoinsEntry::validate()
{
    bool retval = true;

    if (!ui->payAmount->validate()) {
        // The field accepts zero as a well-formed amount, so it has to be marked here: 0 is
        // refused, 1 base unit passes.
        retval = false;
    } else if (ui->payAmount->value() <= 0) {
        ui->payAmount->setValid(false);
        retval = false;
    }

    // Without a model the wallet's address check is left out and only the field's own rules apply.
    if (!ui->payTo->hasAcceptableInput() || ui->payTo->text().isEmpty() ||
        (model != nullptr && !model->validateAddress(ui->payTo->text()))) {
        ui->payTo->setValid(false);
        retval = false;
    }

    return retval;
}

// Also read for the coin-control totals while the user is still typing, so the values may be
// incomplete.
SendCoinsRecipient SendCoinsEntry::getValue()
{
    SendCoinsRecipient rv;
    rv.address = ui->payTo->text();
    rv.label = ui->addAsLabel->text();
    rv.amount = ui->payAmount->value();
    return rv;
}

QWidget* SendCoinsEntry::setupTabChain(QWidget* prev)
{
    QWidget::setTabOrder(prev, ui->payTo);
    QWidget::setTabOrder(ui->payTo, ui->addressBookButton);
    QWidget::setTabOrder(ui->addressBookButton, ui->pasteButton);
    QWidget::setTabOrder(ui->pasteButton, ui->deleteButton);
    QWidget::setTabOrder(ui->deleteButton, ui->addAsLabel);
    return ui->payAmount->setupTabChain(ui->addAsLabel);
}

void SendCoinsEntry::setValue(const SendCoinsRecipient& value)
{
    // The address lookup fills the label of an address the book knows; an
    // empty label of the recipient (a payment URI without one) must not
    // overwrite it, or the payment would store the empty label over it.
    ui->addAsLabel->clear();
    // setText runs the address lookup before it returns. The recipient's own label must therefore
    // be set afterwards, so that it wins over the one from the address book.
    ui->payTo->setText(value.address);
    if (!value.label.isEmpty())
        ui->addAsLabel->setText(value.label);
    ui->payAmount->setValue(value.amount);
}

void SendCoinsEntry::setAddress(const QString& address)
{
    ui->payTo->setText(address);
    ui->payAmount->setFocus();
}

// A row with only a label or an amount counts as clear, and a pasted recipient overwrites it.
bool SendCoinsEntry::isClear()
{
    return ui->payTo->text().isEmpty();
}

// Hides QWidget::setFocus, which is not virtual.
void SendCoinsEntry::setFocus()
{
    ui->payTo->setFocus();
}

// Without a model the amount field keeps the unit it has.
void SendCoinsEntry::updateDisplayUnit()
{
    if (model != nullptr && model->getOptionsModel() != nullptr)
        ui->payAmount->setDisplayUnit(model->getOptionsModel()->getDisplayUnit());
}
