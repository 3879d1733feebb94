// The address book and the receiving addresses of a wallet view, and the
// chooser of an address. A stand-in for now: it names the page and takes
// the calls the wallet view makes of it.
#ifndef QUILLMARK_QT_ADDRESSBOOKPAGE_H
#define QUILLMARK_QT_ADDRESSBOOKPAGE_H

#include <QDialog>
#include <QString>

class AddressTableModel;
class OptionsModel;

class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        ChooseAddress = 0,
        ManageAddresses = 1,
    };
    enum Tabs {
        SendTab = 0,
        ReceiveTab = 1,
    };

    AddressBookPage(Mode mode, Tabs tab, QWidget* parent = nullptr);

    void setModel(AddressTableModel* model);
    void setOptionsModel(OptionsModel* optionsModel);

Q_SIGNALS:
    void signMessage(const QString& addr);
    void verifyMessage(const QString& addr);
    void sendCoins(const QString& addr);

private:
    AddressTableModel* model;
    OptionsModel* optionsModel;
};

#endif
