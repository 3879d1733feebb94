// One payment line of the GUI: what a payment URI or a send row holds and
// the wallet model pays.
#ifndef QUILLMARK_QT_SENDCOINSRECIPIENT_H
#define QUILLMARK_QT_SENDCOINSRECIPIENT_H

#include <QString>

struct SendCoinsRecipient {
    // The destination address text; checked by the send page, not here.
    QString address;
    // What the address book stores for the address.
    QString label;
    // Base units.
    qint64 amount = 0;
};

#endif
