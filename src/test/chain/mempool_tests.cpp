/*
 * Tests the transaction pool: which transactions it accepts, what it records about them, how it
 * removes them, the coin view laid over it and the limit on free relay. The fixture supplies a
 * ten-block chain, a coin cache in which Fund places spendable outputs, and a signer that spends
 * them. Tests of acceptance send transactions through accept and compare the result, the
 * validation state, the wallet calls and the debug log. Tests of the bookkeeping skip those checks
 * with AddToPool and unsigned transactions, then let ExpectPoolConsistent compare mapPoolTx with
 * mapSpenders.
 */
#include "chain/mempool.h"

#include "chain/main.h"
#include "chain/validation.h"
#include "crypto/hash.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "test/common/script.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int64 FEE = 100000; // the default relay base fee

// Every input of every pool transaction has one entry in mapSpenders that
// points back at it, and every entry belongs to such an input.
void ExpectPoolConsistent(const CTxMemPool& pool)
{
    LOCK(pool.cs);
    // Counting the inputs is what catches leftovers: the loop shows that each input has its entry,
    // and equal totals then leave no room for an entry without an input.
    size_t nInputs = 0;
    for (const auto& entry : pool.mapPoolTx) {
        const CTransaction& tx = entry.second;
        EXPECT_EQ(entry.first, tx.GetHash());
        for (unsigned int i = 0; i < tx.vin.size(); i++) {
            nInputs++;
            auto it = pool.mapSpenders.find(tx.vin[i].prevout);
            ASSERT_NE(it, pool.mapSpenders.end());
            // Compares addresses: the entry must point at the pool's own copy of the transaction,
            // not at the one the caller handed in.
            EXPECT_EQ(it->second.ptxSpender, &tx);
            EXPECT_EQ(it->second.nInput, i);
        }
    }
    EXPECT_EQ(pool.mapSpenders.size(), nInputs);
}

// A transaction spending the given outpoints to one output each of the
// given values; nothing is signed (for pools filled without checks).
CTransaction Unsigned(const std::vector<COutPoint>& vPrevouts, const std::vector<int64>& vValues)
{
    CTransaction tx;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.push_back(CTxIn(prevout));
    for (int64 nValue : vValues)
        tx.vout.push_back(CTxOut(nValue, CScript() << OP_TRUE));
    return tx;
}

void AddToPool(CTxMemPool& pool, const CTransaction& tx)
{
    LOCK(pool.cs);
    pool.addUnchecked(tx.GetHash(), tx);
}

std::string ErrorLine(const std::string& strText)
{
    return "ERROR: " + strText + "\n";
}

class MempoolTest : public NodeStateTest
{
public:
    // Tip at height 9: transactions are checked at spend height 10.
    TestChain chain{10};
    TestCoinsTip tip{chain.Tip()};
    TestSigner signer{FixedKey(1)};

    // A coin in the chain state paying the signer.
    COutPoint Coin(int64 nValue) { return COutPoint(tip.Fund(signer.scriptPubKey, {nValue}).GetHash(), 0); }

    // A signed spend of a fresh coin of nIn to the signer, nFee left over.
    CTransaction Pay(int64 nIn = 2 * WHOLE_UNIT, int64 nFee = FEE)
    {
        // Coin adds the output to the chain state as a side effect, so the spend is ready for
        // accept. With the defaults, 2 units go in and 100000 less come out.
        return signer.Spend({Coin(nIn)}, {CTxOut(nIn - nFee, signer.scriptPubKey)});
    }

    // A signed transaction of about nBytes serialized bytes, free of small
    // outputs, that pays no fee.
    CTransaction FreeOfSize(unsigned int nBytes)
    {
        // An output to the signer takes 34 bytes (8 for the value, 1 for the length, 25 for the
        // script), and 200 bytes are set aside for the rest. For 15000 that gives 14800 / 34 = 435
        // outputs. nBytes must be at least 234: below that there is no output, and below 200 the
        // unsigned subtraction wraps.
        const unsigned int nOuts = (nBytes - 200) / 34;
        const COutPoint prevout = Coin(nOuts * WHOLE_UNIT);
        return signer.Spend({prevout}, std::vector<CTxOut>(nOuts, CTxOut(WHOLE_UNIT, signer.scriptPubKey)));
    }
};

struct AcceptCase {
    const char* name;
    bool fTestNet;
    std::function<CTransaction(MempoolTest&)> build;
    bool fCheckInputs;
    bool fLimitFree;
    bool fRejectInsaneFee;
    // A refusal need not set either of the next two flags: one for policy reasons leaves both
    // false.
    bool fAccepted;
    bool fMissingInputs;
    bool fInvalid;
    // Compared only in rows with fInvalid; the other rows hold 0.
    int nScore;
    // The refusal's log text, with %s for the txid; empty for none.
    const char* pszLog;
};

// Transactions of the acceptance table, built in the fixture.
struct AcceptRows {
    static CTransaction NoInputs(MempoolTest&)
    {
        CTransaction tx;
        tx.vout.push_back(CTxOut(WHOLE_UNIT, CScript() << OP_TRUE));
        return tx;
    }
    static CTransaction Coinbase(MempoolTest&)
    {
        CTransaction tx;
        // The null outpoint makes this a coinbase. The rest is well formed, so it passes
        // CheckTransaction and is refused by the later coinbase rule.
        tx.vin.push_back(CTxIn(COutPoint(), CScript() << OP_0 << OP_0));
        tx.vout.push_back(CTxOut(WHOLE_UNIT, CScript() << OP_TRUE));
        return tx;
    }
    static CTransaction LockTime(MempoolTest& f, unsigned int nLockTime)
    {
        CTransaction tx = f.Pay();
        tx.nLockTime = nLockTime;
        // The signature covers nLockTime, so the transaction that Pay signed has to be signed
        // again after the change.
        f.signer.Sign(tx);
        return tx;
    }
    static CTransaction Version2(MempoolTest& f)
    {
        CTransaction tx = f.Pay();
        tx.nVersion = 2;
        f.signer.Sign(tx);
        return tx;
    }
    static CTransaction UnknownInput(MempoolTest& f)
    {
        CTransaction tx = f.Pay();
        tx.vin.push_back(CTxIn(COutPoint(uint256(0xfeedfaceULL), 0)));
        f.signer.Sign(tx);
        return tx;
    }
    static CTransaction OutputBeyondCoins(MempoolTest& f)
    {
        CTransaction tx = f.Pay();
        // The funding transaction has a single output, number 0. Its txid is known but output 1 is
        // not there, so the answer is spent inputs and an invalid transaction, not missing inputs.
        // No new signature is needed because the refusal comes before the scripts run.
        tx.vin[0].prevout.n = 1;
        return tx;
    }
    static CTransaction InChainState(MempoolTest& f)
    {
        CTransaction tx = f.Pay();
        // Files the coins of tx itself, not of its input, as if a block at height 5 had already
        // contained it.
        f.tip.View().SetCoins(tx.GetHash(), CCoins(tx, 5));
        return tx;
    }
    // One push more than the spent output's template expects.
    static CTransaction ExtraPush(MempoolTest& f)
    {
        CTransaction tx = f.Pay();
        // The extra item goes in front, so it lies beneath the signature and key on the stack and
        // the script still succeeds. A signature does not cover scriptSig, so it stays valid, and
        // the test network row accepts this transaction.
        CScript scriptSig = CScript() << OP_1;
        scriptSig.insert(scriptSig.end(), tx.vin[0].scriptSig.begin(), tx.vin[0].scriptSig.end());
        tx.vin[0].scriptSig = scriptSig;
        return tx;
    }
    static CTransaction SmallOutput(MempoolTest& f, int64 nFee)
    {
        // The outputs add up to WHOLE_UNIT - nFee, so the fee is exactly nFee. The output of 1 is
        // what makes a fee of 0 insufficient.
        const COutPoint prevout = f.Coin(WHOLE_UNIT);
        return f.signer.Spend({prevout}, {CTxOut(1, f.signer.scriptPubKey),
                                          CTxOut(WHOLE_UNIT - 1 - nFee, f.signer.scriptPubKey)});
    }
    static CTransaction BrokenSignature(MempoolTest& f)
    {
        CTransaction tx = f.Pay();
        // Changes a signed amount by the least step. The fee grows by only 1, so the transaction
        // passes the fee checks and fails at the signature.
        tx.vout[0].nValue -= 1;
        return tx;
    }
    // Correctly signed, but the public key is in the hybrid encoding.
    static CTransaction HybridKey(MempoolTest& f)
    {
        // The output pays the hash of the hybrid encoding, so the key matches its hash and the
        // signature fits. What fails is the encoding alone, for which the table expects score 0,
        // against 100 for a broken signature.
        const std::vector<unsigned char> vchHybrid = HybridPubKey(f.signer.key);
        CScript scriptPubKey;
        scriptPubKey.SetDestination(CKeyID(Hash160(vchHybrid)));
        const CTransaction txFund = f.tip.Fund(scriptPubKey, {WHOLE_UNIT});
        CTransaction tx;
        tx.vin.push_back(CTxIn(COutPoint(txFund.GetHash(), 0)));
        tx.vout.push_back(CTxOut(WHOLE_UNIT - FEE, f.signer.scriptPubKey));
        tx.vin[0].scriptSig = CScript() << SignInput(f.signer.key, scriptPubKey, tx, 0, HASHTYPE_ALL) << vchHybrid;
        return tx;
    }
    // Spends a script-hash output whose redeem script leaves false: only
    // the hash matches.
    static CTransaction FailingRedeemScript(MempoolTest& f)
    {
        // OP_0 pushes an empty value, which counts as false. The table runs this row on the test
        // network, where the input template check that stops an extra push is not applied, so the
        // redeem script is really executed.
        const CScript redeem = CScript() << OP_0;
        CScript scriptPubKey;
        scriptPubKey.SetDestination(CScriptID(Hash160(redeem)));
        const CTransaction txFund = f.tip.Fund(scriptPubKey, {WHOLE_UNIT});
        CTransaction tx;
        tx.vin.push_back(CTxIn(COutPoint(txFund.GetHash(), 0), CScript() << std::vector<unsigned char>(redeem)));
        tx.vout.push_back(CTxOut(WHOLE_UNIT - FEE, f.signer.scriptPubKey));
        return tx;
    }
};

TEST_F(MempoolTest, AcceptRulesScoresAndTexts)
{
    typedef AcceptRows R;
    // Several rows stand on both sides of a limit: lock times 2147483647 and 2147483648, or fees
    // of 1000 * 100000 = 100000000 and one more. The unknown txid and the transaction already in
    // the chain state are refused without a log text.
    const std::vector<AcceptCase> cases = {
        // name, testnet, build, check inputs, limit free, reject insane,
        // accepted, missing, invalid, score, log
        {"no inputs", false, R::NoInputs, true, true, false, false, false, true, 10,
         "CTxMemPool::accept() : CheckTransaction failed"},
        {"coinbase", false, R::Coinbase, true, true, false, false, false, true, 100,
         "CTxMemPool::accept() : coinbase as individual tx"},
        {"lock time past 2038", false, [](MempoolTest& f) { return R::LockTime(f, 2147483648U); }, true, true, false,
         false, false, false, 0, "CTxMemPool::accept() : not accepting nLockTime beyond 2038 yet"},
        {"lock time at the 2038 limit", false, [](MempoolTest& f) { return R::LockTime(f, 2147483647U); }, true,
         true, false, true, false, false, 0, ""},
        {"version 2", false, R::Version2, true, true, false, false, false, false, 0,
         "CTxMemPool::accept() : nonstandard transaction (version)"},
        {"version 2 on the test network", true, R::Version2, true, true, false, true, false, false, 0, ""},
        {"input of an unknown txid", false, R::UnknownInput, true, true, false, false, true, false, 0, ""},
        {"unknown input without input checks", false, R::UnknownInput, false, true, false, true, false, false, 0,
         ""},
        {"output beyond the coins", false, R::OutputBeyondCoins, true, true, false, false, false, true, 0,
         "CTxMemPool::accept() : inputs already spent"},
        {"already in the chain state", false, R::InChainState, true, true, false, false, false, false, 0, ""},
        {"extra push in an input", false, R::ExtraPush, true, true, false, false, false, false, 0,
         "CTxMemPool::accept() : nonstandard transaction input"},
        {"extra push on the test network", true, R::ExtraPush, true, true, false, true, false, false, 0, ""},
        {"small output without fee", false, [](MempoolTest& f) { return R::SmallOutput(f, 0); }, true, true, false,
         false, false, false, 0, "CTxMemPool::accept() : not enough fees %s, 0 < 100000"},
        {"small output paying its fee", false, [](MempoolTest& f) { return R::SmallOutput(f, FEE); }, true, true,
         false, true, false, false, 0, ""},
        {"small output without fee, no free limit", false, [](MempoolTest& f) { return R::SmallOutput(f, 0); }, true,
         false, false, true, false, false, 0, ""},
        {"insane fee", false, [](MempoolTest& f) { return f.Pay(2 * WHOLE_UNIT, 1000 * FEE + 1); }, true, false,
         true, false, false, false, 0, "CTxMemPool::accept() : insane fees %s, 100000001 > 100000000"},
        {"fee at the insane limit", false, [](MempoolTest& f) { return f.Pay(2 * WHOLE_UNIT, 1000 * FEE); }, true,
         false, true, true, false, false, 0, ""},
        {"insane fee allowed", false, [](MempoolTest& f) { return f.Pay(2 * WHOLE_UNIT, 1000 * FEE + 1); }, true,
         true, false, true, false, false, 0, ""},
        {"broken signature", false, R::BrokenSignature, true, true, false, false, false, true, 100,
         "CTxMemPool::accept() : ConnectInputs failed %s"},
        {"hybrid public key", false, R::HybridKey, true, true, false, false, false, true, 0,
         "CTxMemPool::accept() : ConnectInputs failed %s"},
        {"failing redeem script on the test network", true, R::FailingRedeemScript, true, true, false, false, false,
         true, 100, "CTxMemPool::accept() : ConnectInputs failed %s"},
    };

    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        fTestNet = c.fTestNet;
        CTxMemPool pool;
        RecordingWallet wallet;
        // Built before the log tail is opened, so that funding and signing leave nothing in the
        // text that is checked.
        const CTransaction tx = c.build(*this);
        const uint256 hash = tx.GetHash();

        DebugLogTail log;
        CValidationState state;
        bool fMissing = true; // must be cleared by every call
        const bool fResult = pool.accept(state, tx, c.fCheckInputs, c.fLimitFree, &fMissing, c.fRejectInsaneFee);

        EXPECT_EQ(fResult, c.fAccepted);
        EXPECT_EQ(fMissing, c.fMissingInputs);
        EXPECT_EQ(pool.contains(hash), c.fAccepted);
        EXPECT_EQ(pool.size(), c.fAccepted ? 1u : 0u);
        EXPECT_EQ(wallet.vSyncs.size(), c.fAccepted ? 1u : 0u);
        int nScore = -1;
        EXPECT_EQ(state.IsInvalid(nScore), c.fInvalid);
        // A refusal by policy leaves the state valid; only a broken rule makes it invalid.
        EXPECT_EQ(state.IsValid(), !c.fInvalid);
        if (c.fInvalid) {
            EXPECT_EQ(nScore, c.nScore);
        }

        const std::string strLog = log.Read();
        if (*c.pszLog) {
            EXPECT_NE(strLog.find(ErrorLine(strprintf(c.pszLog, hash.ToString().c_str()))), std::string::npos)
                << strLog;
        } else {
            EXPECT_EQ(strLog.find("ERROR: CTxMemPool::accept()"), std::string::npos) << strLog;
        }
    }
}

TEST_F(MempoolTest, MissingInputsWithoutFlag)
{
    CTxMemPool pool;
    CValidationState state;
    EXPECT_FALSE(pool.accept(state, AcceptRows::UnknownInput(*this), true, true, nullptr));
    EXPECT_TRUE(state.IsValid());
    EXPECT_EQ(pool.size(), 0u);
}

TEST_F(MempoolTest, AcceptRecordsTellsWalletsAndRefusesRepeatsAndDoubleSpends)
{
    CTxMemPool pool;
    RecordingWallet wallet;
    const CTransaction tx = Pay();
    const uint256 hash = tx.GetHash();

    const unsigned int nUpdated = nTransactionsUpdated;
    CValidationState state;
    ASSERT_TRUE(pool.accept(state, tx, true, true, nullptr));
    EXPECT_EQ(nTransactionsUpdated, nUpdated + 1);
    ExpectPoolConsistent(pool);
    CTransaction txGot;
    ASSERT_TRUE(pool.get(hash, txGot));
    EXPECT_EQ(txGot, tx);
    EXPECT_TRUE(pool.exists(hash));

    ASSERT_EQ(wallet.vSyncs.size(), 1u);
    EXPECT_EQ(wallet.vSyncs[0].hash, hash);
    EXPECT_EQ(wallet.vSyncs[0].tx, tx);
    EXPECT_FALSE(wallet.vSyncs[0].fBlock);
    EXPECT_TRUE(wallet.vSyncs[0].fUpdate);
    EXPECT_FALSE(wallet.vSyncs[0].fFindBlock);

    // Offered again, and a double spend of its input: refused silently.
    const CTransaction txDouble = signer.Spend({tx.vin[0].prevout}, {CTxOut(WHOLE_UNIT, signer.scriptPubKey)});
    // txDouble leaves a whole unit as fee, far more than tx pays, and is still refused: the first
    // spender keeps the coin.
    for (const CTransaction* ptx : {&tx, &txDouble}) {
        DebugLogTail log;
        CValidationState stateAgain;
        bool fMissing = true;
        EXPECT_FALSE(pool.accept(stateAgain, *ptx, true, true, &fMissing));
        EXPECT_FALSE(fMissing);
        EXPECT_TRUE(stateAgain.IsValid());
        EXPECT_EQ(log.Read().find("ERROR"), std::string::npos);
    }
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(wallet.vSyncs.size(), 1u);
    EXPECT_EQ(nTransactionsUpdated, nUpdated + 1);
    ASSERT_TRUE(pool.get(hash, txGot));
    EXPECT_EQ(txGot, tx);

    // An unconfirmed output is spendable through the pool.
    const CTransaction txChild =
        signer.Spend({COutPoint(hash, 0)}, {CTxOut(tx.vout[0].nValue - FEE, signer.scriptPubKey)});
    EXPECT_TRUE(pool.accept(state, txChild, true, true, nullptr));
    EXPECT_EQ(pool.size(), 2u);
    ExpectPoolConsistent(pool);

    CTransaction txUntouched = txDouble;
    EXPECT_FALSE(pool.get(txDouble.GetHash(), txUntouched));
    EXPECT_EQ(txUntouched, txDouble);
}

TEST_F(MempoolTest, PoolCoinsViewPrefersChainAndMarksPoolHeight)
{
    CTxMemPool pool;
    // In the chain state with output 0 spent, and (by value) in the pool.
    const CTransaction txBoth = tip.Fund(signer.scriptPubKey, {WHOLE_UNIT, 2 * WHOLE_UNIT}, 3);
    CTxInUndo undo;
    // GetCoins returns a reference into the cache, so this spends output 0 in the chain state
    // itself. The copy added to the pool below still has it unspent, which lets the test tell the
    // two sources apart.
    ASSERT_TRUE(tip.View().GetCoins(txBoth.GetHash()).SpendOutput(COutPoint(txBoth.GetHash(), 0), undo));
    const CTransaction txPool = Unsigned({COutPoint(txBoth.GetHash(), 1)}, {3, 4, 5});
    AddToPool(pool, txBoth);
    AddToPool(pool, txPool);

    CCoinsViewMemPool view(tip.View(), pool);
    CCoins coins;
    ASSERT_TRUE(view.GetCoins(txPool.GetHash(), coins));
    EXPECT_EQ(coins, CCoins(txPool, POOL_COINS_HEIGHT));
    // The largest signed 32-bit value, far above real block heights, marks coins that are not in a
    // block yet.
    EXPECT_EQ(coins.nHeight, 2147483647);
    EXPECT_TRUE(coins.IsAvailable(0) && coins.IsAvailable(1) && coins.IsAvailable(2));

    // The chain entry wins: height 3 and a spent output 0. Pool coins would show height 2147483647
    // and output 0 available.
    ASSERT_TRUE(view.GetCoins(txBoth.GetHash(), coins));
    EXPECT_EQ(coins.nHeight, 3);
    EXPECT_FALSE(coins.IsAvailable(0));
    EXPECT_TRUE(coins.IsAvailable(1));

    EXPECT_TRUE(view.HaveCoins(txPool.GetHash()));
    EXPECT_TRUE(view.HaveCoins(txBoth.GetHash()));
    const uint256 hashUnknown(0xabcdefULL);
    EXPECT_FALSE(view.HaveCoins(hashUnknown));
    EXPECT_FALSE(view.GetCoins(hashUnknown, coins));
    EXPECT_EQ(view.GetBestBlock(), chain.Tip());

    // A cache over it, as the pool's acceptance and signing use it.
    CCoinsViewCache cache(view);
    EXPECT_TRUE(cache.HaveCoins(txPool.GetHash()));
    EXPECT_EQ(cache.GetCoins(txPool.GetHash()).nHeight, POOL_COINS_HEIGHT);
}

// A reorganisation in initial download gives a parent and its child back to
// the pool while the parent's emptied coins are still cached: the child
// must see the parent's outputs through the pool.
TEST_F(MempoolTest, PoolCoinsViewShowsThePoolThroughAnEmptiedChainEntry)
{
    CTxMemPool pool;
    const CTransaction txParent = tip.Fund(signer.scriptPubKey, {WHOLE_UNIT}, 3);
    const CTransaction txGone = tip.Fund(signer.scriptPubKey, {WHOLE_UNIT}, 3);
    // Assigning through the reference leaves an entry that is present but has no outputs, unlike a
    // txid that was never there.
    tip.View().GetCoins(txParent.GetHash()) = CCoins();
    tip.View().GetCoins(txGone.GetHash()) = CCoins();
    AddToPool(pool, txParent);

    CCoinsViewMemPool view(tip.View(), pool);
    CCoins coins;
    ASSERT_TRUE(view.GetCoins(txParent.GetHash(), coins));
    EXPECT_EQ(coins, CCoins(txParent, POOL_COINS_HEIGHT));
    // Not in the pool: the emptied entry stands.
    ASSERT_TRUE(view.GetCoins(txGone.GetHash(), coins));
    // GetCoins still returns true here, so a caller has to look at the outputs and not only at the
    // result.
    EXPECT_TRUE(coins.IsPruned());

    CValidationState state;
    const CTransaction txChild =
        signer.Spend({COutPoint(txParent.GetHash(), 0)}, {CTxOut(WHOLE_UNIT - FEE, signer.scriptPubKey)});
    EXPECT_TRUE(pool.accept(state, txChild, true, true, nullptr));
    EXPECT_TRUE(pool.contains(txChild.GetHash()));
}

TEST_F(MempoolTest, RemoveWithAndWithoutDependents)
{
    const COutPoint coin = Coin(WHOLE_UNIT);
    // A feeds B and D, B feeds C, and C feeds D. D thus depends on A in two ways and must still be
    // removed and counted once.
    const CTransaction txA = Unsigned({coin}, {10, 20});
    const CTransaction txB = Unsigned({COutPoint(txA.GetHash(), 0)}, {9});
    const CTransaction txC = Unsigned({COutPoint(txB.GetHash(), 0)}, {8});
    // Spends both outputs of A and the output of C.
    const CTransaction txD = Unsigned({COutPoint(txA.GetHash(), 1), COutPoint(txC.GetHash(), 0)}, {7});
    const CTransaction txOther = Unsigned({Coin(WHOLE_UNIT)}, {6});

    struct Case {
        const char* name;
        const CTransaction* ptxRemove;
        bool fRecursive;
        bool fAddRemoved;
        std::vector<const CTransaction*> vLeft;
    };
    const std::vector<Case> cases = {
        {"first alone", &txA, false, true, {&txB, &txC, &txD, &txOther}},
        {"first with dependents", &txA, true, true, {&txOther}},
        {"middle with dependents", &txB, true, true, {&txA, &txOther}},
        {"last", &txD, true, true, {&txA, &txB, &txC, &txOther}},
        {"parent outside the pool", &txA, true, false, {&txOther}},
        {"outside the pool alone", &txA, false, false, {&txB, &txC, &txD, &txOther}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTxMemPool pool;
        // With fAddRemoved false, A stays out while its children go in. A recursive remove must
        // then find them by A's outpoints, although A has no entry of its own.
        for (const CTransaction* ptx : {&txA, &txB, &txC, &txD, &txOther})
            if (ptx != &txA || c.fAddRemoved)
                AddToPool(pool, *ptx);
        const unsigned int nBefore = (unsigned int)pool.size();
        const unsigned int nUpdated = nTransactionsUpdated;

        EXPECT_TRUE(pool.remove(*c.ptxRemove, c.fRecursive));

        EXPECT_EQ(pool.size(), c.vLeft.size());
        for (const CTransaction* ptx : c.vLeft)
            EXPECT_TRUE(pool.contains(ptx->GetHash()));
        // One step per transaction removed. Removing A with its dependents goes from 5 to 1, so 4
        // steps; with A outside the pool it goes from 4 to 1, so 3; removing the absent A alone
        // takes none.
        EXPECT_EQ(nTransactionsUpdated, nUpdated + (nBefore - c.vLeft.size()));
        ExpectPoolConsistent(pool);
        // Orphaned children keep their spender entries; nothing else of
        // the removed ones stays behind.
        LOCK(pool.cs);
        // A is the sole spender of coin, so this entry must last exactly as long as A does.
        EXPECT_EQ(pool.mapSpenders.count(coin), pool.contains(txA.GetHash()) ? 1u : 0u);
    }
}

TEST_F(MempoolTest, RemoveLongChainWithoutDeepRecursion)
{
    CTxMemPool pool;
    // Long enough that a removal calling itself once per generation could run out of stack.
    const int nLength = 100000;
    const CTransaction txFirst = Unsigned({Coin(WHOLE_UNIT)}, {WHOLE_UNIT});
    {
        LOCK(pool.cs);
        CTransaction tx = txFirst;
        uint256 hash = tx.GetHash();
        // Each round adds tx under its current id, then points the same object at output 0 of the
        // transaction just added. The id changes with the outpoint, so hash has to be computed
        // again before the next round. The result of the last change is not added.
        for (int i = 0; i < nLength; i++) {
            pool.addUnchecked(hash, tx);
            tx.vin[0].prevout = COutPoint(hash, 0);
            hash = tx.GetHash();
        }
    }
    ASSERT_EQ(pool.size(), (unsigned long)nLength);
    const unsigned int nUpdated = nTransactionsUpdated;

    EXPECT_TRUE(pool.remove(txFirst, true));

    EXPECT_EQ(pool.size(), 0u);
    LOCK(pool.cs);
    EXPECT_TRUE(pool.mapSpenders.empty());
    EXPECT_EQ(nTransactionsUpdated, nUpdated + nLength);
}

TEST_F(MempoolTest, RemoveConflictsDropsDoubleSpendsAndTheirChildren)
{
    CTxMemPool pool;
    const COutPoint coin = Coin(WHOLE_UNIT);
    const CTransaction txSpend = Unsigned({coin}, {WHOLE_UNIT});
    const CTransaction txChild = Unsigned({COutPoint(txSpend.GetHash(), 0)}, {WHOLE_UNIT});
    const CTransaction txOther = Unsigned({Coin(WHOLE_UNIT)}, {WHOLE_UNIT});
    for (const CTransaction* ptx : {&txSpend, &txChild, &txOther})
        AddToPool(pool, *ptx);

    // A pool transaction, as a copy of its own, conflicts with nothing.
    const CTransaction txSame = txSpend;
    // The copy has the same txid but another address, so what counts is which transaction it is,
    // not which object.
    EXPECT_TRUE(pool.removeConflicts(txSame));
    EXPECT_EQ(pool.size(), 3u);

    // A block's transaction that spends the same coin differently, next
    // to an input nothing in the pool spends.
    const CTransaction txBlock = Unsigned({Coin(WHOLE_UNIT), coin}, {WHOLE_UNIT / 2});
    // txSpend goes because it uses coin, and txChild because its parent is gone, although it
    // shares no input with txBlock.
    EXPECT_TRUE(pool.removeConflicts(txBlock));
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_TRUE(pool.contains(txOther.GetHash()));
    ExpectPoolConsistent(pool);
}

TEST_F(MempoolTest, QueryHashesAscendingAndClear)
{
    CTxMemPool pool;
    // Filled beforehand to show that queryHashes replaces old content and does not append.
    std::vector<uint256> vtxid(3, uint256(7));
    pool.queryHashes(vtxid);
    EXPECT_TRUE(vtxid.empty());

    std::vector<uint256> vExpected;
    for (int i = 0; i < 5; i++) {
        const CTransaction tx = Unsigned({Coin(WHOLE_UNIT)}, {i + 1});
        AddToPool(pool, tx);
        vExpected.push_back(tx.GetHash());
    }
    std::sort(vExpected.begin(), vExpected.end());
    pool.queryHashes(vtxid);
    EXPECT_EQ(vtxid, vExpected);

    const unsigned int nUpdated = nTransactionsUpdated;
    pool.clear();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_NE(nTransactionsUpdated, nUpdated);
    LOCK(pool.cs);
    EXPECT_TRUE(pool.mapSpenders.empty());
}

TEST_F(MempoolTest, PruneSpentHidesWhatPoolTransactionsSpend)
{
    CTxMemPool pool;
    const CTransaction txChain = tip.Fund(signer.scriptPubKey, {1, 2, 3});
    const uint256 hashChain = txChain.GetHash();
    const CTransaction txNext = tip.Fund(signer.scriptPubKey, {4});
    AddToPool(pool, Unsigned({COutPoint(hashChain, 2), COutPoint(txNext.GetHash(), 0)}, {1}));
    AddToPool(pool, Unsigned({COutPoint(hashChain, 0)}, {1}));

    CCoins coins(txChain, 1);
    pool.pruneSpent(hashChain, coins);
    // Output 2 is cut off as a spent end, whereas the spent output 0 keeps an empty slot so that
    // output 1 keeps its number.
    ASSERT_EQ(coins.vout.size(), 2u); // the spent last output is dropped
    EXPECT_FALSE(coins.IsAvailable(0));
    EXPECT_TRUE(coins.IsAvailable(1));

    CCoins coinsUnspent(tip.Fund(signer.scriptPubKey, {5, 6}), 1);
    const CCoins coinsBefore = coinsUnspent;
    // No pool transaction spends an output of this txid, so nothing may be hidden.
    pool.pruneSpent(uint256(0x1234ULL), coinsUnspent);
    EXPECT_EQ(coinsUnspent, coinsBefore);
}

// The "Rate limit" debug lines of a log text: (old count, new count).
std::vector<std::pair<double, double> > RateLimitLines(const std::string& strLog)
{
    std::vector<std::pair<double, double> > v;
    const std::string strTag = "Rate limit dFreeCount: ";
    for (size_t pos = strLog.find(strTag); pos != std::string::npos; pos = strLog.find(strTag, pos + 1)) {
        double dOld = -1, dNew = -1;
        // A result of 2 means that both numbers were read; a line in another form is skipped. The
        // search resumes one character past the start of the last tag, so each tag is found once.
        if (std::sscanf(strLog.c_str() + pos + strTag.size(), "%lg => %lg", &dOld, &dNew) == 2)
            v.push_back(std::make_pair(dOld, dNew));
    }
    return v;
}

TEST_F(MempoolTest, FreeRelayLimiterDecaysAndHonoursItsOption)
{
    fDebug = true;
    ForceSetArg("-limitfreerelay", "1"); // 10,000 bytes
    SetMockTime(1600000000);
    CTxMemPool pool;
    RecordingWallet wallet;
    CValidationState state;

    // Large but still free: its minimum fee is 0, and the count is tested
    // before it is added.
    const CTransaction txLarge = FreeOfSize(15000);
    const unsigned int nLarge = ::GetSerializeSize(txLarge, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ASSERT_GT(nLarge, 14900u);
    ASSERT_LT(nLarge, 15100u);
    {
        DebugLogTail log;
        EXPECT_TRUE(pool.accept(state, txLarge, true, true, nullptr));
        const auto lines = RateLimitLines(log.Read());
        ASSERT_EQ(lines.size(), 1u);
        // A count of 0 is below the limit of 10,000, so about 15000 bytes pass at once and leave
        // the count above the limit. That is why the small free transaction after it is refused.
        EXPECT_EQ(lines[0].first, 0.0);
        EXPECT_EQ(lines[0].second, (double)nLarge);
    }

    const CTransaction txSmall = Pay(WHOLE_UNIT, 0);
    {
        DebugLogTail log;
        EXPECT_FALSE(pool.accept(state, txSmall, true, true, nullptr));
        // Hitting the limiter is no fault of the transaction, so the state stays valid and can
        // serve the next calls.
        EXPECT_TRUE(state.IsValid());
        EXPECT_NE(log.Read().find(ErrorLine("CTxMemPool::accept() : free transaction rejected by rate limiter")),
                  std::string::npos);
    }
    // Paying the relay fee, or without the free limit, the limiter is not asked.
    EXPECT_TRUE(pool.accept(state, Pay(WHOLE_UNIT, FEE), true, true, nullptr));
    EXPECT_TRUE(pool.accept(state, Pay(WHOLE_UNIT, 0), true, false, nullptr));

    // The count halves in about 415 seconds: still above the limit after 200.
    SetMockTime(1600000000 + 200);
    // (1 - 1/600)^200 is about 0.716, and 0.716 * 15000 is about 10740, still above 10,000. At 415
    // seconds the factor is about 0.5, leaving some 7500, and the same transaction gets in.
    EXPECT_FALSE(pool.accept(state, txSmall, true, true, nullptr));
    SetMockTime(1600000000 + 415);
    {
        DebugLogTail log;
        EXPECT_TRUE(pool.accept(state, txSmall, true, true, nullptr));
        const auto lines = RateLimitLines(log.Read());
        ASSERT_EQ(lines.size(), 1u);
        // The refused attempt at 200 seconds must not show in this number: the count has aged by
        // the full 415 seconds and gained nothing from the refusal.
        EXPECT_NEAR(lines[0].first / nLarge, std::pow(1 - 1.0 / 600, 415), 1e-5);
        EXPECT_NEAR(lines[0].first / nLarge, 0.5, 0.001);
        EXPECT_NEAR(lines[0].second - lines[0].first,
                    (double)::GetSerializeSize(txSmall, STREAM_NETWORK, NET_PROTOCOL_VERSION), 1.0);
    }
    // The large one, the one paying the fee, the one without the free limit and at last the small
    // one; refusals tell the wallet nothing.
    EXPECT_EQ(wallet.vSyncs.size(), 4u);

    // Limit 0 refuses every free transaction from the start.
    ForceSetArg("-limitfreerelay", "0");
    CTxMemPool poolFresh;
    // With a limit of 0 even a count of 0 is not below it.
    EXPECT_FALSE(poolFresh.accept(state, FreeOfSize(15000), true, true, nullptr));
    EXPECT_TRUE(state.IsValid());
    EXPECT_EQ(poolFresh.size(), 0u);
}

// A coin database whose reads fail.
class FailingView : public CCoinsView
{
public:
    bool GetCoins(const uint256&, CCoins&) override { throw std::runtime_error("coin read failed"); }
    bool HaveCoins(const uint256&) override { throw std::runtime_error("coin read failed"); }
};

TEST_F(MempoolTest, AcceptToMemoryPoolEntersTheProcessPool)
{
    const CTransaction tx = Pay();
    CValidationState state;
    bool fMissing = true;
    EXPECT_TRUE(tx.AcceptToMemoryPool(state, true, true, &fMissing, true));
    EXPECT_FALSE(fMissing);
    EXPECT_TRUE(mempool.exists(tx.GetHash()));
    // mempool is the process-wide pool, not a local one, so it has to be emptied again before the
    // test ends.
    EXPECT_TRUE(mempool.remove(tx));
    EXPECT_EQ(mempool.size(), 0u);

    // The insane-fee flag is passed on.
    const CTransaction txInsane = Pay(2 * WHOLE_UNIT, 1000 * FEE + 1);
    EXPECT_FALSE(txInsane.AcceptToMemoryPool(state, true, false, nullptr, true));
    // The same transaction with just the last flag changed, so the flag alone explains the
    // different result.
    EXPECT_TRUE(txInsane.AcceptToMemoryPool(state, true, false, nullptr, false));
    mempool.clear();
}

TEST_F(MempoolTest, CoinDatabaseFailureAbortsTheNode)
{
    // Built before the swap below, because Pay funds its coin in the working chain state.
    const CTransaction tx = Pay();
    FailingView viewFailing;
    CCoinsViewCache cacheFailing(viewFailing);
    cacheFailing.SetBestBlock(chain.Tip());
    CCoinsViewCache* pcoinsTipSaved = pcoinsTip;
    pcoinsTip = &cacheFailing;

    RecordingUIHandler ui;
    CValidationState state;
    EXPECT_FALSE(tx.AcceptToMemoryPool(state, true, true, nullptr));
    // Put back at once, before an ASSERT can leave the test, because cacheFailing is a local and
    // the global pointer would outlive it.
    pcoinsTip = pcoinsTipSaved;

    // The exception must not reach the caller. It turns into an error state, which is distinct
    // from an invalid transaction, together with one message to the user and a request to shut
    // down.
    EXPECT_TRUE(state.IsError());
    ASSERT_EQ(ui.Count(), 1u);
    EXPECT_EQ(ui.Messages()[0].message, "System error: coin read failed");
    EXPECT_TRUE(fRequestShutdown);
    EXPECT_EQ(mempool.size(), 0u);
    // The shutdown request and the warning are process-wide; left set, they would carry over into
    // later tests.
    fRequestShutdown = false;
    SetMiscWarning("");
}

} // namespace
