// The wallet's records as the node reads them.
#ifndef QUILLMARK_WALLET_WALLET_H
#define QUILLMARK_WALLET_WALLET_H

#include "chain/merkle.h"

// One transaction of a wallet. The network code reads only whether this
// wallet made it: such transactions are announced through the trickle
// alone, so that no peer learns where they came from by timing.
class CWalletTx : public CMerkleTx
{
public:
    // This wallet created and sent the transaction.
    char fCreatedHere;

    CWalletTx() : fCreatedHere(false) {}
    explicit CWalletTx(const CMerkleTx& txIn) : CMerkleTx(txIn), fCreatedHere(false) {}
};

#endif
