/*
 * Runs both tabs of the dialog: signing takes an address and a message and writes a Base64
 * signature, verifying takes the three together and reports a verdict. Both paths first turn the
 * address text into a key id with checkAddress, and both read the message through MessageOf, so
 * that they hash the same bytes. Signing then asks the model for an unlocked wallet and fetches
 * the key from it; verifying recovers a public key from the signature and compares its id. The
 * outcome goes to the tab's status label, which eventFilter clears when the user returns to a
 * field.
 */
#include "qt/signverifymessagedialog.h"

#include "crypto/key.h"
#include "qt/addressbookpage.h"
#include "qt/addresstablemodel.h"
#include "qt/guiutil.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/walletmodel.h"
#include "rpc/dump.h"
#include "script/base58.h"
#include "support/uint256.h"
#include "support/util.h"
#include "wallet/wallet.h"

#include <ui_signverifymessagedialog.h>

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>

#include <string>
#include <vector>

namespace {

void ShowStatus(QLabel* label, bool fSuccess, const QString& strText)
{
    label->setStyleSheet(fSuccess ? "QLabel { color: green; }" : "QLabel { color: red; }");
    label->setText(strText);
}

QString NoBreak(const QString& strText)
{
    // The tag makes the label treat the text as rich text and keep it on one line, so strText must
    // be valid markup itself.
    return QString("<nobr>") + strText + QString("</nobr>");
}

// The message as the editor holds it, line feeds between lines, nothing
// trimmed: a blank or line feed more is another message.
std::string MessageOf(const QPlainTextEdit* edit)
{
    // toStdString encodes as UTF-8, and those bytes are what gets hashed: an "é" counts as the two
    // bytes C3 A9.
    return edit->document()->toPlainText().toStdString();
}

} // namespace

SignVerifyMessageDialog::SignVerifyMessageDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui_SignVerifyMessageDialog), model(nullptr)
{
    // Must come first: it creates the widgets used below. It also connects the
    // on_<object>_<signal> slots by name, so renaming a button in the form or a slot here cuts the
    // connection without a build error.
    ui->setupUi(this);

    ui->addressIn_SM->setPlaceholderText(tr("Enter a Quillmark address (e.g. LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a)"));
    ui->signatureOut_SM->setPlaceholderText(tr("Click \"Sign Message\" to generate signature"));
    ui->addressIn_VM->setPlaceholderText(tr("Enter a Quillmark address (e.g. LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a)"));
    ui->signatureIn_VM->setPlaceholderText(tr("Enter Quillmark signature"));

    GUIUtil::setupAddressWidget(ui->addressIn_SM, this);
    GUIUtil::setupAddressWidget(ui->addressIn_VM, this);

    // The fields of both tabs report to the one eventFilter, which tells the tabs apart by the
    // current tab index.
    ui->addressIn_SM->installEventFilter(this);
    ui->messageIn_SM->installEventFilter(this);
    ui->signatureOut_SM->installEventFilter(this);
    ui->addressIn_VM->installEventFilter(this);
    ui->messageIn_VM->installEventFilter(this);
    ui->signatureIn_VM->installEventFilter(this);

    ui->signatureOut_SM->setFont(GUIUtil::vantrelAddressFont());
    ui->signatureIn_VM->setFont(GUIUtil::vantrelAddressFont());
}

SignVerifyMessageDialog::~SignVerifyMessageDialog()
{
    // Frees the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void SignVerifyMessageDialog::setModel(WalletModel* model)
{
    this->model = model;
}

void SignVerifyMessageDialog::setAddress_SM(const QString& address)
{
    ui->addressIn_SM->setText(address);
    ui->messageIn_SM->setFocus(Qt::OtherFocusReason);
}

void SignVerifyMessageDialog::setAddress_VM(const QString& address)
{
    ui->addressIn_VM->setText(address);
    ui->messageIn_VM->setFocus(Qt::OtherFocusReason);
}

void SignVerifyMessageDialog::showTab_SM(bool show)
{
    // Tab 0 signs and tab 1 verifies; eventFilter relies on the same numbers, so reordering the
    // tabs in the form means changing both places.
    ui->tabWidget->setCurrentIndex(0);
    if (show)
        this->show();
}

void SignVerifyMessageDialog::showTab_VM(bool show)
{
    ui->tabWidget->setCurrentIndex(1);
    if (show)
        this->show();
}

bool SignVerifyMessageDialog::checkAddress(QValidatedLineEdit* addressIn, QLabel* statusLabel, CKeyID& keyID)
{
    // Two separate refusals: text that does not parse as an address, and a valid address, such as
    // that of a script, with no single key behind it. Signing needs the key id to look up the
    // private key, verifying to compare with the recovered key.
    const CVantrelAddress addr(addressIn->text().toStdString());
    if (!addr.IsValid()) {
        addressIn->setValid(false);
        ShowStatus(statusLabel, false,
                   tr("The entered address is invalid.") + QString(" ") + tr("Please check the address and try again."));
        return false;
    }
    if (!addr.GetKeyID(keyID)) {
        addressIn->setValid(false);
        ShowStatus(statusLabel, false,
                   tr("The entered address does not refer to a key.") + QString(" ") +
                       tr("Please check the address and try again."));
        return false;
    }
    return true;
}

void SignVerifyMessageDialog::on_addressBookButton_SM_clicked()
{
    if (model && model->getAddressTableModel()) {
        // Offers the receiving addresses, since signing needs a private key of this wallet; the
        // verify tab offers the sending ones. Cancelling the page makes exec return 0 and leaves
        // the field as it was.
        AddressBookPage dlg(AddressBookPage::ChooseAddress, AddressBookPage::ReceiveTab, this);
        dlg.setModel(model->getAddressTableModel());
        if (dlg.exec())
            setAddress_SM(dlg.getSelectedAddress());
    }
}

void SignVerifyMessageDialog::on_pasteButton_SM_clicked()
{
    // The clipboard text goes in as it is; it is checked when the user presses the sign button.
    setAddress_SM(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
}

void SignVerifyMessageDialog::on_signMessageButton_SM_clicked()
{
    // Cleared before any check, so that a failed attempt does not leave an earlier signature
    // beside a new address or message.
    ui->signatureOut_SM->clear();

    CKeyID keyID;
    // Checked before the unlock, so that a mistyped address does not cost the user a passphrase
    // prompt.
    if (!checkAddress(ui->addressIn_SM, ui->statusLabel_SM, keyID))
        return;

    // Held to the end: a wallet unlocked for this is locked again.
    WalletModel::UnlockContext ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        ShowStatus(ui->statusLabel_SM, false, tr("Wallet unlock was cancelled."));
        return;
    }

    CKey key;
    // A well-formed address that belongs to someone else ends here: the wallet holds no key for
    // its id.
    if (!pwalletMain->GetKey(keyID, key)) {
        ShowStatus(ui->statusLabel_SM, false, tr("Private key for the entered address is not available."));
        return;
    }

    std::vector<unsigned char> vchSig;
    // The compact form lets the public key be recovered from signature and message, which is why
    // the verify tab asks for an address and no public key.
    if (!key.SignCompact(MessageHash(MessageOf(ui->messageIn_SM)), vchSig)) {
        ShowStatus(ui->statusLabel_SM, false, NoBreak(tr("Message signing failed.")));
        return;
    }

    ShowStatus(ui->statusLabel_SM, true, NoBreak(tr("Message signed.")));
    ui->signatureOut_SM->setText(QString::fromStdString(EncodeBase64(&vchSig[0], vchSig.size())));
}

void SignVerifyMessageDialog::on_copySignatureButton_SM_clicked()
{
    QGuiApplication::clipboard()->setText(ui->signatureOut_SM->text(), QClipboard::Clipboard);
}

void SignVerifyMessageDialog::on_clearButton_SM_clicked()
{
    ui->addressIn_SM->clear();
    ui->messageIn_SM->clear();
    ui->signatureOut_SM->clear();
    ui->statusLabel_SM->clear();
    // Puts the cursor where the next entry starts.
    ui->addressIn_SM->setFocus();
}

void SignVerifyMessageDialog::on_addressBookButton_VM_clicked()
{
    if (model && model->getAddressTableModel()) {
        AddressBookPage dlg(AddressBookPage::ChooseAddress, AddressBookPage::SendTab, this);
        dlg.setModel(model->getAddressTableModel());
        if (dlg.exec())
            setAddress_VM(dlg.getSelectedAddress());
    }
}

void SignVerifyMessageDialog::on_verifyMessageButton_VM_clicked()
{
    CKeyID keyID;
    if (!checkAddress(ui->addressIn_VM, ui->statusLabel_VM, keyID))
        return;

    bool fInvalid = false;
    // Decoding reports malformed Base64 through fInvalid, which keeps a copying mistake apart from
    // a signature that decodes but does not fit.
    const std::vector<unsigned char> vchSig = DecodeBase64(ui->signatureIn_VM->text().toStdString().c_str(), &fInvalid);
    if (fInvalid) {
        ui->signatureIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, false,
                   tr("The signature could not be decoded.") + QString(" ") +
                       tr("Please check the signature and try again."));
        return;
    }

    CPubKey pubkey;
    // Success here is not yet a verdict: a signature over another message usually still yields
    // some public key, just a different one. The comparison of ids below decides.
    if (!pubkey.RecoverCompact(MessageHash(MessageOf(ui->messageIn_VM)), vchSig)) {
        ui->signatureIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, false,
                   tr("The signature did not match the message digest.") + QString(" ") +
                       tr("Please check the signature and try again."));
        return;
    }

    // With a changed message or the wrong address both inputs are well formed, so no field is
    // marked; only the status turns red.
    if (!(pubkey.GetID() == keyID)) {
        ShowStatus(ui->statusLabel_VM, false, NoBreak(tr("Message verification failed.")));
        return;
    }

    ShowStatus(ui->statusLabel_VM, true, NoBreak(tr("Message verified.")));
}

void SignVerifyMessageDialog::on_clearButton_VM_clicked()
{
    ui->addressIn_VM->clear();
    ui->signatureIn_VM->clear();
    ui->messageIn_VM->clear();
    ui->statusLabel_VM->clear();
    ui->addressIn_VM->setFocus();
}

bool SignVerifyMessageDialog::eventFilter(QObject* object, QEvent* event)
{
    // A click or focus in a watched field means the input may change, so the old verdict is
    // removed rather than left standing beside it.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        if (ui->tabWidget->currentIndex() == 0) {
            ui->statusLabel_SM->clear();
            // The whole signature, ready to copy, on the first click.
            if (object == ui->signatureOut_SM) {
                ui->signatureOut_SM->selectAll();
                // Returning true stops the event here; the field's own handling of the press would
                // drop the selection just made.
                return true;
            }
        } else if (ui->tabWidget->currentIndex() == 1) {
            ui->statusLabel_VM->clear();
        }
    }
    return QDialog::eventFilter(object, event);
}
