// Key encryption: the pass-phrase derivation against an independent SHA-512
// loop, the cipher's sizes and refusals, and the encrypted key store's
// states, its proof of a master key and the keys it refuses.
#include "wallet/crypter.h"

#include "crypto/key.h"
#include "support/allocators.h"
#include "support/uint256.h"
#include "test/common/test_quillmark.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Copies plain bytes into the type that CCrypter takes for keys and plaintexts. The length is
// free, so that the tests can also build keys of sizes to be refused.
SecureBytes Secure(const Bytes& vch)
{
    return SecureBytes(vch.begin(), vch.end());
}

// Bytes counting up from chFirst, wrapping from 0xff to 0x00: Sequence(1, 8) is 01 to 08. As
// neighbours differ, a shifted or swapped byte changes the result.
Bytes Sequence(unsigned char chFirst, size_t nSize)
{
    Bytes vch(nSize);
    for (size_t i = 0; i < nSize; i++)
        vch[i] = (unsigned char)(chFirst + i);
    return vch;
}

// What the derivation must be: SHA-512 of the phrase then the salt, the
// digest re-hashed for every further round.
Bytes RehashedSha512(const std::string& strPhrase, const Bytes& vchSalt, unsigned int nRounds)
{
    Bytes vchData(strPhrase.begin(), strPhrase.end());
    // Nothing separates phrase and salt in the hashed buffer, so their order is part of what the
    // derivation has to match.
    vchData.insert(vchData.end(), vchSalt.begin(), vchSalt.end());
    Bytes vchDigest(64);
    EVP_Digest(vchData.data(), vchData.size(), vchDigest.data(), nullptr, EVP_sha512(), nullptr);
    // The digest above is round one, so the count starts at 1: for nRounds = 3 the loop runs twice
    // and SHA-512 is applied three times in all.
    for (unsigned int i = 1; i < nRounds; i++) {
        // A copy, so that the hash does not read its input from the buffer it writes to.
        Bytes vchPrev = vchDigest;
        EVP_Digest(vchPrev.data(), vchPrev.size(), vchDigest.data(), nullptr, EVP_sha512(), nullptr);
    }
    return vchDigest;
}

// A store whose protected steps the tests drive, counting its signals.
class TestCryptoKeyStore : public CCryptoKeyStore
{
public:
    using CCryptoKeyStore::EncryptKeys;
    using CCryptoKeyStore::SetCrypted;
    using CCryptoKeyStore::Unlock;

    int nSignals = 0;

    TestCryptoKeyStore()
    {
        // The slot captures this, so a store has to stay at its address while the signal can fire;
        // the fixture below keeps it on the heap behind a unique_ptr.
        NotifyKeyStoreStatusChanged.connect([this](CCryptoKeyStore* pstore) {
            EXPECT_EQ(pstore, this);
            nSignals++;
        });
    }
};

// A fixed private key whose 32 bytes all equal chSecret, so ids and ciphertexts are the same on
// each run. Use a different chSecret for each distinct key, and not 0: a zero secret is no private
// key.
CKey KeyOf(unsigned char chSecret, bool fCompressed)
{
    const Bytes vch(32, chSecret);
    CKey key;
    key.Set(vch.begin(), vch.end(), fCompressed);
    return key;
}

} // namespace

// The derived key and IV are compared through what they encrypt: one crypter derives them from the
// phrase, the other is given the bytes of the independent digest, and equal ciphertexts mean that
// both hold the same key and IV.
TEST(CrypterTest, DerivationIsTheRehashedSha512OfPhraseThenSalt)
{
    struct Case {
        const char* name;
        std::string strPhrase;
        Bytes vchSalt;
        unsigned int nRounds;
    };
    // The phrase with a NUL is built with its length, 3, as a string made from the bare literal
    // would end after "a". The call below passes data and size for the same reason.
    const std::vector<Case> cases = {
        {"one round", "correct horse", Sequence(1, 8), 1},
        {"many rounds", "correct horse", Sequence(1, 8), 1000},
        {"an empty phrase", "", Sequence(0xf0, 8), 3},
        {"a NUL inside the phrase counts", std::string("a\0b", 3), Sequence(9, 8), 2},
    };
    const SecureBytes vchPlaintext = Secure(Sequence(0x40, 32));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCrypter crypterDerived;
        ASSERT_TRUE(crypterDerived.SetKeyFromPassphrase(SecurePassphrase(c.strPhrase.data(), c.strPhrase.size()),
                                                        c.vchSalt, c.nRounds, 0));

        // Key from bytes 0 to 31, IV from 32 to 47; AES reads no more of it.
        const Bytes vchDigest = RehashedSha512(c.strPhrase, c.vchSalt, c.nRounds);
        Bytes vchIV(vchDigest.begin() + 32, vchDigest.begin() + 48);
        // SetKey takes an IV of 32 bytes and nothing shorter, so the 16 derived ones are filled
        // up. The filler 0xee is arbitrary: if the cipher did read byte 16 or a later one, the two
        // ciphertexts would differ.
        vchIV.resize(32, 0xee);
        CCrypter crypterExpected;
        ASSERT_TRUE(crypterExpected.SetKey(Secure(Bytes(vchDigest.begin(), vchDigest.begin() + 32)), vchIV));

        Bytes vchDerived, vchExpected;
        ASSERT_TRUE(crypterDerived.Encrypt(vchPlaintext, vchDerived));
        ASSERT_TRUE(crypterExpected.Encrypt(vchPlaintext, vchExpected));
        EXPECT_EQ(HexStr(vchDerived), HexStr(vchExpected));
    }
}

// A refused derivation has two outcomes: bad rounds or a bad salt size leave the earlier key in
// use, while an unknown method leaves the crypter without a key. Callers must not take a false
// return to mean that the old key is still there.
TEST(CrypterTest, RefusedDerivationsKeepTheKeyOrWipeIt)
{
    struct Case {
        const char* name;
        unsigned int nRounds;
        size_t nSaltBytes;
        unsigned int nMethod;
        // Whether the key set before still encrypts afterwards.
        bool fKeyKept;
    };
    // Each row breaks one argument and keeps the others valid (1 round, 8 salt bytes, method 0),
    // so a refusal has a single cause.
    const std::vector<Case> cases = {
        {"no rounds", 0, 8, 0, true},
        {"a 7-byte salt", 1, 7, 0, true},
        {"a 9-byte salt", 1, 9, 0, true},
        {"an unknown method", 1, 8, 1, false},
    };
    const SecureBytes vchPlaintext = Secure(Sequence(0x40, 32));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCrypter crypter;
        // A fresh crypter gets a working key first; without it, keeping and wiping could not be
        // told apart.
        ASSERT_TRUE(crypter.SetKey(Secure(Sequence(1, 32)), Sequence(2, 32)));
        Bytes vchBefore;
        ASSERT_TRUE(crypter.Encrypt(vchPlaintext, vchBefore));

        EXPECT_FALSE(crypter.SetKeyFromPassphrase("pass", Sequence(3, c.nSaltBytes), c.nRounds, c.nMethod));

        Bytes vchAfter;
        EXPECT_EQ(crypter.Encrypt(vchPlaintext, vchAfter), c.fKeyKept);
        if (c.fKeyKept) {
            // The same ciphertext shows that the very same key and IV survived, not just that some
            // key is set.
            EXPECT_EQ(vchAfter, vchBefore);
        }
    }
}

TEST(CrypterTest, CipherTurns32BytesInto48AndBackUnderItsKeyOnly)
{
    const SecureBytes vchKey = Secure(Sequence(1, 32));
    const Bytes vchIV = Sequence(2, 32);
    const SecureBytes vchPlaintext = Secure(Sequence(0x40, 32));

    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(vchKey, vchIV));
    Bytes vchCiphertext;
    ASSERT_TRUE(crypter.Encrypt(vchPlaintext, vchCiphertext));
    // Padding fills up to the next 16-byte block and adds a whole block when the length is already
    // a multiple: 32 + 16 = 48.
    EXPECT_EQ(vchCiphertext.size(), 48u);
    SecureBytes vchDecrypted;
    ASSERT_TRUE(crypter.Decrypt(vchCiphertext, vchDecrypted));
    EXPECT_TRUE(vchDecrypted == vchPlaintext);

    // Another key fails at the padding.
    SecureBytes vchOtherKey = vchKey;
    vchOtherKey[0] ^= 1;
    CCrypter crypterOther;
    ASSERT_TRUE(crypterOther.SetKey(vchOtherKey, vchIV));
    // A wrong key decrypts to noise, and noise ends in valid padding about once in 256 times. The
    // fixed key, IV and plaintext make the outcome the same on each run; after changing one of
    // them, another altered bit may be needed here.
    EXPECT_FALSE(crypterOther.Decrypt(vchCiphertext, vchDecrypted));

    // Keys and IVs of other sizes are refused, leaving no key.
    struct Case {
        const char* name;
        size_t nKeyBytes;
        size_t nIVBytes;
    };
    for (const Case& c : std::vector<Case>{{"a 16-byte IV", 32, 16}, {"a 16-byte key", 16, 32}}) {
        SCOPED_TRACE(c.name);
        // A new crypter for each case, so that no key from an earlier SetKey could make the calls
        // below succeed.
        CCrypter crypterShort;
        EXPECT_FALSE(crypterShort.SetKey(Secure(Sequence(1, c.nKeyBytes)), Sequence(2, c.nIVBytes)));
        EXPECT_FALSE(crypterShort.Encrypt(vchPlaintext, vchCiphertext));
        EXPECT_FALSE(crypterShort.Decrypt(vchCiphertext, vchDecrypted));
    }
}

// The IV of a secret is the hash of its public key, 32 bytes as SetKey wants. Equal secrets under
// one master key therefore encrypt differently for different public keys, and an entry opens only
// with the IV it was made with.
TEST(CrypterTest, SecretsNeedAWholeMasterKeyAndTheirOwnPublicKeysIV)
{
    const SecureBytes vMasterKey = Secure(Sequence(7, 32));
    const SecureBytes vchSecret = Secure(Sequence(0x40, 32));
    const uint256 nIV1 = KeyOf(1, true).GetPubKey().GetHash();
    const uint256 nIV2 = KeyOf(2, true).GetPubKey().GetHash();

    Bytes vchCrypted1, vchCrypted2;
    ASSERT_TRUE(EncryptSecret(vMasterKey, vchSecret, nIV1, vchCrypted1));
    ASSERT_TRUE(EncryptSecret(vMasterKey, vchSecret, nIV2, vchCrypted2));
    EXPECT_NE(vchCrypted1, vchCrypted2);

    SecureBytes vchOut;
    ASSERT_TRUE(DecryptSecret(vMasterKey, vchCrypted1, nIV1, vchOut));
    EXPECT_TRUE(vchOut == vchSecret);
    SecureBytes vchWrongIV;
    // A wrong IV need not spoil the padding, so DecryptSecret may still report success. What has
    // to hold is that the secret does not come back, and the output is looked at only after a
    // success.
    EXPECT_TRUE(!DecryptSecret(vMasterKey, vchCrypted1, nIV2, vchWrongIV) || !(vchWrongIV == vchSecret));

    // A locked store's empty master key.
    EXPECT_FALSE(EncryptSecret(SecureBytes(), vchSecret, nIV1, vchCrypted1));
    // This reads vchCrypted2, because vchCrypted1 was just the output argument of a refused call
    // and need not hold a ciphertext any more.
    EXPECT_FALSE(DecryptSecret(SecureBytes(), vchCrypted2, nIV2, vchOut));
}

// The tests work on one store behind pstore, which starts empty; those that need keys call
// Restart, once for each case, and pick an entry to damage by its place in id order.
class CryptoKeyStoreTest : public ::testing::Test
{
protected:
    std::unique_ptr<TestCryptoKeyStore> pstore{new TestCryptoKeyStore()};
    const SecureBytes vMasterKey = Secure(Sequence(7, 32));
    // One uncompressed key among compressed ones: the flag comes back too.
    const std::vector<CKey> vKeys = {KeyOf(1, true), KeyOf(2, false), KeyOf(3, true)};

    // A fresh store holding the keys, plain or encrypted (and locked).
    void Restart(bool fEncrypted)
    {
        // Replacing the store also sets nSignals back to 0, so the counts expected after a Restart
        // do not depend on earlier cases.
        pstore.reset(new TestCryptoKeyStore());
        for (const CKey& key : vKeys)
            ASSERT_TRUE(pstore->AddKey(key));
        if (fEncrypted) {
            // Encrypting leaves the store locked without a signal, so the first Unlock after this
            // is signal number one.
            ASSERT_TRUE(pstore->EncryptKeys(vMasterKey));
        }
    }

    // The key with the lowest id, which Unlock proves the master key on,
    // and the one with the highest.
    CKey FirstKey() const { return KeyWithId(true); }
    CKey LastKey() const { return KeyWithId(false); }

    // False only when the store withholds the key. A key that is handed out but differs fails the
    // test here, so a wrong secret cannot pass as an available one.
    bool KeyAvailable(const CKey& key) const
    {
        CKey keyOut;
        if (!pstore->GetKey(key.GetPubKey().GetID(), keyOut))
            return false;
        EXPECT_TRUE(keyOut == key);
        EXPECT_EQ(keyOut.IsCompressed(), key.IsCompressed());
        return true;
    }

private:
    CKey KeyWithId(bool fLowest) const
    {
        // Sorts a copy by id. The ids are hashes of the public keys, so the order of the secrets
        // 1, 2, 3 in vKeys says nothing about which id is lowest.
        std::vector<CKey> v = vKeys;
        std::sort(v.begin(), v.end(),
                  [](const CKey& a, const CKey& b) { return a.GetPubKey().GetID() < b.GetPubKey().GetID(); });
        return fLowest ? v.front() : v.back();
    }
};

TEST_F(CryptoKeyStoreTest, StatesFollowEncryptionUnlockAndLockWithASignalEach)
{
    Restart(false);
    TestCryptoKeyStore& store = *pstore;
    struct Step {
        const char* name;
        std::function<bool()> action;
        bool fResult;
        bool fCrypted;
        bool fLocked;
        int nSignals;
    };
    // The steps share one store and each starts from the state the previous one left, so they
    // cannot be reordered. The signal column is a running total, 0, 0, 1, 1, 2: a successful
    // Unlock or Lock adds one, while encryption and the refused calls add none.
    const std::vector<Step> steps = {
        {"lock while plain keys exist", [&] { return store.Lock(); }, false, false, false, 0},
        {"encrypt", [&] { return store.EncryptKeys(vMasterKey); }, true, true, true, 0},
        {"unlock", [&] { return store.Unlock(vMasterKey); }, true, true, false, 1},
        {"encrypt again", [&] { return store.EncryptKeys(vMasterKey); }, false, true, false, 1},
        {"lock again", [&] { return store.Lock(); }, true, true, true, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.action(), s.fResult);
        EXPECT_EQ(store.IsCrypted(), s.fCrypted);
        EXPECT_EQ(store.IsLocked(), s.fLocked);
        EXPECT_EQ(store.nSignals, s.nSignals);

        // Ids and public keys answer in every state, private keys only
        // while a master key is there or none is needed.
        std::set<CKeyID> setIds = {CKeyID(uint160(1))};
        // The set starts with an id the store does not hold. GetKeys has to clear it: were the ids
        // only added, the size would be 4 instead of 3.
        store.GetKeys(setIds);
        EXPECT_EQ(setIds.size(), vKeys.size());
        for (const CKey& key : vKeys) {
            const CKeyID keyID = key.GetPubKey().GetID();
            CPubKey pubkey;
            EXPECT_TRUE(setIds.count(keyID));
            EXPECT_TRUE(store.HaveKey(keyID));
            EXPECT_TRUE(store.GetPubKey(keyID, pubkey));
            EXPECT_EQ(pubkey, key.GetPubKey());
            EXPECT_EQ(KeyAvailable(key), !s.fLocked);
        }
    }
}

// Lock refuses a plain store that holds keys, but with none there is nothing to lose, and it turns
// the store crypted and locked.
TEST_F(CryptoKeyStoreTest, EmptyPlainStoreBecomesCryptedByLockAndRefusesKeys)
{
    EXPECT_TRUE(pstore->Lock());
    EXPECT_TRUE(pstore->IsCrypted());
    EXPECT_TRUE(pstore->IsLocked());
    EXPECT_EQ(pstore->nSignals, 1);
    // Without a master key there is nothing to encrypt a new key with, so it is refused, and
    // HaveKey shows that it was not kept in plain form either.
    EXPECT_FALSE(pstore->AddKey(vKeys[0]));
    EXPECT_FALSE(pstore->HaveKey(vKeys[0].GetPubKey().GetID()));
}

TEST_F(CryptoKeyStoreTest, UnlockProvesTheMasterKeyOnTheFirstEncryptedKeyOnly)
{
    // The entry of key replaced by these secret bytes, encrypted correctly
    // under its own IV.
    auto Holds = [&](const CKey& key, const Bytes& vchSecret) {
        const CPubKey pubkey = key.GetPubKey();
        Bytes vchCrypted;
        // The master key and IV are right, so the entry decrypts; Unlock has to find the mistake
        // in the secret itself, by its length, its validity or the public key it belongs to.
        ASSERT_TRUE(EncryptSecret(vMasterKey, Secure(vchSecret), pubkey.GetHash(), vchCrypted));
        ASSERT_TRUE(pstore->AddCryptedKey(pubkey, vchCrypted));
    };
    // 48 bytes is what a 32-byte secret encrypts to, so the entry has the right size but not the
    // right content. AddCryptedKey takes it unchecked, even while the store is locked.
    auto Garbled = [&](const CKey& key) { ASSERT_TRUE(pstore->AddCryptedKey(key.GetPubKey(), Bytes(48, 0x5a))); };
    const CKey keyOther = KeyOf(9, true);

    struct Case {
        const char* name;
        std::function<void()> damage;
        bool fOtherMasterKey;
        bool fUnlocked;
        // The key whose secret is then out of reach, if any.
        std::function<CKey()> damaged;
    };
    // The column damaged stays empty where no key is lost or the store stays locked. It is tested
    // before it is called, since calling an empty std::function throws.
    const std::vector<Case> cases = {
        {"the right master key", [] {}, false, true, nullptr},
        {"another master key", [] {}, true, false, nullptr},
        {"the last entry garbled", [&] { Garbled(LastKey()); }, false, true, [&] { return LastKey(); }},
        {"the first entry garbled", [&] { Garbled(FirstKey()); }, false, false, nullptr},
        {"the first entry holds another key's secret",
         [&] { Holds(FirstKey(), Bytes(keyOther.begin(), keyOther.end())); }, false, false, nullptr},
        {"the first entry holds a zero secret", [&] { Holds(FirstKey(), Bytes(32, 0)); }, false, false, nullptr},
        {"the first entry holds 31 bytes", [&] { Holds(FirstKey(), Bytes(31, 1)); }, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(true);
        // The damage has to follow Restart, which would otherwise replace the store it was done
        // to.
        c.damage();
        SecureBytes vKey = vMasterKey;
        // Flips one bit of the last byte, 0x26 to 0x27: the smallest difference must already be
        // refused.
        if (c.fOtherMasterKey)
            vKey[31] ^= 1;

        EXPECT_EQ(pstore->Unlock(vKey), c.fUnlocked);
        EXPECT_EQ(pstore->IsLocked(), !c.fUnlocked);
        EXPECT_EQ(pstore->nSignals, c.fUnlocked ? 1 : 0);
        if (!c.fUnlocked)
            continue;
        // Only the damaged key is lost.
        for (const CKey& key : vKeys)
            EXPECT_EQ(KeyAvailable(key), !(c.damaged && c.damaged() == key));
    }

    // With no encrypted key at all any master key passes.
    pstore.reset(new TestCryptoKeyStore());
    // On an empty plain store Unlock itself switches to the crypted state, as Lock does in the
    // test above.
    EXPECT_TRUE(pstore->Unlock(Secure(Sequence(0x77, 32))));
    EXPECT_TRUE(pstore->IsCrypted());
    EXPECT_FALSE(pstore->IsLocked());
}

TEST_F(CryptoKeyStoreTest, KeysAreRefusedWhileLockedAndWhenNotValid)
{
    struct Case {
        const char* name;
        bool fEncrypted;
        bool fUnlock;
        bool fValidKey;
        bool fAdded;
    };
    const std::vector<Case> cases = {
        {"plain, an invalid key", false, false, false, false},
        {"locked", true, false, true, false},
        {"unlocked", true, true, true, true},
        {"unlocked, an invalid key", true, true, false, false},
    };
    const CKey keyNew = KeyOf(5, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(c.fEncrypted);
        if (c.fUnlock) {
            ASSERT_TRUE(pstore->Unlock(vMasterKey));
        }

        // A default CKey holds no valid secret. The public key passed with it is a valid one in
        // each case, so a refusal comes from the private key or from the lock, not from the public
        // half.
        const CKey key = c.fValidKey ? keyNew : CKey();
        EXPECT_EQ(pstore->AddKeyPubKey(key, keyNew.GetPubKey()), c.fAdded);
        std::set<CKeyID> setIds;
        pstore->GetKeys(setIds);
        // Three keys from Restart, four when the new one was taken.
        EXPECT_EQ(setIds.size(), vKeys.size() + (c.fAdded ? 1 : 0));
        EXPECT_EQ(pstore->HaveKey(keyNew.GetPubKey().GetID()), c.fAdded);
        if (c.fAdded) {
            EXPECT_TRUE(KeyAvailable(keyNew));
        }
    }
}
