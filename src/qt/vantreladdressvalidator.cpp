#include "qt/vantreladdressvalidator.h"

VantrelAddressValidator::VantrelAddressValidator(QObject* parent) : QValidator(parent) {}

QValidator::State VantrelAddressValidator::validate(QString& input, int& pos) const
{
    // White space and the zero-width characters that copied addresses carry
    // (U+200B, U+FEFF) are removed in place.
    for (int idx = 0; idx < input.size();) {
        const QChar ch = input.at(idx);
        if (ch.isSpace() || ch.unicode() == 0x200B || ch.unicode() == 0xFEFF)
            input.remove(idx, 1);
        else
            ++idx;
    }

    if (input.isEmpty())
        return QValidator::Intermediate;
    for (const QChar ch : input) {
        const ushort c = ch.unicode();
        const bool fAlnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Base58 leaves out 0, I, O and l.
        if (!fAlnum || c == '0' || c == 'I' || c == 'O' || c == 'l')
            return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}
