/*
 * Checks how ClientModel turns node state into answers and Qt signals for the GUI. Tests write the
 * node's globals directly or raise uiInterface notifications from another thread, then call the
 * model's getters, its updateTimer poll or the event loop and compare what QSignalSpy recorded.
 * Because those globals are shared by the whole process, the fixtures put them back around each
 * test. The later fixtures add alerts signed with a key made for the test, and real network
 * threads with one scripted peer.
 */
#include "qt/clientmodel.h"

#include "chain/main.h"
#include "crypto/key.h"
#include "net/alert.h"
#include "net/threads.h"
#include "qt/optionsmodel.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/net_threads.h"
#include "test/common/scripted_peer.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const QString CHAIN_WARNING = "Warning: Displayed transactions may not be correct! You may need to upgrade, or other "
                              "nodes may need to upgrade.";

// The heights peers announced: the filter starts with one 0, as in a new
// process.
void PeersAnnounced(const std::vector<int>& vHeights)
{
    // The filter is replaced and refilled under one hold of cs_main, so a reader that takes the
    // lock never meets it half filled.
    LOCK(cs_main);
    // Assigning a new filter drops the heights of earlier calls. The initial 0 counts as an entry,
    // which is why callers pass a height twice: 0, 30, 30 has the median 30, while a single 30
    // would be averaged with the 0.
    cPeerBlockCounts = CMedianFilter<int>(8, 0);
    for (int nHeight : vHeights)
        cPeerBlockCounts.input(nHeight);
}

// Runs f on a thread of its own, as a node thread would, and waits for it.
void OnNodeThread(const std::function<void()>& f)
{
    // Joining at once makes the call synchronous, so f may capture the caller's locals by
    // reference and its results can be read as soon as this returns.
    std::thread(f).join();
}

// The node's view that the model reads, back to a new process's.
void ClearChainView()
{
    fReindex = false;
    fImporting = false;
    nConnectedNodes = 0;
    PeersAnnounced({});
    // PeersAnnounced has taken and released cs_main by itself; this lock is for nBestInvalidWork,
    // and the flags and the connection count above are written without it.
    LOCK(cs_main);
    nBestInvalidWork = 0;
}

// Clears the chain view before and after each test, so a test neither inherits flags, peer heights
// or invalid work nor leaves them behind.
class ClientModelTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        ClearChainView();
    }

    void TearDown() override
    {
        ClearChainView();
        NodeStateTest::TearDown();
    }

    // Declared before options, so it is constructed first and destroyed last, and the options
    // model exists only while these settings do.
    TestSettings settings;
    OptionsModel options;
};

TEST_F(ClientModelTest, BlockSourceIsReindexThenImportThenPeers)
{
    ClientModel model(&options);
    struct Case {
        const char* name;
        bool fReindexing;
        bool fImportingNow;
        int nPeers;
        BlockSource source;
    };
    // The rows fix the precedence: three peers do not hide a reindex or an import, and with both
    // flags up the reindex wins. One model serves all rows without a poll between them, so
    // getBlockSource has to read the current state at each call.
    const Case cases[] = {
        {"nothing", false, false, 0, BlockSourceNone},
        {"a peer", false, false, 1, BlockSourceNetwork},
        {"reindexing with peers", true, false, 3, BlockSourceReindex},
        {"importing with peers", false, true, 3, BlockSourceDisk},
        {"reindexing and importing", true, true, 0, BlockSourceReindex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fReindex = c.fReindexing;
        fImporting = c.fImportingNow;
        nConnectedNodes = c.nPeers;
        EXPECT_EQ(model.getBlockSource(), c.source);
        EXPECT_EQ(model.getNumConnections(), c.nPeers);
    }
}

// The steps build on each other: each changes one thing in the state left by the step before, so
// their order matters. Nothing in the loop runs the event loop, so the model's timer cannot emit
// in between and upset the counts.
TEST_F(ClientModelTest, ThePollEmitsWhenHeightEstimateOrAFlagChanged)
{
    // Empty until the third step, which is why the first tick reports height -1. It outlives the
    // model, which is declared after it.
    std::unique_ptr<TestChain> pchain;
    ClientModel model(&options);
    QSignalSpy spy(&model, &ClientModel::numBlocksChanged);
    struct Step {
        const char* name;
        std::function<void()> change;
        bool fEmits;
        int nCount;
        int nCountOfPeers;
    };
    // The second number expected is the larger of the peers' median and the own height: 0 against
    // 9 gives 9, 30 against 9 gives 30, and 5 against 10 gives 10. A flag change emits even though
    // both numbers stay the same. In rows that emit nothing the two counts are not looked at.
    const Step steps[] = {
        {"first tick, no chain", [] {}, true, -1, 0},
        {"nothing changed", [] {}, false, 0, 0},
        {"a chain of height 9: the estimate 0 shows as 9", [&] { pchain.reset(new TestChain(10)); }, true, 9, 9},
        {"peers announce 30", [] { PeersAnnounced({30, 30}); }, true, 9, 30},
        {"the reindex flag alone", [] { fReindex = true; }, true, 9, 30},
        {"the flag cleared", [] { fReindex = false; }, true, 9, 30},
        {"the import flag alone", [] { fImporting = true; }, true, 9, 30},
        {"nothing changed", [] {}, false, 0, 0},
        {"a new tip", [&] { pchain->Extend(pchain->Tip()->nTime + 60, pchain->Tip()->nBits); }, true, 10, 30},
        {"an estimate below the own height", [] { PeersAnnounced({5, 5}); }, true, 10, 10},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        spy.clear();
        step.change();
        model.updateTimer();
        // Fatal on a mismatch, because spy.at(0) below needs a recorded signal.
        ASSERT_EQ(spy.count(), step.fEmits ? 1 : 0);
        if (step.fEmits) {
            EXPECT_EQ(spy.at(0).at(0).toInt(), step.nCount);
            EXPECT_EQ(spy.at(0).at(1).toInt(), step.nCountOfPeers);
        }
    }

    // The model's own timer runs the same poll.
    spy.clear();
    // The import flag is still up from the steps above; lowering it gives the timer's poll
    // something to report, as an unchanged state emits nothing and the wait would fail.
    fImporting = false;
    ASSERT_TRUE(ProcessEventsUntil([&] { return spy.count() > 0; }));
    EXPECT_EQ(spy.at(0).at(0).toInt(), 10);
}

TEST_F(ClientModelTest, DatesProgressAndFactsOfTheClient)
{
    ClientModel model(&options);
    EXPECT_EQ(model.getOptionsModel(), &options);

    // Before the first block: a fixed date of each network.
    const std::pair<bool, qint64> dates[] = {{false, 1231006505}, {true, 1296688602}};
    for (const auto& date : dates) {
        SCOPED_TRACE(date.first ? "test network" : "main network");
        fTestNet = date.first;
        EXPECT_EQ(model.isTestNet(), date.first);
        EXPECT_EQ(model.getLastBlockDate().toSecsSinceEpoch(), date.second);
    }
    fTestNet = false;
    EXPECT_EQ(model.getVerificationProgress(), 0.0);

    // A tip of a hundred days ago leaves more to verify than one of now.
    const unsigned int nNow = (unsigned int)std::time(nullptr);
    // Declared outside the blocks below because each chain lives in its own scope: the old chain
    // is gone before the new one is built, and only the two results remain to be compared.
    double fProgressOld;
    double fProgressNew;
    {
        TestChain chain(10, nNow - 100 * 86400);
        // Ten blocks stand 60 seconds apart from the start time, so the tip is 9 * 60 = 540
        // seconds after the first.
        EXPECT_EQ(model.getLastBlockDate().toSecsSinceEpoch(), qint64(nNow - 100 * 86400 + 9 * 60));
        fProgressOld = model.getVerificationProgress();
    }
    {
        // Starting 540 seconds back puts the tip exactly at nNow.
        TestChain chain(10, nNow - 9 * 60);
        fProgressNew = model.getVerificationProgress();
    }
    EXPECT_GT(fProgressOld, 0.0);
    EXPECT_LT(fProgressOld, fProgressNew);
    EXPECT_LE(fProgressNew, 1.0);

    EXPECT_EQ(model.clientName(), QString::fromStdString(CLIENT_NAME));
    EXPECT_EQ(model.formatFullVersion(), QString::fromStdString(FormatFullVersion()));
    EXPECT_EQ(model.formatBuildDate(), QString::fromStdString(CLIENT_DATE));
    // Fixed before main ran, and shown in local time.
    EXPECT_GT(nClientStartupTime, 0);
    EXPECT_LE(nClientStartupTime, GetTime());
    EXPECT_EQ(model.formatClientStartupTime(), QDateTime::fromSecsSinceEpoch(nClientStartupTime).toString());
}

TEST_F(ClientModelTest, WhileANodeThreadHoldsCsMainEveryCallAnswersAndThePollCatchesUp)
{
    TestChain chain(10, (unsigned int)std::time(nullptr) - 9 * 60);
    PeersAnnounced({20, 20});
    ClientModel model(&options);
    // Polled while cs_main is free, this gives the model the values it must fall back on later:
    // estimate 20, no initial download, no warning. It also uses up the first tick's signal before
    // the spies are attached.
    model.updateTimer();
    ASSERT_EQ(model.getNumBlocksOfPeers(), 20);
    ASSERT_FALSE(model.inInitialBlockDownload());
    ASSERT_EQ(model.getStatusBarWarnings(), "");
    QSignalSpy blocks(&model, &ClientModel::numBlocksChanged);
    QSignalSpy alerts(&model, &ClientModel::alertsChanged);

    // The node thread changes what cs_main guards, then holds the lock
    // until this thread is done, as one waiting for a modal box would.
    std::mutex mutex;
    // The mutex guards fLocked and fDone. fGaveUp is written by the holder and read only after the
    // join.
    std::condition_variable cv;
    bool fLocked = false;
    bool fDone = false;
    bool fGaveUp = false;
    std::thread holder([&] {
        LOCK(cs_main);
        cPeerBlockCounts = CMedianFilter<int>(8, 0);
        cPeerBlockCounts.input(40);
        cPeerBlockCounts.input(40);
        // All bits set and shifted right once is 2^255 - 1, far more work than the ten-block chain
        // has, which is what brings up the chain warning.
        nBestInvalidWork = ~uint256(0) >> 1;
        fImporting = true;
        std::unique_lock<std::mutex> lock(mutex);
        fLocked = true;
        cv.notify_all();
        // A call of the GUI thread that waited for cs_main would never
        // come back; the case fails instead of hanging.
        fGaveUp = !cv.wait_for(lock, std::chrono::seconds(60), [&] { return fDone; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a holder that notified before this wait began. Past this point
        // cs_main is held, and it stays so until fDone is set or the holder's wait runs out.
        cv.wait(lock, [&] { return fLocked; });
    }

    EXPECT_EQ(model.getNumBlocksOfPeers(), 20);
    EXPECT_FALSE(model.inInitialBlockDownload());
    EXPECT_EQ(model.getStatusBarWarnings(), "");
    // The atomics are read as they are.
    EXPECT_EQ(model.getNumBlocks(), 9);
    EXPECT_EQ(model.getBlockSource(), BlockSourceDisk);
    // The poll must notice the raised import flag without cs_main, and the alert update must still
    // emit, carrying the last warnings read.
    model.updateTimer();
    model.updateAlert(QString::fromStdString(RepeatedHash(1).GetHex()), CT_UPDATED);
    {
        std::unique_lock<std::mutex> lock(mutex);
        fDone = true;
        cv.notify_all();
    }
    // After the join cs_main is free again, so the next poll can read the new estimate and
    // warnings.
    holder.join();
    ASSERT_FALSE(fGaveUp);
    // The flag was news; the estimate and the warnings were the last read.
    ASSERT_EQ(blocks.count(), 1);
    EXPECT_EQ(blocks.at(0).at(1).toInt(), 20);
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.at(0).at(0).toString(), "");

    // The next tick reads what changed meanwhile.
    blocks.clear();
    alerts.clear();
    model.updateTimer();
    ASSERT_EQ(blocks.count(), 1);
    EXPECT_EQ(blocks.at(0).at(0).toInt(), 9);
    EXPECT_EQ(blocks.at(0).at(1).toInt(), 40);
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.at(0).at(0).toString(), CHAIN_WARNING);
    EXPECT_TRUE(model.inInitialBlockDownload());
    // Caught up: the tick after that has nothing to say.
    blocks.clear();
    alerts.clear();
    model.updateTimer();
    EXPECT_EQ(blocks.count() + alerts.count(), 0);
}

TEST_F(ClientModelTest, ConnectionCountsFromANodeThreadArriveOnTheGUIThread)
{
    ClientModel model(&options);
    std::vector<std::pair<int, QThread*> > vSeen;
    // Connected without a receiver object, the lambda runs directly in whichever thread emits the
    // signal, so currentThread tells where the model emitted it.
    QObject::connect(&model, &ClientModel::numConnectionsChanged,
                     [&](int nCount) { vSeen.push_back(std::make_pair(nCount, QThread::currentThread())); });
    OnNodeThread([] { uiInterface.NotifyNumConnectionsChanged(3); });
    // Queued: the model learns of it in the event loop.
    EXPECT_TRUE(vSeen.empty());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !vSeen.empty(); }));
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_EQ(vSeen[0].first, 3);
    EXPECT_EQ(vSeen[0].second, QCoreApplication::instance()->thread());
}

TEST_F(ClientModelTest, OnceDestroyedTheCoreReachesNothing)
{
    // Taken before any model of this test exists; the same sum at the end shows that each
    // destroyed model took its slots with it.
    const size_t nSlotsBefore = uiInterface.NotifyBlocksChanged.num_slots() +
                                uiInterface.NotifyNumConnectionsChanged.num_slots() +
                                uiInterface.NotifyAlertChanged.num_slots();
    // A node thread that raises notifications all along, while models come
    // and go: what it queued to a model goes with the model.
    std::atomic<bool> fStop{false};
    std::atomic<int> nRaised{0};
    std::thread raiser([&] {
        while (!fStop) {
            uiInterface.NotifyNumConnectionsChanged(1);
            uiInterface.NotifyAlertChanged(RepeatedHash(3), CT_UPDATED);
            uiInterface.NotifyBlocksChanged();
            ++nRaised;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 20; i++) {
        // Read before the model is built, so the three further rounds waited for may overlap its
        // construction, and connecting is exercised against a running raiser too.
        const int nRaisedBefore = nRaised;
        std::unique_ptr<ClientModel> pmodel(new ClientModel(&options));
        ASSERT_TRUE(WaitFor([&] { return nRaised > nRaisedBefore + 2; }));
        pmodel.reset();
        // Runs whatever is still queued after the model is gone; a call left over for it would be
        // delivered here.
        QCoreApplication::processEvents();
    }
    fStop = true;
    // The raiser uses this function's locals by reference and has to end before they do; it also
    // must be quiet before the slots are counted.
    raiser.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(uiInterface.NotifyBlocksChanged.num_slots() + uiInterface.NotifyNumConnectionsChanged.num_slots() +
                  uiInterface.NotifyAlertChanged.num_slots(),
              nSlotsBefore);
}

//
// Network alerts, signed with a key of the test's.
//
const int64 ALERT_TIME = 1400000000;

// Sets the mock clock to ALERT_TIME and installs the public half of a fresh key, so that alerts
// signed with the private half are accepted and are in effect at that time.
class ClientModelAlertTest : public ClientModelTest
{
protected:
    void SetUp() override
    {
        ClientModelTest::SetUp();
        SetMockTime(ALERT_TIME);
        key.MakeNewKey(false);
        SetAlertPubKeyForTests(key.GetPubKey().Raw());
    }

    void TearDown() override
    {
        SetAlertPubKeyForTests(std::vector<unsigned char>());
        {
            // mapAlerts is global and has its own lock; an alert left in it would show up in the
            // warnings of later tests.
            LOCK(cs_mapAlerts);
            mapAlerts.clear();
        }
        ClientModelTest::TearDown();
    }

    // In effect for two hours, for every version.
    CAlert Alert(int nID, const std::string& strStatusBar) const
    {
        CUnsignedAlert body;
        body.nRelayUntil = body.nExpiration = ALERT_TIME + 7200;
        body.nID = nID;
        body.nMaxVer = INT_MAX;
        body.nPriority = 100;
        body.strStatusBar = strStatusBar;
        return SignedAlert(body, key);
    }

    CKey key;
};

TEST_F(ClientModelAlertTest, ANewAlertGivesANoticeAndEveryChangeTheWarnings)
{
    ClientModel model(&options);
    QSignalSpy messages(&model, &ClientModel::message);
    QSignalSpy alerts(&model, &ClientModel::alertsChanged);
    DebugLogTail tail;

    CAlert alert = Alert(1, "Upgrade now");
    bool fProcessed = false;
    OnNodeThread([&] { fProcessed = alert.ProcessAlert(false); });
    ASSERT_TRUE(fProcessed);
    const uint256 hash = alert.GetHash();
    ASSERT_TRUE(ProcessEventsUntil([&] { return alerts.count() == 1; }));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), "Network Alert");
    EXPECT_EQ(messages.at(0).at(1).toString(), "Upgrade now");
    EXPECT_EQ(messages.at(0).at(2).toUInt(), (unsigned int)CClientUIInterface::STYLE_ERROR_ICON);
    EXPECT_EQ(alerts.at(0).at(0).toString(), "Upgrade now");
    EXPECT_NE(tail.Read().find("NotifyAlertChanged " + hash.GetHex() + " status=0\n"), std::string::npos);

    struct Case {
        const char* name;
        uint256 hash;
        ChangeType status;
        bool fNotice;
    };
    // A notice needs both CT_NEW and a hash that is still stored. The notification alone does not
    // touch the stored alerts, so the warning text stays the same in every row, even for
    // "deleted".
    const Case cases[] = {
        {"deleted", hash, CT_DELETED, false},
        {"updated", hash, CT_UPDATED, false},
        {"new but no longer stored", RepeatedHash(7), CT_NEW, false},
        {"new and stored", hash, CT_NEW, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        alerts.clear();
        OnNodeThread([&] { uiInterface.NotifyAlertChanged(c.hash, c.status); });
        ASSERT_TRUE(ProcessEventsUntil([&] { return alerts.count() == 1; }));
        // Gives a notice that arrives late the chance to be counted before the rows without one
        // expect zero.
        QCoreApplication::processEvents();
        EXPECT_EQ(messages.count(), c.fNotice ? 1 : 0);
        EXPECT_EQ(alerts.at(0).at(0).toString(), "Upgrade now");
    }

    // The hash text is read as a 256-bit number is: blanks and "0x" first.
    messages.clear();
    // Called directly on this thread, so the notice is there on return without running the event
    // loop.
    model.updateAlert(QString::fromStdString(" 0x" + hash.GetHex()), CT_NEW);
    EXPECT_EQ(messages.count(), 1);
}

//
// The node's network threads in this process, one peer over loopback.
//
class ClientModelNetworkTest : public NodeThreadsTest
{
protected:
    void TearDown() override
    {
        // The base goes first here, unlike in ClientModelTest: the view is cleared after the
        // network fixture has been taken down.
        NodeThreadsTest::TearDown();
        ClearChainView();
    }

    TestSettings settings;
};

TEST_F(ClientModelNetworkTest, APeerIsCountedAndItsHeightHeard)
{
    pchain.reset(new TestNodeChain());
    ConnectNowhere();
    OptionsModel options;
    ClientModel model(&options);
    std::vector<int> vCounts;
    QObject::connect(&model, &ClientModel::numConnectionsChanged, [&](int nCount) { vCounts.push_back(nCount); });
    QSignalSpy blocks(&model, &ClientModel::numBlocksChanged);
    // Port 0 lets the system pick a free port; the peer then connects to addrListen. The model and
    // its listeners are in place before that, so the first count is not missed.
    StartListening(CService("127.0.0.1", 0));

    ScriptedPeer peer(addrListen);
    ASSERT_TRUE(peer.IsOpen());
    // The peer announces height 5000. Beside the initial 0 the filter holds two entries, and the
    // median of an even number is the mean of the middle two: (0 + 5000) / 2 = 2500.
    ASSERT_TRUE(peer.Handshake(5000)) << peer.strError;
    ASSERT_TRUE(ProcessEventsUntil([&] { return !vCounts.empty(); }));
    EXPECT_EQ(vCounts, std::vector<int>{1});
    EXPECT_EQ(model.getNumConnections(), 1);
    EXPECT_EQ(model.getBlockSource(), BlockSourceNetwork);
    // The median of the announced height and the 0 a new process starts
    // its filter with.
    EXPECT_EQ(model.getNumBlocksOfPeers(), 2500);
    // The signal comes from the timer's poll and so may lag behind the getter. The last one is
    // examined because earlier ones may carry an older estimate, and the count is tested first to
    // keep the index valid.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return blocks.count() > 0 && blocks.at(blocks.count() - 1).at(1).toInt() == 2500;
    }));
    EXPECT_EQ(blocks.at(blocks.count() - 1).at(0).toInt(), model.getNumBlocks());
}

} // namespace
