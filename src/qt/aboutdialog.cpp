/*
 * Fills the about box's form: the attribution lines at construction, the version once setModel
 * gets a client model.
 */
#include "qt/aboutdialog.h"

#include "qt/clientmodel.h"

#include "ui_aboutdialog.h"

#include <QStringList>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    const QStringList lines = {
        QChar(0xA9) + QString(" 2026 The Quillmark developers"),
        tr("Built on Qt, OpenSSL, LevelDB, Berkeley DB"),
    };
    ui->copyrightLabel->setText(lines.join("<br>"));
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

void AboutDialog::setModel(ClientModel* model)
{
    if (model)
        ui->versionLabel->setText(model->formatFullVersion());
}

// Connected by its name through setupUi, so renaming it breaks the link.
void AboutDialog::on_buttonBox_accepted()
{
    close();
}
