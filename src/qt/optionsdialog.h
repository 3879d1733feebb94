// The options dialog: the options model's rows through a widget mapper that
// submits only on OK, Apply and a reset, the proxy address checked on the
// way out of its field and again before each submission, one restart
// warning per run for the proxy and the language. GUI thread only.
#ifndef QUILLMARK_QT_OPTIONSDIALOG_H
#define QUILLMARK_QT_OPTIONSDIALOG_H

#include <QDialog>

class MonitoredDataMapper;
class OptionsModel;
class QValidatedLineEdit;
class Ui_OptionsDialog;

class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // Not owned. Loads every row into the widgets.
    void setModel(OptionsModel* model);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private Q_SLOTS:
    void enableApplyButton();
    void disableApplyButton();
    // Only while the proxy address is valid.
    void enableSaveButtons();
    void disableSaveButtons();
    // OK and Apply together.
    void setSaveButtonState(bool fState);
    void on_resetButton_clicked();
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_applyButton_clicked();
    void showRestartWarning_Proxy();
    void showRestartWarning_Lang();
    void updateDisplayUnit();
    void handleProxyIpValid(QValidatedLineEdit* object, bool fState);

Q_SIGNALS:
    void proxyIpValid(QValidatedLineEdit* object, bool fValid);

private:
    Ui_OptionsDialog* ui;
    OptionsModel* model;
    MonitoredDataMapper* mapper;
    bool fRestartWarningDisplayed_Proxy;
    bool fRestartWarningDisplayed_Lang;
    bool fProxyIpValid;

    // Before a submission with the proxy on: false (and the invalid mark)
    // for an address the node could not use; a valid one is split, its
    // port moving into proxyPort, since the host row takes an address
    // without a port.
    bool prepareProxySubmit();
};

#endif
