/*
 * Edits the program's options through a mapper that loads model rows into the widgets and writes
 * them back only when OK, Apply or a reset submits. Before OK or Apply does so, prepareProxySubmit
 * checks the proxy address and moves a port written with it into the port field; the address is
 * also checked when its field loses focus. The result travels by the proxyIpValid signal to
 * handleProxyIpValid, which sets the buttons and the error text. Until setModel is called the
 * mapper has nothing to load or submit.
 */
#include "qt/optionsdialog.h"

#include <ui_optionsdialog.h>

#include "net/netbase.h"
#include "qt/monitoreddatamapper.h"
#include "qt/optionsmodel.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/qvaluecombobox.h"
#include "qt/vantrelamountfield.h"
#include "qt/vantrelunits.h"

#include <QDir>
#include <QEvent>
#include <QIntValidator>
#include <QLocale>
#include <QMessageBox>

#include <string>

namespace {

// An IP address with an optional port, without name resolution. A port
// that is written must be one a connection can use: the row of the port
// would otherwise keep the old one, or a zero would be stored.
bool ParseProxyAddress(const QString& strText, CService& addr)
{
    const std::string str = strText.toStdString();
    int nPort = -1;
    std::string strHost;
    SplitHostPort(str, nPort, strHost);
    // Any difference between host and input beyond the brackets of an IPv6 address means that a
    // port was cut off. If "[::1]" comes back as "::1", no port was written; a cut with nPort
    // still -1 means the port was not usable.
    const bool fPortWritten = strHost != str && "[" + strHost + "]" != str;
    if (fPortWritten && nPort == -1)
        return false;
    return LookupNumeric(str.c_str(), addr);
}

} // namespace

OptionsDialog::OptionsDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui_OptionsDialog), model(nullptr), mapper(nullptr),
      fRestartWarningDisplayed_Proxy(false), fRestartWarningDisplayed_Lang(false), fProxyIpValid(true)
{
    ui->setupUi(this);

    ui->proxyIp->setEnabled(false);
    ui->proxyPort->setEnabled(false);
    ui->proxyPort->setValidator(new QIntValidator(1, 65535, this));

    ui->socksVersion->setEnabled(false);
    ui->socksVersion->addItem("5", 5);
    ui->socksVersion->addItem("4", 4);
    ui->socksVersion->setCurrentIndex(0);

    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyIp, &QWidget::setEnabled);
    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyPort, &QWidget::setEnabled);
    connect(ui->connectSocks, &QCheckBox::toggled, ui->socksVersion, &QWidget::setEnabled);
    // clicked comes only from the user, toggled also from code: the fields follow when the mapper
    // loads the box, but the warning stays away.
    connect(ui->connectSocks, &QCheckBox::clicked, this, &OptionsDialog::showRestartWarning_Proxy);
    ui->proxyIp->installEventFilter(this);

    ui->lang->addItem(QString("(") + tr("default") + QString(")"), QVariant(""));
    // Entry names are read as locales: "de_DE" is listed as "Deutsch - Deutschland (de_DE)", a
    // plain "de" as "Deutsch (de)".
    for (const QString& langStr : QDir(":translations").entryList()) {
        const QLocale locale(langStr);
        QString strText = locale.nativeLanguageName();
        if (langStr.contains("_"))
            strText += QString(" - ") + locale.nativeCountryName();
        ui->lang->addItem(strText + QString(" (") + langStr + QString(")"), QVariant(langStr));
    }

    ui->unit->setModel(new VantrelUnits(this));

    mapper = new MonitoredDataMapper(this);
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    // Options are rows of the model, so the sections given to addMapping are row numbers.
    mapper->setOrientation(Qt::Vertical);
    connect(mapper, &MonitoredDataMapper::viewModified, this, &OptionsDialog::enableApplyButton);
    // Loading writes into the widgets, which counts as an edit and enables Apply; the index change
    // reported afterwards disables it again.
    connect(mapper, &QDataWidgetMapper::currentIndexChanged, this, &OptionsDialog::disableApplyButton);
    connect(this, &OptionsDialog::proxyIpValid, this, &OptionsDialog::handleProxyIpValid);
}

OptionsDialog::~OptionsDialog()
{
    delete ui;
}

void OptionsDialog::setModel(OptionsModel* model)
{
    this->model = model;
    if (model) {
        connect(model, &OptionsModel::displayUnitChanged, this, &OptionsDialog::updateDisplayUnit);
        // Comes before the mappings, because setting a model drops those already made.
        mapper->setModel(model);
        // Submitted in this order: the proxy switch, then host, then port.
        mapper->addMapping(ui->vantrelAtStartup, OptionsModel::OptionAutoStart);
        mapper->addMapping(ui->transactionFee, OptionsModel::OptionTxFee);
        mapper->addMapping(ui->spendZeroConfChange, OptionsModel::OptionSpendUnconfirmed);
        mapper->addMapping(ui->mapPortUpnp, OptionsModel::OptionUpnp);
        mapper->addMapping(ui->connectSocks, OptionsModel::OptionProxyOn);
        mapper->addMapping(ui->proxyIp, OptionsModel::OptionProxyHost);
        mapper->addMapping(ui->proxyPort, OptionsModel::OptionProxyPort);
        mapper->addMapping(ui->socksVersion, OptionsModel::OptionSocksVersion);
        mapper->addMapping(ui->minimizeToTray, OptionsModel::OptionTrayMinimize);
        mapper->addMapping(ui->minimizeOnClose, OptionsModel::OptionCloseMinimize);
        mapper->addMapping(ui->lang, OptionsModel::OptionLanguage);
        mapper->addMapping(ui->unit, OptionsModel::OptionDisplayUnit);
        mapper->addMapping(ui->displayAddresses, OptionsModel::OptionShowAddresses);
        mapper->addMapping(ui->coinControlFeatures, OptionsModel::OptionCoinControl);
        mapper->toFirst();
    }
    updateDisplayUnit();
    // After the load, which is no choice of the user's.
    connect(ui->lang, &QValueComboBox::valueChanged, this, &OptionsDialog::showRestartWarning_Lang);
    disableApplyButton();
}

void OptionsDialog::enableApplyButton()
{
    ui->applyButton->setEnabled(true);
}

void OptionsDialog::disableApplyButton()
{
    ui->applyButton->setEnabled(false);
}

void OptionsDialog::enableSaveButtons()
{
    if (fProxyIpValid)
        setSaveButtonState(true);
}

void OptionsDialog::disableSaveButtons()
{
    setSaveButtonState(false);
}

void OptionsDialog::setSaveButtonState(bool fState)
{
    ui->applyButton->setEnabled(fState);
    ui->okButton->setEnabled(fState);
}

void OptionsDialog::on_resetButton_clicked()
{
    if (!model)
        return;
    const QMessageBox::StandardButton btnRetVal = QMessageBox::question(
        this, tr("Confirm options reset"),
        tr("Some settings may require a client restart to take effect.") + "<br><br>" + tr("Do you want to proceed?"),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    // Escape also answers Cancel here.
    if (btnRetVal == QMessageBox::Cancel)
        return;

    disableApplyButton();
    // The reset itself is no change the user made.
    fRestartWarningDisplayed_Proxy = true;
    fRestartWarningDisplayed_Lang = true;
    model->Reset();
    // Reloads the widgets from the reset model, so that the submit does not write old values back
    // over the defaults.
    mapper->toFirst();
    mapper->submit();
    // Cleared again so that the user's next change does warn.
    fRestartWarningDisplayed_Proxy = false;
    fRestartWarningDisplayed_Lang = false;
}

bool OptionsDialog::prepareProxySubmit()
{
    // With the proxy switched off the address is not checked, so leftover text in the field does
    // not hold up OK or Apply.
    if (!ui->connectSocks->isChecked())
        return true;
    CService addr;
    const bool fValid = ParseProxyAddress(ui->proxyIp->text(), addr);
    // The connected slot runs inside this emit, so the buttons and the error text are set before
    // the return below.
    Q_EMIT proxyIpValid(ui->proxyIp, fValid);
    if (!fValid)
        return false;
    if (addr.GetPort() != 0) {
        ui->proxyIp->setText(QString::fromStdString(addr.ToStringIP()));
        ui->proxyPort->setText(QString::number(addr.GetPort()));
    }
    return true;
}

void OptionsDialog::on_okButton_clicked()
{
    // Enter in the address field presses OK without leaving the field.
    if (!prepareProxySubmit())
        return;
    mapper->submit();
    accept();
}

void OptionsDialog::on_cancelButton_clicked()
{
    reject();
}

void OptionsDialog::on_applyButton_clicked()
{
    if (!prepareProxySubmit())
        return;
    mapper->submit();
    // Follows the submit, as the model's answer may write to the widgets again and count as an
    // edit.
    disableApplyButton();
}

// Warns once in the life of the dialog, until a reset clears the flag.
void OptionsDialog::showRestartWarning_Proxy()
{
    if (fRestartWarningDisplayed_Proxy)
        return;
    QMessageBox::warning(this, tr("Warning"), tr("This setting will take effect after restarting Quillmark."),
                         QMessageBox::Ok);
    fRestartWarningDisplayed_Proxy = true;
}

void OptionsDialog::showRestartWarning_Lang()
{
    if (fRestartWarningDisplayed_Lang)
        return;
    QMessageBox::warning(this, tr("Warning"), tr("This setting will take effect after restarting Quillmark."),
                         QMessageBox::Ok);
    fRestartWarningDisplayed_Lang = true;
}

void OptionsDialog::updateDisplayUnit()
{
    if (model)
        ui->transactionFee->setDisplayUnit(model->getDisplayUnit());
}

void OptionsDialog::handleProxyIpValid(QValidatedLineEdit* object, bool fState)
{
    // Stored first, because enableSaveButtons reads it and does nothing while it is false.
    fProxyIpValid = fState;
    if (fProxyIpValid) {
        enableSaveButtons();
        ui->statusLabel->clear();
    } else {
        disableSaveButtons();
        object->setValid(false);
        ui->statusLabel->setStyleSheet("QLabel { color: red; }");
        ui->statusLabel->setText(tr("The supplied proxy address is invalid."));
    }
}

bool OptionsDialog::eventFilter(QObject* object, QEvent* event)
{
    if (object == ui->proxyIp && event->type() == QEvent::FocusOut) {
        CService addr;
        // Only the verdict is used and the parsed address is dropped; the fields are rewritten
        // later, by prepareProxySubmit.
        Q_EMIT proxyIpValid(ui->proxyIp, ParseProxyAddress(ui->proxyIp->text(), addr));
    }
    // The event is watched, not consumed: the field still needs it to end its editing.
    return QDialog::eventFilter(object, event);
}
