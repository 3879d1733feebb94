/*
 * Encrypts and decrypts wallet secrets with AES-256-CBC and keeps the key store that works on
 * them. A pass phrase goes through CCrypter to give the master key, Unlock proves that key against
 * a stored entry and keeps it, and from then on GetKey and AddKeyPubKey use it until Lock wipes
 * it. The store's methods call one another with cs_KeyStore already held, so that mutex has to be
 * recursive. Once fCrypted is set, lookups turn from the plain map to the encrypted one.
 */
#include "wallet/crypter.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace {

const int AES_BLOCK_BYTES = 16;

// Frees the context on every return path; the free function also clears the key material OpenSSL
// keeps inside it.
typedef std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> CipherContext;

CipherContext NewCipherContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// One pass of AES-256-CBC with PKCS#7 padding over nLen bytes into pchOut,
// which has room for nLen + 16 (OpenSSL asks for a block beyond the input,
// also when decrypting); the bytes written, or -1. A wrong key almost always
// fails a decryption at the final padding check.
int CipherPass(bool fEncrypt, const unsigned char* chKey, const unsigned char* chIV, const unsigned char* pchIn,
               int nLen, unsigned char* pchOut)
{
    CipherContext ctx = NewCipherContext();
    int nOutLen = 0;
    int nFinalLen = 0;
    // The order matters: each call runs only if the one before succeeded, and the final call
    // writes right behind what the update wrote. Encrypting 32 bytes gives 32 from the update and
    // 16 of padding from the final call, 48 in all. Decrypting those 48 gives 32 from the update,
    // which holds back the last block, and 0 from the final call once the padding is checked.
    if (ctx == nullptr ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, chKey, chIV, fEncrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), pchOut, &nOutLen, pchIn, nLen) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), pchOut + nOutLen, &nFinalLen) != 1)
        return -1;
    return nOutLen + nFinalLen;
}

// The IV of a secret: the bytes of the public key's hash in memory order.
std::vector<unsigned char> SecretIV(const uint256& nIV)
{
    return std::vector<unsigned char>(nIV.begin(), nIV.end());
}

} // namespace

//
// CCrypter
//

CCrypter::CCrypter() : fHasKey(false)
{
    // Locked before any key is written, so key bytes never sit in pages that can be swapped out.
    // The arrays are not initialised here; fHasKey keeps them from being used until a key is set.
    LockedPageManager::Instance().LockRange(chCipherKey, sizeof(chCipherKey));
    LockedPageManager::Instance().LockRange(chCipherIV, sizeof(chCipherIV));
}

CCrypter::~CCrypter()
{
    // Wipe first, unlock after: in the other order the key could reach swap between the two steps.
    CleanKey();
    LockedPageManager::Instance().UnlockRange(chCipherKey, sizeof(chCipherKey));
    LockedPageManager::Instance().UnlockRange(chCipherIV, sizeof(chCipherIV));
}

void CCrypter::CleanKey()
{
    OPENSSL_cleanse(chCipherKey, sizeof(chCipherKey));
    OPENSSL_cleanse(chCipherIV, sizeof(chCipherIV));
    fHasKey = false;
}

bool CCrypter::SetKeyFromPassphrase(const SecurePassphrase& strKeyData, const std::vector<unsigned char>& chSalt,
                                    unsigned int nRounds, unsigned int nDerivationMethod)
{
    if (nRounds < 1 || chSalt.size() != WALLET_CRYPTO_SALT_SIZE)
        return false;

    // A key this crypter held must not outlive a failed derivation: the
    // caller would encrypt under it, believing it the new one.
    if (nDerivationMethod != 0) {
        CleanKey();
        return false;
    }

    // The pass phrase's bytes without a terminator: the stored master keys
    // of every wallet depend on exactly these bytes.
    const int i = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha512(), chSalt.data(),
                                 (const unsigned char*)strKeyData.data(), (int)strKeyData.size(), (int)nRounds,
                                 chCipherKey, chCipherIV);
    // EVP_BytesToKey returns the key length, or 0 on failure. One SHA-512 digest of 64 bytes
    // covers the 32 of key and 16 of IV, so only the first half of chCipherIV is filled, which is
    // the half AES reads.
    if (i != (int)WALLET_CRYPTO_KEY_SIZE) {
        CleanKey();
        return false;
    }

    fHasKey = true;
    return true;
}

bool CCrypter::SetKey(const SecureBytes& chNewKey, const std::vector<unsigned char>& chNewIV)
{
    // The IV must be 32 bytes although AES reads 16, because the copy below takes the whole
    // array's size from the vector.
    if (chNewKey.size() != WALLET_CRYPTO_KEY_SIZE || chNewIV.size() != WALLET_CRYPTO_KEY_SIZE)
        return false;

    std::memcpy(chCipherKey, chNewKey.data(), sizeof(chCipherKey));
    std::memcpy(chCipherIV, chNewIV.data(), sizeof(chCipherIV));
    fHasKey = true;
    return true;
}

bool CCrypter::Encrypt(const SecureBytes& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const
{
    if (!fHasKey)
        return false;

    // PKCS#7 adds 1 to 16 bytes: a 32-byte secret becomes 48.
    vchCiphertext = std::vector<unsigned char>(vchPlaintext.size() + AES_BLOCK_BYTES);
    const int nLen = CipherPass(true, chCipherKey, chCipherIV, vchPlaintext.data(), (int)vchPlaintext.size(),
                                vchCiphertext.data());
    if (nLen < 0)
        return false;
    // Trims the buffer to what was written: 20 bytes in get a 36-byte buffer and leave 32 bytes of
    // ciphertext.
    vchCiphertext.resize(nLen);
    return true;
}

bool CCrypter::Decrypt(const std::vector<unsigned char>& vchCiphertext, SecureBytes& vchPlaintext) const
{
    if (!fHasKey)
        return false;

    // The output is replaced before the cipher runs, so after a false return its contents mean
    // nothing. A 48-byte ciphertext gets 64 bytes of room and is cut to 32 on success.
    vchPlaintext = SecureBytes(vchCiphertext.size() + AES_BLOCK_BYTES);
    const int nLen = CipherPass(false, chCipherKey, chCipherIV, vchCiphertext.data(), (int)vchCiphertext.size(),
                                vchPlaintext.data());
    if (nLen < 0)
        return false;
    vchPlaintext.resize(nLen);
    return true;
}

//
// Secrets and master keys
//

bool EncryptSecret(const SecureBytes& vMasterKey, const SecureBytes& vchPlaintext, const uint256& nIV,
                   std::vector<unsigned char>& vchCiphertext)
{
    // The local crypter wipes its copy of the master key when it goes out of scope, on failure
    // too.
    CCrypter cKeyCrypter;
    if (!cKeyCrypter.SetKey(vMasterKey, SecretIV(nIV)))
        return false;
    return cKeyCrypter.Encrypt(vchPlaintext, vchCiphertext);
}

bool DecryptSecret(const SecureBytes& vMasterKey, const std::vector<unsigned char>& vchCiphertext, const uint256& nIV,
                   SecureBytes& vchPlaintext)
{
    CCrypter cKeyCrypter;
    if (!cKeyCrypter.SetKey(vMasterKey, SecretIV(nIV)))
        return false;
    return cKeyCrypter.Decrypt(vchCiphertext, vchPlaintext);
}

bool EncryptMasterKey(const SecurePassphrase& strPassphrase, const SecureBytes& vMasterKey, CMasterKey& kMasterKey)
{
    // The caller fills in salt, round count and method beforehand: a default CMasterKey has an
    // empty salt and is refused here. The IV comes from the same derivation as the key, so it need
    // not be stored.
    CCrypter crypter;
    if (!crypter.SetKeyFromPassphrase(strPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                      kMasterKey.nDerivationMethod))
        return false;
    return crypter.Encrypt(vMasterKey, kMasterKey.vchCryptedKey);
}

bool DecryptMasterKey(const SecurePassphrase& strPassphrase, const CMasterKey& kMasterKey, SecureBytes& vMasterKey)
{
    CCrypter crypter;
    if (!crypter.SetKeyFromPassphrase(strPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                      kMasterKey.nDerivationMethod))
        return false;
    // The length of the result is not checked here; a master key of other than 32 bytes is refused
    // later, by SetKey.
    return crypter.Decrypt(kMasterKey.vchCryptedKey, vMasterKey);
}

//
// CCryptoKeyStore
//

namespace {

// The key of an entry under the master key; false unless it decrypts into
// 32 bytes that are a valid secret.
bool DecryptKey(const SecureBytes& vMasterKey, const CPubKey& vchPubKey,
                const std::vector<unsigned char>& vchCryptedSecret, CKey& key)
{
    SecureBytes vchSecret;
    if (!DecryptSecret(vMasterKey, vchCryptedSecret, vchPubKey.GetHash(), vchSecret))
        return false;
    // A wrong key can pass the padding check by chance: garbage ending in a one-byte pad turns 48
    // bytes into 47, which is refused here.
    if (vchSecret.size() != WALLET_CRYPTO_KEY_SIZE)
        return false;
    // The secret does not say which form its public key takes, so the flag is taken from the
    // stored public key.
    key.Set(vchSecret.begin(), vchSecret.end(), vchPubKey.IsCompressed());
    return key.IsValid();
}

} // namespace

bool CCryptoKeyStore::SetCrypted()
{
    LOCK(cs_KeyStore);
    if (fCrypted)
        return true;
    // Crypted lookups read only mapCryptedKeys, so switching over now would hide the plain keys
    // from HaveKey and GetKey.
    if (!mapKeysById.empty())
        return false;
    fCrypted = true;
    return true;
}

// A plain store is never locked. The master key itself is the state: there is no separate flag to
// keep in step with it.
bool CCryptoKeyStore::IsLocked() const
{
    if (!IsCrypted())
        return false;
    LOCK(cs_KeyStore);
    return vActiveMasterKey.empty();
}

bool CCryptoKeyStore::Lock()
{
    if (!SetCrypted())
        return false;

    {
        LOCK(cs_KeyStore);
        // clear() keeps the allocation, and with it the bytes, until the
        // buffer is released: wipe them now.
        OPENSSL_cleanse(vActiveMasterKey.data(), vActiveMasterKey.size());
        vActiveMasterKey.clear();
    }

    NotifyKeyStoreStatusChanged(this);
    return true;
}

bool CCryptoKeyStore::Unlock(const SecureBytes& vMasterKeyIn)
{
    {
        // Held from the check to the assignment, so no other thread can change the encrypted keys
        // in between.
        LOCK(cs_KeyStore);
        if (!SetCrypted())
            return false;

        CryptedKeyMap::const_iterator mi = mapCryptedKeys.begin();
        if (mi != mapCryptedKeys.end()) {
            const CPubKey& vchPubKey = mi->second.first;
            CKey key;
            // Returning here leaves vActiveMasterKey as it was, so a store already unlocked stays
            // unlocked after a failed attempt.
            if (!DecryptKey(vMasterKeyIn, vchPubKey, mi->second.second, key) || key.GetPubKey() != vchPubKey)
                return false;
        }
        vActiveMasterKey = vMasterKeyIn;
    }

    NotifyKeyStoreStatusChanged(this);
    return true;
}

bool CCryptoKeyStore::EncryptKeys(const SecureBytes& vMasterKeyIn)
{
    LOCK(cs_KeyStore);
    if (!mapCryptedKeys.empty() || IsCrypted())
        return false;

    // Set before the loop because AddCryptedKey calls SetCrypted, which would refuse while
    // mapKeysById still has entries.
    fCrypted = true;
    for (const KeyMap::value_type& mKey : mapKeysById) {
        const CKey& key = mKey.second;
        const CPubKey vchPubKey = key.GetPubKey();
        SecureBytes vchSecret(key.begin(), key.end());
        std::vector<unsigned char> vchCryptedSecret;
        if (!EncryptSecret(vMasterKeyIn, vchSecret, vchPubKey.GetHash(), vchCryptedSecret))
            return false;
        if (!AddCryptedKey(vchPubKey, vchCryptedSecret))
            return false;
    }
    // Emptied only after every key has its encrypted entry, so an earlier return loses no plain
    // key.
    mapKeysById.clear();
    return true;
}

bool CCryptoKeyStore::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    if (!key.IsValid())
        return false;

    // Held to the end, so a Lock on another thread cannot empty the master key between the
    // IsLocked test and its use.
    LOCK(cs_KeyStore);
    if (!IsCrypted())
        return CBasicKeyStore::AddKeyPubKey(key, pubkey);
    if (IsLocked())
        return false;

    SecureBytes vchSecret(key.begin(), key.end());
    std::vector<unsigned char> vchCryptedSecret;
    // The IV must be the same public key hash that DecryptKey passes, or the secret cannot be
    // recovered.
    if (!EncryptSecret(vActiveMasterKey, vchSecret, pubkey.GetHash(), vchCryptedSecret))
        return false;
    return AddCryptedKey(pubkey, vchCryptedSecret);
}

bool CCryptoKeyStore::AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_KeyStore);
    if (!SetCrypted())
        return false;
    mapCryptedKeys[vchPubKey.GetID()] = std::make_pair(vchPubKey, vchCryptedSecret);
    return true;
}

bool CCryptoKeyStore::HaveKey(const CKeyID& address) const
{
    LOCK(cs_KeyStore);
    if (!IsCrypted())
        return CBasicKeyStore::HaveKey(address);
    // Needs no master key, so a locked store still answers; true here does not mean that GetKey
    // will succeed.
    return mapCryptedKeys.count(address) > 0;
}

bool CCryptoKeyStore::GetKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(cs_KeyStore);
    if (!IsCrypted())
        return CBasicKeyStore::GetKey(address, keyOut);

    CryptedKeyMap::const_iterator mi = mapCryptedKeys.find(address);
    if (mi == mapCryptedKeys.end())
        return false;
    // No IsLocked test is needed: while locked the master key is empty, SetKey refuses its size
    // and this returns false.
    return DecryptKey(vActiveMasterKey, mi->second.first, mi->second.second, keyOut);
}

bool CCryptoKeyStore::GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    LOCK(cs_KeyStore);
    if (!IsCrypted())
        return CKeyStore::GetPubKey(address, vchPubKeyOut);

    CryptedKeyMap::const_iterator mi = mapCryptedKeys.find(address);
    if (mi == mapCryptedKeys.end())
        return false;
    // The public key is stored unencrypted beside the secret, so this works while locked.
    vchPubKeyOut = mi->second.first;
    return true;
}

void CCryptoKeyStore::GetKeys(std::set<CKeyID>& setAddress) const
{
    LOCK(cs_KeyStore);
    if (!IsCrypted()) {
        CBasicKeyStore::GetKeys(setAddress);
        return;
    }
    // The result replaces whatever the caller's set held.
    setAddress.clear();
    for (const CryptedKeyMap::value_type& mi : mapCryptedKeys)
        setAddress.insert(mi.first);
}
