// Shared fixtures of the test suite.
#ifndef QUILLMARK_TEST_COMMON_TEST_QUILLMARK_H
#define QUILLMARK_TEST_COMMON_TEST_QUILLMARK_H

#include "chain/blockindex.h"
#include "chain/coins.h"
#include "chain/main.h"
#include "crypto/key.h"
#include "net/node.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "script/keystore.h"
#include "support/serialize.h"
#include "support/ui_interface.h"
#include "support/uint256.h"
#include "support/version.h"

#include <boost/signals2/connection.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A fresh temporary directory becomes HOME, with the data directory inside
// it that the options name; false when it cannot be made. Each test main
// calls it first and RemoveTestHome at its end.
bool MakeTestHome();
void RemoveTestHome();

// The temporary directory that the test main made HOME; it is removed at exit.
const std::string& TestHomeDir();
// The directory inside it that "-datadir" names from the start.
const std::string& TestDataDir();

// Leaves the option maps holding just "-datadir" (TestDataDir) and forgets
// the cached data-directory paths.
void ResetTestArgs();

// Process-wide node state back to its start: options as ResetTestArgs, no
// mock time, network-time state cleared, logging flags at their defaults.
void ResetNodeState();

// The hex text repeated n times.
std::string HexRepeat(const std::string& strHex, int n);

// A hash of 32 equal bytes.
uint256 RepeatedHash(unsigned char ch);

// Polls cond every few milliseconds until it holds; false once nSeconds
// have passed, so that a fault fails the test instead of hanging it.
bool WaitFor(const std::function<bool()>& cond, int nSeconds = 60);

// Test case that starts and ends with ResetNodeState.
class NodeStateTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetNodeState(); }
    void TearDown() override { ResetNodeState(); }
};

// What the debug log in TestDataDir gained since construction.
class DebugLogTail
{
public:
    DebugLogTail();
    std::string Read() const;

private:
    std::string strPath;
    uintmax_t nStart;
};

// Records every message box the core raises while it lives, and answers
// each with a fixed reply.
class RecordingUIHandler
{
public:
    struct Message {
        std::string message;
        std::string caption;
        unsigned int style;
    };

    explicit RecordingUIHandler(bool fAnswer = false);
    ~RecordingUIHandler();

    std::vector<Message> Messages() const;
    size_t Count() const;

private:
    bool OnMessageBox(const std::string& message, const std::string& caption, unsigned int style);

    bool fAnswer;
    mutable std::mutex mutex;
    std::vector<Message> vMessages;
    boost::signals2::scoped_connection connMessageBox;
};

// A block index for tests: entries in mapBlockIndex, linked through pprev,
// the best chain also through pnextMain, with their work and transaction
// totals (one transaction per block). The first entry is the genesis entry,
// under hashGenesisBlock. While the chain lives it is the node's block index
// and best chain; the destructor frees its entries and leaves no chain.
class TestChain
{
public:
    // Heights 0 to nLength - 1 on the best chain; block h has the time
    // nTimeStart + h * nSpacing and nBits.
    explicit TestChain(int nLength, unsigned int nTimeStart = 1523777906, unsigned int nSpacing = 60,
                       unsigned int nBits = 0x1e0ffff0);
    ~TestChain();

    TestChain(const TestChain&) = delete;
    TestChain& operator=(const TestChain&) = delete;

    // The best-chain entry at nHeight.
    CBlockIndex* operator[](int nHeight) const { return vMain.at(nHeight); }
    CBlockIndex* Genesis() const { return vMain.front(); }
    CBlockIndex* Tip() const { return vMain.back(); }

    // A new entry after pprev; the best chain stays as it is.
    CBlockIndex* Add(CBlockIndex* pprev, unsigned int nTime, unsigned int nBits);
    // A new tip after the current one.
    CBlockIndex* Extend(unsigned int nTime, unsigned int nBits);
    // Makes pindex, an entry of this chain, the tip of the best chain.
    void SetBest(CBlockIndex* pindex);

private:
    std::vector<CBlockIndex*> vMain;
    std::vector<CBlockIndex*> vAll;
};

// A coins cache over an empty view that is pcoinsTip while it lives, with
// a best block (the spend height of its coins is that block's height + 1).
class TestCoinsTip
{
public:
    explicit TestCoinsTip(CBlockIndex* pindexBest);
    ~TestCoinsTip();

    TestCoinsTip(const TestCoinsTip&) = delete;
    TestCoinsTip& operator=(const TestCoinsTip&) = delete;

    CCoinsViewCache& View() { return cache; }

    // A transaction of version 1 and lock time 0 with one input of its own
    // (spending nothing that exists) and an output of each value paying to
    // scriptPubKey; its coins are stored at nHeight.
    CTransaction Fund(const CScript& scriptPubKey, const std::vector<int64>& vValues, int nHeight = 1);

private:
    CCoinsView viewEmpty;
    CCoinsViewCache cache;
    CCoinsViewCache* pcoinsTipPrev;
};

// A key in a store of its own, with its pay-to-key-hash script.
class TestSigner
{
public:
    explicit TestSigner(const CKey& keyIn);

    CBasicKeyStore keystore;
    CKey key;
    CScript scriptPubKey;

    // Signs every input of tx, each spending an output that pays
    // scriptPubKey, with HASHTYPE_ALL.
    void Sign(CTransaction& tx) const;
    // A signed transaction spending the outpoints to vout.
    CTransaction Spend(const std::vector<COutPoint>& vPrevouts, const std::vector<CTxOut>& vout) const;
};

class CAlert;
class CUnsignedAlert;

// An alert as a peer sends it: only the body's bytes and signer's signature
// over them.
CAlert SignedAlert(const CUnsignedAlert& body, const CKey& signer);

// A wallet, registered with the chain while it lives, that records what the
// chain tells it about transactions.
class RecordingWallet : public CWalletInterface
{
public:
    struct Sync {
        uint256 hash;
        CTransaction tx;
        bool fBlock;
        bool fUpdate;
        bool fFindBlock;
    };

    RecordingWallet();
    ~RecordingWallet() override;

    std::vector<Sync> vSyncs;

    bool AddToWalletIfInvolvingMe(const uint256& hashTx, const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                                  bool fFindBlock) override;
    void UpdatedTransaction(const uint256&) override {}
    void SetBestChain(const CBlockLocator&) override {}
    void PrintWallet(const CBlock&) override {}
    void ResendWalletTransactions() override {}
    bool GetTransaction(const uint256&, CWalletTx&) override { return false; }
    void Inventory(const uint256&) override {}

    // A key pool as the wallet keeps one: reservations take the smallest
    // free index, and every call takes cs_wallet as the wallet's do, so
    // that a test holding it stalls the pool's users.
    CRecursiveMutex cs_wallet;
    // Free indexes; keys by index, reserved or not.
    std::set<int64> setKeyPool;
    std::map<int64, CPubKey> mapPoolKeys;
    // What the pool's users did, in order.
    std::vector<int64> vReserved;
    std::vector<int64> vKept;
    std::vector<int64> vReturned;
    CPubKey vchDefaultKey;
    std::map<uint256, int> mapRequestCount;

    // n new keys at the next indexes (distinct 33-byte keys, not usable for
    // signing).
    void AddPoolKeys(int n);

    void ReserveKeyFromKeyPool(int64& nIndex, CPubKey& vchPubKey) override;
    void KeepKey(int64 nIndex) override;
    void ReturnKey(int64 nIndex) override;
    CPubKey GetDefaultKey() override;
    void ResetRequestCount(const uint256& hash) override;
};
// A peer connection object over one end of a socket pair; the test speaks
// for the remote peer at the other end. The node is in vNodes while the
// fixture lives (unless built without), so relays reach it, and it is
// deleted with the fixture.
class TestPeer
{
public:
    struct Message {
        std::string strCommand;
        std::string strPayload;
    };

    // An outbound node (fInbound false) has queued our "version" already.
    explicit TestPeer(const std::string& strIp = "203.0.113.7", bool fInbound = true, unsigned short nPort = 2333,
                      bool fInNodes = true);
    ~TestPeer();

    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    CNode* operator->() const { return pnode; }
    CNode* Node() const { return pnode; }
    int RemoteSocket() const { return fdRemote; }

    // The arguments serialized one after the other at a network stream
    // version (209 is what a peer uses before the handshake).
    template <typename... Args>
    static std::string Payload(int nVersion, const Args&... args)
    {
        CDataStream ss(STREAM_NETWORK, nVersion);
        ((ss << args), ...);
        return std::string(ss.begin(), ss.end());
    }
    // A whole message as the remote peer frames it: start bytes, command,
    // size and checksum worked out independently of the node's code.
    static std::string Frame(const std::string& strCommand, const std::string& strPayload);
    // A "version" payload with the fixed fields and every optional group.
    static std::string VersionPayload(int nVersion = NET_PROTOCOL_VERSION, uint64 nNonce = 0x1122334455667788ULL,
                                      int nStartingHeight = 0, const std::string& strSubVer = "/Peer:1.0/");

    // Bytes from the remote peer into the node's receive queue.
    bool Receive(const std::string& strBytes);
    // One call of ProcessMessages, with cs_vRecvMsg held as the message
    // thread holds it.
    bool ProcessMessages();
    // Frames the message, receives it and processes it (one call).
    bool Deliver(const std::string& strCommand, const std::string& strPayload = "");
    // "version" and "verack" from an up-to-date peer; what the node sent in
    // answer is read and dropped.
    void Handshake(int nStartingHeight = 0);

    // Every complete message the node sent since the last call, after
    // writing out its send backlog.
    std::vector<Message> Sent();
    // The commands of Sent().
    std::vector<std::string> SentCommands();

private:
    CNode* pnode;
    int fdRemote;
    bool fInNodes;
    std::string strPending;
};

// The fixture chain: real test-network blocks with real proof of work,
// mined by contrib/fixturechain. Heights 1 to 12 form the main branch
// (main1..main12); fork1 and fork2 leave it on main11 with one block more
// work, fork1 double-spending a transaction of main12; bad1 extends fork2
// with a coinbase that pays one base unit more than the reward allows (its
// only fault: it fails block connection) and bad2 extends bad1. The file
// holds them in that order, parent first, without the genesis block; every
// ordinary output pays one of the FixtureKey keys. Tests that import the
// blocks set fTestNet and load the block index first.
struct FixtureEntry {
    std::string strLabel;
    int nHeight;
    // "genesis" for the block at height 1.
    std::string strParent;
    uint256 hash;
    // What the block is there for.
    std::string strNote;
};

// The block file of the fixture chain: test-network records, parent first.
std::string FixtureChainPath();
// Its blocks in file order, read once; a file that disagrees with the
// generated table throws std::runtime_error.
const std::vector<CBlock>& FixtureBlocks();
// Their labels, heights and parents, in the same order.
const std::vector<FixtureEntry>& FixtureEntries();
// The block or entry of a label; std::out_of_range for an unknown label.
const CBlock& FixtureBlock(const std::string& strLabel);
const FixtureEntry& FixtureInfo(const std::string& strLabel);
// Key n (0, 1 or 2) of the fixture's outputs; key 1 has the uncompressed
// public key, the others the compressed one.
CKey FixtureKey(int n);
int FixtureKeyCount();
// The transaction of main12 that fork1 double-spends, and fork1's.
const CTransaction& FixtureConflictMainTx();
const CTransaction& FixtureConflictForkTx();

class CCoinsViewDB;
class CValidationState;

// The chain state of a node on the test network, for tests that connect
// real blocks: fresh in-memory block-tree and chain-state databases with
// pcoinsTip over them, an empty "blocks" directory and memory pool, and the
// genesis block stored and connected as on a new data directory. The
// destructor frees the index and the databases and leaves no chain.
class TestChainState
{
public:
    TestChainState();
    ~TestChainState();

    TestChainState(const TestChainState&) = delete;
    TestChainState& operator=(const TestChainState&) = delete;

    // Stores the block in the block files and indexes it, which moves the
    // best chain when it has the most work. The rules that need the parent
    // are left out; the result is AddToBlockIndex's.
    bool Add(const CBlock& block, CValidationState& state);
    bool Add(const CBlock& block);
    // Add for each fixture block from the first up to and including strLabel.
    void AddFixtureUpTo(const std::string& strLabel);

    // NULL for an unknown block.
    static CBlockIndex* Entry(const uint256& hash);
    static CBlockIndex* Entry(const std::string& strFixtureLabel);

    CCoinsViewDB& CoinsDB() { return *pcoinsdbview; }

private:
    CCoinsViewDB* pcoinsdbview;
    unsigned char pchMessageStartPrev[4];
    uint256 hashGenesisPrev;
};

#endif
