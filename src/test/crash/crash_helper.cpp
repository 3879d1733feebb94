// Test helper process for the crash-recovery test: opens a data directory
// as the node's start-up does (block-tree and chain-state databases, coins
// cache, index load, genesis set-up, verification, connecting the best
// block), imports a raw block file as "-loadblock" does and shuts down as
// the node does. The test kills it at random moments and starts it again.
//
// Options: -datadir, -testnet, -loadblock, -dbcache, -checklevel and
// -checkblocks as for the node, and one that only tests use:
//   -coincachesize=<n>  coins-cache entries above which the best-chain code
//                       flushes (0: after every block, so that the coin
//                       database moves with every block even during the
//                       import, which otherwise keeps it in memory)
//   -pausems=<n>        during the import, a pause of n ms in every
//                       transaction of a connected block, after its block,
//                       undo data and index entry were written and before
//                       its coins are committed: kills at random times then
//                       land inside block connection, not after an import
//                       that is over in a few milliseconds
//
// Progress goes to standard output, one line per stage, flushed at once:
//   loaded <height> <hash>     the verified state found on disk
//   connected <height> <hash>  after connecting the best stored block and
//                              verifying the whole chain at level 4
//   importing
//   imported <height> <hash>
//   final <height> <hash> <coin-set hash>
//                              after verifying and flushing at shutdown
//   error <text>               then the process exits with a non-zero code
// A missing tip prints height -1 and hash "none".

#include "chain/bestchain.h"
#include "chain/blockindex.h"
#include "chain/coins.h"
#include "chain/import.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "init.h"
#include "support/shutdown.h"
#include "support/util.h"

#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace {

enum ExitCode {
    EXIT_OK = 0,
    EXIT_USAGE = 1,
    EXIT_LOAD = 2,
    EXIT_CONNECT = 3,
    EXIT_IMPORT = 4,
    EXIT_VERIFY = 5,
};

// Stands where the node's wallet would: the chain tells it of every
// transaction of a connected block while the block is being connected.
class PausingWallet : public CWalletInterface
{
public:
    explicit PausingWallet(int64 nPauseMillisIn) : nPauseMillis(nPauseMillisIn) {}

    bool AddToWalletIfInvolvingMe(const uint256&, const CTransaction&, const CBlock* pblock, bool, bool) override
    {
        if (pblock != nullptr && nPauseMillis > 0 && fImporting)
            SleepMillis(nPauseMillis);
        return false;
    }
    void UpdatedTransaction(const uint256&) override {}
    void SetBestChain(const CBlockLocator&) override {}
    void PrintWallet(const CBlock&) override {}
    void ResendWalletTransactions() override {}
    bool GetTransaction(const uint256&, CWalletTx&) override { return false; }
    void Inventory(const uint256&) override {}

private:
    const int64 nPauseMillis;
};

void Report(const std::string& strStage)
{
    fprintf(stdout, "%s\n", strStage.c_str());
    fflush(stdout);
}

void ReportTip(const char* pszStage, const std::string& strMore = "")
{
    const CBlockIndex* pindex = pindexBest;
    std::string strLine = pindex == nullptr ? strprintf("%s -1 none", pszStage)
                                            : strprintf("%s %d %s", pszStage, pindex->nHeight,
                                                        pindex->GetBlockHash().GetHex().c_str());
    if (!strMore.empty())
        strLine += " " + strMore;
    Report(strLine);
}

int Fail(int nCode, const std::string& strError)
{
    OutputDebugStringF("crash_helper: %s\n", strError.c_str());
    Report("error " + strError);
    return nCode;
}

// The start-up's load attempt, without the rebuild question: the first
// load error ends the helper.
int OpenChainState(const CacheSizes& sizes)
{
    std::string strLoadError;
    bool fNoGenesis = false;
    if (!LoadChainState(sizes, strLoadError, fNoGenesis))
        return Fail(EXIT_LOAD, strLoadError);
    // Only the node's import thread rebuilds the index.
    if (fReindex)
        return Fail(EXIT_LOAD, "the data directory holds an unfinished reindex");
    if (ShutdownRequested())
        return Fail(EXIT_LOAD, "Shutdown requested. Exiting.");
    return EXIT_OK;
}

int RunChain(const CacheSizes& sizes)
{
    {
        LOCK(cs_main);
        const int nOpen = OpenChainState(sizes);
        if (nOpen != EXIT_OK)
            return nOpen;
        ReportTip("loaded");

        // The start-up connects what the index holds beyond the stored coin
        // set, past candidates that a kill left untried and that break the
        // rules.
        if (!ConnectBestBlockRetrying())
            return Fail(EXIT_CONNECT, "Failed to connect best block");
        ReportTip("connected");
        // Not a start-up step: the state the start came up with must verify
        // in full before the import goes on over it.
        if (!VerifyDB(4, 0))
            return Fail(EXIT_VERIFY, "the recovered chain does not verify");
    }

    Report("importing");
    const std::string strFile = GetArg("-loadblock", "");
    FILE* file = fopen(strFile.c_str(), "rb");
    if (file == nullptr)
        return Fail(EXIT_IMPORT, "cannot open " + strFile);
    {
        // The import runs as the import thread's does, marked as importing
        // (initial block download); it takes cs_main per block itself.
        CImportingNow imp;
        LoadExternalBlockFile(file);
    }
    if (ShutdownRequested())
        return Fail(EXIT_IMPORT, "the import aborted the node: " + GetMiscWarning());

    LOCK(cs_main);
    ReportTip("imported");
    if (!VerifyDB(4, 0))
        return Fail(EXIT_VERIFY, "the imported chain does not verify");

    // As the node's shutdown: the coins cache goes to its database, then
    // both databases are closed.
    if (!pcoinsTip->Flush())
        return Fail(EXIT_VERIFY, "cannot flush the coins cache");
    // What is on disk now, compared by the test with an import that was
    // never interrupted.
    CCoinsStats stats;
    if (!ChainStateDatabase()->GetStats(stats))
        return Fail(EXIT_VERIFY, "cannot read the coin set");
    ReportTip("final", stats.hashCoinSet.GetHex());
    CloseChainDatabases();
    UnloadBlockIndex();
    return EXIT_OK;
}

int Run()
{
    if (!IsArgSet("-datadir") || !IsArgSet("-loadblock"))
        return Fail(EXIT_USAGE, "usage: crash_helper -datadir=<dir> -loadblock=<file> [-testnet] [options]");
    fTestNet = GetBoolArg("-testnet", false);
    fPrintToConsole = false;
    boost::filesystem::create_directories(GetDataDir() / "blocks");

    const CacheSizes sizes = ComputeCacheSizes();
    nCoinCacheSize = (int)GetArg("-coincachesize", (int64)sizes.nCoinCacheEntries);
    PausingWallet wallet(GetArg("-pausems", (int64)0));
    struct Registration {
        CWalletInterface* pwallet;
        explicit Registration(CWalletInterface* p) : pwallet(p) { RegisterWallet(pwallet); }
        ~Registration() { UnregisterWallet(pwallet); }
    } registration(&wallet);
    return RunChain(sizes);
}

} // namespace

int main(int argc, char** argv)
{
    ParseParameters(argc, argv);
    try {
        return Run();
    } catch (const std::exception& e) {
        return Fail(EXIT_LOAD, std::string("exception: ") + e.what());
    }
}
