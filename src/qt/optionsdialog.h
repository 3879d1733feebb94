// The options dialog. A stand-in for now: it names itself and takes the
// call the main window makes of it.
#ifndef QUILLMARK_QT_OPTIONSDIALOG_H
#define QUILLMARK_QT_OPTIONSDIALOG_H

#include <QDialog>

class OptionsModel;

class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent = nullptr);

    void setModel(OptionsModel* model);

private:
    OptionsModel* model;
};

#endif
