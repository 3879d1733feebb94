#include "chain/main.h"

#include "chain/checkpoints.h"
#include "chain/coins.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "support/util.h"
#include "support/version.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

int64 GetBlockReward(int nHeight, int64 nFees)
{
    // The shift wraps at 64: a shift by 64 or more would be undefined, and
    // the subsidy returns after 64 halvings.
    return nFees + (BASE_SUBSIDY >> ((nHeight / HALVING_INTERVAL) % 64));
}

namespace {

// The most script checks block connection hands to the queue at once.
const size_t SCRIPT_CHECKS_PER_ADD = 64;

double PerUnit(int64 nMicros, unsigned int nCount)
{
    return nCount == 0 ? 0.0 : 0.001 * nMicros / nCount;
}

} // namespace

bool CBlock::ConnectBlock(CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view, bool fJustCheck) const
{
    // CheckBlock builds the merkle tree, whose leaves are the txids used
    // below, and counts each transaction's legacy sig-ops.
    std::vector<unsigned int> vLegacySigOps;
    if (!CheckBlock(state, !fJustCheck, !fJustCheck, &vLegacySigOps))
        return false;

    assert(pindex->pprev == view.GetBestBlock());

    if (pindex->GetBlockHash() == hashGenesisBlock) {
        // Its coinbase never enters the coin set, so it can never be spent.
        view.SetBestBlock(pindex);
        pindexGenesisBlock = pindex;
        return true;
    }

    const bool fScriptChecks = pindex->nHeight >= Checkpoints::GetTotalBlocksEstimate();

    // A txid may come back only once all outputs of its earlier instance
    // are spent.
    for (unsigned int i = 0; i < vtx.size(); i++) {
        if (view.HaveCoins(vMerkleTree[i]) && !view.GetCoins(vMerkleTree[i]).IsPruned())
            return state.MarkInvalid(100, error("ConnectBlock() : tried to overwrite transaction"));
    }

    unsigned int flags = EVAL_NOCACHE;
    const bool fStrictPayToScriptHash = GetBlockTime() >= P2SH_SWITCH_TIME;
    if (fStrictPayToScriptHash)
        flags |= EVAL_P2SH;

    // A check that writes nothing keeps no undo: one record takes every
    // transaction's spends in turn.
    CBlockUndo blockundo;
    CTxUndo undoScratch;
    if (!fJustCheck)
        blockundo.vTxUndo.reserve(vtx.size() - 1);

    const bool fWriteTxIndex = fTxIndex && !fJustCheck;
    std::vector<std::pair<uint256, CDiskTxPos> > vPos;
    CDiskTxPos pos(pindex->GetDataPos(), GetSizeOfCompactSize(vtx.size()));
    if (fWriteTxIndex)
        vPos.reserve(vtx.size());

    const bool fParallel = fScriptChecks && nScriptCheckThreads != 0;
    int64 nStart = GetTimeMicros();
    // Declared after everything the queued checks point into, so that it
    // waits for them on every way out before those are gone.
    CCheckQueueControl<CScriptCheck> control(fParallel ? &scriptcheckqueue : nullptr);
    // The checks reach the queue in groups: the queue's lock, which every
    // worker takes for each batch it fetches, is then taken once a group
    // instead of once a transaction. Groups start small, so that the
    // workers start early, and double up to SCRIPT_CHECKS_PER_ADD. Whatever
    // a way out leaves in the group is queued too, before control waits,
    // so that the same checks run as with one Add a transaction.
    std::vector<CScriptCheck> vChecks;
    size_t nGroup = 1;
    if (fParallel)
        vChecks.reserve(2 * SCRIPT_CHECKS_PER_ADD);
    struct PendingChecks {
        CCheckQueueControl<CScriptCheck>& control;
        std::vector<CScriptCheck>& vChecks;
        ~PendingChecks() { control.Add(vChecks); }
    } pending{control, vChecks};

    int64 nFees = 0;
    unsigned int nInputs = 0;
    unsigned int nSigOps = 0;
    for (unsigned int i = 0; i < vtx.size(); i++) {
        const CTransaction& tx = vtx[i];
        const uint256& txid = vMerkleTree[i];

        nInputs += tx.vin.size();
        nSigOps += vLegacySigOps[i];
        if (nSigOps > MAX_BLOCK_SIGOPS_COUNT)
            return state.MarkInvalid(100, error("ConnectBlock() : too many sigops"));

        if (!tx.IsCoinBase()) {
            if (!tx.HaveInputs(view))
                return state.MarkInvalid(100, error("ConnectBlock() : inputs missing/spent"));

            if (fStrictPayToScriptHash) {
                // Counted after the inputs are known: the redeem scripts
                // come from the spent outputs.
                nSigOps += tx.GetP2SHSigOpCount(view);
                if (nSigOps > MAX_BLOCK_SIGOPS_COUNT)
                    return state.MarkInvalid(100, error("ConnectBlock() : too many sigops"));
            }

            // The inputs were found above; the fee comes from the checks.
            int64 nTxFee = 0;
            if (!CheckFoundInputs(tx, state, view, fScriptChecks, flags, fParallel ? &vChecks : nullptr, nTxFee))
                return false;
            nFees += nTxFee;
            if (vChecks.size() >= nGroup) {
                control.Add(vChecks);
                nGroup = std::min(2 * nGroup, SCRIPT_CHECKS_PER_ADD);
            }

            CTxUndo* ptxundo = &undoScratch;
            if (fJustCheck)
                undoScratch.vSpent.clear();
            else
                ptxundo = &blockundo.vTxUndo.emplace_back();
            tx.UpdateCoins(state, view, *ptxundo, pindex->nHeight, txid);
        } else {
            tx.UpdateCoins(state, view, undoScratch, pindex->nHeight, txid);
        }

        if (fWriteTxIndex) {
            vPos.push_back(std::make_pair(txid, pos));
            pos.nTxStart += tx.GetSerializeSize(STREAM_DISK, CLIENT_VERSION_NUMBER);
        }
    }
    control.Add(vChecks);
    int64 nTimeConnect = GetTimeMicros() - nStart;
    if (fBenchmark)
        OutputDebugStringF("- Connect %u transactions: %.2fms (%.3fms/tx, %.3fms/txin)\n", (unsigned int)vtx.size(),
                           0.001 * nTimeConnect, PerUnit(nTimeConnect, vtx.size()),
                           PerUnit(nTimeConnect, nInputs <= 1 ? 0 : nInputs - 1));

    const int64 nReward = GetBlockReward(pindex->nHeight, nFees);
    if (vtx[0].GetValueOut() > nReward)
        return state.MarkInvalid(100, error("ConnectBlock() : coinbase pays too much (actual=%lld vs limit=%lld)",
                                            (long long)vtx[0].GetValueOut(), (long long)nReward));

    // The failing check has logged its own reason.
    if (!control.Wait())
        return state.MarkInvalid(100, false);
    int64 nTimeVerify = GetTimeMicros() - nStart;
    if (fBenchmark)
        OutputDebugStringF("- Verify %u txins: %.2fms (%.3fms/txin)\n", nInputs <= 1 ? 0 : nInputs - 1,
                           0.001 * nTimeVerify, PerUnit(nTimeVerify, nInputs <= 1 ? 0 : nInputs - 1));

    if (fJustCheck)
        return true;

    // Undo data is written once per block; a reconnection after a
    // reorganisation finds it in place.
    if (pindex->GetUndoPos().IsNull() || (pindex->nStatusBits & BLOCKSTATUS_VALID_MASK) < BLOCKSTATUS_VALID_SCRIPTS) {
        if (pindex->GetUndoPos().IsNull()) {
            // Serialized once: the size reserves the space, the same bytes
            // are written and checksummed.
            CDataStream ssUndo(STREAM_DISK, CLIENT_VERSION_NUMBER);
            ssUndo << blockundo;
            CDiskBlockPos posUndo;
            if (!FindUndoPos(state, pindex->nFileNum, posUndo, (unsigned int)ssUndo.size() + 40))
                return error("ConnectBlock() : FindUndoPos failed");
            if (!WriteUndoRecord(posUndo, pindex->pprev ? pindex->pprev->GetBlockHash() : uint256(0), ssUndo))
                return state.MarkAbort(_("Failed to write undo data"));
            pindex->nUndoOffset = posUndo.nOffset;
            pindex->nStatusBits |= BLOCKSTATUS_HAVE_UNDO;
        }

        pindex->nStatusBits = (pindex->nStatusBits & ~BLOCKSTATUS_VALID_MASK) | BLOCKSTATUS_VALID_SCRIPTS;

        if (!pblocktree->WriteBlockIndex(CDiskBlockIndex(pindex)))
            return state.MarkAbort(_("Failed to write block index"));
    }

    if (fWriteTxIndex && !pblocktree->WriteTxIndex(vPos))
        return state.MarkAbort(_("Failed to write transaction index"));

    const bool fBest = view.SetBestBlock(pindex);
    assert(fBest);
    (void)fBest;

    for (unsigned int i = 0; i < vtx.size(); i++)
        SyncWithWallets(vMerkleTree[i], vtx[i], this, true);

    return true;
}

bool CBlock::DisconnectBlock(CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view, bool* pfClean) const
{
    (void)state;
    assert(pindex == view.GetBestBlock());

    if (pfClean)
        *pfClean = false;
    bool fClean = true;
    // Only the first inconsistency of a call is logged.
    auto Note = [&fClean](const char* pszText) {
        if (fClean)
            error("%s", pszText);
        fClean = false;
    };

    const CDiskBlockPos pos = pindex->GetUndoPos();
    if (pos.IsNull())
        return error("DisconnectBlock() : no undo data available");
    CBlockUndo blockUndo;
    if (!blockUndo.ReadFromDisk(pos, pindex->pprev ? pindex->pprev->GetBlockHash() : uint256(0)))
        return error("DisconnectBlock() : failure reading undo data");

    if (blockUndo.vTxUndo.size() + 1 != vtx.size())
        return error("DisconnectBlock() : block and undo data inconsistent");

    // Newest first: a transaction's outputs may be spent later in the block.
    for (int i = (int)vtx.size() - 1; i >= 0; i--) {
        const CTransaction& tx = vtx[i];
        const uint256 hash = tx.GetHash();

        {
            CCoins outsEmpty;
            if (!view.HaveCoins(hash)) {
                Note("DisconnectBlock() : outputs still spent? database corrupted");
                view.SetCoins(hash, outsEmpty);
            }
            CCoins& outs = view.GetCoins(hash);
            const CCoins outsBlock(tx, pindex->nHeight);
            // The stored version of a negative one does not survive the
            // record form; compare what the block holds.
            if (outsBlock.nVersion < 0)
                outs.nVersion = outsBlock.nVersion;
            if (outs != outsBlock)
                Note("DisconnectBlock() : added transaction mismatch? database corrupted");
            outs.swap(outsEmpty);
        }

        if (i == 0)
            continue;

        const CTxUndo& txundo = blockUndo.vTxUndo[i - 1];
        if (txundo.vSpent.size() != tx.vin.size())
            return error("DisconnectBlock() : transaction and undo data inconsistent");
        for (int j = (int)tx.vin.size() - 1; j >= 0; j--) {
            const COutPoint& out = tx.vin[j].prevout;
            const CTxInUndo& undo = txundo.vSpent[j];
            CCoins coins;
            view.GetCoins(out.txid, coins);
            if (undo.nHeight != 0) {
                if (!coins.IsPruned())
                    Note("DisconnectBlock() : undo data overwriting existing transaction");
                coins = CCoins();
                coins.fFromCoinbase = undo.fFromCoinbase;
                coins.nHeight = undo.nHeight;
                coins.nVersion = undo.nVersion;
            } else if (coins.IsPruned()) {
                Note("DisconnectBlock() : undo data adding output to missing transaction");
            }
            if (coins.IsAvailable(out.n))
                Note("DisconnectBlock() : undo data overwriting existing output");
            if (coins.vout.size() < out.n + 1)
                coins.vout.resize(out.n + 1);
            coins.vout[out.n] = undo.txout;
            if (!view.SetCoins(out.txid, coins))
                return error("DisconnectBlock() : cannot restore coin inputs");
        }
    }

    view.SetBestBlock(pindex->pprev);

    if (pfClean) {
        *pfClean = fClean;
        return true;
    }
    return fClean;
}
