/*
 * Sets up wallets on database files in per-test directories, reads and writes their raw records,
 * and places transactions for them on a synthetic chain. The fixtures build in layers (node state,
 * database environment, wallet, chain) and are taken down in reverse, because a wallet needs its
 * environment and the chain helper refers to the wallet. They share the process-wide bitdb, so a
 * file must have no open handle when it is detached or the environment is shut.
 */
#include "test/common/wallet.h"

#include "chain/coins.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "crypto/hash.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/util.h"
#include "test/common/chain.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fs = boost::filesystem;

namespace {

// The count runs through the whole process, so each call names a new directory: wallet1, then
// wallet2. The caller creates it.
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
    // Shut before the data directory moves, so that bitdb next opens in the new one and keeps no
    // file of an earlier test.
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
    // An environment still open after this flush means that a handle was left in use. That fails
    // the test, but everything is then closed by force, so the next test can open afresh.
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
    // A failed ASSERT leaves just this function: the caller goes on, with the file still
    // registered.
    ASSERT_EQ(it->second, 0) << strFile << " is in use";
    // Order matters: the handle is closed, the checkpoint brings logged changes into the file, and
    // after that the file is forgotten.
    bitdb.CloseDb(strFile);
    bitdb.CheckpointLSN(strFile);
    bitdb.mapFileUseCount.erase(strFile);
}

std::vector<RawRecord> RawRecords(const std::string& strFile)
{
    std::vector<RawRecord> vRecords;
    {
        // The inner scope ends this handle before DetachWalletFile, which needs a use count of 0.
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
    // CFlatData writes the bare bytes; a vector would be stored with its length in front and
    // change the record.
    return db.Write(CFlatData(vchKey.data(), vchKey.data() + vchKey.size()),
                    CFlatData(vchValue.data(), vchValue.data() + vchValue.size()));
}

std::vector<RawRecord> RecordsOfKind(const std::string& strFile, const std::string& strKind)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << strKind;
    // A string is serialized with its length first, so "pool" gives the prefix 04706f6f6c. The
    // length also keeps a kind from matching a longer one: "key" starts with 03, "keymeta" with
    // 07.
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
        // The rest of the key is the index, low byte first. In key order 256 (0001...) thus
        // precedes 1 (0100...); the set puts them in numeric order.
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
        // Opening with "cr+" creates the file, and the scope closes the handle before the wallet
        // is made.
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

// Puts back CalibrationMillis itself, not a saved value, so of two overlapping clocks the first to
// go ends the standstill for both.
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
    // The wallet goes first, since ShutWalletEnv fails the test over a file still in use.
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
    // The prefix is matched anywhere in the text, so a timestamp may stand before it. It must not
    // be empty, or the position would never move on.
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

TestWalletChain::TestWalletChain(CWallet& walletIn, int nLength) : chain(nLength), tip(chain.Tip()), wallet(walletIn) {}

TestWalletChain::~TestWalletChain()
{
    // This body runs before the members are destroyed, so the pool is emptied while the coin set
    // and chain still stand.
    mempool.clear();
}

CBlockIndex* TestWalletChain::AtDepth(int nDepth) const
{
    // With 120 entries the tip has height 119, so depth 1 gives 119 and depth 120 gives 0. Depths
    // 0 and 121 throw std::out_of_range.
    return chain[chain.Tip()->nHeight - nDepth + 1];
}

std::vector<CWalletTx*> TestWalletChain::Confirm(const std::vector<CTransaction>& vtx, int nDepth)
{
    return Place(vtx, nDepth, false);
}

std::vector<CWalletTx*> TestWalletChain::Load(const std::vector<CTransaction>& vtx, int nDepth)
{
    return Place(vtx, nDepth, true);
}

// Appends to the entry's block, rebuilds its merkle tree and then walks the whole block, as a new
// root makes the older branches stale. With A placed alone, its branch is empty; placing B gives B
// index 1 and branch {A}, and A's branch becomes {B}. The returned pointers last as long as the
// wallet keeps the entries, since a std::map does not move its nodes.
std::vector<CWalletTx*> TestWalletChain::Place(const std::vector<CTransaction>& vtx, int nDepth, bool fLoad)
{
    CBlockIndex* pindex = AtDepth(nDepth);
    CBlock& block = mapBlocks[pindex->nHeight];
    const size_t nFirstNew = block.vtx.size();
    block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
    pindex->hashMerkleRoot = block.BuildMerkleTree();

    std::vector<CWalletTx*> vwtx;
    vwtx.reserve(vtx.size());
    LOCK2(cs_main, wallet.cs_wallet);
    for (size_t i = 0; i < block.vtx.size(); i++) {
        const uint256& hash = block.vMerkleTree[i];
        if (i < nFirstNew) {
            // The root moved: an earlier transaction of the entry follows.
            std::map<uint256, CWalletTx>::iterator mi = wallet.mapWallet.find(hash);
            if (mi != wallet.mapWallet.end())
                mi->second.vBranch = block.GetTxBranch((int)i);
            continue;
        }
        tip.View().SetCoins(hash, CCoins(block.vtx[i], pindex->nHeight));
        CWalletTx wtx(&wallet, block.vtx[i]);
        wtx.hashOfBlock = pindex->GetBlockHash();
        wtx.vBranch = block.GetTxBranch((int)i);
        wtx.nTxIndex = (int)i;
        if (fLoad) {
            wtx.nTimeReceived = wtx.nTimeSmart = pindex->nTime;
            wtx.nOrderPos = wallet.nOrderPosNext++;
            vwtx.push_back(&wallet.mapWallet.insert(std::make_pair(hash, wtx)).first->second);
        } else {
            EXPECT_TRUE(wallet.AddToWallet(wtx));
            vwtx.push_back(&wallet.mapWallet[hash]);
        }
    }
    return vwtx;
}

CWalletTx& TestWalletChain::Receive(const CScript& scriptPubKey, const std::vector<int64>& vValues, int nDepth)
{
    static uint64 nLastInput = 0;
    CTransaction tx;
    // The counter lasts for the process, so repeated calls with equal values still give different
    // transaction hashes.
    const uint64 nInput = ++nLastInput;
    // A hash no fund of TestCoinsTip uses.
    tx.vin.push_back(CTxIn(COutPoint(HashData(&nInput, sizeof(nInput)), 3)));
    for (int64 nValue : vValues)
        tx.vout.push_back(CTxOut(nValue, scriptPubKey));
    if (nDepth >= 1)
        return *Confirm({tx}, nDepth).front();

    // A depth of -1 gets here too and skips the pool, so just the wallet knows the transaction.
    if (nDepth == 0)
        AddToPool(tx);
    CWalletTx wtx(&wallet, tx);
    LOCK2(cs_main, wallet.cs_wallet);
    EXPECT_TRUE(wallet.AddToWallet(wtx));
    return wallet.mapWallet[tx.GetHash()];
}

CWalletTx& TestWalletChain::ReceiveCoinbase(const CScript& scriptPubKey, int64 nValue, int nDepth)
{
    static uint64 nLastCoinbase = 0;
    const uint64 nTag = ++nLastCoinbase;
    CTransaction tx;
    tx.vin.resize(1);
    // Each coinbase distinct by its script.
    tx.vin[0].scriptSig << std::vector<unsigned char>((const unsigned char*)&nTag, (const unsigned char*)(&nTag + 1));
    tx.vout.push_back(CTxOut(nValue, scriptPubKey));
    return *Confirm({tx}, nDepth).front();
}

void TestWalletChain::AddToPool(const CTransaction& tx)
{
    LOCK(mempool.cs);
    mempool.addUnchecked(tx.GetHash(), tx);
}

CScript NewKeyScript(CWallet& wallet)
{
    CScript script;
    LOCK(wallet.cs_wallet);
    script.SetDestination(wallet.GenerateNewKey().GetID());
    return script;
}

void WalletChainTest::SetUp()
{
    FileWalletTest::SetUp();
    pchain.reset(new TestWalletChain(*pwallet));
}

void WalletChainTest::TearDown()
{
    pchain.reset();
    FileWalletTest::TearDown();
}

void FixtureWalletTest::SetUp()
{
    FileWalletTest::SetUp();
    fLogTimestamps = false;
    pnodechain.reset(new TestNodeChain());
    std::vector<std::string> vLabels;
    for (int h = 1; h <= 12; h++)
        vLabels.push_back(strprintf("main%d", h));
    // Parents come first in the list, so each block can connect in turn. The wallet is not
    // registered, so it records none of their transactions.
    EXPECT_TRUE(pnodechain->ImportBytes(FixtureRecords(vLabels)));
    EXPECT_EQ(TipLabel(), "main12");
    for (int n = 0; n < FixtureKeyCount(); n++) {
        const CKey key = FixtureKey(n);
        EXPECT_TRUE(pwallet->AddKeyPubKey(key, key.GetPubKey()));
    }
}

void FixtureWalletTest::TearDown()
{
    // Comes before the wallet is destroyed, so that the chain keeps no pointer to a freed object.
    UnregisterWallet(pwallet.get());
    pnodechain.reset();
    FileWalletTest::TearDown();
}

CScript FixtureWalletTest::FixtureScript(int n)
{
    CScript script;
    script.SetDestination(FixtureKey(n).GetPubKey().GetID());
    return script;
}

TxSignalRecorder::TxSignalRecorder(CWallet& wallet)
{
    // The callback captures this, so the recorder must stay in place. conn is declared last and so
    // destroyed first, disconnecting before vSignals and onSignal go.
    conn = wallet.NotifyTransactionChanged.connect([this](CWallet*, const uint256& hash, ChangeType status) {
        vSignals.push_back(Signal(hash, status));
        if (onSignal)
            onSignal(hash, status);
    });
}

std::string ThrownText(const std::function<void()>& f)
{
    // Exceptions of other types, such as std::logic_error, pass through to the test; an empty
    // message looks like no exception.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

void PrintTo(const CDestination& dest, std::ostream* os)
{
    // Given a pointer, boost::get returns null for another alternative instead of throwing, so it
    // serves as the type test.
    if (boost::get<CNoDestination>(&dest) != nullptr)
        *os << "(none)";
    else
        *os << CVantrelAddress(dest).ToString();
}
