// The GUI's view of the node: heights, connections, the source of new
// blocks, warnings and alerts, and fixed facts about the client.
//
// GUI thread only, except the core's handlers, which run on node threads
// and only log and queue a slot call. What the core does not announce is
// polled every 250 ms. Node state is read without waiting for cs_main: a
// node thread may hold it while it waits for a modal box of this thread,
// inside whose event loop the poll goes on. So the atomics (nBestHeight,
// pindexBest, fReindex, fImporting, nConnectedNodes) are read directly and
// what only cs_main guards is read under a lock that is only tried; a busy
// lock answers the last value read, and the poll catches up at a later
// tick.
#ifndef QUILLMARK_QT_CLIENTMODEL_H
#define QUILLMARK_QT_CLIENTMODEL_H

#include "support/compat.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

class OptionsModel;
class QTimer;

// Set when the program's static objects are made, before main runs.
extern const int64 nClientStartupTime;

// Where blocks come from now, tested in this order.
enum BlockSource {
    BlockSourceNone = 0,
    BlockSourceReindex = 1, // fReindex
    BlockSourceDisk = 2,    // fImporting
    BlockSourceNetwork = 3, // a peer is connected
};

class ClientModel : public QObject
{
    Q_OBJECT

public:
    // Starts the poll and subscribes to the core's notifications; the
    // options model is not owned.
    explicit ClientModel(OptionsModel* optionsModel, QObject* parent = nullptr);
    // Unsubscribes: no notification reaches the model once it is gone.
    ~ClientModel() override;

    OptionsModel* getOptionsModel() const { return optionsModel; }

    int getNumConnections() const;
    // -1 while there is no chain.
    int getNumBlocks() const;
    // The median of the heights peers announced, at least the last
    // checkpoint's.
    int getNumBlocksOfPeers() const;
    double getVerificationProgress() const;
    QDateTime getLastBlockDate() const;
    bool inInitialBlockDownload() const;
    BlockSource getBlockSource() const;
    QString getStatusBarWarnings() const;

    bool isTestNet() const;
    QString formatFullVersion() const;
    QString formatBuildDate() const;
    QString clientName() const;
    QString formatClientStartupTime() const;

Q_SIGNALS:
    void numConnectionsChanged(int count);
    // countOfPeers is never below count.
    void numBlocksChanged(int count, int countOfPeers);
    void alertsChanged(const QString& warnings);
    // A notice for the user (the main window's message slot).
    void message(const QString& title, const QString& message, unsigned int style);

public Q_SLOTS:
    void updateTimer();
    // Queued by the core's handlers.
    void updateNumConnections(int numConnections);
    void updateAlert(const QString& hash, int status);

private:
    OptionsModel* optionsModel;

    // The poll's view at its last emission.
    int cachedNumBlocks;
    int cachedNumBlocksOfPeers;
    bool cachedReindexing;
    bool cachedImporting;

    QTimer* pollTimer;

    // The last answers of the queries that need cs_main, served while a
    // node thread holds it. fWarningsBehind: a warnings query found the
    // lock busy, so the poll reads and announces them again.
    mutable int nLastNumBlocksOfPeers;
    mutable bool fLastInitialBlockDownload;
    mutable QString strLastWarnings;
    mutable bool fWarningsBehind;

    // What the core's handlers reach the model through; the destructor
    // cuts it under its lock, so a handler that runs on a node thread at
    // that moment either queues its call before or finds no model.
    struct CoreLink;
    std::shared_ptr<CoreLink> link;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
};

#endif
