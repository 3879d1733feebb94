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
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// Hashes the proof of work of one header at a time on a thread of its own,
// so that the scrypt hash of the next block in a file is done while the
// block before it goes to the tip. The hash alone: the block checks compare
// it with the target as they would their own.
class CWorkHasher
{
public:
    CWorkHasher() : thread([this] { Run(); }) {}
    ~CWorkHasher()
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            fStop = true;
        }
        cv.notify_all();
        thread.join();
    }
    CWorkHasher(const CWorkHasher&) = delete;
    CWorkHasher& operator=(const CWorkHasher&) = delete;

    // Starts on header; the hash of the one before must have been taken.
    void Start(const CBlockHeader& header)
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            headerJob = header;
            fJob = true;
            fDone = false;
        }
        cv.notify_all();
    }

    // Hands the hash of the header last started to block. A header the
    // thread has not begun (a busy machine had no core for it) is taken
    // back, and the block checks hash it themselves as without the hasher.
    void HandTo(const CBlock& block)
    {
        std::unique_lock<std::mutex> lock(mtx);
        if (fJob) {
            fJob = false;
            return;
        }
        cv.wait(lock, [this] { return fDone; });
        block.SetWorkHash(headerDone, hashDone);
    }

private:
    std::mutex mtx;
    std::condition_variable cv;
    CBlockHeader headerJob;
    CBlockHeader headerDone;
    uint256 hashDone;
    bool fJob = false;
    bool fDone = false;
    bool fStop = false;
    std::thread thread;

    void Run()
    {
        std::unique_lock<std::mutex> lock(mtx);
        while (true) {
            cv.wait(lock, [this] { return fJob || fStop; });
            if (fStop)
                return;
            const CBlockHeader header = headerJob;
            fJob = false;
            lock.unlock();
            const uint256 hash = header.GetWorkHash();
            lock.lock();
            headerDone = header;
            hashDone = hash;
            fDone = true;
            cv.notify_all();
        }
    }
};

// A block read from the file and not yet processed, with where it lay.
struct CPendingBlock {
    CBlock block;
    uint64 nBlockPos = 0;
    bool fHave = false;
    // Its hash has been taken from the hasher.
    bool fHashed = false;
};

void LogLoadError()
{
    OutputDebugStringF("%s() : Deserialize or I/O error caught during load\n",
                       "bool LoadExternalBlockFile(FILE*, CDiskBlockPos*)");
}

} // namespace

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
        // Each block is read, and its hashing started, before the block
        // read before it is processed: the reading and the processing stay
        // in file order on this thread, and what reading the next one logs
        // comes after what processing the one before logs.
        CWorkHasher hasher;
        CPendingBlock pending;
        auto TakeHash = [&]() {
            if (pending.fHave && !pending.fHashed) {
                hasher.HandTo(pending.block);
                pending.fHashed = true;
            }
        };
        // Processes the pending block; false when the import is to stop.
        auto ProcessPending = [&]() {
            if (!pending.fHave)
                return true;
            TakeHash();
            pending.fHave = false;
            try {
                LOCK(cs_main);
                if (dbp != nullptr)
                    dbp->nOffset = (unsigned int)pending.nBlockPos;
                CValidationState state;
                if (ProcessBlock(state, nullptr, &pending.block, dbp))
                    nLoaded++;
                if (state.IsError())
                    return false;
            } catch (const std::exception&) {
                LogLoadError();
            }
            return true;
        };
        uint64 nRewind = blkdat.GetReadPos();
        bool fGoOn = true;
        while (fGoOn && blkdat.good() && !blkdat.AtEnd()) {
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
            bool fReadError = false;
            CBlock block;
            uint64 nBlockPos = 0;
            try {
                nBlockPos = blkdat.GetReadPos();
                blkdat.SetReadLimit(nBlockPos + nSize);
                blkdat >> block;
                nRewind = blkdat.GetReadPos();
            } catch (const std::exception&) {
                fReadError = true;
            }
            const bool fNext = !fReadError && nBlockPos >= nStartByte;
            if (fNext) {
                // The hasher holds one header at a time.
                TakeHash();
                hasher.Start(block);
            }
            fGoOn = ProcessPending();
            if (fReadError && fGoOn)
                LogLoadError();
            if (fNext) {
                pending.block = std::move(block);
                pending.nBlockPos = nBlockPos;
                pending.fHave = true;
                pending.fHashed = false;
            }
        }
        if (fGoOn)
            ProcessPending();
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
