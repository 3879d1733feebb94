// The modal editor of one address-book entry: a new sending or receiving
// entry, or the label (and, for a sending entry, the address) of an
// existing one. Every refusal of the model is shown and leaves the dialog
// open with the user's input. GUI thread only; the model is not owned.
#ifndef QUILLMARK_QT_EDITADDRESSDIALOG_H
#define QUILLMARK_QT_EDITADDRESSDIALOG_H

#include <QDialog>
#include <QString>

class AddressTableModel;
class QDataWidgetMapper;
class Ui_EditAddressDialog;

class EditAddressDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        AddReceiving = 0,
        AddSending = 1,
        EditReceiving = 2,
        EditSending = 3,
    };

    explicit EditAddressDialog(Mode mode, QWidget* parent = nullptr);
    ~EditAddressDialog() override;

    void setModel(AddressTableModel* model);
    // A row of the table model itself, not of a proxy.
    void loadRow(int row);
    // Presets the address of a new sending entry.
    void setAddress(const QString& address);
    // After an accepted run in a new-entry mode: the entry that was added.
    QString getAddress() const { return address; }

public Q_SLOTS:
    void accept() override;

private:
    Ui_EditAddressDialog* ui;
    QDataWidgetMapper* mapper;
    Mode mode;
    AddressTableModel* model;
    QString address;

    bool saveCurrentRow();
};

#endif
