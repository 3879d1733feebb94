/*
 * Gives the GUI the node's state and turns core events into Qt signals. A timer runs updateTimer,
 * which polls the block counts and the reindex and import flags and emits on a change; connection
 * and alert events arrive on node threads and are queued to slots on the model's own thread.
 * Getters that need cs_main only try the lock and otherwise return the last value, so the GUI does
 * not wait for it. The queueing handlers reach the model through a shared CoreLink, which is
 * cleared before the model goes.
 */
#include "qt/clientmodel.h"

#include "chain/checkpoints.h"
#include "chain/load.h"
#include "chain/main.h"
#include "net/alert.h"
#include "net/threads.h"
#include "qt/optionsmodel.h"
#include "support/ui_interface.h"
#include "support/uint256.h"
#include "support/util.h"
#include "support/version.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <mutex>

const int64 nClientStartupTime = GetTime();

namespace {

const int POLL_INTERVAL_MILLIS = 250;

// The dates shown before any block is known: the genesis times.
const int64 FIRST_BLOCK_TIME_MAIN = 1231006505;
const int64 FIRST_BLOCK_TIME_TESTNET = 1296688602;

// The core's handlers: on node threads, they only log and queue. Block
// changes reach the GUI through the poll alone.
void NotifyBlocksChanged() {}

// Qt looks the slot up by name at run time, so renaming updateNumConnections or changing its
// argument type breaks this call without a compile error.
void NotifyNumConnectionsChanged(ClientModel* clientmodel, int newNumConnections)
{
    QMetaObject::invokeMethod(clientmodel, "updateNumConnections", Qt::QueuedConnection,
                              Q_ARG(int, newNumConnections));
}

// The hash travels as hex text because a queued argument must be of a type known to Qt's meta-type
// system, as QString is; updateAlert turns it back into a number.
void NotifyAlertChanged(ClientModel* clientmodel, const uint256& hash, ChangeType status)
{
    OutputDebugStringF("NotifyAlertChanged %s status=%i\n", hash.GetHex().c_str(), (int)status);
    QMetaObject::invokeMethod(clientmodel, "updateAlert", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(hash.GetHex())), Q_ARG(int, (int)status));
}

} // namespace

// Owned jointly by the model and the handlers, so the mutex still exists when a handler runs after
// the model has gone. Handlers read model only under the mutex.
struct ClientModel::CoreLink {
    std::mutex mutex;
    // Null once the model is going.
    ClientModel* model;
    boost::signals2::connection connBlocks;
    boost::signals2::connection connConnections;
    boost::signals2::connection connAlert;

    explicit CoreLink(ClientModel* modelIn) : model(modelIn) {}
};

// The cached zeros make the first poll that finds a block emit numBlocksChanged. Subscribing comes
// last because handlers may run on other threads from then on.
ClientModel::ClientModel(OptionsModel* optionsModelIn, QObject* parent)
    : QObject(parent), optionsModel(optionsModelIn), cachedNumBlocks(0), cachedNumBlocksOfPeers(0),
      cachedReindexing(false), cachedImporting(false), pollTimer(new QTimer(this)), nLastNumBlocksOfPeers(0),
      fLastInitialBlockDownload(true), fWarningsBehind(false), link(std::make_shared<CoreLink>(this))
{
    pollTimer->setInterval(POLL_INTERVAL_MILLIS);
    pollTimer->start();
    connect(pollTimer, SIGNAL(timeout()), this, SLOT(updateTimer()));

    subscribeToCoreSignals();
}

ClientModel::~ClientModel()
{
    unsubscribeFromCoreSignals();
}

int ClientModel::getNumConnections() const
{
    return nConnectedNodes;
}

int ClientModel::getNumBlocks() const
{
    return nBestHeight;
}

// Returns the last known figure while cs_main is busy, which is 0 until a first try gets the lock.
int ClientModel::getNumBlocksOfPeers() const
{
    TRY_LOCK(cs_main, lockMain);
    if (lockMain)
        nLastNumBlocksOfPeers = GetNumBlocksOfPeers();
    return nLastNumBlocksOfPeers;
}

double ClientModel::getVerificationProgress() const
{
    // Index entries are never freed while the node runs, and a best entry's
    // totals are final.
    return Checkpoints::GuessVerificationProgress(pindexBest);
}

QDateTime ClientModel::getLastBlockDate() const
{
    // Read once into a local, so the null test and the time concern the same entry even if the
    // best block changes in between.
    const CBlockIndex* pindexTip = pindexBest;
    if (pindexTip != nullptr)
        return QDateTime::fromSecsSinceEpoch(pindexTip->GetBlockTime());
    return QDateTime::fromSecsSinceEpoch(fTestNet ? FIRST_BLOCK_TIME_TESTNET : FIRST_BLOCK_TIME_MAIN);
}

// While cs_main is busy the last answer stands. It starts as true, so the node counts as still
// catching up until a first try gets the lock.
bool ClientModel::inInitialBlockDownload() const
{
    TRY_LOCK(cs_main, lockMain);
    if (lockMain)
        fLastInitialBlockDownload = IsInitialBlockDownload();
    return fLastInitialBlockDownload;
}

// The first match wins: a node that is reindexing while it has peers reports the reindex, not the
// network.
BlockSource ClientModel::getBlockSource() const
{
    if (fReindex)
        return BlockSourceReindex;
    if (fImporting)
        return BlockSourceDisk;
    if (getNumConnections() > 0)
        return BlockSourceNetwork;
    return BlockSourceNone;
}

QString ClientModel::getStatusBarWarnings() const
{
    // The chain-work test inside needs cs_main.
    TRY_LOCK(cs_main, lockMain);
    if (lockMain) {
        strLastWarnings = QString::fromStdString(GetWarnings("statusbar"));
        fWarningsBehind = false;
    } else {
        fWarningsBehind = true;
    }
    return strLastWarnings;
}

bool ClientModel::isTestNet() const
{
    return fTestNet;
}

QString ClientModel::formatFullVersion() const
{
    return QString::fromStdString(FormatFullVersion());
}

QString ClientModel::formatBuildDate() const
{
    return QString::fromStdString(CLIENT_DATE);
}

QString ClientModel::clientName() const
{
    return QString::fromStdString(CLIENT_NAME);
}

QString ClientModel::formatClientStartupTime() const
{
    return QDateTime::fromSecsSinceEpoch(nClientStartupTime).toString();
}

void ClientModel::updateTimer()
{
    const int newNumBlocks = getNumBlocks();
    const int newNumBlocksOfPeers = getNumBlocksOfPeers();
    const bool fReindexing = fReindex;
    const bool fImportingNow = fImporting;

    if (newNumBlocks != cachedNumBlocks || newNumBlocksOfPeers != cachedNumBlocksOfPeers ||
        fReindexing != cachedReindexing || fImportingNow != cachedImporting) {
        cachedNumBlocks = newNumBlocks;
        cachedNumBlocksOfPeers = newNumBlocksOfPeers;
        cachedReindexing = fReindexing;
        cachedImporting = fImportingNow;
        // The total is never below the node's own height: with 1200 own blocks and a peer figure
        // of 1150 it is 1200, so the count cannot pass the total.
        Q_EMIT numBlocksChanged(newNumBlocks, std::max(newNumBlocksOfPeers, newNumBlocks));
    }

    // An alert announced while cs_main was busy went out with the old
    // text; the new one follows as soon as it can be read.
    if (fWarningsBehind) {
        const QString strWarnings = getStatusBarWarnings();
        // The call above clears the flag only if it got the lock; otherwise nothing is emitted and
        // the next tick tries again.
        if (!fWarningsBehind)
            Q_EMIT alertsChanged(strWarnings);
    }
}

void ClientModel::updateNumConnections(int numConnections)
{
    Q_EMIT numConnectionsChanged(numConnections);
}

// Only a new alert gets a message box, but every status sends out the warning text again, since an
// alert that ends changes it too.
void ClientModel::updateAlert(const QString& hash, int status)
{
    if (status == CT_NEW) {
        uint256 hashAlert;
        hashAlert.SetHex(hash.toStdString());
        // The alert may have gone again since it was announced.
        const CAlert alert = CAlert::getAlertByHash(hashAlert);
        if (!alert.IsNull())
            Q_EMIT message(tr("Network Alert"), QString::fromStdString(alert.strStatusBar),
                           CClientUIInterface::STYLE_ERROR_ICON);
    }
    Q_EMIT alertsChanged(getStatusBarWarnings());
}

void ClientModel::subscribeToCoreSignals()
{
    // The handlers capture this pointer by value instead of the model, so the link lives for as
    // long as any of them does.
    std::shared_ptr<CoreLink> l = link;
    l->connBlocks = uiInterface.NotifyBlocksChanged.connect(&NotifyBlocksChanged);
    l->connConnections = uiInterface.NotifyNumConnectionsChanged.connect([l](int newNumConnections) {
        std::lock_guard<std::mutex> lock(l->mutex);
        if (l->model != nullptr)
            NotifyNumConnectionsChanged(l->model, newNumConnections);
    });
    l->connAlert = uiInterface.NotifyAlertChanged.connect([l](const uint256& hash, ChangeType status) {
        std::lock_guard<std::mutex> lock(l->mutex);
        if (l->model != nullptr)
            NotifyAlertChanged(l->model, hash, status);
    });
}

// The pointer is cleared before disconnecting because disconnect does not wait for a handler
// already running on another thread. Such a handler then finds null under the mutex and queues
// nothing.
void ClientModel::unsubscribeFromCoreSignals()
{
    {
        // Waits for a handler that is queueing a call right now; the
        // object's destruction then drops what it queued.
        std::lock_guard<std::mutex> lock(link->mutex);
        link->model = nullptr;
    }
    link->connBlocks.disconnect();
    link->connConnections.disconnect();
    link->connAlert.disconnect();
}
