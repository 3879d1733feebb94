// The send page of a wallet view. A stand-in for now: it names the page,
// takes the calls the wallet view makes of it and shows the address of a
// payment URI it accepted.
#ifndef QUILLMARK_QT_SENDCOINSDIALOG_H
#define QUILLMARK_QT_SENDCOINSDIALOG_H

#include <QDialog>
#include <QString>

class QLineEdit;
class WalletModel;

class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(QWidget* parent = nullptr);

    void setModel(WalletModel* model);
    void setAddress(const QString& address);
    // False, and nothing changes, for what is not a payment URI.
    bool handleURI(const QString& uri);

private:
    WalletModel* model;
    QLineEdit* payTo;
};

#endif
