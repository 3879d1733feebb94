// The wallet's lock state as the RPC commands see it: the guard of the
// commands that need private keys and the line their help texts gain.
// Both read pwalletMain; the dispatcher holds cs_main and cs_wallet around
// every command that calls them.
#ifndef QUILLMARK_RPC_WALLETLOCK_H
#define QUILLMARK_RPC_WALLETLOCK_H

#include <string>

// Throws RPCERR_WALLET_LOCKED while the wallet is encrypted and locked.
// Only commands that exist with a wallet call it.
void EnsureWalletIsUnlocked();

// The help texts' line for an encrypted wallet; empty without a wallet or
// for a plain one.
std::string HelpRequiringPassphrase();

#endif
