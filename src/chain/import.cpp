#include "chain/import.h"

#include "chain/accept.h"
#include "chain/blockindex.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "net/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/filesystem.hpp>
#include <boost/thread.hpp>

#include <cassert>
#include <cstring>
#include <exception>
#include <stdexcept>

bool LoadExternalBlockFile(FILE* fileIn, CDiskBlockPos* dbp)
{
    const int64 nStart = GetTimeMillis();
    int nLoaded = 0;
    // Closes the file however the import ends, thread interruption included.
    CAutoFile closer(fileIn, STREAM_DISK, CLIENT_VERSION_NUMBER);
    if (fileIn == nullptr)
        return false;

    try {
        CBufferedFile blkdat(fileIn, IMPORT_BUFFER_BYTES, IMPORT_REWIND_BYTES, STREAM_DISK, CLIENT_VERSION_NUMBER);
        uint64 nStartByte = 0;
        if (dbp != nullptr) {
            // What an interrupted reindex already indexed of this file.
            CBlockFileInfo info;
            if (pblocktree->ReadBlockFileInfo(dbp->nFileNum, info)) {
                nStartByte = info.nDataBytes;
                blkdat.SeekSource(nStartByte);
            }
        }
        uint64 nRewind = blkdat.GetReadPos();
        while (blkdat.good() && !blkdat.AtEnd()) {
            boost::this_thread::interruption_point();

            blkdat.SetReadPos(nRewind);
            blkdat.SetReadLimit();
            unsigned int nSize = 0;
            try {
                blkdat.SkipToByte((char)pchMessageStart[0]);
                // A failed attempt resumes one byte further.
                nRewind = blkdat.GetReadPos() + 1;
                unsigned char buf[sizeof(pchMessageStart)];
                blkdat.read((char*)buf, sizeof(buf));
                if (memcmp(buf, pchMessageStart, sizeof(buf)) != 0)
                    continue;
                blkdat >> nSize;
                if (nSize < IMPORT_MIN_RECORD_BYTES || nSize > MAX_BLOCK_BYTES)
                    continue;
            } catch (const std::exception&) {
                // No further record header in the file.
                break;
            }
            try {
                const uint64 nBlockPos = blkdat.GetReadPos();
                blkdat.SetReadLimit(nBlockPos + nSize);
                CBlock block;
                blkdat >> block;
                nRewind = blkdat.GetReadPos();

                if (nBlockPos >= nStartByte) {
                    LOCK(cs_main);
                    if (dbp != nullptr)
                        dbp->nOffset = (unsigned int)nBlockPos;
                    CValidationState state;
                    if (ProcessBlock(state, nullptr, &block, dbp))
                        nLoaded++;
                    if (state.IsError())
                        break;
                }
            } catch (const std::exception&) {
                OutputDebugStringF("%s() : Deserialize or I/O error caught during load\n",
                                   "bool LoadExternalBlockFile(FILE*, CDiskBlockPos*)");
            }
        }
    } catch (const std::runtime_error& e) {
        AbortNode(_("Error: system error: ") + e.what());
    }
    if (nLoaded > 0)
        OutputDebugStringF("Loaded %i blocks from external file in %lldms\n", nLoaded,
                           (long long)(GetTimeMillis() - nStart));
    return nLoaded > 0;
}

CImportingNow::CImportingNow()
{
    assert(fImporting == false);
    fImporting = true;
}

CImportingNow::~CImportingNow()
{
    assert(fImporting == true);
    fImporting = false;
}

void ReindexBlockFiles()
{
    CImportingNow imp;
    for (int nFile = 0;; nFile++) {
        CDiskBlockPos pos(nFile, 0);
        FILE* file = OpenBlockFile(pos, true);
        if (file == nullptr)
            break;
        OutputDebugStringF("Reindexing block file blk%05u.dat...\n", (unsigned int)nFile);
        LoadExternalBlockFile(file, &pos);
    }
    LOCK(cs_main);
    pblocktree->WriteReindexing(false);
    fReindex = false;
    OutputDebugStringF("Reindexing finished\n");
    InitBlockIndex();
}

void ThreadImport(std::vector<boost::filesystem::path> vImportFiles)
{
    RenameThread("vantrel-loadblk");

    if (fReindex)
        ReindexBlockFiles();

    const boost::filesystem::path pathBootstrap = GetDataDir() / "bootstrap.dat";
    if (boost::filesystem::exists(pathBootstrap)) {
        FILE* file = fopen(pathBootstrap.string().c_str(), "rb");
        if (file != nullptr) {
            CImportingNow imp;
            OutputDebugStringF("Importing bootstrap.dat...\n");
            LoadExternalBlockFile(file);
            // Imported once: a failed rename imports it again next time.
            RenameOver(pathBootstrap, GetDataDir() / "bootstrap.dat.old");
        }
    }

    for (const boost::filesystem::path& path : vImportFiles) {
        FILE* file = fopen(path.string().c_str(), "rb");
        if (file != nullptr) {
            CImportingNow imp;
            OutputDebugStringF("Importing %s...\n", path.string().c_str());
            LoadExternalBlockFile(file);
        }
    }
}
