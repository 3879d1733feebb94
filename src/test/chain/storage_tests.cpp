/*
 * Checks how blocks and undo data are laid out in numbered files and how space in them is
 * reserved. The usual path reserves a record with FindBlockPos or FindUndoPos, passes the position
 * to WriteToDisk, which moves it from the record's start to its payload, and reads the record back
 * from there. Reservations update infoLastBlockFile, nLastBlockFile and the block-tree database,
 * so the tests compare these with the bytes on disk. Low space and write errors come from a
 * replaceable free-space function and from /dev/full.
 */
#include "chain/storage.h"

#include "chain/main.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "crypto/hash.h"
#include "net/protocol.h"
#include "support/serialize.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "support/version.h"

#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Read on each call of FakeFreeSpace, so a test can change the free space after the function is
// installed with SetFreeDiskSpaceSource.
uint64 nFakeFreeBytes = 0;

uint64 FakeFreeSpace(const fs::path&)
{
    return nFakeFreeBytes;
}

// Every case starts with no block files, a fresh in-memory block-tree
// database, file 0 as the last file and a recorded message box.
class StorageTest : public NodeStateTest
{
protected:
    // The base fixture is set up before FreshStorage touches the data directory, and the message
    // recorder comes last, so that its count starts at zero in the test body.
    void SetUp() override
    {
        NodeStateTest::SetUp();
        ResetStorageState();
        FreshStorage();
        ui.reset(new RecordingUIHandler());
    }

    // No block files, an empty block-tree database, no last file.
    static void FreshStorage()
    {
        fs::remove_all(GetDataDir() / "blocks");
        // Tests that loop over cases call this again in mid-test, so the database of the previous
        // round is freed before a new one is opened. Files, statistics and database are emptied
        // together because the last two describe the files.
        delete pblocktree;
        pblocktree = new CBlockTreeDB(1 << 20, true);
        nLastBlockFile = 0;
        infoLastBlockFile.SetNull();
    }

    // Undoes SetUp in reverse. Clearing the pointer after the delete keeps the next FreshStorage
    // from deleting the same database twice.
    void TearDown() override
    {
        ui.reset();
        delete pblocktree;
        pblocktree = nullptr;
        ResetStorageState();
        NodeStateTest::TearDown();
    }

    // These globals outlive a test: a fake space function, a shutdown request or a warning left
    // behind would change what the next test sees.
    static void ResetStorageState()
    {
        nLastBlockFile = 0;
        infoLastBlockFile.SetNull();
        SetFreeDiskSpaceSource(nullptr);
        fRequestShutdown = false;
        SetMiscWarning("");
    }

    // The file number alone decides the path here, so the offset is a filler. Block and undo files
    // share the number and differ in the prefix.
    static fs::path BlockFile(int nFile) { return GetBlockPosFilename(CDiskBlockPos(nFile, 0), "blk"); }
    static fs::path UndoFile(int nFile) { return GetBlockPosFilename(CDiskBlockPos(nFile, 0), "rev"); }

    std::unique_ptr<RecordingUIHandler> ui;
};

// A file that can't be opened gives an empty string, the same as an empty file.
std::string FileBytes(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// Creates the directory first, because FreshStorage removes it, and replaces former content. An
// empty string leaves an empty file that resize_file can extend.
void WriteFileBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), bytes.size());
}

template <typename T>
std::string DiskBytes(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << obj;
    return std::string(ss.begin(), ss.end());
}

// Counts the payload alone; a reservation needs 8 bytes more for the start bytes and the size.
unsigned int DiskSize(const CBlock& block)
{
    return ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION_NUMBER);
}

// A block-file record as it lies on disk: start bytes, size, block.
std::string RecordBytes(const CBlock& block)
{
    std::string payload = DiskBytes(block);
    const unsigned int nSize = (unsigned int)payload.size();
    std::string rec((const char*)pchMessageStart, sizeof(pchMessageStart));
    // The size is copied in the machine's own byte order and counts the payload without the 8
    // bytes in front of it.
    rec.append((const char*)&nSize, 4);
    return rec + payload;
}

std::string Hex(const std::string& bytes)
{
    return HexStr(bytes.begin(), bytes.end());
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Reserves a record as block acceptance does and writes the block into it.
CDiskBlockPos StoreBlock(const CBlock& block, unsigned int nHeight)
{
    CValidationState state;
    CDiskBlockPos pos;
    // FindBlockPos yields the record's start and WriteToDisk moves pos 8 bytes on, so the caller
    // gets the payload offset that ReadFromDisk expects.
    EXPECT_TRUE(FindBlockPos(state, pos, DiskSize(block) + 8, nHeight, block.nTime));
    EXPECT_TRUE(CBlock(block).WriteToDisk(pos));
    return pos;
}

CScript PayToKeyHash(unsigned char chFill)
{
    CScript script;
    script << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, chFill) << OP_EQUALVERIFY << OP_CHECKSIG;
    return script;
}

TEST_F(StorageTest, FirstBlocksGoToOffset8OfAPreallocatedFile)
{
    const CBlock blockA = CreateGenesisBlock(false);
    const CBlock blockB = CreateGenesisBlock(true);
    const unsigned int nSizeA = DiskSize(blockA), nSizeB = DiskSize(blockB);

    DebugLogTail logA;
    CValidationState state;
    CDiskBlockPos posA;
    ASSERT_TRUE(FindBlockPos(state, posA, nSizeA + 8, 0, blockA.nTime));
    EXPECT_EQ(posA, CDiskBlockPos(0, 0));
    ASSERT_TRUE(CBlock(blockA).WriteToDisk(posA));
    EXPECT_EQ(posA, CDiskBlockPos(0, 8));
    EXPECT_TRUE(Contains(logA.Read(), "Pre-allocating up to position 0x1000000 in blk00000.dat\n"));
    // The file grows by a whole chunk of 0x1000000 bytes, 16 MiB, and not by the few bytes of the
    // record.
    EXPECT_EQ(fs::file_size(BlockFile(0)), BLOCKFILE_CHUNK_BYTES);

    // The second record follows the first inside the same chunk.
    DebugLogTail logB;
    CDiskBlockPos posB;
    ASSERT_TRUE(FindBlockPos(state, posB, nSizeB + 8, 1, blockB.nTime));
    // The first record takes nSizeA + 8 bytes from offset 0, so the second starts there, and its
    // payload, after 8 bytes of its own, at nSizeA + 16.
    EXPECT_EQ(posB, CDiskBlockPos(0, nSizeA + 8));
    ASSERT_TRUE(CBlock(blockB).WriteToDisk(posB));
    EXPECT_EQ(posB, CDiskBlockPos(0, nSizeA + 16));
    EXPECT_FALSE(Contains(logB.Read(), "Pre-allocating"));
    EXPECT_TRUE(state.IsValid());

    const std::string strRecords = RecordBytes(blockA) + RecordBytes(blockB);
    const std::string strFile = FileBytes(BlockFile(0));
    ASSERT_EQ(strFile.size(), BLOCKFILE_CHUNK_BYTES);
    EXPECT_EQ(Hex(strFile.substr(0, strRecords.size())), Hex(strRecords));
    EXPECT_EQ(strFile.find_first_not_of('\0', strRecords.size()), std::string::npos);

    // The statistics are in the database as soon as the space is reserved.
    CBlockFileInfo info;
    ASSERT_TRUE(pblocktree->ReadBlockFileInfo(0, info));
    EXPECT_EQ(DiskBytes(info), DiskBytes(infoLastBlockFile));
    EXPECT_EQ(info.nBlockCount, 2u);
    EXPECT_EQ(info.nDataBytes, strRecords.size());
    EXPECT_EQ(info.nHeightMin, 0u);
    EXPECT_EQ(info.nHeightMax, 1u);
    EXPECT_EQ(info.nTimeMin, std::min(blockA.nTime, blockB.nTime));
    EXPECT_EQ(info.nTimeMax, std::max(blockA.nTime, blockB.nTime));

    CBlock readA, readB;
    ASSERT_TRUE(readA.ReadFromDisk(posA));
    ASSERT_TRUE(readB.ReadFromDisk(posB));
    EXPECT_EQ(readA.GetHash(), blockA.GetHash());
    EXPECT_EQ(readB.GetHash(), blockB.GetHash());
    EXPECT_EQ(readA.vtx, blockA.vtx);

    // Finalising cuts the pre-allocated tail off both files of the pair.
    FlushBlockFile(true);
    EXPECT_EQ(fs::file_size(BlockFile(0)), strRecords.size());
    // No undo space was reserved, so this file is cut to nothing; it has to exist all the same, or
    // file_size would throw.
    EXPECT_EQ(fs::file_size(UndoFile(0)), 0u);
}

// A file is left when its used bytes plus the new record reach MAX_BLOCKFILE_BYTES, so the sum has
// to stay below the limit. With 1000 bytes to add, a file filled to MAX_BLOCKFILE_BYTES - 1000 is
// left for file 1, while one byte less keeps the record in file 0.
TEST_F(StorageTest, RecordReachingTheSizeLimitStartsTheNextFile)
{
    const unsigned int nAddSize = 1000;
    struct Case {
        const char* name;
        unsigned int nUsed;
        bool fLeaves;
    };
    const Case cases[] = {
        {"reaches the limit exactly", MAX_BLOCKFILE_BYTES - nAddSize, true},
        {"stays one byte below", MAX_BLOCKFILE_BYTES - nAddSize - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshStorage();

        // File 0 is nearly full and, as after its last block, still has
        // its pre-allocated tails.
        infoLastBlockFile.nBlockCount = 5;
        infoLastBlockFile.nDataBytes = c.nUsed;
        infoLastBlockFile.nUndoBytes = 3000;
        infoLastBlockFile.nHeightMin = 10;
        infoLastBlockFile.nHeightMax = 14;
        infoLastBlockFile.nTimeMin = 1523777906;
        infoLastBlockFile.nTimeMax = 1523778206;
        // A copy is needed because FindBlockPos changes infoLastBlockFile. It later gives the
        // expected log text and the statistics that must still be stored for file 0.
        const CBlockFileInfo infoOld = infoLastBlockFile;
        ASSERT_TRUE(pblocktree->WriteBlockFileInfo(0, infoOld));
        WriteFileBytes(BlockFile(0), "");
        // Extends the file without writing its content, which is enough for a nearly full file
        // with its pre-allocated tail.
        fs::resize_file(BlockFile(0), MAX_BLOCKFILE_BYTES);
        WriteFileBytes(UndoFile(0), "");
        fs::resize_file(UndoFile(0), UNDOFILE_CHUNK_BYTES);

        DebugLogTail log;
        CValidationState state;
        CDiskBlockPos pos;
        ASSERT_TRUE(FindBlockPos(state, pos, nAddSize, 15, 1523778266));
        int nLastRecorded = -1;
        if (c.fLeaves) {
            EXPECT_EQ(pos, CDiskBlockPos(1, 0));
            EXPECT_EQ(nLastBlockFile, 1);
            EXPECT_TRUE(Contains(log.Read(), "Leaving block file 0: " + infoOld.ToString() + "\n"));
            // Leaving a file finalises it: both tails are cut back to the recorded sizes, here
            // nUsed and 3000.
            EXPECT_EQ(fs::file_size(BlockFile(0)), c.nUsed);
            EXPECT_EQ(fs::file_size(UndoFile(0)), 3000u);
            EXPECT_EQ(fs::file_size(BlockFile(1)), BLOCKFILE_CHUNK_BYTES);
            EXPECT_TRUE(pblocktree->ReadLastBlockFile(nLastRecorded));
            EXPECT_EQ(nLastRecorded, 1);
            CBlockFileInfo info;
            ASSERT_TRUE(pblocktree->ReadBlockFileInfo(1, info));
            EXPECT_EQ(info.nBlockCount, 1u);
            EXPECT_EQ(info.nDataBytes, nAddSize);
            EXPECT_EQ(info.nHeightMin, 15u);
            ASSERT_TRUE(pblocktree->ReadBlockFileInfo(0, info));
            EXPECT_EQ(DiskBytes(info), DiskBytes(infoOld));
        } else {
            EXPECT_EQ(pos, CDiskBlockPos(0, c.nUsed));
            EXPECT_EQ(nLastBlockFile, 0);
            EXPECT_FALSE(Contains(log.Read(), "Leaving block file"));
            EXPECT_EQ(fs::file_size(BlockFile(0)), MAX_BLOCKFILE_BYTES);
            EXPECT_FALSE(fs::exists(BlockFile(1)));
            // The number of the last file is written when the node changes files, so the fresh
            // database still has none.
            EXPECT_FALSE(pblocktree->ReadLastBlockFile(nLastRecorded));
            EXPECT_EQ(infoLastBlockFile.nDataBytes, MAX_BLOCKFILE_BYTES - 1);
            EXPECT_EQ(infoLastBlockFile.nBlockCount, 6u);
        }
    }
}

// A record of MAX_BLOCKFILE_BYTES reaches the limit even in an empty file, so without an exception
// for empty files the search would never end. File 0 already holds 100 bytes and is left; file 1
// is empty and takes the record.
TEST_F(StorageTest, OversizedRecordTakesAnEmptyFileInsteadOfLoopingThroughFiles)
{
    infoLastBlockFile.nBlockCount = 1;
    infoLastBlockFile.nDataBytes = 100;
    // With no free space the test does not really allocate a file of the full size.
    nFakeFreeBytes = 0;
    SetFreeDiskSpaceSource(FakeFreeSpace);

    CValidationState state;
    CDiskBlockPos pos;
    // The pre-allocation that follows is refused for want of space.
    EXPECT_FALSE(FindBlockPos(state, pos, MAX_BLOCKFILE_BYTES, 1, 1523777906));
    // The position and the last file are already set when the pre-allocation fails, which lets the
    // test see where the search ended.
    EXPECT_EQ(pos, CDiskBlockPos(1, 0));
    EXPECT_EQ(nLastBlockFile, 1);
    EXPECT_FALSE(fs::exists(BlockFile(2)));
}

// The first number is twice the height, plus one for a coinbase, stored in groups of 7 bits,
// highest first, with one subtracted at each continuation. Height 1000 gives 2001 = 15 * 128 + 81,
// so the bytes are 0x80 | (15 - 1) = 0x8e and 81 = 0x51. The version follows when the height is
// not 0, which is why version 7 at height 0 comes back as 0.
TEST_F(StorageTest, UndoInputRecordForms)
{
    const CTxOut txout(10 * WHOLE_UNIT, PayToKeyHash(0x11));
    // Compressed amount 10, then the key-hash form 0 with its 20 bytes.
    const std::string strOut = "0a00" + std::string(40, '1');
    struct Case {
        const char* name;
        CTxInUndo undo;
        std::string strHex;
        int nVersionRead;
    };
    const Case cases[] = {
        {"height 0 stores no version", CTxInUndo(txout, false, 0, 7), "00" + strOut, 0},
        {"coinbase at height 1000", CTxInUndo(txout, true, 1000, 1), "8e51" "01" + strOut, 1},
        {"height 1 not from a coinbase", CTxInUndo(txout, false, 1, 2), "02" "02" + strOut, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strBytes = DiskBytes(c.undo);
        EXPECT_EQ(Hex(strBytes), c.strHex);
        EXPECT_EQ(::GetSerializeSize(c.undo, STREAM_DISK, CLIENT_VERSION_NUMBER), strBytes.size());

        CDataStream ss(strBytes.data(), strBytes.data() + strBytes.size(), STREAM_DISK, CLIENT_VERSION_NUMBER);
        CTxInUndo read;
        ss >> read;
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(read.txout, c.undo.txout);
        EXPECT_EQ(read.fFromCoinbase, c.undo.fFromCoinbase);
        EXPECT_EQ(read.nHeight, c.undo.nHeight);
        EXPECT_EQ(read.nVersion, c.nVersionRead);
    }
}

// Mixes unlike inputs: a coinbase spend at height 1000, two built without or with a height of
// their own, and among them a zero-value OP_RETURN output whose script is not of the key-hash
// form.
CBlockUndo SampleBlockUndo()
{
    CBlockUndo blockundo;
    blockundo.vTxUndo.resize(2);
    blockundo.vTxUndo[0].vSpent.push_back(CTxInUndo(CTxOut(10 * WHOLE_UNIT, PayToKeyHash(0x22)), true, 1000, 1));
    blockundo.vTxUndo[1].vSpent.push_back(CTxInUndo(CTxOut(12345, PayToKeyHash(0x33))));
    blockundo.vTxUndo[1].vSpent.push_back(CTxInUndo(CTxOut(0, CScript() << OP_RETURN), false, 7, 2));
    return blockundo;
}

TEST_F(StorageTest, UndoRecordCarriesAChecksumOverThePreviousBlockHash)
{
    const CBlockUndo blockundo = SampleBlockUndo();
    const std::string strPayload = DiskBytes(blockundo);
    // Two transactions; one input, then two.
    ASSERT_EQ(strPayload.substr(0, 2), std::string("\x02\x01", 2));
    const uint256 hashPrev = hashGenesisBlockMain;

    DebugLogTail log;
    CValidationState state;
    CDiskBlockPos pos;
    // The 40 extra bytes are 4 start bytes, 4 for the size and 32 for the checksum.
    ASSERT_TRUE(FindUndoPos(state, 0, pos, (unsigned int)strPayload.size() + 40));
    EXPECT_EQ(pos, CDiskBlockPos(0, 0));
    EXPECT_EQ(infoLastBlockFile.nUndoBytes, strPayload.size() + 40);
    CBlockFileInfo info;
    ASSERT_TRUE(pblocktree->ReadBlockFileInfo(0, info));
    EXPECT_EQ(info.nUndoBytes, strPayload.size() + 40);
    EXPECT_TRUE(Contains(log.Read(), "Pre-allocating up to position 0x100000 in rev00000.dat\n"));
    EXPECT_EQ(fs::file_size(UndoFile(0)), UNDOFILE_CHUNK_BYTES);

    ASSERT_TRUE(CBlockUndo(blockundo).WriteToDisk(pos, hashPrev));
    EXPECT_EQ(pos, CDiskBlockPos(0, 8));

    // Start bytes, the size without the checksum, the payload, then the
    // double SHA-256 of the hash's 32 bytes followed by the payload.
    const std::string strHashed = std::string((const char*)hashPrev.begin(), 32) + strPayload;
    const uint256 hashChecksum = Hash(strHashed.begin(), strHashed.end());
    const unsigned int nSize = (unsigned int)strPayload.size();
    const std::string strRecord = std::string((const char*)pchMessageStart, 4) + std::string((const char*)&nSize, 4) +
                                  strPayload + std::string((const char*)hashChecksum.begin(), 32);
    EXPECT_EQ(Hex(FileBytes(UndoFile(0)).substr(0, strRecord.size())), Hex(strRecord));

    CBlockUndo read;
    // The previous block's hash is not stored in the record, so the reader has to supply it for
    // the checksum to come out right.
    ASSERT_TRUE(read.ReadFromDisk(pos, hashPrev));
    EXPECT_EQ(DiskBytes(read), strPayload);

    // The same record offered for another block is refused.
    DebugLogTail logMismatch;
    CBlockUndo other;
    EXPECT_FALSE(other.ReadFromDisk(pos, hashGenesisBlockTestNet));
    EXPECT_TRUE(Contains(logMismatch.Read(), "ERROR: CBlockUndo::ReadFromDisk() : checksum mismatch\n"));

    // So is a record with a damaged payload byte.
    std::string strFile = FileBytes(UndoFile(0));
    // The payload starts at offset 8, so this is its last byte, part of the final output's script.
    // The lengths stay intact and the checksum has to catch the change.
    strFile[8 + strPayload.size() - 1] ^= 1;
    WriteFileBytes(UndoFile(0), strFile);
    EXPECT_FALSE(other.ReadFromDisk(pos, hashPrev));
}

// File 0 is no longer the last file, so its statistics are read from the database, raised from 500
// to 600 undo bytes and written back, while those in memory for file 2 stay at 77.
TEST_F(StorageTest, UndoSpaceInAnEarlierFileGoesThroughItsStoredStatistics)
{
    nLastBlockFile = 2;
    infoLastBlockFile.nBlockCount = 1;
    infoLastBlockFile.nUndoBytes = 77;
    CBlockFileInfo infoOld;
    infoOld.nBlockCount = 4;
    infoOld.nDataBytes = 9000;
    infoOld.nUndoBytes = 500;
    ASSERT_TRUE(pblocktree->WriteBlockFileInfo(0, infoOld));

    CValidationState state;
    CDiskBlockPos pos;
    ASSERT_TRUE(FindUndoPos(state, 0, pos, 100));
    EXPECT_EQ(pos, CDiskBlockPos(0, 500));
    CBlockFileInfo info;
    ASSERT_TRUE(pblocktree->ReadBlockFileInfo(0, info));
    EXPECT_EQ(info.nUndoBytes, 600u);
    EXPECT_EQ(info.nDataBytes, 9000u);
    EXPECT_EQ(infoLastBlockFile.nUndoBytes, 77u);
    EXPECT_EQ(ui->Count(), 0u);

    // A file the database has no statistics for cannot take undo data.
    CDiskBlockPos posMissing;
    EXPECT_FALSE(FindUndoPos(state, 1, posMissing, 100));
    // This is a failure of the node, not an invalid block: besides setting the state it shows a
    // message box and asks for shutdown.
    EXPECT_TRUE(state.IsError());
    ASSERT_EQ(ui->Count(), 1u);
    EXPECT_EQ(ui->Messages()[0].message, "Failed to read block info");
    EXPECT_TRUE(ShutdownRequested());
}

// Space suffices when the free bytes are at least MIN_FREE_DISK_BYTES plus the bytes to write:
// equality passes, as the case with nothing to write shows, and one byte less fails.
TEST_F(StorageTest, LowDiskSpaceAbortsTheNode)
{
    struct Case {
        const char* name;
        uint64 nFree;
        uint64 nAdditional;
        bool fEnough;
    };
    const Case cases[] = {
        {"50 MiB free, 1 byte to write", MIN_FREE_DISK_BYTES, 1, false},
        {"50 MiB free, nothing to write", MIN_FREE_DISK_BYTES, 0, true},
        {"one byte more than needed", MIN_FREE_DISK_BYTES + 1001, 1000, true},
        {"one byte short", MIN_FREE_DISK_BYTES + 999, 1000, false},
    };
    SetFreeDiskSpaceSource(FakeFreeSpace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder and cleared flags for each case keep a failure in one from showing up in
        // the next.
        RecordingUIHandler handler;
        fRequestShutdown = false;
        SetMiscWarning("");
        nFakeFreeBytes = c.nFree;
        EXPECT_EQ(CheckDiskSpace(c.nAdditional), c.fEnough);
        EXPECT_EQ(ShutdownRequested(), !c.fEnough);
        if (c.fEnough) {
            EXPECT_EQ(handler.Count(), 0u);
            continue;
        }
        ASSERT_EQ(handler.Count(), 1u);
        EXPECT_EQ(handler.Messages()[0].message, "Error: Disk space is low!");
        EXPECT_EQ(handler.Messages()[0].caption, "");
        EXPECT_EQ(handler.Messages()[0].style, (unsigned int)CClientUIInterface::STYLE_ERROR);
        EXPECT_EQ(GetMiscWarning(), "Error: Disk space is low!");
    }
}

// The check covers the 16 MiB chunk about to be allocated, not just the 300 bytes asked for, so
// one byte short of MIN_FREE_DISK_BYTES plus a chunk fails.
TEST_F(StorageTest, ReservationWithoutRoomFailsAsAnError)
{
    SetFreeDiskSpaceSource(FakeFreeSpace);
    nFakeFreeBytes = MIN_FREE_DISK_BYTES + BLOCKFILE_CHUNK_BYTES - 1;

    CValidationState state;
    CDiskBlockPos pos;
    EXPECT_FALSE(FindBlockPos(state, pos, 300, 0, 1523777906));
    EXPECT_TRUE(state.IsError());
    EXPECT_FALSE(fs::exists(BlockFile(0)));
    ASSERT_EQ(ui->Count(), 1u);
    EXPECT_EQ(ui->Messages()[0].message, "Error: Disk space is low!");
    EXPECT_TRUE(ShutdownRequested());

    // One more byte covers the whole chunk.
    nFakeFreeBytes++;
    // A new state, because the first one already holds an error.
    CValidationState stateOk;
    EXPECT_TRUE(FindBlockPos(stateOk, pos, 300, 0, 1523777906));
    EXPECT_TRUE(stateOk.IsValid());
}

TEST_F(StorageTest, ReadingRefusesWhatIsNotTheStoredBlock)
{
    const CBlock block = CreateGenesisBlock(false);
    const CDiskBlockPos pos = StoreBlock(block, 0);

    // A header that no longer meets its target, stored all the same.
    CBlock blockBadWork = block;
    // Changing the nonce changes the work hash, and the assertion below confirms that the result
    // really misses the target. Reserving and writing accept such a block, so the refusal is left
    // to the reader.
    blockBadWork.nNonce++;
    ASSERT_FALSE(CheckProofOfWork(blockBadWork.GetWorkHash(), blockBadWork.nBits));
    const CDiskBlockPos posBadWork = StoreBlock(blockBadWork, 1);
    FlushBlockFile(true);
    // Taken after the flush has cut the tail, so the offset lies right behind the last record and
    // a read there meets the end of the file.
    const unsigned int nEnd = (unsigned int)fs::file_size(BlockFile(0));

    // Entries as the index holds them; each names its block by hash.
    const uint256 hashBlock = block.GetHash(), hashOther = hashGenesisBlockTestNet;
    CBlockIndex index, indexOther, indexNoData;
    // The entry holds a pointer to the hash, so hashBlock and hashOther have to outlive the
    // entries and their copies.
    index.pBlockHash = &hashBlock;
    index.nStatusBits = BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA;
    index.nFileNum = pos.nFileNum;
    index.nDataOffset = pos.nOffset;
    indexOther = index;
    indexOther.pBlockHash = &hashOther;
    indexNoData = index;
    // Without the HAVE_DATA bit the entry's file and offset don't count, and the read fails like
    // one from a null position.
    indexNoData.nStatusBits = BLOCKSTATUS_VALID_NONE;
    const CBlockIndex* pindex = &index;
    const CBlockIndex* pindexOther = &indexOther;
    const CBlockIndex* pindexNoData = &indexNoData;
    // Entries whose header met its target in this process: a matching hash
    // stands for the work, anything else is checked as before.
    CBlockIndex indexPassed = index, indexPassedDamaged = index, indexPassedOther = indexOther;
    indexPassed.fWorkChecked = indexPassedDamaged.fWorkChecked = indexPassedOther.fWorkChecked = true;
    // The entry names the good block but points at the damaged one. The hash doesn't match, so the
    // earlier pass gives no credit, and the failed work check is what gets reported, not the
    // mismatch.
    indexPassedDamaged.nDataOffset = posBadWork.nOffset;
    const CBlockIndex* pindexPassed = &indexPassed;
    const CBlockIndex* pindexPassedDamaged = &indexPassedDamaged;
    const CBlockIndex* pindexPassedOther = &indexPassedOther;

    const std::string strOpen = "ERROR: CBlock::ReadFromDisk() : OpenBlockFile failed\n";
    const std::string strStream =
        "ERROR: bool CBlock::ReadFromDisk(const CDiskBlockPos&)() : deserialize or I/O error\n";
    struct Case {
        const char* name;
        std::function<bool(CBlock&)> read;
        std::string strError;
    };
    const Case cases[] = {
        {"the stored block", [&](CBlock& b) { return b.ReadFromDisk(pos); }, ""},
        {"the stored block through its entry", [&](CBlock& b) { return b.ReadFromDisk(pindex); }, ""},
        {"null position", [&](CBlock& b) { return b.ReadFromDisk(CDiskBlockPos()); }, strOpen},
        {"entry without data", [&](CBlock& b) { return b.ReadFromDisk(pindexNoData); }, strOpen},
        {"file never written", [&](CBlock& b) { return b.ReadFromDisk(CDiskBlockPos(4, 8)); }, strOpen},
        {"offset at the end of the file", [&](CBlock& b) { return b.ReadFromDisk(CDiskBlockPos(0, nEnd)); }, strStream},
        {"header fails its target", [&](CBlock& b) { return b.ReadFromDisk(posBadWork); },
         "ERROR: CBlock::ReadFromDisk() : errors in block header\n"},
        {"entry of another block", [&](CBlock& b) { return b.ReadFromDisk(pindexOther); },
         "ERROR: CBlock::ReadFromDisk() : GetHash() doesn't match index\n"},
        {"the stored block through an entry that passed", [&](CBlock& b) { return b.ReadFromDisk(pindexPassed); },
         ""},
        {"damaged header through an entry that passed",
         [&](CBlock& b) { return b.ReadFromDisk(pindexPassedDamaged); },
         "ERROR: CBlock::ReadFromDisk() : errors in block header\n"},
        {"entry that passed, of another block", [&](CBlock& b) { return b.ReadFromDisk(pindexPassedOther); },
         "ERROR: CBlock::ReadFromDisk() : GetHash() doesn't match index\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogTail log;
        // A block read into is emptied first, whatever it held.
        CBlock read = CreateGenesisBlock(true);
        const bool fRead = c.read(read);
        EXPECT_EQ(fRead, c.strError.empty());
        if (fRead) {
            EXPECT_EQ(read.GetHash(), block.GetHash());
            EXPECT_EQ(read.vtx, block.vtx);
            // The block checks that follow need no second hash of it.
            EXPECT_TRUE(read.IsWorkChecked());
        } else {
            EXPECT_TRUE(Contains(log.Read(), c.strError)) << log.Read();
        }
    }
    // Reading never creates a file.
    EXPECT_FALSE(fs::exists(BlockFile(4)));
}

// The reindex hands over the records it can read with their payload
// offsets and skips the others; the file must still count as used up to
// the end of the last record, or the next block lands on stored ones.
TEST_F(StorageTest, ReindexedFileKeepsItsRecordsWhenSkippedRecordsLieBetween)
{
    const CBlock blockA = CreateGenesisBlock(false);
    const CBlock blockB = CreateGenesisBlock(true);
    const std::string strA = RecordBytes(blockA), strB = RecordBytes(blockB);
    struct Case {
        const char* name;
        // The bytes between the two good records: a full copy of the first, or its 8 leading bytes
        // with half the payload.
        std::string strSkipped;
    };
    const Case cases[] = {
        {"duplicate record", strA},
        {"torn record", strA.substr(0, 8 + DiskSize(blockA) / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshStorage();

        const std::string strStored = strA + c.strSkipped + strB;
        WriteFileBytes(BlockFile(0), strStored);
        CDiskBlockPos posA(0, 8);
        // A payload offset, as the reindex reports it, 8 bytes past the start of the record.
        CDiskBlockPos posB(0, (unsigned int)(strA.size() + c.strSkipped.size() + 8));

        CValidationState state;
        // With the last argument true the position is given, not chosen. The used size becomes the
        // end of the record, its offset less 8 plus the reserved size, when that lies beyond the
        // present one. Adding up the record sizes instead would fall short by the skipped bytes.
        ASSERT_TRUE(FindBlockPos(state, posA, DiskSize(blockA) + 8, 0, blockA.nTime, true));
        ASSERT_TRUE(FindBlockPos(state, posB, DiskSize(blockB) + 8, 1, blockB.nTime, true));
        EXPECT_EQ(posA, CDiskBlockPos(0, 8));
        EXPECT_EQ(infoLastBlockFile.nBlockCount, 2u);
        EXPECT_EQ(infoLastBlockFile.nDataBytes, strStored.size());

        // The next block arrives in the ordinary way.
        const CBlock blockC = blockA;
        CDiskBlockPos posC;
        ASSERT_TRUE(FindBlockPos(state, posC, DiskSize(blockC) + 8, 2, blockC.nTime));
        EXPECT_EQ(posC, CDiskBlockPos(0, (unsigned int)strStored.size()));
        ASSERT_TRUE(CBlock(blockC).WriteToDisk(posC));
        FlushBlockFile(true);

        // Comparing the whole file shows that the skipped bytes, too, were left as they lay.
        EXPECT_EQ(Hex(FileBytes(BlockFile(0))), Hex(strStored + RecordBytes(blockC)));
        CBlock read;
        ASSERT_TRUE(read.ReadFromDisk(posA));
        EXPECT_EQ(read.GetHash(), blockA.GetHash());
        ASSERT_TRUE(read.ReadFromDisk(posB));
        EXPECT_EQ(read.GetHash(), blockB.GetHash());
        ASSERT_TRUE(read.ReadFromDisk(posC));
        EXPECT_EQ(read.GetHash(), blockC.GetHash());
    }
}

TEST_F(StorageTest, KnownRecordInAnotherFileMakesItTheLastFile)
{
    CBlockFileInfo infoStored;
    infoStored.nBlockCount = 2;
    infoStored.nDataBytes = 5000;
    infoStored.nHeightMin = 5;
    infoStored.nHeightMax = 7;
    infoStored.nTimeMin = 1523777906;
    infoStored.nTimeMax = 1523778026;
    ASSERT_TRUE(pblocktree->WriteBlockFileInfo(3, infoStored));

    // A record that lies before the stored size, as when a reindex runs
    // over a file again, leaves the size alone.
    CValidationState state;
    // The record runs from 1000 to 1500, inside the 5000 bytes already counted, so nDataBytes
    // stays. The block count still goes from 2 to 3, the lowest height from 5 to 3, and the
    // earliest time back by 60 seconds.
    CDiskBlockPos pos(3, 1008);
    ASSERT_TRUE(FindBlockPos(state, pos, 500, 3, 1523777846, true));
    EXPECT_EQ(pos, CDiskBlockPos(3, 1008));
    EXPECT_EQ(nLastBlockFile, 3);
    EXPECT_EQ(infoLastBlockFile.nBlockCount, 3u);
    EXPECT_EQ(infoLastBlockFile.nDataBytes, 5000u);
    EXPECT_EQ(infoLastBlockFile.nHeightMin, 3u);
    EXPECT_EQ(infoLastBlockFile.nHeightMax, 7u);
    EXPECT_EQ(infoLastBlockFile.nTimeMin, 1523777846u);

    int nLastRecorded = -1;
    EXPECT_TRUE(pblocktree->ReadLastBlockFile(nLastRecorded));
    EXPECT_EQ(nLastRecorded, 3);
    CBlockFileInfo info;
    ASSERT_TRUE(pblocktree->ReadBlockFileInfo(3, info));
    EXPECT_EQ(DiskBytes(info), DiskBytes(infoLastBlockFile));
    // Known records are already on disk: nothing is grown or created.
    EXPECT_FALSE(fs::exists(BlockFile(3)));
}

// A file system that takes buffered bytes and then refuses them: the loss
// must show in the writer's result.
TEST_F(StorageTest, WritersReportBytesTheFileSystemRefused)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    fs::create_directories(GetDataDir() / "blocks");
    // /dev/full can be opened but fails writes for want of space. Buffered bytes reach it when the
    // buffer is flushed, so a writer that looked no further than its buffered writes would report
    // success.
    fs::create_symlink("/dev/full", BlockFile(0));
    fs::create_symlink("/dev/full", UndoFile(0));

    struct Case {
        const char* name;
        std::function<bool()> write;
        std::string strError;
    };
    const Case cases[] = {
        {"block",
         [] {
             // The position is given by hand, as a reservation would try to grow the file behind
             // the link.
             CDiskBlockPos pos(0, 0);
             return CreateGenesisBlock(false).WriteToDisk(pos);
         },
         "ERROR: CBlock::WriteToDisk() : write failed"},
        {"undo data",
         [] {
             CDiskBlockPos pos(0, 0);
             return SampleBlockUndo().WriteToDisk(pos, hashGenesisBlockMain);
         },
         "ERROR: CBlockUndo::WriteToDisk() : write failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogTail log;
        EXPECT_FALSE(c.write());
        EXPECT_TRUE(Contains(log.Read(), c.strError)) << log.Read();
    }
}

// Records of each kind are appended through a file kept open from one record
// to the next: each still lands in the file its position names, also after
// a record for another file and after the file was removed behind the node.
TEST_F(StorageTest, EachRecordLandsInTheFileItsPositionNames)
{
    const CBlock blocks[] = {CreateGenesisBlock(false), CreateGenesisBlock(true)};
    CBlockUndo undo = SampleBlockUndo();
    struct Step {
        const char* name;
        int nFile;
        unsigned int nOffset;
        bool fRemoveFilesFirst;
    };
    // The offsets within a file lie at least 1000 bytes apart, more than a record here needs, so
    // records don't overlap.
    const Step steps[] = {
        {"file 0 from its start", 0, 0, false},
        {"file 0, the next record", 0, 1000, false},
        {"file 1", 1, 0, false},
        {"file 0 again", 0, 2000, false},
        {"file 0 after its directory was removed", 0, 3000, true},
        {"file 0, the record after that", 0, 4000, false},
    };
    struct Stored {
        CDiskBlockPos posBlock;
        CDiskBlockPos posUndo;
        const CBlock* pblock;
    };
    std::vector<Stored> vStored;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.fRemoveFilesFirst) {
            // On POSIX systems an open handle to a deleted file still accepts writes, so a writer
            // that kept using it would lose the record without an error.
            fs::remove_all(GetDataDir() / "blocks");
            // The earlier records went with the directory and can't be read back.
            vStored.clear();
        }
        // The two blocks alternate. The undo data is the same each time and is tied to its block
        // by the hash that goes into the checksum.
        Stored stored{CDiskBlockPos(step.nFile, step.nOffset), CDiskBlockPos(step.nFile, step.nOffset),
                      &blocks[vStored.size() % 2]};
        ASSERT_TRUE(CBlock(*stored.pblock).WriteToDisk(stored.posBlock));
        ASSERT_TRUE(undo.WriteToDisk(stored.posUndo, stored.pblock->GetHash()));
        EXPECT_EQ(stored.posBlock.nOffset, step.nOffset + 8);
        vStored.push_back(stored);
        // Reads back the earlier records as well as the new one, so a write that landed on an
        // older record would show.
        for (const Stored& s : vStored) {
            CBlock read;
            ASSERT_TRUE(read.ReadFromDisk(s.posBlock));
            EXPECT_EQ(read.GetHash(), s.pblock->GetHash());
            CBlockUndo readUndo;
            EXPECT_TRUE(readUndo.ReadFromDisk(s.posUndo, s.pblock->GetHash()));
            EXPECT_EQ(DiskBytes(readUndo), DiskBytes(undo));
        }
    }
}

} // namespace
