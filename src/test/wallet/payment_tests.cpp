// Payments: the spendable outputs, coin selection at one confirmation level
// and across levels, coin control and coin locks, building a payment with
// its change and fee loop, committing it, and the convenience payments with
// their texts.
#include "wallet/wallet.h"

#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/miner.h"
#include "chain/validation.h"
#include "net/node.h"
#include "net/protocol.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/validation.h"
#include "test/common/wallet.h"
#include "wallet/coincontrol.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The key hash comes straight from a small number rather than from a generated key, so the wallet
// does not own outputs paid to this script. Tests use it as the payee, or to place a coin that
// must not be listed as spendable.
CScript StrangerScript(unsigned char nSeed)
{
    CScript script;
    script.SetDestination(CKeyID(uint160(nSeed)));
    return script;
}

// Selected coins are compared by value because the set itself holds pointers to wallet
// transactions. A multiset keeps equal coins apart: two coins of 60,000,000 must count as two, not
// one.
std::multiset<int64> ValuesOf(const CWallet::CoinSet& setCoins)
{
    std::multiset<int64> values;
    for (const CWallet::CoinSet::value_type& coin : setCoins)
        values.insert(coin.first->vout[coin.second].nValue);
    return values;
}

// A set makes the comparison independent of the order in which inputs were put into the
// transaction.
std::set<COutPoint> InputsOf(const CTransaction& tx)
{
    std::set<COutPoint> setPrevouts;
    for (const CTxIn& txin : tx.vin)
        setPrevouts.insert(txin.prevout);
    return setPrevouts;
}

// The outputs of tx that pay scriptPubKey, by value.
std::vector<int64> PaidTo(const CTransaction& tx, const CScript& scriptPubKey)
{
    // Values keep the order of the outputs, and the result is empty when nothing pays the script,
    // which lets callers check for "no such output" and for one exact payment with the same
    // comparison.
    std::vector<int64> vValues;
    for (const CTxOut& txout : tx.vout)
        if (txout.scriptPubKey == scriptPubKey)
            vValues.push_back(txout.nValue);
    return vValues;
}

// Fixture for the cases that need a wallet with a chain behind it. Cases put coins in place
// through pchain, at a depth they choose, and then drive pwallet.
class PaymentTest : public WalletChainTest
{
protected:
    // Settings back to their defaults whatever a case did.
    void TearDown() override
    {
        // These three are globals that outlive the fixture. A leftover nMinimumInputValue of 999,
        // for example, would change which coins a later test finds spendable.
        nTransactionFee = 0;
        nMinimumInputValue = 1000;
        bSpendZeroConfChange = true;
        WalletChainTest::TearDown();
    }

    // One coin per value, each in a transaction of its own nDepth deep.
    std::vector<COutput> Coins(const std::vector<int64>& vValues, int nDepth = 6)
    {
        // Each COutput points at the wallet transaction that Receive returns, so those
        // transactions must stay in the wallet while the list is in use. All coins pay one new
        // script and sit at output 0.
        std::vector<COutput> vCoins;
        const CScript script = NewScript();
        for (int64 nValue : vValues)
            vCoins.push_back(COutput(&pchain->Receive(script, {nValue}, nDepth), 0, nDepth));
        return vCoins;
    }

    COutPoint Outpoint(const COutput& out) { return COutPoint(out.pwtx->GetHash(), (unsigned int)out.nOutIndex); }
};

} // namespace

//
// Selection
//

TEST_F(PaymentTest, SelectionAtOneLevelTakesAnExactCoinSmallCoinsTheLargerCoinOrTheSubset)
{
    // A unit is 100,000,000 and a cent 1,000,000. For a target of 1 QMR, 50,000,000 + 50,500,000
    // overshoots by 500,000, less than a cent, so a larger coin is preferred if there is one.
    // 60,000,000 + 60,000,000 overshoots by 20,000,000, and a single larger coin then wins only up
    // to the subset's own total: 120,000,000 still wins, 130,000,000 does not.
    const int64 QMR = WHOLE_UNIT;
    struct Case {
        const char* name;
        std::vector<int64> vValues;
        int64 nTarget;
        bool fFound;
        std::multiset<int64> chosen;
    };
    // A subset here has one possible total, whatever the draw.
    const std::vector<Case> cases = {
        {"a coin of the target alone", {2 * QMR, 3 * QMR, 5 * QMR}, 5 * QMR, true, {5 * QMR}},
        {"small coins that sum to the target, all of them", {QMR, 2 * QMR, 3 * QMR}, 6 * QMR, true,
         {QMR, 2 * QMR, 3 * QMR}},
        {"small coins short of the target: the larger coin", {QMR, 2 * QMR, 3 * QMR, 20 * QMR}, 1050 * CENT_UNIT, true,
         {20 * QMR}},
        {"subset over by less than a cent and a larger coin: the larger coin",
         {50000000, 50500000, 5 * QMR}, QMR, true, {5 * QMR}},
        {"subset over by less than a cent alone", {50000000, 50500000}, QMR, true, {50000000, 50500000}},
        {"subset over by a cent or more, a smaller larger coin", {60000000, 60000000, 110000000}, QMR, true,
         {110000000}},
        {"subset over by a cent or more, a larger coin of the same total", {60000000, 60000000, 120000000}, QMR, true,
         {120000000}},
        {"subset over by a cent or more, a larger larger coin", {60000000, 60000000, 130000000}, QMR, true,
         {60000000, 60000000}},
        {"too little", {QMR, 2 * QMR}, 4 * QMR, false, {}},
        {"nothing", {}, QMR, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWallet::CoinSet setCoins;
        // Starts at a total that no successful selection can report, so a success that left it
        // unset would show.
        int64 nValue = -1;
        LOCK2(cs_main, pwallet->cs_wallet);
        // The coins are six deep and so just meet the six confirmations asked of others' payments.
        // Only the list passed in is considered, so coins left in the wallet by earlier cases do
        // not disturb the result.
        EXPECT_EQ(pwallet->SelectCoinsMinConf(c.nTarget, 1, 6, Coins(c.vValues), setCoins, nValue), c.fFound);
        if (c.fFound) {
            EXPECT_EQ(ValuesOf(setCoins), c.chosen);
            EXPECT_EQ(nValue, std::accumulate(c.chosen.begin(), c.chosen.end(), (int64)0));
        }
    }
}

// SelectCoinsMinConf takes two minimum depths, the first for outputs of the wallet's own spends
// and the second for payments from others. One coin of each kind, at different depths, shows which
// limit is applied to which.
TEST_F(PaymentTest, SelectionLevelsCountOwnSpendsAndOthersPaymentsApart)
{
    // Own spends (change) two deep, others' payments three deep.
    const CScript script = NewScript();
    CWalletTx& wtxTheirs = pchain->Receive(script, {WHOLE_UNIT}, 3);
    CTransaction txOwn;
    // Spending a coin the wallet owns is what makes txOwn an own spend. Its output of 2 units can
    // be told by value from the other coin of 1 unit.
    txOwn.vin.push_back(CTxIn(COutPoint(wtxTheirs.GetHash(), 0)));
    txOwn.vout.push_back(CTxOut(2 * WHOLE_UNIT, script));
    CWalletTx& wtxOwn = *pchain->Confirm({txOwn}, 2).front();
    // The list goes straight to the selection, so wtxTheirs remains a candidate here even though
    // txOwn spends it.
    const std::vector<COutput> vCoins = {COutput(&wtxTheirs, 0, 3), COutput(&wtxOwn, 0, 2)};

    struct Case {
        int nConfMine;
        int nConfTheirs;
        std::multiset<int64> chosen;
    };
    // The own coin is 2 deep, the other 3. With limits 1 and 6 only the own coin passes (2 >= 1, 3
    // < 6); with 3 and 6 neither does; with 3 and 3 only the other passes, which shows the limit
    // is inclusive; with 1 and 1 both do.
    const std::vector<Case> cases = {
        {1, 6, {2 * WHOLE_UNIT}}, {3, 6, {}}, {3, 3, {WHOLE_UNIT}}, {1, 1, {WHOLE_UNIT, 2 * WHOLE_UNIT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strprintf("own %d, theirs %d", c.nConfMine, c.nConfTheirs));
        CWallet::CoinSet setCoins;
        int64 nValue = 0;
        LOCK2(cs_main, pwallet->cs_wallet);
        // The target is the sum of the expected coins, so every one of them has to be taken. Where
        // none is expected the sum is 0, which would ask for nothing, so one unit is asked for
        // instead and the call has to fail.
        const int64 nTarget = std::accumulate(c.chosen.begin(), c.chosen.end(), (int64)0);
        EXPECT_EQ(pwallet->SelectCoinsMinConf(nTarget ? nTarget : WHOLE_UNIT, c.nConfMine, c.nConfTheirs, vCoins,
                                              setCoins, nValue),
                  !c.chosen.empty());
        EXPECT_EQ(ValuesOf(setCoins), c.chosen);
    }
}

// Checks properties rather than fixed answers, since the selection draws at random: success
// exactly when the listed coins suffice, only listed coins chosen, and a reported total that
// matches them and covers the target.
TEST_F(PaymentTest, RandomSelectionsChooseListedCoinsThatReachTheTarget)
{
    // Values log-uniform from a cent to 50 QMR, from a fixed seed.
    std::mt19937_64 rng(20240501);
    // Drawing the logarithm evenly gives small coins as much weight as large ones, so runs meet
    // both many-coin subsets and single coins larger than the target.
    std::uniform_real_distribution<double> logValue(std::log((double)CENT_UNIT), std::log(50.0 * WHOLE_UNIT));
    std::vector<int64> vValues;
    for (int i = 0; i < 40; i++)
        vValues.push_back((int64)std::exp(logValue(rng)));
    const std::vector<COutput> vAll = Coins(vValues);
    int64 nAll = 0;
    for (int64 nValue : vValues)
        nAll += nValue;

    LOCK2(cs_main, pwallet->cs_wallet);
    // Both ends are included, so a run may list no coin at all or all 40.
    std::uniform_int_distribution<size_t> pickCount(0, vAll.size());
    for (int nRun = 0; nRun < 300; nRun++) {
        SCOPED_TRACE(nRun);
        std::vector<COutput> vCoins = vAll;
        std::shuffle(vCoins.begin(), vCoins.end(), rng);
        // After the shuffle, keeping only the first pickCount coins leaves a random subset in
        // random order.
        vCoins.erase(vCoins.begin() + (std::ptrdiff_t)pickCount(rng), vCoins.end());
        int64 nListed = 0;
        std::set<std::pair<const CWalletTx*, unsigned int> > setListed;
        for (const COutput& out : vCoins) {
            nListed += out.pwtx->vout[out.nOutIndex].nValue;
            // Built in the same form as the selection's own entries, transaction pointer and
            // output index, so each chosen coin can be looked up directly.
            setListed.insert(std::make_pair(out.pwtx, (unsigned int)out.nOutIndex));
        }
        // The range is 1 to nAll, taken from all 40 coins and not just the listed ones, so targets
        // out of reach of the list come up as well.
        const int64 nTarget = 1 + (int64)(rng() % (uint64)nAll);

        CWallet::CoinSet setCoins;
        int64 nValue = 0;
        const bool fFound = pwallet->SelectCoinsMinConf(nTarget, 1, 6, vCoins, setCoins, nValue);
        // Every coin is deep enough for the limits of 1 and 6, so the listed total alone decides
        // whether the target can be met.
        ASSERT_EQ(fFound, nListed >= nTarget);
        if (!fFound)
            continue;
        int64 nChosen = 0;
        for (const CWallet::CoinSet::value_type& coin : setCoins) {
            EXPECT_EQ(setListed.count(coin), 1u);
            nChosen += coin.first->vout[coin.second].nValue;
        }
        // The reported total is what later change is worked out from, so it must equal the sum of
        // the chosen coins.
        EXPECT_EQ(nChosen, nValue);
        EXPECT_GE(nValue, nTarget);
    }

    // A subset that hits the target exactly wins however the draws fall.
    const std::vector<COutput> vExact = Coins({30000000, 70000000, 50000000, 2 * WHOLE_UNIT});
    for (int nRun = 0; nRun < 100; nRun++) {
        CWallet::CoinSet setCoins;
        int64 nValue = 0;
        ASSERT_TRUE(pwallet->SelectCoinsMinConf(WHOLE_UNIT, 1, 6, vExact, setCoins, nValue));
        ASSERT_EQ(ValuesOf(setCoins), (std::multiset<int64>{30000000, 70000000})) << "run " << nRun;
    }
}

// Every coin but a few breaks one single condition, and each has its own value, so a wrongly
// listed coin is identified by the value that appears.
TEST_F(PaymentTest, SpendableOutputsAreFinalTrustedMatureUnspentOwnUnlockedAndLargeEnough)
{
    const CScript script = NewScript();
    // Output 0 is locked below, output 1 is one short of the minimum of 1000, output 2 is exactly
    // at it and output 3 is marked spent. At first only the 1000 remains spendable.
    CWalletTx& wtxGood = pchain->Receive(script, {WHOLE_UNIT, 999, 1000, 2 * WHOLE_UNIT}, 2);
    // The two coinbases stand on either side of the maturity limit: 25 deep is listed, 24 deep is
    // not.
    CWalletTx& wtxMature = pchain->ReceiveCoinbase(script, 3 * WHOLE_UNIT, 25);
    pchain->ReceiveCoinbase(script, 4 * WHOLE_UNIT, 24);
    // A payment from others at depth 0 is untrusted: it is listed only when unconfirmed coins are
    // allowed. The one at depth -1 that follows stays out even then.
    CWalletTx& wtxUntrusted = pchain->Receive(script, {5 * WHOLE_UNIT}, 0);
    pchain->Receive(script, {6 * WHOLE_UNIT}, -1);
    pchain->Receive(StrangerScript(2), {7 * WHOLE_UNIT}, 3);
    CTransaction txLocked;
    // The lock height is far above the test chain, and the input's sequence of 0 keeps the lock in
    // force; with the maximum sequence on every input the transaction would be final regardless.
    // Being two blocks deep does not make its output spendable.
    txLocked.nLockTime = 100000;
    txLocked.vin.push_back(CTxIn(COutPoint(uint256(0x1234), 0), CScript(), 0));
    txLocked.vout.push_back(CTxOut(8 * WHOLE_UNIT, script));
    pchain->Confirm({txLocked}, 2);
    wtxGood.MarkSpent(3);
    pwallet->LockCoin(COutPoint(wtxGood.GetHash(), 0));

    // Returns the listed coins as value to depth. Equal values would collapse into one entry,
    // which is why the coins above all differ in value.
    auto Listed = [&](bool fOnlyConfirmed, const CCoinControl* coinControl) {
        std::vector<COutput> vCoins;
        pwallet->AvailableCoins(vCoins, fOnlyConfirmed, coinControl);
        std::map<int64, int> mapValues;
        for (const COutput& out : vCoins) {
            mapValues[out.pwtx->vout[out.nOutIndex].nValue] = out.nDepth;
            EXPECT_EQ(out.nDepth, out.pwtx->GetDepthInMainChain());
        }
        return mapValues;
    };
    // Value to depth.
    EXPECT_EQ(Listed(true, nullptr), (std::map<int64, int>{{1000, 2}, {3 * WHOLE_UNIT, 25}}));
    // Allowing unconfirmed coins adds the 5 units at depth 0 and nothing else.
    EXPECT_EQ(Listed(false, nullptr), (std::map<int64, int>{{1000, 2}, {3 * WHOLE_UNIT, 25}, {5 * WHOLE_UNIT, 0}}));

    pwallet->UnlockCoin(COutPoint(wtxGood.GetHash(), 0));
    // Unlocking output 0 and lowering the minimum to 999 bring back exactly those two outputs. The
    // minimum itself still counts as large enough.
    nMinimumInputValue = 999;
    EXPECT_EQ(Listed(true, nullptr), (std::map<int64, int>{{999, 2}, {1000, 2}, {WHOLE_UNIT, 2}, {3 * WHOLE_UNIT, 25}}));

    // A selection narrows the list but does not lift the other conditions: the unconfirmed coin is
    // selected too, yet stays out because only confirmed coins were asked for.
    CCoinControl coinControl;
    coinControl.Select(COutPoint(wtxMature.GetHash(), 0));
    coinControl.Select(COutPoint(wtxUntrusted.GetHash(), 0));
    EXPECT_EQ(Listed(true, &coinControl), (std::map<int64, int>{{3 * WHOLE_UNIT, 25}}));
}

// Locks are held per outpoint and need no matching wallet transaction, so made-up hashes are
// enough here.
TEST_F(PaymentTest, CoinLocksLiveInMemoryInOutpointOrder)
{
    // Order is by hash first and then by index, so the sorted sequence is b (1, 5), c (2, 0), a
    // (2, 1), different from the order in which they are locked.
    const COutPoint a(uint256(2), 1), b(uint256(1), 5), c(uint256(2), 0);
    // The counter goes up with writes to the wallet file, so an unchanged value at the end shows
    // that locking wrote nothing.
    const unsigned int nUpdatedBefore = nWalletDBUpdated;
    pwallet->LockCoin(a);
    pwallet->LockCoin(b);
    pwallet->LockCoin(c);
    // Locking the same outpoint twice must leave one entry, as the list below confirms.
    pwallet->LockCoin(a);
    EXPECT_TRUE(pwallet->IsLockedCoin(uint256(1), 5));
    EXPECT_FALSE(pwallet->IsLockedCoin(uint256(1), 4));
    // The entry already present shows that ListLockedCoins appends to the caller's vector and does
    // not clear it, hence the clear() before each later call.
    std::vector<COutPoint> vLocked = {COutPoint(uint256(9), 9)};
    pwallet->ListLockedCoins(vLocked);
    EXPECT_EQ(vLocked, (std::vector<COutPoint>{COutPoint(uint256(9), 9), b, c, a}));
    pwallet->UnlockCoin(c);
    vLocked.clear();
    pwallet->ListLockedCoins(vLocked);
    EXPECT_EQ(vLocked, (std::vector<COutPoint>{b, a}));
    pwallet->UnlockAllCoins();
    vLocked.clear();
    pwallet->ListLockedCoins(vLocked);
    EXPECT_TRUE(vLocked.empty());
    // Nothing of it reached the file.
    EXPECT_EQ(nWalletDBUpdated, nUpdatedBefore);
}

TEST_F(PaymentTest, UnconfirmedChangeIsSpentOnlyAsALastResortAndNeverWhenSwitchedOff)
{
    const CScript script = NewScript();
    pchain->Receive(script, {WHOLE_UNIT}, 6);
    pchain->Receive(script, {10 * WHOLE_UNIT}, 6);
    CWalletTx& wtxToSpend = pchain->Receive(script, {6 * WHOLE_UNIT}, 6);
    // An own payment in the pool, its change unconfirmed.
    CWalletTx wtxPayment;
    {
        // Pinning the input to the 6-unit coin leaves the confirmed coins of 1 and 10 units
        // untouched for the selections below.
        CCoinControl coinControl;
        coinControl.Select(COutPoint(wtxToSpend.GetHash(), 0));
        CReserveKey reservekey(pwallet.get());
        int64 nFee = 0;
        std::string strFail;
        ASSERT_TRUE(pwallet->CreateTransaction({{StrangerScript(3), WHOLE_UNIT}}, wtxPayment, reservekey, nFee,
                                               strFail, &coinControl))
            << strFail;
        ASSERT_TRUE(pwallet->CommitTransaction(wtxPayment, reservekey));
    }
    const CWalletTx& wtxChange = pwallet->mapWallet[wtxPayment.GetHash()];
    ASSERT_EQ(wtxChange.GetDepthInMainChain(), 0);
    const int64 nChange = wtxChange.GetCredit();
    // The change is 6 - 1 units less the fee. The 12-unit case needs it above 2 so that 10 plus
    // the change reaches the target, while the confirmed 10 + 1 = 11 does not.
    ASSERT_GT(nChange, 2 * WHOLE_UNIT);

    struct Case {
        const char* name;
        bool fSpendZeroConfChange;
        int64 nTarget;
        bool fFound;
        std::multiset<int64> chosen;
    };
    // Confirmed coins of 1 and 10 QMR; the change would fit 3 QMR better.
    const std::vector<Case> cases = {
        {"confirmed coins suffice", true, 3 * WHOLE_UNIT, true, {10 * WHOLE_UNIT}},
        {"only with the change", true, 12 * WHOLE_UNIT, true, {10 * WHOLE_UNIT, nChange}},
        {"switched off", false, 12 * WHOLE_UNIT, false, {}},
        {"switched off, confirmed coins suffice", false, 3 * WHOLE_UNIT, true, {10 * WHOLE_UNIT}},
    };
    // For 3 units the confirmed 1 falls short, so the 10 is taken. Had the change of almost 5
    // units been admitted at that level, it would have been the smallest coin covering the target
    // and would have won.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bSpendZeroConfChange = c.fSpendZeroConfChange;
        // The order of the draws never lets the change in early.
        for (int nRun = 0; nRun < 20; nRun++) {
            CWallet::CoinSet setCoins;
            int64 nValue = 0;
            // SelectCoins works through confirmation levels from strict to loose and stops at the
            // first that succeeds, so unconfirmed change comes into play only after the confirmed
            // levels have failed.
            ASSERT_EQ(pwallet->SelectCoins(c.nTarget, setCoins, nValue), c.fFound);
            EXPECT_EQ(ValuesOf(setCoins), c.chosen);
        }
    }
}

//
// Building a payment
//

TEST_F(PaymentTest, SmallChangeGoesIntoTheFeeUntilItReachesTheMinimumFee)
{
    const CScript scriptTo = StrangerScript(4);
    struct Case {
        const char* name;
        int64 nCoin;
        int nDepth;
        int64 nAmount;
        int64 nFee;
        // 0: no change output.
        int64 nChange;
        int nPasses;
    };
    // 100 QMR 30 deep is priority enough to go free; 1 QMR two deep is not.
    const int64 nBig = 100 * WHOLE_UNIT;
    // Change below a cent first gives up to the minimum fee of 100,000: 150,000 leaves 50,000, and
    // 999,999 leaves 899,999. At a full cent nothing is taken. In the low priority case the first
    // pass has no fee and is found to need one, so a second pass takes 100,000 from the change of
    // 50,000,000. With change of just 100,000 the first pass has already turned it into the fee,
    // and no second is needed.
    const std::vector<Case> cases = {
        {"change of 1", nBig, 30, nBig - 1, 1, 0, 1},
        {"change of 50,000", nBig, 30, nBig - 50000, 50000, 0, 1},
        {"change of 100,000", nBig, 30, nBig - 100000, 100000, 0, 1},
        {"change of 150,000", nBig, 30, nBig - 150000, 100000, 50000, 1},
        {"change of 999,999", nBig, 30, nBig - 999999, 100000, 899999, 1},
        {"change of a cent: a free payment", nBig, 30, nBig - CENT_UNIT, 0, CENT_UNIT, 1},
        {"no change: a free payment", nBig, 30, nBig, 0, 0, 1},
        {"low priority: the minimum fee on a second pass", WHOLE_UNIT, 2, WHOLE_UNIT / 2, 100000,
         WHOLE_UNIT / 2 - 100000, 2},
        {"low priority, change of the minimum fee: all of it fee", WHOLE_UNIT, 2, WHOLE_UNIT - 100000, 100000, 0, 1},
    };
    // With the pool full, its size is a fixed baseline. Each case drops its reserve key at the end
    // of the loop body, so the key it held is back before the next case measures.
    pwallet->TopUpKeyPool();
    const size_t nPoolFull = pwallet->GetKeyPoolSize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CWalletTx& wtxCoin = pchain->Receive(NewScript(), {c.nCoin}, c.nDepth);
        CCoinControl coinControl;
        // Nothing is committed here, so coins of earlier cases stay spendable. The selection ties
        // each case to its own coin and depth.
        coinControl.Select(COutPoint(wtxCoin.GetHash(), 0));
        CReserveKey reservekey(pwallet.get());
        CWalletTx wtx;
        // A free payment must report a fee of 0, which a starting value of 0 could not tell from a
        // fee never set.
        int64 nFee = -1;
        std::string strFail;
        ASSERT_TRUE(pwallet->CreateTransaction({{scriptTo, c.nAmount}}, wtx, reservekey, nFee, strFail, &coinControl))
            << strFail;
        EXPECT_EQ(nFee, c.nFee);
        EXPECT_EQ(pwallet->nLastFeePasses, c.nPasses);
        EXPECT_EQ(PaidTo(wtx, scriptTo), std::vector<int64>{c.nAmount});
        EXPECT_EQ(wtx.vout.size(), c.nChange ? 2u : 1u);
        // Whatever does not come out as an output is the fee, so the two together must account for
        // the whole coin.
        EXPECT_EQ(wtx.GetValueOut(), c.nCoin - c.nFee);
        // The change key is held until the payment is kept or dropped.
        EXPECT_EQ(pwallet->GetKeyPoolSize(), c.nChange ? nPoolFull - 1 : nPoolFull);
        EXPECT_TRUE(wtx.fCreatedHere);
        EXPECT_TRUE(wtx.fTimeFromTx);
        // The change script is not known in advance; an output that does not pay scriptTo has to
        // be the change.
        for (const CTxOut& txout : wtx.vout) {
            if (txout.scriptPubKey != scriptTo) {
                EXPECT_EQ(txout.nValue, c.nChange);
            }
        }
        CValidationState state;
        EXPECT_TRUE(wtx.CheckTransaction(state));
    }
}

// The size limit can only be tested at the byte by steering: each try builds a payment, measures
// it, and corrects the script's length until sizes on both sides of the limit have been seen.
TEST_F(PaymentTest, PaymentsUpTo99999BytesAreBuiltAndLargerOnesRefused)
{
    const CWalletTx& wtxCoin = pchain->Receive(NewScript(), {100 * WHOLE_UNIT}, 30);
    CCoinControl coinControl;
    coinControl.Select(COutPoint(wtxCoin.GetHash(), 0));
    // One output whose script fills the payment; its length is adjusted by
    // the size each try reaches, as the signature's length varies by a byte.
    size_t nScriptBytes = 99000;
    std::set<unsigned int> setSizesSeen;
    // Stops once both sizes were hit. The cap of 200 tries keeps an unlucky run of signature
    // lengths from looping forever.
    for (int nTry = 0; nTry < 200 && !(setSizesSeen.count(99999) && setSizesSeen.count(100000)); nTry++) {
        const std::vector<unsigned char> vchScript(nScriptBytes, OP_NOP);
        const CScript scriptBig(vchScript.begin(), vchScript.end());
        CReserveKey reservekey(pwallet.get());
        CWalletTx wtx;
        int64 nFee = 0;
        std::string strFail;
        const bool fBuilt =
            pwallet->CreateTransaction({{scriptBig, WHOLE_UNIT}}, wtx, reservekey, nFee, strFail, &coinControl);
        // The refused payment is left as built.
        const unsigned int nSize = TxSize(wtx);
        setSizesSeen.insert(nSize);
        SCOPED_TRACE(nSize);
        // Every try is checked, not just the two at the limit: below 100,000 bytes the payment is
        // built, from there on it is refused.
        EXPECT_EQ(fBuilt, nSize < 100000);
        EXPECT_EQ(strFail, fBuilt ? "" : "Transaction too large");
        // Aim at the two sizes in turn.
        const unsigned int nAim = setSizesSeen.count(99999) ? 100000 : 99999;
        // The script changes by the distance to the aim: a payment of 100,150 bytes aimed at
        // 99,999 loses 151 bytes. The sum is signed because the correction can be negative.
        nScriptBytes = (size_t)((int64)nScriptBytes + (int64)nAim - (int64)nSize);
    }
    // Without these two checks the loop could run out of tries and the test would pass without
    // having touched the limit.
    EXPECT_EQ(setSizesSeen.count(99999), 1u);
    EXPECT_EQ(setSizesSeen.count(100000), 1u);
}

// Five coins are selected but only two can still be spent; a third good coin stays unselected and
// must never be drawn in to help.
TEST_F(PaymentTest, CoinControlSpendsExactlyItsStillSpendableSelectionAndSendsChangeWhereItSays)
{
    const CScript script = NewScript();
    std::vector<COutPoint> vCoins;
    for (int i = 0; i < 3; i++)
        vCoins.push_back(COutPoint(pchain->Receive(script, {WHOLE_UNIT}, 6).GetHash(), 0));
    const COutPoint coinLocked(pchain->Receive(script, {WHOLE_UNIT}, 6).GetHash(), 0);
    CWalletTx& wtxSpent = pchain->Receive(script, {WHOLE_UNIT}, 6);
    wtxSpent.MarkSpent(0);
    const COutPoint coinSpent(wtxSpent.GetHash(), 0);
    // One below the default minimum input value of 1000, so it is not spendable even when
    // selected.
    const COutPoint coinSmall(pchain->Receive(script, {999}, 6).GetHash(), 0);
    pwallet->LockCoin(coinLocked);

    pwallet->TopUpKeyPool();
    const size_t nPoolFull = pwallet->GetKeyPoolSize();
    CCoinControl coinControl;
    for (const COutPoint& coin : {vCoins[0], vCoins[1], coinLocked, coinSpent, coinSmall})
        coinControl.Select(coin);
    const CScript scriptChange = StrangerScript(5);
    struct Case {
        const char* name;
        CDestination destChange;
        int64 nAmount;
        bool fBuilt;
    };
    CDestination dest;
    ASSERT_TRUE(ExtractDestination(scriptChange, dest));
    // In the last case the amount is exactly the 2 units of the two usable coins, so the fee on
    // top cannot be met, although the wallet holds another spendable unit outside the selection.
    const std::vector<Case> cases = {
        {"change to a new pool key", CNoDestination(), WHOLE_UNIT / 10, true},
        {"change to the chosen destination", dest, WHOLE_UNIT / 10, true},
        {"more than the selection holds", CNoDestination(), 2 * WHOLE_UNIT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coinControl.destChange = c.destChange;
        CReserveKey reservekey(pwallet.get());
        CWalletTx wtx;
        int64 nFee = 0;
        std::string strFail;
        ASSERT_EQ(pwallet->CreateTransaction({{StrangerScript(6), c.nAmount}}, wtx, reservekey, nFee, strFail,
                                             &coinControl),
                  c.fBuilt);
        if (!c.fBuilt) {
            EXPECT_EQ(strFail, "Insufficient funds");
            continue;
        }
        // The selection is spent whole: a tenth of a unit needs just one of the coins, yet both go
        // in. The locked, spent and too small ones are left out without an error.
        EXPECT_EQ(InputsOf(wtx), (std::set<COutPoint>{vCoins[0], vCoins[1]}));
        // Both coins enter, so the change is 2 units less the amount and the fee.
        const int64 nChange = 2 * WHOLE_UNIT - c.nAmount - nFee;
        EXPECT_EQ(PaidTo(wtx, scriptChange), boost::get<CNoDestination>(&c.destChange)
                                                 ? std::vector<int64>()
                                                 : std::vector<int64>{nChange});
        // A key of the pool only when no destination was chosen.
        const bool fPoolKey = boost::get<CNoDestination>(&c.destChange) != nullptr;
        EXPECT_EQ(pwallet->GetKeyPoolSize(), fPoolKey ? nPoolFull - 1 : nPoolFull);
        if (fPoolKey) {
            CPubKey vchPubKey;
            // Asking again returns the key already reserved for this payment and does not draw
            // another, so it can be used to rebuild the change script.
            ASSERT_TRUE(reservekey.GetReservedKey(vchPubKey));
            CScript scriptPool;
            scriptPool.SetDestination(vchPubKey.GetID());
            EXPECT_EQ(PaidTo(wtx, scriptPool), std::vector<int64>{nChange});
        }
    }
}

//
// Committing
//

TEST_F(PaymentTest, CommitRecordsSpendsKeepsTheChangeKeyCountsRequestsAndRelays)
{
    TestPeer peer;
    // Marks the peer as one that wants transactions announced, so the relay below has somewhere to
    // go.
    peer->fRelayTx = true;
    const CScript script = NewScript();
    CWalletTx& wtxCoin = pchain->Receive(script, {5 * WHOLE_UNIT}, 6);
    pwallet->TopUpKeyPool();
    // Taken from the wallet file after the top-up, so the difference afterwards is due to the
    // payment alone.
    const std::set<int64> setPoolBefore = StoredPoolIndexes(strFile);

    CWalletTx wtx;
    CReserveKey reservekey(pwallet.get());
    int64 nFee = 0;
    std::string strFail;
    ASSERT_TRUE(pwallet->CreateTransaction(StrangerScript(7), 2 * WHOLE_UNIT, wtx, reservekey, nFee, strFail));
    CPubKey vchChange;
    // The key has to be read before the commit, which keeps it and thereby ends the reservation.
    ASSERT_TRUE(reservekey.GetReservedKey(vchChange));
    // Recording begins after the payment is built, so the signals gathered belong to the commit.
    TxSignalRecorder signals(*pwallet);
    DebugLogTail log;
    ASSERT_TRUE(pwallet->CommitTransaction(wtx, reservekey));

    const uint256 hash = wtx.GetHash();
    LOCK2(cs_main, pwallet->cs_wallet);
    ASSERT_EQ(pwallet->mapWallet.count(hash), 1u);
    const CWalletTx& wtxStored = pwallet->mapWallet[hash];
    EXPECT_TRUE(wtxStored.fCreatedHere);
    EXPECT_TRUE(wtxCoin.IsSpent(0));
    EXPECT_EQ(wtxStored.GetRequestCount(), 0);
    EXPECT_TRUE(mempool.exists(hash));
    EXPECT_EQ(wtxStored.GetDepthInMainChain(), 0);
    // At depth 0 the payment still counts as confirmed because it is the wallet's own and spending
    // unconfirmed change is on by default.
    EXPECT_TRUE(wtxStored.IsConfirmed());
    // The 5-unit coin is gone and the change is already counted: 5 - 2 = 3 units, less the fee.
    EXPECT_EQ(pwallet->GetBalance(), 3 * WHOLE_UNIT - nFee);
    // The change key's pool record is gone for good, the key stays.
    std::set<int64> setPoolAfter = StoredPoolIndexes(strFile);
    EXPECT_EQ(setPoolAfter.size() + 1, setPoolBefore.size());
    EXPECT_TRUE(pwallet->HaveKey(vchChange.GetID()));
    // Together with the size check this shows that exactly one record left the pool and no new one
    // took its place.
    EXPECT_TRUE(std::includes(setPoolBefore.begin(), setPoolBefore.end(), setPoolAfter.begin(), setPoolAfter.end()));
    // The spent coin's record carries its flag.
    {
        // Read back from the file, since the flag in memory alone would be lost at a restart and
        // the coin would look unspent again.
        CWalletTx wtxRecord;
        CWalletDB walletdb(strFile, "r");
        ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("tx"), wtxCoin.GetHash()), wtxRecord));
        EXPECT_TRUE(wtxRecord.IsSpent(0));
    }
    // Other signals may come in between and the order is not fixed, so each expected one is only
    // looked for among all of them.
    bool fNew = false, fCoinUpdated = false;
    for (const TxSignalRecorder::Signal& signal : signals.vSignals) {
        fNew |= signal == TxSignalRecorder::Signal(hash, CT_NEW);
        fCoinUpdated |= signal == TxSignalRecorder::Signal(wtxCoin.GetHash(), CT_UPDATED);
    }
    EXPECT_TRUE(fNew);
    EXPECT_TRUE(fCoinUpdated);
    EXPECT_NE(log.Read().find("CommitTransaction:\n" + wtx.ToString()), std::string::npos);
    LOCK(peer->cs_inventory);
    // Exactly one entry: the payment is announced, and only once.
    ASSERT_EQ(peer->vInventoryToSend.size(), 1u);
    EXPECT_EQ(peer->vInventoryToSend[0].nType, INV_TX);
    EXPECT_EQ(peer->vInventoryToSend[0].hash, hash);
}

TEST_F(PaymentTest, PoolRefusalIsLoggedAndReportedWithNothingRelayed)
{
    TestPeer peer;
    peer->fRelayTx = true;
    // The coin set does not know the coin: the pool cannot find the input.
    CWalletTx& wtxCoin = pchain->Receive(NewScript(), {5 * WHOLE_UNIT}, 6);
    // Only the chain's coin view is emptied. The wallet still holds the coin as unspent, so the
    // payment can be built and the refusal comes from the memory pool during the commit.
    pchain->tip.View().SetCoins(wtxCoin.GetHash(), CCoins());

    CWalletTx wtx;
    CReserveKey reservekey(pwallet.get());
    int64 nFee = 0;
    std::string strFail;
    ASSERT_TRUE(pwallet->CreateTransaction(StrangerScript(8), WHOLE_UNIT, wtx, reservekey, nFee, strFail));
    DebugLogTail log;
    // A false answer does not mean that nothing happened: the payment and the spent flag have been
    // recorded by then, as the last two checks show.
    EXPECT_FALSE(pwallet->CommitTransaction(wtx, reservekey));
    EXPECT_NE(log.Read().find("CommitTransaction() : Error: Transaction not valid\n"), std::string::npos);
    EXPECT_FALSE(mempool.exists(wtx.GetHash()));
    {
        LOCK(peer->cs_inventory);
        EXPECT_TRUE(peer->vInventoryToSend.empty());
    }
    // Recorded with its input spent, to be submitted again at the next start.
    EXPECT_EQ(pwallet->mapWallet.count(wtx.GetHash()), 1u);
    EXPECT_TRUE(wtxCoin.IsSpent(0));
}

//
// Convenience payments
//

TEST_F(PaymentTest, SendMoneyAnswersWithItsTexts)
{
    const CScript scriptTo = StrangerScript(9);
    CDestination destTo;
    ASSERT_TRUE(ExtractDestination(scriptTo, destTo));
    // One coin of low priority: every payment from it pays the minimum fee.
    const CWalletTx& wtxCoin = pchain->Receive(NewScript(), {WHOLE_UNIT}, 1);
    // The handler captures this by reference, so each case can set the answer it wants just before
    // it sends.
    bool fAnswer = false;
    int64 nAsked = -1;
    // The scoped connection is dropped when the test ends. A handler left connected would refer to
    // locals that no longer exist.
    boost::signals2::scoped_connection conn = uiInterface.ThreadSafeAskFee.connect([&](int64 nFeeRequired) {
        nAsked = nFeeRequired;
        return fAnswer;
    });

    struct Case {
        const char* name;
        std::function<std::string(CWalletTx&)> send;
        std::string strExpected;
        bool fCommitted;
    };
    // The order matters, as all cases share the single coin: those that fail leave it unspent for
    // the next, and the one that succeeds and spends it comes last.
    const std::vector<Case> cases = {
        {"amount and fee above the balance",
         [&](CWalletTx& wtx) { return pwallet->SendMoney(scriptTo, WHOLE_UNIT, wtx, false); },
         "Error: This transaction requires a transaction fee of at least " + FormatMoney(CTransaction::nMinTxFee) +
             " because of its amount, complexity, or use of recently received funds!",
         false},
        {"fee declined",
         [&](CWalletTx& wtx) {
             fAnswer = false;
             return pwallet->SendMoney(scriptTo, WHOLE_UNIT / 2, wtx, true);
         },
         "ABORTED", false},
        {"no amount", [&](CWalletTx& wtx) { return pwallet->SendMoneyToDestination(destTo, 0, wtx, false); },
         "Invalid amount", false},
        {"a negative amount",
         [&](CWalletTx& wtx) { return pwallet->SendMoneyToDestination(destTo, -5, wtx, false); }, "Invalid amount",
         false},
        {"amount and set fee above the balance",
         [&](CWalletTx& wtx) {
             // The amount equals the balance, so a set fee of 1 already puts the sum above it and
             // the request is turned down before a payment is built. In the first case no fee is
             // set, and the shortfall shows only once the payment turns out to need one. The fee
             // is put back at once so that the next case is not affected.
             nTransactionFee = 1;
             const std::string str = pwallet->SendMoneyToDestination(destTo, WHOLE_UNIT, wtx, false);
             nTransactionFee = 0;
             return str;
         },
         "Insufficient funds", false},
        {"fee accepted",
         [&](CWalletTx& wtx) {
             fAnswer = true;
             return pwallet->SendMoneyToDestination(destTo, WHOLE_UNIT / 2, wtx, true);
         },
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t nBefore = pwallet->mapWallet.size();
        CWalletTx wtx;
        EXPECT_EQ(c.send(wtx), c.strExpected);
        EXPECT_EQ(pwallet->mapWallet.size(), nBefore + (c.fCommitted ? 1 : 0));
        // wtxCoin refers to the wallet's own record, so a spent flag set by a commit is visible
        // here.
        EXPECT_EQ(wtxCoin.IsSpent(0), c.fCommitted);
    }
    // The handler ran for the declined and accepted cases and was given the minimum fee; had it
    // never run, the value would still be -1.
    EXPECT_EQ(nAsked, CTransaction::nMinTxFee);
}

TEST_F(PaymentTest, SendMoneyRefusesALockedWallet)
{
    // With enough money in the wallet, the lock is the only reason left for the refusal.
    pchain->Receive(NewScript(), {WHOLE_UNIT}, 6);
    // Encrypting leaves the wallet locked, as the next check confirms, so no separate lock call is
    // needed.
    ASSERT_TRUE(pwallet->EncryptWallet(SecurePassphrase("phrase")));
    ASSERT_TRUE(pwallet->IsLocked());
    CWalletTx wtx;
    DebugLogTail log;
    const std::string strText = "Error: Wallet locked, unable to create transaction!";
    EXPECT_EQ(pwallet->SendMoney(StrangerScript(10), WHOLE_UNIT / 2, wtx, false), strText);
    EXPECT_NE(log.Read().find("SendMoney() : " + strText), std::string::npos);
}

//
// Refused before anything is recorded
//

TEST_F(PaymentTest, NegativeAmountsAndAnEmptyListAreRefusedBeforeAnyCoinIsTouched)
{
    // Enough for any of the plain amounts below: 5 and -3 units add up to 2, which this coin could
    // pay. The refusal therefore has to come from looking at each amount and not just at the
    // total.
    CWalletTx& wtxCoin = pchain->Receive(NewScript(), {20 * WHOLE_UNIT}, 6);
    const size_t nRecorded = pwallet->mapWallet.size();
    const CScript script = StrangerScript(11);
    struct Case {
        const char* name;
        std::vector<std::pair<CScript, int64> > vecSend;
        const char* pszText;
    };
    // The last two rows concern the running total. Two times MAX_AMOUNT is more than can exist,
    // and the largest int64 plus 1 does not fit the type; both must end in the ordinary answer for
    // missing money and not in a total that wrapped to a negative number.
    const std::vector<Case> cases = {
        {"a negative amount after a larger one", {{script, 5 * WHOLE_UNIT}, {script, -3 * WHOLE_UNIT}},
         "Transaction amounts must be positive"},
        {"a negative amount first", {{script, -3 * WHOLE_UNIT}, {script, 5 * WHOLE_UNIT}},
         "Transaction amounts must be positive"},
        {"no amount at all", {}, "Transaction amounts must be positive"},
        {"a sum past every wallet", {{script, MAX_AMOUNT}, {script, MAX_AMOUNT}}, "Insufficient funds"},
        {"an amount past the range", {{script, std::numeric_limits<int64>::max()}, {script, 1}},
         "Insufficient funds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWalletTx wtx;
        CReserveKey reservekey(pwallet.get());
        int64 nFee = 0;
        std::string strFail;
        EXPECT_FALSE(pwallet->CreateTransaction(c.vecSend, wtx, reservekey, nFee, strFail));
        EXPECT_EQ(strFail, c.pszText);
        // No input, no spent flag, no new record and an empty pool: after a refusal the wallet is
        // as it was before the call.
        EXPECT_TRUE(wtx.vin.empty());
        EXPECT_FALSE(wtxCoin.IsSpent(0));
        EXPECT_EQ(pwallet->mapWallet.size(), nRecorded);
        EXPECT_EQ(mempool.size(), 0u);
    }
}

// Uses its own wallet instead of the fixture's, because it needs one that cannot supply a change
// key.
TEST(PaymentKeyTest, ChangeWithoutAKeyFailsBeforeSigningAndRecordsNothing)
{
    // There is no fixture to clear the shared node state, so the test does it itself, before and
    // after.
    ResetNodeState();
    // Without a file the pool stays empty, and there is no default key.
    CWallet wallet;
    TestWalletChain chain(wallet);
    // Priority enough to go free.
    CWalletTx& wtxCoin = chain.Receive(NewKeyScript(wallet), {100 * WHOLE_UNIT}, 30);
    const CScript scriptTo = StrangerScript(12);

    struct Case {
        const char* name;
        int64 nAmount;
        bool fBuilt;
    };
    // Paying 1 of 100 units leaves change and so needs a key, which the empty pool cannot give.
    // Paying all 100 at no fee leaves no change, so the missing key does not matter. Nothing is
    // committed, so one coin serves both cases.
    const std::vector<Case> cases = {
        {"change needed", WHOLE_UNIT, false},
        {"no change needed", 100 * WHOLE_UNIT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWalletTx wtx;
        CReserveKey reservekey(&wallet);
        int64 nFee = 0;
        std::string strFail;
        EXPECT_EQ(wallet.CreateTransaction(scriptTo, c.nAmount, wtx, reservekey, nFee, strFail), c.fBuilt);
        EXPECT_EQ(strFail, c.fBuilt ? "" : "Keypool ran out, please call keypoolrefill first");
        // Refused before any input went in, let alone was signed.
        EXPECT_EQ(wtx.vin.empty(), !c.fBuilt);
        // The only record is still the transaction that brought the coin, for the payment that was
        // built as well, since it was never committed.
        EXPECT_EQ(wallet.mapWallet.size(), 1u);
        EXPECT_FALSE(wtxCoin.IsSpent(0));
    }
    ResetNodeState();
}
