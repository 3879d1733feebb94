/*
 * Pins the transaction rules at their exact limits: the context-free checks, finality, relay
 * policy, fees, signature-operation counts, and the checks and updates made against a coin view.
 * Many tests are tables whose rows change or describe one small transaction, run the rule on it
 * and compare the result, penalty score and log text. The fixtures build on one another: the first
 * restores global settings, the next adds an in-memory coin view with a chosen tip, and the last
 * adds signed spends. Coins must be put into the view before a transaction that spends them is
 * checked.
 */
#include "chain/validation.h"

#include "chain/blockindex.h"
#include "chain/coins.h"
#include "chain/main.h"
#include "crypto/key.h"
#include "script/script.h"
#include "support/util.h"

#include "test/common/script.h"
#include "test/common/test_quillmark.h"
#include "test/common/validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

const unsigned int UINT_MAX_SEQ = 0xFFFFFFFF;

// A valid score, or the score and log text of the rule that must fail.
struct Outcome {
    // When true, the score and text are not compared; a pass is instead required to leave no
    // "ERROR: " in the log.
    bool fValid;
    // Compared exactly. A score of 0 is still a refusal, one that charges the sender nothing, so
    // it must not be read as a pass.
    int nScore;
    // Holds the message without its "ERROR: " prefix and line end. An empty text skips the log
    // comparison, so tests whose message contains a txid fill it in before comparing.
    std::string strText;
};

const Outcome PASS{true, 0, ""};

Outcome Fail(int nScore, const std::string& strText)
{
    return Outcome{false, nScore, strText};
}

// Checks what a rule left in the state and wrote to the log.
void ExpectOutcome(bool fResult, const CValidationState& state, const std::string& strLog, const Outcome& expected,
                   const std::string& strCase)
{
    // The expectations below are shared by whole tables, so the trace is what tells a reader which
    // row failed.
    SCOPED_TRACE(strCase);
    if (expected.fValid) {
        EXPECT_TRUE(fResult);
        EXPECT_TRUE(state.IsValid());
        EXPECT_EQ(strLog.find("ERROR: "), std::string::npos) << strLog;
        return;
    }
    EXPECT_FALSE(fResult);
    // The starting value matches none of the expected scores (0, 10 or 100), so a score that was
    // never written cannot pass as a real one.
    int nScore = -1;
    EXPECT_TRUE(state.IsInvalid(nScore));
    EXPECT_EQ(nScore, expected.nScore);
    // A broken rule is the transaction's own fault and must not be reported as possible damage to
    // the data.
    EXPECT_FALSE(state.IsCorruptionPossible());
    if (!expected.strText.empty()) {
        // Prefix and line end are part of the match, so the message must be complete: "depth 1"
        // would not be found in a line ending in "depth 10".
        EXPECT_NE(strLog.find("ERROR: " + expected.strText + "\n"), std::string::npos) << strLog;
    }
}

// The spent txid 1 is in no view, which is enough for context-free rules. Tests that need real
// coins overwrite the first input, and AddCoins varies its index to get distinct txids.
CTransaction SimpleSpend()
{
    CTransaction tx;
    tx.vin.push_back(CTxIn(uint256(1), 0));
    tx.vout.push_back(CTxOut(WHOLE_UNIT, CScript() << OP_TRUE));
    return tx;
}

CScript PayToKeyHash(const CKey& key)
{
    CScript script;
    script.SetDestination(key.GetPubKey().GetID());
    return script;
}

//
// Context-free rules
//

TEST(TransactionRulesTest, CheckTransactionRules)
{
    struct Case {
        const char* name;
        // Edits a fresh copy of SimpleSpend, so a row states only what differs from a valid
        // transaction and rows cannot affect one another.
        std::function<void(CTransaction&)> change;
        Outcome expected;
    };
    const std::string P = "CTransaction::CheckTransaction() : ";
    const Case cases[] = {
        {"valid", [](CTransaction&) {}, PASS},
        {"no inputs", [](CTransaction& tx) { tx.vin.clear(); }, Fail(10, P + "vin empty")},
        // Inputs are looked at before the outputs.
        {"no inputs, bad output",
         [](CTransaction& tx) {
             // Both faults are present on purpose. The negative output alone would score 100, so
             // the expected 10 shows that the empty input list was found first.
             tx.vin.clear();
             tx.vout[0].nValue = -1;
         },
         Fail(10, P + "vin empty")},
        {"no outputs", [](CTransaction& tx) { tx.vout.clear(); }, Fail(10, P + "vout empty")},
        {"exactly 1,000,000 bytes", [](CTransaction& tx) { PadWithInputs(tx, 1000000, uint256(2)); }, PASS},
        {"1,000,001 bytes", [](CTransaction& tx) { PadWithInputs(tx, 1000001, uint256(2)); },
         Fail(100, P + "size limits failed")},
        {"zero output", [](CTransaction& tx) { tx.vout[0].nValue = 0; }, PASS},
        {"negative output", [](CTransaction& tx) { tx.vout[0].nValue = -1; }, Fail(100, P + "txout.nValue negative")},
        {"output of MAX_AMOUNT", [](CTransaction& tx) { tx.vout[0].nValue = MAX_AMOUNT; }, PASS},
        {"output above MAX_AMOUNT", [](CTransaction& tx) { tx.vout[0].nValue = MAX_AMOUNT + 1; },
         Fail(100, P + "txout.nValue too high")},
        {"two outputs of MAX_AMOUNT",
         [](CTransaction& tx) {
             // Either output is allowed by itself; only the running total, twice MAX_AMOUNT,
             // breaks the limit.
             tx.vout[0].nValue = MAX_AMOUNT;
             tx.vout.push_back(CTxOut(MAX_AMOUNT, CScript()));
         },
         Fail(100, P + "txout total out of range")},
        {"outputs summing to MAX_AMOUNT",
         [](CTransaction& tx) {
             // MAX_AMOUNT - 1 plus 1 gives exactly MAX_AMOUNT, so the limit on the total is
             // inclusive.
             tx.vout[0].nValue = MAX_AMOUNT - 1;
             tx.vout.push_back(CTxOut(1, CScript()));
         },
         PASS},
        // Each output is judged whole before the next one.
        {"too high before negative",
         [](CTransaction& tx) {
             // The two values add up to MAX_AMOUNT + 1 - 1 = MAX_AMOUNT, so a check of the final
             // total alone would let this pair through.
             tx.vout[0].nValue = MAX_AMOUNT + 1;
             tx.vout.push_back(CTxOut(-1, CScript()));
         },
         Fail(100, P + "txout.nValue too high")},
        {"duplicate inputs", [](CTransaction& tx) { tx.vin.push_back(tx.vin[0]); }, Fail(100, P + "duplicate inputs")},
        {"same txid, other index", [](CTransaction& tx) { tx.vin.push_back(CTxIn(tx.vin[0].prevout.txid, 1)); },
         PASS},
        {"null prevout in the second input", [](CTransaction& tx) { tx.vin.push_back(CTxIn()); },
         Fail(10, P + "prevout is null")},
        {"txid 0 index 0 is no null prevout", [](CTransaction& tx) { tx.vin[0] = CTxIn(uint256(0), 0); }, PASS},
        {"coinbase script of 1 byte", [](CTransaction& tx) { tx = MakeCoinbase(WHOLE_UNIT, 1); },
         Fail(100, P + "coinbase script size")},
        {"coinbase script of 2 bytes", [](CTransaction& tx) { tx = MakeCoinbase(WHOLE_UNIT, 2); }, PASS},
        {"coinbase script of 100 bytes", [](CTransaction& tx) { tx = MakeCoinbase(WHOLE_UNIT, 100); }, PASS},
        {"coinbase script of 101 bytes", [](CTransaction& tx) { tx = MakeCoinbase(WHOLE_UNIT, 101); },
         Fail(100, P + "coinbase script size")},
    };
    for (const Case& c : cases) {
        CTransaction tx = SimpleSpend();
        c.change(tx);
        CValidationState state;
        // Created before the rule runs, because ExpectOutcome searches what the rule itself has
        // logged.
        DebugLogTail log;
        const bool fResult = tx.CheckTransaction(state);
        ExpectOutcome(fResult, state, log.Read(), c.expected, c.name);
    }
}

// A lock has to lie strictly below the height or time it is compared with: 100 is not final at
// height 100 but is at 101. Locks from 500000000 up are compared with the time, smaller ones with
// the height.
TEST(TransactionRulesTest, IsFinalAgainstHeightAndTime)
{
    struct Case {
        unsigned int nLockTime;
        int nHeight;
        // Must stay 64 bits wide. The last row uses 0x7FFFFFFF * 4 = 8589934588, which is above
        // the lock of 4294967295; cut to 32 bits it would be 4294967292, below the lock, and the
        // result would flip.
        int64 nTime;
        bool fSequencesFinal;
        bool fExpected;
    };
    const Case cases[] = {
        {0, 1, 1, false, true},
        {100, 100, 1, false, false},
        {100, 100, 1, true, true}, // final sequences override the lock
        {100, 101, 1, false, true},
        {499999999, 500000000, 1, false, true}, // still a height
        {500000000, 600000000, 500000000, false, false}, // a time: the height does not count
        {500000000, 1, 500000001, false, true},
        {0xFFFFFFFF, 1, 0x7FFFFFFFLL * 4, false, true}, // compared in 64 bits
    };
    for (const Case& c : cases) {
        CTransaction tx = SimpleSpend();
        // Only this second input varies, while the first keeps the default sequence. One input
        // with sequence 7 is therefore enough to keep the lock in force, and the lock is ignored
        // only when both inputs are final.
        tx.vin.push_back(CTxIn(uint256(1), 1, CScript(), c.fSequencesFinal ? UINT_MAX_SEQ : 7));
        tx.nLockTime = c.nLockTime;
        EXPECT_EQ(tx.IsFinal(c.nHeight, c.nTime), c.fExpected)
            << "lock " << c.nLockTime << " at height " << c.nHeight << ", time " << c.nTime;
    }
}

// Saves the process-wide best height and both fee rates and puts them back afterwards, so a test
// may overwrite them without changing the outcome of tests that run later in the same process.
class TxRulesStateTest : public SigCacheStateTest
{
protected:
    void SetUp() override
    {
        SigCacheStateTest::SetUp();
        nBestHeightSaved = nBestHeight;
        nMinTxFeeSaved = CTransaction::nMinTxFee;
        nMinRelayTxFeeSaved = CTransaction::nMinRelayTxFee;
    }
    void TearDown() override
    {
        nBestHeight = nBestHeightSaved;
        CTransaction::nMinTxFee = nMinTxFeeSaved;
        CTransaction::nMinRelayTxFee = nMinRelayTxFeeSaved;
        // The base class is set up first and torn down last, so its state is in place for as long
        // as this fixture works.
        SigCacheStateTest::TearDown();
    }

private:
    int nBestHeightSaved;
    int64 nMinTxFeeSaved;
    int64 nMinRelayTxFeeSaved;
};

TEST_F(TxRulesStateTest, IsFinalDefaultsToTheBestHeightAndAdjustedTime)
{
    CTransaction tx = SimpleSpend();
    // A final sequence would switch the lock off, and the expectations of a non-final result below
    // would fail.
    tx.vin[0].nSequence = 0;
    tx.nLockTime = 100;
    // The best height itself, not the next block's.
    nBestHeight = 100;
    EXPECT_FALSE(tx.IsFinal());
    nBestHeight = 101;
    EXPECT_TRUE(tx.IsFinal());

    // This value is above 500000000 and so counts as a time; the best height of 101 no longer
    // matters. As with heights, a clock equal to the lock is not enough and one second more is.
    tx.nLockTime = 1600000000;
    SetMockTime(1600000000);
    EXPECT_FALSE(tx.IsFinal());
    SetMockTime(1600000001);
    EXPECT_TRUE(tx.IsFinal());
}

//
// Relay policy
//

TEST_F(TxRulesStateTest, IsStandardReasons)
{
    // Gives the "not final" row a known height to fail against: its lock of 5000 lies well above
    // 1000.
    nBestHeight = 1000;
    const CKey key = FixedKey(7);
    const CScript scriptStandard = PayToKeyHash(key);
    struct Case {
        const char* name;
        std::function<void(CTransaction&)> change;
        const char* pszReason; // null: standard
    };
    const Case cases[] = {
        {"standard", [](CTransaction&) {}, nullptr},
        {"version 2", [](CTransaction& tx) { tx.nVersion = 2; }, "version"},
        {"version 0", [](CTransaction& tx) { tx.nVersion = 0; }, "version"},
        {"not final",
         [](CTransaction& tx) {
             // Both edits are needed. With the default sequence the lock would be ignored, and
             // with no lock the sequence would not matter.
             tx.nLockTime = 5000;
             tx.vin[0].nSequence = 0;
         },
         "not-final"},
        {"99,999 bytes", [](CTransaction& tx) { PadWithInputs(tx, 99999, uint256(3)); }, nullptr},
        {"100,000 bytes", [](CTransaction& tx) { PadWithInputs(tx, 100000, uint256(3)); }, "tx-size"},
        {"scriptSig of 500 bytes", [](CTransaction& tx) { tx.vin[0].scriptSig.assign(500, OP_0); }, nullptr},
        {"scriptSig of 501 bytes", [](CTransaction& tx) { tx.vin[0].scriptSig.assign(501, OP_0); },
         "scriptsig-size"},
        {"scriptSig with OP_DUP", [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << OP_1 << OP_DUP; },
         "scriptsig-not-pushonly"},
        {"truncated push", [](CTransaction& tx) { tx.vin[0].scriptSig = ScriptFromHex("0401"); },
         "scriptsig-not-pushonly"},
        {"small-number opcodes are pushes",
         [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << OP_1NEGATE << OP_1 << OP_16; }, nullptr},
        {"20 bytes with PUSHDATA1",
         [](CTransaction& tx) {
             // 4c is OP_PUSHDATA1, 14 is the length 20, and 40 hex digits make the 20 bytes. A
             // push that short fits the one-byte length opcode, so the longer form is not the
             // canonical one.
             tx.vin[0].scriptSig = ScriptFromHex("4c14" + std::string(40, 'a'));
         },
         "non-canonical-push"},
        {"second input non-canonical",
         [](CTransaction& tx) {
             // 0105 pushes the single byte 5, for which OP_5 is the shorter form. The first input
             // is fine, so the check has to go on past it to find this.
             tx.vin.push_back(CTxIn(uint256(9), 0, ScriptFromHex("0105")));
         },
         "non-canonical-push"},
        {"non-standard output", [](CTransaction& tx) { tx.vout.push_back(CTxOut(WHOLE_UNIT, CScript() << OP_TRUE)); },
         "scriptpubkey"},
        // No dust limit: tiny outputs are priced, not refused.
        {"output of 1 base unit", [&](CTransaction& tx) { tx.vout[0].nValue = 1; }, nullptr},
    };
    for (const Case& c : cases) {
        CTransaction tx;
        // Dummy bytes of about a signature's length are enough, since the standard row passes
        // without a valid signature: the policy looks at the form of the script, not at what it
        // proves.
        tx.vin.push_back(CTxIn(uint256(1), 0, CScript() << std::vector<unsigned char>(72, 0x30)));
        tx.vout.push_back(CTxOut(WHOLE_UNIT, scriptStandard));
        c.change(tx);
        // The marker must survive in rows that pass, which shows that the reason is written only
        // on a refusal.
        std::string strReason = "untouched";
        const bool fStandard = tx.IsStandard(strReason);
        EXPECT_EQ(fStandard, c.pszReason == nullptr) << c.name;
        EXPECT_EQ(strReason, c.pszReason ? c.pszReason : "untouched") << c.name;
    }
}

// A view over an empty backing whose tip is at a chosen height.
class TxRulesViewTest : public TxRulesStateTest
{
protected:
    // Declared before the cache because members are initialised in declaration order and the cache
    // is built on this view.
    CCoinsView viewEmpty;
    CCoinsViewCache view{viewEmpty};
    CBlockIndex tip;

    void SetUp() override
    {
        TxRulesStateTest::SetUp();
        // With the tip at 100, a spend is judged as if it were in block 101. The coinbase depths
        // in the tests below are counted from that height.
        SetTipHeight(100);
    }

    void SetTipHeight(int nHeight)
    {
        // The view is given the address of this one member, so moving the tip means changing its
        // height and setting it again, with the coins left in place.
        tip.nHeight = nHeight;
        view.SetBestBlock(&tip);
    }

    // Coins of a transaction of one output per value, all to scriptPubKey.
    uint256 AddCoins(const std::vector<int64>& vValues, const CScript& scriptPubKey, int nHeight = 50,
                     bool fCoinbase = false)
    {
        // The tag makes each new transaction hash differently, through the script byte of a
        // coinbase or the spent index of an ordinary one. Without it, two calls with equal values
        // and script would give the same txid and the second would replace the first one's coins.
        CTransaction tx = fCoinbase ? MakeCoinbase(0, 2, (unsigned char)nNextTag) : SimpleSpend();
        if (!fCoinbase)
            tx.vin[0].prevout.n = nNextTag;
        nNextTag++;
        // Removes the default output so that output i holds exactly vValues[i], which callers rely
        // on when they choose an index.
        tx.vout.clear();
        for (int64 nValue : vValues)
            tx.vout.push_back(CTxOut(nValue, scriptPubKey));
        // The hash covers the outputs, so it can be taken only once they are final.
        const uint256 txid = tx.GetHash();
        view.SetCoins(txid, CCoins(tx, nHeight));
        return txid;
    }

private:
    unsigned int nNextTag = 0;
};

TEST_F(TxRulesViewTest, AreInputsStandardCountsWhatTheScriptSigLeaves)
{
    const CKey key1 = FixedKey(1), key2 = FixedKey(2);
    // Never verified in this test: what matters is how many items the scriptSig leaves, not
    // whether the signature is good.
    const std::vector<unsigned char> vchSig(72, 0x30);
    const std::vector<unsigned char> vchPub = key1.GetPubKey().Raw();

    CScript multisig;
    multisig.SetMultisig(1, {key1.GetPubKey(), key2.GetPubKey()});
    CScript p2shMultisig;
    p2shMultisig.SetDestination(CScriptID(Hash160(multisig.begin(), multisig.end())));
    const CScript redeemTrue = CScript() << OP_TRUE;
    CScript p2shTrue;
    p2shTrue.SetDestination(CScriptID(Hash160(redeemTrue.begin(), redeemTrue.end())));
    // Pays to the hash of a script that is itself a script hash. Only one level is allowed, so the
    // row that spends it expects a refusal.
    CScript p2shNested;
    p2shNested.SetDestination(CScriptID(Hash160(p2shMultisig.begin(), p2shMultisig.end())));
    // Turns a script into plain bytes so that << adds it as one data item, the form in which a
    // script-hash spend supplies its redeem script as the last push.
    auto Push = [](const CScript& s) { return std::vector<unsigned char>(s.begin(), s.end()); };

    struct Case {
        const char* name;
        CScript scriptPubKey;
        CScript scriptSig;
        bool fExpected;
    };
    // The number of items must match exactly. A key hash needs 2 (signature and key), so 1 and 3
    // are refused. The 1-of-2 multisig needs 2 (dummy and one signature), and behind a script hash
    // the serialized script makes it 3.
    const Case cases[] = {
        {"key hash", PayToKeyHash(key1), CScript() << vchSig << vchPub, true},
        {"key hash, one item short", PayToKeyHash(key1), CScript() << vchSig, false},
        {"key hash, one item extra", PayToKeyHash(key1), CScript() << OP_0 << vchSig << vchPub, false},
        {"public key", CScript() << key1.GetPubKey() << OP_CHECKSIG, CScript() << vchSig, true},
        {"multisig with its dummy", multisig, CScript() << OP_0 << vchSig, true},
        {"script hash of multisig", p2shMultisig, CScript() << OP_0 << vchSig << Push(multisig), true},
        {"script hash of multisig, extra item", p2shMultisig,
         CScript() << OP_0 << OP_0 << vchSig << Push(multisig), false},
        {"script hash, empty scriptSig", p2shMultisig, CScript(), false},
        {"script hash of a non-standard script", p2shTrue, CScript() << Push(redeemTrue), false},
        {"script hash of a script hash", p2shNested, CScript() << OP_0 << Push(p2shMultisig), false},
        {"non-standard output", CScript() << OP_TRUE, CScript(), false},
        // The scriptSig alone must evaluate.
        {"scriptSig that fails", PayToKeyHash(key1), CScript() << vchSig << OP_0 << OP_VERIFY, false},
    };
    for (const Case& c : cases) {
        const uint256 txidStandard = AddCoins({WHOLE_UNIT}, PayToKeyHash(key2));
        const uint256 txid = AddCoins({WHOLE_UNIT}, c.scriptPubKey);
        // A good first input does not hide a bad second one.
        CTransaction tx;
        tx.vin.push_back(CTxIn(txidStandard, 0, CScript() << vchSig << key2.GetPubKey().Raw()));
        tx.vin.push_back(CTxIn(txid, 0, c.scriptSig));
        tx.vout.push_back(CTxOut(WHOLE_UNIT, PayToKeyHash(key1)));
        // AreInputsStandard looks up the spent outputs, so they must be available first; otherwise
        // a refusal could come from missing coins and not from the script form.
        ASSERT_TRUE(tx.HaveInputs(view)) << c.name;
        EXPECT_EQ(tx.AreInputsStandard(view), c.fExpected) << c.name;
    }
    // A coinbase spends no earlier output and its null prevout is not in the view, so it has to
    // pass without any lookup.
    EXPECT_TRUE(MakeCoinbase().AreInputsStandard(view));
}

TEST_F(TxRulesStateTest, GetMinFeeTable)
{
    // The two rates differ so that the result shows which one was used. The size part is (1 +
    // bytes / 1000) times the rate, rounded down: 999 bytes cost one base, 1,000 cost two, and
    // 2,000 cost three.
    const int64 BASE = 100000;
    const int64 RELAY = 1000;
    CTransaction::nMinTxFee = BASE;
    CTransaction::nMinRelayTxFee = RELAY;
    struct Case {
        const char* name;
        unsigned int nBytes;
        // Added to the transaction's size to get the new block size. From 125,000 on, the fee is
        // multiplied by 250000 / (250000 - new size) in whole numbers: 200,000 + 1,000 leaves
        // 49,000, the factor is 5, and 2 bases become 10. At 250,000 nothing is left to divide by
        // and the answer is MAX_AMOUNT. A value of 1 turns the scaling off.
        unsigned int nBlockSize;
        // Allows the size part to drop to zero for small transactions: under 16,000 bytes for
        // relay, under 5,000 for sending. Small outputs are still charged on top.
        bool fAllowFree;
        GetMinFee_mode mode;
        // Outputs one unit under SMALL_OUTPUT_LIMIT. Each adds one base: 500 bytes with three of
        // them cost 1 + 3 = 4 bases.
        int nSmallOutputs;
        int64 nExpected;
    };
    const Case cases[] = {
        {"999 bytes", 999, 1, false, MINFEE_FOR_SEND, 0, BASE},
        {"1,000 bytes", 1000, 1, false, MINFEE_FOR_SEND, 0, 2 * BASE},
        {"block mode takes the sending fee", 1999, 1, false, MINFEE_FOR_BLOCK, 0, 2 * BASE},
        {"relay takes the relay fee", 2000, 1, false, MINFEE_FOR_RELAY, 0, 3 * RELAY},
        {"free relay below 16,000 bytes", 15999, 1000, true, MINFEE_FOR_RELAY, 0, 0},
        {"free relay still pays small outputs", 15999, 1000, true, MINFEE_FOR_RELAY, 2, 2 * RELAY},
        {"relay at 16,000 bytes is not free", 16000, 1000, true, MINFEE_FOR_RELAY, 0, 17 * RELAY},
        {"free send below 5,000 bytes", 4999, 1, true, MINFEE_FOR_SEND, 0, 0},
        {"send at 5,000 bytes is not free", 5000, 1, true, MINFEE_FOR_SEND, 0, 6 * BASE},
        {"small outputs cost a base each", 500, 1, false, MINFEE_FOR_SEND, 3, 4 * BASE},
        {"new block size 124,999", 1000, 123999, false, MINFEE_FOR_SEND, 0, 2 * BASE},
        {"new block size 125,000 doubles", 1000, 124000, false, MINFEE_FOR_SEND, 0, 4 * BASE},
        {"block size 200,000: five times", 1000, 200000, false, MINFEE_FOR_SEND, 0, 10 * BASE},
        {"a free transaction stays free in a full block", 1000, 200000, true, MINFEE_FOR_RELAY, 0, 0},
        {"new block size 249,999", 1000, 248999, false, MINFEE_FOR_SEND, 0, 2 * BASE * 250000},
        {"new block size 250,000", 1000, 249000, false, MINFEE_FOR_SEND, 0, MAX_AMOUNT},
        {"block size 1 is never scaled", 200000, 1, false, MINFEE_FOR_SEND, 0, 201 * BASE},
    };
    for (const Case& c : cases) {
        CTransaction tx;
        tx.vin.push_back(CTxIn(uint256(5), 0));
        for (int i = 0; i < c.nSmallOutputs; i++)
            tx.vout.push_back(CTxOut(SMALL_OUTPUT_LIMIT - 1, CScript()));
        // An output of exactly the limit is in every row and adds nothing to the fee, which shows
        // that only values strictly below the limit are charged.
        tx.vout.push_back(CTxOut(SMALL_OUTPUT_LIMIT, CScript()));
        // Padding comes last because the outputs already count towards the size; anything added
        // afterwards would push the transaction past nBytes.
        PadWithInputs(tx, c.nBytes, uint256(6));
        EXPECT_EQ(tx.GetMinFee(c.nBlockSize, c.fAllowFree, c.mode), c.nExpected) << c.name;
    }
}

TEST_F(TxRulesStateTest, GetMinFeeOutsideTheMoneyRangeIsMaxAmount)
{
    CTransaction tx;
    tx.vin.push_back(CTxIn(uint256(5), 0));
    tx.vout.push_back(CTxOut(0, CScript()));
    PadWithInputs(tx, 3000, uint256(6));
    // All of these bases must give MAX_AMOUNT: the first two because five of them exceed it, the
    // int64 maximum because multiplying it would overflow, and the negative ones because they are
    // no valid rate.
    const int64 cases[] = {MAX_AMOUNT / 4, MAX_AMOUNT, std::numeric_limits<int64>::max(), -1,
                           std::numeric_limits<int64>::min()};
    for (int64 nBase : cases) {
        CTransaction::nMinTxFee = nBase;
        // (1 + 3) bases plus one for the small output.
        const int64 nExpected = nBase > 0 && nBase <= MAX_AMOUNT / 5 ? 5 * nBase : MAX_AMOUNT;
        EXPECT_EQ(tx.GetMinFee(1, false, MINFEE_FOR_SEND), nExpected) << nBase;
    }
    // The largest base whose five units still fit. Five times it must come to MAX_AMOUNT exactly,
    // which relies on MAX_AMOUNT being a multiple of 5.
    CTransaction::nMinTxFee = MAX_AMOUNT / 5;
    EXPECT_EQ(tx.GetMinFee(1, false, MINFEE_FOR_SEND), MAX_AMOUNT);
}

TEST(TransactionRulesTest, LegacySigOpCount)
{
    const CKey key = FixedKey(3);
    CScript multisig;
    multisig.SetMultisig(1, {key.GetPubKey()});
    CTransaction tx;
    // The legacy count covers scriptSigs as well as outputs, so these two opcodes supply the 2 in
    // the expected sum, and the key hash output supplies the 1.
    tx.vin.push_back(CTxIn(uint256(1), 0, CScript() << OP_CHECKSIG << OP_CHECKSIGVERIFY));
    tx.vout.push_back(CTxOut(1, PayToKeyHash(key)));
    tx.vout.push_back(CTxOut(1, multisig)); // 20: the legacy count ignores the key count
    tx.vout.push_back(CTxOut(1, CScript() << OP_CHECKMULTISIGVERIFY));
    EXPECT_EQ(tx.GetLegacySigOpCount(), 2u + 1u + 20u + 20u);
    EXPECT_EQ(MakeCoinbase().GetLegacySigOpCount(), 0u);
}

TEST_F(TxRulesViewTest, P2SHSigOpCountCountsRedeemScripts)
{
    const CKey key1 = FixedKey(1), key2 = FixedKey(2), key3 = FixedKey(3);
    CScript multisig;
    // Here the number of keys does count: a 2-of-3 script is worth 3, not the flat 20 of the
    // legacy count.
    multisig.SetMultisig(2, {key1.GetPubKey(), key2.GetPubKey(), key3.GetPubKey()});
    CScript p2sh;
    p2sh.SetDestination(CScriptID(Hash160(multisig.begin(), multisig.end())));

    const uint256 txidP2SH = AddCoins({1, 2}, p2sh);
    const uint256 txidPlain = AddCoins({1}, multisig);
    CTransaction tx;
    // The count is taken from the redeem script pushed last in the scriptSig, since the spent
    // output holds only its hash.
    const std::vector<unsigned char> vchRedeem(multisig.begin(), multisig.end());
    tx.vin.push_back(CTxIn(txidP2SH, 0, CScript() << OP_0 << vchRedeem));
    tx.vin.push_back(CTxIn(txidP2SH, 1, CScript() << OP_0 << vchRedeem));
    // Not a script hash: its multisig counts only in the legacy count.
    tx.vin.push_back(CTxIn(txidPlain, 0, CScript() << OP_0));
    tx.vout.push_back(CTxOut(1, CScript()));
    ASSERT_TRUE(tx.HaveInputs(view));
    EXPECT_EQ(tx.GetP2SHSigOpCount(view), 3u + 3u);
    EXPECT_EQ(MakeCoinbase().GetP2SHSigOpCount(view), 0u);
}

//
// Rules against a coin view
//

TEST_F(TxRulesViewTest, HaveInputsNeedsEveryOutputAvailable)
{
    const CScript script = CScript() << OP_TRUE;
    const uint256 txid = AddCoins({1, 2}, script);
    // Marks output 0 as spent directly in the cached coins. The entry itself stays because output
    // 1 is still unspent, so availability has to be judged per output.
    view.GetCoins(txid).vout[0].SetNull();

    CTransaction tx = SimpleSpend();
    tx.vin[0] = CTxIn(txid, 1);
    EXPECT_TRUE(tx.HaveInputs(view));
    tx.vin.push_back(CTxIn(txid, 0)); // spent
    EXPECT_FALSE(tx.HaveInputs(view));
    tx.vin[1] = CTxIn(txid, 2); // beyond the outputs
    EXPECT_FALSE(tx.HaveInputs(view));
    tx.vin[1] = CTxIn(uint256(12345), 0); // unknown
    EXPECT_FALSE(tx.HaveInputs(view));
    EXPECT_TRUE(MakeCoinbase().HaveInputs(view));
}

TEST_F(TxRulesViewTest, GetValueInSumsTheSpentOutputs)
{
    const uint256 txid = AddCoins({7, 11, MAX_AMOUNT}, CScript() << OP_TRUE);
    CTransaction tx = SimpleSpend();
    tx.vin[0] = CTxIn(txid, 0);
    tx.vin.push_back(CTxIn(txid, 2));
    // The sum may pass MAX_AMOUNT without complaint here; refusing such totals is left to
    // CheckInputs.
    EXPECT_EQ(tx.GetValueIn(view), 7 + MAX_AMOUNT);
    // Comparing addresses shows that the result refers to the output stored in the view and is not
    // a copy.
    EXPECT_EQ(&CTransaction::GetOutputFor(tx.vin[1], view), &view.GetCoins(txid).vout[2]);
    EXPECT_EQ(MakeCoinbase().GetValueIn(view), 0);
}

TEST_F(TxRulesViewTest, CheckInputsCheapRules)
{
    // Needs no signature and succeeds with an empty scriptSig, so a refusal in this table can come
    // only from the value or maturity rules.
    const CScript script = CScript() << OP_TRUE;
    struct Case {
        const char* name;
        std::vector<int64> vInputValues;
        std::vector<int64> vOutputValues;
        bool fCoinbaseAtHeight; // the first input's coins: coinbase at nCoinsHeight
        // Depth is the spend height 101 less this height: 97 gives 4 and is refused, 96 gives 5
        // and is the first that passes.
        int nCoinsHeight;
        Outcome expected;
    };
    const std::string P = "CheckInputs() : ";
    // The tip is at 100: the spend height is 101.
    const Case cases[] = {
        {"fee of 0", {WHOLE_UNIT}, {WHOLE_UNIT}, false, 50, PASS},
        {"fee of 1", {WHOLE_UNIT}, {WHOLE_UNIT - 1}, false, 50, PASS},
        {"value in < value out", {WHOLE_UNIT}, {WHOLE_UNIT + 1}, false, 50, Fail(100, "")},
        {"MAX_AMOUNT in and out", {MAX_AMOUNT}, {MAX_AMOUNT}, false, 50, PASS},
        // Normally refused earlier by CheckTransaction; never an exception here.
        {"output above MAX_AMOUNT", {WHOLE_UNIT}, {MAX_AMOUNT + 1}, false, 50,
         Fail(100, "CTransaction::GetValueOut() : value out of range")},
        {"spent value above MAX_AMOUNT", {MAX_AMOUNT + 1}, {1}, false, 50, Fail(100, P + "txin values out of range")},
        {"negative spent value", {-2}, {0}, false, 50, Fail(100, P + "txin values out of range")},
        {"input sum above MAX_AMOUNT", {MAX_AMOUNT, 1}, {1}, false, 50, Fail(100, P + "txin values out of range")},
        {"coinbase at depth 4", {WHOLE_UNIT}, {1}, true, 97, Fail(0, P + "tried to spend coinbase at depth 4")},
        {"coinbase at depth 5", {WHOLE_UNIT}, {1}, true, 96, PASS},
        {"coinbase at depth 0", {WHOLE_UNIT}, {1}, true, 101, Fail(0, P + "tried to spend coinbase at depth 0")},
        // Maturity is checked input by input before the sums.
        {"young coinbase and values out of range", {WHOLE_UNIT, MAX_AMOUNT}, {1}, true, 100,
         Fail(0, P + "tried to spend coinbase at depth 1")},
    };
    for (const Case& c : cases) {
        CTransaction tx;
        for (size_t i = 0; i < c.vInputValues.size(); i++) {
            const bool fCoinbase = i == 0 && c.fCoinbaseAtHeight;
            // Only the first input can be the coinbase at the row's height. Any further input is
            // ordinary and old, so it affects the sums alone.
            const uint256 txid = AddCoins({c.vInputValues[i]}, script, fCoinbase ? c.nCoinsHeight : 50, fCoinbase);
            tx.vin.push_back(CTxIn(txid, 0));
        }
        for (int64 nValue : c.vOutputValues)
            tx.vout.push_back(CTxOut(nValue, script));
        CValidationState state;
        DebugLogTail log;
        const bool fResult = tx.CheckInputs(state, view, true, EVAL_P2SH | EVAL_CANONICAL);
        Outcome expected = c.expected;
        // This message contains the transaction's txid, which is not known until the row has been
        // built. An empty text in the table asks for it to be composed here.
        if (!expected.fValid && expected.strText.empty())
            expected.strText = P + tx.GetHash().ToString() + " value in < value out";
        ExpectOutcome(fResult, state, log.Read(), expected, c.name);
    }
}

TEST_F(TxRulesViewTest, CheckInputsMissingOrSpentInputsCostNothing)
{
    const uint256 txid = AddCoins({1}, CScript() << OP_TRUE);
    view.GetCoins(txid).vout[0].SetNull();
    // Covers an output that exists but is spent and a transaction the view has never had. Both
    // must give the same message and a score of 0.
    for (const uint256& txidSpent : {txid, uint256(424242)}) {
        CTransaction tx = SimpleSpend();
        tx.vin[0] = CTxIn(txidSpent, 0);
        CValidationState state;
        DebugLogTail log;
        const bool fResult = tx.CheckInputs(state, view, true, EVAL_P2SH);
        ExpectOutcome(fResult, state, log.Read(),
                      Fail(0, "CheckInputs() : " + tx.GetHash().ToString() + " inputs unavailable"), "unavailable");
    }
}

TEST_F(TxRulesViewTest, CheckInputsPassesACoinbaseAtOnce)
{
    CValidationState state;
    // Its null prevout would count as unavailable in an ordinary transaction, so the coinbase test
    // has to come before the input checks.
    EXPECT_TRUE(MakeCoinbase().CheckInputs(state, view, true, EVAL_P2SH));
    EXPECT_TRUE(state.IsValid());
}

// One input to a key hash, signed with the hash type given.
class TxRulesSignedTest : public TxRulesViewTest
{
protected:
    // Must be declared before scriptPubKey, whose initialiser reads it.
    CKey key = FixedKey(9);
    CScript scriptPubKey = PayToKeyHash(key);

    CTransaction Spend(int nHashType, bool fRightKey = true)
    {
        const uint256 txid = AddCoins({WHOLE_UNIT}, scriptPubKey);
        CTransaction tx;
        tx.vin.push_back(CTxIn(txid, 0));
        // Half the value is left as a fee, so the value rules pass and the outcome depends on the
        // signature.
        tx.vout.push_back(CTxOut(WHOLE_UNIT / 2, scriptPubKey));
        // The wrong signer is key 10, yet the scriptSig still carries the public key of key 9. The
        // key hash therefore matches and the script fails only at the signature itself.
        const CKey signer = fRightKey ? key : FixedKey(10);
        // Signed after the input and output are in place, because HASHTYPE_ALL covers them and a
        // later change would invalidate the signature.
        tx.vin[0].scriptSig = CScript() << SignInput(signer, scriptPubKey, tx, 0, nHashType) << key.GetPubKey().Raw();
        return tx;
    }
};

TEST_F(TxRulesSignedTest, CheckInputsScriptFailures)
{
    struct Case {
        const char* name;
        int nHashType;
        bool fRightKey;
        unsigned int flags;
        Outcome expected;
    };
    // The score depends on whether the spend would pass without the canonical rule. Hash type 0x80
    // does, as the last row shows, so refusing it scores 0; a wrong key fails either way and
    // scores 100.
    const Case cases[] = {
        {"signed", HASHTYPE_ALL, true, EVAL_P2SH | EVAL_CANONICAL, PASS},
        {"wrong key", HASHTYPE_ALL, false, EVAL_P2SH | EVAL_CANONICAL, Fail(100, "")},
        {"wrong key without the canonical rule", HASHTYPE_ALL, false, EVAL_P2SH, Fail(100, "")},
        // Refused only for its encoding: nobody is charged.
        {"hash type 0x80 under the canonical rule", 0x80, true, EVAL_P2SH | EVAL_CANONICAL, Fail(0, "")},
        {"hash type 0x80 without it", 0x80, true, EVAL_P2SH, PASS},
    };
    for (const Case& c : cases) {
        const CTransaction tx = Spend(c.nHashType, c.fRightKey);
        CValidationState state;
        DebugLogTail log;
        const bool fResult = tx.CheckInputs(state, view, true, c.flags);
        Outcome expected = c.expected;
        if (!expected.fValid)
            expected.strText = "CScriptCheck() : " + tx.GetHash().ToString() + " VerifySignature failed";
        ExpectOutcome(fResult, state, log.Read(), expected, c.name);
    }
}

TEST_F(TxRulesSignedTest, CheckInputsWithoutScriptChecksRunsNoScript)
{
    // Signed with the wrong key, so the call below can succeed only if no script is run.
    const CTransaction tx = Spend(HASHTYPE_ALL, false);
    CValidationState state;
    EXPECT_TRUE(tx.CheckInputs(state, view, false, EVAL_P2SH | EVAL_CANONICAL));
    EXPECT_TRUE(state.IsValid());
}

TEST_F(TxRulesSignedTest, CheckInputsWithAChecksVectorDefersTheScripts)
{
    CTransaction tx = Spend(HASHTYPE_ALL, false);
    // A second, correctly signed input of the same transaction.
    const uint256 txid2 = AddCoins({WHOLE_UNIT}, scriptPubKey);
    tx.vin.push_back(CTxIn(txid2, 0));
    // Made once both inputs are present, since HASHTYPE_ALL also covers the list of inputs.
    tx.vin[1].scriptSig = CScript() << SignInput(key, scriptPubKey, tx, 1, HASHTYPE_ALL) << key.GetPubKey().Raw();

    std::vector<CScriptCheck> vChecks(1); // what earlier transactions left
    CValidationState state;
    DebugLogTail log;
    // Succeeds in spite of the bad first signature: given a vector, CheckInputs queues its scripts
    // and leaves running them, and noticing failures, to the caller.
    EXPECT_TRUE(tx.CheckInputs(state, view, true, EVAL_P2SH | EVAL_NOCACHE, &vChecks));
    EXPECT_TRUE(state.IsValid());
    EXPECT_EQ(log.Read().find("VerifySignature failed"), std::string::npos);
    // One entry was there before and two inputs were added, so the checks are appended. Index 1
    // belongs to the wrongly signed input and index 2 to the good one, as the calls below show.
    ASSERT_EQ(vChecks.size(), 3u);
    // The checks own their scripts: the coins may go before they run.
    view.GetCoins(tx.vin[0].prevout.txid).vout.clear();
    EXPECT_FALSE(vChecks[1]());
    EXPECT_TRUE(vChecks[2]());

    std::vector<CScriptCheck> vNone;
    CValidationState stateNoScripts;
    // With script checks turned off nothing may be queued either, even though a vector is
    // supplied.
    EXPECT_TRUE(Spend(HASHTYPE_ALL).CheckInputs(stateNoScripts, view, false, EVAL_P2SH, &vNone));
    EXPECT_TRUE(vNone.empty());
}

TEST_F(TxRulesSignedTest, CheapRulesComeBeforeAnySignature)
{
    // The first input has a bad signature, worth 100 if it were reached. The expected 0 shows that
    // all inputs pass the maturity rule before any script is run.
    CTransaction tx = Spend(HASHTYPE_ALL, false);
    // The second input spends a coinbase that is too young.
    const uint256 txidCoinbase = AddCoins({WHOLE_UNIT}, CScript() << OP_TRUE, 99, true);
    tx.vin.push_back(CTxIn(txidCoinbase, 0));
    CValidationState state;
    DebugLogTail log;
    const bool fResult = tx.CheckInputs(state, view, true, EVAL_P2SH | EVAL_CANONICAL);
    // The coinbase is at height 99 and the spend height is 101, hence depth 2.
    ExpectOutcome(fResult, state, log.Read(), Fail(0, "CheckInputs() : tried to spend coinbase at depth 2"),
                  "young coinbase behind a bad signature");
    EXPECT_EQ(log.Read().find("VerifySignature failed"), std::string::npos);
}

TEST_F(TxRulesViewTest, UpdateCoinsSpendsInputsAndRecordsUndo)
{
    const CScript script = CScript() << OP_TRUE;
    const uint256 txidA = AddCoins({10, 20}, script, 40);
    const uint256 txidB = AddCoins({30}, script, 60, true);
    // A distinctive version, so that the undo record below can be seen to carry the coins' own
    // value and not a default.
    view.GetCoins(txidB).nVersion = 3;

    CTransaction tx;
    tx.vin.push_back(CTxIn(txidA, 1));
    tx.vin.push_back(CTxIn(txidB, 0));
    tx.vout.push_back(CTxOut(55, script));
    const uint256 txid = tx.GetHash();
    CValidationState state;
    CTxUndo undo;
    // The undo records follow the order of the inputs: index 0 is the spend from A, index 1 the
    // spend from B.
    tx.UpdateCoins(state, view, undo, 101, txid);

    // Has to stop the test on failure, because the lines below index both records.
    ASSERT_EQ(undo.vSpent.size(), 2u);
    // A partial spend carries no coins metadata.
    EXPECT_EQ(undo.vSpent[0].txout, CTxOut(20, script));
    // A still has output 0 unspent, so its height of 40 stays in the view and the record leaves
    // height and version at zero.
    EXPECT_FALSE(undo.vSpent[0].fFromCoinbase);
    EXPECT_EQ(undo.vSpent[0].nHeight, 0u);
    EXPECT_EQ(undo.vSpent[0].nVersion, 0);
    // The last spend of a transaction carries it all.
    EXPECT_EQ(undo.vSpent[1].txout, CTxOut(30, script));
    // B's only output is gone and its coins are pruned, so the undo record is what keeps the
    // coinbase flag, height and version needed to restore them.
    EXPECT_TRUE(undo.vSpent[1].fFromCoinbase);
    EXPECT_EQ(undo.vSpent[1].nHeight, 60u);
    EXPECT_EQ(undo.vSpent[1].nVersion, 3);

    // Trailing spent outputs are dropped.
    EXPECT_EQ(view.GetCoins(txidA).vout.size(), 1u);
    EXPECT_TRUE(view.GetCoins(txidA).IsAvailable(0));
    EXPECT_TRUE(view.GetCoins(txidB).IsPruned());
    // Clearing a vector keeps its storage; zero capacity shows that the memory was released as
    // well.
    EXPECT_EQ(view.GetCoins(txidB).vout.capacity(), 0u);

    const CCoins& coins = view.GetCoins(txid);
    // The new outputs enter the view under the txid and height passed to UpdateCoins, ready to be
    // spent by a later transaction.
    EXPECT_EQ(coins, CCoins(tx, 101));
    EXPECT_TRUE(state.IsValid());
}

TEST_F(TxRulesViewTest, UpdateCoinsOfACoinbaseSpendsNothing)
{
    const CTransaction tx = MakeCoinbase();
    CValidationState state;
    CTxUndo undo;
    // Spends nothing, so the undo stays empty, but its outputs are still added, flagged as
    // coinbase and stamped with height 7 so that maturity can be counted later.
    tx.UpdateCoins(state, view, undo, 7, tx.GetHash());
    EXPECT_TRUE(undo.vSpent.empty());
    EXPECT_TRUE(view.GetCoins(tx.GetHash()).IsCoinBase());
    EXPECT_EQ(view.GetCoins(tx.GetHash()).nHeight, 7);
}

TEST_F(TxRulesViewTest, WithoutATipTheSpendHeightIsZero)
{
    // A second cache on the same empty backing that is never given a best block. Spend height and
    // coin height are then both 0, so the depth is 0 and the coinbase is refused.
    CCoinsViewCache viewNoTip(viewEmpty);
    CTransaction txCoinbase = MakeCoinbase();
    viewNoTip.SetCoins(txCoinbase.GetHash(), CCoins(txCoinbase, 0));
    CTransaction tx = SimpleSpend();
    tx.vin[0] = CTxIn(txCoinbase.GetHash(), 0);
    CValidationState state;
    DebugLogTail log;
    const bool fResult = tx.CheckInputs(state, viewNoTip, true, EVAL_P2SH);
    ExpectOutcome(fResult, state, log.Read(), Fail(0, "CheckInputs() : tried to spend coinbase at depth 0"),
                  "no tip");
}

TEST_F(TxRulesViewTest, SpendHeightFollowsTheViewsTip)
{
    const uint256 txid = AddCoins({WHOLE_UNIT}, CScript() << OP_TRUE, 10, true);
    CTransaction tx = SimpleSpend();
    tx.vin[0] = CTxIn(txid, 0);
    // The coins are at height 10. A tip of 13 means spend height 14 and depth 4, which is refused;
    // a tip of 14 means 15 and depth 5, which passes. Only the tip changes between the rounds.
    for (int nTip : {13, 14}) {
        SetTipHeight(nTip);
        CValidationState state;
        EXPECT_EQ(tx.CheckInputs(state, view, true, EVAL_P2SH), nTip == 14) << nTip;
    }
}

} // namespace
