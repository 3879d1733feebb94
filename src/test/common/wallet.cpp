#include "test/common/wallet.h"

#include "script/script.h"
#include "support/util.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fs = boost::filesystem;

namespace {

fs::path FreshWalletDir()
{
    static unsigned int nDirs = 0;
    return fs::path(TestHomeDir()) / strprintf("wallet%u", ++nDirs);
}

std::vector<unsigned char> BytesOf(const CDataStream& ss)
{
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

} // namespace

void WalletEnvTest::SetUp()
{
    NodeStateTest::SetUp();
    ShutWalletEnv();
    pathDataDir = FreshWalletDir();
    // The log opens where the first line goes: keep it in TestDataDir.
    OutputDebugStringF("Test wallet in %s\n", pathDataDir.string().c_str());
    fs::create_directories(pathDataDir);
    ForceSetArg("-datadir", pathDataDir.string());
    ClearDatadirCache();
}

void WalletEnvTest::TearDown()
{
    ShutWalletEnv();
    NodeStateTest::TearDown();
}

void MockWalletEnvTest::SetUp()
{
    WalletEnvTest::SetUp();
    bitdb.MakeMock();
}

void ShutWalletEnv()
{
    LOCK(bitdb.cs_db);
    bitdb.Flush(true);
    if (bitdb.IsOpen()) {
        ADD_FAILURE() << "a wallet file is still in use";
        for (std::map<std::string, Db*>::value_type& item : bitdb.mapOpenDb)
            bitdb.CloseDb(item.first);
        bitdb.Close();
    }
    bitdb.mapFileUseCount.clear();
    bitdb.mapOpenDb.clear();
}

void DetachWalletFile(const std::string& strFile)
{
    LOCK(bitdb.cs_db);
    std::map<std::string, int>::const_iterator it = bitdb.mapFileUseCount.find(strFile);
    if (it == bitdb.mapFileUseCount.end())
        return;
    ASSERT_EQ(it->second, 0) << strFile << " is in use";
    bitdb.CloseDb(strFile);
    bitdb.CheckpointLSN(strFile);
    bitdb.mapFileUseCount.erase(strFile);
}

std::vector<RawRecord> RawRecords(const std::string& strFile)
{
    std::vector<RawRecord> vRecords;
    {
        CDB db(strFile.c_str(), "r");
        Dbc* pcursor = db.OpenCursor();
        EXPECT_NE(pcursor, nullptr);
        if (pcursor == nullptr)
            return vRecords;
        while (true) {
            CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
            int ret = db.ReadAtCursor(pcursor, ssKey, ssValue);
            if (ret != 0) {
                EXPECT_EQ(ret, DB_NOTFOUND);
                break;
            }
            vRecords.push_back(RawRecord(HexStr(BytesOf(ssKey)), HexStr(BytesOf(ssValue))));
        }
        pcursor->close();
    }
    DetachWalletFile(strFile);
    return vRecords;
}

std::vector<RawRecord> DumpedRecords(const std::string& strPath)
{
    // The dump tool's text, read as a salvage dump is read.
    SecureText strDump;
    FILE* pipe = popen(("db5.3_dump -s main '" + strPath + "'").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr)
        return std::vector<RawRecord>();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        strDump.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << strPath;
    std::vector<CDBEnv::KeyValPair> vPairs;
    CDBEnv::ParseSalvageDump(strDump, vPairs);
    std::vector<RawRecord> vRecords;
    for (const CDBEnv::KeyValPair& pair : vPairs)
        vRecords.push_back(RawRecord(HexStr(pair.first.begin(), pair.first.end()), HexStr(pair.second.begin(), pair.second.end())));
    return vRecords;
}

bool WriteRawRecord(const std::string& strFile, const std::string& strKeyHex, const std::string& strValueHex)
{
    std::vector<unsigned char> vchKey = ParseHex(strKeyHex);
    std::vector<unsigned char> vchValue = ParseHex(strValueHex);
    CDB db(strFile.c_str(), "cr+");
    return db.Write(CFlatData(vchKey.data(), vchKey.data() + vchKey.size()),
                    CFlatData(vchValue.data(), vchValue.data() + vchValue.size()));
}

std::vector<RawRecord> RecordsOfKind(const std::string& strFile, const std::string& strKind)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << strKind;
    const std::string strPrefix = HexStr(BytesOf(ss));
    std::vector<RawRecord> vRecords;
    for (const RawRecord& record : RawRecords(strFile)) {
        if (record.first.compare(0, strPrefix.size(), strPrefix) == 0)
            vRecords.push_back(RawRecord(record.first.substr(strPrefix.size()), record.second));
    }
    return vRecords;
}

std::set<int64> StoredPoolIndexes(const std::string& strFile)
{
    std::set<int64> setIndexes;
    for (const RawRecord& record : RecordsOfKind(strFile, "pool")) {
        std::vector<unsigned char> vch = ParseHex(record.first);
        CDataStream ss((const char*)vch.data(), (const char*)vch.data() + vch.size(), STREAM_DISK, CLIENT_VERSION_NUMBER);
        int64 nIndex;
        ss >> nIndex;
        setIndexes.insert(nIndex);
    }
    return setIndexes;
}

std::unique_ptr<CWallet> NewFileWallet(const std::string& strFile)
{
    {
        CWalletDB walletdb(strFile, "cr+");
    }
    return std::unique_ptr<CWallet>(new CWallet(strFile));
}

namespace {

int64 StillMillis()
{
    return 0;
}

} // namespace

StillCalibrationClock::StillCalibrationClock()
{
    pfnCalibrationMillis = StillMillis;
}

StillCalibrationClock::~StillCalibrationClock()
{
    pfnCalibrationMillis = CalibrationMillis;
}

void FileWalletTest::SetUp()
{
    WalletEnvTest::SetUp();
    ForceSetArg("-keypool", "5");
    pwallet = NewFileWallet(strFile);
}

void FileWalletTest::TearDown()
{
    pwallet.reset();
    WalletEnvTest::TearDown();
}

std::vector<std::vector<unsigned char> > FileWalletTest::Secrets() const
{
    std::set<CKeyID> setKeys;
    pwallet->GetKeys(setKeys);
    std::vector<std::vector<unsigned char> > vSecrets;
    for (const CKeyID& keyID : setKeys) {
        CKey key;
        EXPECT_TRUE(pwallet->GetKey(keyID, key));
        vSecrets.push_back(std::vector<unsigned char>(key.begin(), key.end()));
    }
    return vSecrets;
}

std::vector<int64> LoggedIndexes(const std::string& strLog, const std::string& strPrefix)
{
    std::vector<int64> vIndexes;
    size_t nPos = 0;
    while ((nPos = strLog.find(strPrefix, nPos)) != std::string::npos) {
        nPos += strPrefix.size();
        vIndexes.push_back(strtoll(strLog.c_str() + nPos, nullptr, 10));
    }
    return vIndexes;
}

CTransaction ThreeOutputTx()
{
    CTransaction tx;
    tx.vin.push_back(CTxIn(RepeatedHash(0xaa), 1, CScript() << OP_1));
    for (int64 nValue : {1000, 2000, 3000})
        tx.vout.push_back(CTxOut(nValue, CScript() << OP_1));
    return tx;
}
