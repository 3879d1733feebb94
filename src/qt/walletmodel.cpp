/*
 * Stands between a core wallet and the windows: it reads balances and states, reports changes as
 * signals and carries out commands such as sending. A core notice, raised on whatever thread, goes
 * through CoreLink and a queued call to an update slot, which passes it to a table or compares
 * fresh values with cached ones before it emits. A timer has the balances checked when the block
 * height moves. Where both locks are needed, cs_main is taken before cs_wallet. Unlocking for one
 * task goes through requestUnlock, whose UnlockContext locks the wallet again at its end.
 */
#include "qt/walletmodel.h"

#include "chain/main.h"
#include "chain/miner.h"
#include "primitives/transaction.h"
#include "qt/addresstablemodel.h"
#include "qt/guithreadlock.h"
#include "qt/transactiontablemodel.h"
#include "script/base58.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <QMetaObject>
#include <QSet>
#include <QTimer>

#include <mutex>

namespace {

// Most of the cost is avoided when the height stands still: such a tick ends after one comparison.
const int POLL_INTERVAL_MILLIS = 250;

// The core's handlers: on any thread, they only log and queue.
void NotifyKeyStoreStatusChanged(WalletModel* walletmodel, CCryptoKeyStore* /*wallet*/)
{
    OutputDebugStringF("NotifyKeyStoreStatusChanged\n");
    // Queued, the slot runs in the model's thread and not in the notifying one. The slot is looked
    // up by its name at run time, so renaming it breaks this call without a compile error.
    QMetaObject::invokeMethod(walletmodel, "updateStatus", Qt::QueuedConnection);
}

void NotifyAddressBookChanged(WalletModel* walletmodel, CWallet* /*wallet*/, const CDestination& address,
                              const std::string& label, bool isMine, ChangeType status)
{
    // Queued arguments are copied through Qt's type system, so the core's types travel as QString
    // and int.
    const std::string strAddress = CVantrelAddress(address).ToString();
    OutputDebugStringF("NotifyAddressBookChanged %s %s isMine=%i status=%i\n", strAddress.c_str(), label.c_str(),
                       isMine ? 1 : 0, (int)status);
    QMetaObject::invokeMethod(walletmodel, "updateAddressBook", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(strAddress)),
                              Q_ARG(QString, QString::fromStdString(label)), Q_ARG(bool, isMine),
                              Q_ARG(int, (int)status));
}

void NotifyTransactionChanged(WalletModel* walletmodel, CWallet* /*wallet*/, const uint256& hash, ChangeType status)
{
    OutputDebugStringF("NotifyTransactionChanged %s status=%i\n", hash.GetHex().c_str(), (int)status);
    QMetaObject::invokeMethod(walletmodel, "updateTransaction", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(hash.GetHex())), Q_ARG(int, (int)status));
}

} // namespace

// Shared by the model and its three signal handlers. Each handler owns a share, so the mutex and
// the pointer outlive the model for a handler that is still running.
struct WalletModel::CoreLink {
    // A handler holds it from the null check until its call is queued, so model cannot be cleared
    // in between.
    std::mutex mutex;
    // Null once the model is going.
    WalletModel* model;
    boost::signals2::connection connKeyStore;
    boost::signals2::connection connAddressBook;
    boost::signals2::connection connTransaction;

    explicit CoreLink(WalletModel* modelIn) : model(modelIn) {}
};

WalletModel::WalletModel(CWallet* walletIn, OptionsModel* optionsModelIn, QObject* parent)
    : QObject(parent), wallet(walletIn), optionsModel(optionsModelIn), addressTableModel(nullptr),
      transactionTableModel(nullptr), cachedBalance(0), cachedUnconfirmedBalance(0), cachedImmatureBalance(0),
      cachedNumTransactions(0), cachedEncryptionStatus(WalletPlain), cachedNumBlocks(0), pollTimer(nullptr),
      fCheckingBalance(false), fBalanceRecheck(false), link(std::make_shared<CoreLink>(this))
{
    addressTableModel = new AddressTableModel(wallet, this);
    // Loads every wallet transaction; its labels come from the address table.
    transactionTableModel = new TransactionTableModel(wallet, this);

    pollTimer = new QTimer(this);
    connect(pollTimer, SIGNAL(timeout()), this, SLOT(pollBalanceChanged()));
    // cachedNumBlocks starts at 0, so the first tick at another height computes the balances.
    pollTimer->start(POLL_INTERVAL_MILLIS);

    // Last, so that the tables exist before a handler can queue work for them.
    subscribeToCoreSignals();
}

WalletModel::~WalletModel()
{
    // Has to come before the members and the QObject base go, since a running handler still
    // reaches this object through link.
    unsubscribeFromCoreSignals();
}

qint64 WalletModel::getBalance(const CCoinControl* coinControl) const
{
    GUIThreadLock lockMain(cs_main);
    LOCK(wallet->cs_wallet);
    // Without coin control the wallet's own balance counts; with it, the sum of the outputs that
    // AvailableCoins yields for that selection.
    if (coinControl == nullptr)
        return wallet->GetBalance();
    std::vector<COutput> vCoins;
    wallet->AvailableCoins(vCoins, true, coinControl);
    qint64 nBalance = 0;
    for (const COutput& out : vCoins)
        nBalance += out.pwtx->vout[out.nOutIndex].nValue;
    return nBalance;
}

qint64 WalletModel::getUnconfirmedBalance() const
{
    GUIThreadLock lockMain(cs_main);
    LOCK(wallet->cs_wallet);
    return wallet->GetUnconfirmedBalance();
}

qint64 WalletModel::getImmatureBalance() const
{
    GUIThreadLock lockMain(cs_main);
    LOCK(wallet->cs_wallet);
    return wallet->GetImmatureBalance();
}

int WalletModel::getNumTransactions() const
{
    LOCK(wallet->cs_wallet);
    return (int)wallet->mapWallet.size();
}

void WalletModel::pollBalanceChanged()
{
    // Read once, so the height compared is the height remembered. Any difference counts, a drop as
    // well as a rise: depth alone can move the sums without a transaction notice.
    const int nHeight = nBestHeight;
    if (nHeight == cachedNumBlocks)
        return;
    cachedNumBlocks = nHeight;
    checkBalanceChanged();
}

void WalletModel::checkBalanceChanged()
{
    // A call that comes in while a check is running, for instance from a slot of balanceChanged,
    // does not nest. It leaves a mark and the running check goes round again, so an older result
    // is never announced after a newer one.
    if (fCheckingBalance) {
        fBalanceRecheck = true;
        return;
    }
    fCheckingBalance = true;
    do {
        // Cleared before the sums are read, so a request that arrives during the reading or the
        // signal still causes another round.
        fBalanceRecheck = false;
        qint64 newBalance, newUnconfirmed, newImmature;
        {
            // One wait for all three sums.
            GUIThreadLock lockMain(cs_main);
            newBalance = getBalance();
            newUnconfirmed = getUnconfirmedBalance();
            newImmature = getImmatureBalance();
        }
        // The lock taken for the sums is released by now, and one changed sum is enough to
        // announce all three: from 100, 0, 0 to 100, 5, 0 gives one signal.
        if (newBalance != cachedBalance || newUnconfirmed != cachedUnconfirmedBalance ||
            newImmature != cachedImmatureBalance) {
            // Stored before the signal, so whoever reacts to it finds the caches already up to
            // date.
            cachedBalance = newBalance;
            cachedUnconfirmedBalance = newUnconfirmed;
            cachedImmatureBalance = newImmature;
            Q_EMIT balanceChanged(newBalance, newUnconfirmed, newImmature);
        }
    } while (fBalanceRecheck);
    fCheckingBalance = false;
}

void WalletModel::updateTransaction(const QString& hash, int status)
{
    // The transaction table hears of it first.
    if (transactionTableModel)
        transactionTableModel->updateTransaction(hash, status);
    checkBalanceChanged();

    // A change to a known transaction leaves the count alone, and then no count signal goes out.
    const int newNumTransactions = getNumTransactions();
    if (newNumTransactions != cachedNumTransactions) {
        cachedNumTransactions = newNumTransactions;
        Q_EMIT numTransactionsChanged(newNumTransactions);
    }
}

void WalletModel::updateAddressBook(const QString& address, const QString& label, bool isMine, int status)
{
    if (addressTableModel != nullptr)
        addressTableModel->updateEntry(address, label, isMine, status);
}

void WalletModel::updateStatus()
{
    // The state is read when the slot runs, not when the notice was raised. A lock and unlock that
    // both happened meanwhile show as no change.
    const EncryptionState newEncryptionStatus = getEncryptionStatus();
    if (newEncryptionStatus != cachedEncryptionStatus) {
        cachedEncryptionStatus = newEncryptionStatus;
        Q_EMIT encryptionStatusChanged(newEncryptionStatus);
    }
}

EncryptionState WalletModel::getEncryptionStatus() const
{
    if (!wallet->IsCrypted())
        return WalletPlain;
    return wallet->IsLocked() ? WalletLocked : WalletUnlocked;
}

bool WalletModel::setWalletEncrypted(bool encrypted, const SecurePassphrase& passphrase)
{
    // Going back to a plain wallet is refused without touching the wallet.
    if (!encrypted)
        return false;
    return wallet->EncryptWallet(passphrase);
}

bool WalletModel::setWalletLocked(bool locked, const SecurePassphrase& passphrase)
{
    // The passphrase matters for unlocking alone; UnlockContext leaves it out when it locks.
    if (locked)
        return wallet->Lock();
    return wallet->Unlock(passphrase);
}

bool WalletModel::changePassphrase(const SecurePassphrase& oldPassphrase, const SecurePassphrase& newPassphrase)
{
    // Held over both steps, so no other holder of cs_wallet comes between the locking and the
    // change.
    LOCK(wallet->cs_wallet);
    wallet->Lock();
    return wallet->ChangeWalletPassphrase(oldPassphrase, newPassphrase);
}

bool WalletModel::backupWallet(const QString& filename)
{
    // A character the local encoding lacks would turn into another and the
    // copy would go to a file of another name.
    const QByteArray bytes = filename.toLocal8Bit();
    // Where the local encoding is Latin-1, a Greek letter does not survive the round trip, and the
    // call returns false before anything is written.
    if (QString::fromLocal8Bit(bytes) != filename)
        return false;
    return BackupWallet(*wallet, std::string(bytes.constData(), bytes.size()));
}

bool WalletModel::getPubKey(const CKeyID& keyId, CPubKey& pubKey) const
{
    return wallet->GetPubKey(keyId, pubKey);
}

bool WalletModel::validateAddress(const QString& address)
{
    CVantrelAddress addressParsed(address.toStdString());
    return addressParsed.IsValid();
}

bool WalletModel::isLockedCoin(uint256 hash, unsigned int n) const
{
    return wallet->IsLockedCoin(hash, n);
}

void WalletModel::lockCoin(COutPoint& output)
{
    wallet->LockCoin(output);
}

void WalletModel::unlockCoin(COutPoint& output)
{
    wallet->UnlockCoin(output);
}

void WalletModel::listLockedCoins(std::vector<COutPoint>& outputs)
{
    wallet->ListLockedCoins(outputs);
}

void WalletModel::getOutputs(const std::vector<COutPoint>& outpoints, std::vector<COutput>& outputs)
{
    GUIThreadLock lockMain(cs_main);
    LOCK(wallet->cs_wallet);
    // Results are appended, and unknown transactions are skipped, so positions in outputs need not
    // match those in outpoints.
    for (const COutPoint& outpoint : outpoints) {
        std::map<uint256, CWalletTx>::const_iterator it = wallet->mapWallet.find(outpoint.txid);
        if (it == wallet->mapWallet.end())
            continue;
        // The output points into mapWallet. Adding other transactions does not move the entry, but
        // erasing it leaves the pointer dangling.
        outputs.push_back(COutput(&it->second, (int)outpoint.n, it->second.GetDepthInMainChain()));
    }
}

void WalletModel::listCoins(std::map<QString, std::vector<COutput> >& mapCoins) const
{
    GUIThreadLock lockMain(cs_main);
    LOCK(wallet->cs_wallet);
    std::vector<COutput> vCoins;
    wallet->AvailableCoins(vCoins, true, nullptr);

    // Locked outputs are fetched separately and added, so that the listing shows them beside the
    // available ones.
    std::vector<COutPoint> vLockedCoins;
    wallet->ListLockedCoins(vLockedCoins);
    for (const COutPoint& outpoint : vLockedCoins) {
        std::map<uint256, CWalletTx>::const_iterator it = wallet->mapWallet.find(outpoint.txid);
        if (it == wallet->mapWallet.end())
            continue;
        vCoins.push_back(COutput(&it->second, (int)outpoint.n, it->second.GetDepthInMainChain()));
    }

    for (const COutput& out : vCoins) {
        // These two walk back through the ancestors while out stays the coin that is listed. If a
        // coin at address A pays someone and leaves change at C, the change is filed under A. Only
        // the first input is followed.
        const CWalletTx* pwtx = out.pwtx;
        int nIndex = out.nOutIndex;
        // Change goes back to the output that paid for it, however deep.
        while (wallet->IsChange(pwtx->vout[nIndex]) && !pwtx->vin.empty() && wallet->IsMine(pwtx->vin[0])) {
            std::map<uint256, CWalletTx>::const_iterator it = wallet->mapWallet.find(pwtx->vin[0].prevout.txid);
            // With the parent not in the wallet the walk stops, and the coin is filed under the
            // last output reached.
            if (it == wallet->mapWallet.end())
                break;
            // Must be read before pwtx moves on, since it comes from the current transaction's
            // input.
            nIndex = (int)pwtx->vin[0].prevout.n;
            pwtx = &it->second;
        }
        CDestination address;
        // An output whose script yields no destination is left out of the map.
        if (!ExtractDestination(pwtx->vout[nIndex].scriptPubKey, address))
            continue;
        mapCoins[QString::fromStdString(CVantrelAddress(address).ToString())].push_back(out);
    }
}

// Runs f on the calling thread under both locks, so several reads in it see one state of chain and
// wallet. The locks are released on leaving the scope, also when f throws.
void WalletModel::runWithWalletLocked(const std::function<void()>& f) const
{
    GUIThreadLock lockMain(cs_main);
    LOCK(wallet->cs_wallet);
    f();
}

// Checks the request cheaply first, then builds the transaction, asks about the fee and commits.
// Until CommitTransaction each return leaves the payment unsent, and the outcome names the first
// check that failed. Labels are saved after a successful commit only.
SendOutcome WalletModel::sendCoins(const QList<SendCoinsRecipient>& recipients, const CCoinControl* coinControl)
{
    if (recipients.empty())
        return SendOutcome(SendOk);

    // Summed without wrapping: past MAX_AMOUNT the total stands just above
    // it, which no balance reaches.
    qint64 total = 0;
    QSet<QString> setAddress;
    for (const SendCoinsRecipient& rcp : recipients) {
        if (!validateAddress(rcp.address))
            return SendOutcome(SendBadAddress);
        setAddress.insert(rcp.address);
        if (rcp.amount <= 0)
            return SendOutcome(SendBadAmount);
        // Amounts are positive here and total never exceeds MAX_AMOUNT + 1, so the right side is
        // never negative. With total at MAX_AMOUNT - 2, an amount of 5 exceeds the 3 left and
        // total is set to the cap.
        if (rcp.amount > MAX_AMOUNT + 1 - total)
            total = MAX_AMOUNT + 1;
        else
            total += rcp.amount;
    }
    // The set drops repeats: recipients A, B, A leave two entries against three recipients.
    if (setAddress.size() != recipients.size())
        return SendOutcome(SendRepeatedAddress);

    const qint64 nBalance = getBalance(coinControl);
    if (total > nBalance)
        return SendOutcome(SendOverBalance);
    // Copied once, so the fee that is compared is also the fee that is reported.
    const qint64 nFeeChosen = nTransactionFee;
    // The difference is not negative after the check above, and no sum can overflow. Balance 100
    // and total 95 leave 5, so a fee of 10 fails.
    if (nFeeChosen > nBalance - total)
        return SendOutcome(SendOverBalanceWithFee, nFeeChosen);

    QString txidHex;
    {
        // Held from building to committing, the fee question included, so no other holder of these
        // locks spends the chosen inputs in between.
        GUIThreadLock lockMain(cs_main);
        LOCK(wallet->cs_wallet);

        std::vector<std::pair<CScript, int64> > vecSend;
        vecSend.reserve(recipients.size());
        for (const SendCoinsRecipient& rcp : recipients) {
            CScript scriptPubKey;
            scriptPubKey.SetDestination(CVantrelAddress(rcp.address.toStdString()).Get());
            vecSend.push_back(std::make_pair(scriptPubKey, (int64)rcp.amount));
        }

        CWalletTx wtx;
        // Serves both CreateTransaction and CommitTransaction, so it has to live until the commit.
        CReserveKey keyChange(wallet);
        int64 nFeeRequired = 0;
        std::string strFailReason;
        if (!wallet->CreateTransaction(vecSend, wtx, keyChange, nFeeRequired, strFailReason, coinControl)) {
            // Tells a shortage caused by the fee from other failures. The fee starts at 0, so a
            // failure that sets none never passes for a shortage.
            if (nFeeRequired > nBalance - total)
                return SendOutcome(SendOverBalanceWithFee, nFeeRequired);
            Q_EMIT message(tr("Send Coins"), QString::fromStdString(strFailReason), CClientUIInterface::STYLE_ERROR);
            return SendOutcome(SendCreateFailed);
        }

        // Without anyone to ask the fee is not paid.
        if (uiInterface.ThreadSafeAskFee.empty() || !uiInterface.ThreadSafeAskFee(nFeeRequired))
            return SendOutcome(SendCancelled);

        if (!wallet->CommitTransaction(wtx, keyChange))
            return SendOutcome(SendCommitFailed);
        txidHex = QString::fromStdString(wtx.GetHash().GetHex());
    }

    for (const SendCoinsRecipient& rcp : recipients) {
        const std::string strLabel = rcp.label.toStdString();
        const CDestination dest = CVantrelAddress(rcp.address.toStdString()).Get();
        LOCK(wallet->cs_wallet);
        std::map<CDestination, std::string>::const_iterator mi = wallet->mapAddressBook.find(dest);
        // An entry that already has this label is not written again.
        if (mi == wallet->mapAddressBook.end() || mi->second != strLabel)
            wallet->SetAddressBookName(dest, strLabel);
    }

    return SendOutcome(SendOk, 0, txidHex);
}

// The state is read again right after the signal, so whoever answers requireUnlock must be
// finished when the emit returns. Locked and then unlocked gives valid with relock; still locked
// gives invalid; plain or already unlocked gives valid without relock. The caller keeps the
// context alive for as long as it needs the keys.
WalletModel::UnlockContext WalletModel::requestUnlock()
{
    const bool fWasLocked = getEncryptionStatus() == WalletLocked;
    if (fWasLocked)
        Q_EMIT requireUnlock();
    const bool fValid = getEncryptionStatus() != WalletLocked;
    return UnlockContext(this, fValid, fWasLocked);
}

WalletModel::UnlockContext::UnlockContext(WalletModel* walletIn, bool validIn, bool relockIn)
    : wallet(walletIn), valid(validIn), relock(relockIn)
{
}

WalletModel::UnlockContext::~UnlockContext()
{
    // A wallet that was open before the request stays open, and a failed request has nothing to
    // undo.
    if (valid && relock)
        wallet->setWalletLocked(true);
}

WalletModel::UnlockContext::UnlockContext(const UnlockContext& obj)
{
    CopyFrom(obj);
}

WalletModel::UnlockContext& WalletModel::UnlockContext::operator=(const UnlockContext& rhs)
{
    // Assigning to itself would otherwise lock the wallet at once and drop the duty to relock.
    if (this != &rhs) {
        // What this one held ends here.
        if (valid && relock)
            wallet->setWalletLocked(true);
        CopyFrom(rhs);
    }
    return *this;
}

void WalletModel::UnlockContext::CopyFrom(const UnlockContext& rhs)
{
    wallet = rhs.wallet;
    valid = rhs.valid;
    relock = rhs.relock;
    // The duty moves to the new copy, which is why the source changes although it is const. If
    // both kept it, the first one destroyed would lock the wallet while the other is still in use.
    rhs.relock = false;
}

void WalletModel::subscribeToCoreSignals()
{
    // The lambdas capture this pointer by value and not the model itself, which they reach through
    // the link under its mutex.
    std::shared_ptr<CoreLink> l = link;
    l->connKeyStore = wallet->NotifyKeyStoreStatusChanged.connect([l](CCryptoKeyStore* store) {
        std::lock_guard<std::mutex> lock(l->mutex);
        if (l->model != nullptr)
            NotifyKeyStoreStatusChanged(l->model, store);
    });
    l->connAddressBook = wallet->NotifyAddressBookChanged.connect(
        [l](CWallet* w, const CDestination& address, const std::string& label, bool isMine, ChangeType status) {
            std::lock_guard<std::mutex> lock(l->mutex);
            if (l->model != nullptr)
                NotifyAddressBookChanged(l->model, w, address, label, isMine, status);
        });
    l->connTransaction =
        wallet->NotifyTransactionChanged.connect([l](CWallet* w, const uint256& hash, ChangeType status) {
            std::lock_guard<std::mutex> lock(l->mutex);
            if (l->model != nullptr)
                NotifyTransactionChanged(l->model, w, hash, status);
        });
}

void WalletModel::unsubscribeFromCoreSignals()
{
    {
        // Waits for a handler that is queueing a call right now; the
        // object's destruction then drops what it queued.
        std::lock_guard<std::mutex> lock(link->mutex);
        link->model = nullptr;
    }
    // Disconnecting does not wait for a handler that is already running, so the pointer is cleared
    // first; such a handler then finds null and queues nothing.
    link->connKeyStore.disconnect();
    link->connAddressBook.disconnect();
    link->connTransaction.disconnect();
}
