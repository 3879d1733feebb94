// Key encryption: the cipher, the wallet's master key as stored, and the
// key store that holds private keys encrypted under that master key.
//
// Two layers of keys: the pass phrase yields, through EVP_BytesToKey over
// SHA-512, the key that decrypts the master key (CMasterKey); the master key
// decrypts each private key's 32-byte secret with an IV taken from the
// public key (CPubKey::GetHash, of which AES reads the first 16 bytes). A
// pass-phrase change therefore re-encrypts the master key alone.
//
// Every buffer that holds a pass-phrase key, an IV of one, the master key or
// a secret is page-locked and wiped on release (CCrypter's arrays,
// SecureBytes, SecurePassphrase). Ciphertexts are plain byte vectors.
//
// CCryptoKeyStore's maps and master key are guarded by cs_KeyStore, the
// innermost lock (cs_main, then cs_wallet, then cs_KeyStore); the status
// signal is raised after it is released.
#ifndef QUILLMARK_WALLET_CRYPTER_H
#define QUILLMARK_WALLET_CRYPTER_H

#include "crypto/key.h"
#include "script/keystore.h"
#include "support/allocators.h"
#include "support/serialize.h"
#include "support/ui_interface.h"
#include "support/uint256.h"

#include <atomic>
#include <map>
#include <set>
#include <utility>
#include <vector>

// The AES-256 key, the master key and a private key's secret.
static const unsigned int WALLET_CRYPTO_KEY_SIZE = 32;
static const unsigned int WALLET_CRYPTO_SALT_SIZE = 8;

// The master key encrypted under a key derived from the pass phrase, with
// the derivation's salt and parameters ("mkey" value, no version field):
// vchCryptedKey, vchSalt, nDerivationMethod, nDeriveIterations,
// vchOtherDerivationParams.
class CMasterKey
{
public:
    std::vector<unsigned char> vchCryptedKey;
    // 8 bytes.
    std::vector<unsigned char> vchSalt;
    // 0: EVP_BytesToKey over SHA-512, the only method.
    unsigned int nDerivationMethod;
    unsigned int nDeriveIterations;
    // Always empty: room for parameters of another method.
    std::vector<unsigned char> vchOtherDerivationParams;

    CMasterKey() : nDerivationMethod(0), nDeriveIterations(25000) {}

    IMPLEMENT_SERIALIZE(
        READWRITE(vchCryptedKey);
        READWRITE(vchSalt);
        READWRITE(nDerivationMethod);
        READWRITE(nDeriveIterations);
        READWRITE(vchOtherDerivationParams);)
};

// AES-256-CBC with PKCS#7 padding under one key, derived from a pass phrase
// or set directly. A short-lived local: build it, set its key, run one
// operation. Both arrays stay page-locked for the object's life and are
// wiped when it goes.
class CCrypter
{
private:
    unsigned char chCipherKey[WALLET_CRYPTO_KEY_SIZE];
    // AES reads the first 16 bytes.
    unsigned char chCipherIV[WALLET_CRYPTO_KEY_SIZE];
    bool fHasKey;

public:
    CCrypter();
    ~CCrypter();

    // A copy would hold the key in memory that nobody locked.
    CCrypter(const CCrypter&) = delete;
    CCrypter& operator=(const CCrypter&) = delete;

    // False for 0 rounds or a salt of other than 8 bytes, leaving the
    // crypter as it was; false for a method other than 0, or a failed
    // derivation, leaving it wiped and without a key.
    bool SetKeyFromPassphrase(const SecurePassphrase& strKeyData, const std::vector<unsigned char>& chSalt,
                              unsigned int nRounds, unsigned int nDerivationMethod);
    // Both 32 bytes, else false and nothing changes.
    bool SetKey(const SecureBytes& chNewKey, const std::vector<unsigned char>& chNewIV);
    // Wipes key and IV; the crypter has no key afterwards.
    void CleanKey();

    // False without a key or when OpenSSL fails; a wrong key almost always
    // fails Decrypt at the padding check.
    bool Encrypt(const SecureBytes& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const;
    bool Decrypt(const std::vector<unsigned char>& vchCiphertext, SecureBytes& vchPlaintext) const;
};

// One secret under the master key, with the public key's hash as IV. A
// master key of other than 32 bytes (a locked store's empty one) fails.
bool EncryptSecret(const SecureBytes& vMasterKey, const SecureBytes& vchPlaintext, const uint256& nIV,
                   std::vector<unsigned char>& vchCiphertext);
bool DecryptSecret(const SecureBytes& vMasterKey, const std::vector<unsigned char>& vchCiphertext, const uint256& nIV,
                   SecureBytes& vchPlaintext);

// The master key under the pass phrase, with kMasterKey's salt, round count
// and method: into vchCryptedKey, or out of it. False when the derivation or
// the cipher fails (a wrong pass phrase almost always at the padding).
bool EncryptMasterKey(const SecurePassphrase& strPassphrase, const SecureBytes& vMasterKey, CMasterKey& kMasterKey);
bool DecryptMasterKey(const SecurePassphrase& strPassphrase, const CMasterKey& kMasterKey, SecureBytes& vMasterKey);

// Public key and encrypted secret, by the public key's id.
typedef std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char> > > CryptedKeyMap;

// A key store that, once crypted, holds only public keys and encrypted
// secrets. Plain: exactly CBasicKeyStore. Crypted and locked (no master
// key): ids, public keys and scripts answer, private keys do not, no key can
// be added. Unlocked: secrets are decrypted on each GetKey, never cached,
// and new keys are encrypted as they come. Nothing makes a crypted store
// plain again, and a key id is never in both maps.
class CCryptoKeyStore : public CBasicKeyStore
{
private:
    CryptedKeyMap mapCryptedKeys;
    // The master key while unlocked; empty while locked.
    SecureBytes vActiveMasterKey;
    // Only ever goes from false to true; read without the lock.
    std::atomic<bool> fCrypted;

protected:
    // True when crypted already, or made so while no plain key exists.
    bool SetCrypted();

    // Encrypts every plain key under the master key through the virtual
    // AddCryptedKey and empties the plain map; the store stays locked.
    // False on a store crypted already or with encrypted keys; a failure
    // midway leaves it half converted, for the caller not to go on from.
    bool EncryptKeys(const SecureBytes& vMasterKeyIn);

    // Takes the master key once it decrypts the first encrypted key (the
    // lowest id) into a valid secret whose public key is the stored one;
    // the other keys are not tried. With no encrypted key any master key
    // passes.
    bool Unlock(const SecureBytes& vMasterKeyIn);

public:
    CCryptoKeyStore() : fCrypted(false) {}
    ~CCryptoKeyStore() override {}

    bool IsCrypted() const { return fCrypted; }
    bool IsLocked() const;
    // Forgets the master key, wiped first. False, and no signal, while
    // plain keys exist; an empty plain store becomes crypted.
    bool Lock();

    // A key that is not valid is refused, storing nothing: GetPubKey would
    // assert on it.
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    // Stores the pair without looking at the ciphertext, replacing one of
    // the same id. False on a store that holds plain keys.
    virtual bool AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);

    bool HaveKey(const CKeyID& address) const override;
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override;
    void GetKeys(std::set<CKeyID>& setAddress) const override;

    // Raised with the store on every Lock and successful Unlock, after
    // cs_KeyStore is released, on the thread that changed it.
    boost::signals2::signal<void(CCryptoKeyStore* wallet)> NotifyKeyStoreStatusChanged;
};

#endif
