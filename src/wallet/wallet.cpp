#include "wallet/wallet.h"

#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <unistd.h>

void WriteOrderPos(const int64& nOrderPos, NoteMap& mapNotes)
{
    if (nOrderPos == -1)
        return;
    mapNotes["n"] = strprintf("%lld", nOrderPos);
}

void ReadOrderPos(int64& nOrderPos, NoteMap& mapNotes)
{
    NoteMap::const_iterator it = mapNotes.find("n");
    if (it == mapNotes.end()) {
        nOrderPos = -1;
        return;
    }
    nOrderPos = strtoll(it->second.c_str(), nullptr, 10);
}

//
// CWalletTx
//

void CWalletTx::Init(const CWallet* pwalletIn)
{
    pwallet = pwalletIn;
    vtxSupporting.clear();
    mapNotes.clear();
    vFormFields.clear();
    fTimeFromTx = 0;
    nTimeReceived = 0;
    nTimeSmart = 0;
    fCreatedHere = false;
    strFromAccount.clear();
    vfSpent.clear();
    nOrderPos = -1;
    fDebitKnown = false;
    fCreditKnown = false;
    fImmatureKnown = false;
    fAvailableKnown = false;
    fChangeKnown = false;
    nDebitSum = 0;
    nCreditSum = 0;
    nImmatureSum = 0;
    nAvailableSum = 0;
    nChangeSum = 0;
}

char CWalletTx::PutStoredNotes(NoteMap& mapStored) const
{
    mapStored["fromaccount"] = strFromAccount;

    std::string strSpent;
    strSpent.reserve(vfSpent.size());
    char fSpent = 0;
    for (char f : vfSpent) {
        strSpent += (f ? '1' : '0');
        if (f)
            fSpent = 1;
    }
    mapStored["spent"] = strSpent;

    WriteOrderPos(nOrderPos, mapStored);

    if (nTimeSmart)
        mapStored["timesmart"] = strprintf("%u", nTimeSmart);
    return fSpent;
}

void CWalletTx::TakeStoredNotes(char fSpent)
{
    NoteMap::const_iterator it = mapNotes.find("fromaccount");
    strFromAccount = (it == mapNotes.end()) ? std::string() : it->second;

    it = mapNotes.find("spent");
    if (it != mapNotes.end()) {
        for (char c : it->second)
            vfSpent.push_back(c != '0');
    } else {
        // Older records keep one byte for all outputs.
        vfSpent.assign(vout.size(), fSpent);
    }

    ReadOrderPos(nOrderPos, mapNotes);

    it = mapNotes.find("timesmart");
    nTimeSmart = (it == mapNotes.end()) ? 0 : (unsigned int)strtoll(it->second.c_str(), nullptr, 10);

    mapNotes.erase("fromaccount");
    mapNotes.erase("version");
    mapNotes.erase("spent");
    mapNotes.erase("n");
    mapNotes.erase("timesmart");
}

//
// CAccountingEntry
//

void CAccountingEntry::SetNull()
{
    strAccount.clear();
    nCreditDebit = 0;
    nTime = 0;
    strOtherAccount.clear();
    strComment.clear();
    mapNotes.clear();
    nOrderPos = -1;
    nEntryNumber = 0;
    vExtra.clear();
}

std::string CAccountingEntry::StoredComment(int nType, int nVersion) const
{
    NoteMap mapStored(mapNotes);
    WriteOrderPos(nOrderPos, mapStored);
    if (mapStored.empty() && vExtra.empty())
        return strComment;

    CDataStream ss(nType, nVersion);
    ss << mapStored;
    std::string str;
    str.reserve(strComment.size() + 1 + ss.size() + vExtra.size());
    str = strComment;
    str += '\0';
    str.append(ss.data(), ss.size());
    str.append(vExtra.begin(), vExtra.end());
    return str;
}

void CAccountingEntry::TakeStoredComment(int nType, int nVersion)
{
    mapNotes.clear();
    vExtra.clear();
    const size_t nSepPos = strComment.find('\0');
    if (nSepPos != std::string::npos) {
        CDataStream ss(strComment.data() + nSepPos + 1, strComment.data() + strComment.size(), nType, nVersion);
        ss >> mapNotes;
        vExtra.assign(ss.begin(), ss.end());
        strComment.erase(nSepPos);
    }
    ReadOrderPos(nOrderPos, mapNotes);
    mapNotes.erase("n");
}

//
// CWallet
//

int64 CalibrationMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CalibrationMillisFunc pfnCalibrationMillis = CalibrationMillis;
EncryptMasterKeyFunc pfnEncryptMasterKey = EncryptMasterKey;

namespace {

// The floor of every calibration: a fast machine still pays this much per
// guess of the pass phrase.
const unsigned int MIN_DERIVE_ITERATIONS = 25000;

// Milliseconds of one derivation of nRounds; a clock that stood still or
// stepped back gives 0.
int64 TimedDerivation(const SecurePassphrase& strPassphrase, const std::vector<unsigned char>& vchSalt,
                      unsigned int nRounds)
{
    CCrypter crypter;
    const int64 nStart = pfnCalibrationMillis();
    crypter.SetKeyFromPassphrase(strPassphrase, vchSalt, nRounds, 0);
    return std::max(pfnCalibrationMillis() - nStart, (int64)0);
}

// The rounds that would take 100 ms, by nRounds that took nMillis; 0 from a
// measurement of 0 ms.
double RoundsFor100Millis(unsigned int nRounds, int64 nMillis)
{
    if (nMillis <= 0)
        return 0;
    return nRounds * (100.0 / (double)nMillis);
}

// Truncated toward zero; a count past the 32 bits of the stored field
// would wrap to a small one.
unsigned int TruncatedRounds(double dRounds)
{
    const double dMax = (double)std::numeric_limits<unsigned int>::max();
    return dRounds >= dMax ? std::numeric_limits<unsigned int>::max() : (unsigned int)dRounds;
}

int64 KeyPoolTarget()
{
    return std::max(GetArg("-keypool", 100), (int64)0);
}

// Berkeley DB keeps a deleted record's bytes in the log: once a checkpoint
// has passed them, the log files that hold nothing else needed go.
void RemoveUnneededLogs()
{
    LOCK(bitdb.cs_db);
    if (!bitdb.IsOpen())
        return;
    bitdb.dbenv->txn_checkpoint(0, 0, 0);
    char** listp = nullptr;
    bitdb.dbenv->log_archive(&listp, DB_ARCH_REMOVE);
    if (listp)
        free(listp);
}

// Memory holds a half-encrypted key store that must not reach the file; the
// file, whose transaction never committed, keeps its plain keys. _exit, not
// exit: static destructors (bitdb, the locked pages) must not run under
// threads that still use them.
[[noreturn]] void EndEncryption(const char* pszWhy)
{
    error("CWallet::EncryptWallet() : %s, the wallet file keeps its plain keys; exiting", pszWhy);
    fprintf(stderr, "Error: wallet encryption: %s, the wallet file keeps its plain keys; exiting\n", pszWhy);
    fflush(nullptr);
    _exit(1);
}

} // namespace

unsigned int CalibrateDeriveIterations(const SecurePassphrase& strPassphrase, const std::vector<unsigned char>& vchSalt,
                                       unsigned int nStartRounds)
{
    const unsigned int nRounds1 =
        TruncatedRounds(RoundsFor100Millis(nStartRounds, TimedDerivation(strPassphrase, vchSalt, nStartRounds)));
    const double dRounds2 =
        (nRounds1 + RoundsFor100Millis(nRounds1, TimedDerivation(strPassphrase, vchSalt, nRounds1))) / 2;
    return std::max(TruncatedRounds(dRounds2), MIN_DERIVE_ITERATIONS);
}

CWallet::CWallet()
    : nFeatureLevel(FEATURE_BASELINE), nMaxFeatureLevel(FEATURE_BASELINE), nKeyPoolMaxIndex(0), fHasFile(false),
      nLastMasterKeyId(0), nOrderPosNext(0)
{
}

CWallet::CWallet(const std::string& strWalletFileIn)
    : nFeatureLevel(FEATURE_BASELINE), nMaxFeatureLevel(FEATURE_BASELINE), nKeyPoolMaxIndex(0), fHasFile(true),
      strWalletFileName(strWalletFileIn), nLastMasterKeyId(0), nOrderPosNext(0)
{
}

CWallet::~CWallet() {}

CPubKey CWallet::GenerateNewKey()
{
    const bool fCompressed = AllowsFeature(FEATURE_COMPRESSED_KEYS);

    RandAddSeedPerfmon();
    CKey secret;
    secret.MakeNewKey(fCompressed);

    if (fCompressed)
        SetMinVersion(FEATURE_COMPRESSED_KEYS);

    const CPubKey pubkey = secret.GetPubKey();
    if (!AddKeyPubKey(secret, pubkey))
        throw std::runtime_error("CWallet::GenerateNewKey() : AddKey failed");
    return pubkey;
}

bool CWallet::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    // Before cs_KeyStore: an encrypted store writes "ckey" from inside it.
    LOCK(cs_wallet);
    if (!CCryptoKeyStore::AddKeyPubKey(key, pubkey))
        return false;
    if (!fHasFile || IsCrypted())
        return true;
    return CWalletDB(strWalletFileName).WriteKey(pubkey, key.GetPrivKey());
}

bool CWallet::AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_wallet);
    if (!CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret))
        return false;
    if (!fHasFile)
        return true;
    if (pwalletdbEncrypting)
        return pwalletdbEncrypting->WriteCryptedKey(vchPubKey, vchCryptedSecret);
    return CWalletDB(strWalletFileName).WriteCryptedKey(vchPubKey, vchCryptedSecret);
}

bool CWallet::AddCScript(const CScript& redeemScript)
{
    if (!CCryptoKeyStore::AddCScript(redeemScript))
        return false;
    if (!fHasFile)
        return true;
    return CWalletDB(strWalletFileName).WriteCScript(Hash160(redeemScript), redeemScript);
}

bool CWallet::SetDefaultKey(const CPubKey& vchPubKey)
{
    LOCK(cs_wallet);
    if (fHasFile && !CWalletDB(strWalletFileName).WriteDefaultKey(vchPubKey))
        return false;
    vchDefaultKey = vchPubKey;
    return true;
}

bool CWallet::SetMaxVersion(int nVersion)
{
    LOCK(cs_wallet);
    if (nFeatureLevel > nVersion)
        return false;
    nMaxFeatureLevel = nVersion;
    return true;
}

bool CWallet::SetMinVersion(enum WalletFeature nVersion, CWalletDB* pwalletdbIn, bool fExplicit)
{
    LOCK(cs_wallet);
    if (nFeatureLevel >= nVersion)
        return true;

    if (fExplicit && nVersion > nMaxFeatureLevel)
        nVersion = FEATURE_LATEST;

    nFeatureLevel = nVersion;
    if (nVersion > nMaxFeatureLevel)
        nMaxFeatureLevel = nVersion;

    if (fHasFile) {
        std::unique_ptr<CWalletDB> pwalletdbOwn;
        CWalletDB* pwalletdb = pwalletdbIn;
        if (pwalletdb == nullptr) {
            pwalletdbOwn.reset(new CWalletDB(strWalletFileName));
            pwalletdb = pwalletdbOwn.get();
        }
        // Clients from before encryption refuse a file with this setting.
        if (nFeatureLevel >= FEATURE_ENCRYPTION)
            pwalletdb->WriteSetting("addrIncoming", CCorruptAddress());
        if (nFeatureLevel > FEATURE_ENCRYPTION)
            pwalletdb->WriteMinVersion(nFeatureLevel);
    }
    return true;
}

//
// Key pool
//

void CWallet::SeenKeyPoolIndex(int64 nIndex)
{
    if (nIndex > nKeyPoolMaxIndex)
        nKeyPoolMaxIndex = nIndex;
}

int64 CWallet::NewKeyPoolIndex()
{
    if (!setKeyPool.empty())
        SeenKeyPoolIndex(*setKeyPool.rbegin());
    return ++nKeyPoolMaxIndex;
}

void CWallet::SeedKeyPoolMaxIndex(int64 nIndex)
{
    LOCK(cs_wallet);
    SeenKeyPoolIndex(nIndex);
}

bool CWallet::NewKeyPool()
{
    // The pool lives in the file's records: a wallet without one has none.
    if (!fHasFile)
        return false;

    LOCK(cs_wallet);
    CWalletDB walletdb(strWalletFileName);
    for (int64 nIndex : setKeyPool)
        walletdb.ErasePool(nIndex);
    setKeyPool.clear();

    if (IsLocked())
        return false;

    const int64 nKeys = KeyPoolTarget();
    for (int64 i = 0; i < nKeys; i++) {
        const int64 nIndex = NewKeyPoolIndex();
        walletdb.WritePool(nIndex, CKeyPool(GenerateNewKey()));
        setKeyPool.insert(nIndex);
    }
    OutputDebugStringF("CWallet::NewKeyPool wrote %lld new keys\n", nKeys);
    return true;
}

bool CWallet::TopUpKeyPool()
{
    if (!fHasFile)
        return false;

    LOCK(cs_wallet);
    if (IsLocked())
        return false;

    CWalletDB walletdb(strWalletFileName);
    const uint64 nTargetSize = (uint64)KeyPoolTarget() + 1;
    while (setKeyPool.size() < nTargetSize) {
        const int64 nEnd = NewKeyPoolIndex();
        if (!walletdb.WritePool(nEnd, CKeyPool(GenerateNewKey())))
            throw std::runtime_error("TopUpKeyPool() : writing generated key failed");
        setKeyPool.insert(nEnd);
        OutputDebugStringF("keypool added key %lld, size=%zu\n", nEnd, setKeyPool.size());
    }
    return true;
}

void CWallet::ReserveKeyFromKeyPool(int64& nIndex, CKeyPool& keypool)
{
    nIndex = -1;
    keypool.vchPubKey = CPubKey();

    LOCK(cs_wallet);
    if (!IsLocked())
        TopUpKeyPool();
    if (setKeyPool.empty())
        return;

    CWalletDB walletdb(strWalletFileName);
    nIndex = *setKeyPool.begin();
    setKeyPool.erase(setKeyPool.begin());
    if (!walletdb.ReadPool(nIndex, keypool))
        throw std::runtime_error("ReserveKeyFromKeyPool() : read failed");
    if (!HaveKey(keypool.vchPubKey.GetID()))
        throw std::runtime_error("ReserveKeyFromKeyPool() : unknown key in key pool");
    OutputDebugStringF("keypool reserve %lld\n", nIndex);
}

void CWallet::ReserveKeyFromKeyPool(int64& nIndex, CPubKey& vchPubKey)
{
    CKeyPool keypool;
    ReserveKeyFromKeyPool(nIndex, keypool);
    vchPubKey = keypool.vchPubKey;
}

void CWallet::KeepKey(int64 nIndex)
{
    if (fHasFile) {
        CWalletDB walletdb(strWalletFileName);
        walletdb.ErasePool(nIndex);
    }
    {
        LOCK(cs_wallet);
        SeenKeyPoolIndex(nIndex);
    }
    OutputDebugStringF("keypool keep %lld\n", nIndex);
}

void CWallet::ReturnKey(int64 nIndex)
{
    {
        LOCK(cs_wallet);
        SeenKeyPoolIndex(nIndex);
        setKeyPool.insert(nIndex);
    }
    OutputDebugStringF("keypool return %lld\n", nIndex);
}

bool CWallet::GetKeyFromPool(CPubKey& vchKey, bool fAllowReuse)
{
    LOCK(cs_wallet);
    int64 nIndex = 0;
    CKeyPool keypool;
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex != -1) {
        KeepKey(nIndex);
        vchKey = keypool.vchPubKey;
        return true;
    }
    if (fAllowReuse && vchDefaultKey.IsValid()) {
        vchKey = vchDefaultKey;
        return true;
    }
    if (IsLocked())
        return false;
    vchKey = GenerateNewKey();
    return true;
}

int64 CWallet::GetOldestKeyPoolTime()
{
    int64 nIndex = 0;
    CKeyPool keypool;
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex == -1)
        return GetTime();
    ReturnKey(nIndex);
    return keypool.nTime;
}

int64 CWallet::AddReserveKey(const CKeyPool& keypool)
{
    LOCK2(cs_main, cs_wallet);
    if (!fHasFile)
        throw std::runtime_error("AddReserveKey() : writing added key failed");
    CWalletDB walletdb(strWalletFileName);
    const int64 nIndex = NewKeyPoolIndex();
    if (!walletdb.WritePool(nIndex, keypool))
        throw std::runtime_error("AddReserveKey() : writing added key failed");
    setKeyPool.insert(nIndex);
    return nIndex;
}

void CWallet::GetAllReserveKeys(std::set<CKeyID>& setAddress)
{
    setAddress.clear();
    // The locks before the handle: EncryptWallet's rewrite, run under them,
    // waits for every handle on the file to close.
    LOCK2(cs_main, cs_wallet);
    if (setKeyPool.empty())
        return;
    CWalletDB walletdb(strWalletFileName);
    for (int64 nIndex : setKeyPool) {
        CKeyPool keypool;
        if (!walletdb.ReadPool(nIndex, keypool))
            throw std::runtime_error("GetAllReserveKeyHashes() : read failed");
        const CKeyID keyID = keypool.vchPubKey.GetID();
        if (!keypool.vchPubKey.IsValid() || !HaveKey(keyID))
            throw std::runtime_error("GetAllReserveKeyHashes() : unknown key in key pool");
        setAddress.insert(keyID);
    }
}

size_t CWallet::GetKeyPoolSize() const
{
    LOCK(cs_wallet);
    return setKeyPool.size();
}

CPubKey CWallet::GetDefaultKey()
{
    LOCK(cs_wallet);
    return vchDefaultKey;
}

void CWallet::ResetRequestCount(const uint256& hash)
{
    LOCK(cs_wallet);
    mapRequestCount[hash] = 0;
}

//
// Pass phrases
//

bool CWallet::EncryptWallet(const SecurePassphrase& strWalletPassphrase)
{
    if (IsCrypted())
        return false;

    SecureBytes vMasterKey(WALLET_CRYPTO_KEY_SIZE);
    RandAddSeedPerfmon();
    GetRandBytes(vMasterKey.data(), WALLET_CRYPTO_KEY_SIZE);

    CMasterKey kMasterKey;
    RandAddSeedPerfmon();
    kMasterKey.vchSalt.resize(WALLET_CRYPTO_SALT_SIZE);
    GetRandBytes(kMasterKey.vchSalt.data(), WALLET_CRYPTO_SALT_SIZE);

    kMasterKey.nDeriveIterations =
        CalibrateDeriveIterations(strWalletPassphrase, kMasterKey.vchSalt, MIN_DERIVE_ITERATIONS);
    OutputDebugStringF("Encrypting Wallet with an nDeriveIterations of %i\n", kMasterKey.nDeriveIterations);

    if (!pfnEncryptMasterKey(strWalletPassphrase, vMasterKey, kMasterKey))
        return false;

    {
        LOCK(cs_wallet);
        // Another caller may have encrypted it meanwhile: going on would
        // fail in EncryptKeys and end the process.
        if (IsCrypted())
            return false;

        // The master key enters the map only once it is in the transaction,
        // and a handle that could not take it is closed: left open it would
        // hold the file's use count above 0, and every later rewrite and
        // backup would wait for it for ever.
        const unsigned int nMasterKeyId = nLastMasterKeyId + 1;
        if (fHasFile) {
            pwalletdbEncrypting.reset(new CWalletDB(strWalletFileName));
            if (!pwalletdbEncrypting->BeginTxn()) {
                pwalletdbEncrypting.reset();
                return false;
            }
            if (!pwalletdbEncrypting->WriteMasterKey(nMasterKeyId, kMasterKey)) {
                pwalletdbEncrypting->AbortTxn();
                pwalletdbEncrypting.reset();
                return false;
            }
        }
        nLastMasterKeyId = nMasterKeyId;
        mapMasterKeysById[nMasterKeyId] = kMasterKey;

        if (!EncryptKeys(vMasterKey)) {
            if (fHasFile)
                pwalletdbEncrypting->AbortTxn();
            EndEncryption("encrypting the keys failed");
        }

        SetMinVersion(FEATURE_ENCRYPTION, pwalletdbEncrypting.get(), true);

        if (fHasFile) {
            if (!pwalletdbEncrypting->CommitTxn())
                EndEncryption("committing the encrypted keys failed");
            pwalletdbEncrypting.reset();
        }

        Lock();
        Unlock(strWalletPassphrase);
        NewKeyPool();
        Lock();

        if (fHasFile) {
            // The erased plain records' bytes stay in the file's free pages
            // and in the log: a fresh copy of the records holds none, and
            // the log files before it go (the one in use goes at shutdown).
            if (!CDB::Rewrite(strWalletFileName))
                error("CWallet::EncryptWallet() : rewriting %s failed, its free space may still hold plain keys",
                      strWalletFileName.c_str());
            RemoveUnneededLogs();
        }
    }

    NotifyKeyStoreStatusChanged(this);
    return true;
}

bool CWallet::Unlock(const SecurePassphrase& strWalletPassphrase)
{
    if (!IsLocked())
        return false;

    LOCK(cs_wallet);
    SecureBytes vMasterKey;
    for (const MasterKeyMap::value_type& pMasterKey : mapMasterKeysById) {
        if (!DecryptMasterKey(strWalletPassphrase, pMasterKey.second, vMasterKey))
            return false;
        if (CCryptoKeyStore::Unlock(vMasterKey))
            return true;
    }
    return false;
}

bool CWallet::ChangeWalletPassphrase(const SecurePassphrase& strOldWalletPassphrase,
                                     const SecurePassphrase& strNewWalletPassphrase)
{
    // A plain wallet has no pass phrase to change, and Lock would make an
    // empty one crypted for good, refusing every new key.
    if (!IsCrypted())
        return false;

    LOCK(cs_wallet);
    const bool fWasLocked = IsLocked();
    Lock();

    SecureBytes vMasterKey;
    for (MasterKeyMap::value_type& pMasterKey : mapMasterKeysById) {
        if (!DecryptMasterKey(strOldWalletPassphrase, pMasterKey.second, vMasterKey))
            return false;
        if (!CCryptoKeyStore::Unlock(vMasterKey))
            continue;

        // The entry changes only once the new pass phrase holds the master
        // key: until then the old one must still open it.
        CMasterKey kMasterKey = pMasterKey.second;
        kMasterKey.nDeriveIterations =
            CalibrateDeriveIterations(strNewWalletPassphrase, kMasterKey.vchSalt, pMasterKey.second.nDeriveIterations);
        OutputDebugStringF("Wallet passphrase changed to an nDeriveIterations of %i\n", kMasterKey.nDeriveIterations);

        const bool fChanged = pfnEncryptMasterKey(strNewWalletPassphrase, vMasterKey, kMasterKey);
        if (fChanged) {
            pMasterKey.second = kMasterKey;
            if (fHasFile)
                CWalletDB(strWalletFileName).WriteMasterKey(pMasterKey.first, pMasterKey.second);
        }
        if (fWasLocked)
            Lock();
        return fChanged;
    }
    return false;
}
