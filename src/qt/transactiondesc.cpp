/*
 * Builds the details page by appending HTML to one string from top to bottom. toHTML first takes
 * credit, debit and their difference, the net amount, and the sign of the net, together with the
 * coinbase test, chooses which counterparty and amount lines appear. The small helpers format one
 * line each and look up labels and notes without changing the maps. FormatTxStatus words the state
 * of the transaction, and OwnInputsAndOutputs serves both the mixed-input case and the debug
 * section.
 */
#include "qt/transactiondesc.h"

#include "chain/coins.h"
#include "chain/main.h"
#include "chain/validation.h"
#include "qt/guiutil.h"
#include "qt/transactionrecord.h"
#include "qt/vantrelunits.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/util.h"
#include "wallet/wallet.h"

#include <map>
#include <string>

namespace {

// Both strings are inserted as markup, so a caller with text from a note or a label must escape it
// first.
QString Labelled(const QString& strLabel, const QString& strValue)
{
    return "<b>" + strLabel + ":</b> " + strValue + "<br>";
}

QString NoteBlock(const QString& strLabel, const QString& strValue)
{
    return "<br><b>" + strLabel + ":</b><br>" + strValue + "<br>";
}

QString Coins(int64 nAmount, bool fPlus = false)
{
    return VantrelUnits::formatWithUnit(VantrelUnits::QMR, nAmount, fPlus);
}

// The address book's label of dest; empty when it has none.
std::string LabelOf(const CWallet* wallet, const CDestination& dest)
{
    // find rather than operator[], which would add an empty entry for an unknown destination and
    // cannot be used on a const map.
    std::map<CDestination, std::string>::const_iterator mi = wallet->mapAddressBook.find(dest);
    return mi == wallet->mapAddressBook.end() ? std::string() : mi->second;
}

// "label " when the destination has a label, else nothing.
QString LabelPrefix(const CWallet* wallet, const CDestination& dest)
{
    const std::string strLabel = LabelOf(wallet, dest);
    return strLabel.empty() ? QString() : GUIUtil::HtmlEscape(strLabel) + " ";
}

// The note's text, or empty when it is absent.
std::string Note(const NoteMap& mapNotes, const char* pszKey)
{
    NoteMap::const_iterator mi = mapNotes.find(pszKey);
    return mi == mapNotes.end() ? std::string() : mi->second;
}

} // namespace

QString TransactionDesc::FormatTxStatus(const CWalletTx& wtx)
{
    const int nHeight = nBestHeight;
    // The test is for the next block, the earliest one that could hold the transaction. It comes
    // first, so a transaction that is still locked shows its lock and not a depth.
    if (!wtx.IsFinal(nHeight + 1)) {
        // A lock time below the limit is a block height, otherwise a Unix time. With lock time
        // 1005 and best height 1000 the text says 5 more blocks.
        if (wtx.nLockTime < LOCKTIME_DATE_MIN)
            return tr("Open for %n more block(s)", "", (int)(wtx.nLockTime - nHeight));
        return tr("Open until %1").arg(GUIUtil::dateTimeStr((qint64)wtx.nLockTime));
    }
    const int nDepth = wtx.GetDepthInMainChain();
    if (nDepth < 0)
        return tr("conflicted");
    // Tested ahead of the confirmation texts and so takes precedence over them: received long
    // enough ago, yet no node has requested it.
    if (GetAdjustedTime() - (int64)wtx.nTimeReceived > OfflineAfterSeconds && wtx.GetRequestCount() == 0)
        return tr("%1/offline").arg(nDepth);
    if (nDepth >= RecommendedNumConfirmations)
        return tr("%1 confirmations").arg(nDepth);
    return tr("%1/unconfirmed").arg(nDepth);
}

QString TransactionDesc::OwnInputsAndOutputs(const CWallet* wallet, const CWalletTx& wtx)
{
    QString strLines;
    for (const CTxIn& txin : wtx.vin)
        if (wallet->IsMine(txin))
            strLines += Labelled(tr("Debit"), Coins(-wallet->GetDebit(txin)));
    for (const CTxOut& txout : wtx.vout)
        if (wallet->IsMine(txout))
            strLines += Labelled(tr("Credit"), Coins(wallet->GetCredit(txout)));
    return strLines;
}

QString TransactionDesc::toHTML(CWallet* wallet, CWalletTx& wtx)
{
    // The debug section below takes this lock again on the same thread, so cs_wallet has to be
    // recursive.
    LOCK(wallet->cs_wallet);
    QString strHTML;
    strHTML.reserve(4000);
    strHTML += "<html><font face='verdana, arial, helvetica, sans-serif'>";

    const int64 nTime = wtx.GetTxTime();
    const int64 nCredit = wtx.GetCredit();
    const int64 nDebit = wtx.GetDebit();
    const int64 nNet = nCredit - nDebit;
    const std::string strFrom = Note(wtx.mapNotes, "from");
    const std::string strTo = Note(wtx.mapNotes, "to");
    const std::string strMessage = Note(wtx.mapNotes, "message");
    const std::string strComment = Note(wtx.mapNotes, "comment");

    // Status
    strHTML += "<b>" + tr("Status") + ":</b> " + FormatTxStatus(wtx);
    // Three cases: zero is reported as not broadcast, a positive count gives the number of nodes,
    // and a negative count adds nothing.
    const int nRequests = wtx.GetRequestCount();
    if (nRequests == 0)
        strHTML += tr(", has not been successfully broadcast yet");
    else if (nRequests > 0)
        strHTML += tr(", broadcast through %n node(s)", "", nRequests);
    strHTML += "<br>";

    // A time of 0 leaves the date blank instead of showing 1970.
    strHTML += Labelled(tr("Date"), nTime ? GUIUtil::dateTimeStr((qint64)nTime) : QString());

    // Source or sender
    if (wtx.IsCoinBase()) {
        strHTML += Labelled(tr("Source"), tr("Generated"));
    } else if (!strFrom.empty()) {
        strHTML += Labelled(tr("From"), GUIUtil::HtmlEscape(strFrom));
    } else if (nNet > 0) {
        // Only the first own output names the receiving address.
        for (const CTxOut& txout : wtx.vout) {
            if (!wallet->IsMine(txout))
                continue;
            CDestination address;
            if (ExtractDestination(txout.scriptPubKey, address) && IsMine(*wallet, address)) {
                // Looked up directly and not through LabelOf, because an entry with an empty label
                // still gets its lines here, while a missing entry gets none.
                std::map<CDestination, std::string>::const_iterator mi = wallet->mapAddressBook.find(address);
                if (mi != wallet->mapAddressBook.end()) {
                    strHTML += Labelled(tr("From"), tr("unknown"));
                    QString strOwn = GUIUtil::HtmlEscape(CVantrelAddress(address).ToString());
                    if (!mi->second.empty())
                        strOwn += " (" + tr("own address") + ", " + tr("label") + ": " + GUIUtil::HtmlEscape(mi->second) + ")";
                    else
                        strOwn += " (" + tr("own address") + ")";
                    strHTML += Labelled(tr("To"), strOwn);
                }
            }
            // Leaves the loop at the first own output even if it produced no line. With output 0
            // foreign and outputs 1 and 2 own, only output 1 is examined.
            break;
        }
    }

    // Recipient note
    if (!strTo.empty()) {
        // When this note exists, the loop over the outputs further down leaves out its own "To"
        // lines, so the recipient is not named twice.
        const CDestination dest = CVantrelAddress(strTo).Get();
        strHTML += Labelled(tr("To"), LabelPrefix(wallet, dest) + GUIUtil::HtmlEscape(strTo));
    }

    // Amounts
    if (wtx.IsCoinBase() && nCredit == 0) {
        int64 nUnmatured = 0;
        // The transaction's credit is 0 here, so the amount is summed output by output; a single
        // output carries no maturity, and its value counts at once.
        for (const CTxOut& txout : wtx.vout)
            nUnmatured += wallet->GetCredit(txout);
        CBlockIndex* pindex = nullptr;
        if (wtx.GetDepthInMainChainINTERNAL(pindex) > 0)
            strHTML += Labelled(tr("Credit"), Coins(nUnmatured) + " (" +
                                                  tr("matures in %n more block(s)", "", wtx.GetBlocksToMaturity()) + ")");
        else
            strHTML += Labelled(tr("Credit"), "(" + tr("not accepted") + ")");
    } else if (nNet > 0) {
        strHTML += Labelled(tr("Credit"), Coins(nNet));
    } else {
        // With every input own, nDebit is the whole input sum, so payments and fee can be listed
        // exactly.
        if (AllInputsMine(*wallet, wtx)) {
            for (const CTxOut& txout : wtx.vout) {
                if (wallet->IsMine(txout))
                    continue;
                // An output whose script yields no destination gets no "To" line but still its
                // debit.
                CDestination address;
                if (strTo.empty() && ExtractDestination(txout.scriptPubKey, address))
                    strHTML += Labelled(tr("To"), LabelPrefix(wallet, address) +
                                                      GUIUtil::HtmlEscape(CVantrelAddress(address).ToString()));
                strHTML += Labelled(tr("Debit"), Coins(-txout.nValue));
            }
            // The loop above printed nothing in this case, as no output is foreign. Inputs of 10,
            // a payment of 4 and change of 5.9 give nCredit 9.9 and nValue 4: debit -4, credit 4,
            // and the fee of 0.1 below.
            if (AllOutputsMine(*wallet, wtx)) {
                // A payment to oneself: what left and came back, change aside.
                const int64 nValue = nCredit - wtx.GetChange();
                strHTML += Labelled(tr("Debit"), Coins(-nValue));
                strHTML += Labelled(tr("Credit"), Coins(nValue));
            }
            // Inputs less outputs. For a foreign payment of 4 from inputs of 10 with 5.9 change
            // the lines are debit -4 and fee -0.1, which add up to the net amount of -4.1.
            const int64 nTxFee = nDebit - wtx.GetValueOut();
            if (nTxFee > 0)
                strHTML += Labelled(tr("Transaction fee"), Coins(-nTxFee));
        } else {
            // Some inputs belong to others, so nDebit covers just a part of what went in and no
            // fee can be derived from it; the own parts are listed one by one.
            strHTML += OwnInputsAndOutputs(wallet, wtx);
        }
    }

    strHTML += Labelled(tr("Net amount"), Coins(nNet, true));

    if (!strMessage.empty())
        strHTML += NoteBlock(tr("Message"), GUIUtil::HtmlEscape(strMessage, true));
    if (!strComment.empty())
        strHTML += NoteBlock(tr("Comment"), GUIUtil::HtmlEscape(strComment, true));

    strHTML += Labelled(tr("Transaction ID"), QString::fromStdString(wtx.GetHash().GetHex()));

    if (wtx.IsCoinBase())
        strHTML += "<br>" +
                   tr("Generated coins must mature 120 blocks before they can be spent. When you generated this block, "
                      "it was broadcast to the network to be added to the block chain. If it fails to get into the "
                      "chain, its state will change to \"not accepted\" and it won't be spendable. This may "
                      "occasionally happen if another node generates a block within a few seconds of yours.") +
                   "<br>";

    if (fDebug) {
        strHTML += "<hr><br>" + tr("Debug information") + "<br><br>";
        strHTML += OwnInputsAndOutputs(wallet, wtx);

        strHTML += "<br><b>" + tr("Transaction") + ":</b><br>";
        strHTML += GUIUtil::HtmlEscape(wtx.ToString(), true);

        strHTML += "<br><b>" + tr("Inputs") + ":</b>";
        strHTML += "<ul>";
        {
            LOCK(wallet->cs_wallet);
            for (const CTxIn& txin : wtx.vin) {
                CCoins prev;
                // A spent output is no longer there to describe.
                if (!pcoinsTip->GetCoins(txin.prevout.txid, prev) || !prev.IsAvailable(txin.prevout.n))
                    continue;
                const CTxOut& prevout = prev.vout[txin.prevout.n];
                strHTML += "<li>";
                CDestination address;
                if (ExtractDestination(prevout.scriptPubKey, address))
                    strHTML += LabelPrefix(wallet, address) + QString::fromStdString(CVantrelAddress(address).ToString());
                strHTML += " " + tr("Amount") + "=" + Coins(prevout.nValue);
                strHTML += " IsMine=" + (IsMine(*wallet, prevout.scriptPubKey) ? tr("true") : tr("false"));
                strHTML += "</li>";
            }
        }
        strHTML += "</ul>";
    }

    strHTML += "</font></html>";
    return strHTML;
}
