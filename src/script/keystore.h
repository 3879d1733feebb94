// The key-store interface and the in-memory store of keys and redeem
// scripts that the wallet builds on.
#ifndef QUILLMARK_SCRIPT_KEYSTORE_H
#define QUILLMARK_SCRIPT_KEYSTORE_H

#include "crypto/key.h"
#include "script/script.h"
#include "support/sync.h"

#include <map>
#include <set>

class CKeyStore
{
public:
    // Every concrete store takes it around its maps. It is the innermost
    // lock: cs_main, then cs_wallet, then this.
    mutable CRecursiveMutex cs_KeyStore;

    virtual ~CKeyStore() {}

    // Stores the key under the given public key's id.
    virtual bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) = 0;
    virtual bool AddKey(const CKey& key);

    virtual bool HaveKey(const CKeyID& address) const = 0;
    virtual bool GetKey(const CKeyID& address, CKey& keyOut) const = 0;
    virtual void GetKeys(std::set<CKeyID>& setAddress) const = 0;
    virtual bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const;

    virtual bool AddCScript(const CScript& redeemScript) = 0;
    virtual bool HaveCScript(const CScriptID& hash) const = 0;
    virtual bool GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const = 0;
};

typedef std::map<CKeyID, CKey> KeyMap;
typedef std::map<CScriptID, CScript> ScriptMap;

class CBasicKeyStore : public CKeyStore
{
protected:
    KeyMap mapKeysById;
    ScriptMap mapRedeemScripts;

public:
    ~CBasicKeyStore() override {}

    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    bool HaveKey(const CKeyID& address) const override;
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    void GetKeys(std::set<CKeyID>& setAddress) const override;

    bool AddCScript(const CScript& redeemScript) override;
    bool HaveCScript(const CScriptID& hash) const override;
    bool GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const override;
};

#endif
