/*
 * Keeps the recipient rows, turns them into one payment and mirrors the coin-control choices. Rows
 * come from addEntry, whether by button, address or payment URI, and a change in their number ends
 * in updateRemoveEnabled, which also renews the tab order and the coin-control totals. The send
 * handler validates the rows, asks, unlocks and passes the recipients to the wallet model; the
 * rows are emptied only when that succeeds. The chosen inputs, the change address and the list of
 * amounts are static members of CoinControlDialog, so this page and that dialog share them.
 * Without a model from setModel nothing can be sent.
 */
#include "qt/sendcoinsdialog.h"
#include <ui_sendcoinsdialog.h>

#include "crypto/key.h"
#include "qt/addresstablemodel.h"
#include "qt/coincontroldialog.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/sendcoinsentry.h"
#include "qt/vantrelunits.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "wallet/coincontrol.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QScrollBar>
#include <QStringList>

SendCoinsDialog::SendCoinsDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::SendCoinsDialog), model(nullptr), fAcceptingRecipients(true)
{
    // Has to come first, as it creates every widget used below. It also connects the slots named
    // on_<object>_<signal>, which is why the send button has no connect here.
    ui->setupUi(this);
    ui->lineEditCoinControlChange->setPlaceholderText(
        tr("Enter a Quillmark address (e.g. LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a)"));
    // The label may come from a payment URI: it is shown, never rendered.
    ui->labelCoinControlChangeLabel->setTextFormat(Qt::PlainText);

    // The page starts with one row. There is no model yet, so the row gets null here and the real
    // one in setModel.
    addEntry();

    connect(ui->addButton, SIGNAL(clicked()), this, SLOT(addEntry()));
    connect(ui->clearButton, SIGNAL(clicked()), this, SLOT(clear()));

    ui->lineEditCoinControlChange->setFont(GUIUtil::vantrelAddressFont());
    connect(ui->pushButtonCoinControl, SIGNAL(clicked()), this, SLOT(coinControlButtonClicked()));
    connect(ui->checkBoxCoinControlChange, SIGNAL(stateChanged(int)), this, SLOT(coinControlChangeChecked(int)));
    // textEdited fires for the user's typing only, not for a setText by the program, unlike
    // textChanged.
    connect(ui->lineEditCoinControlChange, SIGNAL(textEdited(const QString&)), this,
            SLOT(coinControlChangeEdited(const QString&)));

    // One copy action of a summary label: the untranslated menu text, the label it is attached to,
    // and the slot in the string form that SLOT() yields.
    struct LabelAction {
        const char* text;
        QLabel* label;
        const char* slot;
    };
    const LabelAction labelActions[] = {
        {QT_TR_NOOP("Copy quantity"), ui->labelCoinControlQuantity, SLOT(coinControlClipboardQuantity())},
        {QT_TR_NOOP("Copy amount"), ui->labelCoinControlAmount, SLOT(coinControlClipboardAmount())},
        {QT_TR_NOOP("Copy fee"), ui->labelCoinControlFee, SLOT(coinControlClipboardFee())},
        {QT_TR_NOOP("Copy after fee"), ui->labelCoinControlAfterFee, SLOT(coinControlClipboardAfterFee())},
        {QT_TR_NOOP("Copy bytes"), ui->labelCoinControlBytes, SLOT(coinControlClipboardBytes())},
        {QT_TR_NOOP("Copy priority"), ui->labelCoinControlPriority, SLOT(coinControlClipboardPriority())},
        {QT_TR_NOOP("Copy low output"), ui->labelCoinControlLowOutput, SLOT(coinControlClipboardLowOutput())},
        {QT_TR_NOOP("Copy change"), ui->labelCoinControlChange, SLOT(coinControlClipboardChange())},
    };
    // QT_TR_NOOP above only marks the texts for the translation tools; tr() looks the translation
    // up here, at run time. The dialog is the parent of the actions and deletes them.
    for (const LabelAction& la : labelActions) {
        QAction* action = new QAction(tr(la.text), this);
        connect(action, SIGNAL(triggered()), this, la.slot);
        la.label->addAction(action);
    }

    fAcceptingRecipients = true;
}

// Frees only the struct of widget pointers; the widgets are children of the dialog and go with it.
SendCoinsDialog::~SendCoinsDialog()
{
    delete ui;
}

// Each row clears itself when it is handed a model, so whatever was typed before this call is
// lost. A null model still reaches the rows, which stops them from using the old one, and then the
// function returns before any connection is made.
void SendCoinsDialog::setModel(WalletModel* modelIn)
{
    model = modelIn;
    for (int i = 0; i < ui->entries->count(); ++i) {
        SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (entry != nullptr)
            entry->setModel(model);
    }
    if (model == nullptr || model->getOptionsModel() == nullptr)
        return;

    setBalance(model->getBalance(), model->getUnconfirmedBalance(), model->getImmatureBalance());
    connect(model, SIGNAL(balanceChanged(qint64, qint64, qint64)), this, SLOT(setBalance(qint64, qint64, qint64)));
    OptionsModel* options = model->getOptionsModel();
    connect(options, SIGNAL(displayUnitChanged(int)), this, SLOT(updateDisplayUnit()));
    connect(options, SIGNAL(displayUnitChanged(int)), this, SLOT(coinControlUpdateLabels()));
    connect(options, SIGNAL(coinControlFeaturesChanged(bool)), this, SLOT(coinControlFeatureChanged(bool)));
    // The summary includes a fee, so it is worked out anew when the fee setting changes, just as
    // it is for a new display unit.
    connect(options, SIGNAL(transactionFeeChanged(qint64)), this, SLOT(coinControlUpdateLabels()));
    ui->frameCoinControl->setVisible(options->getCoinControlFeatures());
    coinControlUpdateLabels();
}

// Runs from validation to result box in one call. Any outcome but SendOk leaves the rows as they
// are, so that the user can correct them and try again.
void SendCoinsDialog::on_sendButton_clicked()
{
    if (model == nullptr)
        return;

    QList<SendCoinsRecipient> recipients;
    bool valid = true;
    for (int i = 0; i < ui->entries->count(); ++i) {
        SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (entry == nullptr)
            continue;
        // Every row is checked, so that every faulty field is marked.
        if (entry->validate())
            recipients.append(entry->getValue());
        else
            valid = false;
    }
    if (!valid || recipients.isEmpty())
        return;

    // The question is rich text, hence the bold tags and the escaped label. The three-argument
    // arg() replaces all markers in one pass, so a label that itself contains "%3" is not taken
    // for a marker.
    QStringList formatted;
    for (const SendCoinsRecipient& rcp : recipients)
        formatted.append(tr("<b>%1</b> to %2 (%3)")
                             .arg(VantrelUnits::formatWithUnit(VantrelUnits::QMR, rcp.amount, false),
                                  GUIUtil::HtmlEscape(rcp.label), rcp.address));

    // Set before the first modal box opens, as its event loop can deliver a payment URI that would
    // change the rows. Every return below has to set it back to true, or pasteEntry would drop
    // recipients from then on.
    fAcceptingRecipients = false;

    const QMessageBox::StandardButton retval =
        QMessageBox::question(this, tr("Confirm send coins"),
                              tr("Are you sure you want to send %1?").arg(formatted.join(tr(" and "))),
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (retval != QMessageBox::Yes) {
        fAcceptingRecipients = true;
        return;
    }

    // Relocks at the end of this function, after the result box.
    WalletModel::UnlockContext ctx(model->requestUnlock());
    // Without a valid unlock nothing is sent and no message is shown here; the rows stay.
    if (!ctx.isValid()) {
        fAcceptingRecipients = true;
        return;
    }

    SendOutcome sendstatus;
    // The shared selection is passed along only while the option is on, so that inputs the user
    // can no longer see do not steer the payment.
    if (model->getOptionsModel() != nullptr && model->getOptionsModel()->getCoinControlFeatures())
        sendstatus = model->sendCoins(recipients, CoinControlDialog::coinControl);
    else
        sendstatus = model->sendCoins(recipients);

    QString strMessage;
    switch (sendstatus.status) {
    case SendBadAmount:
        strMessage = tr("The amount to pay must be larger than 0.");
        break;
    case SendBadAddress:
        strMessage = tr("The recipient address is not valid, please recheck.");
        break;
    case SendOverBalance:
        strMessage = tr("The amount exceeds your balance.");
        break;
    case SendOverBalanceWithFee:
        strMessage = tr("The total exceeds your balance when the %1 transaction fee is included.")
                         .arg(VantrelUnits::formatWithUnit(VantrelUnits::QMR, sendstatus.fee, false));
        break;
    case SendRepeatedAddress:
        strMessage = tr("Duplicate address found, can only send to each address once per send operation.");
        break;
    case SendCreateFailed:
        strMessage = tr("Error: Transaction creation failed!");
        break;
    case SendCommitFailed:
        strMessage = tr("Error: The transaction was rejected. This might happen if some of the coins in your wallet "
                        "were already spent, such as if you used a copy of wallet.dat and coins were spent in the "
                        "copy but not marked as spent here.");
        break;
    // Leaves strMessage empty, which skips the warning box below: the user ended the payment and
    // needs no notice of it.
    case SendCancelled:
        break;
    case SendOk:
        // Clears the rows through the override below instead of closing the dialog. That already
        // refreshes the summary, but with the old inputs still selected, so a second refresh has
        // to follow DeselectAll.
        accept();
        CoinControlDialog::coinControl->DeselectAll();
        coinControlUpdateLabels();
        break;
    }
    if (!strMessage.isEmpty())
        QMessageBox::warning(this, tr("Send Coins"), strMessage, QMessageBox::Ok, QMessageBox::Ok);
    fAcceptingRecipients = true;
}

// Empties the page down to one fresh row; it never stays without rows.
void SendCoinsDialog::clear()
{
    while (ui->entries->count() > 0) {
        // takeAt hands the layout item over to the caller, while the widget still belongs to its
        // parent. Both must therefore be disposed of: the item at once, the widget by deleteLater,
        // hidden until then so that it does not linger on screen.
        QLayoutItem* item = ui->entries->takeAt(0);
        if (item->widget() != nullptr) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    addEntry();
    updateRemoveEnabled();
    ui->sendButton->setDefault(true);
}

// QDialog calls this for the Escape key and would hide the dialog, which here is a page of the
// wallet view. The override empties the rows instead.
void SendCoinsDialog::reject()
{
    clear();
}

// As with reject, the base version would close the page. A successful payment comes through here.
void SendCoinsDialog::accept()
{
    clear();
}

// Appends an empty row, gives it the focus and scrolls down to it. The amount signal is connected
// after setModel, so the clearing done there does not yet reach the summary.
SendCoinsEntry* SendCoinsDialog::addEntry()
{
    SendCoinsEntry* entry = new SendCoinsEntry(this);
    entry->setModel(model);
    ui->entries->addWidget(entry);
    connect(entry, SIGNAL(removeEntry(SendCoinsEntry*)), this, SLOT(removeEntry(SendCoinsEntry*)));
    connect(entry, SIGNAL(payAmountChanged()), this, SLOT(coinControlUpdateLabels()));

    // Comes after addWidget so that the count includes the new row: with the second row count() is
    // 2, and both rows can be removed.
    updateRemoveEnabled();

    entry->clear();
    // The row's own setFocus, which puts the cursor into its address field.
    entry->setFocus();
    ui->scrollAreaWidgetContents->resize(ui->scrollAreaWidgetContents->sizeHint());
    // The scroll bar learns its new range from the layout pass.
    qApp->processEvents();
    QScrollBar* bar = ui->scrollArea->verticalScrollBar();
    if (bar != nullptr)
        bar->setSliderPosition(bar->maximum());
    return entry;
}

// To be called after each change in the number of rows. The last remaining row cannot be removed,
// which keeps the page from running empty; with one row count() > 1 is false and its delete button
// is disabled.
void SendCoinsDialog::updateRemoveEnabled()
{
    const bool enabled = ui->entries->count() > 1;
    for (int i = 0; i < ui->entries->count(); ++i) {
        SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (entry != nullptr)
            entry->setRemoveEnabled(enabled);
    }
    setupTabChain(nullptr);
    coinControlUpdateLabels();
}

// Taking the row out of the layout first makes updateRemoveEnabled count only the rows that
// remain. The deletion is deferred because the call comes from a signal of this very row, whose
// handler is still running.
void SendCoinsDialog::removeEntry(SendCoinsEntry* entry)
{
    ui->entries->removeWidget(entry);
    entry->hide();
    entry->deleteLater();
    updateRemoveEnabled();
}

// Each row returns its last widget, which becomes prev for the next one. Two rows thus give prev,
// row 1, row 2, add button, send button. updateRemoveEnabled passes null, for which Qt sets no
// link before the first row.
QWidget* SendCoinsDialog::setupTabChain(QWidget* prev)
{
    for (int i = 0; i < ui->entries->count(); ++i) {
        SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (entry != nullptr)
            prev = entry->setupTabChain(prev);
    }
    QWidget::setTabOrder(prev, ui->addButton);
    QWidget::setTabOrder(ui->addButton, ui->sendButton);
    return ui->sendButton;
}

// Several rows always lead to a new one, even if one of them is empty. A single row counts as free
// when its address is empty.
SendCoinsEntry* SendCoinsDialog::entryForRecipient()
{
    if (ui->entries->count() == 1) {
        SendCoinsEntry* first = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(0)->widget());
        if (first != nullptr && first->isClear())
            return first;
    }
    return addEntry();
}

// Fills in the address alone; the row looks up a label for it and moves the focus to the amount.
void SendCoinsDialog::setAddress(const QString& address)
{
    entryForRecipient()->setAddress(address);
}

void SendCoinsDialog::pasteEntry(const SendCoinsRecipient& rv)
{
    if (!fAcceptingRecipients)
        return;
    entryForRecipient()->setValue(rv);
}

// True says that the URI was well formed and its address valid, not that a row was filled:
// pasteEntry drops the recipient during a payment, and the result is still true.
bool SendCoinsDialog::handleURI(const QString& uri)
{
    SendCoinsRecipient rv;
    if (!GUIUtil::parseVantrelURI(uri, &rv))
        return false;
    if (!CVantrelAddress(rv.address.toStdString()).IsValid())
        return false;
    pasteEntry(rv);
    return true;
}

// Takes the amount from the signal and formats it in the chosen unit. The other two amounts are
// there to match balanceChanged and are not shown.
void SendCoinsDialog::setBalance(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance)
{
    (void)unconfirmedBalance;
    (void)immatureBalance;
    if (model == nullptr || model->getOptionsModel() == nullptr)
        return;
    ui->labelBalance->setText(
        VantrelUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), balance, false));
}

// The signal carries a unit but no balance, so the balance is fetched from the model again.
void SendCoinsDialog::updateDisplayUnit()
{
    if (model == nullptr || model->getOptionsModel() == nullptr)
        return;
    ui->labelBalance->setText(
        VantrelUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), model->getBalance(), false));
}

// The copies of a value with unit leave the unit out: the text up to its
// first blank (left() of -1 is the whole text).
void SendCoinsDialog::coinControlClipboardQuantity()
{
    GUIUtil::setClipboard(ui->labelCoinControlQuantity->text());
}

// For a label reading "1.50 QMR" the first blank is at index 4, and "1.50" is copied.
void SendCoinsDialog::coinControlClipboardAmount()
{
    const QString text = ui->labelCoinControlAmount->text();
    GUIUtil::setClipboard(text.left(text.indexOf(' ')));
}

void SendCoinsDialog::coinControlClipboardFee()
{
    const QString text = ui->labelCoinControlFee->text();
    GUIUtil::setClipboard(text.left(text.indexOf(' ')));
}

void SendCoinsDialog::coinControlClipboardAfterFee()
{
    const QString text = ui->labelCoinControlAfterFee->text();
    GUIUtil::setClipboard(text.left(text.indexOf(' ')));
}

void SendCoinsDialog::coinControlClipboardBytes()
{
    GUIUtil::setClipboard(ui->labelCoinControlBytes->text());
}

void SendCoinsDialog::coinControlClipboardPriority()
{
    GUIUtil::setClipboard(ui->labelCoinControlPriority->text());
}

void SendCoinsDialog::coinControlClipboardLowOutput()
{
    GUIUtil::setClipboard(ui->labelCoinControlLowOutput->text());
}

void SendCoinsDialog::coinControlClipboardChange()
{
    const QString text = ui->labelCoinControlChange->text();
    GUIUtil::setClipboard(text.left(text.indexOf(' ')));
}

// The frame follows the option even without a model; the shared selection is touched only with
// one.
void SendCoinsDialog::coinControlFeatureChanged(bool checked)
{
    ui->frameCoinControl->setVisible(checked);
    if (model == nullptr)
        return;
    if (!checked) {
        CoinControlDialog::coinControl->SetNull();
    } else {
        // The check box and the line edit kept their state while the
        // option was off: what they show is where change goes again.
        coinControlChangeChecked(ui->checkBoxCoinControlChange->checkState());
    }
}

// exec() blocks until the dialog is closed, and the summary is refreshed afterwards however it was
// closed.
void SendCoinsDialog::coinControlButtonClicked()
{
    CoinControlDialog dlg;
    dlg.setModel(model);
    dlg.exec();
    coinControlUpdateLabels();
}

// Unchecking clears the shared change destination but keeps the typed text, so checking the box
// again takes the same address up. The label is only shown or hidden here; its text comes from
// coinControlChangeEdited.
void SendCoinsDialog::coinControlChangeChecked(int state)
{
    if (model != nullptr) {
        if (state == Qt::Checked)
            CoinControlDialog::coinControl->destChange =
                CVantrelAddress(ui->lineEditCoinControlChange->text().toStdString()).Get();
        else
            CoinControlDialog::coinControl->destChange = CNoDestination();
    }
    ui->lineEditCoinControlChange->setEnabled(state == Qt::Checked);
    ui->labelCoinControlChangeLabel->setVisible(state == Qt::Checked);
}

// Runs on each keystroke. The label tells how the text was judged, in this order: empty, invalid,
// known to the address book, a key of the wallet without a label, unknown.
void SendCoinsDialog::coinControlChangeEdited(const QString& text)
{
    if (model == nullptr)
        return;
    const CVantrelAddress address(text.toStdString());
    CoinControlDialog::coinControl->destChange = address.Get();

    QLabel* label = ui->labelCoinControlChangeLabel;
    // Undoes the red of an earlier warning; only the two warning branches set it again.
    label->setStyleSheet("QLabel{color:black;}");
    if (text.isEmpty()) {
        label->setText("");
    } else if (!address.IsValid()) {
        label->setStyleSheet("QLabel{color:red;}");
        label->setText(tr("Warning: Invalid Quillmark address"));
    } else {
        const QString associatedLabel = model->getAddressTableModel() != nullptr
                                            ? model->getAddressTableModel()->labelForAddress(text)
                                            : QString();
        if (!associatedLabel.isEmpty()) {
            label->setText(associatedLabel);
        } else {
            // A script-hash address has no key id: the null one, which the
            // wallet does not hold.
            CKeyID keyid;
            address.GetKeyID(keyid);
            CPubKey pubkey;
            if (model->getPubKey(keyid, pubkey)) {
                label->setText(tr("(no label)"));
            } else {
                label->setStyleSheet("QLabel{color:red;}");
                label->setText(tr("Warning: Unknown change address"));
            }
        }
    }
}

// Recomputes the coin-control summary from the rows and the selection. With the option off it does
// nothing, as the frame is hidden.
void SendCoinsDialog::coinControlUpdateLabels()
{
    if (model == nullptr || model->getOptionsModel() == nullptr ||
        !model->getOptionsModel()->getCoinControlFeatures())
        return;

    // The list is static and outlives the call, so it is rebuilt each time: rows of 5 and 7 give
    // 5, 7 on every call instead of growing to 5, 7, 5, 7. It is filled before updateLabels is
    // called.
    CoinControlDialog::payAmounts.clear();
    for (int i = 0; i < ui->entries->count(); ++i) {
        SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (entry != nullptr)
            CoinControlDialog::payAmounts.append(entry->getValue().amount);
    }

    if (CoinControlDialog::coinControl->AnySelected()) {
        CoinControlDialog::updateLabels(model, this);
        ui->labelCoinControlAutomaticallySelected->hide();
        ui->widgetCoinControl->show();
    } else {
        // With no input picked by hand the wallet chooses them, so there is no sum to show. The
        // insufficient-funds label is hidden as well, or one from an earlier selection could
        // remain.
        ui->labelCoinControlAutomaticallySelected->show();
        ui->widgetCoinControl->hide();
        ui->labelCoinControlInsuffFunds->hide();
    }
}
