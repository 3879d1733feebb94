/*
 * Drives a real WalletModel over a test wallet through payments, balances, address checks,
 * encryption, coin listing, backups and notifications, and compares results, emitted signals and
 * wallet state. A case usually puts coins in with Fund, calls the model on the GUI thread, and
 * runs Drain before it reads anything that depends on a queued notice. Rows of a case table share
 * one wallet and model, so a row must undo what it changes or stand where its effect does no harm.
 * The last case adds a second thread that holds cs_main while it waits for the GUI. ModalAnswerer
 * declares Q_OBJECT in this source file, which is why the moc output is included at the end.
 */
#include "qt/walletmodel.h"

#include "chain/main.h"
#include "chain/mempool.h"
#include "qt/addresstablemodel.h"
#include "qt/guithreadlock.h"
#include "qt/guiutil.h"
#include "script/base58.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/wallet.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"
#include "wallet/coincontrol.h"
#include "wallet/db.h"

#include <QSignalSpy>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = boost::filesystem;

const int64 QMR = WHOLE_UNIT;

// Adds a comparable snapshot of the wallet and short helpers for destinations and encryption to
// the fixture. The disk and load variants below derive from it and change only how SetUp builds
// the wallet or the chain.
class WalletModelTest : public GUIWalletTest
{
protected:
    // What the wallet holds, to see that a refused payment changed none of it.
    struct WalletState {
        size_t nTransactions;
        size_t nPool;
        std::map<CDestination, std::string> book;

        bool operator==(const WalletState& other) const
        {
            return nTransactions == other.nTransactions && nPool == other.nPool && book == other.book;
        }
    };

    // The lock is held over all three reads, so they describe one moment. The book is copied, so
    // later changes to the wallet do not reach a snapshot. A change key that was taken and not
    // given back shows up as a smaller nPool.
    WalletState State()
    {
        LOCK(pwallet->cs_wallet);
        return WalletState{pwallet->mapWallet.size(), pwallet->GetKeyPoolSize(), pwallet->mapAddressBook};
    }

    CDestination Dest(const QString& address) { return CVantrelAddress(address.toStdString()).Get(); }

    // Leaves the wallet encrypted and locked, with the status signal already delivered by Drain. A
    // failed ASSERT in here returns from this helper only, and the calling case goes on.
    void Encrypt(const char* pszPhrase = "phrase one")
    {
        ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase(pszPhrase)));
        Drain();
    }
};

// Backups copy a file by its path, so these cases need the wallet on disk and not in the in-memory
// environment.
class WalletModelDiskTest : public WalletModelTest
{
protected:
    bool OnDisk() const override { return true; }
};

// Here pchain stays null. Fund and Send go through it, so a case of this class must not call them;
// its coins come from the imported blocks.
class WalletModelLoadTest : public WalletModelTest
{
protected:
    bool OnLoadChain() const override { return true; }
};

} // namespace

//
// Payments
//

TEST_F(WalletModelTest, SendCoinsDecidesEachStatusAtItsStep)
{
    Fund(0, {10 * QMR}, 6);
    struct Case {
        const char* name;
        QList<SendCoinsRecipient> recipients;
        int64 nFee;
        SendStatus status;
        qint64 fee;
    };
    // The rows fix the order of the checks. Within a recipient the address is judged before the
    // amount, and an earlier recipient's fault wins over a later one's. With 10 QMR in the wallet,
    // paying exactly 10 passes the plain balance check, and the chosen fee of 1000 then pushes it
    // over. Paying one unit less with no chosen fee still fails, as the one unit left cannot cover
    // nMinTxFee.
    const std::vector<Case> cases = {
        {"no recipients", {}, 0, SendOk, 0},
        {"bad address before its zero amount", {Recipient("1nonsense", 0)}, 0, SendBadAddress, 0},
        {"a zero amount before a bad address", {Recipient(Stranger(1), 0), Recipient("1nonsense", QMR)}, 0,
         SendBadAmount, 0},
        {"a negative amount", {Recipient(Stranger(1), -5)}, 0, SendBadAmount, 0},
        {"an address of the other network", {Recipient("mkHS9ne12qx9pS9VojpwU5xtRd4T7X7ZUt", QMR)}, 0,
         SendBadAddress, 0},
        {"the same address twice", {Recipient(Stranger(1), QMR), Recipient(Stranger(1), QMR)}, 0,
         SendRepeatedAddress, 0},
        {"more than the balance", {Recipient(Stranger(1), 10 * QMR + 1)}, 0, SendOverBalance, 0},
        {"the balance and a chosen fee", {Recipient(Stranger(1), 10 * QMR)}, 1000, SendOverBalanceWithFee, 1000},
        {"the balance, the fee the wallet needs", {Recipient(Stranger(1), 10 * QMR - 1)}, 0,
         SendOverBalanceWithFee, CTransaction::nMinTxFee},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nTransactionFee = c.nFee;
        // The snapshot is taken anew for each row, so a row that did change the wallet fails alone
        // and does not make the later ones fail.
        const WalletState before = State();
        const SendOutcome out = pmodel->sendCoins(c.recipients);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.fee, c.fee);
        // This holds for the empty list too: it gives SendOk but makes no transaction, so there is
        // no id to return.
        EXPECT_TRUE(out.txidHex.isEmpty());
        EXPECT_TRUE(vMessages.empty());
        // Each of these outcomes is settled before the user would be asked about a fee.
        EXPECT_TRUE(vFeesAsked.empty());
        EXPECT_TRUE(State() == before);
    }
}

TEST_F(WalletModelTest, ARecipientListSummingPastTheLargestAmountIsOverTheBalance)
{
    Fund(0, {10 * QMR}, 6);
    QList<SendCoinsRecipient> recipients;
    // Nine of these amounts make 8999999999999999991, which still fits a signed 64-bit integer;
    // the tenth brings the sum to 9999999999999999990, past the limit of 9223372036854775807. A
    // sum left to wrap would come out negative and look smaller than the balance.
    for (unsigned int i = 0; i < 10; i++)
        recipients.append(Recipient(Stranger(i), 999999999999999999LL));
    const WalletState before = State();
    EXPECT_EQ(pmodel->sendCoins(recipients).status, SendOverBalance);
    EXPECT_TRUE(State() == before);
}

TEST_F(WalletModelTest, CreationFailuresShowTheWalletsReasonOnce)
{
    const CDestination destChange = Dest(Stranger(99));
    struct Case {
        const char* name;
        bool fLocked;
        int nRecipients;
        std::string strReason;
    };
    // The locked row has to stay last: it encrypts the wallet that both rows share, and nothing
    // unlocks it again. In the first row the outputs alone take about 102000 bytes, at 34 bytes
    // for each of the 3000 key-hash outputs.
    const std::vector<Case> cases = {
        {"3000 recipients", false, 3000, "Transaction too large"},
        {"a locked wallet", true, 1, "Signing transaction failed"},
    };
    // Enough for 3000 payments of CENT_UNIT, so that the first row gets past the balance checks
    // and fails in creation.
    Fund(0, {200 * QMR}, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fLocked) {
            Encrypt();
            ASSERT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
        }
        // The count of one below is meant for each row, so the message of the row before has to
        // go.
        vMessages.clear();
        QList<SendCoinsRecipient> recipients;
        for (int i = 0; i < c.nRecipients; i++)
            recipients.append(Recipient(Stranger(i), CENT_UNIT));
        CCoinControl coinControl;
        coinControl.destChange = destChange;
        // Taken after Encrypt, so that whatever encryption does to the key pool is not counted
        // against the payment.
        const WalletState before = State();
        const SendOutcome out = pmodel->sendCoins(recipients, &coinControl);
        EXPECT_EQ(out.status, SendCreateFailed);
        ASSERT_EQ(vMessages.size(), 1u);
        EXPECT_EQ(vMessages[0].title, "Send Coins");
        EXPECT_EQ(vMessages[0].text.toStdString(), c.strReason);
        EXPECT_EQ(vMessages[0].style, (unsigned int)CClientUIInterface::STYLE_ERROR);
        EXPECT_TRUE(State() == before);
    }
}

TEST_F(WalletModelTest, ADeclinedFeeCommitsNothingAndReturnsTheChangeKey)
{
    Fund(0, {10 * QMR}, 6);
    fPayFee = false;
    // Paying 1 of 10 QMR leaves change, which needs a key from the pool. If the declined payment
    // kept that key, nPool would be one lower in the second snapshot.
    const WalletState before = State();
    const SendOutcome out = pmodel->sendCoins({Recipient(Stranger(1), QMR)});
    EXPECT_EQ(out.status, SendCancelled);
    EXPECT_EQ(vFeesAsked.size(), 1u);
    EXPECT_TRUE(State() == before);
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(WalletModelTest, APaymentReachesThePoolAndTheBookAsTheLabelsSay)
{
    Fund(0, {50 * QMR}, 6);
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookName(Dest(Stranger(2)), "same");
        pwallet->SetAddressBookName(Dest(Stranger(3)), "old");
        pwallet->SetAddressBookName(Dest(Stranger(4)), "old");
    }
    // The model's address table takes in the three entries before the payment starts. The recorder
    // is connected only after this point, so the signals of the setup are not in its list.
    Drain();
    const QList<SendCoinsRecipient> recipients = {
        Recipient(Stranger(1), QMR, "new"),   // absent: added
        Recipient(Stranger(2), QMR, "same"),  // equal: untouched
        Recipient(Stranger(3), QMR, "other"), // different: replaced
        Recipient(Stranger(4), QMR, ""),      // empty: replaced
    };
    TxSignalRecorder txSignals(*pwallet);
    std::vector<std::pair<std::string, ChangeType> > vBookSignals;
    // The slot runs inside the call that changes the book, so the list is complete when sendCoins
    // returns and no Drain is needed. The connection is declared after the vector that its slot
    // fills, and so it is cut before that vector is destroyed.
    boost::signals2::scoped_connection conn = pwallet->NotifyAddressBookChanged.connect(
        [&](CWallet*, const CDestination& dest, const std::string&, bool, ChangeType status) {
            vBookSignals.push_back(std::make_pair(CVantrelAddress(dest).ToString(), status));
        });
    const SendOutcome out = pmodel->sendCoins(recipients);
    ASSERT_EQ(out.status, SendOk);
    // A payment that went through leaves this field at zero; the fee the user was asked about is
    // found in vFeesAsked.
    EXPECT_EQ(out.fee, 0);
    uint256 hash;
    hash.SetHex(out.txidHex.toStdString());
    // A 256-bit hash is 32 bytes, which makes 64 hex digits.
    EXPECT_EQ(out.txidHex.size(), 64);
    EXPECT_TRUE(mempool.exists(hash));
    EXPECT_EQ(pwallet->mapWallet.count(hash), 1u);
    // The signals must come in the order of the recipients, as the vectors are compared element by
    // element. Stranger(2) gives none, since its label did not change.
    const std::vector<std::pair<std::string, ChangeType> > vExpected = {
        {Stranger(1).toStdString(), CT_NEW}, {Stranger(3).toStdString(), CT_UPDATED},
        {Stranger(4).toStdString(), CT_UPDATED}};
    EXPECT_EQ(vBookSignals, vExpected);
    LOCK(pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapAddressBook[Dest(Stranger(1))], "new");
    EXPECT_EQ(pwallet->mapAddressBook[Dest(Stranger(2))], "same");
    EXPECT_EQ(pwallet->mapAddressBook[Dest(Stranger(3))], "other");
    EXPECT_EQ(pwallet->mapAddressBook[Dest(Stranger(4))], "");
}

TEST_F(WalletModelTest, AnOutputThePoolSeesSpentAlreadyFailsTheCommitAndLeavesTheBook)
{
    CWalletTx& wtxCoin = Fund(0, {10 * QMR}, 6);
    // This rival spend goes into the pool and is not added to the wallet here, so the wallet can
    // still choose the coin. Creation succeeds, and the conflict comes out only when the payment
    // is committed.
    CTransaction txOther;
    txOther.vin.push_back(CTxIn(wtxCoin.GetHash(), 0));
    txOther.vout.push_back(CTxOut(9 * QMR, FixtureScript(1)));
    TestWalletChain::AddToPool(txOther);
    // Selecting the coin makes sure that the payment spends the very output the rival has taken.
    CCoinControl coinControl;
    coinControl.Select(COutPoint(wtxCoin.GetHash(), 0));
    // Only the book is compared, so the case makes no claim about the transaction count or the key
    // pool after a failed commit.
    const std::map<CDestination, std::string> bookBefore = State().book;
    const SendOutcome out = pmodel->sendCoins({Recipient(Stranger(1), QMR, "label")}, &coinControl);
    EXPECT_EQ(out.status, SendCommitFailed);
    EXPECT_TRUE(out.txidHex.isEmpty());
    EXPECT_TRUE(State().book == bookBefore);
}

TEST_F(WalletModelLoadTest, APaymentFromTheLoadedCoinsEntersThePoolAndTheBalanceFollows)
{
    // 300 coins of 3330000 units come to 999000000 units.
    const qint64 nCoins = 300 * 3330000LL;
    EXPECT_EQ(pmodel->getBalance(), nCoins);
    std::map<QString, std::vector<COutput> > mapCoins;
    pmodel->listCoins(mapCoins);
    // All the coins pay one key, so they form one group under its address.
    ASSERT_EQ(mapCoins.size(), 1u);
    EXPECT_EQ(mapCoins.begin()->first, FixtureAddress(0));
    EXPECT_EQ(mapCoins.begin()->second.size(), 300u);

    QSignalSpy spyCount(pmodel.get(), SIGNAL(numTransactionsChanged(int)));
    const SendOutcome out = pmodel->sendCoins({Recipient(Stranger(1), 5 * QMR, "five")});
    ASSERT_EQ(out.status, SendOk);
    uint256 hash;
    hash.SetHex(out.txidHex.toStdString());
    EXPECT_TRUE(mempool.exists(hash));
    EXPECT_EQ(vFeesAsked.size(), 1u);
    Drain();
    EXPECT_GE(spyCount.count(), 1);
    // The size check above is an EXPECT and does not stop the case, so an empty vector must not be
    // indexed here.
    const int64 nFee = vFeesAsked.empty() ? 0 : vFeesAsked[0];
    // The change may be counted as spendable or as unconfirmed; the sum of both is the same either
    // way, and only the payment and its fee are gone from it.
    EXPECT_EQ(pmodel->getBalance() + pmodel->getUnconfirmedBalance(), nCoins - 5 * QMR - nFee);
    // The label is readable only after Drain, because the address table follows the wallet through
    // a queued notice.
    EXPECT_EQ(pmodel->getAddressTableModel()->labelForAddress(Stranger(1)), "five");
}

//
// Balances
//

TEST_F(WalletModelTest, BalanceWithCoinControlLeavesOutLockedUnselectedAndSmallCoins)
{
    CWalletTx& wtx = Fund(0, {5 * QMR, 3 * QMR, 500}, 6);
    const uint256 hash = wtx.GetHash();
    EXPECT_EQ(pmodel->getBalance(), 8 * QMR + 500);
    struct Case {
        const char* name;
        std::vector<unsigned int> vSelected;
        std::vector<unsigned int> vLocked;
        int64 nMinInput;
        qint64 nBalance;
    };
    // The outputs are 0 with 5 QMR, 1 with 3 QMR and 2 with 500 units. A minimum of 1000 drops
    // output 2, and locking output 0 leaves 3 QMR + 500. As soon as something is selected only the
    // selection counts, and a lock still wins over it: 0 and 1 selected with 0 locked gives 3 QMR.
    const std::vector<Case> cases = {
        {"no selection, nothing locked", {}, {}, 0, 8 * QMR + 500},
        {"below -mininput", {}, {}, 1000, 8 * QMR},
        {"a locked coin", {}, {0}, 0, 3 * QMR + 500},
        {"an unselected coin", {1}, {}, 0, 3 * QMR},
        {"a selected but locked coin", {0, 1}, {0}, 0, 3 * QMR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nMinimumInputValue = c.nMinInput;
        CCoinControl coinControl;
        for (unsigned int n : c.vSelected)
            coinControl.Select(COutPoint(hash, n));
        for (unsigned int n : c.vLocked) {
            COutPoint out(hash, n);
            pmodel->lockCoin(out);
        }
        // A coin control is passed even when nothing is selected in it, so each row takes this
        // path and not the plain balance of the call without an argument.
        EXPECT_EQ(pmodel->getBalance(&coinControl), c.nBalance);
        // The rows share one model, and a lock left in place would lower the balance of the next
        // row.
        for (unsigned int n : c.vLocked) {
            EXPECT_TRUE(pmodel->isLockedCoin(hash, n));
            COutPoint out(hash, n);
            pmodel->unlockCoin(out);
        }
    }
}

TEST_F(WalletModelTest, BalancesAreSignalledWhenTheHeightMovesOrATransactionChanges)
{
    QSignalSpy spyBalance(pmodel.get(), SIGNAL(balanceChanged(qint64, qint64, qint64)));
    QSignalSpy spyCount(pmodel.get(), SIGNAL(numTransactionsChanged(int)));
    // Loaded without a notification: the poll alone could see it.
    CTransaction tx;
    tx.vin.push_back(CTxIn(RepeatedHash(0x51), 0));
    tx.vout.push_back(CTxOut(7 * QMR, FixtureScript(0)));
    pchain->Load({tx}, 3);
    // RemakeModel has already polled at this height, so this poll finds the height unchanged and
    // stops before it adds up any coins.
    pmodel->pollBalanceChanged();
    EXPECT_EQ(spyBalance.count(), 0) << "a balance computed while the height stood";

    const int nHeight = nBestHeight;
    // Moving the height by hand is enough to make the poll look at the wallet. The old value is
    // put back before the ASSERT, which could leave the case early with the global still changed.
    nBestHeight = nHeight + 1;
    pmodel->pollBalanceChanged();
    nBestHeight = nHeight;
    ASSERT_EQ(spyBalance.count(), 1);
    EXPECT_EQ(spyBalance[0][0].toLongLong(), 7 * QMR);

    // At depth 0 the coin is in the memory pool only, so it belongs in the second argument of
    // balanceChanged, the unconfirmed balance, which is read as [1][1] below.
    Fund(1, {2 * QMR}, 0);
    EXPECT_EQ(spyCount.count(), 0) << "handled before the call returned";
    Drain();
    ASSERT_EQ(spyBalance.count(), 2);
    EXPECT_EQ(spyBalance[1][1].toLongLong(), 2 * QMR);
    ASSERT_EQ(spyCount.count(), 1);
    // The first signal already says 2, because the transaction loaded earlier was never announced.
    EXPECT_EQ(spyCount[0][0].toInt(), 2);
    EXPECT_EQ(pmodel->getNumTransactions(), 2);
}

//
// Addresses
//

TEST_F(WalletModelTest, AddressesAreValidOnTheirOwnNetworkOnly)
{
    // The network flag decides the form of the text when ToString runs, so the main-network
    // strings have to be made before fTestNet is set. The same number 7 is used for all four, so
    // that they differ only in network and kind.
    const std::string strMainKey = CVantrelAddress(CKeyID(uint160(7))).ToString();
    const std::string strMainScript = CVantrelAddress(CScriptID(uint160(7))).ToString();
    fTestNet = true;
    const std::string strTestKey = CVantrelAddress(CKeyID(uint160(7))).ToString();
    const std::string strTestScript = CVantrelAddress(CScriptID(uint160(7))).ToString();
    struct Case {
        std::string strAddress;
        bool fMain;
        bool fTest;
    };
    std::string strBadChecksum = strMainKey;
    // The last character is replaced by a different one that is still a base58 digit, so the text
    // decodes and fails on its checksum, not on its alphabet.
    strBadChecksum[strBadChecksum.size() - 1] = strBadChecksum.back() == 'a' ? 'b' : 'a';
    const std::vector<Case> cases = {
        {strMainKey, true, false},  {strMainScript, true, false}, {strTestKey, false, true},
        {strTestScript, false, true}, {strBadChecksum, false, false}, {"", false, false},
        {"0OIl not base58", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strAddress);
        fTestNet = false;
        EXPECT_EQ(pmodel->validateAddress(QString::fromStdString(c.strAddress)), c.fMain);
        fTestNet = true;
        EXPECT_EQ(pmodel->validateAddress(QString::fromStdString(c.strAddress)), c.fTest);
    }
    // The flag is global and TearDown here does not reset it. The loop uses EXPECT, so a failing
    // row still gets to this line.
    fTestNet = false;
}

//
// Encryption
//

TEST_F(WalletModelTest, EncryptionUnlockingAndLockingSignalTheStatusTheyEndIn)
{
    QSignalSpy spy(pmodel.get(), SIGNAL(encryptionStatusChanged(int)));
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletPlain);
    // The model does not take encryption away: asking for false is refused, and the wallet stays
    // plain.
    EXPECT_FALSE(pmodel->setWalletEncrypted(false, SecurePassphrase("phrase one")));
    EXPECT_FALSE(pwallet->IsCrypted());
    EXPECT_FALSE(pmodel->setWalletLocked(false, SecurePassphrase("phrase one"))) << "a plain wallet unlocked";

    Encrypt();
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), (int)WalletLocked);
    // A wallet that is encrypted already cannot be encrypted a second time, whatever the phrase.
    EXPECT_FALSE(pmodel->setWalletEncrypted(true, SecurePassphrase("phrase two")));

    struct Step {
        const char* name;
        bool fLock;
        const char* pszPhrase;
        bool fResult;
        std::vector<int> vEmitted;
    };
    // Each step starts from the state the one before left. The first two fail and leave the wallet
    // locked, the third unlocks it, and the fourth is refused because there is nothing to unlock.
    // Locking is more lenient: on a locked wallet it returns true but emits nothing.
    const std::vector<Step> steps = {
        {"wrong phrase", false, "phrase two", false, {}},
        {"empty phrase", false, "", false, {}},
        {"right phrase", false, "phrase one", true, {WalletUnlocked}},
        {"unlocked again", false, "phrase one", false, {}},
        {"lock", true, "", true, {WalletLocked}},
        {"lock a locked wallet", true, "", true, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        spy.clear();
        EXPECT_EQ(pmodel->setWalletLocked(s.fLock, SecurePassphrase(s.pszPhrase)), s.fResult);
        // The status signal comes from a queued call, so the spy is empty until this has run.
        Drain();
        std::vector<int> vEmitted;
        for (const QList<QVariant>& args : spy)
            vEmitted.push_back(args[0].toInt());
        EXPECT_EQ(vEmitted, s.vEmitted);
    }

    // Both changes are read when their calls run: the state is as it was.
    spy.clear();
    // There must be no Drain between these two calls. With one, the unlocked status would be
    // emitted, then the locked one, and the spy would count two.
    ASSERT_TRUE(pmodel->setWalletLocked(false, SecurePassphrase("phrase one")));
    ASSERT_TRUE(pmodel->setWalletLocked(true));
    Drain();
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(WalletModelTest, ChangingThePassPhraseLocksAndOnlyTheNewPhraseUnlocks)
{
    Encrypt();
    // Unlocked first, so that the locked status after the failed change is the work of
    // changePassphrase and not a leftover of Encrypt.
    ASSERT_TRUE(pmodel->setWalletLocked(false, SecurePassphrase("phrase one")));
    EXPECT_FALSE(pmodel->changePassphrase(SecurePassphrase("wrong"), SecurePassphrase("phrase two")));
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
    // The change works from the locked state, as the old phrase is given along with the new one.
    // It does not leave the wallet unlocked.
    EXPECT_TRUE(pmodel->changePassphrase(SecurePassphrase("phrase one"), SecurePassphrase("phrase two")));
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
    EXPECT_FALSE(pmodel->setWalletLocked(false, SecurePassphrase("phrase one")));
    EXPECT_TRUE(pmodel->setWalletLocked(false, SecurePassphrase("phrase two")));
}

TEST_F(WalletModelTest, AnUnlockContextRelocksOnlyWhatItUnlockedAndOnlyInItsLastHolder)
{
    int nAsked = 0;
    {
        // Plain: nothing asked, nothing relocked.
        const WalletModel::UnlockContext ctx = pmodel->requestUnlock();
        EXPECT_TRUE(ctx.isValid());
    }
    // This handler counts the request and unlocks nothing, like a user who closes the dialog. The
    // context then finds the wallet still locked and is not valid.
    onRequireUnlock = [&] { nAsked++; };
    Encrypt();
    {
        // Declined.
        const WalletModel::UnlockContext ctx = pmodel->requestUnlock();
        EXPECT_FALSE(ctx.isValid());
        EXPECT_EQ(nAsked, 1);
    }
    // The unlock happens inside the signal, before requestUnlock returns, so the context it builds
    // is valid and has to lock the wallet again later.
    onRequireUnlock = [&] {
        nAsked++;
        EXPECT_TRUE(pmodel->setWalletLocked(false, SecurePassphrase("phrase one")));
    };
    {
        // Held by pointer so that the first holder can be destroyed while its copy lives on.
        std::unique_ptr<WalletModel::UnlockContext> pfirst(new WalletModel::UnlockContext(pmodel->requestUnlock()));
        EXPECT_TRUE(pfirst->isValid());
        EXPECT_EQ(nAsked, 2);
        {
            // Already unlocked: valid, not asked, not relocking.
            const WalletModel::UnlockContext inner = pmodel->requestUnlock();
            EXPECT_TRUE(inner.isValid());
            EXPECT_EQ(nAsked, 2);
        }
        EXPECT_EQ(pmodel->getEncryptionStatus(), WalletUnlocked);
        // The copy takes over the duty to relock. Destroying the first holder therefore changes
        // nothing, and the wallet is locked when this one leaves the scope. If both kept the duty,
        // a context handed on by value would lock the wallet under its receiver.
        const WalletModel::UnlockContext last(*pfirst);
        pfirst.reset();
        EXPECT_EQ(pmodel->getEncryptionStatus(), WalletUnlocked) << "the first holder relocked";
        EXPECT_TRUE(last.isValid());
    }
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
}

//
// Coin control
//

TEST_F(WalletModelTest, OutputsOfWalletTransactionsComeWithTheirDepthsForeignOnesAreSkipped)
{
    CWalletTx& wtxDeep = Fund(0, {QMR, 2 * QMR}, 6);
    CWalletTx& wtxPool = Fund(1, {3 * QMR}, 0);
    // Four outpoints are asked for and three come back: the unknown one is dropped without leaving
    // a gap, and the rest keep the order of the request, not that of the wallet.
    const std::vector<COutPoint> vOutpoints = {COutPoint(wtxPool.GetHash(), 0), COutPoint(RepeatedHash(0x77), 0),
                                               COutPoint(wtxDeep.GetHash(), 1), COutPoint(wtxDeep.GetHash(), 0)};
    std::vector<COutput> vOutputs;
    pmodel->getOutputs(vOutpoints, vOutputs);
    ASSERT_EQ(vOutputs.size(), 3u);
    // The addresses are compared: an output points at the wallet's own transaction, not at a copy
    // of it.
    EXPECT_EQ(vOutputs[0].pwtx, &wtxPool);
    EXPECT_EQ(vOutputs[0].nDepth, 0);
    EXPECT_EQ(vOutputs[1].pwtx, &wtxDeep);
    EXPECT_EQ(vOutputs[1].nOutIndex, 1);
    EXPECT_EQ(vOutputs[1].nDepth, 6);
    EXPECT_EQ(vOutputs[2].nOutIndex, 0);
}

TEST_F(WalletModelTest, CoinsAreGroupedByTheAddressThatPaidForTheirChange)
{
    CWalletTx& wtxCoin = Fund(0, {20 * QMR}, 6);
    // Each in a block of its own: a later transaction in the same block
    // would leave the branch of a copy made earlier behind.
    CWalletTx& wtxOther = Fund(1, {QMR, 2 * QMR}, 7);
    // Change of its own address: its first input is not the wallet's.
    const CScript scriptLoose = NewKeyScript(*pwallet);
    CWalletTx& wtxLoose = pchain->Receive(scriptLoose, {4 * QMR}, 8);
    CDestination destLoose;
    ASSERT_TRUE(ExtractDestination(scriptLoose, destLoose));

    // Two sends deep: the second spends the change of the first.
    uint256 hashChange;
    // Each payment sends 1 QMR away and the rest, less the fee, to a new change address. Grouping
    // has to follow that change through two transactions back to the 20 QMR coin of key 0.
    for (int nSend = 0; nSend < 2; nSend++) {
        SCOPED_TRACE(nSend);
        CCoinControl coinControl;
        if (nSend == 0) {
            coinControl.Select(COutPoint(wtxCoin.GetHash(), 0));
        } else {
            const CWalletTx& wtxPrev = pwallet->mapWallet[hashChange];
            // The place of the change among the outputs is not assumed, so it is looked up with
            // IsChange.
            for (unsigned int n = 0; n < wtxPrev.vout.size(); n++)
                if (pwallet->IsChange(wtxPrev.vout[n]))
                    coinControl.Select(COutPoint(hashChange, n));
            ASSERT_TRUE(coinControl.AnySelected());
        }
        const SendOutcome out = pmodel->sendCoins({Recipient(Stranger(nSend), QMR)}, &coinControl);
        ASSERT_EQ(out.status, SendOk);
        hashChange.SetHex(out.txidHex.toStdString());
        // Into a block, so that its change counts as confirmed.
        pchain->Confirm({pwallet->mapWallet[hashChange]}, 1);
    }
    COutPoint outLocked(wtxOther.GetHash(), 1);
    pmodel->lockCoin(outLocked);
    std::vector<COutPoint> vLocked;
    pmodel->listLockedCoins(vLocked);
    EXPECT_EQ(vLocked, std::vector<COutPoint>{outLocked});

    std::map<QString, std::vector<COutput> > mapCoins;
    pmodel->listCoins(mapCoins);
    std::map<QString, std::vector<std::pair<uint256, int> > > mapSeen;
    // COutput holds pointers, so the groups are rewritten as hash and index pairs that can be
    // compared with the expected map.
    for (const auto& group : mapCoins)
        for (const COutput& out : group.second)
            mapSeen[group.first].push_back(std::make_pair(out.pwtx->GetHash(), out.nOutIndex));
    const CWalletTx& wtxLast = pwallet->mapWallet[hashChange];
    int nChangeIndex = -1;
    for (unsigned int n = 0; n < wtxLast.vout.size(); n++)
        if (pwallet->IsChange(wtxLast.vout[n]))
            nChangeIndex = (int)n;
    ASSERT_NE(nChangeIndex, -1);
    // The 20 QMR coin and the first change are spent by now, so address 0 shows only the change of
    // the second payment. Neither of the two change addresses appears as a group of its own.
    const std::map<QString, std::vector<std::pair<uint256, int> > > mapExpected = {
        {FixtureAddress(0), {{hashChange, nChangeIndex}}},
        // The locked coin after the listed ones.
        {FixtureAddress(1), {{wtxOther.GetHash(), 0}, {wtxOther.GetHash(), 1}}},
        {QString::fromStdString(CVantrelAddress(destLoose).ToString()), {{wtxLoose.GetHash(), 0}}},
    };
    EXPECT_EQ(mapSeen, mapExpected);
}

//
// Backup
//

TEST_F(WalletModelDiskTest, ABackupHoldsTheWalletsRecordsAndBadTargetsGiveFalse)
{
    Fund(0, {QMR}, 6);
    const fs::path pathCopy = pathDataDir / "copy.dat";
    ASSERT_TRUE(pmodel->backupWallet(QString::fromStdString(pathCopy.string())));
    DetachWalletFile(strFile);
    // The records are compared and not the bytes, so two files may be laid out differently and
    // still match.
    EXPECT_EQ(DumpedRecords(pathCopy.string()), DumpedRecords(PathOf(strFile).string()));

    const fs::path pathLocked = pathDataDir / "locked";
    fs::create_directories(pathLocked);
    // The directory can be read and entered but not written, so creating a file in it fails for an
    // ordinary user.
    fs::permissions(pathLocked, fs::owner_read | fs::owner_exe);
    struct Case {
        const char* name;
        std::string strTarget;
    };
    // The second row uses the wallet file as if it were a directory, so its path cannot be opened.
    // The empty target is a row of its own, since it names neither a file nor a directory.
    std::vector<Case> cases = {
        {"the wallet file itself", PathOf(strFile).string()},
        {"a directory that is a file", (PathOf(strFile) / "copy.dat").string()},
        {"a missing directory", (pathDataDir / "missing" / "copy.dat").string()},
        {"no name", ""},
    };
    // The owner's missing write bit does not stop root.
    if (geteuid() != 0) {
        cases.push_back({"an unwritable directory", pathLocked.string()});
        cases.push_back({"a file in an unwritable directory", (pathLocked / "copy.dat").string()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(pmodel->backupWallet(QString::fromStdString(c.strTarget)));
    }
    // The write bit comes back first, so that the directory can be cleared whatever the checks
    // find in it.
    fs::permissions(pathLocked, fs::owner_all);
    // A refused backup must leave nothing behind, neither a partial file here nor the missing
    // directory created on the way.
    EXPECT_TRUE(fs::is_empty(pathLocked));
    EXPECT_FALSE(fs::exists(pathDataDir / "missing"));
    // The wallet is whole after the refused copy onto itself.
    DetachWalletFile(strFile);
    EXPECT_EQ(DumpedRecords(pathCopy.string()), DumpedRecords(PathOf(strFile).string()));
}

TEST_F(WalletModelDiskTest, ANameTheLocalEncodingCannotHoldIsRefused)
{
    QTextCodec* codecBefore = QTextCodec::codecForLocale();
    // The codec is a setting of the whole process. It is put back right after the call, before any
    // check that could end the case.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    // The characters before the extension lie beyond U+00FF, the last one ISO-8859-1 can hold.
    // Converted anyway, they would turn into substitutes, and the backup would land under another
    // name than the one chosen.
    const QString strName = QString::fromStdString(pathDataDir.string()) + QString::fromUtf8("/\xe9\x92\xb1\xe5\x8c\x85.dat");
    EXPECT_FALSE(pmodel->backupWallet(strName));
    QTextCodec::setCodecForLocale(codecBefore);
    std::vector<std::string> vFiles;
    for (fs::directory_iterator it(pathDataDir); it != fs::directory_iterator(); ++it)
        vFiles.push_back(it->path().filename().string());
    // Besides the wallet only the files of the database environment may be there, so a backup
    // under a mangled name would be caught. A call of rfind with position 0 tests whether the name
    // starts with the given text.
    for (const std::string& strFileName : vFiles)
        EXPECT_TRUE(strFileName == strFile || strFileName == "database" || strFileName == "db.log" ||
                    strFileName.rfind("__db.", 0) == 0 || strFileName.rfind("log.", 0) == 0)
            << strFileName;
}

//
// Notifications
//

TEST_F(WalletModelTest, HandlersLogAndQueueAndAGoneModelHearsNothing)
{
    DebugLogTail log;
    CWalletTx& wtx = Fund(0, {QMR}, 6);
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookName(FixtureKey(0).GetPubKey().GetID(), "mine");
    }
    ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase("phrase")));
    // The log is read before Drain: the handlers write their line at once, in the call that
    // changed the wallet, and leave only the work on the model to the queue.
    const std::string strLog = log.Read();
    EXPECT_NE(strLog.find("NotifyTransactionChanged " + wtx.GetHash().GetHex() + " status=0\n"), std::string::npos);
    EXPECT_NE(strLog.find("NotifyAddressBookChanged " + FixtureAddress(0).toStdString() + " mine isMine=1 status=0\n"),
              std::string::npos);
    EXPECT_NE(strLog.find("NotifyKeyStoreStatusChanged\n"), std::string::npos);
    EXPECT_EQ(pmodel->getAddressTableModel()->rowCount(), 0) << "handled before the call returned";
    Drain();
    EXPECT_EQ(pmodel->getAddressTableModel()->rowCount(), 1);

    // Queued from a node thread, then the model goes before the call runs.
    std::thread([&] { Fund(1, {QMR}, 0); }).join();
    // The join above makes sure that the notice is already queued when the model goes. Drain must
    // then drop that call and not run it on a destroyed object.
    pmodel.reset();
    Drain();
    // The model was the only listener on these signals, so a count of zero shows that it cut its
    // own connections.
    EXPECT_EQ(pwallet->NotifyTransactionChanged.num_slots(), 0u);
    EXPECT_EQ(pwallet->NotifyAddressBookChanged.num_slots(), 0u);
    EXPECT_EQ(pwallet->NotifyKeyStoreStatusChanged.num_slots(), 0u);
    // One more notice with no model alive; the case passes here by getting through it.
    Fund(1, {QMR}, 1);
    Drain();
}

//
// cs_main held by a node thread that waits for the GUI
//

namespace {

// Shows the GUI's answer to a modal message, as the entry's bridge does.
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    std::atomic<int> nShown{0};

public Q_SLOTS:
    // The answer is written through a pointer to a local variable of the asking thread, so that
    // thread has to stay blocked until this slot has returned.
    void message(const QString&, const QString&, unsigned int, bool* ret)
    {
        nShown++;
        *ret = true;
    }
};

// Ends the process when the case hangs: a bounded wait that fails it.
class Watchdog
{
public:
    explicit Watchdog(int nSeconds)
        : thread([this, nSeconds] {
              if (!WaitFor([this] { return fDone.load(); }, nSeconds)) {
                  std::cerr << "hung: the GUI thread and the node thread wait for each other" << std::endl;
                  // Ends the process without destructors or exit handlers, which could themselves
                  // wait for the threads that hang.
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        // Set before the join, so that the wait ends early; otherwise each passing case would last
        // the full number of seconds.
        fDone = true;
        thread.join();
    }

private:
    // Declared before the thread on purpose: members are built in this order, and the thread reads
    // the flag as soon as it starts.
    std::atomic<bool> fDone{false};
    std::thread thread;
};

} // namespace

TEST_F(WalletModelTest, ANodeThreadHoldingTheChainLockWhileItAsksTheGUIDoesNotHangAPayment)
{
    Fund(0, {10 * QMR}, 6);
    ModalAnswerer answerer;
    // This slot runs on the node thread, which owns cs_main at that time. It hands the question to
    // answerer, which lives on the GUI thread, and waits there for the answer.
    boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& message, const std::string& caption, unsigned int style) {
            bool ret = false;
            QMetaObject::invokeMethod(&answerer, "message", GUIUtil::blockingGUIThreadConnection(),
                                      Q_ARG(QString, QString::fromStdString(caption)),
                                      Q_ARG(QString, QString::fromStdString(message)), Q_ARG(unsigned int, style),
                                      Q_ARG(bool*, &ret));
            return ret;
        });
    // Qt has to know the pointer type by name before it can carry it as an argument from one
    // thread to another.
    qRegisterMetaType<bool*>("bool*");
    Watchdog watchdog(60);

    struct Case {
        const char* name;
        std::function<void()> run;
    };
    SendOutcome out;
    const std::vector<Case> cases = {
        {"a payment",
         [&] { out = pmodel->sendCoins({Recipient(Stranger(1), QMR)}); }},
        {"the balance poll",
         [&] {
             QSignalSpy spy(pmodel.get(), SIGNAL(balanceChanged(qint64, qint64, qint64)));
             const int nHeight = nBestHeight;
             // The moved height makes the poll compute the balance, which is the part that needs
             // the chain lock.
             nBestHeight = nHeight + 1;
             pmodel->pollBalanceChanged();
             nBestHeight = nHeight;
             EXPECT_EQ(spy.count(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int nBusyBefore = GUIThreadLock::BusyCount();
        std::atomic<bool> fHolding(false);
        // A plain bool is enough: the node thread writes it, and it is read only after the join.
        bool fAnswer = false;
        std::thread node([&] {
            LOCK(cs_main);
            // Set once the lock is held, so the wait below cannot end while cs_main is still free.
            fHolding = true;
            fAnswer = uiInterface.ThreadSafeMessageBox("clock", "Warning", CClientUIInterface::STYLE_WARNING);
        });
        ASSERT_TRUE(WaitFor([&] { return fHolding.load(); }));
        // The GUI thread now needs the lock that the node thread keeps until its message is
        // answered. The call can finish only if it goes on serving such messages while it waits.
        c.run();
        node.join();
        EXPECT_TRUE(fAnswer);
        // A grown count tells that this row did meet a busy lock. Without it, a row in which the
        // two threads never crossed would pass as well.
        EXPECT_GT(GUIThreadLock::BusyCount(), nBusyBefore);
    }
    EXPECT_EQ(out.status, SendOk);
    // One message for each of the two rows.
    EXPECT_EQ(answerer.nShown, 2);
}

#include "walletmodel_tests.moc"
