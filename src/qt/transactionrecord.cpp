/*
 * Turns one wallet transaction into the rows of the transaction table and keeps the status of a
 * row current. decomposeTransaction compares own credit with own debit to choose between
 * receiving, self-payment, sending and mixed rows, and gives each row its type, address and
 * amounts. updateStatus then fills in the state that depends on the chain, and statusUpdateNeeded
 * tells when that state is out of date because the best height has moved.
 */
#include "qt/transactionrecord.h"

#include "chain/blockindex.h"
#include "chain/main.h"
#include "chain/validation.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/util.h"
#include "wallet/wallet.h"

#include <limits>

bool AllInputsMine(const CWallet& wallet, const CTransaction& tx)
{
    // One foreign input settles it; an empty list counts as all own.
    for (const CTxIn& txin : tx.vin)
        if (!wallet.IsMine(txin))
            return false;
    return true;
}

bool AllOutputsMine(const CWallet& wallet, const CTransaction& tx)
{
    for (const CTxOut& txout : tx.vout)
        if (!wallet.IsMine(txout))
            return false;
    return true;
}

bool TransactionRecord::showTransaction(const CWalletTx& wtx)
{
    if (wtx.IsCoinBase()) {
        // A coinbase off the main chain will never be spendable.
        CBlockIndex* pindex = nullptr;
        return wtx.GetDepthInMainChainINTERNAL(pindex) > 0;
    }
    return true;
}

QList<TransactionRecord> TransactionRecord::decomposeTransaction(const CWallet* wallet, const CWalletTx& wtx)
{
    QList<TransactionRecord> parts;
    const int64 nTime = wtx.GetTxTime();
    const int64 nCredit = wtx.GetCredit();
    const int64 nDebit = wtx.GetDebit();
    const int64 nNet = nCredit - nDebit;
    const uint256 hash = wtx.GetHash();
    // A copy: a missing note reads as empty text without adding a key.
    NoteMap mapNotes = wtx.mapNotes;

    // The coinbase test stands on its own because an immature coinbase has a credit of 0, and its
    // net amount alone would not lead here.
    if (nNet > 0 || wtx.IsCoinBase()) {
        for (const CTxOut& txout : wtx.vout) {
            if (!wallet->IsMine(txout))
                continue;
            TransactionRecord sub(hash, nTime);
            // The row's position among the rows made, not the output's index: skipped outputs
            // leave no gap. Together with the hash it identifies the row.
            sub.idx = parts.size();
            sub.credit = txout.nValue;
            CDestination address;
            if (ExtractDestination(txout.scriptPubKey, address) && IsMine(*wallet, address)) {
                sub.type = TxReceivedWithAddress;
                sub.address = CVantrelAddress(address).ToString();
            } else {
                // A multisig or other script without one own address.
                sub.type = TxReceivedFromOther;
                sub.address = mapNotes["from"];
            }
            // Overrides the type chosen above but keeps the address.
            if (wtx.IsCoinBase())
                sub.type = TxMined;
            parts.append(sub);
        }
        return parts;
    }

    const bool fAllFromMe = AllInputsMine(*wallet, wtx);
    const bool fAllToMe = AllOutputsMine(*wallet, wtx);

    if (fAllFromMe && fAllToMe) {
        // The amount shown is what the payment cost: minus the fee.
        const int64 nChange = wtx.GetChange();
        TransactionRecord sub(hash, nTime);
        sub.type = TxToSelf;
        // Change is taken off both sides. With inputs of 10, a payment of 4 and change of 5.9,
        // debit is -4.1 and credit 4, which add up to -0.1.
        sub.debit = -(nDebit - nChange);
        sub.credit = nCredit - nChange;
        parts.append(sub);
    } else if (fAllFromMe) {
        int64 nTxFee = nDebit - wtx.GetValueOut();
        for (const CTxOut& txout : wtx.vout) {
            // Change makes no row and is not counted.
            if (wallet->IsMine(txout))
                continue;
            TransactionRecord sub(hash, nTime);
            sub.idx = parts.size();
            CDestination address;
            if (ExtractDestination(txout.scriptPubKey, address)) {
                sub.type = TxSentToAddress;
                sub.address = CVantrelAddress(address).ToString();
            } else {
                sub.type = TxSentToOther;
                sub.address = mapNotes["to"];
            }
            int64 nValue = txout.nValue;
            // The fee goes with the first row only.
            if (nTxFee > 0) {
                nValue += nTxFee;
                nTxFee = 0;
            }
            sub.debit = -nValue;
            parts.append(sub);
        }
    } else {
        // With inputs from several parties the outputs cannot be assigned to a payer, so one row
        // carries the net amount, which is zero or negative at this point.
        TransactionRecord sub(hash, nTime);
        sub.type = TxOther;
        sub.debit = nNet;
        parts.append(sub);
    }
    return parts;
}

void TransactionRecord::updateStatus(const CWalletTx& wtx)
{
    const int nHeight = nBestHeight;
    CBlockIndex* pindex = nullptr;
    // find does not add an entry for an unknown block. A transaction outside any known block
    // leaves pindex null.
    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(wtx.hashOfBlock);
    if (mi != mapBlockIndex.end())
        pindex = mi->second;

    // Fixed widths with leading zeros make text order equal numeric order: height 1234 becomes
    // 0000001234. Without a block the largest int stands in, so such rows sort after those in
    // blocks.
    status.sortKey = strprintf("%010d-%01d-%010u-%03d", pindex ? pindex->nHeight : std::numeric_limits<int>::max(),
                               wtx.IsCoinBase() ? 1 : 0, wtx.nTimeReceived, idx);
    status.confirmed = wtx.IsConfirmed();
    status.depth = wtx.GetDepthInMainChain();
    // Remembered for statusUpdateNeeded, which compares it with the best height.
    status.cur_num_blocks = nHeight;

    const int64 nNow = GetAdjustedTime();
    const bool fUnrequested = nNow - (int64)wtx.nTimeReceived > OfflineAfterSeconds && wtx.GetRequestCount() == 0;
    // The order sets the precedence: a lock still open hides the offline state, and that hides the
    // confirmation count.
    if (!wtx.IsFinal(nHeight + 1)) {
        if (wtx.nLockTime < LOCKTIME_DATE_MIN) {
            status.status = OpenByBlock;
            // Blocks still to come, at least 1: lock time 1005 at height 1000 gives 5. In the
            // other branch open_for holds a Unix time instead.
            status.open_for = std::max<int64>(1, (int64)wtx.nLockTime - nHeight);
        } else {
            status.status = OpenByDate;
            status.open_for = wtx.nLockTime;
        }
    } else if (fUnrequested) {
        status.status = StatusOffline;
    } else if (status.depth < RecommendedNumConfirmations) {
        status.status = StatusUnconfirmed;
    } else {
        status.status = StatusConfirmed;
    }

    if (type == TxMined) {
        // Credit stays at 0 until the coins mature, so any credit means they have.
        if (wtx.GetCredit() != 0) {
            status.maturity = MaturityDone;
        } else {
            status.maturity = MaturityPending;
            CBlockIndex* pindexMain = nullptr;
            // On the main chain the remaining blocks are counted, and a block that no node has
            // requested is marked at risk; off the main chain the coins are rejected.
            if (wtx.GetDepthInMainChainINTERNAL(pindexMain) > 0) {
                status.matures_in = wtx.GetBlocksToMaturity();
                if (fUnrequested)
                    status.maturity = MaturityAtRisk;
            } else {
                status.maturity = MaturityRejected;
            }
        }
    }
}

bool TransactionRecord::statusUpdateNeeded() const
{
    // Inequality rather than less-than, so a best height that went down also asks for an update.
    return status.cur_num_blocks != nBestHeight;
}

std::string TransactionRecord::getTxID() const
{
    // The row number keeps rows of one transaction apart: the same hash ends in -000 and -001.
    return hash.GetHex() + strprintf("-%03d", idx);
}
