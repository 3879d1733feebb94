// Import of raw block files: reindexing the node's own block files,
// "bootstrap.dat" and the "-loadblock" files.
#ifndef QUILLMARK_CHAIN_IMPORT_H
#define QUILLMARK_CHAIN_IMPORT_H

#include <cstdio>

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

#endif
