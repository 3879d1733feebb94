#include "chain/storage.h"

#include "chain/main.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "crypto/hash.h"
#include "net/protocol.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace fs = boost::filesystem;

CRecursiveMutex cs_LastBlockFile;
int nLastBlockFile = 0;
CBlockFileInfo infoLastBlockFile;

CBlockTreeDB* pblocktree = nullptr;

namespace {

std::atomic<FreeDiskSpaceSource> pfnFreeDiskSpace(nullptr);

// The stream buffer of a record's file. The C library would allocate 4 KiB
// after asking the file system for its block size: a large block would
// then take one system call per 4 KiB, and every record one more for the
// question.
class CRecordBuffer
{
    static const size_t BUFFER_BYTES = 1 << 16;
    std::unique_ptr<char[]> pch;

public:
    // Must be made before file's CAutoFile, so that it outlives the stream.
    CRecordBuffer() : pch(new char[BUFFER_BYTES]) {}
    // Before any read or write of the stream.
    void Use(FILE* file)
    {
        if (file)
            setvbuf(file, pch.get(), _IOFBF, BUFFER_BYTES);
    }
};

// The file that records of one kind ("blk" or "rev") were last written to,
// kept open for the next record: the initial download appends every block
// and undo record to the same pair of files, and building the path, opening
// and closing a file for each record cost more than writing it. The file is
// opened afresh when a record is for another path (another file, another
// data directory) or when its name no longer reaches it, so that a record
// never goes to a file that was removed; a record that fails closes it.
class CRecordFileSlot
{
    static const size_t BUFFER_BYTES = 1 << 16;
    const char* const prefix;
    FILE* file;
    std::string strPath;
    // Where the stream stands after the last record: the next one usually
    // starts there, and fseek would read the file up to it.
    long nOffsetNext;
    std::unique_ptr<char[]> pchBuf;

public:
    std::mutex mtx;

    explicit CRecordFileSlot(const char* prefixIn)
        : prefix(prefixIn), file(nullptr), nOffsetNext(-1), pchBuf(new char[BUFFER_BYTES])
    {
    }
    ~CRecordFileSlot() { Drop(); }
    CRecordFileSlot(const CRecordFileSlot&) = delete;
    CRecordFileSlot& operator=(const CRecordFileSlot&) = delete;

    // Under mtx: the stream of pos's file positioned at pos, still owned
    // by the slot, or null when it cannot be opened.
    FILE* Open(const CDiskBlockPos& pos)
    {
        if (pos.IsNull())
            return nullptr;
        std::string strPathNow = GetBlockPosFilename(pos, prefix).string();
        struct stat st;
        if (file != nullptr && (strPathNow != strPath || fstat(fileno(file), &st) != 0 || st.st_nlink == 0))
            Drop();
        if (file == nullptr) {
            file = OpenDiskFile(pos, prefix, false);
            if (file == nullptr)
                return nullptr;
            setvbuf(file, pchBuf.get(), _IOFBF, BUFFER_BYTES);
            strPath = std::move(strPathNow);
        } else if ((long)pos.nOffset != nOffsetNext && fseek(file, pos.nOffset, SEEK_SET) != 0) {
            OutputDebugStringF("Unable to seek to position %u of %s\n", pos.nOffset, strPath.c_str());
            Drop();
        }
        nOffsetNext = -1;
        return file;
    }

    // Under mtx, after a record was written and flushed: the file stays
    // open for the next.
    void Keep()
    {
        if (file != nullptr && (nOffsetNext = ftell(file)) < 0)
            Drop();
    }

    // Under mtx, or at exit: closes the file.
    void Drop()
    {
        if (file != nullptr)
            fclose(file);
        file = nullptr;
        strPath.clear();
        nOffsetNext = -1;
    }
};

CRecordFileSlot slotBlockRecords("blk");
CRecordFileSlot slotUndoRecords("rev");

// One record's write through a slot, with the slot's lock held: the file
// stays open for the next record only when Keep() said the write succeeded.
class CRecordFileWrite
{
    CRecordFileSlot& slot;
    std::lock_guard<std::mutex> lock;
    CAutoFile stream;
    bool fKeep;

public:
    CRecordFileWrite(CRecordFileSlot& slotIn, const CDiskBlockPos& pos)
        : slot(slotIn), lock(slotIn.mtx), stream(slotIn.Open(pos), STREAM_DISK, CLIENT_VERSION_NUMBER), fKeep(false)
    {
    }
    ~CRecordFileWrite()
    {
        stream.release();
        if (fKeep)
            slot.Keep();
        else
            slot.Drop();
    }
    CRecordFileWrite(const CRecordFileWrite&) = delete;
    CRecordFileWrite& operator=(const CRecordFileWrite&) = delete;

    CAutoFile& Stream() { return stream; }
    void Keep() { fKeep = true; }
};

unsigned int Chunks(unsigned int nBytes, unsigned int nChunkBytes)
{
    return (nBytes + nChunkBytes - 1) / nChunkBytes;
}

// Grows the file of pos from its record offset up to nChunks whole chunks,
// once free space allows. Opening may fail without harm: the record is
// then written into an ungrown file.
bool PreAllocate(CValidationState& state, const CDiskBlockPos& pos, unsigned int nNewChunks,
                 unsigned int nChunkBytes, const char* prefix)
{
    const unsigned int nEnd = nNewChunks * nChunkBytes;
    if (!CheckDiskSpace(nEnd - pos.nOffset))
        return state.MarkError();
    FILE* file = OpenDiskFile(pos, prefix, false);
    if (file) {
        OutputDebugStringF("Pre-allocating up to position 0x%x in %s%05u.dat\n", nEnd, prefix,
                           (unsigned int)pos.nFileNum);
        AllocateFileRange(file, pos.nOffset, nEnd - pos.nOffset);
        fclose(file);
    }
    return true;
}

// Commits, and when finalising cuts to nSize, one file of the pair.
void FlushFile(const char* prefix, unsigned int nSize, bool fFinalize)
{
    FILE* file = OpenDiskFile(CDiskBlockPos(nLastBlockFile, 0), prefix, false);
    if (!file)
        return;
    if (fFinalize)
        TruncateFile(file, nSize);
    FileCommit(file);
    fclose(file);
}

} // namespace

fs::path GetBlockPosFilename(const CDiskBlockPos& pos, const char* prefix)
{
    return GetDataDir() / "blocks" / strprintf("%s%05u.dat", prefix, (unsigned int)pos.nFileNum);
}

FILE* OpenDiskFile(const CDiskBlockPos& pos, const char* prefix, bool fReadOnly)
{
    if (pos.IsNull())
        return nullptr;
    const fs::path path = GetBlockPosFilename(pos, prefix);
    // Nearly every open finds its file: the directories are made (and
    // looked at) only when it is missing.
    FILE* file = fopen(path.string().c_str(), "rb+");
    if (!file) {
        fs::create_directories(path.parent_path());
        if (!fReadOnly)
            file = fopen(path.string().c_str(), "wb+");
    }
    if (!file) {
        OutputDebugStringF("Unable to open file %s\n", path.string().c_str());
        return nullptr;
    }
    if (pos.nOffset) {
        // The stream has neither read nor written yet, so moving its
        // descriptor moves it; fseek would first read the file from the
        // start of the offset's page up to the offset into its buffer.
        if (lseek(fileno(file), pos.nOffset, SEEK_SET) == (off_t)-1) {
            OutputDebugStringF("Unable to seek to position %u of %s\n", pos.nOffset, path.string().c_str());
            fclose(file);
            return nullptr;
        }
    }
    return file;
}

FILE* OpenBlockFile(const CDiskBlockPos& pos, bool fReadOnly)
{
    return OpenDiskFile(pos, "blk", fReadOnly);
}

FILE* OpenUndoFile(const CDiskBlockPos& pos, bool fReadOnly)
{
    return OpenDiskFile(pos, "rev", fReadOnly);
}

bool FindBlockPos(CValidationState& state, CDiskBlockPos& pos, unsigned int nAddSize, unsigned int nHeight,
                  uint64 nTime, bool fKnown)
{
    bool fUpdatedLast = false;

    LOCK(cs_LastBlockFile);

    if (fKnown) {
        if (nLastBlockFile != pos.nFileNum) {
            nLastBlockFile = pos.nFileNum;
            infoLastBlockFile.SetNull();
            if (!pblocktree->ReadBlockFileInfo(nLastBlockFile, infoLastBlockFile))
                infoLastBlockFile.SetNull();
            fUpdatedLast = true;
        }
        // The import skips duplicate and torn records, so the records it
        // hands over do not add up to the file's size: the file is used up
        // to the end of the furthest known record. Counting less would let
        // the next block overwrite stored ones.
        const uint64 nEnd = (uint64)pos.nOffset + nAddSize;
        const uint64 nRecordEnd = std::min<uint64>(nEnd >= 8 ? nEnd - 8 : 0, UINT_MAX);
        infoLastBlockFile.nDataBytes = std::max<unsigned int>(infoLastBlockFile.nDataBytes, (unsigned int)nRecordEnd);
    } else {
        // An empty file takes any record, so that an oversized one cannot
        // send this loop through file after file.
        while (infoLastBlockFile.nDataBytes > 0 &&
               (uint64)infoLastBlockFile.nDataBytes + nAddSize >= MAX_BLOCKFILE_BYTES) {
            OutputDebugStringF("Leaving block file %i: %s\n", nLastBlockFile, infoLastBlockFile.ToString().c_str());
            FlushBlockFile(true);
            nLastBlockFile++;
            infoLastBlockFile.SetNull();
            if (!pblocktree->ReadBlockFileInfo(nLastBlockFile, infoLastBlockFile))
                infoLastBlockFile.SetNull();
            fUpdatedLast = true;
        }
        pos.nFileNum = nLastBlockFile;
        pos.nOffset = infoLastBlockFile.nDataBytes;
        infoLastBlockFile.nDataBytes += nAddSize;
    }

    infoLastBlockFile.AddBlock(nHeight, nTime);

    if (!fKnown) {
        const unsigned int nOldChunks = Chunks(pos.nOffset, BLOCKFILE_CHUNK_BYTES);
        const unsigned int nNewChunks = Chunks(infoLastBlockFile.nDataBytes, BLOCKFILE_CHUNK_BYTES);
        if (nNewChunks > nOldChunks && !PreAllocate(state, pos, nNewChunks, BLOCKFILE_CHUNK_BYTES, "blk"))
            return false;
    }

    if (!pblocktree->WriteBlockFileInfo(nLastBlockFile, infoLastBlockFile))
        return state.MarkAbort(_("Failed to write file info"));
    if (fUpdatedLast)
        pblocktree->WriteLastBlockFile(nLastBlockFile);

    return true;
}

bool FindUndoPos(CValidationState& state, int nFile, CDiskBlockPos& pos, unsigned int nAddSize)
{
    pos.nFileNum = nFile;

    LOCK(cs_LastBlockFile);

    unsigned int nNewSize;
    if (nFile == nLastBlockFile) {
        pos.nOffset = infoLastBlockFile.nUndoBytes;
        nNewSize = (infoLastBlockFile.nUndoBytes += nAddSize);
        if (!pblocktree->WriteBlockFileInfo(nLastBlockFile, infoLastBlockFile))
            return state.MarkAbort(_("Failed to write block info"));
    } else {
        CBlockFileInfo info;
        if (!pblocktree->ReadBlockFileInfo(nFile, info))
            return state.MarkAbort(_("Failed to read block info"));
        pos.nOffset = info.nUndoBytes;
        nNewSize = (info.nUndoBytes += nAddSize);
        if (!pblocktree->WriteBlockFileInfo(nFile, info))
            return state.MarkAbort(_("Failed to write block info"));
    }

    const unsigned int nOldChunks = Chunks(pos.nOffset, UNDOFILE_CHUNK_BYTES);
    const unsigned int nNewChunks = Chunks(nNewSize, UNDOFILE_CHUNK_BYTES);
    if (nNewChunks > nOldChunks && !PreAllocate(state, pos, nNewChunks, UNDOFILE_CHUNK_BYTES, "rev"))
        return false;

    return true;
}

void FlushBlockFile(bool fFinalize)
{
    LOCK(cs_LastBlockFile);
    FlushFile("blk", infoLastBlockFile.nDataBytes, fFinalize);
    FlushFile("rev", infoLastBlockFile.nUndoBytes, fFinalize);
}

void SetFreeDiskSpaceSource(FreeDiskSpaceSource pfn)
{
    pfnFreeDiskSpace = pfn;
}

bool CheckDiskSpace(uint64 nAdditionalBytes)
{
    FreeDiskSpaceSource pfn = pfnFreeDiskSpace;
    const uint64 nFreeBytesAvailable = pfn ? pfn(GetDataDir()) : (uint64)fs::space(GetDataDir()).available;
    if (nFreeBytesAvailable < MIN_FREE_DISK_BYTES + nAdditionalBytes)
        return AbortNode(_("Error: Disk space is low!"));
    return true;
}

//
// Records
//

bool CBlock::WriteToDisk(CDiskBlockPos& pos)
{
    return WriteToDisk(pos, GetSerializeSize(STREAM_DISK, CLIENT_VERSION_NUMBER));
}

bool CBlock::WriteToDisk(CDiskBlockPos& pos, unsigned int nSize)
{
    CRecordFileWrite write(slotBlockRecords, pos);
    CAutoFile& fileout = write.Stream();
    if (!fileout)
        return error("CBlock::WriteToDisk() : OpenBlockFile failed");

    long fileOutPos;
    try {
        fileout << FLATDATA(pchMessageStart) << nSize;
        fileOutPos = ftell(fileout);
        if (fileOutPos < 0)
            return error("CBlock::WriteToDisk() : ftell failed");
        pos.nOffset = (unsigned int)fileOutPos;
        fileout << *this;
    } catch (const std::exception& e) {
        return error("CBlock::WriteToDisk() : write failed: %s", e.what());
    }

    // A write that the stream buffered fails only here; a block reported
    // as stored that is not would be missing when the chain needs it.
    if (fflush(fileout) != 0)
        return error("CBlock::WriteToDisk() : write failed");
    if (!IsInitialBlockDownload())
        FileCommit(fileout);
    write.Keep();
    return true;
}

namespace {

// The block of the record at pos, emptied first; no check of its own.
bool ReadBlockRecord(CBlock& block, const CDiskBlockPos& pos)
{
    block.SetNull();

    CRecordBuffer buffer;
    CAutoFile filein(OpenBlockFile(pos, true), STREAM_DISK, CLIENT_VERSION_NUMBER);
    buffer.Use(filein);
    if (!filein)
        return error("CBlock::ReadFromDisk() : OpenBlockFile failed");

    try {
        filein >> block;
    } catch (const std::exception&) {
        return error("%s() : deserialize or I/O error", "bool CBlock::ReadFromDisk(const CDiskBlockPos&)");
    }
    return true;
}

} // namespace

bool CBlock::ReadFromDisk(const CDiskBlockPos& pos)
{
    if (!ReadBlockRecord(*this, pos))
        return false;
    if (!CheckBlockWork())
        return error("CBlock::ReadFromDisk() : errors in block header");
    return true;
}

bool CBlock::ReadFromDisk(const CBlockIndex* pindex)
{
    if (!ReadBlockRecord(*this, pindex->GetDataPos()))
        return false;
    const bool fEntryHeader = GetHash() == pindex->GetBlockHash();
    // The same hash is the same header: one that met its target here needs
    // no second scrypt hash. Damaged bytes fail as before, in the same order.
    if (fEntryHeader && pindex->fWorkChecked)
        MarkWorkChecked();
    if (!CheckBlockWork())
        return error("CBlock::ReadFromDisk() : errors in block header");
    if (!fEntryHeader)
        return error("CBlock::ReadFromDisk() : GetHash() doesn't match index");
    return true;
}

bool CBlockUndo::WriteToDisk(CDiskBlockPos& pos, const uint256& hashBlock)
{
    CDataStream ssUndo(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ssUndo << *this;
    return WriteUndoRecord(pos, hashBlock, ssUndo);
}

bool WriteUndoRecord(CDiskBlockPos& pos, const uint256& hashBlock, const CDataStream& ssUndo)
{
    CRecordFileWrite write(slotUndoRecords, pos);
    CAutoFile& fileout = write.Stream();
    if (!fileout)
        return error("CBlockUndo::WriteToDisk() : OpenUndoFile failed");

    const unsigned int nSize = (unsigned int)ssUndo.size();
    try {
        fileout << FLATDATA(pchMessageStart) << nSize;
        long fileOutPos = ftell(fileout);
        if (fileOutPos < 0)
            return error("CBlockUndo::WriteToDisk() : ftell failed");
        pos.nOffset = (unsigned int)fileOutPos;
        fileout.write(ssUndo.data(), ssUndo.size());
        // The record's own serialization does not depend on the stream's
        // type, so these are the bytes a hashing stream would see.
        fileout << Hash(hashBlock.begin(), hashBlock.end(), ssUndo.begin(), ssUndo.end());
    } catch (const std::exception& e) {
        return error("CBlockUndo::WriteToDisk() : write failed: %s", e.what());
    }

    if (fflush(fileout) != 0)
        return error("CBlockUndo::WriteToDisk() : write failed");
    if (!IsInitialBlockDownload())
        FileCommit(fileout);
    write.Keep();
    return true;
}

bool CBlockUndo::ReadFromDisk(const CDiskBlockPos& pos, const uint256& hashBlock)
{
    CRecordBuffer buffer;
    CAutoFile filein(OpenUndoFile(pos, true), STREAM_DISK, CLIENT_VERSION_NUMBER);
    buffer.Use(filein);
    if (!filein)
        return error("CBlockUndo::ReadFromDisk() : OpenUndoFile failed");

    uint256 hashChecksum;
    try {
        filein >> *this;
        filein >> hashChecksum;
    } catch (const std::exception&) {
        return error("%s() : deserialize or I/O error",
                     "bool CBlockUndo::ReadFromDisk(const CDiskBlockPos&, const uint256&)");
    }

    CHashWriter hasher(STREAM_HASH, NET_PROTOCOL_VERSION);
    hasher << hashBlock << *this;
    if (hashChecksum != hasher.GetHash())
        return error("CBlockUndo::ReadFromDisk() : checksum mismatch");
    return true;
}
