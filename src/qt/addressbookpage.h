// One half of the wallet's address book, the sending or the receiving
// entries, over the address table model. As a page of the wallet view it
// manages the entries (new, edit, copy, delete, export, and starting a
// payment, a signature or a check from one); as a modal chooser it returns
// the address the user picked. GUI thread only; the model is not owned.
//
// The rows follow the wallet's notifications, so an entry the page has
// just added or removed shows up or goes a moment after the call returned:
// pendingNewAddress bridges that gap for selecting a new entry.
#ifndef QUILLMARK_QT_ADDRESSBOOKPAGE_H
#define QUILLMARK_QT_ADDRESSBOOKPAGE_H

#include <QDialog>
#include <QString>
#include <QStringList>

class AddressTableModel;
class OptionsModel;
class QAction;
class QItemSelection;
class QMenu;
class QModelIndex;
class QPoint;
class QSortFilterProxyModel;
class Ui_AddressBookPage;

class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        // Modal: a double click or OK returns the selected address.
        ChooseAddress = 0,
        // A page of the wallet view; the dialog's buttons are hidden.
        ManageAddresses = 1,
    };

    enum Tabs {
        SendTab = 0,
        ReceiveTab = 1,
    };

    AddressBookPage(Mode mode, Tabs tab, QWidget* parent = nullptr);
    ~AddressBookPage() override;

    // Once, after construction; a null model is only stored.
    void setModel(AddressTableModel* model);
    void setOptionsModel(OptionsModel* optionsModel);
    // Meaningful after an accepted chooser run.
    QString getSelectedAddress() const { return selectedAddress; }

public Q_SLOTS:
    void done(int retval) override;

Q_SIGNALS:
    void signMessage(const QString& addr);
    void verifyMessage(const QString& addr);
    void sendCoins(const QString& addr);

private Q_SLOTS:
    void on_deleteAddress_clicked();
    void on_newAddress_clicked();
    void on_copyAddress_clicked();
    void on_signMessage_clicked();
    void on_verifyMessage_clicked();
    void onSendCoinsAction();
    void onCopyLabelAction();
    void onEditAction();
    void on_exportButton_clicked();
    void selectionChanged();
    void contextualMenu(const QPoint& point);
    void selectNewAddress(const QModelIndex& parent, int begin, int end);

private:
    Ui_AddressBookPage* ui;
    AddressTableModel* model;
    OptionsModel* optionsModel;
    Mode mode;
    Tabs tab;
    QString selectedAddress;
    QSortFilterProxyModel* filterProxy;
    QMenu* contextMenu;
    QAction* deleteAction;
    QString pendingNewAddress;

    // The address column's display text of each selected row.
    QStringList selectedAddresses() const;
};

#endif
