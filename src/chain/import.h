// Import of raw block files: reindexing the node's own block files,
// "bootstrap.dat" and the "-loadblock" files.
#ifndef QUILLMARK_CHAIN_IMPORT_H
#define QUILLMARK_CHAIN_IMPORT_H

#include <boost/filesystem/path.hpp>

#include <cstdio>
#include <vector>

class CDiskBlockPos;

// Read-ahead of the import: room for two of the largest blocks, and enough
// kept behind the read position to go back to just after the start of the
// largest record.
static const unsigned int IMPORT_BUFFER_BYTES = 2000000;
static const unsigned int IMPORT_REWIND_BYTES = 1000008;
// Smallest record payload worth trying: a bare header.
static const unsigned int IMPORT_MIN_RECORD_BYTES = 80;

// Hands every block record of the file to ProcessBlock, taking cs_main for
// one block at a time, and closes the file (also when the thread is
// interrupted). With dbp the file is block file dbp->nFileNum being
// reindexed: blocks are indexed where they lie, and the part the database
// already counts for that file is skipped. True when at least one block was
// accepted.
bool LoadExternalBlockFile(FILE* fileIn, CDiskBlockPos* dbp = nullptr);

// Marks an import (fImporting) for its lifetime, an exception or an
// interruption included. Imports never overlap: they run one after the
// other on the import thread.
class CImportingNow
{
public:
    CImportingNow();
    ~CImportingNow();

    CImportingNow(const CImportingNow&) = delete;
    CImportingNow& operator=(const CImportingNow&) = delete;
};

// The reindex: block files 0, 1, ... up to the first missing one, each
// indexed where its blocks lie; then the reindexing mark is erased,
// fReindex cleared and InitBlockIndex called (the genesis block, when the
// files held none). An interruption leaves the mark for the next start.
void ReindexBlockFiles();

// The import thread's body: the reindex when fReindex is set, then
// "bootstrap.dat" of the data directory (renamed "bootstrap.dat.old"
// afterwards), then each file of vImportFiles in order. A file that does
// not open is skipped.
void ThreadImport(std::vector<boost::filesystem::path> vImportFiles);

#endif
