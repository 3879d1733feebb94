// Signing a message with an address of the wallet and verifying a signed
// one. A stand-in for now: it names its two tabs and takes the calls the
// wallet view makes of it.
#ifndef QUILLMARK_QT_SIGNVERIFYMESSAGEDIALOG_H
#define QUILLMARK_QT_SIGNVERIFYMESSAGEDIALOG_H

#include <QDialog>
#include <QString>

class QLineEdit;
class QTabWidget;
class WalletModel;

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(QWidget* parent = nullptr);

    void setModel(WalletModel* model);
    void setAddress_SM(const QString& address);
    void setAddress_VM(const QString& address);
    void showTab_SM(bool show);
    void showTab_VM(bool show);

private:
    WalletModel* model;
    QTabWidget* tabWidget;
    QLineEdit* addressIn_SM;
    QLineEdit* addressIn_VM;
};

#endif
