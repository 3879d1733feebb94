/*
 * Keeps private keys under the ids of their public keys, and redeem scripts under their hashes.
 * The base class builds AddKey and GetPubKey on the virtual AddKeyPubKey and GetKey, so a store
 * that overrides those two changes both paths. The basic store holds cs_KeyStore around each use
 * of its two maps.
 */
#include "script/keystore.h"

bool CKeyStore::AddKey(const CKey& key)
{
    return AddKeyPubKey(key, key.GetPubKey());
}

bool CKeyStore::GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    // CKey keeps its secret in locked memory and wipes it on destruction.
    CKey key;
    // The public key is derived from a copy of the key; on a miss vchPubKeyOut stays untouched.
    if (!GetKey(address, key))
        return false;
    vchPubKeyOut = key.GetPubKey();
    return true;
}

bool CBasicKeyStore::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_KeyStore);
    mapKeysById[pubkey.GetID()] = key;
    return true;
}

bool CBasicKeyStore::HaveKey(const CKeyID& address) const
{
    LOCK(cs_KeyStore);
    return mapKeysById.count(address) > 0;
}

bool CBasicKeyStore::GetKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(cs_KeyStore);
    KeyMap::const_iterator mi = mapKeysById.find(address);
    if (mi == mapKeysById.end())
        return false;
    keyOut = mi->second;
    return true;
}

void CBasicKeyStore::GetKeys(std::set<CKeyID>& setAddress) const
{
    LOCK(cs_KeyStore);
    // Entries the caller left in the set go first, so an empty store gives an empty set.
    setAddress.clear();
    for (const KeyMap::value_type& item : mapKeysById)
        setAddress.insert(item.first);
}

bool CBasicKeyStore::AddCScript(const CScript& redeemScript)
{
    LOCK(cs_KeyStore);
    mapRedeemScripts[CScriptID(Hash160(redeemScript))] = redeemScript;
    return true;
}

bool CBasicKeyStore::HaveCScript(const CScriptID& hash) const
{
    LOCK(cs_KeyStore);
    return mapRedeemScripts.count(hash) > 0;
}

bool CBasicKeyStore::GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const
{
    LOCK(cs_KeyStore);
    ScriptMap::const_iterator mi = mapRedeemScripts.find(hash);
    if (mi == mapRedeemScripts.end())
        return false;
    redeemScriptOut = mi->second;
    return true;
}
