// The wallet file's records and the typed access to them.
//
// Every key starts with its kind as a string (length byte, letters), then
// the key fields; the values are the stored objects of wallet/wallet.h and
// wallet/crypter.h in their STREAM_DISK form:
//
//   kind           key fields                  value
//   "name"         address text                label
//   "tx"           transaction id              CWalletTx
//   "acentry"      account, uint64 number      CAccountingEntry
//   "acc"          account                     CAccount
//   "key"          CPubKey                     CPrivKey (never replaced)
//   "wkey"         CPubKey                     CWalletKey (never written)
//   "mkey"         uint32 id                   CMasterKey
//   "ckey"         CPubKey                     encrypted secret (never replaced)
//   "cscript"      uint160 script id           CScript (never replaced)
//   "pool"         int64 index                 CKeyPool
//   "defaultkey"   -                           CPubKey
//   "version"      -                           int32 file version
//   "minversion"   -                           int32 oldest client that may open it
//   "bestblock"    -                           CBlockLocator
//   "orderposnext" -                           int64
//   "setting"      name                        per setting ("addrIncoming": CCorruptAddress)
//
// Records of one kind lie together: the B-tree orders keys by their bytes.
// Within an account, accounting entries follow the bytes of their
// little-endian numbers, which is the numbers' order only below 256.
#ifndef QUILLMARK_WALLET_WALLETDB_H
#define QUILLMARK_WALLET_WALLETDB_H

#include "chain/blockindex.h"
#include "crypto/key.h"
#include "script/script.h"
#include "support/serialize.h"
#include "support/uint256.h"
#include "wallet/crypter.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include <list>
#include <string>
#include <tuple>
#include <utility>

// The highest accounting-entry number seen while loading or handed out;
// callers hold cs_wallet.
extern uint64 nAccountingEntryNumber;

// The "addrIncoming" setting: only the writing stream's version, too short
// to read as the network address that older clients kept under this name.
class CCorruptAddress
{
public:
    IMPLEMENT_SERIALIZE(
        int nStreamVersion = nVersion;
        READWRITE(nStreamVersion);)
};

// What one load gathers while ReadKeyValue takes the records in.
struct CWalletScanState {
    // "version"; 0 without one (10300 is taken as 300).
    int nFileVersion = 0;
    // "tx" records converted from an old form, to be written back.
    std::vector<uint256> vUpgradedTxIds;
    bool fHasCryptedKeys = false;
    // A transaction or accounting entry without an order position.
    bool fHasUnorderedItems = false;
    // The largest "pool" index read; -1 without one.
    int64 nMaxPoolIndex = -1;
};

// The kinds whose failure to load makes the whole load LOAD_CORRUPT.
bool IsKeyType(const std::string& strType);

// Takes one record into the wallet's memory; writes nothing. False when
// the record could not be taken (strErr may say why); true also for kinds
// the load leaves alone. strType is the record's kind, empty when not even
// that could be read.
bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                  std::string& strType, std::string& strErr);

// Typed access to the wallet file's records. Made on the stack for one
// piece of work, "r+" unless the caller says otherwise. Writers marked
// below count a change (nWalletDBUpdated) before they write, also when the
// write then fails; all return false on failure and never throw for a
// database error.
class CWalletDB : public CDB
{
public:
    explicit CWalletDB(const std::string& strFilename, const char* pszMode = "r+") : CDB(strFilename.c_str(), pszMode)
    {
    }

    CWalletDB(const CWalletDB&) = delete;
    CWalletDB& operator=(const CWalletDB&) = delete;

    // Counted.
    bool WriteName(const std::string& strAddress, const std::string& strName);
    bool EraseName(const std::string& strAddress);
    bool WriteTx(const uint256& hash, const CWalletTx& wtx);
    bool EraseTx(const uint256& hash);
    // Refuses to replace an existing key.
    bool WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey);
    // Refuses to replace an existing "ckey". Once it is written, the plain
    // "key" and "wkey" of the same public key go (fEraseUnencryptedKey).
    bool WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret,
                         bool fEraseUnencryptedKey = true);
    bool WriteMasterKey(unsigned int nID, const CMasterKey& kMasterKey);
    // Refuses to replace an existing script.
    bool WriteCScript(const uint160& hash, const CScript& redeemScript);
    bool WriteDefaultKey(const CPubKey& vchPubKey);
    bool WritePool(int64 nPool, const CKeyPool& keypool);
    bool ErasePool(int64 nPool);
    bool WriteBestBlock(const CBlockLocator& locator);
    bool WriteOrderPosNext(int64 nOrderPosNext);

    template <typename T>
    bool WriteSetting(const std::string& strKey, const T& value)
    {
        nWalletDBUpdated++;
        return Write(std::make_pair(std::string("setting"), strKey), value);
    }
    bool EraseSetting(const std::string& strKey);

    // Not counted.
    bool WriteMinVersion(int nVersion);
    bool WriteAccount(const std::string& strAccount, const CAccount& account);
    // Keyed by the entry's account and nAccEntryNum. A comment with a NUL
    // byte is refused before anything is written.
    bool WriteAccountingEntry(uint64 nAccEntryNum, const CAccountingEntry& acentry);
    // The same under the next number (nAccountingEntryNumber + 1); a
    // refused comment takes no number.
    bool WriteAccountingEntry(const CAccountingEntry& acentry);

    // Readers: false for an absent or undecodable record.
    bool ReadPool(int64 nPool, CKeyPool& keypool);
    bool ReadBestBlock(CBlockLocator& locator);
    // The account is reset first, so an absent record leaves no key.
    bool ReadAccount(const std::string& strAccount, CAccount& account);

    template <typename T>
    bool ReadSetting(const std::string& strKey, T& value)
    {
        return Read(std::make_pair(std::string("setting"), strKey), value);
    }

    // The sum of the account's entries.
    int64 GetAccountCreditDebit(const std::string& strAccount);
    // The entries of one account, or of all for "*", in key order (by
    // account, then by the bytes of the numbers). Throws on a database
    // error and on an entry that does not decode.
    void ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& acentries);

    // Walks every record into the wallet (cs_wallet held meanwhile), then,
    // only when everything loaded, writes back upgraded transactions and
    // "version" and orders what has no order position. A damaged file is
    // never written to.
    WalletLoadStatus LoadWallet(CWallet* pwallet);
    // Gives every transaction and accounting entry without an order
    // position one, in time order, shifting those after it; entries and
    // shifted items are written back. LOAD_OK or LOAD_FAILED.
    WalletLoadStatus ReorderTransactions(CWallet* pwallet);

    // Moves the damaged file aside as "wallet.<time>.bak", salvages its
    // records and writes them (with fOnlyKeys, only the key records that
    // decode) into a new file of the file's name, in one transaction. True
    // when the new file holds at least one record; false when nothing was
    // kept or the rename, the salvage, the new file or its transaction
    // failed (a new file is then removed). Runs while the file is closed.
    static bool Recover(CDBEnv& dbenv, const std::string& strFile, bool fOnlyKeys);
    // The same keeping every record: the recovery callback of Verify.
    static bool Recover(CDBEnv& dbenv, const std::string& strFile);
};

// The flush thread's body: detaches the idle file strFile from the
// environment once the change counter has stood still for two seconds of
// the whole-second clock and no handle on any file is open. Runs once per
// process; returns at once with "-flushwallet=0". Ends by interruption.
void ThreadFlushWalletDB(const std::string& strFile);

// Copies the wallet's file, made independent of the environment's log
// first, to strDest (a directory gets the file's own name inside it).
// Waits, without a limit, until no handle uses the file, and holds cs_db
// through the copy so that none opens meanwhile. The copy goes to a
// temporary file of mode 0600 beside the destination, then over it: a
// failed copy leaves an earlier backup whole. False without a file, when
// the destination is the wallet file itself, and on a file-system error.
bool BackupWallet(const CWallet& wallet, const std::string& strDest);

#endif
