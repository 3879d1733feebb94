#include "test/common/wallet.h"

#include "script/script.h"
#include "support/util.h"
#include "wallet/db.h"

#include <boost/filesystem.hpp>

#include <cstdio>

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

CTransaction ThreeOutputTx()
{
    CTransaction tx;
    tx.vin.push_back(CTxIn(RepeatedHash(0xaa), 1, CScript() << OP_1));
    for (int64 nValue : {1000, 2000, 3000})
        tx.vout.push_back(CTxOut(nValue, CScript() << OP_1));
    return tx;
}
