/*
 * Checks a key store through its base interface and through the basic implementation. Keys are
 * filed under the id of a public key and scripts under their Hash160, and what goes in must come
 * back unchanged. Every test builds its own store and keys, reads the entries back, and in two
 * tests also asks for an id that was not added. No state is shared, so the tests can run in any
 * order.
 */
#include "script/keystore.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "script/script.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

CKey NewKey(bool fCompressed)
{
    CKey key;
    key.MakeNewKey(fCompressed);
    return key;
}

// A store that refuses to hand out its keys, as a locked wallet does:
// GetPubKey must go through the overridden GetKey.
class CLockedKeyStore : public CBasicKeyStore
{
public:
    // Refuses every id and leaves the output key as it was. HaveKey is not overridden, so it still
    // reports what AddKey stored.
    bool GetKey(const CKeyID&, CKey&) const override { return false; }
};

} // namespace

TEST(KeystoreTests, KeysByTheirIds)
{
    const CKey keyC = NewKey(true);
    const CKey keyU = NewKey(false);
    const CKey keyAbsent = NewKey(true);
    CBasicKeyStore store;
    CKeyStore& keystore = store;
    ASSERT_TRUE(keystore.AddKey(keyC));
    ASSERT_TRUE(keystore.AddKey(keyU));

    // Both forms are tried because the public key, and with it the id, depends on the compressed
    // flag. A store that lost the flag would hand back a key with another id.
    for (const CKey* pkey : {&keyC, &keyU}) {
        const CPubKey pubkey = pkey->GetPubKey();
        EXPECT_TRUE(keystore.HaveKey(pubkey.GetID()));
        CKey keyOut;
        ASSERT_TRUE(keystore.GetKey(pubkey.GetID(), keyOut));
        EXPECT_TRUE(keyOut == *pkey);
        EXPECT_EQ(keyOut.IsCompressed(), pkey->IsCompressed());
        CPubKey pubkeyOut;
        ASSERT_TRUE(keystore.GetPubKey(pubkey.GetID(), pubkeyOut));
        EXPECT_TRUE(pubkeyOut == pubkey);
    }

    const CKeyID idAbsent = keyAbsent.GetPubKey().GetID();
    EXPECT_FALSE(keystore.HaveKey(idAbsent));
    CKey keyOut;
    EXPECT_FALSE(keystore.GetKey(idAbsent, keyOut));
    CPubKey pubkeyOut;
    EXPECT_FALSE(keystore.GetPubKey(idAbsent, pubkeyOut));

    // Starts with an id the store lacks, so the exact comparison shows that GetKeys replaces the
    // content of the set and does not add to it.
    std::set<CKeyID> setIds = {idAbsent};
    keystore.GetKeys(setIds);
    EXPECT_EQ(setIds, (std::set<CKeyID>{keyC.GetPubKey().GetID(), keyU.GetPubKey().GetID()}));
}

TEST(KeystoreTests, AddKeyPubKeyFilesUnderTheGivenKeyAndReplaces)
{
    const CKey key1 = NewKey(true);
    const CKey key2 = NewKey(true);
    const CKeyID id2 = key2.GetPubKey().GetID();
    CBasicKeyStore keystore;

    // The id comes from the public key handed in, not from the key.
    ASSERT_TRUE(keystore.AddKeyPubKey(key1, key2.GetPubKey()));
    EXPECT_FALSE(keystore.HaveKey(key1.GetPubKey().GetID()));
    CKey keyOut;
    ASSERT_TRUE(keystore.GetKey(id2, keyOut));
    EXPECT_TRUE(keyOut == key1);

    // The same id with the other key: the call succeeds and the old key is gone, which leaves one
    // entry.
    ASSERT_TRUE(keystore.AddKeyPubKey(key2, key2.GetPubKey()));
    ASSERT_TRUE(keystore.GetKey(id2, keyOut));
    EXPECT_TRUE(keyOut == key2);
    std::set<CKeyID> setIds;
    keystore.GetKeys(setIds);
    EXPECT_EQ(setIds.size(), 1u);
}

TEST(KeystoreTests, GetPubKeyAsksTheStoresGetKey)
{
    const CKey key = NewKey(true);
    CLockedKeyStore store;
    CKeyStore& keystore = store;
    ASSERT_TRUE(keystore.AddKey(key));
    EXPECT_TRUE(keystore.HaveKey(key.GetPubKey().GetID()));
    CPubKey pubkey;
    EXPECT_FALSE(keystore.GetPubKey(key.GetPubKey().GetID(), pubkey));
}

TEST(KeystoreTests, RedeemScriptsHaveNoSizeLimit)
{
    // Far beyond what one push or one evaluation may hold.
    CScript large;
    // Each OP_NOP appends one byte, so the script ends up 20000 bytes long.
    for (int i = 0; i < 20000; i++)
        large << OP_NOP;
    const CScript small = CScript() << OP_1;
    CBasicKeyStore keystore;
    ASSERT_TRUE(keystore.AddCScript(large));
    ASSERT_TRUE(keystore.AddCScript(small));

    const CScript* const scripts[] = {&large, &small};
    for (const CScript* pscript : scripts) {
        const CScriptID id(Hash160(*pscript));
        EXPECT_TRUE(keystore.HaveCScript(id));
        CScript out;
        ASSERT_TRUE(keystore.GetCScript(id, out));
        EXPECT_TRUE(out == *pscript);
    }

    const CScriptID idAbsent(Hash160(CScript() << OP_2));
    EXPECT_FALSE(keystore.HaveCScript(idAbsent));
    CScript out = small;
    EXPECT_FALSE(keystore.GetCScript(idAbsent, out));
}
