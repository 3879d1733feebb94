/*
 * Runs the pass phrase form in its four modes. The constructor shows the edits a mode needs,
 * textChanged enables OK once they are filled, and accept reads them, calls the wallet model and
 * either closes the dialog or leaves it open for another try. The first edit takes the current
 * pass phrase, the other two the new one and its repeat. setModel must come before accept, which
 * does nothing without a model. Separately, event and eventFilter watch key presses to keep the
 * Caps Lock warning current.
 */
#include "qt/askpassphrasedialog.h"

#include "qt/walletmodel.h"
#include "support/allocators.h"

#include "ui_askpassphrasedialog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <openssl/crypto.h>

#include <algorithm>

namespace {

// Counted by QLineEdit in UTF-16 units, not bytes. The edits and the reserve in ReadPassphrase
// depend on the same limit.
const int MAX_PASSPHRASE_SIZE = 1024;

// The edit's text up to its first NUL, without a copy outside locked
// memory: the reserve holds the UTF-8 of the longest text, so the string
// never moves, and the converted bytes are wiped at once.
void ReadPassphrase(const QLineEdit* edit, SecurePassphrase& out)
{
    // 1024 units need at most 3072 bytes: one unit takes up to three bytes in UTF-8, and a
    // surrogate pair takes four bytes for its two units. With a smaller reserve a long text could
    // make the string move to a new buffer.
    out.reserve(3 * MAX_PASSPHRASE_SIZE);
    QByteArray utf8 = edit->text().toUtf8();
    out.assign(utf8.constBegin(), std::find(utf8.constBegin(), utf8.constEnd(), '\0'));
    OPENSSL_cleanse(utf8.data(), utf8.size());
}

} // namespace

// Encrypting hides the old pass phrase, unlocking and decrypting hide the two new ones, and
// changing shows all three. Hidden edits stay empty, and accept reads them as empty strings.
AskPassphraseDialog::AskPassphraseDialog(Mode modeIn, QWidget* parent)
    : QDialog(parent), ui(new Ui::AskPassphraseDialog), mode(modeIn), model(nullptr), fCapsLock(false)
{
    ui->setupUi(this);
    ui->passEdit1->setMaxLength(MAX_PASSPHRASE_SIZE);
    ui->passEdit2->setMaxLength(MAX_PASSPHRASE_SIZE);
    ui->passEdit3->setMaxLength(MAX_PASSPHRASE_SIZE);

    // For the Caps Lock warning.
    ui->passEdit1->installEventFilter(this);
    // Typed keys go to the edit that has the focus, so the dialog has to filter each edit to see
    // them.
    ui->passEdit2->installEventFilter(this);
    ui->passEdit3->installEventFilter(this);

    switch (mode) {
    case EncryptMode:
        ui->warningLabel->setText(tr("Enter the new passphrase to the wallet.<br/>Please use a passphrase of <b>10 "
                                     "or more random characters</b>, or <b>eight or more words</b>."));
        ui->passLabel1->hide();
        ui->passEdit1->hide();
        setWindowTitle(tr("Encrypt wallet"));
        break;
    case UnlockMode:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to unlock the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Unlock wallet"));
        break;
    case DecryptMode:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to decrypt the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Decrypt wallet"));
        break;
    case ChangeMode:
        setWindowTitle(tr("Change passphrase"));
        ui->warningLabel->setText(tr("Enter the old and new passphrase to the wallet."));
        break;
    }

    // Called once by hand because no edit has changed yet; OK thus starts out disabled.
    textChanged();
    connect(ui->passEdit1, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit2, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit3, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
}

AskPassphraseDialog::~AskPassphraseDialog()
{
    // Overwrites what the edits hold before they are freed.
    ui->passEdit1->setText(QString(ui->passEdit1->text().size(), ' '));
    ui->passEdit2->setText(QString(ui->passEdit2->text().size(), ' '));
    ui->passEdit3->setText(QString(ui->passEdit3->text().size(), ' '));
    // Blanking a filled edit fires textChanged, which still uses ui, so the form object goes last.
    // The widgets are children of the dialog and are freed by the base destructor.
    delete ui;
}

void AskPassphraseDialog::setModel(WalletModel* modelIn)
{
    model = modelIn;
}

// Runs in place of QDialog::accept when OK is pressed. The dialog closes only where a branch calls
// the base version by its full name, or reject; an unqualified accept would call this method
// again. A plain break keeps the form open.
void AskPassphraseDialog::accept()
{
    if (!model)
        return;
    SecurePassphrase oldpass, newpass1, newpass2;
    ReadPassphrase(ui->passEdit1, oldpass);
    ReadPassphrase(ui->passEdit2, newpass1);
    ReadPassphrase(ui->passEdit3, newpass2);

    switch (mode) {
    case EncryptMode: {
        if (newpass1.empty() || newpass2.empty())
            break;
        const QMessageBox::StandardButton retval = QMessageBox::question(
            this, tr("Confirm wallet encryption"),
            tr("Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF YOUR "
               "QUILLMARKS</b>!") +
                "<br><br>" + tr("Are you sure you wish to encrypt your wallet?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (retval != QMessageBox::Yes) {
            reject();
            break;
        }
        // Tested before the wallet is touched, as a typing slip would otherwise encrypt it with a
        // pass phrase the user does not know.
        if (newpass1 != newpass2) {
            QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
            break;
        }
        if (model->setWalletEncrypted(true, newpass1)) {
            QMessageBox::warning(
                this, tr("Wallet encrypted"),
                "<qt>" +
                    tr("Quillmark will close now to finish the encryption process. Remember that encrypting your "
                       "wallet cannot fully protect your quillmarks from being stolen by malware infecting your "
                       "computer.") +
                    "<br><br><b>" +
                    tr("IMPORTANT: Any previous backups you have made of your wallet file should be replaced with "
                       "the newly generated, encrypted wallet file. For security reasons, previous backups of the "
                       "unencrypted wallet file will become useless as soon as you start using the new, encrypted "
                       "wallet.") +
                    "</b></qt>");
            // This only tells the event loop to end and then returns, so the dialog is still
            // closed below.
            QCoreApplication::quit();
        } else {
            QMessageBox::critical(this, tr("Wallet encryption failed"),
                                  tr("Wallet encryption failed due to an internal error. Your wallet was not "
                                     "encrypted."));
        }
        // Reached after success and after failure alike, so an accepted result does not tell a
        // caller which of the two happened.
        QDialog::accept();
        break;
    }
    case UnlockMode:
        if (!model->setWalletLocked(false, oldpass)) {
            QMessageBox::critical(this, tr("Wallet unlock failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        } else {
            QDialog::accept();
        }
        break;
    case DecryptMode:
        if (!model->setWalletEncrypted(false, oldpass)) {
            QMessageBox::critical(this, tr("Wallet decryption failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        } else {
            QDialog::accept();
        }
        break;
    case ChangeMode:
        // A mismatch is reported without calling the wallet. Both failures leave the form open
        // with its text; only a completed change closes it.
        if (newpass1 != newpass2) {
            QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
        } else if (model->changePassphrase(oldpass, newpass1)) {
            QMessageBox::information(this, tr("Wallet encrypted"), tr("Wallet passphrase was successfully changed."));
            QDialog::accept();
        } else {
            QMessageBox::critical(this, tr("Wallet encryption failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        }
        break;
    }
}

// Asks only that the edits of the mode are not empty. Whether the two new pass phrases match is
// left to accept, which can explain it in a box.
void AskPassphraseDialog::textChanged()
{
    bool acceptable = false;
    switch (mode) {
    case EncryptMode:
        acceptable = !ui->passEdit2->text().isEmpty() && !ui->passEdit3->text().isEmpty();
        break;
    case UnlockMode:
    case DecryptMode:
        acceptable = !ui->passEdit1->text().isEmpty();
        break;
    case ChangeMode:
        acceptable = !ui->passEdit1->text().isEmpty() && !ui->passEdit2->text().isEmpty() &&
                     !ui->passEdit3->text().isEmpty();
        break;
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

// Handles key presses that reach the dialog itself. Caps Lock flips the flag, which starts as
// false whatever the keyboard's state is; eventFilter sets it from the letters typed.
bool AskPassphraseDialog::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_CapsLock)
            fCapsLock = !fCapsLock;
        if (fCapsLock)
            ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
        else
            ui->capsLabel->clear();
    }
    return QWidget::event(event);
}

// Works out Caps Lock from the case of a typed letter and the Shift key: a with Shift or A without
// it means on, a without Shift or A with it means off. Digits, signs and keys without text show
// nothing about it and leave the warning as it is.
bool AskPassphraseDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        const QString str = ke->text();
        if (!str.isEmpty()) {
            const QChar psz = str.at(0);
            const bool fShift = (ke->modifiers() & Qt::ShiftModifier) != 0;
            if ((fShift && psz >= 'a' && psz <= 'z') || (!fShift && psz >= 'A' && psz <= 'Z')) {
                fCapsLock = true;
                ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
            } else if (psz.isLetter()) {
                fCapsLock = false;
                ui->capsLabel->clear();
            }
        }
    }
    // The key is only watched here; returning true would swallow it, and nothing could be typed.
    return QDialog::eventFilter(object, event);
}
