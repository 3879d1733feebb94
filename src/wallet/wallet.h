// The wallet object with its keys, key pool, format levels and pass
// phrases, and its stored objects: transactions, accounting entries, key
// pool entries, accounts and the older private-key record. Their byte forms
// are the values of the wallet file's records (wallet/walletdb.h).
#ifndef QUILLMARK_WALLET_WALLET_H
#define QUILLMARK_WALLET_WALLET_H

#include "chain/main.h"
#include "chain/merkle.h"
#include "crypto/key.h"
#include "primitives/transaction.h"
#include "support/allocators.h"
#include "support/serialize.h"
#include "support/sync.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "wallet/crypter.h"

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CCoinControl;
class CReserveKey;
class CWallet;
class CWalletDB;

// Priority per byte (value times confirmations, summed over the inputs)
// above which a payment under 5000 bytes may go without a fee.
static const double FREE_PRIORITY_MIN = 195200000.0;

// A destination with an amount, as the sent and received lists of a
// transaction hold them.
typedef std::pair<CDestination, int64> DestinationAmount;

// Notes kept with a transaction or an accounting entry, by name.
typedef std::map<std::string, std::string> NoteMap;

// The order position goes into the notes as "n", in signed decimal; -1
// (not yet ordered) writes nothing.
void WriteOrderPos(const int64& nOrderPos, NoteMap& mapNotes);
// -1 without "n"; otherwise its text read as a signed decimal number
// (blanks and a sign allowed, reading stops at the first other character).
void ReadOrderPos(int64& nOrderPos, NoteMap& mapNotes);

// One transaction that concerns the wallet. The network code reads only
// whether this wallet made it: such transactions are announced through the
// trickle alone, so that no peer learns where they came from by timing.
//
// Every amount and every depth question goes through pwallet, which must be
// set. The operations that read the depth in the main chain (the credits,
// IsConfirmed, the supporting transactions, relay) take cs_main, then the
// wallet's cs_wallet, themselves; the caches are guarded by cs_wallet.
//
// Stored form ("tx" value): the merkle transaction, vtxSupporting, the
// notes, vFormFields, fTimeFromTx, nTimeReceived, fCreatedHere and one byte
// that says whether any output is spent. strFromAccount, vfSpent, nOrderPos
// and nTimeSmart travel inside the stored notes as "fromaccount", "spent"
// ('1' or '0' per flag), "n" and "timesmart"; the notes in memory never
// hold them, nor "version".
class CWalletTx : public CMerkleTx
{
public:
    const CWallet* pwallet;

    // Unconfirmed ancestors carried along for relaying, oldest first.
    std::vector<CMerkleTx> vtxSupporting;
    NoteMap mapNotes;
    std::vector<std::pair<std::string, std::string> > vFormFields;
    // The receive time is the transaction's own time.
    unsigned int fTimeFromTx;
    unsigned int nTimeReceived;
    // Display time, fixed when the transaction is first added.
    unsigned int nTimeSmart;
    // This wallet created and sent the transaction.
    char fCreatedHere;
    std::string strFromAccount;
    // One flag per output, possibly fewer (missing ones read as unspent).
    std::vector<char> vfSpent;
    // -1: not yet ordered.
    int64 nOrderPos;

    // Memory only: the amounts, valid while their flags are set.
    mutable bool fDebitKnown;
    mutable bool fCreditKnown;
    mutable bool fImmatureKnown;
    mutable bool fAvailableKnown;
    mutable bool fChangeKnown;
    mutable int64 nDebitSum;
    mutable int64 nCreditSum;
    mutable int64 nImmatureSum;
    mutable int64 nAvailableSum;
    mutable int64 nChangeSum;

    CWalletTx() { Init(nullptr); }
    CWalletTx(const CWallet* pwalletIn, const CTransaction& txIn) : CMerkleTx(txIn) { Init(pwalletIn); }

    void Init(const CWallet* pwalletIn);

    //
    // Amounts, each cached until ClearAmountCache (base units). Values or
    // sums outside 0..MAX_AMOUNT throw std::runtime_error.
    //
    // What the wallet's own outputs spent by the inputs were worth; 0
    // without inputs.
    int64 GetDebit() const;
    // What the outputs give the wallet; 0 for an immature coinbase.
    int64 GetCredit() const;
    // The credit of a coinbase in the main chain that is still maturing.
    int64 GetImmatureCredit() const;
    // The wallet's unspent outputs; 0 for an immature coinbase.
    int64 GetAvailableCredit(bool fUseCache = true) const;
    // What the outputs return to the wallet as change.
    int64 GetChange() const;
    bool HasOwnInputs() const { return GetDebit() > 0; }
    // Clears every cache but the immature credit's, which holds until the
    // record is loaded or copied again.
    void ClearAmountCache();
    void AttachWallet(const CWallet* pwalletIn);

    //
    // Spent flags: set here, never cleared.
    //
    // Throws std::runtime_error for an index not below the output count.
    bool IsSpent(unsigned int nOut) const;
    void MarkSpent(unsigned int nOut);
    // Sets each flag that vfNewSpent sets, over the length both have; true
    // when one changed.
    bool MergeSpentFlags(const std::vector<char>& vfNewSpent);

    // Whether an unconfirmed transaction may be counted: final, and in a
    // block, or an own spend whose unconfirmed ancestors are all own spends
    // carried in vtxSupporting.
    bool IsConfirmed() const;
    // As IsConfirmed, with the depth already read; the caller holds cs_main
    // and cs_wallet.
    bool IsConfirmedAtDepth(int nDepth) const;
    int64 GetTxTime() const;
    // Relay requests seen: -1 when not tracked; a transaction of this
    // wallet in a block that is not tracked counts as requested once.
    int GetRequestCount() const;

    // The received and sent destinations with their amounts, the fee
    // (only for a transaction that spends the wallet's coins) and the
    // account it was sent from. Change is in neither list. The caller holds
    // cs_wallet.
    void GetAmounts(std::list<DestinationAmount>& listReceived, std::list<DestinationAmount>& listSent, int64& nFee,
                    std::string& strSentAccount) const;
    // The same summed for one account ("" is the default account). The
    // caller holds cs_wallet.
    void GetAccountAmounts(const std::string& strAccount, int64& nReceived, int64& nSent, int64& nFee) const;

    //
    // Relay
    //
    // Refills vtxSupporting with copies of the wallet's unconfirmed
    // ancestors (less than 3 blocks deep), oldest first; empty for a
    // transaction 3 or more deep.
    void AddSupportingTransactions();
    // Submits the supporting transactions that neither the pool nor the
    // chain holds, then this one; whether this one was accepted.
    bool AcceptWalletTransaction(bool fCheckInputs = true);
    // Relays the supporting transactions and this one while they are only
    // in the pool.
    void RelayWalletTransaction() const;

    // Writes the "tx" record; true without a wallet file.
    bool WriteToDisk() const;

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        NoteMap mapStored(mapNotes);
        char fSpent = PutStoredNotes(mapStored);
        SerializeFields(s, mapStored, fSpent, nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        Init(nullptr);
        char fSpent = 0;
        ::Unserialize(s, *(CMerkleTx*)this, nType, nVersion);
        ::Unserialize(s, vtxSupporting, nType, nVersion);
        ::Unserialize(s, mapNotes, nType, nVersion);
        ::Unserialize(s, vFormFields, nType, nVersion);
        ::Unserialize(s, fTimeFromTx, nType, nVersion);
        ::Unserialize(s, nTimeReceived, nType, nVersion);
        ::Unserialize(s, fCreatedHere, nType, nVersion);
        ::Unserialize(s, fSpent, nType, nVersion);
        TakeStoredNotes(fSpent);
    }

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        CSizeComputer s(nType, nVersion);
        Serialize(s, nType, nVersion);
        return (unsigned int)s.size();
    }

private:
    // Adds the stored notes to a copy of the notes; the any-spent byte.
    char PutStoredNotes(NoteMap& mapStored) const;
    // Moves the stored notes out of mapNotes into their fields.
    void TakeStoredNotes(char fSpent);

    template <typename Stream>
    void SerializeFields(Stream& s, const NoteMap& mapStored, char fSpent, int nType, int nVersion) const
    {
        ::Serialize(s, *(const CMerkleTx*)this, nType, nVersion);
        ::Serialize(s, vtxSupporting, nType, nVersion);
        ::Serialize(s, mapStored, nType, nVersion);
        ::Serialize(s, vFormFields, nType, nVersion);
        ::Serialize(s, fTimeFromTx, nType, nVersion);
        ::Serialize(s, nTimeReceived, nType, nVersion);
        ::Serialize(s, fCreatedHere, nType, nVersion);
        ::Serialize(s, fSpent, nType, nVersion);
    }
};

// A move between accounts ("acentry" value). The account and the entry
// number live in the record's key, not here.
//
// Stored form: the stream version (left out of hashes), nCreditDebit,
// nTime, strOtherAccount, then strComment. When the entry has notes (its
// order position among them as "n") or extra bytes, the stored comment
// carries them after a NUL byte: the serialized notes, then vExtra. A
// comment with a NUL of its own would be cut there on reading, so the
// record writers refuse it.
class CAccountingEntry
{
public:
    std::string strAccount;
    int64 nCreditDebit;
    int64 nTime;
    std::string strOtherAccount;
    std::string strComment;
    NoteMap mapNotes;
    // -1: not yet ordered.
    int64 nOrderPos;
    // Memory only: the number from the record's key.
    uint64 nEntryNumber;
    // Whatever followed the notes in a stored comment, kept as it was.
    std::vector<char> vExtra;

    CAccountingEntry() { SetNull(); }

    void SetNull();

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        if (!(nType & STREAM_HASH)) {
            int nStreamVersion = nVersion;
            ::Serialize(s, nStreamVersion, nType, nVersion);
        }
        ::Serialize(s, nCreditDebit, nType, nVersion);
        ::Serialize(s, nTime, nType, nVersion);
        ::Serialize(s, strOtherAccount, nType, nVersion);
        ::Serialize(s, StoredComment(nType, nVersion), nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        if (!(nType & STREAM_HASH)) {
            int nStreamVersion;
            ::Unserialize(s, nStreamVersion, nType, nVersion);
        }
        ::Unserialize(s, nCreditDebit, nType, nVersion);
        ::Unserialize(s, nTime, nType, nVersion);
        ::Unserialize(s, strOtherAccount, nType, nVersion);
        ::Unserialize(s, strComment, nType, nVersion);
        TakeStoredComment(nType, nVersion);
    }

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        CSizeComputer s(nType, nVersion);
        Serialize(s, nType, nVersion);
        return (unsigned int)s.size();
    }

private:
    // The comment as stored: with the NUL extension when there are notes
    // or extra bytes.
    std::string StoredComment(int nType, int nVersion) const;
    // Splits a stored comment into the comment, the notes, the order
    // position and the extra bytes.
    void TakeStoredComment(int nType, int nVersion);
};

// A key of the key pool ("pool" value): the stream version, nTime, vchPubKey.
class CKeyPool
{
public:
    // Creation time in seconds.
    int64 nTime;
    CPubKey vchPubKey;

    CKeyPool() { nTime = GetTime(); }
    explicit CKeyPool(const CPubKey& vchPubKeyIn)
    {
        nTime = GetTime();
        vchPubKey = vchPubKeyIn;
    }

    IMPLEMENT_SERIALIZE(
        int nStreamVersion = nVersion;
        READWRITE(nStreamVersion);
        READWRITE(nTime);
        READWRITE(vchPubKey);)
};

// An account's current receiving key ("acc" value): the stream version,
// vchPubKey.
class CAccount
{
public:
    CPubKey vchPubKey;

    CAccount() { SetNull(); }

    void SetNull() { vchPubKey = CPubKey(); }

    IMPLEMENT_SERIALIZE(
        int nStreamVersion = nVersion;
        READWRITE(nStreamVersion);
        READWRITE(vchPubKey);)
};

// The older form of a private-key record ("wkey" value), read but never
// written: the stream version, vchPrivKey, nTimeCreated, nTimeExpires,
// strComment.
class CWalletKey
{
public:
    CPrivKey vchPrivKey;
    int64 nTimeCreated;
    int64 nTimeExpires;
    std::string strComment;

    CWalletKey() : nTimeCreated(0), nTimeExpires(0) {}

    IMPLEMENT_SERIALIZE(
        int nStreamVersion = nVersion;
        READWRITE(nStreamVersion);
        READWRITE(vchPrivKey);
        READWRITE(nTimeCreated);
        READWRITE(nTimeExpires);
        READWRITE(strComment);)
};

// Format levels of the wallet file: a client below the level cannot load it.
enum WalletFeature {
    // The oldest format this client writes.
    FEATURE_BASELINE = 10500,
    // Master keys and encrypted keys.
    FEATURE_ENCRYPTION = 40000,
    // Compressed public keys.
    FEATURE_COMPRESSED_KEYS = 60000,
    FEATURE_LATEST = 60000,
};

// An output that AvailableCoins found spendable, with its transaction's
// depth at that time. The transaction lives in the wallet's map.
class COutput
{
public:
    const CWalletTx* pwtx;
    int nOutIndex;
    int nDepth;

    COutput(const CWalletTx* pwtxIn, int nOutIndexIn, int nDepthIn)
        : pwtx(pwtxIn), nOutIndex(nOutIndexIn), nDepth(nDepthIn)
    {
    }
};

// The wallet: keys (plain or encrypted, wallet/crypter.h) with the records
// that persist them, the key pool, the format level, master keys, and the
// maps of transactions, labels and locked coins.
//
// cs_wallet guards every field but cs_wallet itself and the constant
// fHasFile and strWalletFileName; it comes after cs_main and before
// mempool.cs, cs_KeyStore and bitdb.cs_db. The pool's calls take it
// themselves. Whatever reads a depth in the main chain reads the block
// index: it takes cs_main, then cs_wallet, or says that its caller holds
// both; a caller that holds only cs_wallet must not reach it.
//
// The key pool is a stock of keys made in advance: a "pool" record (index,
// CKeyPool) per key, the free indexes in setKeyPool, the smallest the
// oldest. A reserved index has left the set but keeps its record until it
// is kept (the record goes, the key stays) or returned (back into the set);
// one neither kept nor returned is free again at the next load. A new index
// is one above every index seen since the wallet was loaded, so that none
// is handed out twice, however long a reservation is held.
//
// Every record write opens a short-lived CWalletDB in "r+" on the file,
// except those of EncryptWallet's transaction. A wallet without a file
// writes nothing.
class CWallet : public CCryptoKeyStore, public CWalletInterface
{
private:
    // The handle of the encryption transaction while EncryptWallet runs;
    // null otherwise.
    std::unique_ptr<CWalletDB> pwalletdbEncrypting;
    int nFeatureLevel;
    int nMaxFeatureLevel;
    // The largest pool index seen since load.
    int64 nKeyPoolMaxIndex;
    // The first block a rescan could not read, until a later rescan reads
    // it; the stored best chain stays before it meanwhile.
    CBlockIndex* pindexScanGap;

    // The next pool index, above every one seen. Under cs_wallet.
    int64 NewKeyPoolIndex();
    // SelectCoins from coins that AvailableCoins listed with coinControl;
    // the caller holds cs_main and cs_wallet.
    bool SelectCoinsFrom(const std::vector<COutput>& vCoins, int64 nTargetValue,
                         std::set<std::pair<const CWalletTx*, unsigned int> >& setCoinsRet, int64& nValueRet,
                         const CCoinControl* coinControl) const;
    // Under cs_wallet.
    void SeenKeyPoolIndex(int64 nIndex);

public:
    mutable CRecursiveMutex cs_wallet;

    bool fHasFile;
    // The file's name in the database environment.
    std::string strWalletFileName;

    std::set<int64> setKeyPool;

    typedef std::map<unsigned int, CMasterKey> MasterKeyMap;
    MasterKeyMap mapMasterKeysById;
    unsigned int nLastMasterKeyId;

    std::map<uint256, CWalletTx> mapWallet;
    int64 nOrderPosNext;
    // Relay requests seen per own transaction or found block.
    std::map<uint256, int> mapRequestCount;
    std::map<CDestination, std::string> mapAddressBook;
    // Invalid while the wallet has none.
    CPubKey vchDefaultKey;
    // Outputs kept out of coin selection.
    std::set<COutPoint> setLockedCoins;

    // A wallet without a file (the salvage reads records into one).
    CWallet();
    explicit CWallet(const std::string& strWalletFileIn);
    ~CWallet() override;

    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    //
    // Keys
    //

    // A new key, compressed once the file may hold such keys, added and
    // written. Throws std::runtime_error when it cannot be added. The
    // caller holds cs_wallet and has checked that the wallet is not locked.
    CPubKey GenerateNewKey();
    // Adds the key and writes its "key" record; an encrypted wallet wrote
    // "ckey" already through AddCryptedKey. False when the store refuses
    // the key or the write fails (the key then stays in memory).
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    // Adds the pair and writes "ckey", erasing that key's plain records:
    // inside the encryption transaction while one runs.
    bool AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret) override;
    // For the loader: into the store alone, nothing written.
    bool LoadKey(const CKey& key, const CPubKey& pubkey) { return CCryptoKeyStore::AddKeyPubKey(key, pubkey); }
    bool LoadCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
    {
        return CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret);
    }
    // Adds the script and writes "cscript", which is never replaced: a
    // script stored already gives false.
    bool AddCScript(const CScript& redeemScript) override;
    // Writes "defaultkey" first; a failed write leaves the default key as
    // it was.
    bool SetDefaultKey(const CPubKey& vchPubKey);

    //
    // Format levels
    //

    int GetFeatureLevel() const { return nFeatureLevel; }
    bool AllowsFeature(int nFeature) const { return nMaxFeatureLevel >= nFeature; }
    // False, changing nothing, below the present level.
    bool SetMaxVersion(int nVersion);
    // Raises the level (never lowers it) and writes "addrIncoming" from
    // 40000 and "minversion" above it, through pwalletdbIn when given.
    // An explicit request above the allowed level takes the newest level.
    bool SetMinVersion(enum WalletFeature nVersion, CWalletDB* pwalletdbIn = nullptr, bool fExplicit = false);

    //
    // Key pool
    //

    // Replaces the pool: erases every free index's record, then, unless
    // locked, makes "-keypool" new keys. Only EncryptWallet calls it.
    bool NewKeyPool();
    // Fills the pool to "-keypool" + 1 keys; false while locked. Throws
    // std::runtime_error when a record cannot be written.
    bool TopUpKeyPool();
    // The smallest free index with its record, refilling an unlocked pool
    // first; -1 and an invalid key when the pool is empty. Throws
    // std::runtime_error when the record cannot be read or its key is not
    // in the wallet; the index has then left the pool until the next load.
    void ReserveKeyFromKeyPool(int64& nIndex, CKeyPool& keypool);
    void ReserveKeyFromKeyPool(int64& nIndex, CPubKey& vchPubKey) override;
    void KeepKey(int64 nIndex) override;
    void ReturnKey(int64 nIndex) override;
    // A pool key, kept at once. With an empty pool: the default key when
    // reuse is allowed and there is one, else a new key outside the pool,
    // else (locked) false.
    bool GetKeyFromPool(CPubKey& vchKey, bool fAllowReuse = true);
    // The creation time of the oldest pool key; now when the pool is empty.
    int64 GetOldestKeyPoolTime();
    // Stores a key as a new pool entry; its index.
    int64 AddReserveKey(const CKeyPool& keypool);
    // The ids of the free pool keys. Throws std::runtime_error on a record
    // that cannot be read or a key the wallet does not hold.
    void GetAllReserveKeys(std::set<CKeyID>& setAddress);
    size_t GetKeyPoolSize() const;
    // For the loader: the largest stored "pool" index, so that no new one
    // lands on a record there.
    void SeedKeyPoolMaxIndex(int64 nIndex);

    //
    // Pass phrases
    //

    // Encrypts every key under a new random master key, itself under the
    // pass phrase, and replaces the pool and the file; the wallet ends
    // locked. False on an encrypted wallet, or when a step before the keys
    // change fails: the wallet is then plain as before. A failure once the
    // keys are being encrypted ends the process (exit status 1), the file
    // keeping its plain keys.
    bool EncryptWallet(const SecurePassphrase& strWalletPassphrase);
    // False on a plain or an unlocked wallet, and when no master key takes
    // the pass phrase.
    bool Unlock(const SecurePassphrase& strWalletPassphrase);
    // Re-encrypts the first master key that the old pass phrase opens under
    // the new one, with a new round count and the same salt. The wallet
    // ends locked or unlocked as it was; a wrong old phrase leaves it
    // locked.
    bool ChangeWalletPassphrase(const SecurePassphrase& strOldWalletPassphrase,
                                const SecurePassphrase& strNewWalletPassphrase);

    //
    // Transactions
    //
    // Inserts the transaction, or merges its block, created-here flag and
    // spent flags into the stored one; writes the record when anything
    // changed, marks the own outputs it spends, signals and runs
    // "-walletnotify" in every case. False only when the write fails.
    bool AddToWallet(const CWalletTx& wtxIn);
    // Marks the wallet's outputs that tx spends, each written and signalled.
    void WalletUpdateSpent(const CTransaction& tx);
    // Clears every transaction's amount caches.
    void MarkDirty();
    typedef std::pair<CWalletTx*, CAccountingEntry*> TxPair;
    typedef std::multimap<int64, TxPair> TxItems;
    // Every transaction and the account's accounting entries (read into
    // acentries) by order position. The caller holds cs_wallet.
    TxItems OrderedTxItems(std::list<CAccountingEntry>& acentries, const std::string& strAccount = "");
    // The next order position, the one after it written as
    // "orderposnext" (through pwalletdb when given). The caller holds
    // cs_wallet.
    int64 IncOrderPosNext(CWalletDB* pwalletdb = nullptr);
    bool EraseFromWallet(const uint256& hash);

    //
    // What the chain calls (chain/main.h); the network holds cs_main.
    //
    bool AddToWalletIfInvolvingMe(const uint256& hashTx, const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                                  bool fFindBlock) override;
    void UpdatedTransaction(const uint256& hashTx) override;
    // Writes the locator as "bestblock"; while a rescan has left a block
    // unread, the locator of the block before it instead, so that the next
    // start rescans from there.
    void SetBestChain(const CBlockLocator& loc) override;
    void PrintWallet(const CBlock& block) override;
    void ResendWalletTransactions() override;
    bool GetTransaction(const uint256& hashTx, CWalletTx& wtx) override;
    void Inventory(const uint256& hash) override;
    CPubKey GetDefaultKey() override;
    void ResetRequestCount(const uint256& hash) override;

    // When ResendWalletTransactions may run next (0: it never ran) and when
    // it last resent; shared by every wallet, used only by the network's
    // send loop under cs_main.
    static int64 nNextTime;
    static int64 nLastTime;

    //
    // Rescan
    //
    // Hands every transaction of the main chain from pindexStart on to
    // AddToWalletIfInvolvingMe; how many were added or updated. Stops, with
    // an error logged, at a block that cannot be read (see SetBestChain).
    int ScanForWalletTransactions(CBlockIndex* pindexStart, bool fUpdate = false);
    // The first block the last rescans could not read and no later one has
    // read; null when none.
    CBlockIndex* ScanGap() const;
    // At start-up: marks spent the own outputs the coin set lacks, rescans
    // once any were, and submits the unconfirmed transactions to the pool.
    void ReacceptWalletTransactions();

    //
    // Ownership and amounts (base units). Values or sums outside
    // 0..MAX_AMOUNT throw std::runtime_error. The transaction sums take no
    // lock: the caller holds cs_wallet.
    //
    bool IsMine(const CTxIn& txin) const;
    bool IsMine(const CTxOut& txout) const { return ::IsMine(*this, txout.scriptPubKey); }
    // An output of the wallet's worth at least nMinimumInputValue.
    bool IsMine(const CTransaction& tx) const;
    // The wallet's own destination without a label.
    bool IsChange(const CTxOut& txout) const;
    bool HasOwnInputs(const CTransaction& tx) const { return GetDebit(tx) > 0; }
    int64 GetDebit(const CTxIn& txin) const;
    int64 GetDebit(const CTransaction& tx) const;
    int64 GetCredit(const CTxOut& txout) const;
    int64 GetCredit(const CTransaction& tx) const;
    int64 GetChange(const CTxOut& txout) const;
    int64 GetChange(const CTransaction& tx) const;

    // Spendable (trusted), unconfirmed (untrusted or not final), and
    // maturing coinbase credit. Each takes cs_main, then cs_wallet.
    int64 GetBalance() const;
    int64 GetUnconfirmedBalance() const;
    int64 GetImmatureBalance() const;

    // The unspent amount of each own destination that received a trusted
    // payment; spent-only destinations at 0. Takes cs_main, then cs_wallet.
    std::map<CDestination, int64> GetAddressBalances();
    // The own destinations, merged into groups where they were spent
    // together or received change together. The caller holds cs_wallet.
    std::set<std::set<CDestination> > GetAddressGroupings();

    //
    // Address book (guarded by cs_wallet)
    //
    // Sets the label and signals; false without a file or when the "name"
    // record cannot be written (the label stays set).
    bool SetAddressBookName(const CDestination& address, const std::string& strName);
    bool DelAddressBookName(const CDestination& address);

    //
    // Coin selection and payments
    //
    // The spendable outputs: final, trusted when fOnlyConfirmed, mature,
    // unspent, own, not locked, at least nMinimumInputValue, and among the
    // coin control's selection when it has one. Takes cs_main, then
    // cs_wallet.
    void AvailableCoins(std::vector<COutput>& vCoins, bool fOnlyConfirmed = true,
                        const CCoinControl* coinControl = nullptr) const;
    typedef std::set<std::pair<const CWalletTx*, unsigned int> > CoinSet;
    // Coins of vCoins at least nConfMine deep (own spends) or nConfTheirs
    // deep (others') that reach nTargetValue: an exact coin, every small
    // one, the smallest larger one or the best random subset. setCoinsRet
    // and nValueRet are set afresh. The caller holds cs_main and cs_wallet.
    bool SelectCoinsMinConf(int64 nTargetValue, int nConfMine, int nConfTheirs, std::vector<COutput> vCoins,
                            CoinSet& setCoinsRet, int64& nValueRet) const;
    // With a coin control's selection, all of it that is still spendable;
    // otherwise confirmed coins first, unconfirmed change last. nValueRet
    // is added to. Takes cs_main, then cs_wallet.
    bool SelectCoins(int64 nTargetValue, CoinSet& setCoinsRet, int64& nValueRet,
                     const CCoinControl* coinControl = nullptr) const;
    // A signed payment of the amounts with the fee it needs, change to a
    // key of reservekey or to coinControl's destChange. False with a
    // translated strFailReason; nothing is recorded. Holds cs_main, then
    // cs_wallet, throughout.
    bool CreateTransaction(const std::vector<std::pair<CScript, int64> >& vecSend, CWalletTx& wtxNew,
                           CReserveKey& reservekey, int64& nFeeRet, std::string& strFailReason,
                           const CCoinControl* coinControl = nullptr);
    bool CreateTransaction(const CScript& scriptPubKey, int64 nValue, CWalletTx& wtxNew, CReserveKey& reservekey,
                           int64& nFeeRet, std::string& strFailReason);
    // Keeps the change key, records the payment with its inputs spent,
    // enters the pool and relays. A refusal of the pool leaves the payment
    // recorded and gives false.
    bool CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey);
    // "" on success, "ABORTED" when the fee question was declined, else the
    // translated error text.
    std::string SendMoney(const CScript& scriptPubKey, int64 nValue, CWalletTx& wtxNew, bool fAskFee = false);
    std::string SendMoneyToDestination(const CDestination& address, int64 nValue, CWalletTx& wtxNew,
                                       bool fAskFee = false);
    // The fee loop's passes in the last CreateTransaction (for the
    // benchmark). Under cs_wallet.
    int nLastFeePasses;

    // Coin locks, in memory only; each takes cs_wallet.
    void LockCoin(const COutPoint& output);
    void UnlockCoin(const COutPoint& output);
    void UnlockAllCoins();
    bool IsLockedCoin(const uint256& hash, unsigned int n) const;
    void ListLockedCoins(std::vector<COutPoint>& vOutpts) const;

    // Raised with cs_wallet held, on the thread that changed the wallet.
    boost::signals2::signal<void(CWallet* wallet, const CDestination& address, const std::string& label, bool isMine,
                                 ChangeType status)>
        NotifyAddressBookChanged;
    boost::signals2::signal<void(CWallet* wallet, const uint256& hashTx, ChangeType status)> NotifyTransactionChanged;
};

// The round count that makes one derivation on the pass phrase and salt
// take about 100 ms here, from two timed derivations starting at
// nStartRounds; never below 25000.
unsigned int CalibrateDeriveIterations(const SecurePassphrase& strPassphrase, const std::vector<unsigned char>& vchSalt,
                                       unsigned int nStartRounds);

// The steady millisecond clock that the calibration reads; tests point
// pfnCalibrationMillis elsewhere.
int64 CalibrationMillis();
typedef int64 (*CalibrationMillisFunc)();
extern CalibrationMillisFunc pfnCalibrationMillis;

// Every master-key encryption of EncryptWallet and ChangeWalletPassphrase
// goes through pfnEncryptMasterKey (EncryptMasterKey, wallet/crypter.h),
// which tests point elsewhere to make one fail.
typedef bool (*EncryptMasterKeyFunc)(const SecurePassphrase& strPassphrase, const SecureBytes& vMasterKey,
                                     CMasterKey& kMasterKey);
extern EncryptMasterKeyFunc pfnEncryptMasterKey;

// The one wallet the node runs with, or null when none is loaded (the RPC
// wallet commands then do not exist).
inline CWallet* pwalletMain = nullptr;

#endif
