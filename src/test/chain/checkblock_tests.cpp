/*
 * Checks block validation and the state object that carries its verdict. Helpers build transaction
 * lists that sit at or just past a limit; Check runs CheckBlock on a block and compares the return
 * value, score, corruption flag and debug log text with an Expected record. The clock is mocked to
 * NOW because one rule measures a block's time against it. The last tests cover how
 * CValidationState adds up scores and how an abort reaches global shutdown and warning values,
 * which are reset around those tests.
 */
#include "chain/validation.h"

#include "chain/main.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"

#include "test/common/test_quillmark.h"
#include "test/common/validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const int64 NOW = 1600000000;

// A coinbase and one spend, valid apart from what a case changes.
std::vector<CTransaction> TwoTransactions()
{
    CTransaction tx;
    tx.vin.push_back(CTxIn(uint256(77), 0));
    tx.vout.push_back(CTxOut(1, CScript() << OP_TRUE));
    return {MakeCoinbase(), tx};
}

// A coinbase and one transaction spending nInputs distinct transactions:
// 2 + nInputs distinct txids for the maxlocks rule.
std::vector<CTransaction> TouchingTxids(unsigned int nInputs)
{
    CTransaction tx;
    // Each input names a different previous txid, and the coinbase and this transaction add their
    // own two: 4,499 inputs touch 4,501 txids, one over the limit of 4,500.
    for (unsigned int i = 0; i < nInputs; i++)
        tx.vin.push_back(CTxIn(uint256(1000 + i), 0));
    tx.vout.push_back(CTxOut(1, CScript() << OP_TRUE));
    return {MakeCoinbase(), tx};
}

// A coinbase and a transaction with nSigOps legacy signature operations.
std::vector<CTransaction> WithSigOps(unsigned int nSigOps)
{
    std::vector<CTransaction> vtx = TwoTransactions();
    // Replaces the whole script, OP_TRUE included, with one byte per operation. The coinbase must
    // add none of its own, or the case with exactly 20,000 would fail.
    vtx[1].vout[0].scriptPubKey.assign(nSigOps, OP_CHECKSIG);
    return vtx;
}

// A coinbase and a spend padded so that the block is nBytes long.
std::vector<CTransaction> BlockOfSize(unsigned int nBytes)
{
    std::vector<CTransaction> vtx = TwoTransactions();
    // What remains for the second transaction is the block size less the 80-byte header, one byte
    // for the transaction count and the coinbase. The count fits one byte as long as there are
    // fewer than 253 transactions.
    PadWithInputs(vtx[1], nBytes - 80 - 1 - TxSize(vtx[0]), uint256(88), 1);
    return vtx;
}

// UNCHARGED is a refusal that leaves the state valid: CheckBlock returns false but no score is
// recorded. It differs from INVALID with a score of 0, where the state is marked invalid.
enum Kind { VALID, INVALID, UNCHARGED };

// The score and corruption flag are compared only for INVALID. The text is looked for in both
// kinds of failure and is unused for VALID.
struct Expected {
    Kind kind;
    int nScore;
    std::string strText;
    bool fCorruption;
};

const Expected PASS{VALID, 0, "", false};

Expected Fail(int nScore, const std::string& strText, bool fCorruption = false)
{
    return Expected{INVALID, nScore, strText, fCorruption};
}

class CheckBlockTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        // Fixes the limit for future timestamps: NOW + 7200 is still accepted and NOW + 7201 is
        // not.
        SetMockTime(NOW);
    }

    void Check(const CBlock& block, bool fCheckPOW, bool fCheckMerkleRoot, const Expected& expected,
               const std::string& strCase)
    {
        SCOPED_TRACE(strCase);
        CValidationState state;
        // Created before CheckBlock runs so that Read returns what that call logs.
        DebugLogTail log;
        const bool fResult = block.CheckBlock(state, fCheckPOW, fCheckMerkleRoot);
        const std::string strLog = log.Read();
        // Starts at a value no case expects, so an IsInvalid that failed to write the score would
        // be noticed even where 0 is expected.
        int nScore = -1;
        switch (expected.kind) {
        case VALID:
            EXPECT_TRUE(fResult) << strLog;
            EXPECT_TRUE(state.IsValid());
            return;
        case UNCHARGED:
            EXPECT_FALSE(fResult);
            EXPECT_TRUE(state.IsValid());
            break;
        case INVALID:
            EXPECT_FALSE(fResult);
            EXPECT_TRUE(state.IsInvalid(nScore));
            EXPECT_EQ(nScore, expected.nScore);
            EXPECT_EQ(state.IsCorruptionPossible(), expected.fCorruption);
            break;
        }
        // Reached only by failures, as the VALID case has returned. The closing newline makes the
        // text match to the end of its log line, so a longer message does not pass for it.
        EXPECT_NE(strLog.find("ERROR: " + expected.strText + "\n"), std::string::npos) << strLog;
    }
};

TEST_F(CheckBlockTest, GenesisBlocksPassWithProofOfWork)
{
    for (bool fTestNetBlock : {false, true}) {
        const CBlock genesis = CreateGenesisBlock(fTestNetBlock);
        Check(genesis, true, true, PASS, fTestNetBlock ? "test network" : "main network");

        CBlock changed = genesis;
        changed.nNonce++;
        Check(changed, true, true, Fail(50, "CheckBlock() : proof of work failed"), "nonce changed");
        // A pass is remembered for the header it was for only: the same
        // block changed in place, as the miner changes its nonce, is hashed
        // again.
        CBlock inPlace = genesis;
        Check(inPlace, true, true, PASS, "before the change");
        inPlace.nTime++;
        Check(inPlace, true, true, Fail(50, "CheckBlock() : proof of work failed"), "time changed in place");
        inPlace.nTime--;
        Check(inPlace, true, true, PASS, "changed back");
        // The sizes come first, before any hashing.
        changed.vtx.clear();
        // The nonce is still the changed one, so this block breaks two rules. A score of 100 with
        // the size text, rather than 50, shows which check came first.
        Check(changed, true, true, Fail(100, "CheckBlock() : size limits failed"), "no transactions");
    }
}

// A work hash computed on another thread stands for the header it was
// computed from only: handed to a block whose header is different, or that
// changed since, it is ignored and the block's own header is hashed.
TEST_F(CheckBlockTest, HandedOverWorkHashCountsForItsHeaderOnly)
{
    const CBlock genesis = CreateGenesisBlock(true);
    CBlock changed = genesis;
    changed.nNonce++;
    const Expected failed = Fail(50, "CheckBlock() : proof of work failed");
    // Holds references, so genesis and changed must outlive the table. The loop works on a copy,
    // which keeps the nonce change of one case out of the next.
    struct Case {
        const char* name;
        const CBlock& block;
        const CBlockHeader& headerHashed;
        bool fChangeAfter;
        Expected expected;
    };
    const Case cases[] = {
        {"its own hash, passing", genesis, genesis, false, PASS},
        {"its own hash, failing", changed, changed, false, failed},
        {"the hash of a passing header for a failing one", changed, genesis, false, failed},
        {"the hash of a failing header for a passing one", genesis, changed, false, PASS},
        {"its own hash, then the header changed", genesis, genesis, true, failed},
    };
    for (const Case& c : cases) {
        CBlock block = c.block;
        // The header passed here is the one the hash belongs to, not always the block's own. If
        // the hash were used without comparing headers, the two mixed cases would swap results:
        // the failing block would pass and the passing one fail.
        block.SetWorkHash(c.headerHashed, c.headerHashed.GetWorkHash());
        if (c.fChangeAfter)
            block.nNonce++;
        Check(block, true, true, c.expected, c.name);
    }
}

TEST_F(CheckBlockTest, RuleTable)
{
    const unsigned int T = (unsigned int)NOW - 1000;
    // The last second in which the maxlocks rule applies. One second later, at 1376568000, the
    // same 4,501 txids are accepted.
    const unsigned int MAXLOCKS_LAST_TIME = 1376567999;
    struct Case {
        const char* name;
        std::function<CBlock()> build;
        bool fCheckMerkleRoot;
        Expected expected;
    };
    const Case cases[] = {
        {"valid", [&] { return MakeBlock(TwoTransactions(), T); }, true, PASS},
        {"exactly 1,000,000 bytes", [&] { return MakeBlock(BlockOfSize(1000000), T); }, true, PASS},
        {"1,000,001 bytes", [&] { return MakeBlock(BlockOfSize(1000001), T); }, true,
         Fail(100, "CheckBlock() : size limits failed")},

        // Refused without a charge; later blocks are not subject to it.
        {"4,501 txids before the maxlocks date", [&] { return MakeBlock(TouchingTxids(4499), MAXLOCKS_LAST_TIME); },
         true, Expected{UNCHARGED, 0, "CheckBlock() : 15 August maxlocks violation", false}},
        {"4,500 txids before the maxlocks date", [&] { return MakeBlock(TouchingTxids(4498), MAXLOCKS_LAST_TIME); },
         true, PASS},
        {"4,501 txids on the maxlocks date", [&] { return MakeBlock(TouchingTxids(4499), MAXLOCKS_LAST_TIME + 1); },
         true, PASS},
        // The first transaction's inputs do not count.
        {"the first transaction's inputs are not counted",
         [&] {
             // The block touches 4,500 txids without this input, and the new previous txid would
             // make 4,501. The change also stops the transaction from being a coinbase, so the
             // expected error is the coinbase one instead of the uncharged maxlocks refusal.
             std::vector<CTransaction> vtx = TouchingTxids(4498);
             vtx[0].vin[0].prevout.txid = uint256(5);
             return MakeBlock(vtx, MAXLOCKS_LAST_TIME);
         },
         true, Expected{INVALID, 100, "CheckBlock() : first tx is not coinbase", false}},

        {"7,200 seconds ahead", [&] { return MakeBlock(TwoTransactions(), (unsigned int)NOW + 7200); }, true, PASS},
        {"7,201 seconds ahead", [&] { return MakeBlock(TwoTransactions(), (unsigned int)NOW + 7201); }, true,
         Fail(0, "CheckBlock() : block timestamp too far in the future")},

        {"first transaction no coinbase",
         [&] {
             std::vector<CTransaction> vtx = TwoTransactions();
             std::swap(vtx[0], vtx[1]);
             return MakeBlock(vtx, T);
         },
         true, Fail(100, "CheckBlock() : first tx is not coinbase")},
        {"second coinbase",
         [&] {
             std::vector<CTransaction> vtx = TwoTransactions();
             vtx.push_back(MakeCoinbase(1, 2, 9));
             return MakeBlock(vtx, T);
         },
         true, Fail(100, "CheckBlock() : more than one coinbase")},

        // The transaction's own rule sets the score.
        {"transaction without outputs",
         [&] {
             // A missing output costs 10 and the negative one in the next case 100, while the
             // block's own text stays the same for both.
             std::vector<CTransaction> vtx = TwoTransactions();
             vtx[1].vout.clear();
             return MakeBlock(vtx, T);
         },
         true, Fail(10, "CheckBlock() : CheckTransaction failed")},
        {"transaction with a negative output",
         [&] {
             std::vector<CTransaction> vtx = TwoTransactions();
             vtx[1].vout[0].nValue = -1;
             return MakeBlock(vtx, T);
         },
         true, Fail(100, "CheckBlock() : CheckTransaction failed")},

        {"the same transaction twice",
         [&] {
             // A Merkle tree repeats the last hash of an odd level, so the lists a, b, c and a, b,
             // c, c have the same root. A block with a repeated transaction can therefore carry
             // the header of a valid block, which is why corruption is reported as possible here.
             std::vector<CTransaction> vtx = TwoTransactions();
             vtx.push_back(vtx[1]);
             return MakeBlock(vtx, T);
         },
         true, Fail(100, "CheckBlock() : duplicate transaction", true)},

        {"20,000 sig-ops", [&] { return MakeBlock(WithSigOps(20000), T); }, true, PASS},
        {"20,001 sig-ops", [&] { return MakeBlock(WithSigOps(20001), T); }, true,
         Fail(100, "CheckBlock() : out-of-bounds SigOpCount")},

        {"wrong merkle root",
         [&] {
             CBlock block = MakeBlock(TwoTransactions(), T);
             block.hashMerkleRoot = uint256(1);
             return block;
         },
         true, Fail(100, "CheckBlock() : hashMerkleRoot mismatch")},
        {"wrong merkle root, unchecked",
         [&] {
             // The same block as in the case before. Only the fCheckMerkleRoot argument differs,
             // and the wrong root then goes unnoticed.
             CBlock block = MakeBlock(TwoTransactions(), T);
             block.hashMerkleRoot = uint256(1);
             return block;
         },
         false, PASS},
    };
    // Proof of work is not checked, so the built blocks need no search for a nonce and the rule
    // under test decides the result.
    for (const Case& c : cases)
        Check(c.build(), false, c.fCheckMerkleRoot, c.expected, c.name);
}

TEST_F(CheckBlockTest, TransactionRuleTextIsLoggedToo)
{
    std::vector<CTransaction> vtx = TwoTransactions();
    vtx[1].vout.clear();
    CValidationState state;
    DebugLogTail log;
    EXPECT_FALSE(MakeBlock(vtx, (unsigned int)NOW).CheckBlock(state, false, true));
    const std::string strLog = log.Read();
    const size_t nTx = strLog.find("ERROR: CTransaction::CheckTransaction() : vout empty\n");
    const size_t nBlock = strLog.find("ERROR: CheckBlock() : CheckTransaction failed\n");
    // Both must be found before the order is compared: npos is the largest size_t, so a missing
    // block message would otherwise still count as coming later.
    ASSERT_NE(nTx, std::string::npos);
    ASSERT_NE(nBlock, std::string::npos);
    EXPECT_LT(nTx, nBlock);
}

TEST(ValidationStateTest, ScoresAddUpAndAnErrorStays)
{
    CValidationState state;
    int nScore = -1;
    EXPECT_TRUE(state.IsValid());
    EXPECT_FALSE(state.IsInvalid(nScore));
    EXPECT_EQ(nScore, -1);

    // The second argument is what MarkInvalid returns, which lets a caller mark the state and
    // return in one statement. A score of 0 is enough to make the state invalid.
    EXPECT_TRUE(state.MarkInvalid(0, true));
    EXPECT_TRUE(state.IsInvalid(nScore));
    EXPECT_EQ(nScore, 0);
    EXPECT_FALSE(state.MarkInvalid(10, false, true));
    // Scores add up, 0 + 10 + 20 = 30, but the corruption flag is that of the latest call: this
    // one leaves it out and so clears the flag set just before.
    EXPECT_FALSE(state.MarkInvalid(20, false));
    EXPECT_TRUE(state.IsInvalid(nScore));
    EXPECT_EQ(nScore, 30);
    EXPECT_FALSE(state.IsCorruptionPossible());

    EXPECT_FALSE(state.MarkError());
    EXPECT_TRUE(state.IsError());
    // Once the state is an error, a later MarkInvalid changes nothing: the state does not turn
    // invalid and the corruption flag stays clear.
    EXPECT_FALSE(state.MarkInvalid(100, false, true));
    EXPECT_TRUE(state.IsError());
    EXPECT_FALSE(state.IsInvalid(nScore));
    EXPECT_FALSE(state.IsCorruptionPossible());
}

class AbortNodeTest : public NodeStateTest
{
protected:
    // The shutdown flag is global and AbortNode sets it. Clearing it before and after each test
    // keeps a request left by one test from satisfying or upsetting another.
    void SetUp() override
    {
        NodeStateTest::SetUp();
        fRequestShutdown = false;
    }
    void TearDown() override
    {
        fRequestShutdown = false;
        SetMiscWarning("");
        NodeStateTest::TearDown();
    }
};

TEST_F(AbortNodeTest, MessageIsShownLoggedKeptAndShutsDown)
{
    // The handler and the log reader must exist before AbortNode is called, or its message would
    // be missed.
    RecordingUIHandler ui;
    DebugLogTail log;
    EXPECT_FALSE(AbortNode("Failed to write block"));
    ASSERT_EQ(ui.Count(), 1u);
    const RecordingUIHandler::Message msg = ui.Messages()[0];
    EXPECT_EQ(msg.message, "Failed to write block");
    EXPECT_EQ(msg.caption, "");
    EXPECT_EQ(msg.style, (unsigned int)CClientUIInterface::STYLE_ERROR);
    EXPECT_EQ(GetMiscWarning(), "Failed to write block");
    EXPECT_NE(log.Read().find("*** Failed to write block\n"), std::string::npos);
    EXPECT_TRUE(ShutdownRequested());
}

TEST_F(AbortNodeTest, MarkAbortAbortsAndMakesTheStateAnError)
{
    RecordingUIHandler ui;
    CValidationState state;
    // Starts from an invalid state to show that an abort overrides it: the result is an error, not
    // a state with a score of 10.
    state.MarkInvalid(10, false);
    EXPECT_FALSE(state.MarkAbort("Failed to write undo data"));
    EXPECT_TRUE(state.IsError());
    ASSERT_EQ(ui.Count(), 1u);
    EXPECT_EQ(ui.Messages()[0].message, "Failed to write undo data");
    EXPECT_TRUE(ShutdownRequested());
}

} // namespace
