// The wallet's records as the node reads them.
#ifndef QUILLMARK_WALLET_WALLET_H
#define QUILLMARK_WALLET_WALLET_H

#include "chain/merkle.h"
#include "support/sync.h"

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

// The wallet object. Its keys, transactions and balances come with the
// wallet's own module; the RPC dispatcher needs its lock today.
class CWallet
{
public:
    // Guards the wallet's state; taken after cs_main, never before it.
    CRecursiveMutex cs_wallet;
};

// The one wallet the node runs with, or null when none is loaded (the RPC
// wallet commands then do not exist).
inline CWallet* pwalletMain = nullptr;

#endif
