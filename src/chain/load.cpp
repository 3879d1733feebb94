/*
 * Builds the block tree in memory from the block-tree database, stores the genesis block in a new
 * one, and checks and searches the result. LoadBlockIndex comes first: it picks the genesis hash
 * that InitBlockIndex compares with, and it may set fReindex, which makes InitBlockIndex leave the
 * genesis block to the import. VerifyDB then relies on the tip and the pnextMain links set while
 * loading. mapBlockIndex owns the entries; pindexBest, setBlockIndexValid and the links between
 * entries are bare pointers to them, so they have to be dropped together.
 */
#include "chain/load.h"

#include "chain/accept.h"
#include "chain/bestchain.h"
#include "chain/blockindex.h"
#include "chain/coins.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "crypto/bignum.h"
#include "net/alert.h"
#include "net/protocol.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/thread.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

bool LoadBlockIndex()
{
    // Comes before the reindex return, because InitBlockIndex compares the genesis block with
    // hashGenesisBlock even when this load stops early.
    if (fTestNet) {
        SelectTestNetMessageStart();
        hashGenesisBlock = hashGenesisBlockTestNet;
    }

    // The import thread rebuilds the index from the block files.
    if (fReindex)
        return true;

    if (!pblocktree->LoadBlockIndexGuts())
        return false;
    boost::this_thread::interruption_point();

    // Work and transaction totals run from the genesis block up, so every
    // entry comes after its predecessor.
    std::vector<std::pair<int, CBlockIndex*> > vSortedByHeight;
    vSortedByHeight.reserve(mapBlockIndex.size());
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
        vSortedByHeight.push_back(std::make_pair(item.second->nHeight, item.second));
    std::sort(vSortedByHeight.begin(), vSortedByHeight.end(),
              [](const std::pair<int, CBlockIndex*>& a, const std::pair<int, CBlockIndex*>& b) {
                  return a.first < b.first;
              });
    for (const std::pair<int, CBlockIndex*>& item : vSortedByHeight) {
        CBlockIndex* pindex = item.second;
        const CBlockIndex* pprev = pindex->pprev;
        // The predecessor is finished by now, so one addition an entry is enough: blocks with 1, 3
        // and 2 transactions get nChainTxCount 1, 4 and 6. An entry without a predecessor starts
        // from zero.
        pindex->nTotalWork = (pprev ? pprev->nTotalWork : uint256(0)) + pindex->GetBlockWork256();
        pindex->nChainTxCount = (pprev ? pprev->nChainTxCount : 0) + pindex->nTxCount;
        if (pindex->HasValidity(BLOCKSTATUS_VALID_TXS))
            setBlockIndexValid.insert(pindex);
    }

    {
        LOCK(cs_LastBlockFile);
        int nFile = 0;
        pblocktree->ReadLastBlockFile(nFile);
        nLastBlockFile = nFile;
        OutputDebugStringF("LoadBlockIndexDB(): last block file = %i\n", nLastBlockFile);
        CBlockFileInfo info;
        // Without a record for this file the statistics are emptied, so that figures from an
        // earlier load cannot stay in place.
        if (pblocktree->ReadBlockFileInfo(nLastBlockFile, info)) {
            infoLastBlockFile = info;
            OutputDebugStringF("LoadBlockIndexDB(): last block file info: %s\n", infoLastBlockFile.ToString().c_str());
        } else {
            infoLastBlockFile.SetNull();
        }
    }

    CBigNum bnBestInvalidWork;
    pblocktree->ReadBestInvalidWork(bnBestInvalidWork);
    nBestInvalidWork = bnBestInvalidWork.getuint256();

    // A reindex that was interrupted goes on.
    bool fReindexing = false;
    // The stored mark can turn fReindex on but not off. The rest of the load still runs, and
    // InitBlockIndex later sees fReindex and stores no genesis block.
    pblocktree->ReadReindexing(fReindexing);
    if (fReindexing)
        fReindex = true;

    // The stored choice counts here, not the command line: "-txindex" is read in InitBlockIndex,
    // and only while there is no genesis entry.
    pblocktree->ReadFlag("txindex", fTxIndex);
    OutputDebugStringF("LoadBlockIndexDB(): transaction index %s\n", fTxIndex ? "enabled" : "disabled");

    // The best chain is the one the stored coin set belongs to.
    CBlockIndex* pindexTip = pcoinsTip->GetBestBlock();
    // A coin set without a best block still counts as success: pindexBest becomes null and the
    // height, hash and work keep the values they had.
    pindexBest = pindexTip;
    if (pindexTip == nullptr)
        return true;
    hashBestChain = pindexTip->GetBlockHash();
    nBestHeight = pindexTip->nHeight;
    nBestChainWork = pindexTip->nTotalWork;
    // Walks from the tip back to the genesis block and sets each forward link from the block after
    // it. Side branches are not reached, so a non-null pnextMain marks a best-chain block below
    // the tip. FindBlockByHeight, VerifyDB and PrintBlockTree depend on this.
    for (CBlockIndex* pindex = pindexTip; pindex->pprev != nullptr; pindex = pindex->pprev)
        pindex->pprev->pnextMain = pindex;
    OutputDebugStringF("LoadBlockIndexDB(): hashBestChain=%s  height=%d date=%s\n", hashBestChain.ToString().c_str(),
                       (int)nBestHeight, FormatDateTime("%Y-%m-%d %H:%M:%S", pindexTip->GetBlockTime()).c_str());
    return true;
}

void UnloadBlockIndex()
{
    setBlockIndexValid.clear();
    for (std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
        delete item.second;
    mapBlockIndex.clear();
    // These three may point at entries just deleted. Left alone, pblockindexFBBHLast would let
    // FindBlockByHeight start its walk from freed memory.
    pindexGenesisBlock = nullptr;
    pindexBest = nullptr;
    pblockindexFBBHLast = nullptr;
    nBestHeight = -1;
    nBestChainWork = 0;
    nBestInvalidWork = 0;
    hashBestChain = 0;
    // The next load reads them again from its database; a reindex into
    // fresh databases must not carry the old file's statistics over.
    LOCK(cs_LastBlockFile);
    nLastBlockFile = 0;
    infoLastBlockFile.SetNull();
}

bool InitBlockIndex()
{
    if (pindexGenesisBlock != nullptr)
        return true;

    // Stored so that LoadBlockIndex finds the same choice at the next start. This happens before
    // the reindex return, so a reindex records it as well.
    fTxIndex = GetBoolArg("-txindex", false);
    pblocktree->WriteFlag("txindex", fTxIndex);
    OutputDebugStringF("Initializing databases...\n");

    // The block files hold the genesis block; the reindex indexes it there.
    if (fReindex)
        return true;

    try {
        CBlock block = CreateGenesisBlock(fTestNet);
        const uint256 hash = block.GetHash();
        OutputDebugStringF("%s\n", hash.ToString().c_str());
        OutputDebugStringF("%s\n", hashGenesisBlock.ToString().c_str());
        OutputDebugStringF("%s\n", block.hashMerkleRoot.ToString().c_str());
        // The two asserts tell apart where a constant is wrong: this one depends on the
        // transaction alone, the one on the block hash also on header fields such as nTime, nBits
        // and nNonce.
        assert(block.hashMerkleRoot == hashGenesisMerkleRoot);
        block.print();
        assert(hash == hashGenesisBlock);

        const unsigned int nBlockSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION_NUMBER);
        CDiskBlockPos blockPos;
        CValidationState state;
        // Asks for 8 bytes more than the block itself, so a block of 285 bytes takes 293;
        // WriteToDisk below is given the bare size.
        if (!FindBlockPos(state, blockPos, nBlockSize + 8, 0, block.nTime))
            return error("LoadBlockIndex() : FindBlockPos failed");
        // The block is written before it is indexed, so that a failed write leaves no index entry
        // behind.
        if (!block.WriteToDisk(blockPos, nBlockSize))
            return error("LoadBlockIndex() : writing genesis block to disk failed");
        if (!block.AddToBlockIndex(state, blockPos))
            return error("LoadBlockIndex() : genesis block not accepted");
    } catch (const std::runtime_error& e) {
        // leveldb_error is a std::runtime_error, so a failed database operation also ends here as
        // an ordinary failure.
        return error("LoadBlockIndex() : failed to initialize block database: %s", e.what());
    }
    return true;
}

bool VerifyDB(int nCheckLevel, int nCheckDepth)
{
    CBlockIndex* pindexTip = pindexBest;
    // An empty chain, or one with just the genesis block, passes at once. The loop below does not
    // check the genesis block either, since it stops at the entry without a predecessor.
    if (pindexTip == nullptr || pindexTip->pprev == nullptr)
        return true;

    const int nHeightTip = pindexTip->nHeight;
    if (nCheckDepth <= 0)
        nCheckDepth = 1000000000;
    // With the tip at height 100 and a depth of 10, the loop stops on reaching height 90, so
    // blocks 100 down to 91 are checked.
    nCheckDepth = std::min(nCheckDepth, nHeightTip);
    nCheckLevel = std::max(0, std::min(4, nCheckLevel));
    OutputDebugStringF("Verifying last %i blocks at level %i\n", nCheckDepth, nCheckLevel);

    // Disconnecting and reconnecting happen here and are thrown away.
    CCoinsViewCache coins(*pcoinsTip, true);
    CBlockIndex* pindexState = pindexTip;
    CBlockIndex* pindexFailure = nullptr;
    int nGoodTransactions = 0;
    CValidationState state;
    // With nCoinCacheSize at its initial 5000 the limit is 42000, held against the cache sizes of
    // the scratch view and pcoinsTip added together.
    const unsigned int nCacheLimit = 2 * (unsigned int)std::max(0, nCoinCacheSize) + 32000;

    for (CBlockIndex* pindex = pindexTip; pindex->pprev != nullptr; pindex = pindex->pprev) {
        boost::this_thread::interruption_point();
        if (pindex->nHeight <= nHeightTip - nCheckDepth)
            break;
        const std::string strHash = pindex->GetBlockHash().ToString();

        CBlock block;
        if (!block.ReadFromDisk(pindex))
            return error("VerifyDB() : *** block.ReadFromDisk failed at %d, hash=%s", pindex->nHeight, strHash.c_str());

        if (nCheckLevel >= 1 && !block.CheckBlock(state))
            return error("VerifyDB() : *** found bad block at %d, hash=%s\n", pindex->nHeight, strHash.c_str());

        if (nCheckLevel >= 2) {
            const CDiskBlockPos pos = pindex->GetUndoPos();
            // A block without an undo position is passed over, not reported as bad.
            if (!pos.IsNull()) {
                CBlockUndo undo;
                if (!undo.ReadFromDisk(pos, pindex->pprev->GetBlockHash()))
                    return error("VerifyDB() : *** found bad undo data at %d, hash=%s\n", pindex->nHeight,
                                 strHash.c_str());
            }
        }

        // Only a contiguous run from the tip down can be taken back, and
        // only as far as memory allows.
        if (nCheckLevel >= 3 && pindex == pindexState &&
            coins.GetCacheSize() + pcoinsTip->GetCacheSize() <= nCacheLimit) {
            // Once the cache limit holds one block back, pindexState stays there and no older
            // block can match it again. The older blocks still get the checks of levels 0 to 2.
            bool fClean = true;
            if (!block.DisconnectBlock(state, pindex, coins, &fClean))
                return error("VerifyDB() : *** irrecoverable inconsistency in block data at %d, hash=%s",
                             pindex->nHeight, strHash.c_str());
            pindexState = pindex->pprev;
            // An unclean block does not stop the walk. The count starts again at each one, so in
            // the end it covers the transactions taken back cleanly below the lowest unclean
            // block, which pindexFailure keeps.
            if (fClean) {
                nGoodTransactions += (int)block.vtx.size();
            } else {
                nGoodTransactions = 0;
                pindexFailure = pindex;
            }
        }
    }

    // With the tip at 100 and the lowest unclean block at 95, this reports the last 6 blocks. It
    // returns before level 4, which would connect onto a view already known to be inconsistent.
    if (pindexFailure != nullptr)
        return error("VerifyDB() : *** coin database inconsistencies found (last %i blocks, %i good transactions "
                     "before that)\n",
                     nHeightTip - pindexFailure->nHeight + 1, nGoodTransactions);

    // The scratch view is at pindexState: connect forward from its successor.
    if (nCheckLevel >= 4) {
        CBlockIndex* pindex = pindexState;
        // Steps forward before connecting, because the block at pindexState is still part of the
        // view. After 100 down to 91 were taken back, it starts at 90 and connects 91 to 100; when
        // none were, the loop does not run.
        while (pindex != pindexTip) {
            boost::this_thread::interruption_point();
            pindex = pindex->pnextMain;
            const std::string strHash = pindex->GetBlockHash().ToString();
            CBlock block;
            if (!block.ReadFromDisk(pindex))
                return error("VerifyDB() : *** block.ReadFromDisk failed at %d, hash=%s", pindex->nHeight,
                             strHash.c_str());
            if (!block.ConnectBlock(state, pindex, coins))
                return error("VerifyDB() : *** found unconnectable block at %d, hash=%s", pindex->nHeight,
                             strHash.c_str());
        }
    }

    OutputDebugStringF("No coin database inconsistencies in last %i blocks (%i transactions)\n",
                       nHeightTip - pindexState->nHeight, nGoodTransactions);
    return true;
}

bool GetTransaction(const uint256& hash, CTransaction& txOut, uint256& hashBlock, bool fAllowSlow)
{
    static const char* const pszFunction = "bool GetTransaction(const uint256&, CTransaction&, uint256&, bool)";
    CBlockIndex* pindexSlow = nullptr;
    {
        LOCK(cs_main);
        // A pool hit leaves hashBlock untouched, so a caller that wants to tell it from a stored
        // transaction must clear hashBlock first.
        if (mempool.get(hash, txOut))
            return true;

        if (fTxIndex) {
            CDiskTxPos postx;
            // A hash the index lacks is no failure: the search goes on to the coins below.
            if (pblocktree->ReadTxIndex(hash, postx)) {
                CAutoFile file(OpenBlockFile(postx, true), STREAM_DISK, CLIENT_VERSION_NUMBER);
                CBlockHeader header;
                CTransaction tx;
                try {
                    file >> header;
                    // nTxStart counts from the end of the header, which has just been read. With
                    // an 80-byte header and nTxStart 1, the transaction is read from offset 81 of
                    // the block.
                    if (fseek(file, postx.nTxStart, SEEK_CUR) != 0)
                        throw std::ios_base::failure("fseek failed");
                    file >> tx;
                } catch (const std::exception&) {
                    return error("%s() : deserialize or I/O error", pszFunction);
                }
                // An index entry that leads to another transaction ends the search with a failure;
                // the slow path is not tried after it.
                if (tx.GetHash() != hash)
                    return error("%s() : txid mismatch", pszFunction);
                txOut = tx;
                hashBlock = header.GetHash();
                return true;
            }
        }

        if (fAllowSlow) {
            // This way needs a coins record that is not fully spent. The upper bound on its height
            // keeps FindBlockByHeight from following pnextMain past the tip, where it is null.
            CCoins coins;
            // A spent entry still in the cache is no coins record.
            if (pcoinsTip->GetCoins(hash, coins) && !coins.IsPruned() && coins.nHeight > 0 &&
                coins.nHeight <= nBestHeight)
                pindexSlow = FindBlockByHeight(coins.nHeight);
        }
    }

    // A stored block never moves, so its entry serves without the lock.
    if (pindexSlow != nullptr) {
        CBlock block;
        if (block.ReadFromDisk(pindexSlow)) {
            // The coins record gives the height but not the place in the block, so transactions
            // are hashed in turn until one matches.
            for (const CTransaction& tx : block.vtx) {
                if (tx.GetHash() == hash) {
                    txOut = tx;
                    hashBlock = block.GetHash();
                    return true;
                }
            }
        }
    }
    return false;
}

std::string GetWarnings(const std::string& strFor)
{
    int nPriority = 0;
    std::string strStatusBar;
    std::string strRPC;

    if (GetBoolArg("-testsafemode", false))
        strRPC = "test";

    // Goes to the status bar text alone, so an "rpc" caller does not see it.
    const std::string strMisc = GetMiscWarning();
    if (!strMisc.empty()) {
        nPriority = 1000;
        strStatusBar = strMisc;
    }

    // Replaces the warning set above, and the "test" text in strRPC too.
    if (InvalidChainHasMoreWork()) {
        nPriority = 2000;
        strStatusBar = strRPC = _("Warning: Displayed transactions may not be correct! You may need to upgrade, or "
                                  "other nodes may need to upgrade.");
    }

    // Receives the priority reached so far with the text that goes with it. strRPC is not passed,
    // so alerts do not reach "rpc" callers.
    GetAlertWarning(nPriority, strStatusBar);

    if (strFor == "statusbar")
        return strStatusBar;
    if (strFor == "rpc")
        return strRPC;
    // A negated string literal is false, so an unknown strFor stops the program here; "error" is
    // returned only where asserts are compiled out.
    assert(!"GetWarnings() : invalid parameter");
    return "error";
}

void PrintBlockTree()
{
    // Before a reindex has read the genesis block there is no tree.
    if (pindexGenesisBlock == nullptr)
        return;

    // Entries know their predecessor, and pnextMain follows just the best chain, so the children
    // of each block are gathered first. The genesis block lands under the null key.
    std::map<CBlockIndex*, std::vector<CBlockIndex*> > mapNext;
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
        mapNext[item.second->pprev].push_back(item.second);

    // Pairs of column and entry still to print. Recursion would go as deep as the chain is long.
    std::vector<std::pair<int, CBlockIndex*> > vStack;
    vStack.push_back(std::make_pair(0, pindexGenesisBlock));
    int nPrevCol = 0;
    while (!vStack.empty()) {
        const int nCol = vStack.back().first;
        CBlockIndex* pindex = vStack.back().second;
        vStack.pop_back();

        std::string strLine;
        // Draws the bend between columns: going from column 0 to 2 gives "| |\" on a line of its
        // own, going back to 0 gives a single "|".
        if (nCol > nPrevCol) {
            for (int i = 0; i < nCol - 1; i++)
                strLine += "| ";
            strLine += "|\\\n";
        } else if (nCol < nPrevCol) {
            for (int i = 0; i < nCol; i++)
                strLine += "| ";
            strLine += "|\n";
        }
        nPrevCol = nCol;
        for (int i = 0; i < nCol; i++)
            strLine += "| ";

        CBlock block;
        block.ReadFromDisk(pindex);
        const CDiskBlockPos pos = pindex->GetDataPos();
        strLine += strprintf("%d (blk%05u.dat:0x%x)  %s  tx %zu", pindex->nHeight, (unsigned int)pos.nFileNum,
                             pos.nOffset, FormatDateTime("%Y-%m-%d %H:%M:%S", block.GetBlockTime()).c_str(),
                             block.vtx.size());
        OutputDebugStringF("%s", strLine.c_str());

        // Each wallet ends the line; without one it must end here.
        if (setpwalletRegistered.empty())
            OutputDebugStringF("\n");
        for (CWalletInterface* pwallet : setpwalletRegistered)
            pwallet->PrintWallet(block);

        // The best chain stays in this column.
        std::vector<CBlockIndex*>& vNext = mapNext[pindex];
        for (size_t i = 0; i < vNext.size(); i++) {
            if (vNext[i]->pnextMain != nullptr) {
                std::swap(vNext[0], vNext[i]);
                break;
            }
        }
        // The last one pushed is printed first: three children of a block in column 0 get columns
        // 0, 1 and 2, and the whole branch in column 2 is printed before column 1 and then column
        // 0 go on.
        for (size_t i = 0; i < vNext.size(); i++)
            vStack.push_back(std::make_pair(nCol + (int)i, vNext[i]));
    }
}

// After UnloadBlockIndex the map is empty and the loop deletes nothing, so no entry is freed
// twice. The global pointers are not reset here.
CMainCleanup::~CMainCleanup()
{
    for (std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
        delete item.second;
    mapBlockIndex.clear();
    ClearOrphanBlocks();
}
