// LoadExternalBlockFile on a block file from outside ("bootstrap.dat",
// "-loadblock"), or as the reindex reads the node's own block file. Every
// input starts on a new test-network chain that holds the genesis block
// only: in-memory databases and an empty "blocks" directory, rebuilt per
// input, so nothing an input imports reaches the next.
//
// Input: a flag byte, then the file. Flag bit 1 imports the file as block
// file 0 being reindexed, else as an outside file; with bit 2 as well, a
// byte follows that cuts the file, and the reindex runs over the part
// before the cut first, then over the whole file, as after an
// interruption. Flag bit 0 builds the file from the fixture chain's real
// records instead of taking the bytes as they are, so that records pass
// the start bytes and the checks and reach block acceptance: each op byte
// names a fixture block (low four bits) and what to write (high four
// bits): its record, intact, with a wrong size field, cut short, mutated,
// padded behind a larger stated size, under other start bytes; the genesis
// record; or bytes between records.
//
// After every import the index, the best chain, the coins' best block and
// the stored blocks must agree, a stored block must read back and write
// again to the same bytes, and VerifyDB must pass at level 4. A file of
// intact records with nothing between them that could start a record is
// held to a model: exactly the blocks whose parent was known when their
// record came are indexed (an import keeps no orphans), and the result
// tells whether any record was new; a resumed reindex must end with the
// index of an uninterrupted one.
#include "test/common/chain_close.h"
#include "test/fuzz/fuzz.h"

#include "test/common/fixture_chain_data.h"

#include "chain/accept.h"
#include "chain/bestchain.h"
#include "chain/blockindex.h"
#include "chain/coins.h"
#include "chain/import.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "support/serialize.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

const size_t DB_CACHE_BYTES = 1 << 20;
// A file of up to a few blocks tells all the scan can tell.
const size_t MAX_FILE_BYTES = 1 << 20;

struct FixtureRecord {
    uint256 hash;
    uint256 hashPrev;
    std::string strBlock; // the serialized block, without the record header
};

std::vector<FixtureRecord> vFixture;
FixtureRecord recGenesis;
CCoinsViewDB* pcoinsdbview = nullptr;

std::string SizeField(unsigned int nSize)
{
    std::string str(4, '\0');
    for (int i = 0; i < 4; i++)
        str[i] = (char)((nSize >> (8 * i)) & 0xff);
    return str;
}

std::string StartBytes()
{
    return std::string((const char*)FIXTURE_MESSAGE_START, 4);
}

std::string Serialized(const CBlock& block)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << block;
    return std::string(ss.begin(), ss.end());
}

void ReadFixture()
{
    const std::string strPath = QM_FIXTURE_CHAIN_PATH;
    for (const CBlock& block : FuzzFixtureBlocks())
        vFixture.push_back(FixtureRecord{block.GetHash(), block.hashPrevBlock, Serialized(block)});
    const size_t nRows = sizeof(FIXTURE_BLOCK_ROWS) / sizeof(FIXTURE_BLOCK_ROWS[0]);
    if (vFixture.size() != nRows)
        FuzzFail(strPath + ": the blocks disagree with fixture_chain_data.h");
    for (size_t i = 0; i < nRows; i++)
        if (vFixture[i].hash != uint256(FIXTURE_BLOCK_ROWS[i].pszHash))
            FuzzFail(strPath + ": the blocks disagree with fixture_chain_data.h");
}

void Init()
{
    fNameLookup = false;
    // The log lines are still formatted, but go nowhere: kept, they would
    // grow by megabytes a minute.
    if (symlink("/dev/null", (GetDataDir() / "debug.log").string().c_str()) != 0)
        fPrintToDebugger = true;
    nScriptCheckThreads = 0;
    fTestNet = true;
    ReadFixture();
    // Fixed, and late enough that no fixture block lies in the future.
    int64 nLatest = 0;
    for (const FixtureRecord& rec : vFixture) {
        CDataStream ss(rec.strBlock.data(), rec.strBlock.data() + rec.strBlock.size(), STREAM_DISK,
                       CLIENT_VERSION_NUMBER);
        CBlock block;
        ss >> block;
        nLatest = std::max<int64>(nLatest, block.GetBlockTime());
    }
    SetMockTime(nLatest + 3600);
}

void StartChain(bool fReindexing);
void StopChain();

// The genesis record, as a new chain stores it.
void ReadGenesis()
{
    StartChain(false);
    {
        LOCK(cs_main);
        CBlock genesis;
        if (!genesis.ReadFromDisk(pindexGenesisBlock))
            FuzzFail("cannot read the genesis block back");
        recGenesis.hash = genesis.GetHash();
        recGenesis.strBlock = Serialized(genesis);
    }
    StopChain();
}

void StartChain(bool fReindexing)
{
    boost::system::error_code ec;
    fs::remove_all(GetDataDir() / "blocks", ec);
    fs::create_directories(GetDataDir() / "blocks");
    LOCK(cs_main);
    UnloadBlockIndex();
    pblocktree = new CBlockTreeDB(DB_CACHE_BYTES, true);
    pcoinsdbview = new CCoinsViewDB(DB_CACHE_BYTES, true);
    pcoinsTip = new CCoinsViewCache(*pcoinsdbview);
    fReindex = fReindexing;
    if (fReindexing && !pblocktree->WriteReindexing(true))
        FuzzFail("cannot mark the reindex");
    if (!LoadBlockIndex() || !InitBlockIndex())
        FuzzFail("cannot start a new chain");
}

void StopChain()
{
    LOCK(cs_main);
    CloseChainDatabases(pcoinsdbview);
    UnloadBlockIndex();
    ClearOrphanBlocks();
    mempool.clear();
    hashPrevBestCoinBase = 0;
    fReindex = false;
}

// The file of a fixture-built input, with what the model needs: the
// blocks of the intact records in order, and whether anything else could
// start a record.
struct BuiltFile {
    std::string strBytes;
    std::vector<uint256> vIntact;
    std::vector<uint256> vIntactPrev;
    bool fClean = true;
};

void AddRecord(BuiltFile& out, const FixtureRecord& rec)
{
    out.strBytes += StartBytes() + SizeField((unsigned int)rec.strBlock.size()) + rec.strBlock;
    out.vIntact.push_back(rec.hash);
    out.vIntactPrev.push_back(rec.hashPrev);
}

BuiltFile BuildFromFixture(FuzzInput& input)
{
    BuiltFile out;
    uint8_t op;
    std::vector<unsigned char> vch;
    while (out.strBytes.size() < MAX_FILE_BYTES && input.ReadByte(op)) {
        const FixtureRecord& rec = vFixture[(op & 15) % vFixture.size()];
        const std::string strRecord = StartBytes() + SizeField((unsigned int)rec.strBlock.size()) + rec.strBlock;
        uint8_t n = 0;
        switch (op >> 4) {
        case 6:
            AddRecord(out, recGenesis);
            break;
        case 7: {
            // Filler that cannot start a record.
            if (!input.ReadByte(n) || !input.ReadBytes(n, vch))
                break;
            for (unsigned char& ch : vch)
                if (ch == FIXTURE_MESSAGE_START[0])
                    ch ^= 1;
            out.strBytes.append(vch.begin(), vch.end());
            break;
        }
        case 8: {
            if (!input.ReadBytes(4, vch))
                break;
            const unsigned int nSize = vch[0] | vch[1] << 8 | vch[2] << 16 | (unsigned int)vch[3] << 24;
            out.strBytes += StartBytes() + SizeField(nSize) + rec.strBlock;
            out.fClean = false;
            break;
        }
        case 9:
            if (!input.ReadByte(n))
                break;
            out.strBytes += strRecord.substr(0, strRecord.size() * n / 256);
            out.fClean = false;
            break;
        case 10: {
            if (!input.ReadByte(n))
                break;
            std::string str = strRecord;
            for (int i = 0; i <= (n & 7) && input.ReadBytes(3, vch); i++)
                str[(vch[0] << 8 | vch[1]) % str.size()] ^= (char)(vch[2] == 0 ? 1 : vch[2]);
            out.strBytes += str;
            out.fClean = false;
            break;
        }
        case 11:
            if (!input.ReadByte(n) || !input.ReadBytes(n, vch))
                break;
            out.strBytes.append(vch.begin(), vch.end());
            out.fClean = false;
            break;
        case 12:
            // A stated size beyond the block: the scan goes on right behind
            // the block, over the zero padding.
            if (!input.ReadByte(n))
                break;
            out.strBytes += StartBytes() + SizeField((unsigned int)rec.strBlock.size() + n) + rec.strBlock +
                            std::string(n, '\0');
            out.vIntact.push_back(rec.hash);
            out.vIntactPrev.push_back(rec.hashPrev);
            break;
        case 13:
            out.strBytes += std::string("\xfc\xc2\xbd\xd3", 4) + strRecord.substr(4);
            out.fClean = false;
            break;
        default:
            AddRecord(out, rec);
            break;
        }
    }
    return out;
}

// What the import must have left: index, best chain, coins and block files
// in step, and every stored block readable and rewritable unchanged.
void CheckChain(bool fReindexing)
{
    LOCK(cs_main);
    if (ShutdownRequested())
        FuzzFail("the import hit a storage error");
    CBlockIndex* pindexTip = pindexBest;
    if (pindexTip == nullptr || pindexGenesisBlock == nullptr)
        FuzzFail("no best chain after the import");
    if (pindexTip->GetBlockHash() != hashBestChain || nBestHeight != pindexTip->nHeight)
        FuzzFail("best-chain globals disagree with the tip");
    if (pcoinsTip->GetBestBlock() != pindexTip)
        FuzzFail("the coins' best block is not the tip");
    for (CBlockIndex* p = pindexTip; p != pindexGenesisBlock; p = p->pprev) {
        if (p->pprev == nullptr || p->pprev->pnextMain != p)
            FuzzFail("best chain links broken at height " + std::to_string(p->nHeight));
        if (!p->HasValidity(BLOCKSTATUS_VALID_SCRIPTS))
            FuzzFail("a failed or unchecked block on the best chain");
    }
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex) {
        const CBlockIndex* p = item.second;
        if (p->GetBlockHash() != item.first)
            FuzzFail("index entry under the wrong hash");
        if (p != pindexGenesisBlock &&
            (p->pprev == nullptr || !mapBlockIndex.count(p->pprev->GetBlockHash()) || p->nHeight != p->pprev->nHeight + 1))
            FuzzFail("index entry without its parent");
        if (!(p->nStatusBits & BLOCKSTATUS_HAVE_DATA))
            continue;
        CBlock block;
        if (!block.ReadFromDisk(p))
            FuzzFail("stored block unreadable: " + item.first.GetHex());
        if (block.GetHash() != item.first)
            FuzzFail("stored block has another hash: " + item.first.GetHex());
        const std::string strBlock = Serialized(block);
        CDataStream ss(strBlock.data(), strBlock.data() + strBlock.size(), STREAM_DISK, CLIENT_VERSION_NUMBER);
        CBlock blockAgain;
        ss >> blockAgain;
        if (!ss.empty() || Serialized(blockAgain) != strBlock)
            FuzzFail("stored block does not write back the same: " + item.first.GetHex());
        if (fReindexing)
            continue;
        // The record the import wrote in front of the block.
        const CDiskBlockPos pos = p->GetDataPos();
        CAutoFile file(OpenBlockFile(CDiskBlockPos(pos.nFileNum, pos.nOffset - 8), true), STREAM_DISK,
                       CLIENT_VERSION_NUMBER);
        unsigned char pchStart[4];
        unsigned int nSize = 0;
        if (!file || pos.nOffset < 8)
            FuzzFail("no record in front of a stored block");
        file.read((char*)pchStart, 4);
        file >> nSize;
        if (std::memcmp(pchStart, pchMessageStart, 4) != 0 || nSize != strBlock.size())
            FuzzFail("bad record header in front of a stored block");
    }
    if (mapBlockIndex.size() > 1 && !VerifyDB(4, 0))
        FuzzFail("VerifyDB fails after the import");
}

void WriteBlockFile(const std::string& strBytes)
{
    const fs::path path = GetDataDir() / "blocks" / "blk00000.dat";
    FILE* fileOut = fopen(path.string().c_str(), "wb");
    if (fileOut == nullptr || fwrite(strBytes.data(), 1, strBytes.size(), fileOut) != strBytes.size())
        FuzzFail("cannot write the block file");
    fclose(fileOut);
}

void InitAll()
{
    Init();
    ReadGenesis();
}

} // namespace

QM_FUZZ_TARGET_INIT(InitAll)
{
    uint8_t nFlags = 0;
    input.ReadByte(nFlags);
    const bool fFromFixture = nFlags & 1;
    const bool fReindexing = nFlags & 2;
    const bool fResumed = fReindexing && (nFlags & 4);
    uint8_t nCutByte = 0;
    if (fResumed)
        input.ReadByte(nCutByte);

    BuiltFile built;
    if (fFromFixture) {
        built = BuildFromFixture(input);
    } else {
        const std::vector<unsigned char> vch = input.ReadRest();
        built.strBytes.assign(vch.begin(), vch.begin() + std::min(vch.size(), MAX_FILE_BYTES));
        built.fClean = false;
    }

    StartChain(fReindexing);
    std::set<uint256> setBefore;
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
        setBefore.insert(item.first);

    bool fLoaded;
    if (fReindexing) {
        if (fResumed) {
            // A reindex that stopped early, here at the end of what it was
            // given, and then goes on over the whole file: what the first
            // pass recorded for the file must be skipped, not indexed again.
            const size_t nCut = built.strBytes.size() * nCutByte / 256;
            WriteBlockFile(built.strBytes.substr(0, nCut));
            CDiskBlockPos pos(0, 0);
            LoadExternalBlockFile(OpenBlockFile(pos, true), &pos);
        }
        WriteBlockFile(built.strBytes);
        CDiskBlockPos pos(0, 0);
        fLoaded = LoadExternalBlockFile(OpenBlockFile(pos, true), &pos);
        // As the import thread ends a reindex.
        LOCK(cs_main);
        if (!pblocktree->WriteReindexing(false))
            FuzzFail("cannot clear the reindex mark");
        fReindex = false;
        if (!InitBlockIndex())
            FuzzFail("InitBlockIndex fails after the reindex");
    } else {
        // fmemopen wants a buffer of its own that outlives the file.
        std::string strBuffer = built.strBytes;
        FILE* file = strBuffer.empty() ? fopen("/dev/null", "rb") : fmemopen(&strBuffer[0], strBuffer.size(), "rb");
        if (file == nullptr)
            FuzzFail("cannot open the input as a file");
        fLoaded = LoadExternalBlockFile(file, nullptr);
    }

    CheckChain(fReindexing);

    {
        LOCK(cs_main);
        bool fGrew = false;
        for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
            if (!setBefore.count(item.first) && item.first != hashGenesisBlock)
                fGrew = true;
        if (fGrew && !fLoaded && !fResumed)
            FuzzFail("blocks were indexed but the import reported none");

        if (fFromFixture && built.fClean) {
            std::set<uint256> setKnown = setBefore;
            bool fAnyNew = false;
            for (size_t i = 0; i < built.vIntact.size(); i++) {
                if (setKnown.count(built.vIntact[i]))
                    continue;
                fAnyNew = true;
                if (built.vIntactPrev[i] == 0 || setKnown.count(built.vIntactPrev[i]))
                    setKnown.insert(built.vIntact[i]);
            }
            // A reindex that found no genesis record stores it afterwards.
            setKnown.insert(hashGenesisBlock);
            std::set<uint256> setIndexed;
            for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
                setIndexed.insert(item.first);
            if (setIndexed != setKnown)
                FuzzFail(strprintf("indexed %u blocks, the model %u", (unsigned int)setIndexed.size(),
                                   (unsigned int)setKnown.size()));
            // After a resumed reindex the index is as after one pass, but
            // the result speaks of the second pass only.
            if (fLoaded != fAnyNew && !fResumed)
                FuzzFail(strprintf("import returned %d, the model %d", fLoaded, fAnyNew));
        }
    }

    StopChain();
}
