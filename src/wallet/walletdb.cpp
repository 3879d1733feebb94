/*
 * Turns wallet data into Berkeley DB records and back, and looks after the wallet file itself. The
 * small write and erase methods store records under a type string, often paired with an id, and
 * ReadKeyValue uses that string to choose how a record goes back into a CWallet. LoadWallet scans
 * the whole file through it and only then writes upgrades; Recover reuses it when just keys are to
 * be salvaged. Many changes bump nWalletDBUpdated, which ThreadFlushWalletDB polls to decide when
 * to close and checkpoint the file. BackupWallet does the same closing under bitdb.cs_db before it
 * copies.
 */
#include "wallet/walletdb.h"

#include "chain/validation.h"
#include "script/base58.h"
#include "support/util.h"

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// Highest accounting entry number known to the process. ReadKeyValue raises it while loading and
// WriteAccountingEntry increments it before use: after records 3, 7 and 5 it stands at 7, and the
// next new entry gets 8.
uint64 nAccountingEntryNumber = 0;

namespace {

// The first NUL of a stored comment starts its notes: a comment holding
// one of its own would come back cut and with garbage notes.
bool IsStorableComment(const CAccountingEntry& acentry)
{
    return acentry.strComment.find('\0') == std::string::npos;
}

// Closes the cursor however the scan ends, a throw included.
class CCursorCloser
{
public:
    // The cursor must not be null, since the destructor uses it unchecked; callers test
    // OpenCursor's result first.
    explicit CCursorCloser(Dbc* pcursorIn) : pcursor(pcursorIn) {}
    ~CCursorCloser() { pcursor->close(); }

    // A copy would close the same cursor a second time.
    CCursorCloser(const CCursorCloser&) = delete;
    CCursorCloser& operator=(const CCursorCloser&) = delete;

private:
    Dbc* pcursor;
};

// Copies pathSrc into a new mode-0600 file beside pathDest, synced, then
// renamed over pathDest. Empty on success, else the failure's text; the
// temporary file never stays behind.
std::string CopyFileOver(const boost::filesystem::path& pathSrc, const boost::filesystem::path& pathDest)
{
    const int fdIn = open(pathSrc.string().c_str(), O_RDONLY | O_CLOEXEC);
    if (fdIn < 0)
        return strerror(errno);
    // The temporary file sits in the destination's own directory because rename cannot cross file
    // systems.
    std::string strTemp = pathDest.string() + ".XXXXXX";
    // mkstemp overwrites the X characters in place, so it needs a writable, NUL-terminated buffer;
    // the name it chose is read back from there.
    std::vector<char> vchTemp(strTemp.begin(), strTemp.end());
    vchTemp.push_back('\0');
    // mkstemp creates the file with mode 0600, whatever the umask.
    const int fdOut = mkstemp(vchTemp.data());
    if (fdOut < 0) {
        // Saved before close, which may change errno.
        const std::string strError = strerror(errno);
        close(fdIn);
        return strError;
    }
    strTemp = vchTemp.data();

    std::string strError;
    std::vector<char> vchBuf(1 << 16);
    // Runs until end of file or the first error. An error inside the write loop breaks only that
    // loop; the filled strError then ends this one.
    while (strError.empty()) {
        const ssize_t nRead = read(fdIn, vchBuf.data(), vchBuf.size());
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            strError = strerror(errno);
            break;
        }
        if (nRead == 0)
            break;
        // write may take less than it was given. If 65536 bytes were read and 40000 are taken, the
        // next call starts at offset 40000 with the remaining 25536.
        for (ssize_t nDone = 0; nDone < nRead;) {
            const ssize_t nWritten = write(fdOut, vchBuf.data() + nDone, nRead - nDone);
            if (nWritten < 0) {
                if (errno == EINTR)
                    continue;
                strError = strerror(errno);
                break;
            }
            nDone += nWritten;
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (strError.empty() && fsync(fdOut) != 0)
        strError = strerror(errno);
    // Close runs whether or not something failed before, and its own failure counts, as a late
    // write error may show up only here. The first error is the one kept.
    if (close(fdOut) != 0 && strError.empty())
        strError = strerror(errno);
    close(fdIn);
    // rename replaces an existing destination in one step, so an earlier backup stays whole until
    // the new one is complete.
    if (strError.empty() && rename(strTemp.c_str(), pathDest.string().c_str()) != 0)
        strError = strerror(errno);
    if (!strError.empty())
        unlink(strTemp.c_str());
    return strError;
}

} // namespace

// Waits, however long it takes, until the wallet file's use count is zero, then copies it to
// strDest. Returns false at once for a wallet without a file, and after a failed copy, which is
// logged and not retried.
bool BackupWallet(const CWallet& wallet, const std::string& strDest)
{
    namespace fs = boost::filesystem;
    if (!wallet.fHasFile)
        return false;
    const std::string& strFile = wallet.strWalletFileName;
    while (true) {
        {
            // Held from the use count check to the end of the copy, which also keeps the flush
            // thread out. The scope ends before the sleep, so that current users of the file can
            // take the lock and finish.
            LOCK(bitdb.cs_db);
            // count is asked first because operator[] would add an entry for a file that has none.
            if (!bitdb.mapFileUseCount.count(strFile) || bitdb.mapFileUseCount[strFile] == 0) {
                // The file on disk must hold every record, not the log.
                bitdb.CloseDb(strFile);
                bitdb.CheckpointLSN(strFile);
                bitdb.mapFileUseCount.erase(strFile);

                const fs::path pathSrc = GetDataDir() / strFile;
                fs::path pathDest(strDest);
                std::string strError;
                try {
                    // A directory as destination keeps the wallet's file name: /mnt/b with
                    // wallet.dat becomes /mnt/b/wallet.dat.
                    if (fs::is_directory(pathDest))
                        pathDest /= strFile;
                    // Copying the file onto itself would replace it by a
                    // temporary file that is then removed.
                    if (fs::exists(pathDest) && fs::equivalent(pathSrc, pathDest))
                        strError = "destination is the wallet file";
                } catch (const fs::filesystem_error& e) {
                    // A path that cannot be examined is reported like a failed copy instead of
                    // throwing out of the function.
                    strError = e.what();
                }
                if (strError.empty())
                    strError = CopyFileOver(pathSrc, pathDest);
                if (!strError.empty()) {
                    OutputDebugStringF("error copying wallet.dat to %s - %s\n", pathDest.string().c_str(),
                                       strError.c_str());
                    return false;
                }
                OutputDebugStringF("copied wallet.dat to %s\n", pathDest.string().c_str());
                return true;
            }
        }
        SleepMillis(100);
    }
}

bool CWalletDB::WriteName(const std::string& strAddress, const std::string& strName)
{
    // The flush thread compares this counter with the value it last flushed. It goes up before the
    // write is tried, so a failed write costs at most a needless flush.
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("name"), strAddress), strName);
}

bool CWalletDB::EraseName(const std::string& strAddress)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("name"), strAddress));
}

bool CWalletDB::WriteTx(const uint256& hash, const CWalletTx& wtx)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("tx"), hash), wtx);
}

bool CWalletDB::EraseTx(const uint256& hash)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("tx"), hash));
}

bool CWalletDB::WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("key"), vchPubKey), vchPrivKey, false);
}

bool CWalletDB::WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret,
                                bool fEraseUnencryptedKey)
{
    nWalletDBUpdated++;
    // The encrypted record goes in first. If that fails, the plain records are still there and the
    // key is not lost.
    if (!Write(std::make_pair(std::string("ckey"), vchPubKey), vchCryptedSecret, false))
        return false;
    if (fEraseUnencryptedKey) {
        // A plain key may be stored under either type, and ReadKeyValue loads both, so both are
        // erased.
        Erase(std::make_pair(std::string("key"), vchPubKey));
        Erase(std::make_pair(std::string("wkey"), vchPubKey));
    }
    return true;
}

bool CWalletDB::WriteMasterKey(unsigned int nID, const CMasterKey& kMasterKey)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("mkey"), nID), kMasterKey, true);
}

bool CWalletDB::WriteCScript(const uint160& hash, const CScript& redeemScript)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("cscript"), hash), redeemScript, false);
}

bool CWalletDB::WriteDefaultKey(const CPubKey& vchPubKey)
{
    nWalletDBUpdated++;
    // This key has no second part, so the file holds a single default key.
    return Write(std::string("defaultkey"), vchPubKey);
}

bool CWalletDB::ReadPool(int64 nPool, CKeyPool& keypool)
{
    // Loading collects only the pool indexes into setKeyPool; the record behind an index is
    // fetched here when it is needed.
    return Read(std::make_pair(std::string("pool"), nPool), keypool);
}

bool CWalletDB::WritePool(int64 nPool, const CKeyPool& keypool)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("pool"), nPool), keypool);
}

bool CWalletDB::ErasePool(int64 nPool)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("pool"), nPool));
}

bool CWalletDB::WriteMinVersion(int nVersion)
{
    return Write(std::string("minversion"), nVersion);
}

bool CWalletDB::ReadBestBlock(CBlockLocator& locator)
{
    return Read(std::string("bestblock"), locator);
}

bool CWalletDB::WriteBestBlock(const CBlockLocator& locator)
{
    nWalletDBUpdated++;
    return Write(std::string("bestblock"), locator);
}

bool CWalletDB::WriteOrderPosNext(int64 nOrderPosNext)
{
    nWalletDBUpdated++;
    return Write(std::string("orderposnext"), nOrderPosNext);
}

bool CWalletDB::EraseSetting(const std::string& strKey)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("setting"), strKey));
}

bool CWalletDB::ReadAccount(const std::string& strAccount, CAccount& account)
{
    // Cleared first, so that a failed read leaves an empty account rather than the caller's
    // earlier contents.
    account.SetNull();
    return Read(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccount(const std::string& strAccount, const CAccount& account)
{
    return Write(std::make_pair(std::string("acc"), strAccount), account);
}

// Account and number together form the record's key. ReorderTransactions passes an entry's own
// number back in to rewrite it under the same key.
bool CWalletDB::WriteAccountingEntry(uint64 nAccEntryNum, const CAccountingEntry& acentry)
{
    if (!IsStorableComment(acentry))
        return error("CWalletDB::WriteAccountingEntry() : comment holds a NUL byte");
    return Write(std::make_tuple(std::string("acentry"), acentry.strAccount, nAccEntryNum), acentry);
}

bool CWalletDB::WriteAccountingEntry(const CAccountingEntry& acentry)
{
    // Checked here as well as in the other overload, so that a refused entry does not use up a
    // number.
    if (!IsStorableComment(acentry))
        return error("CWalletDB::WriteAccountingEntry() : comment holds a NUL byte");
    return WriteAccountingEntry(++nAccountingEntryNumber, acentry);
}

// Sums the entries' amounts; "*" gives the total over all accounts. A failed scan comes out as an
// exception, so 0 means no entries or amounts that cancel out.
int64 CWalletDB::GetAccountCreditDebit(const std::string& strAccount)
{
    std::list<CAccountingEntry> entries;
    ListAccountCreditDebit(strAccount, entries);

    int64 nCreditDebit = 0;
    for (const CAccountingEntry& entry : entries)
        nCreditDebit += entry.nCreditDebit;
    return nCreditDebit;
}

// Appends the entries of one account, or of all for "*", without clearing the list first. It
// relies on the database keeping keys sorted: it jumps to the first candidate and stops at the
// first key outside the range. If a read fails midway it throws, and entries already found stay in
// the list.
void CWalletDB::ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& entries)
{
    const bool fAllAccounts = (strAccount == "*");

    Dbc* pcursor = OpenCursor();
    if (!pcursor)
        throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : cannot create DB cursor");
    CCursorCloser closer(pcursor);

    // The first read seeks the first key at or after the one given; later reads just step forward.
    // Number 0 in the seek key puts the start before an account's numbered entries.
    unsigned int fFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
        if (fFlags == DB_SET_RANGE)
            ssKey << std::make_tuple(std::string("acentry"), (fAllAccounts ? std::string() : strAccount), uint64(0));
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
        int ret = ReadAtCursor(pcursor, ssKey, ssValue, fFlags);
        fFlags = DB_NEXT;
        if (ret == DB_NOTFOUND)
            break;
        if (ret != 0)
            throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : error scanning DB");

        std::string strType;
        ssKey >> strType;
        // Records of one type lie together, so another type means there are no more entries.
        if (strType != "acentry")
            break;
        CAccountingEntry acentry;
        ssKey >> acentry.strAccount;
        // Likewise, one account's entries are adjacent, and the first foreign account ends the
        // scan.
        if (!fAllAccounts && acentry.strAccount != strAccount)
            break;

        ssValue >> acentry;
        // The number comes from the key, not the value. ReorderTransactions needs it to write the
        // entry back to the same record.
        ssKey >> acentry.nEntryNumber;
        entries.push_back(acentry);
    }
}

//
// Loading
//

bool IsKeyType(const std::string& strType)
{
    // A record of these types that fails to read makes LoadWallet report corruption, while other
    // types count as noncritical. Recover uses the same test to pick rows when only keys are
    // wanted.
    return strType == "key" || strType == "wkey" || strType == "mkey" || strType == "ckey";
}

// Decodes one record into pwallet and notes in wss what the caller must handle after the scan.
// Returns false for a bad record, including one whose decoding throws. strType is set before
// anything else, so the caller can judge how serious the failure is. strErr may also be filled on
// success, as with an upgraded transaction. Unknown types are ignored and return true.
bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                  std::string& strType, std::string& strErr)
{
    try {
        ssKey >> strType;
        if (strType == "name") {
            std::string strAddress;
            ssKey >> strAddress;
            // Read first: a label that does not decode makes no entry.
            std::string strLabel;
            ssValue >> strLabel;
            pwallet->mapAddressBook[CVantrelAddress(strAddress).Get()] = strLabel;
        } else if (strType == "tx") {
            uint256 hash;
            ssKey >> hash;
            CWalletTx wtx;
            ssValue >> wtx;
            CValidationState state;
            // The transaction must also hash to the id it is filed under, or the record is
            // rejected.
            if (!(wtx.CheckTransaction(state) && wtx.GetHash() == hash && state.IsValid()))
                return false;

            // Clients of 0.3.14 to 0.3.17 stored fromaccount after the
            // fields, and a flag in fTimeFromTx's place.
            if (wtx.fTimeFromTx >= 31404 && wtx.fTimeFromTx <= 31703) {
                if (!ssValue.empty()) {
                    char fTmp;
                    char fUnused;
                    ssValue >> fTmp >> fUnused >> wtx.strFromAccount;
                    strErr = strprintf("LoadWallet() upgrading tx ver=%d %d '%s' %s", wtx.fTimeFromTx, fTmp,
                                       wtx.strFromAccount.c_str(), hash.ToString().c_str());
                    wtx.fTimeFromTx = fTmp;
                } else {
                    // Nothing follows the fields here, so there is no flag to recover and 0 is
                    // stored.
                    strErr = strprintf("LoadWallet() repairing tx ver=%d %s", wtx.fTimeFromTx, hash.ToString().c_str());
                    wtx.fTimeFromTx = 0;
                }
                // Only noted for now; LoadWallet writes the corrected record once its cursor is
                // closed.
                wss.vUpgradedTxIds.push_back(hash);
            }
            if (wtx.nOrderPos == -1)
                wss.fHasUnorderedItems = true;

            // The wallet is attached to the map's own object, because the local wtx ends with this
            // block.
            CWalletTx& wtxStored = pwallet->mapWallet[hash];
            wtxStored = wtx;
            wtxStored.AttachWallet(pwallet);
        } else if (strType == "acentry") {
            std::string strAccount;
            ssKey >> strAccount;
            uint64 nNumber;
            ssKey >> nNumber;
            // Keeps the highest number seen, so that new entries do not reuse a stored one.
            if (nNumber > nAccountingEntryNumber)
                nAccountingEntryNumber = nNumber;
            // One unordered item is enough to trigger the reordering, so once it is known the
            // values need no decoding.
            if (!wss.fHasUnorderedItems) {
                CAccountingEntry acentry;
                ssValue >> acentry;
                if (acentry.nOrderPos == -1)
                    wss.fHasUnorderedItems = true;
            }
        } else if (strType == "key" || strType == "wkey") {
            CPubKey vchPubKey;
            ssKey >> vchPubKey;
            if (!vchPubKey.IsValid()) {
                strErr = "Error reading wallet database: CPubKey corrupt";
                return false;
            }
            CPrivKey pkey;
            if (strType == "key") {
                ssValue >> pkey;
            } else {
                CWalletKey wkey;
                ssValue >> wkey;
                pkey = wkey.vchPrivKey;
            }
            // A key that failed to set never reaches the store, whose
            // public-key derivation asserts on an invalid secret.
            CKey key;
            if (!key.SetPrivKey(pkey, vchPubKey.IsCompressed()) || !key.IsValid()) {
                strErr = "Error reading wallet database: CPrivKey corrupt";
                return false;
            }
            // Catches a record whose two halves are each well formed but belong to different keys.
            if (key.GetPubKey() != vchPubKey) {
                strErr = "Error reading wallet database: CPrivKey pubkey inconsistency";
                return false;
            }
            if (!pwallet->LoadKey(key, vchPubKey)) {
                strErr = "Error reading wallet database: LoadKey failed";
                return false;
            }
        } else if (strType == "mkey") {
            unsigned int nID;
            ssKey >> nID;
            CMasterKey kMasterKey;
            ssValue >> kMasterKey;
            // Encrypted keys depend on their master key, so a second one with the same id is an
            // error and must not replace the first.
            if (pwallet->mapMasterKeysById.count(nID) != 0) {
                strErr = strprintf("Error reading wallet database: duplicate CMasterKey id %u", nID);
                return false;
            }
            pwallet->mapMasterKeysById[nID] = kMasterKey;
            if (pwallet->nLastMasterKeyId < nID)
                pwallet->nLastMasterKeyId = nID;
        } else if (strType == "ckey") {
            std::vector<unsigned char> vchPubKey;
            ssKey >> vchPubKey;
            std::vector<unsigned char> vchCryptedSecret;
            ssValue >> vchCryptedSecret;
            // The secret is still encrypted, so unlike a plain key it cannot be matched against
            // its public key here.
            if (!pwallet->LoadCryptedKey(CPubKey(vchPubKey), vchCryptedSecret)) {
                strErr = "Error reading wallet database: LoadCryptedKey failed";
                return false;
            }
            wss.fHasCryptedKeys = true;
        } else if (strType == "defaultkey") {
            ssValue >> pwallet->vchDefaultKey;
        } else if (strType == "pool") {
            int64 nIndex;
            ssKey >> nIndex;
            pwallet->setKeyPool.insert(nIndex);
            if (nIndex > wss.nMaxPoolIndex)
                wss.nMaxPoolIndex = nIndex;
        } else if (strType == "version") {
            ssValue >> wss.nFileVersion;
            if (wss.nFileVersion == 10300)
                wss.nFileVersion = 300;
        } else if (strType == "cscript") {
            uint160 hash;
            ssKey >> hash;
            CScript script;
            ssValue >> script;
            if (!pwallet->LoadCScript(script)) {
                strErr = "Error reading wallet database: LoadCScript failed";
                return false;
            }
        } else if (strType == "orderposnext") {
            ssValue >> pwallet->nOrderPosNext;
        }
    } catch (...) {
        return false;
    }
    return true;
}

WalletLoadStatus CWalletDB::LoadWallet(CWallet* pwallet)
{
    // A file without a defaultkey record then leaves this empty, not holding an earlier value.
    pwallet->vchDefaultKey = CPubKey();
    CWalletScanState wss;
    bool fNoncriticalErrors = false;
    WalletLoadStatus result = LOAD_OK;

    try {
        LOCK(pwallet->cs_wallet);
        int nMinVersion = 0;
        // Read ahead of the scan, so that a file needing a newer client is turned away before its
        // other records are decoded.
        if (Read(std::string("minversion"), nMinVersion)) {
            if (nMinVersion > CLIENT_VERSION_NUMBER)
                return LOAD_TOO_NEW;
            pwallet->LoadMinVersion(nMinVersion);
        }

        Dbc* pcursor = OpenCursor();
        if (!pcursor) {
            OutputDebugStringF("Error getting wallet database cursor\n");
            return LOAD_CORRUPT;
        }
        // Closes at the end of the try block, so the writes further down run with no cursor open.
        CCursorCloser closer(pcursor);

        while (true) {
            CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
            int ret = ReadAtCursor(pcursor, ssKey, ssValue);
            if (ret == DB_NOTFOUND)
                break;
            if (ret != 0) {
                OutputDebugStringF("Error reading next record from wallet database\n");
                return LOAD_CORRUPT;
            }

            std::string strType;
            std::string strErr;
            if (!ReadKeyValue(pwallet, ssKey, ssValue, wss, strType, strErr)) {
                // The scan goes on after a bad key, so the remaining records are still loaded and
                // their errors logged.
                if (IsKeyType(strType)) {
                    result = LOAD_CORRUPT;
                } else {
                    fNoncriticalErrors = true;
                    // A lost transaction comes back from the chain.
                    if (strType == "tx")
                        SoftSetBoolArg("-rescan", true);
                }
            }
            if (!strErr.empty())
                OutputDebugStringF("%s\n", strErr.c_str());
        }
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        result = LOAD_CORRUPT;
    }

    // Corruption outranks noncritical errors and is not overwritten.
    if (fNoncriticalErrors && result == LOAD_OK)
        result = LOAD_NONCRITICAL_ERROR;
    // A damaged file is not written to.
    if (result != LOAD_OK)
        return result;

    // No index handed out later may land on a stored pool record.
    if (wss.nMaxPoolIndex >= 0)
        pwallet->SeedKeyPoolMaxIndex(wss.nMaxPoolIndex);

    OutputDebugStringF("nFileVersion = %d\n", wss.nFileVersion);

    // These records were corrected in memory during the scan; storing them means the next load
    // finds them already upgraded.
    for (const uint256& hash : wss.vUpgradedTxIds)
        WriteTx(hash, pwallet->mapWallet[hash]);

    // Those versions left unencrypted keys in the pool's records.
    if (wss.fHasCryptedKeys && (wss.nFileVersion == 40000 || wss.nFileVersion == 50000))
        return LOAD_NEEDS_REWRITE;

    // The rewrite case above returns before this, so such a file keeps its old version number and
    // asks for the rewrite again until that number changes.
    if (wss.nFileVersion < CLIENT_VERSION_NUMBER)
        WriteVersion(CLIENT_VERSION_NUMBER);

    if (wss.fHasUnorderedItems)
        result = ReorderTransactions(pwallet);
    return result;
}

// Gives a position to each item whose nOrderPos is -1, in order of time, and moves later items up
// to make room. Returns LOAD_FAILED if the entries cannot be listed or a write fails; records
// already written by then stay changed.
WalletLoadStatus CWalletDB::ReorderTransactions(CWallet* pwallet)
{
    LOCK(pwallet->cs_wallet);
    // Stable by time: transactions in id order first, then entries in
    // scan order, for equal times.
    typedef std::pair<CWalletTx*, CAccountingEntry*> TxPair;
    typedef std::multimap<int64, TxPair> TxItems;
    TxItems txByTime;
    for (std::map<uint256, CWalletTx>::iterator it = pwallet->mapWallet.begin(); it != pwallet->mapWallet.end(); ++it) {
        CWalletTx* wtx = &it->second;
        txByTime.insert(std::make_pair((int64)wtx->nTimeReceived, TxPair(wtx, (CAccountingEntry*)nullptr)));
    }
    // txByTime holds pointers into this list and into mapWallet, so neither may lose elements
    // while the map is in use.
    std::list<CAccountingEntry> acentries;
    try {
        ListAccountCreditDebit("*", acentries);
    } catch (const std::exception&) {
        return LOAD_FAILED;
    }
    for (CAccountingEntry& entry : acentries)
        txByTime.insert(std::make_pair(entry.nTime, TxPair((CWalletTx*)nullptr, &entry)));

    // A reference to the wallet's own counter, which is reset and rebuilt by the loop.
    int64& nOrderPosNext = pwallet->nOrderPosNext;
    nOrderPosNext = 0;
    std::vector<int64> nOrderPosOffsets;
    for (TxItems::iterator it = txByTime.begin(); it != txByTime.end(); ++it) {
        CWalletTx* const pwtx = it->second.first;
        CAccountingEntry* const pacentry = it->second.second;
        // Bound to whichever half of the pair is set, so assigning it changes the wallet's
        // transaction or the listed entry directly.
        int64& nOrderPos = (pwtx != nullptr) ? pwtx->nOrderPos : pacentry->nOrderPos;

        if (nOrderPos == -1) {
            nOrderPos = nOrderPosNext++;
            nOrderPosOffsets.push_back(nOrderPos);
            // Entries are not kept in memory: only the record holds this.
            if (pacentry && !WriteAccountingEntry(pacentry->nEntryNumber, *pacentry))
                return LOAD_FAILED;
        } else {
            // An item moves up by one for each inserted position at or below its old position.
            // With old positions 0, -1, 1 in time order, the first stays 0, the second gets 1, and
            // the third, being at least 1, becomes 2; nOrderPosNext ends at 3.
            int64 nOrderPosOff = 0;
            for (const int64& nOffsetStart : nOrderPosOffsets) {
                if (nOrderPos >= nOffsetStart)
                    ++nOrderPosOff;
            }
            nOrderPos += nOrderPosOff;
            nOrderPosNext = std::max(nOrderPosNext, nOrderPos + 1);
            // An item that did not move already has the right record.
            if (!nOrderPosOff)
                continue;
            if (pwtx) {
                if (!WriteTx(pwtx->GetHash(), *pwtx))
                    return LOAD_FAILED;
            } else if (!WriteAccountingEntry(pacentry->nEntryNumber, *pacentry)) {
                return LOAD_FAILED;
            }
        }
    }
    return LOAD_OK;
}

//
// Recovery
//

bool CWalletDB::Recover(CDBEnv& dbenv, const std::string& strFile, bool fOnlyKeys)
{
    // Such a file stays where it is: renamed, it would leave the next
    // start to make a fresh wallet beside it.
    if (!dbenv.IsSafeToRead(strFile))
        return false;
    const int64 now = GetTime();
    // The time keeps backups of different recoveries apart, for example wallet.1500000000.bak.
    const std::string strBackup = strprintf("wallet.%lld.bak", (long long)now);

    // Renaming frees strFile for the new database and keeps the damaged data under the backup
    // name, where it remains even if recovery fails later.
    int result = dbenv.dbenv->dbrename(nullptr, strFile.c_str(), nullptr, strBackup.c_str(), DB_AUTO_COMMIT);
    if (result != 0) {
        OutputDebugStringF("Failed to rename %s to %s\n", strFile.c_str(), strBackup.c_str());
        return false;
    }
    OutputDebugStringF("Renamed %s to %s\n", strFile.c_str(), strBackup.c_str());

    // A damaged file salvages with errors, which are expected here: what
    // counts is whether anything was kept.
    std::vector<CDBEnv::KeyValPair> salvagedData;
    dbenv.Salvage(strBackup, true, salvagedData);
    if (salvagedData.empty()) {
        OutputDebugStringF("Salvage(aggressive) found no records in %s.\n", strBackup.c_str());
        return false;
    }
    OutputDebugStringF("Salvage(aggressive) found %zu records\n", salvagedData.size());

    Db* pdbCopy = new Db(dbenv.dbenv, 0);
    int ret = pdbCopy->open(nullptr, strFile.c_str(), "main", DB_BTREE, DB_CREATE, 0);
    // Berkeley DB returns positive values for system errors and negative ones for its own; the
    // latter go to Abandon below.
    if (ret > 0) {
        OutputDebugStringF("Cannot create database file %s\n", strFile.c_str());
        pdbCopy->close(0);
        delete pdbCopy;
        return false;
    }
    // Without its records the new file would pass for an empty wallet at
    // the next start: it goes whenever the recovery fails.
    auto Abandon = [&]() {
        // The handle is closed before the file is removed, so Abandon may run only while pdbCopy
        // is still open.
        pdbCopy->close(0);
        delete pdbCopy;
        DbRemove(dbenv.dbenv, strFile);
        return false;
    };
    if (ret != 0)
        return Abandon();

    // All the rows go in under one transaction, so the new file gets them together or not at all.
    DbTxn* ptxn = dbenv.TxnBegin();
    if (ptxn == nullptr) {
        OutputDebugStringF("Cannot begin a transaction on %s\n", strFile.c_str());
        return Abandon();
    }

    // ReadKeyValue needs a wallet to load into; this one only serves to test the keys and is then
    // dropped. As it remembers earlier rows, a master key salvaged twice is skipped the second
    // time as a duplicate.
    CWallet dummyWallet;
    size_t nKept = 0;
    for (CDBEnv::KeyValPair& row : salvagedData) {
        // Without fOnlyKeys the rows are copied undecoded, and bad ones are left for LoadWallet to
        // judge.
        if (fOnlyKeys) {
            CDataStream ssKey((const char*)row.first.data(), (const char*)row.first.data() + row.first.size(),
                              STREAM_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue((const char*)row.second.data(), (const char*)row.second.data() + row.second.size(),
                                STREAM_DISK, CLIENT_VERSION_NUMBER);
            std::string strType;
            std::string strErr;
            CWalletScanState wss;
            bool fReadOK = ReadKeyValue(&dummyWallet, ssKey, ssValue, wss, strType, strErr);
            if (!IsKeyType(strType))
                continue;
            if (!fReadOK) {
                OutputDebugStringF("WARNING: CWalletDB::Recover skipping %s: %s\n", strType.c_str(), strErr.c_str());
                continue;
            }
        }
        // The salvaged bytes themselves are stored, not a re-encoding of what was decoded above.
        Dbt datKey(row.first.data(), (u_int32_t)row.first.size());
        Dbt datValue(row.second.data(), (u_int32_t)row.second.size());
        // A record salvaged twice (the aggressive salvage may find one on
        // a page and again on its copy) is already there: skipped.
        int ret2 = pdbCopy->put(ptxn, &datKey, &datValue, DB_NOOVERWRITE);
        if (ret2 == 0)
            nKept++;
        else if (ret2 != DB_KEYEXIST)
            OutputDebugStringF("WARNING: CWalletDB::Recover cannot put a record: %s\n", DbEnv::strerror(ret2));
    }
    if (ptxn->commit(0) != 0) {
        OutputDebugStringF("Cannot commit the records of %s\n", strFile.c_str());
        return Abandon();
    }
    // Salvage may find rows and still none be kept, for instance when only keys are wanted and
    // there are none among them.
    if (nKept == 0) {
        OutputDebugStringF("No record of %s was kept\n", strBackup.c_str());
        return Abandon();
    }
    pdbCopy->close(0);
    delete pdbCopy;
    // The new file stands alone: a shut environment removes its log.
    dbenv.CheckpointLSN(strFile);
    return true;
}

bool CWalletDB::Recover(CDBEnv& dbenv, const std::string& strFile)
{
    // Keeps records of all types, not just keys.
    return CWalletDB::Recover(dbenv, strFile, false);
}

//
// The flush thread
//

void ThreadFlushWalletDB(const std::string& strFile)
{
    RenameThread("vantrel-wallet");
    static bool fOneThread = false;
    if (fOneThread)
        return;
    // Set before the option is looked at and not cleared again, so a later call returns at once
    // even if flushing is switched off.
    fOneThread = true;
    if (!GetBoolArg("-flushwallet", true))
        return;

    // Both start at the current count, so changes made before this point do not by themselves
    // cause a flush.
    unsigned int nLastSeen = nWalletDBUpdated;
    unsigned int nLastFlushed = nWalletDBUpdated;
    int64 nLastWalletUpdate = GetTime();
    while (true) {
        SleepMillis(500);

        // Each new change restarts the wait. With changes noticed at seconds 100 and 101, the
        // flush becomes due at 103, so a burst of writes is flushed once, after it ends.
        if (nLastSeen != nWalletDBUpdated) {
            nLastSeen = nWalletDBUpdated;
            nLastWalletUpdate = GetTime();
        }

        if (nLastFlushed != nWalletDBUpdated && GetTime() - nLastWalletUpdate >= 2) {
            // Does not wait for a busy lock. nLastFlushed stays as it was, so the next round half
            // a second later tries again.
            TRY_LOCK(bitdb.cs_db, lockDb);
            if (lockDb) {
                // Counts the users of every file in the environment, not only the wallet, so any
                // open database puts the flush off.
                int nRefCount = 0;
                for (const std::map<std::string, int>::value_type& item : bitdb.mapFileUseCount)
                    nRefCount += item.second;

                if (nRefCount == 0) {
                    // Lets a request to stop the thread take effect before the flush begins.
                    boost::this_thread::interruption_point();
                    std::map<std::string, int>::iterator mi = bitdb.mapFileUseCount.find(strFile);
                    // The entry may be gone because BackupWallet has already closed and
                    // checkpointed the file.
                    if (mi != bitdb.mapFileUseCount.end()) {
                        OutputDebugStringF("Flushing wallet.dat\n");
                        // Taken before the work, so that a change counted during the flush still
                        // leads to another one.
                        nLastFlushed = nWalletDBUpdated;
                        int64 nStart = GetTimeMillis();

                        bitdb.CloseDb(strFile);
                        bitdb.CheckpointLSN(strFile);
                        bitdb.mapFileUseCount.erase(mi++);
                        OutputDebugStringF("Flushed wallet.dat %lldms\n", (long long)(GetTimeMillis() - nStart));
                    }
                }
            }
        }
    }
}
