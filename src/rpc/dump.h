// The commands that face the wallet's secrets: unlocking with a timeout,
// re-locking, changing the pass phrase and encrypting; signing and
// verifying messages; exporting and importing one private key.
//
// An unlock starts two detached helper threads: a key-pool refill and the
// re-lock at the deadline. Neither touches the wallet once the node is about
// to free it: ReleaseWalletHelpers marks the wallet released, after which no
// helper starts on it, a running refill stops before its next key and the
// re-lock thread ends without locking; it returns once every helper has
// ended.
#ifndef QUILLMARK_RPC_DUMP_H
#define QUILLMARK_RPC_DUMP_H

#include "rpc/json.h"
#include "support/compat.h"
#include "support/sync.h"

#include <string>

class CWallet;
class uint256;

// Milliseconds since the epoch until which the wallet stays unlocked; 0
// while no re-lock is pending. Guarded by cs_nWalletUnlockTime, which comes
// after cs_wallet.
extern int64 nWalletUnlockTime;
extern CRecursiveMutex cs_nWalletUnlockTime;

// The shutdown calls it after the RPC server and the miners stopped and
// before the wallet's first flush, holding no lock (a refill needs
// cs_wallet to finish). Tests that free a wallet they gave the commands
// call it too.
void ReleaseWalletHelpers(CWallet& wallet);

// How many helper threads run now.
int WalletHelperCount();

// The deadline of an unlock for nSeconds from nNowMillis: at once for 0 or
// less, the largest int64 where the product would overflow.
int64 UnlockDeadline(int64 nNowMillis, int64 nSeconds);

// The digest a signed message's signature covers: the double SHA-256 of
// strMessageMagic and the message, each as a compact-size length and its
// bytes. The desktop program's signing dialog signs and checks the same.
uint256 MessageHash(const std::string& strMessage);

json_spirit::Value walletpassphrase(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value walletpassphrasechange(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value walletlock(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value encryptwallet(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value signmessage(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value verifymessage(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value dumpprivkey(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value importprivkey(const json_spirit::Array& params, bool fWantHelp);

#endif
