// Signing a message with a key-hash address of the wallet, and verifying a
// signed message against an address. The signature is the compact one over
// the double SHA-256 of strMessageMagic and the message, each with its
// compact-size length, in Base64: what the RPC commands "signmessage" and
// "verifymessage" make and check. GUI thread only; verifying needs no
// wallet.
#ifndef QUILLMARK_QT_SIGNVERIFYMESSAGEDIALOG_H
#define QUILLMARK_QT_SIGNVERIFYMESSAGEDIALOG_H

#include <QDialog>
#include <QString>

class CKeyID;
class QLabel;
class QValidatedLineEdit;
class Ui_SignVerifyMessageDialog;
class WalletModel;

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(QWidget* parent = nullptr);
    ~SignVerifyMessageDialog() override;

    // Not owned; signing and the address book need it.
    void setModel(WalletModel* model);
    // Fills the tab's address and moves the focus to its message.
    void setAddress_SM(const QString& address);
    void setAddress_VM(const QString& address);
    // Selects the tab; shows the dialog when show is set.
    void showTab_SM(bool show);
    void showTab_VM(bool show);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private Q_SLOTS:
    void on_addressBookButton_SM_clicked();
    void on_pasteButton_SM_clicked();
    void on_signMessageButton_SM_clicked();
    void on_copySignatureButton_SM_clicked();
    void on_clearButton_SM_clicked();
    void on_addressBookButton_VM_clicked();
    void on_verifyMessageButton_VM_clicked();
    void on_clearButton_VM_clicked();

private:
    Ui_SignVerifyMessageDialog* ui;
    WalletModel* model;

    // A key-hash address of this network in the field, its key id into
    // keyID; else the field marked, the reason in the status, false.
    bool checkAddress(QValidatedLineEdit* addressIn, QLabel* statusLabel, CKeyID& keyID);
};

#endif
