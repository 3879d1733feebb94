// The send page of a wallet view: a stack of recipient rows, the balance,
// and, with the coin-control option on, the summary of the chosen inputs
// and a custom change address. A payment runs synchronously on the GUI
// thread from the send button: question, unlock, fee question and result
// box are nested modal loops, during which handed-over payment URIs are
// dropped (fAcceptingRecipients) instead of changing the rows being sent.
//
// The rows are the widgets of the layout "entries", in display order; the
// page keeps no other list of them.
#ifndef QUILLMARK_QT_SENDCOINSDIALOG_H
#define QUILLMARK_QT_SENDCOINSDIALOG_H

#include "qt/sendcoinsrecipient.h"

#include <QDialog>
#include <QString>

class SendCoinsEntry;
class WalletModel;

namespace Ui {
class SendCoinsDialog;
}

class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(QWidget* parent = nullptr);
    ~SendCoinsDialog() override;

    void setModel(WalletModel* model);

    // prev, each row's chain, the add button, the send button; returns the
    // send button.
    QWidget* setupTabChain(QWidget* prev);

    void setAddress(const QString& address);
    // Ignored while a payment is under way.
    void pasteEntry(const SendCoinsRecipient& rv);
    // False, and nothing changes, for what is not a payment URI of a valid
    // address of this network.
    bool handleURI(const QString& uri);

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;
    SendCoinsEntry* addEntry();
    void updateRemoveEnabled();
    void setBalance(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance);

private:
    Ui::SendCoinsDialog* ui;
    WalletModel* model;
    bool fAcceptingRecipients;

    // The row a recipient from outside goes into: the only row when it is
    // clear, else a new one.
    SendCoinsEntry* entryForRecipient();

private Q_SLOTS:
    void on_sendButton_clicked();
    void removeEntry(SendCoinsEntry* entry);
    void updateDisplayUnit();
    void coinControlFeatureChanged(bool checked);
    void coinControlButtonClicked();
    void coinControlChangeChecked(int state);
    void coinControlChangeEdited(const QString& text);
    void coinControlUpdateLabels();
    void coinControlClipboardQuantity();
    void coinControlClipboardAmount();
    void coinControlClipboardFee();
    void coinControlClipboardAfterFee();
    void coinControlClipboardBytes();
    void coinControlClipboardPriority();
    void coinControlClipboardLowOutput();
    void coinControlClipboardChange();
};

#endif
