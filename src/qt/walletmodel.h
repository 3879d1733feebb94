// The desktop program's one door to the wallet: balances and their change
// signals, the encryption state, locking, unlocking, encrypting and the
// pass-phrase change, backups, address validation, payments, the coin-lock
// set and the output lists of coin control. It owns the address table
// model (and the transaction table model, once there is one) as Qt
// children; the wallet and the options model are not owned.
//
// GUI thread only, except the core's handlers, which run on whatever
// thread changed the wallet, write a log line and queue a slot call; a
// notification raised on the GUI thread is queued too, so its slot runs
// after the current operation returned. Whatever reads chain state
// (balances, the output lists, a payment) holds cs_main, taken through
// GUIThreadLock, and then cs_wallet, the order the whole node keeps.
#ifndef QUILLMARK_QT_WALLETMODEL_H
#define QUILLMARK_QT_WALLETMODEL_H

#include "qt/sendcoinsrecipient.h"
#include "support/allocators.h"
#include "support/compat.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class AddressTableModel;
class CCoinControl;
class CKeyID;
class COutPoint;
class COutput;
class CPubKey;
class CWallet;
class OptionsModel;
class QTimer;
class TransactionTableModel;
class uint256;

enum EncryptionState {
    WalletPlain = 0,    // not encrypted
    WalletLocked = 1,   // encrypted, no master key in memory
    WalletUnlocked = 2, // encrypted, master key in memory
};

enum SendStatus {
    SendOk = 0, // sent, or nothing to send
    SendBadAmount = 1,
    SendBadAddress = 2,
    SendOverBalance = 3,
    SendOverBalanceWithFee = 4, // fee carries the fee that did not fit
    SendRepeatedAddress = 5,
    SendCreateFailed = 6, // the wallet's reason was shown
    SendCommitFailed = 7,
    SendCancelled = 8, // the fee was declined
};

struct SendOutcome {
    SendStatus status;
    // With SendOverBalanceWithFee; else 0.
    qint64 fee;
    // 64 hex digits after a commit; else empty.
    QString txidHex;

    SendOutcome(SendStatus statusIn = SendOk, qint64 feeIn = 0, const QString& txidHexIn = QString())
        : status(statusIn), fee(feeIn), txidHex(txidHexIn)
    {
    }
};

class WalletModel : public QObject
{
    Q_OBJECT

public:
    WalletModel(CWallet* wallet, OptionsModel* optionsModel, QObject* parent = nullptr);
    // Unsubscribes: no notification reaches the model once it is gone.
    ~WalletModel() override;

    OptionsModel* getOptionsModel() const { return optionsModel; }
    AddressTableModel* getAddressTableModel() const { return addressTableModel; }
    // Null until there is a transaction table.
    TransactionTableModel* getTransactionTableModel() const { return transactionTableModel; }

    // With a coin control: what its spendable outputs are worth (locked,
    // unselected and too small outputs left out).
    qint64 getBalance(const CCoinControl* coinControl = nullptr) const;
    qint64 getUnconfirmedBalance() const;
    qint64 getImmatureBalance() const;
    int getNumTransactions() const;

    EncryptionState getEncryptionStatus() const;
    // Only encrypting is offered: false does nothing and answers false.
    bool setWalletEncrypted(bool encrypted, const SecurePassphrase& passphrase);
    bool setWalletLocked(bool locked, const SecurePassphrase& passphrase = SecurePassphrase());
    // Locks first, then changes the phrase.
    bool changePassphrase(const SecurePassphrase& oldPassphrase, const SecurePassphrase& newPassphrase);
    // False for a name the local 8-bit encoding cannot hold.
    bool backupWallet(const QString& filename);

    bool getPubKey(const CKeyID& keyId, CPubKey& pubKey) const;
    // A valid address of the running network.
    bool validateAddress(const QString& address);

    // The coin-lock set, in memory only.
    bool isLockedCoin(uint256 hash, unsigned int n) const;
    void lockCoin(COutPoint& output);
    void unlockCoin(COutPoint& output);
    void listLockedCoins(std::vector<COutPoint>& outputs);

    // The outpoints of wallet transactions, in order, with their depths;
    // foreign ones are skipped.
    void getOutputs(const std::vector<COutPoint>& outpoints, std::vector<COutput>& outputs);
    // Spendable and locked outputs grouped by the address whose coins paid
    // for them (change follows its inputs back).
    void listCoins(std::map<QString, std::vector<COutput> >& mapCoins) const;
    // Runs f holding cs_main (through GUIThreadLock) and then cs_wallet: the
    // COutput entries of listCoins and getOutputs point into wallet
    // transactions that node threads change under these locks, so they are
    // listed and read inside one such call. f must not wait for the GUI
    // thread.
    void runWithWalletLocked(const std::function<void()>& f) const;

    SendOutcome sendCoins(const QList<SendCoinsRecipient>& recipients, const CCoinControl* coinControl = nullptr);

    // A scoped unlock: relocks at its end when it unlocked a locked
    // wallet. A copy takes over the relock, so only the last holder
    // relocks.
    class UnlockContext
    {
    public:
        UnlockContext(WalletModel* wallet, bool valid, bool relock);
        ~UnlockContext();

        UnlockContext(const UnlockContext& obj);
        UnlockContext& operator=(const UnlockContext& rhs);

        bool isValid() const { return valid; }

    private:
        WalletModel* wallet;
        bool valid;
        mutable bool relock;

        void CopyFrom(const UnlockContext& rhs);
    };

    UnlockContext requestUnlock();

Q_SIGNALS:
    void balanceChanged(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance);
    void numTransactionsChanged(int count);
    void encryptionStatusChanged(int status);
    // Connected directly: the listener unlocks, or not, before it returns.
    void requireUnlock();
    void message(const QString& title, const QString& message, unsigned int style);

public Q_SLOTS:
    void updateStatus();
    void updateTransaction(const QString& hash, int status);
    void updateAddressBook(const QString& address, const QString& label, bool isMine, int status);
    void pollBalanceChanged();

private:
    CWallet* wallet;
    OptionsModel* optionsModel;
    AddressTableModel* addressTableModel;
    TransactionTableModel* transactionTableModel;

    qint64 cachedBalance;
    qint64 cachedUnconfirmedBalance;
    qint64 cachedImmatureBalance;
    qint64 cachedNumTransactions;
    EncryptionState cachedEncryptionStatus;
    int cachedNumBlocks;

    QTimer* pollTimer;

    // A balance check waits for cs_main serving queued calls, which may
    // ask for another: that one only marks that the running check must
    // read again, so that the waits do not nest.
    bool fCheckingBalance;
    bool fBalanceRecheck;

    // What the core's handlers reach the model through (see ClientModel).
    struct CoreLink;
    std::shared_ptr<CoreLink> link;

    void checkBalanceChanged();
    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
};

#endif
