// One recipient row of the send page: the address to pay, the label under
// which it goes into the address book, and the amount. The row talks to
// the wallet model only to check its address, to look labels up and to
// follow the display unit; without a model it does none of these.
#ifndef QUILLMARK_QT_SENDCOINSENTRY_H
#define QUILLMARK_QT_SENDCOINSENTRY_H

#include "qt/sendcoinsrecipient.h"

#include <QFrame>
#include <QString>

class WalletModel;

namespace Ui {
class SendCoinsEntry;
}

class SendCoinsEntry : public QFrame
{
    Q_OBJECT

public:
    explicit SendCoinsEntry(QWidget* parent = nullptr);
    ~SendCoinsEntry() override;

    // Clears the row, so a row handed a model is empty in the display unit.
    void setModel(WalletModel* model);
    // Checks and marks both fields, so that every fault shows at once.
    bool validate();
    SendCoinsRecipient getValue();
    void setValue(const SendCoinsRecipient& value);
    void setAddress(const QString& address);
    // Only the address counts.
    bool isClear();
    void setFocus();
    // prev, the address, its three buttons, the label, the amount; returns
    // the amount's spin box.
    QWidget* setupTabChain(QWidget* prev);

public Q_SLOTS:
    void setRemoveEnabled(bool enabled);
    void clear();

Q_SIGNALS:
    void removeEntry(SendCoinsEntry* entry);
    void payAmountChanged();

private Q_SLOTS:
    void on_deleteButton_clicked();
    void on_payTo_textChanged(const QString& address);
    void on_addressBookButton_clicked();
    void on_pasteButton_clicked();
    void updateDisplayUnit();

private:
    Ui::SendCoinsEntry* ui;
    WalletModel* model;
};

#endif
