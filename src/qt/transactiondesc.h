// The details text of one wallet transaction, the HTML that the details
// dialog shows: status, date, counterparties, amounts in whole coins, fee,
// notes, id, the maturity note of mined coins and, with "-debug", the raw
// transaction and the outputs it spends.
//
// Locks: toHTML takes cs_wallet itself, but the depth, maturity and coins
// reads inside it need cs_main, which must come first: the caller holds
// cs_main (on the GUI thread through the GUI-thread lock).
#ifndef QUILLMARK_QT_TRANSACTIONDESC_H
#define QUILLMARK_QT_TRANSACTIONDESC_H

#include <QObject>
#include <QString>

class CWallet;
class CWalletTx;

// A QObject only for its translation context; never made.
class TransactionDesc : public QObject
{
    Q_OBJECT

public:
    // wtx is not const: the build fills its amount caches. Every text that
    // comes from outside (notes, labels) is escaped.
    static QString toHTML(CWallet* wallet, CWalletTx& wtx);

private:
    TransactionDesc() {}

    static QString FormatTxStatus(const CWalletTx& wtx);
    // A Debit line per own input, then a Credit line per own output.
    static QString OwnInputsAndOutputs(const CWallet* wallet, const CWalletTx& wtx);
};

#endif
