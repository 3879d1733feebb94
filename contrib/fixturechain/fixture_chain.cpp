// Builds and mines the test suite's fixture chain on the test network and
// writes it as block-file records (src/test/data/fixture_chain.dat) with a
// generated table of its blocks, keys and conflicts
// (src/test/common/fixture_chain_data.h). With --load it builds the load
// chain instead: many confirmed coins of one key, for tests that make
// payments in a node process (src/test/data/load_chain.dat with
// src/test/common/load_chain_data.h).
//
//   fixture_chain [--load] [source dir] [threads]   (defaults: this checkout, all cores)
//
// The output depends on nothing but the inputs below and the genesis values:
// keys come from fixed secrets, block times follow the heights, signatures
// draw their nonces from a fixed random stream, and every nonce is the lowest
// valid one.

#define OPENSSL_SUPPRESS_DEPRECATED // RAND_METHOD: the only way to fix the ECDSA nonces in OpenSSL 3.0
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "../common/nonce_search.h"

#include "chain/main.h"
#include "crypto/scrypt.h"
#include "net/protocol.h"
#include "script/keystore.h"
#include "script/sign.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef QM_SOURCE_DIR
#define QM_SOURCE_DIR "."
#endif

namespace {

// The reward rule of block connection: fees plus the base subsidy halved
// every HALVING_INTERVAL blocks, the halving count taken modulo 64.
const int64 BASE_SUBSIDY = 10 * WHOLE_UNIT;
const int HALVING_INTERVAL = 18000;

int64 GetBlockReward(int nHeight, int64 nFees)
{
    return nFees + (BASE_SUBSIDY >> ((nHeight / HALVING_INTERVAL) % 64));
}

// What every ordinary fixture transaction leaves to its block.
const int64 FEE = WHOLE_UNIT / 100;

// Test-only keys; their secrets are published with the fixture.
struct KeyInput {
    const char* pszSecretHex;
    bool fCompressed;
};
const KeyInput KEYS[] = {
    {"1111111111111111111111111111111111111111111111111111111111111111", true},
    {"2222222222222222222222222222222222222222222222222222222222222222", false},
    {"3333333333333333333333333333333333333333333333333333333333333333", true},
};

//
// ECDSA signing asks OpenSSL's random source for its nonce input. A counter
// run through SHA-256 makes that source, and with it every signature,
// the same on every run.
//
uint64 nRandCounter = 0;

int FixedRandBytes(unsigned char* buf, int num)
{
    while (num > 0) {
        unsigned char seed[16 + 8] = "fixture random";
        for (int i = 0; i < 8; i++)
            seed[16 + i] = (unsigned char)(nRandCounter >> (8 * i));
        nRandCounter++;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(seed, sizeof(seed), digest);
        const int n = std::min(num, (int)sizeof(digest));
        std::memcpy(buf, digest, n);
        buf += n;
        num -= n;
    }
    return 1;
}
int FixedRandSeed(const void*, int) { return 1; }
int FixedRandAdd(const void*, int, double) { return 1; }
int FixedRandStatus() { return 1; }
const RAND_METHOD FIXED_RAND = {FixedRandSeed, FixedRandBytes, nullptr, FixedRandAdd, FixedRandBytes, FixedRandStatus};

void Fail(const std::string& str)
{
    std::fprintf(stderr, "fixture_chain: %s\n", str.c_str());
    std::exit(1);
}

// Nonces a worker claims at a time in the lowest-nonce search.
const uint64 CHUNK = 512;

//
// The chain being built: blocks by label, with a synthetic index entry each
// for the difficulty and median-time rules.
//
struct FixtureBlock {
    std::string strLabel;
    std::string strParent;
    std::string strNote;
    CBlock block;
    uint256 hash;
    std::unique_ptr<CBlockIndex> pindex;
};

class Builder
{
public:
    explicit Builder(unsigned int nThreadsIn) : nThreads(nThreadsIn)
    {
        for (const KeyInput& input : KEYS) {
            const std::vector<unsigned char> vch = ParseHex(input.pszSecretHex);
            CKey key;
            key.Set(vch.begin(), vch.end(), input.fCompressed);
            if (!key.IsValid())
                Fail(std::string("invalid key secret ") + input.pszSecretHex);
            keystore.AddKey(key);
            vKeyIDs.push_back(key.GetPubKey().GetID());
        }

        const CBlock genesis = CreateGenesisBlock(true);
        if (genesis.GetHash() != hashGenesisBlockTestNet || !CheckProofOfWork(genesis.GetWorkHash(), genesis.nBits))
            Fail("the test network's genesis block does not match its configured hash: run genesis_search first");
        Add("genesis", "", "", genesis);
    }

    CScript PayTo(int nKey) const
    {
        CScript script;
        script.SetDestination(vKeyIDs.at(nKey));
        return script;
    }

    // A transaction spending the given outputs of known transactions, one
    // output per (key, value), every input signed with SIGHASH_ALL.
    CTransaction Spend(const std::vector<COutPoint>& vPrevout, const std::vector<std::pair<int, int64> >& vPay)
    {
        CTransaction tx;
        for (const COutPoint& prevout : vPrevout)
            tx.vin.push_back(CTxIn(prevout));
        for (const std::pair<int, int64>& pay : vPay)
            tx.vout.push_back(CTxOut(pay.second, PayTo(pay.first)));
        for (unsigned int i = 0; i < tx.vin.size(); i++)
            if (!SignSignature(keystore, Output(tx.vin[i].prevout).scriptPubKey, tx, i, HASHTYPE_ALL))
                Fail("cannot sign input " + std::to_string(i) + " of a transaction");
        mapTx[tx.GetHash()] = tx;
        return tx;
    }

    // Mines a block on strParent holding a coinbase to nCoinbaseKey and vtx;
    // the coinbase claims the reward and fees plus nOverpay.
    const CBlock& Mine(const std::string& strLabel, const std::string& strParent, int nCoinbaseKey,
                       const std::vector<CTransaction>& vtx, int64 nOverpay, const std::string& strNote)
    {
        const FixtureBlock& parent = Get(strParent);
        const CBlockIndex* pindexPrev = parent.pindex.get();
        const int nHeight = pindexPrev->nHeight + 1;

        int64 nFees = 0;
        for (const CTransaction& tx : vtx) {
            for (const CTxIn& txin : tx.vin)
                nFees += Output(txin.prevout).nValue;
            nFees -= tx.GetValueOut();
        }

        // The height leads the coinbase script as version-2 blocks carry it;
        // the label keeps coinbases of equal height on different branches
        // apart.
        CTransaction coinbase;
        coinbase.vin.resize(1);
        coinbase.vin[0].scriptSig = CScript() << (int64)nHeight
                                              << std::vector<unsigned char>(strLabel.begin(), strLabel.end());
        coinbase.vout.push_back(CTxOut(GetBlockReward(nHeight, nFees) + nOverpay, PayTo(nCoinbaseKey)));
        mapTx[coinbase.GetHash()] = coinbase;

        CBlock block;
        block.nVersion = CBlockHeader::CURRENT_VERSION;
        block.hashPrevBlock = parent.hash;
        block.vtx.push_back(coinbase);
        block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
        block.hashMerkleRoot = block.BuildMerkleTree();
        block.nTime = GENESIS_TIME_TESTNET + (unsigned int)(nHeight * nBlockSpacing);
        block.nBits = GetNextWorkRequired(pindexPrev, &block);
        if (block.GetBlockTime() <= pindexPrev->GetMedianTimePast())
            Fail(strLabel + ": time not above the median time past");
        if (::GetSerializeSize(block, STREAM_NETWORK, NET_PROTOCOL_VERSION) > MAX_BLOCK_BYTES)
            Fail(strLabel + ": too large");

        const auto start = std::chrono::steady_clock::now();
        uint64 nHashes = 0;
        if (!NonceSearch(block, nThreads, CHUNK).Run(block.nNonce, nHashes))
            Fail("no nonce meets the target");
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!CheckProofOfWork(block.GetWorkHash(), block.nBits))
            Fail(strLabel + ": the found nonce fails the proof-of-work check");
        std::printf("%-6s height %2d nonce %8u  %s  (%.1f s, %.0f hashes/s)\n", strLabel.c_str(), nHeight,
                    block.nNonce, block.GetHash().GetHex().c_str(), dSeconds, nHashes / std::max(dSeconds, 1e-9));
        std::fflush(stdout);
        return Add(strLabel, strParent, strNote, block).block;
    }

    const FixtureBlock& Get(const std::string& strLabel) const
    {
        for (const FixtureBlock& b : vBlocks)
            if (b.strLabel == strLabel)
                return b;
        Fail("unknown block " + strLabel);
        return vBlocks.front();
    }

    const std::deque<FixtureBlock>& Blocks() const { return vBlocks; }

private:
    const unsigned int nThreads;
    CBasicKeyStore keystore;
    std::vector<CKeyID> vKeyIDs;
    std::map<uint256, CTransaction> mapTx;
    // A deque: index entries point at the hashes of their neighbours.
    std::deque<FixtureBlock> vBlocks;

    const CTxOut& Output(const COutPoint& prevout) const
    {
        std::map<uint256, CTransaction>::const_iterator it = mapTx.find(prevout.txid);
        if (it == mapTx.end() || prevout.n >= it->second.vout.size())
            Fail("spends an unknown output " + prevout.ToString());
        return it->second.vout[prevout.n];
    }

    const FixtureBlock& Add(const std::string& strLabel, const std::string& strParent, const std::string& strNote,
                            const CBlock& block)
    {
        vBlocks.emplace_back();
        FixtureBlock& b = vBlocks.back();
        b.strLabel = strLabel;
        b.strParent = strParent;
        b.strNote = strNote;
        b.block = block;
        b.hash = block.GetHash();
        b.pindex.reset(new CBlockIndex);
        CBlockIndex* pindex = b.pindex.get();
        pindex->pBlockHash = &b.hash;
        pindex->pprev = strParent.empty() ? nullptr : Get(strParent).pindex.get();
        pindex->nHeight = pindex->pprev == nullptr ? 0 : pindex->pprev->nHeight + 1;
        pindex->nVersion = block.nVersion;
        pindex->hashMerkleRoot = block.hashMerkleRoot;
        pindex->nTime = block.nTime;
        pindex->nBits = block.nBits;
        pindex->nNonce = block.nNonce;
        return b;
    }
};

COutPoint Coinbase(const Builder& builder, const std::string& strLabel)
{
    return COutPoint(builder.Get(strLabel).block.vtx[0].GetHash(), 0);
}

COutPoint Out(const CTransaction& tx, unsigned int n)
{
    return COutPoint(tx.GetHash(), n);
}

std::string CString(const std::string& str)
{
    std::string ret = "\"";
    for (char c : str) {
        if (c == '"' || c == '\\')
            ret += '\\';
        ret += c;
    }
    return ret + "\"";
}

void WriteFile(const std::string& strPath, const std::string& strData)
{
    FILE* file = std::fopen(strPath.c_str(), "wb");
    if (file == nullptr || std::fwrite(strData.data(), 1, strData.size(), file) != strData.size() ||
        std::fclose(file) != 0)
        Fail("cannot write " + strPath);
    std::printf("wrote %s (%u bytes)\n", strPath.c_str(), (unsigned int)strData.size());
}

// Block-file records, parent first, without the genesis block.
std::string Records(const Builder& builder)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    for (const FixtureBlock& b : builder.Blocks()) {
        if (b.strParent.empty())
            continue;
        ss.write((const char*)pchMessageStart, sizeof(pchMessageStart));
        ss << (unsigned int)::GetSerializeSize(b.block, STREAM_DISK, CLIENT_VERSION_NUMBER);
        ss << b.block;
    }
    return std::string(ss.begin(), ss.end());
}

std::string Table(const Builder& builder, const CTransaction& txConflictMain, const CTransaction& txConflictFork)
{
    std::string s;
    s += "// Generated by contrib/fixturechain (target fixture_chain) together with\n"
         "// data/fixture_chain.dat; do not edit. Mine both again whenever the genesis\n"
         "// values change.\n"
         "#ifndef QUILLMARK_TEST_FIXTURE_CHAIN_DATA_H\n"
         "#define QUILLMARK_TEST_FIXTURE_CHAIN_DATA_H\n\n"
         "// The start bytes of every record: the test network's.\n";
    s += strprintf("static const unsigned char FIXTURE_MESSAGE_START[4] = {0x%02x, 0x%02x, 0x%02x, 0x%02x};\n\n",
                   pchMessageStart[0], pchMessageStart[1], pchMessageStart[2], pchMessageStart[3]);
    s += "// The blocks in file order (every parent before its children). Height 1\n"
         "// follows the test network's genesis block, which the file leaves out.\n"
         "struct FixtureBlockRow {\n"
         "    const char* pszLabel;\n"
         "    int nHeight;\n"
         "    const char* pszParent;\n"
         "    const char* pszHash;\n"
         "    const char* pszNote;\n"
         "};\n"
         "static const FixtureBlockRow FIXTURE_BLOCK_ROWS[] = {\n";
    for (const FixtureBlock& b : builder.Blocks()) {
        if (b.strParent.empty())
            continue;
        s += strprintf("    {%s, %d, %s, \"%s\",\n     %s},\n", CString(b.strLabel).c_str(), b.pindex->nHeight,
                       CString(b.strParent).c_str(), b.hash.GetHex().c_str(), CString(b.strNote).c_str());
    }
    s += "};\n\n"
         "// The keys every fixture output pays to: secret (hex) and public-key form.\n"
         "struct FixtureKeyRow {\n"
         "    const char* pszSecretHex;\n"
         "    bool fCompressed;\n"
         "};\n"
         "static const FixtureKeyRow FIXTURE_KEY_ROWS[] = {\n";
    for (const KeyInput& input : KEYS)
        s += strprintf("    {\"%s\", %s},\n", input.pszSecretHex, input.fCompressed ? "true" : "false");
    s += "};\n\n"
         "// The double spend: a transaction of the main tip and the fork's first\n"
         "// block's transaction that spends the same output.\n";
    s += strprintf("static const char FIXTURE_CONFLICT_MAIN_TXID[] = \"%s\";\n",
                   txConflictMain.GetHash().GetHex().c_str());
    s += strprintf("static const char FIXTURE_CONFLICT_FORK_TXID[] = \"%s\";\n\n",
                   txConflictFork.GetHash().GetHex().c_str());
    s += "#endif\n";
    return s;
}

// The fixture chain: a main branch, a fork that reorganises and a failing
// branch on the fork tip.
void MineFixtureChain(Builder& b, const std::string& strTestDir)
{
    const std::vector<CTransaction> none;

    // Main branch. The first ordinary transactions spend coinbases at
    // exactly the least depth allowed.
    b.Mine("main1", "genesis", 0, none, 0, "coinbase to key 0");
    b.Mine("main2", "main1", 1, none, 0, "coinbase to key 1");
    b.Mine("main3", "main2", 2, none, 0, "coinbase to key 2");
    b.Mine("main4", "main3", 0, none, 0, "coinbase to key 0");
    b.Mine("main5", "main4", 1, none, 0, "coinbase to key 1");

    const CTransaction txA = b.Spend({Coinbase(b, "main1")}, {{1, 6 * WHOLE_UNIT}, {0, 4 * WHOLE_UNIT - FEE}});
    b.Mine("main6", "main5", 2, {txA}, 0,
           "tx 1 spends main1's coinbase (key 0) at depth 5; the coinbase claims the reward and the fee");

    const CTransaction txB = b.Spend({Coinbase(b, "main2")}, {{2, 10 * WHOLE_UNIT - FEE}});
    const CTransaction txC = b.Spend({Out(txB, 0)}, {{0, 5 * WHOLE_UNIT}, {1, 5 * WHOLE_UNIT - 2 * FEE}});
    b.Mine("main7", "main6", 0, {txB, txC}, 0,
           "tx 1 spends main2's coinbase (key 1) at depth 5; tx 2 spends tx 1's output 0 (key 2) in the same block");

    const CTransaction txD = b.Spend({Coinbase(b, "main3"), Out(txA, 1)}, {{1, 14 * WHOLE_UNIT - 2 * FEE}});
    b.Mine("main8", "main7", 1, {txD}, 0,
           "tx 1 has two inputs: main3's coinbase (key 2) at depth 5 and main6 tx 1 output 1 (key 0)");

    b.Mine("main9", "main8", 2, none, 0, "coinbase to key 2");
    b.Mine("main10", "main9", 0, none, 0, "coinbase to key 0");
    b.Mine("main11", "main10", 1, none, 0, "coinbase to key 1; parent of the fork");

    const CTransaction txE = b.Spend({Coinbase(b, "main4")}, {{2, 10 * WHOLE_UNIT - FEE}});
    const CTransaction txF = b.Spend({Out(txC, 0)}, {{2, 5 * WHOLE_UNIT - FEE}});
    b.Mine("main12", "main11", 2, {txE, txF}, 0,
           "main tip; tx 1 spends main4's coinbase (key 0) and is double-spent by fork1; tx 2 spends main7 tx 2 "
           "output 0 (key 0) and stays valid on the fork");

    // The fork from one below the main tip: one block more.
    const CTransaction txE2 = b.Spend({Coinbase(b, "main4")}, {{1, 10 * WHOLE_UNIT - 2 * FEE}});
    b.Mine("fork1", "main11", 1, {txE2}, 0,
           "fork at height 12, as much work as main12; tx 1 spends main4's coinbase again (double spend of main12 tx 1)");
    b.Mine("fork2", "fork1", 0, none, 0, "fork tip: more work than main12");

    // The failing branch on the fork tip: valid proof of work, a coinbase one
    // base unit over the limit, and a child.
    const CTransaction txG = b.Spend({Coinbase(b, "main5")}, {{0, 10 * WHOLE_UNIT - FEE}});
    b.Mine("bad1", "fork2", 2, {txG}, 1,
           "fails ConnectBlock: the coinbase pays reward + fees + 1 base unit; tx 1 spends main5's coinbase (key 1)");
    b.Mine("bad2", "bad1", 2, none, 0, "valid in itself, child of the failing bad1");

    WriteFile(strTestDir + "/data/fixture_chain.dat", Records(b));
    WriteFile(strTestDir + "/common/fixture_chain_data.h", Table(b, txE, txE2));
}

// The load chain's split: one coinbase into this many outputs of one key.
const int LOAD_KEY = 0;
const unsigned int LOAD_SPLIT_OUTPUTS = 300;

std::string LoadTable(const Builder& builder, const CTransaction& txSplit)
{
    std::string s;
    s += "// Generated by contrib/fixturechain (fixture_chain --load) together with\n"
         "// data/load_chain.dat; do not edit. Mine both again whenever the genesis\n"
         "// values change.\n"
         "#ifndef QUILLMARK_TEST_COMMON_LOAD_CHAIN_DATA_H\n"
         "#define QUILLMARK_TEST_COMMON_LOAD_CHAIN_DATA_H\n\n"
         "// The blocks in file order, heights 1 to 8 on the test network's genesis\n"
         "// block, which the file leaves out; the records start with the test\n"
         "// network's start bytes.\n"
         "struct LoadBlockRow {\n"
         "    const char* pszLabel;\n"
         "    int nHeight;\n"
         "    const char* pszHash;\n"
         "    const char* pszNote;\n"
         "};\n"
         "static const LoadBlockRow LOAD_BLOCK_ROWS[] = {\n";
    for (const FixtureBlock& b : builder.Blocks()) {
        if (b.strParent.empty())
            continue;
        s += strprintf("    {%s, %d, \"%s\",\n     %s},\n", CString(b.strLabel).c_str(), b.pindex->nHeight,
                       b.hash.GetHex().c_str(), CString(b.strNote).c_str());
    }
    const KeyInput& key = KEYS[LOAD_KEY];
    s += "};\n\n"
         "// The one key every output of the chain pays to (the fixture chain's key 0).\n";
    s += strprintf("static const char LOAD_KEY_SECRET_HEX[] = \"%s\";\n", key.pszSecretHex);
    s += strprintf("static const bool LOAD_KEY_COMPRESSED = %s;\n\n", key.fCompressed ? "true" : "false");
    s += "// The split in block 6: load1's coinbase into equal outputs of the key.\n";
    s += strprintf("static const char LOAD_SPLIT_TXID[] = \"%s\";\n", txSplit.GetHash().GetHex().c_str());
    s += strprintf("static const unsigned int LOAD_SPLIT_OUTPUTS = %u;\n", (unsigned int)txSplit.vout.size());
    s += strprintf("static const long long LOAD_SPLIT_VALUE = %lld; // base units each\n\n",
                   (long long)txSplit.vout[0].nValue);
    s += "#endif\n";
    return s;
}

// Blocks 1 to 5 pay the key, block 6 splits block 1's coinbase (at the least
// depth allowed) into LOAD_SPLIT_OUTPUTS outputs of the key, blocks 7 and 8
// put confirmations on the split.
void MineLoadChain(Builder& b, const std::string& strTestDir)
{
    const std::vector<CTransaction> none;
    for (int nHeight = 1; nHeight <= 5; nHeight++)
        b.Mine("load" + std::to_string(nHeight), nHeight == 1 ? "genesis" : "load" + std::to_string(nHeight - 1),
               LOAD_KEY, none, 0, "coinbase to the key");

    const int64 nSplit = 10 * WHOLE_UNIT - FEE;
    if (nSplit % LOAD_SPLIT_OUTPUTS != 0)
        Fail("the split does not divide evenly");
    const std::vector<std::pair<int, int64> > vPay(LOAD_SPLIT_OUTPUTS,
                                                   std::make_pair(LOAD_KEY, nSplit / LOAD_SPLIT_OUTPUTS));
    const CTransaction txSplit = b.Spend({Coinbase(b, "load1")}, vPay);
    b.Mine("load6", "load5", LOAD_KEY, {txSplit}, 0,
           strprintf("tx 1 splits load1's coinbase at depth 5 into %u outputs of the key", LOAD_SPLIT_OUTPUTS));
    b.Mine("load7", "load6", LOAD_KEY, none, 0, "coinbase to the key");
    b.Mine("load8", "load7", LOAD_KEY, none, 0, "coinbase to the key; the tip");

    WriteFile(strTestDir + "/data/load_chain.dat", Records(b));
    WriteFile(strTestDir + "/common/load_chain_data.h", LoadTable(b, txSplit));
}

} // namespace

int main(int argc, char* argv[])
{
    bool fLoad = false;
    if (argc > 1 && std::string(argv[1]) == "--load") {
        fLoad = true;
        argc--;
        argv++;
    }
    const std::string strSourceDir = argc > 1 ? argv[1] : QM_SOURCE_DIR;
    unsigned int nThreads = std::thread::hardware_concurrency();
    if (argc > 2)
        nThreads = (unsigned int)std::atoi(argv[2]);
    if (nThreads == 0)
        nThreads = 1;

    // Nothing of this tool belongs in a data directory.
    fPrintToConsole = true;
    fTestNet = true;
    SelectTestNetMessageStart();
    hashGenesisBlock = hashGenesisBlockTestNet;
    RAND_set_rand_method(&FIXED_RAND);

    const auto start = std::chrono::steady_clock::now();
    std::printf("mining on %u threads, %d-way scrypt\n", nThreads, scrypt_best_ways());
    Builder b(nThreads);
    const std::string strTestDir = strSourceDir + "/src/test";
    if (fLoad)
        MineLoadChain(b, strTestDir);
    else
        MineFixtureChain(b, strTestDir);
    std::printf("done in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
