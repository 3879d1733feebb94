/*
 * Support code for the node's tests: it resets global node state, builds block chains and coins in
 * memory or on disk, and stands in for wallets, message boxes and remote peers. MakeTestHome has
 * to run first, because the argument reset, the log reader and the on-disk chain work inside the
 * directory it creates. Many helpers change globals such as mapBlockIndex, pcoinsTip or vNodes in
 * their constructor and undo that in their destructor, so their lifetime bounds what a test sees.
 * TestPeer passes framed bytes through the node's own receive and send code over a socket pair.
 * The fixture functions load a block file once, check it against a compiled table and hand out
 * references that stay valid.
 */
#include "test/common/test_quillmark.h"

#include "chain/load.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "crypto/hash.h"
#include "net/alert.h"
#include "net/messages.h"
#include "net/protocol.h"
#include "script/sign.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/chain_close.h"
#include "test/common/fixture_chain_data.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both paths are filled by MakeTestHome and are empty before it.
std::string strTestHome;
std::string strTestDataDir;

} // namespace

const std::string& TestHomeDir()
{
    return strTestHome;
}

const std::string& TestDataDir()
{
    return strTestDataDir;
}

// Leaves -datadir as the single argument. The cached path has to go too, or a directory worked out
// from the old arguments would stay in use.
void ResetTestArgs()
{
    {
        LOCK(cs_args);
        mapArgs.clear();
        mapMultiArgs.clear();
        mapArgs["-datadir"] = strTestDataDir;
    }
    ClearDatadirCache();
}

// TestChainState sets fTestNet and its destructor leaves it set, so this call is what brings the
// flag back to false. The -txindex argument which that class forces is dropped here as well,
// through ResetTestArgs.
void ResetNodeState()
{
    ResetTestArgs();
    SetMockTime(0);
    ResetTimeData();
    fDebug = false;
    fDebugNet = false;
    fPrintToConsole = false;
    fPrintToDebugger = false;
    fLogTimestamps = true;
    fTestNet = false;
}

// HexRepeat("ab", 3) gives "ababab", and n of 0 gives an empty string. n must not be negative,
// since it takes part in an unsigned size for reserve.
std::string HexRepeat(const std::string& strHex, int n)
{
    std::string str;
    str.reserve(strHex.size() * n);
    for (int i = 0; i < n; i++)
        str += strHex;
    return str;
}

// All 32 bytes are equal, so the value reads the same in either byte order.
uint256 RepeatedHash(unsigned char ch)
{
    uint256 hash;
    std::memset(hash.begin(), ch, 32);
    return hash;
}

// The condition is tested before the clock, so it runs at least once even with nSeconds of 0, and
// once more after the last sleep. The steady clock keeps the limit independent of mock time and of
// changes to the system time.
bool WaitFor(const std::function<bool()>& cond, int nSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Remembers the current end of the log, so that Read returns just what is written later. If the
// log does not exist yet, nStart stays 0 and Read returns the file from its beginning.
DebugLogTail::DebugLogTail() : strPath(strTestDataDir + "/debug.log"), nStart(0)
{
    boost::system::error_code ec;
    uintmax_t n = boost::filesystem::file_size(strPath, ec);
    if (!ec)
        nStart = n;
}

// Opens the file anew and does not move nStart, so a later call returns the earlier text again
// plus whatever was added.
std::string DebugLogTail::Read() const
{
    std::ifstream file(strPath, std::ios::binary);
    file.seekg(nStart);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// The slot captures this, so the connection must not outlive the handler, and the handler must
// stay at its address while connected.
RecordingUIHandler::RecordingUIHandler(bool fAnswerIn) : fAnswer(fAnswerIn)
{
    connMessageBox = uiInterface.ThreadSafeMessageBox.connect(
        [this](const std::string& message, const std::string& caption, unsigned int style) {
            return OnMessageBox(message, caption, style);
        });
}

RecordingUIHandler::~RecordingUIHandler() {}

// The mutex lets a box be raised on one thread while the test reads on another. The caller gets
// the fixed fAnswer whatever the message says.
bool RecordingUIHandler::OnMessageBox(const std::string& message, const std::string& caption, unsigned int style)
{
    std::lock_guard<std::mutex> lock(mutex);
    vMessages.push_back(Message{message, caption, style});
    return fAnswer;
}

// Returns a copy made under the lock, so the caller can walk it while new messages arrive.
std::vector<RecordingUIHandler::Message> RecordingUIHandler::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return vMessages;
}

size_t RecordingUIHandler::Count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return vMessages.size();
}

// Heights run from 0 to nLength - 1: a length of 3 with start 1000 and spacing 600 gives times
// 1000, 1600 and 2200. nLength must be at least 1, because SetBest reads the last entry. Only one
// chain can live at a time, since the first entry takes hashGenesisBlock as its key in the shared
// index.
TestChain::TestChain(int nLength, unsigned int nTimeStart, unsigned int nSpacing, unsigned int nBits)
{
    EXPECT_GE(nLength, 1);
    EXPECT_EQ(mapBlockIndex.count(hashGenesisBlock), 0u) << "another TestChain is alive";
    CBlockIndex* pindex = nullptr;
    for (int h = 0; h < nLength; h++)
        pindex = Add(pindex, nTimeStart + (unsigned int)h * nSpacing, nBits);
    SetBest(pindex);
}

// vAll also holds entries off the main chain, so side branches are freed too. Each hash is read
// for the map erase before its entry is deleted, and the globals are reset so that none keeps a
// pointer to a freed entry.
TestChain::~TestChain()
{
    for (CBlockIndex* pindex : vAll) {
        mapBlockIndex.erase(pindex->GetBlockHash());
        delete pindex;
    }
    pindexGenesisBlock = nullptr;
    pindexBest = nullptr;
    hashBestChain = 0;
    nBestHeight = -1;
    nBestChainWork = 0;
    pblockindexFBBHLast = nullptr;
}

// Links a new entry under pprev without moving the tip, which lets a test grow a side branch and
// switch to it later with SetBest. A null pprev makes the genesis entry.
CBlockIndex* TestChain::Add(CBlockIndex* pprev, unsigned int nTime, unsigned int nBits)
{
    // Synthetic hashes: small numbers no real block hash comes near.
    static uint64 nLastHash = 0;
    // The counter is static, so hashes do not repeat between chains built one after another in the
    // same process.
    uint256 hash = pprev == nullptr ? hashGenesisBlock : uint256(++nLastHash);
    CBlockIndex* pindex = InsertBlockIndex(hash);
    vAll.push_back(pindex);
    pindex->pprev = pprev;
    pindex->nHeight = pprev == nullptr ? 0 : pprev->nHeight + 1;
    pindex->nVersion = 1;
    pindex->nTime = nTime;
    pindex->nBits = nBits;
    pindex->nTxCount = 1;
    // With one transaction per block this equals the height plus one: the entry at height 2 has 3.
    pindex->nChainTxCount = (pprev == nullptr ? 0 : pprev->nChainTxCount) + 1;
    // Work adds up along the parent links, so two branches can be compared by the nTotalWork of
    // their tips.
    pindex->nTotalWork = (pprev == nullptr ? uint256(0) : pprev->nTotalWork) + pindex->GetBlockWork().getuint256();
    pindex->nStatusBits = BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA;
    return pindex;
}

CBlockIndex* TestChain::Extend(unsigned int nTime, unsigned int nBits)
{
    CBlockIndex* pindex = Add(Tip(), nTime, nBits);
    SetBest(pindex);
    return pindex;
}

// Makes pindex the tip of the main chain, whether it extends the old one, forks from it or lies
// below its tip.
void TestChain::SetBest(CBlockIndex* pindex)
{
    // The old links must be cleared while vMain still lists the old chain. Going from G-A-B to a
    // tip D whose parent is G, A would otherwise keep pointing to B although neither is on the
    // main chain.
    for (CBlockIndex* p : vMain)
        p->pnextMain = nullptr;
    vMain.assign(pindex->nHeight + 1, nullptr);
    // Walking back from the tip fills every slot, since each height is its parent's plus one and
    // the genesis entry has height 0.
    for (CBlockIndex* p = pindex; p != nullptr; p = p->pprev)
        vMain[p->nHeight] = p;
    for (size_t h = 0; h + 1 < vMain.size(); h++)
        vMain[h]->pnextMain = vMain[h + 1];
    pindexGenesisBlock = vMain.front();
    pindexBest = pindex;
    hashBestChain = pindex->GetBlockHash();
    nBestHeight = pindex->nHeight;
    nBestChainWork = pindex->nTotalWork;
    pblockindexFBBHLast = nullptr;
}

// Puts this cache in place of the global coins view and keeps the previous pointer. Nested
// instances must therefore be destroyed in reverse order of creation.
TestCoinsTip::TestCoinsTip(CBlockIndex* pindexBest) : cache(viewEmpty), pcoinsTipPrev(pcoinsTip)
{
    cache.SetBestBlock(pindexBest);
    pcoinsTip = &cache;
}

TestCoinsTip::~TestCoinsTip()
{
    pcoinsTip = pcoinsTipPrev;
}

// Output i gets vValues[i], and a test spends it through the returned transaction's hash and that
// index. The coins are put straight into the cache: the input refers to a made-up transaction, and
// nothing is signed or stored in a block.
CTransaction TestCoinsTip::Fund(const CScript& scriptPubKey, const std::vector<int64>& vValues, int nHeight)
{
    // A fresh input makes every funding transaction distinct.
    static uint64 nLastFund = 0;
    CTransaction tx;
    tx.vin.push_back(CTxIn(COutPoint(uint256(++nLastFund), 0)));
    for (int64 nValue : vValues)
        tx.vout.push_back(CTxOut(nValue, scriptPubKey));
    cache.SetCoins(tx.GetHash(), CCoins(tx, nHeight));
    return tx;
}

// scriptPubKey pays to the hash of this key, and Sign assumes that each input spends an output
// with exactly that script.
TestSigner::TestSigner(const CKey& keyIn) : key(keyIn)
{
    keystore.AddKey(key);
    scriptPubKey.SetDestination(key.GetPubKey().GetID());
}

// Inputs and outputs are all in place before Sign, because a signature of type HASHTYPE_ALL covers
// them. A test that changes either afterwards has to call Sign again.
CTransaction TestSigner::Spend(const std::vector<COutPoint>& vPrevouts, const std::vector<CTxOut>& vout) const
{
    CTransaction tx;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.push_back(CTxIn(prevout));
    tx.vout = vout;
    Sign(tx);
    return tx;
}

void TestSigner::Sign(CTransaction& tx) const
{
    for (unsigned int i = 0; i < tx.vin.size(); i++)
        EXPECT_TRUE(SignSignature(keystore, scriptPubKey, tx, i, HASHTYPE_ALL)) << "input " << i;
}

// The signature is made over the serialized body, so vchMessage is filled before the hash is
// taken. Only vchMessage and vchSig are set here; the other fields of the returned alert are not
// copied from body.
CAlert SignedAlert(const CUnsignedAlert& body, const CKey& signer)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << body;
    CAlert alert;
    alert.vchMessage.assign(ss.begin(), ss.end());
    EXPECT_TRUE(signer.Sign(alert.GetHash(), alert.vchSig));
    return alert;
}

// Registration lasts as long as the object, so it must stay at its address and be destroyed before
// a test expects no more callbacks.
RecordingWallet::RecordingWallet()
{
    RegisterWallet(this);
}

RecordingWallet::~RecordingWallet()
{
    UnregisterWallet(this);
}

// Records each transaction without asking whether it concerns the wallet. The block is reduced to
// a flag, so no pointer to it is kept beyond the call.
bool RecordingWallet::AddToWalletIfInvolvingMe(const uint256& hashTx, const CTransaction& tx, const CBlock* pblock,
                                               bool fUpdate, bool fFindBlock)
{
    vSyncs.push_back(Sync{hashTx, tx, pblock != nullptr, fUpdate, fFindBlock});
    return true;
}

// Numbering goes on from the highest index ever made, because mapPoolKeys keeps reserved keys.
// Three keys in an empty pool get 1, 2 and 3; after 1 is reserved, the next new key is 4.
void RecordingWallet::AddPoolKeys(int n)
{
    LOCK(cs_wallet);
    int64 nIndex = mapPoolKeys.empty() ? 0 : mapPoolKeys.rbegin()->first;
    for (int i = 0; i < n; i++) {
        ++nIndex;
        // The first byte is the prefix of a compressed public key and the other 32 come from
        // hashing the index, so the same index yields the same key in every run. No private key
        // goes with it.
        unsigned char vch[33] = {0x02};
        const uint256 hash = HashData(&nIndex, sizeof(nIndex));
        memcpy(vch + 1, hash.begin(), 32);
        mapPoolKeys[nIndex] = CPubKey(vch, vch + sizeof(vch));
        setKeyPool.insert(nIndex);
    }
}

// Hands out the lowest free index. An empty pool is reported by an index of -1 and a
// default-constructed key, and then nothing is added to vReserved.
void RecordingWallet::ReserveKeyFromKeyPool(int64& nIndex, CPubKey& vchPubKey)
{
    LOCK(cs_wallet);
    nIndex = -1;
    vchPubKey = CPubKey();
    if (setKeyPool.empty())
        return;
    nIndex = *setKeyPool.begin();
    setKeyPool.erase(setKeyPool.begin());
    vchPubKey = mapPoolKeys[nIndex];
    vReserved.push_back(nIndex);
}

// The pool needs no change here, since reserving already took the index out of it.
void RecordingWallet::KeepKey(int64 nIndex)
{
    LOCK(cs_wallet);
    vKept.push_back(nIndex);
}

// The key itself never left mapPoolKeys, so putting the index back is enough. If it is the lowest
// in the set, it is the next one reserved.
void RecordingWallet::ReturnKey(int64 nIndex)
{
    LOCK(cs_wallet);
    setKeyPool.insert(nIndex);
    vReturned.push_back(nIndex);
}

CPubKey RecordingWallet::GetDefaultKey()
{
    LOCK(cs_wallet);
    return vchDefaultKey;
}

// Creates the entry if it is absent, so a hash present with count 0 shows that the call was made.
void RecordingWallet::ResetRequestCount(const uint256& hash)
{
    LOCK(cs_wallet);
    mapRequestCount[hash] = 0;
}

// The node's side of the pair goes to CNode and the other end stays here as fdRemote. strIp and
// nPort are only the address the node sees; no connection is made to them. The entry in vNodes
// holds its own reference, which the destructor gives back.
TestPeer::TestPeer(const std::string& strIp, bool fInbound, unsigned short nPort, bool fInNodesIn)
    : pnode(nullptr), fdRemote(-1), fInNodes(fInNodesIn)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        throw std::runtime_error("socketpair failed");
    fdRemote = sv[1];
    pnode = new CNode((SOCKET)sv[0], CAddress(CService(strIp.c_str(), nPort)), "", fInbound);
    if (fInNodes) {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode->AddRef());
    }
}

// The node leaves vNodes under its lock before it is deleted, so code that walks the list under
// that lock cannot meet a freed node.
TestPeer::~TestPeer()
{
    if (fInNodes) {
        LOCK(cs_vNodes);
        vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
        pnode->Release();
    }
    delete pnode;
    close(fdRemote);
}

// Builds the start bytes, the padded command, the size, the first four bytes of the payload's hash
// and then the payload. pchMessageStart is read on each call, so the frame follows the network
// selected at that moment.
std::string TestPeer::Frame(const std::string& strCommand, const std::string& strPayload)
{
    std::string s((const char*)pchMessageStart, 4);
    std::string strPadded = strCommand;
    // Pads a short command with zero bytes and cuts one that is longer than the field.
    strPadded.resize(CMessageHeader::COMMAND_SIZE, '\0');
    s += strPadded;
    const uint32_t nSize = (uint32_t)strPayload.size();
    // The size is written low byte first: 300, or 0x12C, becomes 2C 01 00 00.
    for (int i = 0; i < 4; i++)
        s.push_back((char)(nSize >> (8 * i)));
    const uint256 hash = Hash(strPayload.begin(), strPayload.end());
    s.append((const char*)hash.begin(), 4);
    return s + strPayload;
}

// The time comes from the node's adjusted clock, so it agrees with a node running on mock time.
std::string TestPeer::VersionPayload(int nVersion, uint64 nNonce, int nStartingHeight, const std::string& strSubVer)
{
    const CAddress addrMe(CService("198.51.100.20", 2333));
    const CAddress addrFrom(CService("198.51.100.30", 2333));
    return Payload(PEER_INIT_VERSION, nVersion, (uint64)SERVICE_NETWORK, GetAdjustedTime(), addrMe, addrFrom, nNonce,
                   strSubVer, nStartingHeight);
}

// Only queues the bytes, which may be part of a message or several; ProcessMessages acts on them.
bool TestPeer::Receive(const std::string& strBytes)
{
    LOCK(pnode->cs_vRecvMsg);
    return pnode->ReceiveMsgBytes(strBytes.data(), (unsigned int)strBytes.size());
}

bool TestPeer::ProcessMessages()
{
    LOCK(pnode->cs_vRecvMsg);
    return ::ProcessMessages(pnode);
}

// False means that either the receive step or the processing step refused the message; after a
// refusal on receipt nothing is processed.
bool TestPeer::Deliver(const std::string& strCommand, const std::string& strPayload)
{
    if (!Receive(Frame(strCommand, strPayload)))
        return false;
    return ProcessMessages();
}

// The node's replies are read and dropped at the end, so the next call to Sent returns only what
// follows the handshake.
void TestPeer::Handshake(int nStartingHeight)
{
    EXPECT_TRUE(Deliver("version", VersionPayload(NET_PROTOCOL_VERSION, 0x1122334455667788ULL, nStartingHeight)));
    EXPECT_TRUE(Deliver("verack"));
    EXPECT_TRUE(pnode->fHandshakeDone);
    Sent();
}

// Returns the complete messages sent since the last call, in order. The tail of an unfinished one
// waits in strPending for the next call.
std::vector<TestPeer::Message> TestPeer::Sent()
{
    char buf[65536];
    // A backlog larger than the socket buffer goes out in pieces: each read makes room for the
    // next write. The loop ends when a read right after a write finds nothing, and MSG_DONTWAIT
    // keeps that read from blocking.
    while (true) {
        {
            LOCK(pnode->cs_vSend);
            if (!pnode->vSendMsg.empty() && pnode->hSocket != INVALID_SOCKET)
                SocketSendData(pnode);
        }
        const ssize_t n = recv(fdRemote, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0)
            break;
        strPending.append(buf, (size_t)n);
    }

    std::vector<Message> vMessages;
    size_t nPos = 0;
    while (strPending.size() - nPos >= CMessageHeader::HEADER_SIZE) {
        const char* p = strPending.data() + nPos;
        uint32_t nSize = 0;
        // The header can start at any offset in the buffer, so the size is copied out instead of
        // being read through a cast pointer.
        std::memcpy(&nSize, p + CMessageHeader::MESSAGE_SIZE_OFFSET, 4);
        if (strPending.size() - nPos < CMessageHeader::HEADER_SIZE + (size_t)nSize)
            break;
        Message msg;
        // A command that fills its field has no zero byte at the end, so the scan is bounded by
        // the field's length.
        msg.strCommand = std::string(p + 4, strnlen(p + 4, CMessageHeader::COMMAND_SIZE));
        msg.strPayload = std::string(p + CMessageHeader::HEADER_SIZE, nSize);
        vMessages.push_back(msg);
        nPos += CMessageHeader::HEADER_SIZE + nSize;
    }
    // Parsed bytes are removed once, after the loop, since nPos counts from the start of the
    // unchanged buffer.
    strPending.erase(0, nPos);
    return vMessages;
}

std::vector<std::string> TestPeer::SentCommands()
{
    std::vector<std::string> v;
    for (const Message& msg : Sent())
        v.push_back(msg.strCommand);
    return v;
}

std::string FixtureChainPath()
{
    return std::string(QM_TEST_DATA_DIR) + "/fixture_chain.dat";
}

// The order of the table matters: ReadFixtureBlocks compares the blocks in the file with it
// position by position.
const std::vector<FixtureEntry>& FixtureEntries()
{
    static const std::vector<FixtureEntry> vEntries = [] {
        std::vector<FixtureEntry> v;
        for (const FixtureBlockRow& row : FIXTURE_BLOCK_ROWS)
            v.push_back(FixtureEntry{row.pszLabel, row.nHeight, row.pszParent, uint256(row.pszHash), row.pszNote});
        return v;
    }();
    return vEntries;
}

namespace {

// Each record is four start bytes, a size and a serialized block. Any mismatch throws, so a caller
// gets either the full set or none.
std::vector<CBlock> ReadFixtureBlocks()
{
    const std::string strPath = FixtureChainPath();
    CAutoFile file(fopen(strPath.c_str(), "rb"), STREAM_DISK, CLIENT_VERSION_NUMBER);
    if (!file)
        throw std::runtime_error("cannot open " + strPath);
    const std::vector<FixtureEntry>& vEntries = FixtureEntries();
    std::vector<CBlock> vBlocks;
    int c;
    // Reading one byte and putting it back detects the end of the file between records, so a clean
    // end is not taken for a broken header.
    while ((c = fgetc(file)) != EOF) {
        ungetc(c, file);
        unsigned char pchStart[4];
        unsigned int nSize;
        file.read((char*)pchStart, sizeof(pchStart));
        file >> nSize;
        // The size is checked before it is used to allocate the buffer.
        if (memcmp(pchStart, FIXTURE_MESSAGE_START, sizeof(pchStart)) != 0 || nSize > MAX_BLOCK_BYTES)
            throw std::runtime_error(strprintf("%s: bad record header in front of block %u", strPath.c_str(),
                                               (unsigned int)vBlocks.size()));
        // Each record holds its block exactly, nothing behind it.
        std::vector<char> vch(nSize);
        file.read(vch.data(), nSize);
        CDataStream ss(vch.data(), vch.data() + nSize, STREAM_DISK, CLIENT_VERSION_NUMBER);
        vBlocks.emplace_back();
        ss >> vBlocks.back();
        if (!ss.empty())
            throw std::runtime_error(strPath + ": a record's size exceeds its block");
        // The count is tested first, so a file with extra blocks fails here without reading past
        // the table. The first block, at count 1, is compared with entry 0.
        if (vBlocks.size() > vEntries.size() || vBlocks.back().GetHash() != vEntries[vBlocks.size() - 1].hash)
            throw std::runtime_error(strPath + ": the blocks disagree with fixture_chain_data.h; mine both again");
    }
    if (vBlocks.size() != vEntries.size())
        throw std::runtime_error(strPath + ": blocks missing");
    return vBlocks;
}

// One index serves both lists, because loading has proved that blocks and entries match in number
// and order.
size_t FixtureIndex(const std::string& strLabel)
{
    const std::vector<FixtureEntry>& vEntries = FixtureEntries();
    for (size_t i = 0; i < vEntries.size(); i++)
        if (vEntries[i].strLabel == strLabel)
            return i;
    throw std::out_of_range("no fixture block " + strLabel);
}

const CTransaction& FindFixtureTx(const uint256& txid)
{
    for (const CBlock& block : FixtureBlocks())
        for (const CTransaction& tx : block.vtx)
            if (tx.GetHash() == txid)
                return tx;
    throw std::out_of_range("no fixture transaction " + txid.GetHex());
}

} // namespace

// If reading throws, the static stays uninitialized and the next call tries again.
const std::vector<CBlock>& FixtureBlocks()
{
    static const std::vector<CBlock> vBlocks = ReadFixtureBlocks();
    return vBlocks;
}

const CBlock& FixtureBlock(const std::string& strLabel)
{
    return FixtureBlocks().at(FixtureIndex(strLabel));
}

const FixtureEntry& FixtureInfo(const std::string& strLabel)
{
    return FixtureEntries().at(FixtureIndex(strLabel));
}

CKey FixtureKey(int n)
{
    if (n < 0 || n >= FixtureKeyCount())
        throw std::out_of_range(strprintf("no fixture key %d", n));
    const FixtureKeyRow& row = FIXTURE_KEY_ROWS[n];
    const std::vector<unsigned char> vch = ParseHex(row.pszSecretHex);
    CKey key;
    key.Set(vch.begin(), vch.end(), row.fCompressed);
    return key;
}

int FixtureKeyCount()
{
    return (int)(sizeof(FIXTURE_KEY_ROWS) / sizeof(FIXTURE_KEY_ROWS[0]));
}

const CTransaction& FixtureConflictMainTx()
{
    // The search hashes transactions until one matches, so the reference is kept after the first
    // call. It points into the static block list and stays valid.
    static const CTransaction& tx = FindFixtureTx(uint256(FIXTURE_CONFLICT_MAIN_TXID));
    return tx;
}

const CTransaction& FixtureConflictForkTx()
{
    static const CTransaction& tx = FindFixtureTx(uint256(FIXTURE_CONFLICT_FORK_TXID));
    return tx;
}

// Starts from an empty index and an empty block directory. The start bytes and genesis hash are
// saved before the load, which replaces them with those of the test network.
TestChainState::TestChainState()
{
    EXPECT_TRUE(mapBlockIndex.empty()) << "another chain is alive";
    fTestNet = true;
    std::memcpy(pchMessageStartPrev, pchMessageStart, sizeof(pchMessageStart));
    hashGenesisPrev = hashGenesisBlock;

    boost::filesystem::remove_all(GetDataDir() / "blocks");
    nLastBlockFile = 0;
    infoLastBlockFile.SetNull();
    pblocktree = new CBlockTreeDB(1 << 20, true);
    pcoinsdbview = new CCoinsViewDB(1 << 20, true);
    pcoinsTip = new CCoinsViewCache(*pcoinsdbview);

    // As on a new data directory: the load selects the test network and
    // finds nothing, then the genesis block is stored and connected. The
    // transaction index is the one the test chose.
    ForceSetArg("-txindex", fTxIndex ? "1" : "0");
    LOCK(cs_main);
    EXPECT_TRUE(LoadBlockIndex());
    EXPECT_TRUE(InitBlockIndex());
    EXPECT_EQ(pindexBest.load(), pindexGenesisBlock);
    EXPECT_EQ(hashBestChain, hashGenesisBlockTestNet);
}

// The pool and the index are emptied before the databases are closed and the block files removed.
// The saved network values come back last.
TestChainState::~TestChainState()
{
    mempool.clear();
    UnloadBlockIndex();
    hashPrevBestCoinBase = 0;
    CloseChainDatabases(pcoinsdbview);
    boost::filesystem::remove_all(GetDataDir() / "blocks");
    std::memcpy(pchMessageStart, pchMessageStartPrev, sizeof(pchMessageStart));
    hashGenesisBlock = hashGenesisPrev;
}

// Stores the block at the next free position and then enters it in the index. A parent that is not
// in the index gives height 0, which is what the genesis block needs. False is returned at the
// first step that fails, with later steps not run.
bool TestChainState::Add(const CBlock& block, CValidationState& state)
{
    CBlockIndex* pindexPrev = Entry(block.hashPrevBlock);
    const int nHeight = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;
    const unsigned int nSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION_NUMBER);
    CDiskBlockPos pos;
    if (!FindBlockPos(state, pos, nSize + 8, nHeight, block.nTime))
        return false;
    // Writing works on a copy, so the caller's const block stays as it was.
    CBlock blockCopy(block);
    if (!blockCopy.WriteToDisk(pos))
        return false;
    return block.AddToBlockIndex(state, pos);
}

bool TestChainState::Add(const CBlock& block)
{
    CValidationState state;
    return Add(block, state);
}

// Adds the entries in table order up to and including the label, with any fork blocks listed
// before it. A failed block is reported and the loop goes on.
void TestChainState::AddFixtureUpTo(const std::string& strLabel)
{
    for (const FixtureEntry& entry : FixtureEntries()) {
        EXPECT_TRUE(Add(FixtureBlock(entry.strLabel))) << entry.strLabel;
        if (entry.strLabel == strLabel)
            return;
    }
    ADD_FAILURE() << "no fixture block " << strLabel;
}

CBlockIndex* TestChainState::Entry(const uint256& hash)
{
    // find is used because operator[] would insert a null entry for an unknown hash.
    std::map<uint256, CBlockIndex*>::const_iterator it = mapBlockIndex.find(hash);
    return it == mapBlockIndex.end() ? nullptr : it->second;
}

// A known label whose block was not added gives null, while an unknown label throws.
CBlockIndex* TestChainState::Entry(const std::string& strFixtureLabel)
{
    return Entry(FixtureInfo(strFixtureLabel).hash);
}

// mkdtemp writes the final name into templ, which is local, so it is copied into strTestHome. The
// data directory path must be set before ResetTestArgs, which copies it into -datadir. On failure
// nothing is changed.
bool MakeTestHome()
{
    char templ[] = "/tmp/quillmark_test_XXXXXX";
    const char* dir = mkdtemp(templ);
    if (dir == nullptr)
        return false;
    strTestHome = dir;
    setenv("HOME", dir, 1);
    // Everything a test logs or stores lands in here, never in the
    // user's own data directory.
    strTestDataDir = strTestHome + "/datadir";
    boost::filesystem::create_directory(strTestDataDir);
    ResetTestArgs();
    return true;
}

void RemoveTestHome()
{
    // With an error code passed in, a failed removal is ignored instead of throwing at the end of
    // the run.
    boost::system::error_code ec;
    boost::filesystem::remove_all(strTestHome, ec);
}
