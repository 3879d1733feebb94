// Block files and undo files: where records go, how they are written, read
// and checked, and the free-space guard in front of every file that grows.
#ifndef QUILLMARK_CHAIN_STORAGE_H
#define QUILLMARK_CHAIN_STORAGE_H

#include "chain/blockindex.h"
#include "chain/coins.h"
#include "chain/validation.h"
#include "support/compat.h"
#include "support/serialize.h"
#include "support/sync.h"
#include "support/uint256.h"

#include <boost/filesystem/path.hpp>

#include <cstdio>
#include <vector>

class CBlockTreeDB;

// A block file is left for the next one before a record would make it
// reach this size.
static const unsigned int MAX_BLOCKFILE_BYTES = 0x8000000;
// Files grow in these steps, so that they stay unfragmented and free space
// is checked once per step rather than once per record.
static const unsigned int BLOCKFILE_CHUNK_BYTES = 0x1000000;
static const unsigned int UNDOFILE_CHUNK_BYTES = 0x100000;
// Free space that must remain on the data directory's file system.
static const uint64 MIN_FREE_DISK_BYTES = 52428800;

// The block file being appended to and its statistics. Taken after cs_main.
extern CRecursiveMutex cs_LastBlockFile;
extern int nLastBlockFile;
extern CBlockFileInfo infoLastBlockFile;

// The block-tree database, made by the start-up.
extern CBlockTreeDB* pblocktree;

// The undo record of one transaction (CTxUndo, chain/validation.h): a
// compact count, then one CTxInUndo per input.
inline unsigned int GetSerializeSize(const CTxUndo& txundo, int nType, int nVersion)
{
    return GetSerializeSize(txundo.vSpent, nType, nVersion);
}

template <typename Stream>
void Serialize(Stream& s, const CTxUndo& txundo, int nType, int nVersion)
{
    Serialize(s, txundo.vSpent, nType, nVersion);
}

template <typename Stream>
void Unserialize(Stream& s, CTxUndo& txundo, int nType, int nVersion)
{
    Unserialize(s, txundo.vSpent, nType, nVersion);
}

// What connecting one block spent: one entry per transaction but the
// coinbase, in block order. Stored in the undo file of the block's own
// block file, checksummed together with the previous block's hash so that
// it is only ever applied to the block it was written for.
class CBlockUndo
{
public:
    std::vector<CTxUndo> vTxUndo;

    IMPLEMENT_SERIALIZE(READWRITE(vTxUndo);)

    // pos: where FindUndoPos reserved the record; afterwards the payload.
    bool WriteToDisk(CDiskBlockPos& pos, const uint256& hashBlock);
    bool ReadFromDisk(const CDiskBlockPos& pos, const uint256& hashBlock);
};

// CBlockUndo::WriteToDisk of a record the caller has serialized already
// (STREAM_DISK), to reserve its space by its size: one serialization serves
// the size, the file and the checksum.
bool WriteUndoRecord(CDiskBlockPos& pos, const uint256& hashBlock, const CDataStream& ssUndo);

// The file of a position, "blocks/<prefix>NNNNN.dat" in the data directory.
boost::filesystem::path GetBlockPosFilename(const CDiskBlockPos& pos, const char* prefix);

// The file positioned at pos's offset, created unless fReadOnly; NULL for
// the null position or when it cannot be opened or positioned.
FILE* OpenDiskFile(const CDiskBlockPos& pos, const char* prefix, bool fReadOnly);
FILE* OpenBlockFile(const CDiskBlockPos& pos, bool fReadOnly = false);
FILE* OpenUndoFile(const CDiskBlockPos& pos, bool fReadOnly = false);

// Reserves nAddSize bytes (the serialized block + 8) for a new record, or
// with fKnown accounts for a record already stored at pos (pos is then the
// payload offset and stays as given). The statistics reach the database
// before the record is written.
bool FindBlockPos(CValidationState& state, CDiskBlockPos& pos, unsigned int nAddSize, unsigned int nHeight,
                  uint64 nTime, bool fKnown = false);
// Reserves nAddSize bytes (the undo payload + 40) in undo file nFile.
bool FindUndoPos(CValidationState& state, int nFile, CDiskBlockPos& pos, unsigned int nAddSize);
// Commits the current block and undo files; finalising also cuts off their
// pre-allocated tails.
void FlushBlockFile(bool fFinalize = false);

// False, after aborting the node, when writing nAdditionalBytes would leave
// less than MIN_FREE_DISK_BYTES free.
bool CheckDiskSpace(uint64 nAdditionalBytes = 0);

// The free-space figure that CheckDiskSpace compares, bytes available to
// the process on the file system of dir. Tests install their own source;
// NULL restores the file system's answer.
typedef uint64 (*FreeDiskSpaceSource)(const boost::filesystem::path& dir);
void SetFreeDiskSpaceSource(FreeDiskSpaceSource pfn);

#endif
