// The rows of the transaction history: a wallet transaction decomposes into
// one record per own output that received coins, one per foreign output a
// payment paid, one row for a payment to oneself, or one net row for a
// mixed transaction. Records are plain values; the status in each is
// computed when a view asks for the row, once per best height.
//
// Locks: decomposition and the status read the wallet's keys and
// transactions (cs_wallet) and the depth and maturity queries, which read
// the block index (cs_main). The caller holds cs_main, then cs_wallet; on
// the GUI thread cs_main is taken through the GUI-thread lock or only
// tried, since a node thread may hold it while it waits for a modal box.
#ifndef QUILLMARK_QT_TRANSACTIONRECORD_H
#define QUILLMARK_QT_TRANSACTIONRECORD_H

#include "support/compat.h"
#include "support/uint256.h"

#include <QList>

#include <string>

class CTransaction;
class CWallet;
class CWalletTx;

// Every input spends an output of the wallet (true without inputs), and
// every output is the wallet's (true without outputs). The caller holds
// cs_wallet.
bool AllInputsMine(const CWallet& wallet, const CTransaction& tx);
bool AllOutputsMine(const CWallet& wallet, const CTransaction& tx);

// Kind of row; the history's filter masks them as 1 << value.
enum RecordType {
    TxOther = 0,               // a mixed transaction as one net amount
    TxMined = 1,               // an output of a coinbase
    TxSentToAddress = 2,       // paid to an output with an address
    TxSentToOther = 3,         // paid to an output without one
    TxReceivedWithAddress = 4, // received on an own address
    TxReceivedFromOther = 5,   // received on an own output without an address
    TxToSelf = 6,              // inputs and outputs all the wallet's
};

enum RecordState {
    OpenByDate = 0,        // not final; the lock time is a date
    OpenByBlock = 1,       // not final; the lock time is a height
    StatusOffline = 2,     // final, older than 120 s and never requested
    StatusUnconfirmed = 3, // fewer than 6 confirmations
    StatusConfirmed = 4,   // 6 or more
};

// Only TxMined rows have another maturity than MaturityDone.
enum RecordMaturity {
    MaturityPending = 0,  // not yet spendable
    MaturityDone = 1,     // spendable
    MaturityAtRisk = 2,   // immature, in the main chain, its block never requested
    MaturityRejected = 3, // immature and its block off the main chain
};

struct RecordStatus {
    // The transaction counts for the balance (CWalletTx::IsConfirmed).
    bool confirmed = false;
    // "%010d-%01d-%010u-%03d" of the block's height (2147483647 without a
    // block in the index), 1 for a coinbase, the receive time and idx:
    // ascending keys list rows by chain position.
    std::string sortKey;
    RecordMaturity maturity = MaturityDone;
    int matures_in = 0;
    RecordState status = StatusOffline;
    // 0: in the memory pool only; -1: neither there nor in the main chain.
    int64 depth = 0;
    // OpenByBlock: blocks still to come; OpenByDate: the Unix time.
    int64 open_for = 0;
    // The best height at the last computation; -1: never computed.
    int cur_num_blocks = -1;
};

// Six confirmations make a row StatusConfirmed.
static const int RecommendedNumConfirmations = 6;
// Seconds after which a final transaction that no peer asked for is offline.
static const int64 OfflineAfterSeconds = 120;

class TransactionRecord
{
public:
    TransactionRecord() = default;
    TransactionRecord(const uint256& hashIn, int64 timeIn) : hash(hashIn), time(timeIn) {}

    uint256 hash;
    int64 time = 0;
    RecordType type = TxOther;
    std::string address;
    // Leaving the wallet, negative; entering it, positive. The row's amount
    // is their sum.
    int64 debit = 0;
    int64 credit = 0;
    // Position among the rows of its transaction when it was made.
    int idx = 0;
    RecordStatus status;

    // A coinbase only while its block is in the main chain; all others.
    // The caller holds cs_main.
    static bool showTransaction(const CWalletTx& wtx);
    // The rows of the transaction in output order; may be empty. The caller
    // holds cs_main and cs_wallet.
    static QList<TransactionRecord> decomposeTransaction(const CWallet* wallet, const CWalletTx& wtx);

    // The caller holds cs_main and cs_wallet.
    void updateStatus(const CWalletTx& wtx);
    // The best height moved since the last computation (read without a lock).
    bool statusUpdateNeeded() const;
    // The id in hex, "-" and idx in at least three digits.
    std::string getTxID() const;
};

#endif
