// The wallet database environment for tests, the raw records of a wallet
// file, and wallets on files of their own.
#ifndef QUILLMARK_TEST_COMMON_WALLET_H
#define QUILLMARK_TEST_COMMON_WALLET_H

#include "primitives/transaction.h"
#include "support/compat.h"
#include "support/uint256.h"
#include "test/common/test_quillmark.h"
#include "wallet/wallet.h"

#include <boost/filesystem/path.hpp>
#include <boost/signals2/connection.hpp>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A test on a data directory of its own under the test HOME (the debug log
// stays in TestDataDir), with bitdb shut at the start and at the end.
class WalletEnvTest : public NodeStateTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    boost::filesystem::path pathDataDir;

    boost::filesystem::path PathOf(const std::string& strFile) const { return pathDataDir / strFile; }
};

// The same on the in-memory environment: nothing touches the disk.
class MockWalletEnvTest : public WalletEnvTest
{
protected:
    void SetUp() override;
};

// Detaches every idle file and shuts bitdb, so that the next handle opens
// the environment afresh; no file stays registered. A file still in use
// fails the test.
void ShutWalletEnv();

// Detaches an idle file as the flush thread does, so that the file on disk
// holds every record and may be verified, salvaged or copied.
void DetachWalletFile(const std::string& strFile);

// A record as hex: key bytes, value bytes.
typedef std::pair<std::string, std::string> RawRecord;

// Every record of the file in key order, read through a handle of its own
// that is detached again afterwards.
std::vector<RawRecord> RawRecords(const std::string& strFile);
// Every record of the file at strPath as the library's own dump tool
// reads it; the file must not be in use (ShutWalletEnv). A failing tool
// fails the test.
std::vector<RawRecord> DumpedRecords(const std::string& strPath);
// Writes the bytes as they are, replacing a record with the same key.
bool WriteRawRecord(const std::string& strFile, const std::string& strKeyHex, const std::string& strValueHex);

// The records of one kind (the kind as the key starts with it), in key
// order, with the key fields after the kind.
std::vector<RawRecord> RecordsOfKind(const std::string& strFile, const std::string& strKind);
// The indexes of the file's "pool" records.
std::set<int64> StoredPoolIndexes(const std::string& strFile);

// A wallet on the new file strFile in the environment's directory, as the
// loader leaves a new one: plain, no keys, an empty pool.
std::unique_ptr<CWallet> NewFileWallet(const std::string& strFile = "wallet.dat");

// While it lives, the pass-phrase calibration reads a clock that stands
// still: every derivation costs the floor of 25000 rounds, whatever the
// machine.
class StillCalibrationClock
{
public:
    StillCalibrationClock();
    ~StillCalibrationClock();

    StillCalibrationClock(const StillCalibrationClock&) = delete;
    StillCalibrationClock& operator=(const StillCalibrationClock&) = delete;
};

// A plain wallet on "wallet.dat" in the test's data directory, with
// "-keypool" at 5 and the calibration clock standing still. The wallet goes
// before the environment is shut.
class FileWalletTest : public WalletEnvTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string strFile = "wallet.dat";
    StillCalibrationClock clock;
    std::unique_ptr<CWallet> pwallet;

    // Every private key's 32 secret bytes (the wallet must be plain or
    // unlocked).
    std::vector<std::vector<unsigned char> > Secrets() const;
};

// A synthetic main chain that holds a wallet's transactions: each entry's
// merkle root covers what was placed in it and each placed transaction
// carries its branch, so that depths count them; their coins are funded in
// the coin set (pcoinsTip) whose best block is the tip, as the memory pool's
// acceptance needs. The wallet may have a file or not; it must outlive
// nothing of this, and this does not touch it when it goes. The memory pool
// is emptied at the end.
class TestWalletChain
{
public:
    // Heights 0 to nLength - 1, the tip at nLength - 1.
    explicit TestWalletChain(CWallet& wallet, int nLength = 120);
    ~TestWalletChain();

    TestWalletChain(const TestWalletChain&) = delete;
    TestWalletChain& operator=(const TestWalletChain&) = delete;

    TestChain chain;
    TestCoinsTip tip;

    // The main-chain entry nDepth deep (1: the tip).
    CBlockIndex* AtDepth(int nDepth) const;

    // Places the transactions in the entry nDepth deep after those placed
    // there before (their branches follow the new root), funds their coins
    // at its height and adds each to the wallet with its branch. The
    // wallet's entries, in order.
    std::vector<CWalletTx*> Confirm(const std::vector<CTransaction>& vtx, int nDepth);
    // The same, but the transactions go into the wallet's map as the loader
    // puts stored records there (next order position, the block's time as
    // receive and display time), without AddToWallet: a wallet of many
    // transactions is filled in linear time.
    std::vector<CWalletTx*> Load(const std::vector<CTransaction>& vtx, int nDepth);
    // A transaction with a fresh input of its own (spending nothing that
    // exists) and an output of each value to scriptPubKey, added to the
    // wallet: nDepth blocks deep, in the memory pool only (0) or nowhere
    // (-1).
    CWalletTx& Receive(const CScript& scriptPubKey, const std::vector<int64>& vValues, int nDepth);
    // A coinbase of nValue to scriptPubKey, nDepth deep.
    CWalletTx& ReceiveCoinbase(const CScript& scriptPubKey, int64 nValue, int nDepth);
    // Into the memory pool as it is, without checks.
    static void AddToPool(const CTransaction& tx);

private:
    CWallet& wallet;
    // What each entry holds, by height.
    std::map<int, CBlock> mapBlocks;

    // Places and funds the transactions; fLoad as Load, else as Confirm.
    std::vector<CWalletTx*> Place(const std::vector<CTransaction>& vtx, int nDepth, bool fLoad);
};

// A new key of the wallet (which must be plain or unlocked) as a
// pay-to-key-hash script.
CScript NewKeyScript(CWallet& wallet);

// A plain wallet on a file (FileWalletTest) over a TestWalletChain of 120
// entries.
class WalletChainTest : public FileWalletTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TestWalletChain> pchain;

    CScript NewScript() { return NewKeyScript(*pwallet); }
};

class TestNodeChain;

// The main branch of the fixture chain (main1 to main12) imported into a
// started node chain of its own, and a plain wallet on a file (FileWalletTest)
// that holds the three FixtureKey keys and has not scanned anything. Log
// lines carry no times. The wallet is unregistered from the chain at the end
// if a test registered it.
class FixtureWalletTest : public FileWalletTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TestNodeChain> pnodechain;

    // The pay-to-key-hash script of FixtureKey(n).
    static CScript FixtureScript(int n);
};

// Every NotifyTransactionChanged of the wallet while it lives, in order.
class TxSignalRecorder
{
public:
    typedef std::pair<uint256, ChangeType> Signal;

    explicit TxSignalRecorder(CWallet& wallet);

    std::vector<Signal> vSignals;
    // Called on each signal after it is recorded, when set.
    std::function<void(const uint256&, ChangeType)> onSignal;

private:
    boost::signals2::scoped_connection conn;
};

// How a failed check shows a destination: its address, or "(none)".
void PrintTo(const CDestination& dest, std::ostream* os);

// The text of the std::runtime_error that f throws; empty when none.
std::string ThrownText(const std::function<void()>& f);

// The indexes of the log lines that start with strPrefix followed by a
// number ("keypool reserve "), in order.
std::vector<int64> LoggedIndexes(const std::string& strLog, const std::string& strPrefix);

// Version 1, lock time 0; one input spending output 1 of RepeatedHash(0xaa)
// with the script OP_1, three outputs of 1000, 2000 and 3000 base units to
// OP_1.
CTransaction ThreeOutputTx();

#endif
