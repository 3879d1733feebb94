#include "wallet/walletdb.h"

#include "support/util.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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
    explicit CCursorCloser(Dbc* pcursorIn) : pcursor(pcursorIn) {}
    ~CCursorCloser() { pcursor->close(); }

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
    std::string strTemp = pathDest.string() + ".XXXXXX";
    std::vector<char> vchTemp(strTemp.begin(), strTemp.end());
    vchTemp.push_back('\0');
    // mkstemp creates the file with mode 0600, whatever the umask.
    const int fdOut = mkstemp(vchTemp.data());
    if (fdOut < 0) {
        const std::string strError = strerror(errno);
        close(fdIn);
        return strError;
    }
    strTemp = vchTemp.data();

    std::string strError;
    std::vector<char> vchBuf(1 << 16);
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
    if (strError.empty() && fsync(fdOut) != 0)
        strError = strerror(errno);
    if (close(fdOut) != 0 && strError.empty())
        strError = strerror(errno);
    close(fdIn);
    if (strError.empty() && rename(strTemp.c_str(), pathDest.string().c_str()) != 0)
        strError = strerror(errno);
    if (!strError.empty())
        unlink(strTemp.c_str());
    return strError;
}

} // namespace

bool BackupWallet(const CWallet& wallet, const std::string& strDest)
{
    namespace fs = boost::filesystem;
    if (!wallet.fHasFile)
        return false;
    const std::string& strFile = wallet.strWalletFileName;
    while (true) {
        {
            LOCK(bitdb.cs_db);
            if (!bitdb.mapFileUseCount.count(strFile) || bitdb.mapFileUseCount[strFile] == 0) {
                // The file on disk must hold every record, not the log.
                bitdb.CloseDb(strFile);
                bitdb.CheckpointLSN(strFile);
                bitdb.mapFileUseCount.erase(strFile);

                const fs::path pathSrc = GetDataDir() / strFile;
                fs::path pathDest(strDest);
                std::string strError;
                try {
                    if (fs::is_directory(pathDest))
                        pathDest /= strFile;
                    // Copying the file onto itself would replace it by a
                    // temporary file that is then removed.
                    if (fs::exists(pathDest) && fs::equivalent(pathSrc, pathDest))
                        strError = "destination is the wallet file";
                } catch (const fs::filesystem_error& e) {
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
    if (!Write(std::make_pair(std::string("ckey"), vchPubKey), vchCryptedSecret, false))
        return false;
    if (fEraseUnencryptedKey) {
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
    return Write(std::string("defaultkey"), vchPubKey);
}

bool CWalletDB::ReadPool(int64 nPool, CKeyPool& keypool)
{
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
    account.SetNull();
    return Read(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccount(const std::string& strAccount, const CAccount& account)
{
    return Write(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccountingEntry(uint64 nAccEntryNum, const CAccountingEntry& acentry)
{
    if (!IsStorableComment(acentry))
        return error("CWalletDB::WriteAccountingEntry() : comment holds a NUL byte");
    return Write(std::make_tuple(std::string("acentry"), acentry.strAccount, nAccEntryNum), acentry);
}

bool CWalletDB::WriteAccountingEntry(const CAccountingEntry& acentry)
{
    if (!IsStorableComment(acentry))
        return error("CWalletDB::WriteAccountingEntry() : comment holds a NUL byte");
    return WriteAccountingEntry(++nAccountingEntryNumber, acentry);
}

int64 CWalletDB::GetAccountCreditDebit(const std::string& strAccount)
{
    std::list<CAccountingEntry> entries;
    ListAccountCreditDebit(strAccount, entries);

    int64 nCreditDebit = 0;
    for (const CAccountingEntry& entry : entries)
        nCreditDebit += entry.nCreditDebit;
    return nCreditDebit;
}

void CWalletDB::ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& entries)
{
    const bool fAllAccounts = (strAccount == "*");

    Dbc* pcursor = OpenCursor();
    if (!pcursor)
        throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : cannot create DB cursor");
    CCursorCloser closer(pcursor);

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
        if (strType != "acentry")
            break;
        CAccountingEntry acentry;
        ssKey >> acentry.strAccount;
        if (!fAllAccounts && acentry.strAccount != strAccount)
            break;

        ssValue >> acentry;
        ssKey >> acentry.nEntryNumber;
        entries.push_back(acentry);
    }
}
