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

#include <memory>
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

// The indexes of the log lines that start with strPrefix followed by a
// number ("keypool reserve "), in order.
std::vector<int64> LoggedIndexes(const std::string& strLog, const std::string& strPrefix);

// Version 1, lock time 0; one input spending output 1 of RepeatedHash(0xaa)
// with the script OP_1, three outputs of 1000, 2000 and 3000 base units to
// OP_1.
CTransaction ThreeOutputTx();

#endif
