// What the targets that open wallet files share: the leak check's view of
// Berkeley DB, and what every loaded wallet is held to. Included by one
// file of each such target.
#ifndef QUILLMARK_TEST_FUZZ_WALLET_CHECKS_H
#define QUILLMARK_TEST_FUZZ_WALLET_CHECKS_H

#include "test/fuzz/fuzz.h"

#include "crypto/key.h"
#include "wallet/wallet.h"

#include <set>

// Memory that Berkeley DB allocates itself is not held to the leak check:
// the environment stays open to the end of the process, and a verify that
// fails can leave a page of its pool pinned, which its close never frees.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdb_cxx-5.3.so\n";
}

// No key the store gives out fails CKey::Check (GetPubKey asserts on one),
// and a plain key is the one its public key names.
inline void FuzzCheckKeyStore(const CWallet& wallet)
{
    std::set<CKeyID> setIds;
    wallet.GetKeys(setIds);
    for (const CKeyID& id : setIds) {
        CPubKey pubkey;
        if (!wallet.GetPubKey(id, pubkey))
            FuzzFail("a key id of the store has no public key");
        CKey key;
        if (!wallet.GetKey(id, key))
            continue;
        if (!key.IsValid())
            FuzzFail("the store gives out a key that is not valid");
        if (!wallet.IsCrypted() && key.GetPubKey() != pubkey)
            FuzzFail("a plain key of the store is not its public key's");
    }
}

#endif
