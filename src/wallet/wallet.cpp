/*
 * Keeps a wallet's keys, transactions and spendable coins in memory and mirrors changes into its
 * database file when it has one. Transactions enter through AddToWallet, which orders, dates and
 * stores them and flags the outputs they spend; balances and coin selection then read those flags.
 * A payment runs from CreateTransaction, which picks coins, adds change and signs, to
 * CommitTransaction, which records and relays it. Code that takes both locks takes cs_main before
 * cs_wallet, and encryption replaces the plain keys inside one database transaction.
 */
#include "wallet/wallet.h"

#include "chain/mempool.h"
#include "chain/miner.h"
#include "chain/validation.h"
#include "net/send.h"
#include "script/base58.h"
#include "script/sign.h"
#include "wallet/coincontrol.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <unistd.h>

// The value -1 stands for "no position" and writes nothing, so that ReadOrderPos can turn the
// missing entry back into -1. A position of 7 is stored as the text "7" under the key "n".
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
    // Text without leading digits gives 0 here, which is a real position, unlike the -1 of a
    // missing entry.
    nOrderPos = strtoll(it->second.c_str(), nullptr, 10);
}

//
// CWalletTx
//

void CWalletTx::Init(const CWallet* pwalletIn)
{
    // Resets the wallet's own fields and leaves the inputs, outputs and block link alone. Two
    // kinds of value matter: nOrderPos must start at -1, because 0 is a real position, and the
    // "known" flags must start false, because a raised flag would make the amount methods hand out
    // the zero sums below as computed results.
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

// Packs the fields that have no place of their own in the record into string notes;
// TakeStoredNotes unpacks them. Flags {0, 1, 0} become "010", and the returned byte is 1 because
// at least one output is spent. That single byte is the older form of the same information, which
// TakeStoredNotes falls back on when the "spent" note is absent.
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

    // A zero time is left out, and the reader turns the missing note back into 0.
    if (nTimeSmart)
        mapStored["timesmart"] = strprintf("%u", nTimeSmart);
    return fSpent;
}

// The outputs must be loaded before this runs, since the fallback for older records sizes the
// flags by vout. The flags are appended, so vfSpent has to be empty on entry.
void CWalletTx::TakeStoredNotes(char fSpent)
{
    NoteMap::const_iterator it = mapNotes.find("fromaccount");
    strFromAccount = (it == mapNotes.end()) ? std::string() : it->second;

    it = mapNotes.find("spent");
    if (it != mapNotes.end()) {
        // Only '0' reads as unspent. The string may be shorter than vout: IsSpent treats the
        // missing flags as unspent, and MarkSpent grows the vector when it needs to.
        for (char c : it->second)
            vfSpent.push_back(c != '0');
    } else {
        // Older records keep one byte for all outputs.
        vfSpent.assign(vout.size(), fSpent);
    }

    ReadOrderPos(nOrderPos, mapNotes);

    it = mapNotes.find("timesmart");
    nTimeSmart = (it == mapNotes.end()) ? 0 : (unsigned int)strtoll(it->second.c_str(), nullptr, 10);

    // The notes now live in fields, so their keys leave the map. Left in, they would show up among
    // the ordinary notes, and a stale copy could be written back: PutStoredNotes does not touch
    // "n" or "timesmart" when the field holds its empty value.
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

// Builds the stored text as comment, one zero byte, serialized notes, then the extra bytes. With
// neither notes nor extra bytes the plain comment is returned without a separator, which
// TakeStoredComment reads as "no notes". A comment must not contain a zero byte itself, as the
// reader splits at the first one.
std::string CAccountingEntry::StoredComment(int nType, int nVersion) const
{
    // A copy, because the order position belongs only in the stored form and the method is const.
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

// The reverse of StoredComment. Without a zero byte the whole string is the comment, the notes
// stay empty and the order position becomes -1.
void CAccountingEntry::TakeStoredComment(int nType, int nVersion)
{
    mapNotes.clear();
    vExtra.clear();
    const size_t nSepPos = strComment.find('\0');
    if (nSepPos != std::string::npos) {
        CDataStream ss(strComment.data() + nSepPos + 1, strComment.data() + strComment.size(), nType, nVersion);
        ss >> mapNotes;
        // Whatever follows the notes is kept byte for byte, so that StoredComment can write it out
        // again and data this code does not interpret survives a load and a save.
        vExtra.assign(ss.begin(), ss.end());
        // Cut only after the stream has been filled, since the stream was built from pointers into
        // this very string.
        strComment.erase(nSepPos);
    }
    ReadOrderPos(nOrderPos, mapNotes);
    // The position now lives in nOrderPos; StoredComment puts the note back from there.
    mapNotes.erase("n");
}

//
// CWallet
//

int64 CalibrationMillis()
{
    // The steady clock does not jump when the system time is set, which would distort the measured
    // length of a key derivation.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The clock and the master key encryption are called through these pointers, so that either can be
// replaced: a substitute clock makes the calibration predictable, and a substitute encryption can
// be made to fail.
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
    // Also keeps the division below from dividing by zero. For example, 25000 rounds in 50 ms
    // scale to 25000 * (100 / 50) = 50000.
    if (nMillis <= 0)
        return 0;
    return nRounds * (100.0 / (double)nMillis);
}

// Truncated toward zero; a count past the 32 bits of the stored field
// would wrap to a small one.
unsigned int TruncatedRounds(double dRounds)
{
    const double dMax = (double)std::numeric_limits<unsigned int>::max();
    // The comparison is done in double, because converting a double that does not fit into
    // unsigned int is undefined behaviour in C++.
    return dRounds >= dMax ? std::numeric_limits<unsigned int>::max() : (unsigned int)dRounds;
}

int64 KeyPoolTarget()
{
    // A negative option value counts as 0, so the callers can use the result as a loop bound and
    // convert it to unsigned.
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
    // The library allocates the list itself with malloc, so it is released with free. It can stay
    // null when there is nothing to report.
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
    // _exit does not flush the standard streams, so without this line the messages above could be
    // lost.
    fflush(nullptr);
    _exit(1);
}

} // namespace

// Measures twice and averages, so that one odd timing weighs less. Say 25000 starting rounds take
// 50 ms: the first estimate is 50000. If those take 80 ms, the second estimate is 62500, and the
// result is (50000 + 62500) / 2 = 56250. A first measurement of 0 ms gives 0 rounds, both
// estimates end at 0, and the minimum is returned.
unsigned int CalibrateDeriveIterations(const SecurePassphrase& strPassphrase, const std::vector<unsigned char>& vchSalt,
                                       unsigned int nStartRounds)
{
    const unsigned int nRounds1 =
        TruncatedRounds(RoundsFor100Millis(nStartRounds, TimedDerivation(strPassphrase, vchSalt, nStartRounds)));
    // The sum is formed in double, so two large estimates cannot wrap around as unsigned integers
    // would.
    const double dRounds2 =
        (nRounds1 + RoundsFor100Millis(nRounds1, TimedDerivation(strPassphrase, vchSalt, nRounds1))) / 2;
    return std::max(TruncatedRounds(dRounds2), MIN_DERIVE_ITERATIONS);
}

// A wallet without a file lives in memory only: with fHasFile false the methods below skip their
// database writes, and those of the key pool, whose keys are stored as file records, refuse to
// work.
CWallet::CWallet()
    : nFeatureLevel(FEATURE_BASELINE), nMaxFeatureLevel(FEATURE_BASELINE), nKeyPoolMaxIndex(0),
      pindexScanGap(nullptr), fHasFile(false), nLastMasterKeyId(0), nOrderPosNext(0), nLastFeePasses(0)
{
}

// Only remembers the file name. Nothing is read before LoadWallet is called, so until then the
// feature level stays at the baseline.
CWallet::CWallet(const std::string& strWalletFileIn)
    : nFeatureLevel(FEATURE_BASELINE), nMaxFeatureLevel(FEATURE_BASELINE), nKeyPoolMaxIndex(0),
      pindexScanGap(nullptr), fHasFile(true), strWalletFileName(strWalletFileIn), nLastMasterKeyId(0),
      nOrderPosNext(0), nLastFeePasses(0)
{
}

CWallet::~CWallet() {}

CPubKey CWallet::GenerateNewKey()
{
    // The allowed maximum decides and not the current level: a wallet permitted to use compressed
    // keys moves up to that feature with the first key it makes.
    const bool fCompressed = AllowsFeature(FEATURE_COMPRESSED_KEYS);

    RandAddSeedPerfmon();
    CKey secret;
    secret.MakeNewKey(fCompressed);

    // The level is raised before AddKeyPubKey stores the key, so that no compressed key is written
    // while the wallet still claims a lower feature level.
    if (fCompressed)
        SetMinVersion(FEATURE_COMPRESSED_KEYS);

    const CPubKey pubkey = secret.GetPubKey();
    if (!AddKeyPubKey(secret, pubkey))
        throw std::runtime_error("CWallet::GenerateNewKey() : AddKey failed");
    return pubkey;
}

// Puts the key in memory first and then in the file. In an encrypted wallet the base class ends up
// in AddCryptedKey, which does its own writing, so this method must stop there: going on would
// write the private key in plain form beside the encrypted one.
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

// Reached for new keys of an encrypted wallet and, during EncryptWallet, for the existing keys
// being converted.
bool CWallet::AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_wallet);
    if (!CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret))
        return false;
    if (!fHasFile)
        return true;
    // While EncryptWallet runs, its open transaction takes the write. A separate handle would
    // store the encrypted key outside that transaction, and aborting it would no longer restore
    // the file as it was.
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
    // Stored under the script's own hash, which is how a pay-to-script output refers to it.
    return CWalletDB(strWalletFileName).WriteCScript(Hash160(redeemScript), redeemScript);
}

bool CWallet::SetDefaultKey(const CPubKey& vchPubKey)
{
    LOCK(cs_wallet);
    // The file comes first: if the write fails, the key in memory stays what it was and the two
    // still agree.
    if (fHasFile && !CWalletDB(strWalletFileName).WriteDefaultKey(vchPubKey))
        return false;
    vchDefaultKey = vchPubKey;
    return true;
}

// Takes over the level read from the file without writing it back. The maximum is pulled up when
// needed, so that it never falls below the current level.
void CWallet::LoadMinVersion(int nVersion)
{
    LOCK(cs_wallet);
    nFeatureLevel = nVersion;
    if (nMaxFeatureLevel < nVersion)
        nMaxFeatureLevel = nVersion;
}

// fFirstRunRet is set to true only after a successful load that found no valid default key. A
// wallet without a file returns at once and leaves the caller's variable untouched.
WalletLoadStatus CWallet::LoadWallet(bool& fFirstRunRet)
{
    if (!fHasFile)
        return LOAD_OK;
    fFirstRunRet = false;
    WalletLoadStatus nLoadWalletRet;
    try {
        nLoadWalletRet = CWalletDB(strWalletFileName, "cr+").LoadWallet(this);
    } catch (const std::runtime_error& e) {
        // A file the database library will not open is a damaged wallet:
        // the start-up says so instead of ending in an uncaught exception.
        OutputDebugStringF("CWallet::LoadWallet() : %s\n", e.what());
        return LOAD_CORRUPT;
    }
    // The rewrite names the pool records, and the indexes in memory are dropped with them, since
    // they would refer to records that are gone. The caller still receives LOAD_NEEDS_REWRITE and
    // not LOAD_OK, because the check after this block returns every other status as it is.
    if (nLoadWalletRet == LOAD_NEEDS_REWRITE) {
        // The serialized kind "pool": its length, then the letters.
        if (CDB::Rewrite(strWalletFileName, "\x04pool")) {
            LOCK(cs_wallet);
            setKeyPool.clear();
        }
    }
    if (nLoadWalletRet != LOAD_OK)
        return nLoadWalletRet;
    fFirstRunRet = !vchDefaultKey.IsValid();
    return LOAD_OK;
}

// The maximum limits which features may be adopted later. It cannot be set below the level already
// in use, because the file may already hold data that depends on that level.
bool CWallet::SetMaxVersion(int nVersion)
{
    LOCK(cs_wallet);
    if (nFeatureLevel > nVersion)
        return false;
    nMaxFeatureLevel = nVersion;
    return true;
}

// Only ever raises the level; a request at or below it succeeds without a write. A caller with an
// open database transaction passes its handle, so that the new level is committed or dropped
// together with the rest of its changes.
bool CWallet::SetMinVersion(enum WalletFeature nVersion, CWalletDB* pwalletdbIn, bool fExplicit)
{
    LOCK(cs_wallet);
    if (nFeatureLevel >= nVersion)
        return true;

    // An explicit upgrade beyond the permitted maximum goes all the way to the newest feature
    // level, while an implicit one takes just the level asked for. Either way the maximum follows
    // below.
    if (fExplicit && nVersion > nMaxFeatureLevel)
        nVersion = FEATURE_LATEST;

    nFeatureLevel = nVersion;
    if (nVersion > nMaxFeatureLevel)
        nMaxFeatureLevel = nVersion;

    if (fHasFile) {
        // Owns a handle only when the caller brought none, so the caller's handle is not closed at
        // the end of this block.
        std::unique_ptr<CWalletDB> pwalletdbOwn;
        CWalletDB* pwalletdb = pwalletdbIn;
        if (pwalletdb == nullptr) {
            pwalletdbOwn.reset(new CWalletDB(strWalletFileName));
            pwalletdb = pwalletdbOwn.get();
        }
        // Clients from before encryption refuse a file with this setting.
        if (nFeatureLevel >= FEATURE_ENCRYPTION)
            pwalletdb->WriteSetting("addrIncoming", CCorruptAddress());
        // At exactly the encryption level the setting above is the only mark written; a version
        // record is added for higher levels.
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
    // nKeyPoolMaxIndex remembers the highest index met, even after that index has left setKeyPool.
    // Callers hold cs_wallet.
    if (nIndex > nKeyPoolMaxIndex)
        nKeyPoolMaxIndex = nIndex;
}

int64 CWallet::NewKeyPoolIndex()
{
    // The set alone would not do: with pool indexes 5 to 7 all handed out it is empty, yet the
    // next index must be 8. Starting again at 1 could overwrite the record of a key that is
    // reserved and may still be returned.
    if (!setKeyPool.empty())
        SeenKeyPoolIndex(*setKeyPool.rbegin());
    return ++nKeyPoolMaxIndex;
}

void CWallet::SeedKeyPoolMaxIndex(int64 nIndex)
{
    LOCK(cs_wallet);
    SeenKeyPoolIndex(nIndex);
}

// Throws away the indexes and records of the present pool and fills a new one; the old keys
// themselves stay in the key store, so payments to them are still recognised. Called on a locked
// wallet it empties the pool and returns false, because no new key can be made until it is
// unlocked.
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

// Adds keys until the pool reaches its target, and needs an unlocked wallet. A failed write throws
// before the index enters setKeyPool, so the set does not name a record that was not stored.
bool CWallet::TopUpKeyPool()
{
    if (!fHasFile)
        return false;

    LOCK(cs_wallet);
    if (IsLocked())
        return false;

    CWalletDB walletdb(strWalletFileName);
    // One more than configured, because ReserveKeyFromKeyPool takes a key right after calling
    // this: with a setting of 100 the pool grows to 101 and 100 remain.
    const uint64 nTargetSize = (uint64)KeyPoolTarget() + 1;
    while (setKeyPool.size() < nTargetSize) {
        // Checked once per key, so a long refill can be broken off; the keys added so far stay in
        // the pool.
        if (fReleased)
            return false;
        const int64 nEnd = NewKeyPoolIndex();
        if (!walletdb.WritePool(nEnd, CKeyPool(GenerateNewKey())))
            throw std::runtime_error("TopUpKeyPool() : writing generated key failed");
        setKeyPool.insert(nEnd);
        OutputDebugStringF("keypool added key %lld, size=%zu\n", nEnd, setKeyPool.size());
    }
    return true;
}

// Takes a key out of the pool provisionally. Only the index leaves the set; the file record stays
// until KeepKey erases it, so ReturnKey merely has to put the index back. An nIndex of -1 tells
// the caller that the pool is empty. A locked wallet can still hand out keys made earlier, but it
// gets no refill.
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
    // The set is sorted and new keys get rising indexes, so the first one is the oldest key.
    nIndex = *setKeyPool.begin();
    setKeyPool.erase(setKeyPool.begin());
    if (!walletdb.ReadPool(nIndex, keypool))
        throw std::runtime_error("ReserveKeyFromKeyPool() : read failed");
    // Guards against giving out an address whose key the wallet does not hold, as coins sent to it
    // could not be spent.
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

// Makes a reservation final by erasing the pool record. The key remains in the key store; only its
// place in the pool is gone.
void CWallet::KeepKey(int64 nIndex)
{
    if (fHasFile) {
        CWalletDB walletdb(strWalletFileName);
        walletdb.ErasePool(nIndex);
    }
    {
        LOCK(cs_wallet);
        // The index is reported here because it is in the set no longer, where NewKeyPoolIndex
        // would have found it.
        SeenKeyPoolIndex(nIndex);
    }
    OutputDebugStringF("keypool keep %lld\n", nIndex);
}

// Undoes a reservation. No write is needed, as the pool record was never erased. Being the
// smallest index again in the usual case, the key is the next to be handed out.
void CWallet::ReturnKey(int64 nIndex)
{
    {
        LOCK(cs_wallet);
        SeenKeyPoolIndex(nIndex);
        setKeyPool.insert(nIndex);
    }
    OutputDebugStringF("keypool return %lld\n", nIndex);
}

// Tries three sources in turn: a pool key, the default key if the caller accepts reuse, and a
// newly generated key. Only the last one needs an unlocked wallet at this point, so a locked
// wallet with an empty pool returns false.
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

// Reserves the oldest key just to read its time and puts it back, which as a side effect tops up
// the pool of an unlocked wallet. An empty pool reports the current time.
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

// Adds a key made elsewhere to the pool and returns its index. The record is written before the
// index enters the set, so a failed write leaves the set unchanged.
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

// Lists the keys still waiting in the pool, so a caller can tell them from addresses already given
// out. Reserved keys are missing, since their indexes have left the set.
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
    // Creating the entry is what starts the counting: Inventory ignores hashes that are not in the
    // map.
    mapRequestCount[hash] = 0;
}

//
// Pass phrases
//

bool CWallet::EncryptWallet(const SecurePassphrase& strWalletPassphrase)
{
    // A cheap early exit before the slow calibration. It is repeated under the lock below, because
    // the answer can change while no lock is held.
    if (IsCrypted())
        return false;

    SecureBytes vMasterKey(WALLET_CRYPTO_KEY_SIZE);
    RandAddSeedPerfmon();
    GetRandBytes(vMasterKey.data(), WALLET_CRYPTO_KEY_SIZE);

    CMasterKey kMasterKey;
    RandAddSeedPerfmon();
    kMasterKey.vchSalt.resize(WALLET_CRYPTO_SALT_SIZE);
    GetRandBytes(kMasterKey.vchSalt.data(), WALLET_CRYPTO_SALT_SIZE);

    // The wallet lock is deliberately taken only afterwards: the calibration runs two timed key
    // derivations, and other threads would have to wait for both.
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

        // Converts every key through AddCryptedKey, which writes into the open transaction. Once
        // this has failed there is no way back to a consistent key store in memory, so the process
        // ends and the untouched file remains.
        if (!EncryptKeys(vMasterKey)) {
            if (fHasFile)
                pwalletdbEncrypting->AbortTxn();
            EndEncryption("encrypting the keys failed");
        }

        // Goes through the same handle, so that the feature level is committed together with the
        // encrypted keys. For a wallet without a file the pointer is null and nothing is written.
        SetMinVersion(FEATURE_ENCRYPTION, pwalletdbEncrypting.get(), true);

        if (fHasFile) {
            if (!pwalletdbEncrypting->CommitTxn())
                EndEncryption("committing the encrypted keys failed");
            // Closing the handle comes before the key pool and the rewrite: AddCryptedKey must go
            // back to ordinary writes, and the rewrite waits for open handles.
            pwalletdbEncrypting.reset();
        }

        // The old pool keys once stood in the file in plain form, so future addresses should not
        // come from them. New keys can only be made while unlocked, hence the brief unlock with
        // the pass phrase just set. The wallet ends up locked.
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

    // Sent after the lock is released, so that a listener which calls back into the wallet from
    // another thread is not held up.
    NotifyKeyStoreStatusChanged(this);
    return true;
}

// Tries the stored master keys one after another: the pass phrase decrypts an entry, and the key
// store then checks whether the result opens its keys. Returns false for a wallet that is not
// locked, so false does not by itself mean a wrong pass phrase.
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

// Only the stored master key is encrypted anew; the wallet's keys stay encrypted under that same
// master key and need no rewriting. This is why the change takes about as long with ten keys as
// with ten thousand.
bool CWallet::ChangeWalletPassphrase(const SecurePassphrase& strOldWalletPassphrase,
                                     const SecurePassphrase& strNewWalletPassphrase)
{
    // A plain wallet has no pass phrase to change, and Lock would make an
    // empty one crypted for good, refusing every new key.
    if (!IsCrypted())
        return false;

    LOCK(cs_wallet);
    const bool fWasLocked = IsLocked();
    // Locked on purpose, so that the Unlock further down has to prove the old pass phrase even if
    // the wallet was open already. A return before that proof leaves the wallet locked.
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
        // Starts from the present number of rounds, which is closer to the right value than the
        // minimum, and measures again because the machine may be faster or slower than the last
        // time. The salt is kept.
        kMasterKey.nDeriveIterations =
            CalibrateDeriveIterations(strNewWalletPassphrase, kMasterKey.vchSalt, pMasterKey.second.nDeriveIterations);
        OutputDebugStringF("Wallet passphrase changed to an nDeriveIterations of %i\n", kMasterKey.nDeriveIterations);

        const bool fChanged = pfnEncryptMasterKey(strNewWalletPassphrase, vMasterKey, kMasterKey);
        if (fChanged) {
            pMasterKey.second = kMasterKey;
            if (fHasFile)
                CWalletDB(strWalletFileName).WriteMasterKey(pMasterKey.first, pMasterKey.second);
        }
        // The proof above left the wallet unlocked; this restores the state the caller had,
        // whether or not the change worked.
        if (fWasLocked)
            Lock();
        return fChanged;
    }
    return false;
}

//
// Wallet transactions: amounts, spent flags, trust, requests, record
//

namespace {

// Ancestors this shallow travel with a payment (and are searched further);
// deeper ones are safe in the chain.
const int SUPPORTING_COPY_DEPTH = 3;

bool MoneyRangeUnsigned(int64 nValue)
{
    // As unsigned, so that a negative value is out of range too.
    return (uint64)nValue <= (uint64)MAX_AMOUNT;
}

// The cached amount, computed first unless fKnown.
template <typename F>
int64 Cached(bool& fKnown, int64& nSum, F compute)
{
    // The flag is raised only after compute has returned. If compute throws because an amount is
    // out of range, nothing is cached and the next call tries again.
    if (!fKnown) {
        nSum = compute();
        fKnown = true;
    }
    return nSum;
}

} // namespace

// The sum of the wallet's own outputs that this transaction spends. A value above 0 is how other
// methods recognise a payment made by this wallet.
int64 CWalletTx::GetDebit() const
{
    if (vin.empty())
        return 0;
    LOCK(pwallet->cs_wallet);
    return Cached(fDebitKnown, nDebitSum, [this] { return pwallet->GetDebit(*this); });
}

int64 CWalletTx::GetCredit() const
{
    LOCK2(cs_main, pwallet->cs_wallet);
    // Checked before the cache is consulted, since maturity changes with each new block: the zero
    // for an immature coinbase is returned without being stored.
    if (IsCoinBase() && GetBlocksToMaturity() > 0)
        return 0;
    return Cached(fCreditKnown, nCreditSum, [this] { return pwallet->GetCredit(*this); });
}

int64 CWalletTx::GetImmatureCredit() const
{
    LOCK2(cs_main, pwallet->cs_wallet);
    CBlockIndex* pindex = nullptr;
    // Counts a coinbase that is in the main chain but not yet mature. GetCredit reports 0 for the
    // same transaction, so the amount is not counted twice.
    if (!IsCoinBase() || GetBlocksToMaturity() <= 0 || GetDepthInMainChainINTERNAL(pindex) <= 0)
        return 0;
    return Cached(fImmatureKnown, nImmatureSum, [this] { return pwallet->GetCredit(*this); });
}

// The part of the credit whose outputs are still unspent. Passing false skips the cached value but
// still refreshes it. The cache depends on the spent flags, which is why the methods that raise a
// flag also lower fAvailableKnown.
int64 CWalletTx::GetAvailableCredit(bool fUseCache) const
{
    LOCK2(cs_main, pwallet->cs_wallet);
    if (IsCoinBase() && GetBlocksToMaturity() > 0)
        return 0;
    if (fUseCache && fAvailableKnown)
        return nAvailableSum;

    int64 nCredit = 0;
    for (unsigned int i = 0; i < vout.size(); i++) {
        if (IsSpent(i))
            continue;
        nCredit += pwallet->GetCredit(vout[i]);
        if (!MoneyRangeUnsigned(nCredit))
            throw std::runtime_error("CWalletTx::GetAvailableCredit() : value out of range");
    }
    nAvailableSum = nCredit;
    fAvailableKnown = true;
    return nCredit;
}

int64 CWalletTx::GetChange() const
{
    LOCK(pwallet->cs_wallet);
    return Cached(fChangeKnown, nChangeSum, [this] { return pwallet->GetChange(*this); });
}

void CWalletTx::ClearAmountCache()
{
    fDebitKnown = false;
    fCreditKnown = false;
    fAvailableKnown = false;
    fChangeKnown = false;
}

// A copied transaction may carry another wallet's pointer and amounts computed for that wallet.
// Both are replaced together, because debit, credit and change depend on which keys the wallet
// holds.
void CWalletTx::AttachWallet(const CWallet* pwalletIn)
{
    pwallet = pwalletIn;
    ClearAmountCache();
}

bool CWalletTx::IsSpent(unsigned int nOut) const
{
    if (nOut >= vout.size())
        throw std::runtime_error("CWalletTx::IsSpent() : nOut out of range");
    // The flags may cover fewer outputs than there are; a missing one means unspent.
    if (nOut >= vfSpent.size())
        return false;
    return vfSpent[nOut] != 0;
}

void CWalletTx::MarkSpent(unsigned int nOut)
{
    if (nOut >= vout.size())
        throw std::runtime_error("CWalletTx::MarkSpent() : nOut out of range");
    // Grows the flags to one per output, with the new ones at 0, so that the index below is valid.
    vfSpent.resize(vout.size());
    if (!vfSpent[nOut]) {
        vfSpent[nOut] = 1;
        fAvailableKnown = false;
    }
}

// Takes over spent marks but never clears one, so an outdated copy cannot make a spent output
// spendable again. Flags {0, 1} merged with {1, 0, 1} become {1, 1}: the third is ignored because
// only the common length is compared. The result tells AddToWallet whether the record has to be
// written.
bool CWalletTx::MergeSpentFlags(const std::vector<char>& vfNewSpent)
{
    bool fReturn = false;
    for (unsigned int i = 0; i < vfNewSpent.size() && i < vfSpent.size(); i++) {
        if (vfNewSpent[i] && !vfSpent[i]) {
            vfSpent[i] = 1;
            fReturn = true;
            fAvailableKnown = false;
        }
    }
    return fReturn;
}

bool CWalletTx::IsConfirmed() const
{
    LOCK2(cs_main, pwallet->cs_wallet);
    if (!IsFinal())
        return false;
    return IsConfirmedAtDepth(GetDepthInMainChain());
}

// Decides whether the outputs may be counted and spent. One confirmation is enough, and a negative
// depth is refused. At depth 0 only the wallet's own payments qualify, and only if the option
// allows it and the walk below succeeds. The caller supplies the depth, so that a loop which has
// it already need not look it up again, and must hold both locks.
bool CWalletTx::IsConfirmedAtDepth(int nDepth) const
{
    if (nDepth >= 1)
        return true;
    if (nDepth < 0)
        return false;
    if (!bSpendZeroConfChange || !HasOwnInputs())
        return false;

    // Every unconfirmed ancestor must be an own spend that travels along;
    // the ancestors form a finite set without cycles, so the walk ends.
    // Each is queued once: a chain of payments that spend two outputs of
    // the one before would otherwise be walked once per path, doubling at
    // every step.
    std::map<uint256, const CMerkleTx*> mapPrev;
    std::vector<const CMerkleTx*> vWorkQueue;
    std::set<const CMerkleTx*> setQueued;
    vWorkQueue.reserve(vtxSupporting.size() + 1);
    vWorkQueue.push_back(this);
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        const CMerkleTx* ptx = vWorkQueue[i];
        if (!ptx->IsFinal())
            return false;
        const int nPrevDepth = ptx->GetDepthInMainChain();
        // A confirmed ancestor settles its branch; its own inputs need no look.
        if (nPrevDepth >= 1)
            continue;
        if (nPrevDepth < 0)
            return false;
        if (pwallet->GetDebit(*ptx) <= 0)
            return false;
        // Built on first use. A transaction that fails one of the earlier checks never pays for
        // hashing all its supporting transactions.
        if (mapPrev.empty()) {
            for (const CMerkleTx& tx : vtxSupporting)
                mapPrev[tx.GetHash()] = &tx;
        }
        for (const CTxIn& txin : ptx->vin) {
            std::map<uint256, const CMerkleTx*>::const_iterator mi = mapPrev.find(txin.prevout.txid);
            if (mi == mapPrev.end())
                return false;
            if (setQueued.insert(mi->second).second)
                vWorkQueue.push_back(mi->second);
        }
    }
    return true;
}

int64 CWalletTx::GetTxTime() const
{
    return nTimeSmart ? nTimeSmart : nTimeReceived;
}

// Returns how often peers asked for the transaction, or -1 if it is not being counted. A count of
// 0 is refined when the transaction is in a block: the block's own count is used if there is one,
// else 1.
int CWalletTx::GetRequestCount() const
{
    LOCK(pwallet->cs_wallet);
    const std::map<uint256, int>& mapRequests = pwallet->mapRequestCount;
    if (IsCoinBase()) {
        // A coinbase is requested as its block.
        if (hashOfBlock == 0)
            return -1;
        std::map<uint256, int>::const_iterator mi = mapRequests.find(hashOfBlock);
        return mi == mapRequests.end() ? -1 : mi->second;
    }

    std::map<uint256, int>::const_iterator mi = mapRequests.find(GetHash());
    if (mi == mapRequests.end())
        return -1;
    int nRequests = mi->second;
    if (nRequests == 0 && hashOfBlock != 0) {
        // In a block: it reached the network even if no peer asked us.
        std::map<uint256, int>::const_iterator miBlock = mapRequests.find(hashOfBlock);
        nRequests = miBlock == mapRequests.end() ? 1 : miBlock->second;
    }
    return nRequests;
}

// Splits the transaction into what was received and what was sent. If the wallet spends 10, pays 6
// to someone and gets 3.5 back as change, listSent holds the 6, the change is in neither list, and
// nFee is 10 - 9.5 = 0.5. That difference is the fee when all inputs are the wallet's own. A
// payment to an own address in the address book appears in both lists.
void CWalletTx::GetAmounts(std::list<DestinationAmount>& listReceived, std::list<DestinationAmount>& listSent,
                           int64& nFee, std::string& strSentAccount) const
{
    listReceived.clear();
    listSent.clear();
    nFee = 0;
    strSentAccount = strFromAccount;

    const int64 nDebit = GetDebit();
    if (nDebit > 0)
        nFee = nDebit - GetValueOut();

    for (const CTxOut& txout : vout) {
        bool fIsMine;
        if (nDebit > 0) {
            // Change is neither sent nor received.
            if (pwallet->IsChange(txout))
                continue;
            fIsMine = pwallet->IsMine(txout);
        } else {
            fIsMine = pwallet->IsMine(txout);
            if (!fIsMine)
                continue;
        }

        CDestination address;
        if (!ExtractDestination(txout.scriptPubKey, address)) {
            OutputDebugStringF("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n",
                               GetHash().ToString().c_str());
            // An output without a recognisable destination is still listed, so that its amount is
            // not lost from the sums.
            address = CNoDestination();
        }
        if (nDebit > 0)
            listSent.push_back(DestinationAmount(address, txout.nValue));
        if (fIsMine)
            listReceived.push_back(DestinationAmount(address, txout.nValue));
    }
}

// Narrows GetAmounts to one account. Sent amounts and the fee belong to the account the payment
// was made from, received ones to the account that the address book gives for the address.
void CWalletTx::GetAccountAmounts(const std::string& strAccount, int64& nReceived, int64& nSent, int64& nFee) const
{
    nReceived = nSent = nFee = 0;

    int64 nAllFee;
    std::string strSentAccount;
    std::list<DestinationAmount> listReceived;
    std::list<DestinationAmount> listSent;
    GetAmounts(listReceived, listSent, nAllFee, strSentAccount);

    if (strAccount == strSentAccount) {
        for (const DestinationAmount& s : listSent)
            nSent += s.second;
        nFee = nAllFee;
    }

    LOCK(pwallet->cs_wallet);
    for (const DestinationAmount& r : listReceived) {
        std::map<CDestination, std::string>::const_iterator mi = pwallet->mapAddressBook.find(r.first);
        if (mi != pwallet->mapAddressBook.end()) {
            if (mi->second == strAccount)
                nReceived += r.second;
        } else if (strAccount.empty()) {
            // An address missing from the book belongs to the unnamed account, so its amounts are
            // still credited somewhere.
            nReceived += r.second;
        }
    }
}

// Collects copies of recent ancestors, so that this transaction can be submitted and relayed
// together with parents that peers may not have yet. The search goes breadth first from the inputs
// and does not go past ancestors that are SUPPORTING_COPY_DEPTH or more blocks deep.
// IsConfirmedAtDepth later relies on this list to judge unconfirmed parents.
void CWalletTx::AddSupportingTransactions()
{
    vtxSupporting.clear();

    LOCK2(cs_main, pwallet->cs_wallet);
    if (SetMerkleBranch() < SUPPORTING_COPY_DEPTH) {
        std::vector<uint256> vWorkQueue;
        vWorkQueue.reserve(vin.size());
        for (const CTxIn& txin : vin)
            vWorkQueue.push_back(txin.prevout.txid);

        // Ancestors that the wallet's own transactions carry, by id.
        std::map<uint256, const CMerkleTx*> mapWalletPrev;
        std::set<uint256> setAlreadyDone;
        // Walked by index because the loop appends to the queue, which would invalidate iterators.
        for (size_t i = 0; i < vWorkQueue.size(); i++) {
            const uint256 hash = vWorkQueue[i];
            if (!setAlreadyDone.insert(hash).second)
                continue;

            CMerkleTx tx;
            std::map<uint256, CWalletTx>::const_iterator mi = pwallet->mapWallet.find(hash);
            if (mi != pwallet->mapWallet.end()) {
                // Copies only the CMerkleTx part, leaving the wallet's own fields behind.
                tx = mi->second;
                for (const CMerkleTx& txWalletPrev : mi->second.vtxSupporting)
                    mapWalletPrev[txWalletPrev.GetHash()] = &txWalletPrev;
            } else {
                std::map<uint256, const CMerkleTx*>::const_iterator miPrev = mapWalletPrev.find(hash);
                // An ancestor known neither to the wallet nor to the lists seen so far is skipped,
                // and the search ends on that branch.
                if (miPrev == mapWalletPrev.end())
                    continue;
                tx = *miPrev->second;
            }

            const int nDepth = tx.SetMerkleBranch();
            // The ancestor where the search stops is still included; only its parents are left
            // out.
            vtxSupporting.push_back(tx);
            if (nDepth < SUPPORTING_COPY_DEPTH) {
                for (const CTxIn& txin : tx.vin)
                    vWorkQueue.push_back(txin.prevout.txid);
            }
        }
    }

    // Parents before the transactions that spend them.
    std::reverse(vtxSupporting.begin(), vtxSupporting.end());
}

bool CWalletTx::AcceptWalletTransaction(bool fCheckInputs)
{
    LOCK2(cs_main, pwallet->cs_wallet);
    LOCK(mempool.cs);
    for (CMerkleTx& tx : vtxSupporting) {
        if (tx.IsCoinBase())
            continue;
        const uint256 hash = tx.GetHash();
        // An ancestor whose outputs the coin set holds is in the chain
        // already: entered without input checks it would sit in the pool
        // for ever. Ancestors go in with their inputs checked for the same
        // reason (one whose outputs are all spent is in the chain too).
        if (!mempool.exists(hash) && !pcoinsTip->HaveCoins(hash))
            tx.AcceptToMemoryPool(true, false);
    }
    // Comes after the ancestors, since with input checks on, the pool needs to find the parents of
    // this transaction.
    return AcceptToMemoryPool(fCheckInputs, false);
}

void CWalletTx::RelayWalletTransaction() const
{
    LOCK2(cs_main, pwallet->cs_wallet);
    for (const CMerkleTx& tx : vtxSupporting) {
        if (tx.IsCoinBase() || tx.vin.empty())
            continue;
        // Supporting transactions follow the same depth rule as the transaction itself and are
        // sent first, so that a peer meets the parents before the child.
        if (tx.GetDepthInMainChain() == 0)
            RelayTransaction(tx, tx.GetHash());
    }
    if (IsCoinBase())
        return;
    // A transaction in neither a block nor the pool is not relayed: peers
    // would refuse it as well.
    if (GetDepthInMainChain() == 0) {
        const uint256 hash = GetHash();
        OutputDebugStringF("Relaying wtx %s\n", hash.ToString().c_str());
        RelayTransaction(*this, hash);
    }
}

// Without a file there is nothing to store, and that counts as success; otherwise AddToWallet
// would give up on every transaction of a wallet kept in memory.
bool CWalletTx::WriteToDisk() const
{
    if (!pwallet->fHasFile)
        return true;
    return CWalletDB(pwallet->strWalletFileName).WriteTx(GetHash(), *this);
}

//
// The wallet's transactions
//

int64 CWallet::nNextTime = 0;
int64 CWallet::nLastTime = 0;

namespace {

// A later item of the transaction order may carry a time this far after
// the new transaction's receive time before it stops bounding its display
// time.
const unsigned int SMART_TIME_TOLERANCE = 300;

// The display time of a new transaction that arrives in the block pindex:
// the block's time, but not before the newest earlier-ordered item within
// the tolerance, nor after the later of the receive time and that item's
// time.
unsigned int SmartTime(CWallet& wallet, const CWalletTx& wtx, const CBlockIndex* pindex)
{
    // Take a receive time of 1000, so a limit of 1300. With a block time of 900 and a newest
    // earlier item at 950, the result is max(950, min(900, 1000)) = 950. With a block time of 1500
    // and an item at 1200, it is max(1200, min(1500, 1200)) = 1200.
    unsigned int nLatestEntry = 0;
    unsigned int nLatestTolerated = wtx.nTimeReceived;
    const unsigned int nLimit = nLatestTolerated + SMART_TIME_TOLERANCE;

    std::list<CAccountingEntry> acentries;
    const CWallet::TxItems txOrdered = wallet.OrderedTxItems(acentries);
    for (CWallet::TxItems::const_reverse_iterator it = txOrdered.rbegin(); it != txOrdered.rend(); ++it) {
        const CWalletTx* pwtx = it->second.first;
        // AddToWallet has already put the new transaction into the map, so it turns up in this
        // list and must not bound itself.
        if (pwtx == &wtx)
            continue;
        unsigned int nTime;
        if (pwtx != nullptr)
            nTime = pwtx->nTimeSmart ? pwtx->nTimeSmart : pwtx->nTimeReceived;
        else
            nTime = (unsigned int)it->second.second->nTime;
        if (nTime <= nLimit) {
            nLatestEntry = nTime;
            nLatestTolerated = std::max(nLatestTolerated, nTime);
            break;
        }
    }
    return std::max(nLatestEntry, std::min((unsigned int)pindex->nTime, nLatestTolerated));
}

} // namespace

// Inserts a transaction or merges news into the stored one, then saves it, flags the outputs it
// spends and tells the listeners. Repeated calls are harmless: if nothing has changed there is no
// write, though the notification and the notify command still go out. A failed write returns false
// before the spent flags are touched.
bool CWallet::AddToWallet(const CWalletTx& wtxIn)
{
    const uint256 hash = wtxIn.GetHash();
    LOCK2(cs_main, cs_wallet);

    // For a known hash insert leaves the stored entry as it is, and the reference below leads to
    // that entry and not to wtxIn.
    std::pair<std::map<uint256, CWalletTx>::iterator, bool> ret = mapWallet.insert(std::make_pair(hash, wtxIn));
    CWalletTx& wtx = ret.first->second;
    wtx.AttachWallet(this);
    const bool fInsertedNew = ret.second;
    bool fUpdated = false;

    if (fInsertedNew) {
        wtx.nTimeReceived = (unsigned int)GetAdjustedTime();
        // Must be assigned before SmartTime runs, which looks at the items in order.
        wtx.nOrderPos = IncOrderPosNext();
        wtx.nTimeSmart = wtx.nTimeReceived;
        if (wtxIn.hashOfBlock != 0) {
            std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(wtxIn.hashOfBlock);
            if (mi != mapBlockIndex.end())
                wtx.nTimeSmart = SmartTime(*this, wtx, mi->second);
            else
                OutputDebugStringF("AddToWallet() : found %s in block %s not in index\n", hash.ToString().c_str(),
                                   wtxIn.hashOfBlock.ToString().c_str());
        }
    } else {
        // Only the block, the created-here flag and spent flags merge: the
        // order position and receive time are fixed at the first add.
        if (wtxIn.hashOfBlock != 0 && wtxIn.hashOfBlock != wtx.hashOfBlock) {
            wtx.hashOfBlock = wtxIn.hashOfBlock;
            fUpdated = true;
        }
        // An index of -1 means that wtxIn has no position in a block, so its empty branch must not
        // overwrite a stored one.
        if (wtxIn.nTxIndex != -1 && (wtxIn.vBranch != wtx.vBranch || wtxIn.nTxIndex != wtx.nTxIndex)) {
            wtx.vBranch = wtxIn.vBranch;
            wtx.nTxIndex = wtxIn.nTxIndex;
            fUpdated = true;
        }
        if (wtxIn.fCreatedHere && wtxIn.fCreatedHere != wtx.fCreatedHere) {
            wtx.fCreatedHere = wtxIn.fCreatedHere;
            fUpdated = true;
        }
        fUpdated |= wtx.MergeSpentFlags(wtxIn.vfSpent);
    }

    OutputDebugStringF("AddToWallet %s  %s%s\n", hash.ToString().c_str(), fInsertedNew ? "new" : "",
                       fUpdated ? "update" : "");

    if ((fInsertedNew || fUpdated) && !wtx.WriteToDisk())
        return false;

    // A payment made here spends own outputs; so may one seen first now.
    WalletUpdateSpent(wtx);

    NotifyTransactionChanged(this, hash, fInsertedNew ? CT_NEW : CT_UPDATED);

    std::string strCmd = GetArg("-walletnotify", "");
    if (!strCmd.empty()) {
        boost::replace_all(strCmd, "%s", hash.GetHex());
        // The command never holds up the wallet or the chain.
        boost::thread(runCommand, strCmd).detach();
    }
    return true;
}

// The entry point for transactions seen in blocks or from the network. It keeps those that pay the
// wallet, spend its coins or are known already, and returns whether one was added or updated. With
// fUpdate false a known transaction is left alone, which lets a rescan count only new finds.
bool CWallet::AddToWalletIfInvolvingMe(const uint256& hashTx, const CTransaction& tx, const CBlock* pblock,
                                       bool fUpdate, bool fFindBlock)
{
    (void)fFindBlock;
    LOCK2(cs_main, cs_wallet);
    const bool fExisted = mapWallet.count(hashTx) != 0;
    if (fExisted && !fUpdate)
        return false;
    if (fExisted || IsMine(tx) || HasOwnInputs(tx)) {
        CWalletTx wtx(this, tx);
        // Without a block the branch and block hash stay unset, and AddToWallet then keeps what a
        // stored entry already has.
        if (pblock != nullptr)
            wtx.SetMerkleBranch(pblock);
        return AddToWallet(wtx);
    }
    // The transaction itself is not kept, but a wallet output that it spends is still flagged
    // here.
    WalletUpdateSpent(tx);
    return false;
}

// Marks the wallet outputs that the given transaction consumes. Outputs flagged before are passed
// over, so a second call writes nothing and notifies no one.
void CWallet::WalletUpdateSpent(const CTransaction& tx)
{
    LOCK2(cs_main, cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        std::map<uint256, CWalletTx>::iterator mi = mapWallet.find(txin.prevout.txid);
        if (mi == mapWallet.end())
            continue;
        CWalletTx& wtx = mi->second;
        // IsSpent throws on an index beyond the outputs, so a malformed reference is skipped
        // first.
        if (txin.prevout.n >= wtx.vout.size()) {
            OutputDebugStringF("WalletUpdateSpent: bad wtx %s\n", wtx.GetHash().ToString().c_str());
            continue;
        }
        if (!wtx.IsSpent(txin.prevout.n) && IsMine(wtx.vout[txin.prevout.n])) {
            OutputDebugStringF("WalletUpdateSpent found spent coin %sbc %s\n", FormatMoney(wtx.GetCredit()).c_str(),
                               wtx.GetHash().ToString().c_str());
            wtx.MarkSpent(txin.prevout.n);
            wtx.WriteToDisk();
            NotifyTransactionChanged(this, txin.prevout.txid, CT_UPDATED);
        }
    }
}

// Forces amounts to be computed again after a change they depend on but cannot notice themselves,
// such as a newly added key that makes old outputs the wallet's own.
void CWallet::MarkDirty()
{
    LOCK(cs_wallet);
    for (std::map<uint256, CWalletTx>::value_type& item : mapWallet)
        item.second.ClearAmountCache();
}

// Merges transactions and accounting entries by order position. The result holds pointers into
// mapWallet and into acentries, so acentries must outlive it and the caller must keep cs_wallet
// locked while using it. strAccount filters the accounting entries only; the transactions are all
// listed.
CWallet::TxItems CWallet::OrderedTxItems(std::list<CAccountingEntry>& acentries, const std::string& strAccount)
{
    TxItems txOrdered;
    for (std::map<uint256, CWalletTx>::value_type& item : mapWallet) {
        CWalletTx* pwtx = &item.second;
        txOrdered.insert(std::make_pair(pwtx->nOrderPos, TxPair(pwtx, (CAccountingEntry*)nullptr)));
    }
    acentries.clear();
    if (fHasFile) {
        CWalletDB walletdb(strWalletFileName);
        walletdb.ListAccountCreditDebit(strAccount, acentries);
    }
    for (CAccountingEntry& entry : acentries)
        txOrdered.insert(std::make_pair(entry.nOrderPos, TxPair((CWalletTx*)nullptr, &entry)));
    return txOrdered;
}

// Returns the current position and stores the following one: at 7 the caller gets 7 and the file
// gets 8. The counter in memory advances even if the write fails, so one run does not give out a
// position twice; pfWritten reports the failure to callers that ask.
int64 CWallet::IncOrderPosNext(CWalletDB* pwalletdb, bool* pfWritten)
{
    const int64 nRet = nOrderPosNext++;
    bool fWritten = true;
    if (pwalletdb != nullptr)
        fWritten = pwalletdb->WriteOrderPosNext(nOrderPosNext);
    else if (fHasFile)
        fWritten = CWalletDB(strWalletFileName).WriteOrderPosNext(nOrderPosNext);
    if (pfWritten != nullptr)
        *pfWritten = fWritten;
    return nRet;
}

bool CWallet::EraseFromWallet(const uint256& hash)
{
    if (!fHasFile)
        return false;
    LOCK(cs_wallet);
    // The database is touched only if the map held the hash. The return value is true either way
    // and so does not tell whether anything was removed.
    if (mapWallet.erase(hash))
        CWalletDB(strWalletFileName).EraseTx(hash);
    return true;
}

void CWallet::UpdatedTransaction(const uint256& hashTx)
{
    LOCK(cs_wallet);
    if (mapWallet.count(hashTx))
        NotifyTransactionChanged(this, hashTx, CT_UPDATED);
}

// The stored locator tells the next start from where to rescan. As long as a block could not be
// read, the locator stays just before it, so that the missing block is tried again and not passed
// over.
void CWallet::SetBestChain(const CBlockLocator& loc)
{
    CBlockLocator locGap;
    bool fGap = false;
    {
        LOCK(cs_wallet);
        if (pindexScanGap != nullptr) {
            // Built under the lock because another rescan may move or clear the gap; the write
            // itself then works on the copy.
            locGap.Set(pindexScanGap->pprev);
            fGap = true;
        }
    }
    if (!fHasFile)
        return;
    CWalletDB(strWalletFileName).WriteBestBlock(fGap ? locGap : loc);
}

void CWallet::PrintWallet(const CBlock& block)
{
    {
        LOCK2(cs_main, cs_wallet);
        // A block that could not be read comes empty.
        if (!block.vtx.empty()) {
            // A block's first transaction is its coinbase, so finding it in the wallet means that
            // the wallet mined the block.
            std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(block.vtx[0].GetHash());
            if (mi != mapWallet.end()) {
                const CWalletTx& wtx = mi->second;
                OutputDebugStringF("    mine:  %d  %d  %lld", wtx.GetDepthInMainChain(), wtx.GetBlocksToMaturity(),
                                   (long long)wtx.GetCredit());
            }
        }
    }
    OutputDebugStringF("\n");
}

bool CWallet::GetTransaction(const uint256& hashTx, CWalletTx& wtx)
{
    LOCK(cs_wallet);
    std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(hashTx);
    if (mi == mapWallet.end())
        return false;
    // A copy, so the caller can use it after the lock is released.
    wtx = mi->second;
    return true;
}

void CWallet::Inventory(const uint256& hash)
{
    LOCK(cs_wallet);
    // Counts only hashes registered earlier by ResetRequestCount or CommitTransaction; others are
    // ignored, which keeps the map from growing with each request of a peer.
    std::map<uint256, int>::iterator mi = mapRequestCount.find(hash);
    if (mi != mapRequestCount.end())
        mi->second++;
}

//
// Relay and rescan
//

namespace {

// A transaction received this long before the newest block is resent.
const int64 RESEND_MIN_AGE = 5 * 60;
// The resend waits a random time below this between passes.
const int64 RESEND_MAX_DELAY = 30 * 60;

} // namespace

void CWallet::ResendWalletTransactions()
{
    const int64 nNow = GetTime();
    if (nNow < nNextTime)
        return;
    // The first call only picks a random starting time. Sending at once would happen at every
    // start and make it easy to tell which transactions belong to this node.
    const bool fFirst = (nNextTime == 0);
    // Set before the remaining checks, so a pass that finds no new block also waits a fresh random
    // time of up to half an hour.
    nNextTime = nNow + (int64)GetRand(RESEND_MAX_DELAY);
    if (fFirst)
        return;

    // Only when a block has come since the last resend.
    if (nTimeBestReceived < nLastTime)
        return;
    nLastTime = nNow;
    OutputDebugStringF("ResendWalletTransactions()\n");

    LOCK2(cs_main, cs_wallet);
    // Oldest first.
    std::multimap<unsigned int, CWalletTx*> mapSorted;
    for (std::map<uint256, CWalletTx>::value_type& item : mapWallet) {
        CWalletTx& wtx = item.second;
        // A transaction younger than this has had little chance to get into a block, so sending it
        // again would be too early.
        if (nTimeBestReceived - (int64)wtx.nTimeReceived > RESEND_MIN_AGE)
            mapSorted.insert(std::make_pair(wtx.nTimeReceived, &wtx));
    }
    for (std::multimap<unsigned int, CWalletTx*>::value_type& item : mapSorted)
        item.second->RelayWalletTransaction();
}

// Reads the main chain from pindexStart to its end and returns how many transactions were added or
// updated. A null start scans nothing. Both locks are held all the way, so that the chain cannot
// change beneath the loop.
int CWallet::ScanForWalletTransactions(CBlockIndex* pindexStart, bool fUpdate)
{
    int nAdded = 0;
    LOCK2(cs_main, cs_wallet);
    for (CBlockIndex* pindex = pindexStart; pindex != nullptr; pindex = pindex->pnextMain) {
        CBlock block;
        if (!block.ReadFromDisk(pindex)) {
            // Going on would leave the block's transactions unfound for
            // good once the stored best chain moved past it.
            error("ScanForWalletTransactions() : cannot read block %d %s, the rescan stops before it",
                  pindex->nHeight, pindex->GetBlockHash().ToString().c_str());
            // Only the lowest unreadable block is remembered, because a later rescan has to begin
            // there to miss nothing.
            if (pindexScanGap == nullptr || pindex->nHeight < pindexScanGap->nHeight)
                pindexScanGap = pindex;
            break;
        }
        // The gap counts as closed only if this scan started at or below it and has now read a
        // block at its height. With a gap at 120, a scan from 100 clears it on reaching 120, while
        // one from 130 leaves it. Heights are compared and not blocks, since the chain may have
        // switched to another block there.
        if (pindexScanGap != nullptr && pindexStart->nHeight <= pindexScanGap->nHeight &&
            pindex->nHeight >= pindexScanGap->nHeight)
            pindexScanGap = nullptr;
        for (const CTransaction& tx : block.vtx) {
            if (AddToWalletIfInvolvingMe(tx.GetHash(), tx, &block, fUpdate, false))
                nAdded++;
        }
    }
    return nAdded;
}

CBlockIndex* CWallet::ScanGap() const
{
    LOCK(cs_wallet);
    return pindexScanGap;
}

// Brings the wallet into line with the chain: spends that the wallet missed are flagged, and
// payments that are in no block are submitted again. A missed spend hints at missing transactions,
// so the chain is rescanned, and if that finds some, the whole pass is repeated for them.
void CWallet::ReacceptWalletTransactions()
{
    bool fRepeat = true;
    while (fRepeat) {
        LOCK2(cs_main, cs_wallet);
        fRepeat = false;
        bool fMissing = false;
        for (std::map<uint256, CWalletTx>::value_type& item : mapWallet) {
            CWalletTx& wtx = item.second;
            if (wtx.IsCoinBase() && wtx.IsSpent(0))
                continue;

            CCoins coins;
            // If this finds nothing, coins stays empty. For a transaction that is in the chain
            // this means that all its outputs are spent, and the test below then treats each index
            // as past the end.
            const bool fFound = pcoinsTip->GetCoins(item.first, coins);
            if (fFound || wtx.GetDepthInMainChain() > 0) {
                // The coin set knows what the chain has spent.
                bool fUpdated = false;
                for (unsigned int i = 0; i < wtx.vout.size(); i++) {
                    if (wtx.IsSpent(i))
                        continue;
                    if ((i >= coins.vout.size() || coins.vout[i].IsNull()) && IsMine(wtx.vout[i])) {
                        wtx.MarkSpent(i);
                        fUpdated = true;
                        fMissing = true;
                    }
                }
                if (fUpdated) {
                    OutputDebugStringF("ReacceptWalletTransactions found spent coin %sbc %s\n",
                                       FormatMoney(wtx.GetCredit()).c_str(), item.first.ToString().c_str());
                    wtx.ClearAmountCache();
                    wtx.WriteToDisk();
                }
            } else if (!wtx.IsCoinBase()) {
                // Neither in the chain nor in a block: back into the pool.
                wtx.AcceptWalletTransaction(false);
            }
        }
        // Repeats only if the scan brought something new; otherwise the loop ends, even though
        // spends were flagged.
        if (fMissing && ScanForWalletTransactions(pindexGenesisBlock) > 0)
            fRepeat = true;
    }
}

//
// Ownership and amounts
//

bool CWallet::IsMine(const CTxIn& txin) const
{
    // An input is the wallet's own if the output it spends is known here and pays one of its keys.
    // The index is checked first, since it comes from another transaction and may be out of range.
    LOCK(cs_wallet);
    std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(txin.prevout.txid);
    if (mi == mapWallet.end())
        return false;
    const CWalletTx& prev = mi->second;
    return txin.prevout.n < prev.vout.size() && IsMine(prev.vout[txin.prevout.n]);
}

bool CWallet::IsMine(const CTransaction& tx) const
{
    // A payment below the smallest input the wallet would spend does not
    // make a transaction the wallet's.
    const int64 nMinValue = nMinimumInputValue;
    for (const CTxOut& txout : tx.vout) {
        if (txout.nValue >= nMinValue && IsMine(txout))
            return true;
    }
    return false;
}

// Change is recognised by a simple rule: an own address that is not in the address book. Giving
// such an address a name therefore turns its payments from change into received amounts.
bool CWallet::IsChange(const CTxOut& txout) const
{
    CDestination address;
    if (!ExtractDestination(txout.scriptPubKey, address) || !::IsMine(*this, address))
        return false;
    LOCK(cs_wallet);
    return mapAddressBook.count(address) == 0;
}

int64 CWallet::GetDebit(const CTxIn& txin) const
{
    LOCK(cs_wallet);
    std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(txin.prevout.txid);
    if (mi == mapWallet.end())
        return 0;
    const CWalletTx& prev = mi->second;
    if (txin.prevout.n < prev.vout.size() && IsMine(prev.vout[txin.prevout.n]))
        return prev.vout[txin.prevout.n].nValue;
    return 0;
}

namespace {

// The sum of f over the items, thrown out with pszError as soon as it leaves
// the money range.
template <typename T, typename F>
int64 SumInRange(const std::vector<T>& vItems, F f, const char* pszError)
{
    int64 nSum = 0;
    for (const T& item : vItems) {
        // The test follows each addition and not just the last one, so an excessive subtotal
        // cannot be hidden by later items.
        nSum += f(item);
        if (!MoneyRangeUnsigned(nSum))
            throw std::runtime_error(pszError);
    }
    return nSum;
}

// The value of an output when fCounts, else 0; a value out of range is
// refused whoever it pays.
int64 ValueIf(const CTxOut& txout, bool fCounts, const char* pszError)
{
    if (!MoneyRangeUnsigned(txout.nValue))
        throw std::runtime_error(pszError);
    return fCounts ? txout.nValue : 0;
}

const char* const CREDIT_RANGE_ERROR = "CWallet::GetCredit() : value out of range";
const char* const CHANGE_RANGE_ERROR = "CWallet::GetChange() : value out of range";

} // namespace

int64 CWallet::GetDebit(const CTransaction& tx) const
{
    return SumInRange(tx.vin, [this](const CTxIn& txin) { return GetDebit(txin); },
                      "CWallet::GetDebit() : value out of range");
}

int64 CWallet::GetCredit(const CTxOut& txout) const
{
    return ValueIf(txout, IsMine(txout), CREDIT_RANGE_ERROR);
}

int64 CWallet::GetCredit(const CTransaction& tx) const
{
    return SumInRange(tx.vout, [this](const CTxOut& txout) { return GetCredit(txout); }, CREDIT_RANGE_ERROR);
}

int64 CWallet::GetChange(const CTxOut& txout) const
{
    return ValueIf(txout, IsChange(txout), CHANGE_RANGE_ERROR);
}

int64 CWallet::GetChange(const CTransaction& tx) const
{
    return SumInRange(tx.vout, [this](const CTxOut& txout) { return GetChange(txout); }, CHANGE_RANGE_ERROR);
}

// Sums the unspent amounts of transactions whose coins may be used now, which includes the
// wallet's own unconfirmed change if the option allows it.
int64 CWallet::GetBalance() const
{
    int64 nTotal = 0;
    LOCK2(cs_main, cs_wallet);
    for (const std::map<uint256, CWalletTx>::value_type& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (wtx.IsConfirmed())
            nTotal += wtx.GetAvailableCredit();
    }
    return nTotal;
}

// The exact counterpart of GetBalance: each transaction falls under one of the two tests, so no
// amount is counted in both sums.
int64 CWallet::GetUnconfirmedBalance() const
{
    int64 nTotal = 0;
    LOCK2(cs_main, cs_wallet);
    for (const std::map<uint256, CWalletTx>::value_type& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.IsFinal() || !wtx.IsConfirmed())
            nTotal += wtx.GetAvailableCredit();
    }
    return nTotal;
}

int64 CWallet::GetImmatureBalance() const
{
    int64 nTotal = 0;
    LOCK2(cs_main, cs_wallet);
    for (const std::map<uint256, CWalletTx>::value_type& item : mapWallet)
        nTotal += item.second.GetImmatureCredit();
    return nTotal;
}

std::map<CDestination, int64> CWallet::GetAddressBalances()
{
    std::map<CDestination, int64> balances;
    LOCK2(cs_main, cs_wallet);
    for (const std::map<uint256, CWalletTx>::value_type& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.IsFinal() || !wtx.IsConfirmed())
            continue;
        if (wtx.IsCoinBase() && wtx.GetBlocksToMaturity() > 0)
            continue;
        const int nDepth = wtx.GetDepthInMainChain();
        // The wallet's own payments count from depth 0, those of others from 1, and a negative
        // depth is left out in both cases.
        if (nDepth < (wtx.HasOwnInputs() ? 0 : 1))
            continue;

        for (unsigned int i = 0; i < wtx.vout.size(); i++) {
            CDestination address;
            if (!IsMine(wtx.vout[i]) || !ExtractDestination(wtx.vout[i].scriptPubKey, address))
                continue;
            // A spent output still lists its destination, at 0.
            balances[address] += wtx.IsSpent(i) ? 0 : wtx.vout[i].nValue;
        }
    }
    return balances;
}

// Finds addresses that an observer could attribute to one owner, because their coins were spent
// together or their change came back with them. Groups are collected per transaction first and
// joined afterwards: {A, B} and {B, C} become {A, B, C}. An own address never seen together with
// another forms a group by itself.
std::set<std::set<CDestination> > CWallet::GetAddressGroupings()
{
    LOCK(cs_wallet);
    std::set<std::set<CDestination> > groupings;
    for (const std::map<uint256, CWalletTx>::value_type& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.vin.empty()) {
            // Spent together, and the change that came back with them.
            std::set<CDestination> grouping;
            bool fAnyMine = false;
            for (const CTxIn& txin : wtx.vin) {
                if (!IsMine(txin))
                    continue;
                fAnyMine = true;
                // Needs no check, since IsMine has just found this transaction and verified the
                // output index.
                const CWalletTx& prev = mapWallet.find(txin.prevout.txid)->second;
                CDestination address;
                if (ExtractDestination(prev.vout[txin.prevout.n].scriptPubKey, address))
                    grouping.insert(address);
            }
            if (fAnyMine) {
                for (const CTxOut& txout : wtx.vout) {
                    CDestination address;
                    if (IsChange(txout) && ExtractDestination(txout.scriptPubKey, address))
                        grouping.insert(address);
                }
            }
            if (!grouping.empty())
                groupings.insert(grouping);
        }

        for (const CTxOut& txout : wtx.vout) {
            CDestination address;
            if (IsMine(txout) && ExtractDestination(txout.scriptPubKey, address))
                groupings.insert(std::set<CDestination>{address});
        }
    }

    // The transitive merge: each address points at the merged group that
    // holds it; a group that meets several merged groups joins them.
    std::list<std::set<CDestination> > listMerged;
    std::map<CDestination, std::list<std::set<CDestination> >::iterator> mapGroupOf;
    for (const std::set<CDestination>& grouping : groupings) {
        std::set<CDestination> merged(grouping);
        // Holds addresses of the groups because list iterators cannot be ordered in a set. It
        // makes sure that each group is joined and erased only once, even when several addresses
        // lead to it.
        std::set<std::set<CDestination>*> setHits;
        std::vector<std::list<std::set<CDestination> >::iterator> vHits;
        for (const CDestination& address : grouping) {
            std::map<CDestination, std::list<std::set<CDestination> >::iterator>::const_iterator it =
                mapGroupOf.find(address);
            if (it != mapGroupOf.end() && setHits.insert(&*it->second).second)
                vHits.push_back(it->second);
        }
        for (std::list<std::set<CDestination> >::iterator hit : vHits) {
            merged.insert(hit->begin(), hit->end());
            listMerged.erase(hit);
        }
        std::list<std::set<CDestination> >::iterator itNew = listMerged.insert(listMerged.end(), merged);
        // Covers the addresses of the absorbed groups too, so that no entry keeps an iterator to a
        // list element erased above.
        for (const CDestination& address : *itNew)
            mapGroupOf[address] = itNew;
    }
    return std::set<std::set<CDestination> >(listMerged.begin(), listMerged.end());
}

//
// Address book
//

bool CWallet::SetAddressBookName(const CDestination& address, const std::string& strName)
{
    // The name changes in memory and listeners are told in any case; the return value only says
    // whether it was also stored in the file, so a wallet without one returns false.
    LOCK(cs_wallet);
    const bool fNew = mapAddressBook.count(address) == 0;
    mapAddressBook[address] = strName;
    NotifyAddressBookChanged(this, address, strName, ::IsMine(*this, address), fNew ? CT_NEW : CT_UPDATED);
    if (!fHasFile)
        return false;
    return CWalletDB(strWalletFileName).WriteName(CVantrelAddress(address).ToString(), strName);
}

bool CWallet::DelAddressBookName(const CDestination& address)
{
    LOCK(cs_wallet);
    // Without its entry an own address counts as change again for IsChange. As with setting a
    // name, false may simply mean that there is no file.
    mapAddressBook.erase(address);
    NotifyAddressBookChanged(this, address, "", ::IsMine(*this, address), CT_DELETED);
    if (!fHasFile)
        return false;
    return CWalletDB(strWalletFileName).EraseName(CVantrelAddress(address).ToString());
}

//
// Coin selection and payments
//

namespace {

// Rounds of the randomised subset search.
const int SUBSET_ITERATIONS = 1000;

// An amount with the output it comes from: the transaction and the index within it. The amount
// stands first because selection compares and sorts by it.
typedef std::pair<int64, std::pair<const CWalletTx*, unsigned int> > ValueCoin;

// Draws of the cryptographic source, taken from it a buffer at a time: one
// call of the generator per coin would cost more than the whole selection.
class CRandomDraws
{
public:
    // Uniform in 0..nMax - 1, as GetRand: draws at or above the largest
    // multiple of nMax are thrown away.
    uint64 Next(uint64 nMax)
    {
        // Plain remainders would favour small results. If draws had 8 bits and nMax were 10, the
        // limit would be 250: the draws 250 to 255 are discarded, and each remainder from 0 to 9
        // is left with 25 draws. nMax must not be 0.
        const uint64 nRange = (std::numeric_limits<uint64>::max() / nMax) * nMax;
        uint64 nRand;
        do {
            if (nUsed == DRAWS)
                Refill();
            nRand = vDraws[nUsed++];
        } while (nRand >= nRange);
        return nRand % nMax;
    }

private:
    static const size_t DRAWS = 512;
    uint64 vDraws[DRAWS];
    // Starts as if used up, so that the first call of Next fills the buffer.
    size_t nUsed = DRAWS;

    void Refill()
    {
        GetRandBytes((unsigned char*)vDraws, (int)sizeof(vDraws));
        nUsed = 0;
    }
};

// Each position i from 1 on swaps with a uniform one of 0..i.
void ShuffleCoins(std::vector<COutput>& vCoins)
{
    CRandomDraws draws;
    for (size_t i = 1; i < vCoins.size(); i++)
        std::swap(vCoins[i], vCoins[draws.Next(i + 1)]);
}

bool LargerValueFirst(const ValueCoin& a, const ValueCoin& b)
{
    return a.first > b.first;
}

// Random subsets of vValue (largest first) that reach nTargetValue: the
// smallest total found, with its members. Each round includes every coin at
// random, removing again the coin that reaches the target so as to look for
// a closer total, and takes a second pass over the rest if the first never
// reached it. Stops at an exact total.
void ApproximateBestSubset(const std::vector<ValueCoin>& vValue, int64 nTotalLower, int64 nTargetValue,
                           std::vector<char>& vfBest, int64& nBest)
{
    // Take values 5, 4, 3 and a target of 7, so the starting best is 12. A round that picks 5 and
    // 3 reaches 8 and records it, then takes the 3 out again. A round that picks 4 and 3 hits 7
    // exactly and ends the search.
    std::vector<char> vfIncluded;
    // The starting answer is all coins together, which the caller knows to reach the target, so a
    // valid result exists even if no round improves on it.
    vfBest.assign(vValue.size(), true);
    nBest = nTotalLower;

    seed_insecure_rand();
    for (int nRep = 0; nRep < SUBSET_ITERATIONS && nBest != nTargetValue; nRep++) {
        vfIncluded.assign(vValue.size(), false);
        int64 nTotal = 0;
        bool fReachedTarget = false;
        for (int nPass = 0; nPass < 2 && !fReachedTarget; nPass++) {
            for (unsigned int i = 0; i < vValue.size(); i++) {
                // The first pass tosses a coin for each entry; the second adds whatever is still
                // left out, until the target is reached.
                if (nPass == 0 ? (insecure_rand() & 1) != 0 : !vfIncluded[i]) {
                    nTotal += vValue[i].first;
                    vfIncluded[i] = true;
                    if (nTotal >= nTargetValue) {
                        fReachedTarget = true;
                        if (nTotal < nBest) {
                            // Recorded before the coin is taken out again below, so the saved
                            // members do add up to nBest.
                            nBest = nTotal;
                            vfBest = vfIncluded;
                        }
                        nTotal -= vValue[i].first;
                        vfIncluded[i] = false;
                    }
                }
            }
        }
    }
}

} // namespace

// Lists the outputs that could be spent now. The entries point into mapWallet, so a caller that
// uses them later must go on holding the locks.
void CWallet::AvailableCoins(std::vector<COutput>& vCoins, bool fOnlyConfirmed, const CCoinControl* coinControl) const
{
    vCoins.clear();
    const int64 nMinValue = nMinimumInputValue;
    const bool fSelection = coinControl != nullptr && coinControl->AnySelected();

    LOCK2(cs_main, cs_wallet);
    for (const std::map<uint256, CWalletTx>::value_type& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.IsFinal())
            continue;
        // One depth read serves the trust rule, the maturity and the list.
        const int nDepth = wtx.GetDepthInMainChain();
        if (fOnlyConfirmed && !wtx.IsConfirmedAtDepth(nDepth))
            continue;
        // A coinbase must be 20 blocks deeper than COINBASE_SPEND_DEPTH before it is offered. The
        // margin keeps a payment from resting on a coin that is only just spendable and that a
        // short chain switch would make immature again.
        if (wtx.IsCoinBase() && std::max(0, (COINBASE_SPEND_DEPTH + 20) - nDepth) > 0)
            continue;
        if (nDepth < 0)
            continue;

        for (unsigned int i = 0; i < wtx.vout.size(); i++) {
            const CTxOut& txout = wtx.vout[i];
            if (wtx.IsSpent(i) || txout.nValue < nMinValue)
                continue;
            if (!setLockedCoins.empty() && IsLockedCoin(item.first, i))
                continue;
            // If the user has picked coins, only those are listed, which is why SelectCoinsFrom
            // can later take the entire list.
            if (fSelection && !coinControl->IsSelected(item.first, i))
                continue;
            if (IsMine(txout))
                vCoins.push_back(COutput(&wtx, (int)i, nDepth));
        }
    }
}

// Chooses coins for the target in order of preference: one coin of exactly that value, all smaller
// coins if they match exactly, one larger coin if the small ones do not suffice, and otherwise the
// best subset or the larger coin. The list is passed by value because it is shuffled here. False
// means that no choice reaches the target.
bool CWallet::SelectCoinsMinConf(int64 nTargetValue, int nConfMine, int nConfTheirs, std::vector<COutput> vCoins,
                                 CoinSet& setCoinsRet, int64& nValueRet) const
{
    setCoinsRet.clear();
    nValueRet = 0;

    // The smallest coin above target + CENT_UNIT.
    ValueCoin coinLowestLarger;
    coinLowestLarger.first = std::numeric_limits<int64>::max();
    coinLowestLarger.second.first = nullptr;
    std::vector<ValueCoin> vValue;
    int64 nTotalLower = 0;

    // Among coins of equal value the first one met wins, so the random order keeps the choice from
    // following the order of the map.
    ShuffleCoins(vCoins);

    for (const COutput& output : vCoins) {
        const CWalletTx* pwtx = output.pwtx;
        // Coins from the wallet's own payments may need fewer confirmations than those received
        // from others.
        if (output.nDepth < (pwtx->HasOwnInputs() ? nConfMine : nConfTheirs))
            continue;

        const unsigned int i = (unsigned int)output.nOutIndex;
        const int64 n = pwtx->vout[i].nValue;
        const ValueCoin coin(n, std::make_pair(pwtx, i));

        if (n == nTargetValue) {
            setCoinsRet.insert(coin.second);
            nValueRet += coin.first;
            return true;
        } else if (n < nTargetValue + CENT_UNIT) {
            vValue.push_back(coin);
            nTotalLower += n;
        } else if (n < coinLowestLarger.first) {
            coinLowestLarger = coin;
        }
    }

    if (nTotalLower == nTargetValue) {
        for (const ValueCoin& coin : vValue) {
            setCoinsRet.insert(coin.second);
            nValueRet += coin.first;
        }
        return true;
    }

    if (nTotalLower < nTargetValue) {
        if (coinLowestLarger.second.first == nullptr)
            return false;
        setCoinsRet.insert(coinLowestLarger.second);
        nValueRet += coinLowestLarger.first;
        return true;
    }

    std::sort(vValue.begin(), vValue.end(), LargerValueFirst);
    std::vector<char> vfBest;
    int64 nBest;
    ApproximateBestSubset(vValue, nTotalLower, nTargetValue, vfBest, nBest);
    // If no exact total was found, the search is repeated for a target that leaves change of at
    // least CENT_UNIT, provided the small coins can reach it. The second result replaces the
    // first.
    if (nBest != nTargetValue && nTotalLower >= nTargetValue + CENT_UNIT)
        ApproximateBestSubset(vValue, nTotalLower, nTargetValue + CENT_UNIT, vfBest, nBest);

    // A subset change below CENT_UNIT would cost a fee of its own.
    if (coinLowestLarger.second.first != nullptr &&
        ((nBest != nTargetValue && nBest < nTargetValue + CENT_UNIT) || coinLowestLarger.first <= nBest)) {
        setCoinsRet.insert(coinLowestLarger.second);
        nValueRet += coinLowestLarger.first;
    } else {
        std::string strLog = "SelectCoins() best subset: ";
        for (unsigned int i = 0; i < vValue.size(); i++) {
            if (vfBest[i]) {
                setCoinsRet.insert(vValue[i].second);
                nValueRet += vValue[i].first;
                strLog += FormatMoney(vValue[i].first) + " ";
            }
        }
        OutputDebugStringF("%stotal %s\n", strLog.c_str(), FormatMoney(nBest).c_str());
    }
    return true;
}

// The list and the choice are made under one lock, because the listed coins are pointers into the
// wallet's map.
bool CWallet::SelectCoins(int64 nTargetValue, CoinSet& setCoinsRet, int64& nValueRet,
                          const CCoinControl* coinControl) const
{
    LOCK2(cs_main, cs_wallet);
    std::vector<COutput> vCoins;
    AvailableCoins(vCoins, true, coinControl);
    return SelectCoinsFrom(vCoins, nTargetValue, setCoinsRet, nValueRet, coinControl);
}

bool CWallet::SelectCoinsFrom(const std::vector<COutput>& vCoins, int64 nTargetValue, CoinSet& setCoinsRet,
                              int64& nValueRet, const CCoinControl* coinControl) const
{
    // The user's choice, all of it that can still be spent.
    if (coinControl != nullptr && coinControl->AnySelected()) {
        // Adds to the caller's results without clearing them, so both must come in empty and at 0.
        // All chosen coins are spent even if fewer would do; the excess becomes change.
        for (const COutput& out : vCoins) {
            nValueRet += out.pwtx->vout[out.nOutIndex].nValue;
            setCoinsRet.insert(std::make_pair(out.pwtx, (unsigned int)out.nOutIndex));
        }
        return nValueRet >= nTargetValue;
    }

    // Unconfirmed change only when nothing else will do.
    return SelectCoinsMinConf(nTargetValue, 1, 6, vCoins, setCoinsRet, nValueRet) ||
           SelectCoinsMinConf(nTargetValue, 1, 1, vCoins, setCoinsRet, nValueRet) ||
           (bSpendZeroConfChange && SelectCoinsMinConf(nTargetValue, 0, 1, vCoins, setCoinsRet, nValueRet));
}

// Builds and signs a payment, but records nothing, so it can be dropped without a trace in the
// transaction map. The fee depends on the size, and the size on the coins needed to cover the fee,
// so the loop starts with a guess and repeats with a higher fee until it suffices. On failure
// nFeeRet holds the fee last tried, which SendMoney uses for its message.
bool CWallet::CreateTransaction(const std::vector<std::pair<CScript, int64> >& vecSend, CWalletTx& wtxNew,
                                CReserveKey& reservekey, int64& nFeeRet, std::string& strFailReason,
                                const CCoinControl* coinControl)
{
    // Every amount on its own: a negative one after a larger positive one
    // would leave a positive total, and the pool would refuse the payment
    // only once it was recorded with its inputs spent.
    int64 nValue = 0;
    for (const std::pair<CScript, int64>& s : vecSend) {
        if (s.second < 0) {
            strFailReason = _("Transaction amounts must be positive");
            return false;
        }
        // No wallet holds more than MAX_AMOUNT; the bound keeps the sum
        // from overflowing.
        if (s.second > MAX_AMOUNT - nValue) {
            strFailReason = _("Insufficient funds");
            return false;
        }
        nValue += s.second;
    }
    if (vecSend.empty()) {
        strFailReason = _("Transaction amounts must be positive");
        return false;
    }

    wtxNew.AttachWallet(this);
    LOCK2(cs_main, cs_wallet);
    // Listed once: nothing can change them while both locks are held, and
    // the fee loop would list them again on every pass.
    std::vector<COutput> vCoins;
    AvailableCoins(vCoins, true, coinControl);
    nLastFeePasses = 0;
    nFeeRet = std::min((int64)nTransactionFee, MAX_AMOUNT);
    while (true) {
        nLastFeePasses++;
        // Each pass starts afresh, as a higher fee can lead to other coins and another change
        // amount.
        wtxNew.vin.clear();
        wtxNew.vout.clear();
        wtxNew.fCreatedHere = true;
        const int64 nTotalValue = nValue + nFeeRet;
        double dPriority = 0;

        for (const std::pair<CScript, int64>& s : vecSend)
            wtxNew.vout.push_back(CTxOut(s.second, s.first));

        CoinSet setCoins;
        int64 nValueIn = 0;
        if (!SelectCoinsFrom(vCoins, nTotalValue, setCoins, nValueIn, coinControl)) {
            strFailReason = _("Insufficient funds");
            return false;
        }
        for (const CoinSet::value_type& coin : setCoins) {
            const int64 nCredit = coin.first->vout[coin.second].nValue;
            // Weighs each amount by its age, counted as after one more block. Dividing by the size
            // further down gives the priority that decides whether a payment may go without a fee.
            dPriority += (double)nCredit * (coin.first->GetDepthInMainChain() + 1);
        }

        int64 nChange = nValueIn - nValue - nFeeRet;
        // Change below CENT_UNIT would itself cost nMinTxFee: as much of it
        // as the fee lacks goes to the fee instead.
        if (nFeeRet < CTransaction::nMinTxFee && nChange > 0 && nChange < CENT_UNIT) {
            // With a minimum of 10, a fee of 4 and change of 12, 6 move over and 6 remain as
            // change. With no fee and change of 3, all 3 move and the change output disappears.
            const int64 nMoveToFee = std::min(nChange, CTransaction::nMinTxFee - nFeeRet);
            nChange -= nMoveToFee;
            nFeeRet += nMoveToFee;
        }

        if (nChange > 0) {
            CScript scriptChange;
            // A change address set by the user takes precedence; otherwise a pool key is reserved,
            // which becomes final only in CommitTransaction.
            if (coinControl != nullptr && boost::get<CNoDestination>(&coinControl->destChange) == nullptr) {
                scriptChange.SetDestination(coinControl->destChange);
            } else {
                CPubKey vchPubKey;
                if (!reservekey.GetReservedKey(vchPubKey)) {
                    strFailReason = _("Keypool ran out, please call keypoolrefill first");
                    return false;
                }
                scriptChange.SetDestination(vchPubKey.GetID());
            }
            // At a random place, so that the change does not stand out.
            const int nPosition = GetRandInt((int)wtxNew.vout.size() + 1);
            wtxNew.vout.insert(wtxNew.vout.begin() + nPosition, CTxOut(nChange, scriptChange));
        } else {
            // An earlier pass may have reserved a key for change that is no longer needed.
            reservekey.ReturnKey();
        }

        for (const CoinSet::value_type& coin : setCoins)
            wtxNew.vin.push_back(CTxIn(coin.first->GetHash(), coin.second));

        unsigned int nIn = 0;
        for (const CoinSet::value_type& coin : setCoins) {
            // Signing comes after all inputs and outputs are in place, because a HASHTYPE_ALL
            // signature covers them and a later change would make it invalid. The inputs were
            // added in the same order of setCoins, so nIn matches the coin being signed.
            if (!SignSignature(*this, *coin.first, wtxNew, nIn++, HASHTYPE_ALL)) {
                strFailReason = _("Signing transaction failed");
                return false;
            }
        }

        const unsigned int nBytes = ::GetSerializeSize(*(const CTransaction*)&wtxNew, STREAM_NETWORK,
                                                       NET_PROTOCOL_VERSION);
        if (nBytes >= MAX_STANDARD_TX_BYTES) {
            strFailReason = _("Transaction too large");
            return false;
        }
        dPriority /= nBytes;

        // Wide enough for any fee the options can set.
        const __int128 nPayFee = (__int128)nTransactionFee * (1 + (int64)nBytes / 1000);
        const bool fAllowFree = dPriority > FREE_PRIORITY_MIN;
        const int64 nMinFee = wtxNew.GetMinFee(1, fAllowFree, MINFEE_FOR_SEND);
        const int64 nFeeNeeded = std::max(nPayFee > MAX_AMOUNT ? MAX_AMOUNT : (int64)nPayFee, nMinFee);
        // The fee only goes up from pass to pass, so the loop cannot swing between two values.
        if (nFeeRet < nFeeNeeded) {
            nFeeRet = nFeeNeeded;
            continue;
        }
        break;
    }

    // Done once the inputs are final, since the ancestors are found through them.
    wtxNew.AddSupportingTransactions();
    wtxNew.fTimeFromTx = true;
    return true;
}

bool CWallet::CreateTransaction(const CScript& scriptPubKey, int64 nValue, CWalletTx& wtxNew, CReserveKey& reservekey,
                                int64& nFeeRet, std::string& strFailReason)
{
    std::vector<std::pair<CScript, int64> > vecSend;
    vecSend.push_back(std::make_pair(scriptPubKey, nValue));
    return CreateTransaction(vecSend, wtxNew, reservekey, nFeeRet, strFailReason, nullptr);
}

// Makes a payment from CreateTransaction permanent: the change key is used up, the transaction is
// stored, its inputs are flagged as spent, and it is passed to the pool and the peers. False means
// the pool refused it, but everything recorded up to then stays.
bool CWallet::CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey)
{
    LOCK2(cs_main, cs_wallet);
    OutputDebugStringF("CommitTransaction:\n%s", wtxNew.ToString().c_str());
    {
        // One handle open throughout, so that the file is not flushed and
        // closed between the writes.
        std::unique_ptr<CWalletDB> pwalletdb;
        if (fHasFile)
            pwalletdb.reset(new CWalletDB(strWalletFileName, "r"));

        // The change key leaves the pool for good.
        reservekey.KeepKey();

        AddToWallet(wtxNew);

        for (const CTxIn& txin : wtxNew.vin) {
            std::map<uint256, CWalletTx>::iterator mi = mapWallet.find(txin.prevout.txid);
            if (mi == mapWallet.end())
                continue;
            CWalletTx& coin = mi->second;
            // Drops the cached amounts of the coin's transaction, which now has one unspent output
            // less.
            coin.AttachWallet(this);
            coin.MarkSpent(txin.prevout.n);
            coin.WriteToDisk();
            NotifyTransactionChanged(this, txin.prevout.txid, CT_UPDATED);
        }
    }

    // From now on the network's requests for it are counted.
    const uint256 hash = wtxNew.GetHash();
    mapRequestCount[hash] = 0;

    if (!wtxNew.AcceptToMemoryPool(true, false)) {
        // Recorded with its inputs spent all the same: the next start
        // submits it again.
        OutputDebugStringF("CommitTransaction() : Error: Transaction not valid\n");
        return false;
    }
    wtxNew.RelayWalletTransaction();
    return true;
}

// Runs a whole payment and reports the outcome as text: empty for success, "ABORTED" if the user
// declines the fee, otherwise a message to show.
std::string CWallet::SendMoney(const CScript& scriptPubKey, int64 nValue, CWalletTx& wtxNew, bool fAskFee)
{
    CReserveKey reservekey(this);
    int64 nFeeRequired = 0;

    if (IsLocked()) {
        const std::string strError = _("Error: Wallet locked, unable to create transaction!");
        OutputDebugStringF("SendMoney() : %s", strError.c_str());
        return strError;
    }

    std::string strError;
    if (!CreateTransaction(scriptPubKey, nValue, wtxNew, reservekey, nFeeRequired, strError)) {
        // If the amount and the fee last tried exceed the balance, the fee is named as the reason
        // in place of the general message. The sum is taken in 128 bits so that a huge amount
        // cannot overflow.
        if ((__int128)nValue + nFeeRequired > GetBalance())
            strError = strprintf(_("Error: This transaction requires a transaction fee of at least %s because of its "
                                   "amount, complexity, or use of recently received funds!")
                                     .c_str(),
                                 FormatMoney(nFeeRequired).c_str());
        OutputDebugStringF("SendMoney() : %s\n", strError.c_str());
        return strError;
    }

    if (fAskFee && !uiInterface.ThreadSafeAskFee(nFeeRequired))
        return "ABORTED";

    if (!CommitTransaction(wtxNew, reservekey))
        return _("Error: The transaction was rejected! This might happen if some of the coins in your wallet were "
                 "already spent, such as if you used a copy of wallet.dat and coins were spent in the copy but not "
                 "marked as spent here.");
    return "";
}

std::string CWallet::SendMoneyToDestination(const CDestination& address, int64 nValue, CWalletTx& wtxNew,
                                            bool fAskFee)
{
    if (nValue <= 0)
        return _("Invalid amount");
    // An early check against the balance with the basic fee only; the real fee may be higher, and
    // CreateTransaction then has the last word.
    if ((__int128)nValue + nTransactionFee > GetBalance())
        return _("Insufficient funds");

    CScript scriptPubKey;
    scriptPubKey.SetDestination(address);
    return SendMoney(scriptPubKey, nValue, wtxNew, fAskFee);
}

//
// Coin locks
//

void CWallet::LockCoin(const COutPoint& output)
{
    LOCK(cs_wallet);
    // Locks live in memory only and end with the process. AvailableCoins leaves a locked output
    // out, so it is not selected for payments, but it still counts in the balance.
    setLockedCoins.insert(output);
}

void CWallet::UnlockCoin(const COutPoint& output)
{
    LOCK(cs_wallet);
    setLockedCoins.erase(output);
}

void CWallet::UnlockAllCoins()
{
    LOCK(cs_wallet);
    setLockedCoins.clear();
}

bool CWallet::IsLockedCoin(const uint256& hash, unsigned int n) const
{
    LOCK(cs_wallet);
    return setLockedCoins.count(COutPoint(hash, n)) != 0;
}

void CWallet::ListLockedCoins(std::vector<COutPoint>& vOutpts) const
{
    LOCK(cs_wallet);
    // Appends to the caller's list and does not clear it first.
    vOutpts.insert(vOutpts.end(), setLockedCoins.begin(), setLockedCoins.end());
}
