// The input validator of address fields: drops blanks and invisible
// characters that a paste brings along, and refuses what is no Base58
// character. Version byte and checksum are the wallet model's to check.
#ifndef QUILLMARK_QT_VANTRELADDRESSVALIDATOR_H
#define QUILLMARK_QT_VANTRELADDRESSVALIDATOR_H

#include <QValidator>

class VantrelAddressValidator : public QValidator
{
    Q_OBJECT

public:
    explicit VantrelAddressValidator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
};

#endif
