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
};

#endif
