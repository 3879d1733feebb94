// Transaction rules, script checking, context-free block checks, and the
// validation result that every check fills.
#ifndef QUILLMARK_CHAIN_VALIDATION_H
#define QUILLMARK_CHAIN_VALIDATION_H

#include "chain/coins.h"
#include "chain/main.h"
#include "primitives/transaction.h"
#include "script/script.h"
#include "support/checkqueue.h"
#include "support/compat.h"

#include <string>
#include <vector>

// Largest standard transaction: a standard one is smaller than this.
static const unsigned int MAX_STANDARD_TX_BYTES = 100000;
// A coinbase output may be spent this many blocks after its own.
static const int COINBASE_SPEND_DEPTH = 5;
// An nLockTime below this is a block height, from it on a Unix time.
static const unsigned int LOCKTIME_DATE_MIN = 500000000;
// Outputs below this cost one more base fee each.
static const int64 SMALL_OUTPUT_LIMIT = 100000;
// Most legacy signature operations in a block.
static const unsigned int MAX_BLOCK_SIGOPS_COUNT = 20000;
// How far a block's time may run ahead of the adjusted time.
static const int64 BLOCK_FUTURE_TIME_LIMIT = 2 * 60 * 60;
// A block dated before this may touch at most MAXLOCKS_LIMIT distinct txids
// (its own and the ones its inputs spend).
static const int64 MAXLOCKS_TIME_END = 1376568000;
static const unsigned int MAXLOCKS_LIMIT = 4500;

typedef CTransaction::GetMinFee_mode GetMinFee_mode;
static const GetMinFee_mode MINFEE_FOR_BLOCK = CTransaction::MINFEE_FOR_BLOCK;
static const GetMinFee_mode MINFEE_FOR_RELAY = CTransaction::MINFEE_FOR_RELAY;
static const GetMinFee_mode MINFEE_FOR_SEND = CTransaction::MINFEE_FOR_SEND;

inline bool AmountInRange(int64 nValue)
{
    return nValue >= 0 && nValue <= MAX_AMOUNT;
}

// Fatal storage or system error: the text becomes the status warning, is
// logged and shown, and the node shuts down. Always false, so that callers
// can unwind with its result.
bool AbortNode(const std::string& strMessage);

enum ValidationMode {
    STATE_VALID = 0,
    STATE_INVALID = 1,
    STATE_ERROR = 2,
};

// What a validation step found. The network layer charges the misbehaviour
// score to the peer that sent the data. Once an error, always an error.
class CValidationState
{
private:
    int nMode;
    int nMisbehaviour;
    bool fCorruptionPossible;

public:
    CValidationState() : nMode(STATE_VALID), nMisbehaviour(0), fCorruptionPossible(false) {}

    // Score 0 refuses without charging anyone. Returns fRet (callers pass
    // the false of error()).
    bool MarkInvalid(int nScore, bool fRet, bool fCorruptionIn = false)
    {
        if (nMode == STATE_ERROR)
            return fRet;
        nMisbehaviour += nScore;
        nMode = STATE_INVALID;
        fCorruptionPossible = fCorruptionIn;
        return fRet;
    }

    bool MarkError()
    {
        nMode = STATE_ERROR;
        return false;
    }

    bool MarkAbort(const std::string& strMessage)
    {
        AbortNode(strMessage);
        return MarkError();
    }

    bool IsValid() const { return nMode == STATE_VALID; }
    bool IsError() const { return nMode == STATE_ERROR; }

    bool IsInvalid(int& nScoreOut) const
    {
        if (nMode != STATE_INVALID)
            return false;
        nScoreOut = nMisbehaviour;
        return true;
    }

    // The failure may come from data damaged in transit.
    bool IsCorruptionPossible() const { return fCorruptionPossible; }
};

// What the inputs of one transaction spent, in input order. The undo files
// store it.
class CTxUndo
{
public:
    std::vector<CTxInUndo> vSpent;
};

// One deferred input-script check. It owns a copy of the spent script but
// points to the spending transaction, which must outlive it.
class CScriptCheck
{
private:
    CScript scriptPubKey;
    const CTransaction* ptxSpending;
    unsigned int nIn;
    unsigned int nEvalFlags;
    int nSigHashType;

public:
    CScriptCheck() : ptxSpending(nullptr), nIn(0), nEvalFlags(0), nSigHashType(0) {}
    CScriptCheck(const CScript& scriptPubKeyIn, const CTransaction& txSpending, unsigned int nInIn,
                 unsigned int nEvalFlagsIn, int nSigHashTypeIn)
        : scriptPubKey(scriptPubKeyIn), ptxSpending(&txSpending), nIn(nInIn), nEvalFlags(nEvalFlagsIn),
          nSigHashType(nSigHashTypeIn)
    {
    }

    bool operator()() const;

    void swap(CScriptCheck& check)
    {
        scriptPubKey.swap(check.scriptPubKey);
        std::swap(ptxSpending, check.ptxSpending);
        std::swap(nIn, check.nIn);
        std::swap(nEvalFlags, check.nEvalFlags);
        std::swap(nSigHashType, check.nSigHashType);
    }
};

// The rules of CheckInputs after its HaveInputs, in the same order, for a
// transaction other than a coinbase whose inputs HaveInputs has found in
// view: block connection and the template look them up first anyway. When
// they pass, nFee is the transaction's fee.
bool CheckFoundInputs(const CTransaction& tx, CValidationState& state, CCoinsViewCache& view, bool fScriptChecks,
                      unsigned int flags, std::vector<CScriptCheck>* pvChecks, int64& nFee);

// The process-wide queue of block connection, 128 checks per batch.
extern CCheckQueue<CScriptCheck> scriptcheckqueue;

// Body of a "-par" worker: works in scriptcheckqueue until interrupted.
void ThreadScriptCheck();

#endif
