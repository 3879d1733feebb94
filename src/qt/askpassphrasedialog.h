// Asks for the wallet pass phrase to encrypt, unlock, change or decrypt
// the wallet, hands it to the wallet model and reports the outcome in
// boxes. GUI thread only.
#ifndef QUILLMARK_QT_ASKPASSPHRASEDIALOG_H
#define QUILLMARK_QT_ASKPASSPHRASEDIALOG_H

#include <QDialog>

namespace Ui
{
class AskPassphraseDialog;
}
class WalletModel;

class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        EncryptMode = 0,
        UnlockMode = 1,
        ChangeMode = 2,
        DecryptMode = 3,
    };

    AskPassphraseDialog(Mode mode, QWidget* parent);
    // Blanks the typed pass phrases before the form goes.
    ~AskPassphraseDialog() override;

    void accept() override;

    // Not owned.
    void setModel(WalletModel* model);

private:
    Ui::AskPassphraseDialog* ui;
    Mode mode;
    WalletModel* model;
    bool fCapsLock;

private Q_SLOTS:
    void textChanged();

protected Q_SLOTS:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;
};

#endif
