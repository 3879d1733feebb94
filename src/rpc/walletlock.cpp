/*
 * Turns the lock state of pwalletMain, read afresh on each call, into a thrown error or a help
 * line for encrypted wallets.
 */
#include "rpc/walletlock.h"

#include "rpc/protocol.h"
#include "wallet/wallet.h"

void EnsureWalletIsUnlocked()
{
    if (pwalletMain->IsLocked())
        throw JSONRPCError(RPCERR_WALLET_LOCKED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
}

std::string HelpRequiringPassphrase()
{
    return pwalletMain != nullptr && pwalletMain->IsCrypted()
               ? "\nrequires wallet passphrase to be set with walletpassphrase first"
               : "";
}
