/*
 * Decides whether transactions and blocks are acceptable, in layers that need more and more
 * context. Context-free rules look at the object alone, relay policy is stricter than the block
 * rules, and the rules against a coin view need the outputs being spent. Refusals under the
 * validity rules are mostly recorded in CValidationState with a score. A transaction should pass
 * CheckTransaction and then the input checks before UpdateCoins, which asserts what they
 * established. Script checks run in place or are collected as CScriptCheck objects for the caller
 * to run later.
 */
#include "chain/validation.h"

#include "chain/blockindex.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "support/version.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

CCheckQueue<CScriptCheck> scriptcheckqueue(128);

// Tells the user and the log, then asks for shutdown. It does return, always with false, so a
// caller can pass the result on and unwind through its normal failure path.
bool AbortNode(const std::string& strMessage)
{
    SetMiscWarning(strMessage);
    OutputDebugStringF("*** %s\n", strMessage.c_str());
    uiInterface.ThreadSafeMessageBox(strMessage, "", CClientUIInterface::STYLE_ERROR);
    StartShutdown();
    return false;
}

void ThreadScriptCheck()
{
    RenameThread("vantrel-scriptch");
    scriptcheckqueue.Loop(false);
}

// Checks the script of one input and returns true when it passes. The spending transaction is
// reached through a pointer, so it must outlive the checks made for it.
bool CScriptCheck::operator()() const
{
    const CScript& scriptSig = ptxSpending->vin[nIn].scriptSig;
    if (!VerifyScript(scriptSig, scriptPubKey, *ptxSpending, nIn, nEvalFlags, nSigHashType))
        return error("CScriptCheck() : %s VerifySignature failed", ptxSpending->GetHash().ToString().c_str());
    return true;
}

//
// Context-free rules
//

bool CTransaction::CheckTransaction(CValidationState& state) const
{
    // An empty vin is refused first, which is what lets the coinbase branch below read vin[0].
    if (vin.empty())
        return state.MarkInvalid(10, error("CTransaction::CheckTransaction() : vin empty"));
    if (vout.empty())
        return state.MarkInvalid(10, error("CTransaction::CheckTransaction() : vout empty"));
    if (GetSerializeSize(STREAM_NETWORK, NET_PROTOCOL_VERSION) > MAX_BLOCK_BYTES)
        return state.MarkInvalid(100, error("CTransaction::CheckTransaction() : size limits failed"));

    // Each value is bounded before it is added, so the sum cannot overflow.
    int64 nValueOut = 0;
    for (const CTxOut& txout : vout) {
        if (txout.nValue < 0)
            return state.MarkInvalid(100, error("CTransaction::CheckTransaction() : txout.nValue negative"));
        if (txout.nValue > MAX_AMOUNT)
            return state.MarkInvalid(100, error("CTransaction::CheckTransaction() : txout.nValue too high"));
        nValueOut += txout.nValue;
        if (!AmountInRange(nValueOut))
            return state.MarkInvalid(100, error("CTransaction::CheckTransaction() : txout total out of range"));
    }

    // Two inputs naming one output would have its value added twice by GetValueIn and
    // CheckFoundInputs, which do not look for repeats. Sorting brings equal ones together: A, B, A
    // becomes A, A, B, and adjacent_find stops at the pair.
    if (vin.size() > 1) {
        // Sorted copies find a repeat without a node allocation per input.
        std::vector<COutPoint> vPrevouts;
        vPrevouts.reserve(vin.size());
        for (const CTxIn& txin : vin)
            vPrevouts.push_back(txin.prevout);
        std::sort(vPrevouts.begin(), vPrevouts.end());
        if (std::adjacent_find(vPrevouts.begin(), vPrevouts.end()) != vPrevouts.end())
            return state.MarkInvalid(100, error("CTransaction::CheckTransaction() : duplicate inputs"));
    }

    if (IsCoinBase()) {
        const size_t nSize = vin[0].scriptSig.size();
        if (nSize < 2 || nSize > 100)
            return state.MarkInvalid(100, error("CTransaction::CheckTransaction() : coinbase script size"));
    } else {
        for (const CTxIn& txin : vin)
            if (txin.prevout.IsNull())
                return state.MarkInvalid(10, error("CTransaction::CheckTransaction() : prevout is null"));
    }
    return true;
}

// Tells whether the transaction's lock allows it at the given height and time. Zero for either
// stands for the current one: the best height or the adjusted clock.
bool CTransaction::IsFinal(int nBlockHeight, int64 nBlockTime) const
{
    if (nLockTime == 0)
        return true;
    if (nBlockHeight == 0)
        nBlockHeight = nBestHeight;
    if (nBlockTime == 0)
        nBlockTime = GetAdjustedTime();
    // Lock values below LOCKTIME_DATE_MIN are heights, the others are times. The comparison is
    // strict: a lock of 100 still holds at height 100 and is passed at 101.
    const int64 nLimit = nLockTime < LOCKTIME_DATE_MIN ? (int64)nBlockHeight : nBlockTime;
    if ((int64)nLockTime < nLimit)
        return true;
    // A lock not yet passed is ignored when every input carries the highest sequence number; a
    // single lower value keeps it in force.
    for (const CTxIn& txin : vin)
        if (txin.nSequence != std::numeric_limits<unsigned int>::max())
            return false;
    return true;
}

//
// Relay policy
//

bool CTransaction::IsStandard(std::string& strReason) const
{
    // CheckBlock does not apply these rules, so a transaction refused here can still be valid in a
    // block. strReason is set only when the result is false.
    if (nVersion != 1) {
        strReason = "version";
        return false;
    }
    if (!IsFinal()) {
        strReason = "not-final";
        return false;
    }
    if (GetSerializeSize(STREAM_NETWORK, NET_PROTOCOL_VERSION) >= MAX_STANDARD_TX_BYTES) {
        strReason = "tx-size";
        return false;
    }
    for (const CTxIn& txin : vin) {
        if (txin.scriptSig.size() > 500) {
            strReason = "scriptsig-size";
            return false;
        }
        if (!txin.scriptSig.IsPushOnly()) {
            strReason = "scriptsig-not-pushonly";
            return false;
        }
        if (!txin.scriptSig.HasCanonicalPushes()) {
            strReason = "non-canonical-push";
            return false;
        }
    }
    // There is no dust limit: small outputs are priced by GetMinFee instead.
    for (const CTxOut& txout : vout) {
        if (!::IsStandard(txout.scriptPubKey)) {
            strReason = "scriptpubkey";
            return false;
        }
    }
    return true;
}

// Asks whether each spent output has a known form and receives exactly the stack items that form
// needs. The inputs must already be known to be available, since GetOutputFor asserts it.
bool CTransaction::AreInputsStandard(CCoinsViewCache& view) const
{
    if (IsCoinBase())
        return true;

    for (unsigned int i = 0; i < vin.size(); i++) {
        const CTxOut& prev = GetOutputFor(vin[i], view);

        std::vector<std::vector<unsigned char> > vSolutions;
        txnouttype whichType;
        if (!Solver(prev.scriptPubKey, whichType, vSolutions))
            return false;
        int nArgsExpected = ScriptSigArgsExpected(whichType, vSolutions);
        if (nArgsExpected < 0)
            return false;

        // The scriptSig alone, so that a spend cannot slip extra items onto
        // the stack for the output script to ignore.
        std::vector<std::vector<unsigned char> > stack;
        if (!EvalScript(stack, vin[i].scriptSig, *this, i, EVAL_NONE, 0))
            return false;

        // For a script-hash output the last item pushed is itself a script with its own needs. If
        // the outer form expects 1 item and the inner one 2, the scriptSig must leave exactly 3. A
        // script hash inside another is refused, so there is one level of nesting.
        if (whichType == TXNOUT_SCRIPTHASH) {
            if (stack.empty())
                return false;
            const CScript subscript(stack.back().begin(), stack.back().end());
            std::vector<std::vector<unsigned char> > vSolutions2;
            txnouttype whichType2;
            if (!Solver(subscript, whichType2, vSolutions2))
                return false;
            if (whichType2 == TXNOUT_SCRIPTHASH)
                return false;
            const int nMore = ScriptSigArgsExpected(whichType2, vSolutions2);
            if (nMore < 0)
                return false;
            nArgsExpected += nMore;
        }

        if (stack.size() != (size_t)nArgsExpected)
            return false;
    }
    return true;
}

// Needs no view, which lets CheckBlock use it. Output scripts are counted where they are created,
// not where they are spent; scripts behind a script hash are left to GetP2SHSigOpCount.
unsigned int CTransaction::GetLegacySigOpCount() const
{
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : vin)
        nSigOps += txin.scriptSig.GetSigOpCount(false);
    for (const CTxOut& txout : vout)
        nSigOps += txout.scriptPubKey.GetSigOpCount(false);
    return nSigOps;
}

// The script behind a script hash appears only in the spending scriptSig, so both it and the
// previous output are needed, and the inputs must be available in the view.
unsigned int CTransaction::GetP2SHSigOpCount(CCoinsViewCache& view) const
{
    if (IsCoinBase())
        return 0;
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : vin) {
        const CTxOut& prev = GetOutputFor(txin, view);
        if (prev.scriptPubKey.IsPayToScriptHash())
            nSigOps += prev.scriptPubKey.GetSigOpCount(txin.scriptSig);
    }
    return nSigOps;
}

int64 CTransaction::GetMinFee(unsigned int nBlockSize, bool fAllowFree, GetMinFee_mode mode) const
{
    const int64 nBaseFee = mode == MINFEE_FOR_RELAY ? nMinRelayTxFee : nMinTxFee;
    // The size part is one base fee plus one more for each full 1000 bytes: 999 bytes cost 1 base
    // fee, 1000 bytes cost 2.
    const unsigned int nBytes = GetSerializeSize(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    const unsigned int nNewBlockSize = nBlockSize + nBytes;

    // Wide enough for any base fee the options can set.
    __int128 nMinFee = (__int128)(1 + nBytes / 1000) * nBaseFee;

    if (fAllowFree) {
        // A small enough transaction drops its size part to 0, but the small-output charge and the
        // block-fill factor still apply afterwards.
        const unsigned int nFreeLimit = mode == MINFEE_FOR_SEND ? 5000 : 16000;
        if (nBytes < nFreeLimit)
            nMinFee = 0;
    }

    // Every small output costs one base fee, free transactions included.
    for (const CTxOut& txout : vout)
        if (txout.nValue < SMALL_OUTPUT_LIMIT)
            nMinFee += nBaseFee;

    // Fees rise steeply as the block fills.
    if (nBlockSize != 1 && nNewBlockSize >= 125000) {
        // At 250000 the divisor below would be 0, so this return has to come first. The integer
        // quotient climbs in steps: 2 at 125000, 5 at 200000, 10 at 225000.
        if (nNewBlockSize >= 250000)
            return MAX_AMOUNT;
        nMinFee *= 250000 / (250000 - nNewBlockSize);
    }

    if (nMinFee < 0 || nMinFee > MAX_AMOUNT)
        return MAX_AMOUNT;
    return (int64)nMinFee;
}

//
// Rules against a coin view
//

const CTxOut& CTransaction::GetOutputFor(const CTxIn& input, CCoinsViewCache& view)
{
    // The caller must have shown that the output is available, as HaveInputs does. The reference
    // returned points into the view's coins, so do not hold it across changes to the view.
    const CCoins& coins = view.GetCoins(input.prevout.txid);
    assert(coins.IsAvailable(input.prevout.n));
    return coins.vout[input.prevout.n];
}

int64 CTransaction::GetValueIn(CCoinsViewCache& view) const
{
    if (IsCoinBase())
        return 0;
    int64 nResult = 0;
    for (const CTxIn& txin : vin)
        nResult += GetOutputFor(txin, view).nValue;
    return nResult;
}

// HaveCoins answers for a whole transaction, IsAvailable for one output: a transaction with coins
// left may still have had output n spent, so both passes are needed.
bool CTransaction::HaveInputs(CCoinsViewCache& view) const
{
    if (IsCoinBase())
        return true;
    // Fetch every input's coins first, then look at the outputs.
    for (const CTxIn& txin : vin)
        if (!view.HaveCoins(txin.prevout.txid))
            return false;
    for (const CTxIn& txin : vin) {
        const CCoins& coins = view.GetCoins(txin.prevout.txid);
        if (!coins.IsAvailable(txin.prevout.n))
            return false;
    }
    return true;
}

bool CTransaction::CheckInputs(CValidationState& state, CCoinsViewCache& view, bool fScriptChecks,
                               unsigned int flags, std::vector<CScriptCheck>* pvChecks) const
{
    if (IsCoinBase())
        return true;

    // CheckFoundInputs indexes the outputs without testing them, so this test must stay in front
    // of it.
    if (!HaveInputs(view))
        return state.MarkInvalid(0, error("CheckInputs() : %s inputs unavailable", GetHash().ToString().c_str()));

    int64 nFee;
    return CheckFoundInputs(*this, state, view, fScriptChecks, flags, pvChecks, nFee);
}

// Expects that HaveInputs held for this view. When script checks are asked for and pvChecks is
// given, true means only that the maturity and value rules passed: the caller must still run the
// collected checks, and tx must stay in place until then.
bool CheckFoundInputs(const CTransaction& tx, CValidationState& state, CCoinsViewCache& view, bool fScriptChecks,
                      unsigned int flags, std::vector<CScriptCheck>* pvChecks, int64& nFee)
{
    const std::vector<CTxIn>& vin = tx.vin;
    // Grown by doubling: a caller gathers the checks of many transactions.
    if (pvChecks && pvChecks->capacity() < pvChecks->size() + vin.size())
        pvChecks->reserve(std::max(pvChecks->size() + vin.size(), 2 * pvChecks->capacity()));

    // While a block is connected the view's best block is its parent; for
    // the memory pool it is the tip. A view without a tip has no chain yet.
    const CBlockIndex* pindexPrev = view.GetBestBlock();
    const int nSpendHeight = pindexPrev ? pindexPrev->nHeight + 1 : 0;

    // Every cheap rule for every input before the first signature check.
    int64 nValueIn = 0;
    for (const CTxIn& txin : vin) {
        const CCoins& coins = view.GetCoins(txin.prevout.txid);

        if (coins.IsCoinBase()) {
            // Depth is counted to the block that would hold the spend: with the view's best block
            // at height 149, nSpendHeight is 150, and a coinbase from height 100 has depth 50.
            const int nDepth = nSpendHeight - coins.nHeight;
            if (nDepth < COINBASE_SPEND_DEPTH)
                return state.MarkInvalid(0, error("CheckInputs() : tried to spend coinbase at depth %d", nDepth));
        }

        const int64 nValue = coins.vout[txin.prevout.n].nValue;
        // The cast folds two tests into one: a negative value becomes a huge unsigned number, so
        // -1 fails as too large.
        if ((uint64)nValue > (uint64)MAX_AMOUNT)
            return state.MarkInvalid(100, error("CheckInputs() : txin values out of range"));
        nValueIn += nValue;
        if (nValueIn > MAX_AMOUNT)
            return state.MarkInvalid(100, error("CheckInputs() : txin values out of range"));
    }

    int64 nValueOut;
    try {
        nValueOut = tx.GetValueOut();
    } catch (const std::runtime_error& e) {
        return state.MarkInvalid(100, error("%s", e.what()));
    }
    if (nValueIn < nValueOut)
        return state.MarkInvalid(100,
                                 error("CheckInputs() : %s value in < value out", tx.GetHash().ToString().c_str()));

    const int64 nTxFee = nValueIn - nValueOut;
    if (nTxFee < 0)
        return state.MarkInvalid(100, error("CheckInputs() : %s nTxFee < 0", tx.GetHash().ToString().c_str()));
    if (nTxFee > MAX_AMOUNT)
        return state.MarkInvalid(100, error("CheckInputs() : nFees out of range"));
    // Set before any script runs, so nFee is filled in even when a script then fails; when an
    // earlier rule fails it keeps its old value.
    nFee = nTxFee;

    if (!fScriptChecks)
        return true;

    for (unsigned int i = 0; i < vin.size(); i++) {
        const CCoins& coins = view.GetCoins(vin[i].prevout.txid);
        if (pvChecks) {
            pvChecks->emplace_back(coins.vout[vin[i].prevout.n].scriptPubKey, tx, i, flags, 0);
            continue;
        }
        CScriptCheck check(coins.vout[vin[i].prevout.n].scriptPubKey, tx, i, flags, 0);
        if (check())
            continue;
        // The second run happens only after a failure with the strict flag set. The other flags
        // stay on, so a script that breaks another rule still scores 100.
        if (flags & EVAL_CANONICAL) {
            // A script that passes without the strict encodings was refused
            // for its encoding alone: not the sender's fault to be charged.
            CScriptCheck checkLax(coins.vout[vin[i].prevout.n].scriptPubKey, tx, i, flags & ~EVAL_CANONICAL, 0);
            if (checkLax())
                return state.MarkInvalid(0, false);
        }
        return state.MarkInvalid(100, false);
    }
    return true;
}

// Spends the inputs in the view, then adds the transaction's own outputs under txhash, which must
// be its id because later spends look it up by prevout.txid. Check the inputs beforehand: a failed
// spend here is an assert, not a refusal.
void CTransaction::UpdateCoins(CValidationState& state, CCoinsViewCache& view, CTxUndo& txundo, int nHeight,
                               const uint256& txhash) const
{
    if (!IsCoinBase()) {
        txundo.vSpent.reserve(txundo.vSpent.size() + vin.size());
        for (const CTxIn& txin : vin) {
            CCoins& coins = view.GetCoins(txin.prevout.txid);
            // One undo slot is added per input and filled in place, so the new entries follow the
            // order of vin.
            txundo.vSpent.emplace_back();
            const bool fSpent = coins.SpendOutput(txin.prevout, txundo.vSpent.back());
            assert(fSpent);
            (void)fSpent;
        }
    }
    // Moved in: the outputs are copied from the transaction once.
    const bool fSet = view.SetCoins(txhash, CCoins(*this, nHeight));
    assert(fSet);
    (void)fSet;
}

//
// Context-free block rules
//

bool CBlock::CheckBlock(CValidationState& state, bool fCheckPOW, bool fCheckMerkleRoot,
                        std::vector<unsigned int>* pvSigOps) const
{
    // Sizes before any hashing.
    if (vtx.empty() || vtx.size() > MAX_BLOCK_BYTES ||
        GetSerializeSize(STREAM_NETWORK, NET_PROTOCOL_VERSION) > MAX_BLOCK_BYTES)
        return state.MarkInvalid(100, error("CheckBlock() : size limits failed"));

    bool fTreeBuilt = false;
    if (GetBlockTime() < MAXLOCKS_TIME_END) {
        // The ids come from the tree, which the later rules need anyway.
        BuildMerkleTree();
        fTreeBuilt = true;
        // Counts the distinct transaction ids the block touches: its own and those its inputs
        // spend from, leaving out the coinbase's input. A coinbase plus one transaction spending
        // two outputs of the same earlier transaction gives 3.
        std::set<uint256> setLocks;
        for (unsigned int i = 0; i < vtx.size(); i++) {
            setLocks.insert(vMerkleTree[i]);
            if (i == 0)
                continue;
            for (const CTxIn& txin : vtx[i].vin)
                setLocks.insert(txin.prevout.txid);
        }
        // Refused without charging the peer.
        if (setLocks.size() > MAXLOCKS_LIMIT)
            return error("CheckBlock() : 15 August maxlocks violation");
    }

    // The expensive scrypt hash before the per-transaction rules; a header
    // that passed before is not hashed again.
    if (fCheckPOW && !CheckBlockWork())
        return state.MarkInvalid(50, error("CheckBlock() : proof of work failed"));

    // This verdict depends on the node's clock, so the same block can pass later; it carries a
    // score of 0.
    if (GetBlockTime() > GetAdjustedTime() + BLOCK_FUTURE_TIME_LIMIT)
        return state.MarkInvalid(0, error("CheckBlock() : block timestamp too far in the future"));

    if (!vtx[0].IsCoinBase())
        return state.MarkInvalid(100, error("CheckBlock() : first tx is not coinbase"));
    for (unsigned int i = 1; i < vtx.size(); i++)
        if (vtx[i].IsCoinBase())
            return state.MarkInvalid(100, error("CheckBlock() : more than one coinbase"));

    // The transaction's own rule keeps the score it set.
    for (const CTransaction& tx : vtx)
        if (!tx.CheckTransaction(state))
            return error("CheckBlock() : CheckTransaction failed");

    if (!fTreeBuilt)
        BuildMerkleTree();
    // Two equal transactions may be one that was damaged on its way here:
    // the block may be asked for again.
    std::vector<uint256> vTxids(vMerkleTree.begin(), vMerkleTree.begin() + vtx.size());
    std::sort(vTxids.begin(), vTxids.end());
    if (std::adjacent_find(vTxids.begin(), vTxids.end()) != vTxids.end())
        return state.MarkInvalid(100, error("CheckBlock() : duplicate transaction"), true);

    unsigned int nSigOps = 0;
    // The caller gets one legacy count per transaction, in block order. The list is complete even
    // when the total then exceeds the limit.
    if (pvSigOps) {
        pvSigOps->clear();
        pvSigOps->reserve(vtx.size());
    }
    for (const CTransaction& tx : vtx) {
        const unsigned int nTxSigOps = tx.GetLegacySigOpCount();
        nSigOps += nTxSigOps;
        if (pvSigOps)
            pvSigOps->push_back(nTxSigOps);
    }
    if (nSigOps > MAX_BLOCK_SIGOPS_COUNT)
        return state.MarkInvalid(100, error("CheckBlock() : out-of-bounds SigOpCount"));

    // The last entry of the tree is the root, which ties the header to these transactions in this
    // order.
    if (fCheckMerkleRoot && hashMerkleRoot != vMerkleTree.back())
        return state.MarkInvalid(100, error("CheckBlock() : hashMerkleRoot mismatch"));

    return true;
}
