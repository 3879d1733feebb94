// The about box: the client's version and the attribution lines.
#ifndef QUILLMARK_QT_ABOUTDIALOG_H
#define QUILLMARK_QT_ABOUTDIALOG_H

#include <QDialog>

namespace Ui
{
class AboutDialog;
}
class ClientModel;

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    // A null model leaves the form's version text.
    void setModel(ClientModel* model);

private Q_SLOTS:
    void on_buttonBox_accepted();

private:
    Ui::AboutDialog* ui;
};

#endif
