/*
 * Checks the options model without a dialog, in both directions. On construction it reads the
 * store into its rows, the node's arguments and the payment globals, without overriding the
 * command line; setting a row stores the value, applies it to the running program and signals the
 * change. The second test class covers Upgrade(), which moves option records out of a wallet file
 * and must run after the start-up has set its own options. Both classes start from a cleaned node
 * with a store of their own and a recorder in place of the real port mapping.
 */
#include "qt/optionsmodel.h"

#include "chain/main.h"
#include "init.h"
#include "net/local.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "primitives/transaction.h"
#include "qt/guiutil.h"
#include "support/util.h"
#include "test/common/net_local_doubles.h"
#include "test/common/net_threads.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "test/qt/kit.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <QFile>
#include <QPoint>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Passed to GetArg() as the default, so an argument that was not set can be told from one set to
// "0".
const char ABSENT[] = "(absent)";

QVariant Stored(const char* pszKey)
{
    return QSettings().value(pszKey);
}

// Sorted so that two listings can be compared directly, whatever order the store returns its keys
// in.
QStringList StoredKeys()
{
    QStringList keys = QSettings().allKeys();
    keys.sort();
    return keys;
}

// The result tells whether the value was accepted and applied. False does not mean that nothing
// was stored: switching the proxy off stores the key and still returns false.
bool SetRow(OptionsModel& model, int row, const QVariant& value)
{
    return model.setData(model.index(row), value, Qt::EditRole);
}

// Values are served under the edit role; under the display role the rows give an invalid QVariant.
QVariant Row(const OptionsModel& model, int row)
{
    return model.data(model.index(row), Qt::EditRole);
}

// A proxy as "address:port/version", "none" when there is none.
std::string Shown(bool fHave, const ProxySpec& proxy)
{
    return fHave ? proxy.first.ToStringIPPort() + "/" + std::to_string(proxy.second) : "none";
}

std::string ProxyOf(enum Network net)
{
    ProxySpec proxy;
    // C++ leaves open which argument is evaluated first. That does no harm, because proxy is
    // passed by reference and Shown() reads it after GetProxy() has filled it.
    return Shown(GetProxy(net, proxy), proxy);
}

std::string NameProxy()
{
    ProxySpec proxy;
    // The proxy for host names is kept apart from those of the networks: SOCKS 4 sets the IPv4 one
    // and leaves this empty.
    return Shown(GetNameProxy(proxy), proxy);
}

// The log holds the refusal's line; without one, no line of the model.
void ExpectLogged(const DebugLogTail& tail, const char* pszLine)
{
    // The tail has to be created before the model, since the constructor is what logs the
    // refusals.
    const std::string strLog = tail.Read();
    if (pszLine)
        EXPECT_NE(strLog.find(pszLine), std::string::npos) << strLog;
    else
        EXPECT_EQ(strLog.find("OptionsModel"), std::string::npos) << strLog;
}

// An empty store of its own and the port mapping recorded, on a node with
// no proxy and its default payment options.
class OptionsModelTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        // Comes after the base class has prepared the node and before a case makes its model, so
        // no proxy or fee of an earlier test is seen.
        CleanOptionsNode();
        mapport.reset(new MapPortRecorder());
    }

    void TearDown() override
    {
        // The recorder goes first and the base class last, the reverse of SetUp().
        mapport.reset();
        CleanOptionsNode();
        NodeStateTest::TearDown();
    }

    // A direct member, so the store is in place before SetUp() runs and is still there during
    // TearDown().
    TestSettings settings;
    std::unique_ptr<MapPortRecorder> mapport;
};

TEST_F(OptionsModelTest, AFreshStoreGivesTheDefaults)
{
    OptionsModel model;
    struct Case {
        const char* name;
        int row;
        QVariant expected;
    };
    const Case cases[] = {
        {"autostart", OptionsModel::OptionAutoStart, false},
        {"minimise to the tray", OptionsModel::OptionTrayMinimize, false},
        {"UPnP: the node's default", OptionsModel::OptionUpnp, true},
        {"minimise on close", OptionsModel::OptionCloseMinimize, false},
        {"proxy off: the node has none", OptionsModel::OptionProxyOn, false},
        {"proxy host", OptionsModel::OptionProxyHost, QString("127.0.0.1")},
        {"proxy port", OptionsModel::OptionProxyPort, 9050},
        {"SOCKS version", OptionsModel::OptionSocksVersion, 5},
        {"fee", OptionsModel::OptionTxFee, qint64(0)},
        {"display unit", OptionsModel::OptionDisplayUnit, 0},
        {"addresses", OptionsModel::OptionShowAddresses, false},
        {"language: the system's", OptionsModel::OptionLanguage, QString("")},
        {"coin control", OptionsModel::OptionCoinControl, false},
        {"spend unconfirmed: an absent key reads off", OptionsModel::OptionSpendUnconfirmed, false},
    };
    // Pins the number of rows: a new option needs its line in the table above and a new count
    // here.
    EXPECT_EQ(model.rowCount(QModelIndex()), 14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Row(model, c.row), c.expected);
        EXPECT_FALSE(model.data(model.index(c.row), Qt::DisplayRole).isValid());
    }
    // OptionRowCount is one past the last row. It and -1 must read as nothing instead of reaching
    // a neighbouring row.
    EXPECT_FALSE(Row(model, OptionsModel::OptionRowCount).isValid());
    EXPECT_FALSE(Row(model, -1).isValid());

    EXPECT_EQ(model.getDisplayUnit(), 0);
    EXPECT_FALSE(model.getDisplayAddresses());
    EXPECT_FALSE(model.getMinimizeToTray());
    EXPECT_FALSE(model.getMinimizeOnClose());
    EXPECT_EQ(model.getLanguage(), "");
    EXPECT_EQ(model.getTransactionFee(), 0);
    EXPECT_FALSE(model.getCoinControlFeatures());
    // The constructor puts the store's reading into the global, and an absent key reads as off.
    // The start-up option defaults to on and is applied after construction, as the upgrade tests
    // show.
    EXPECT_FALSE(bSpendZeroConfChange);
    // Nothing stored, nothing soft-set.
    EXPECT_TRUE(StoredKeys().isEmpty());
    // A default must not be soft-set, or it would look to the start-up like a choice somebody
    // made.
    for (const char* pszArg : {"-upnp", "-proxy", "-socks", "-lang"})
        EXPECT_FALSE(IsArgSet(pszArg)) << pszArg;
}

TEST_F(OptionsModelTest, UPnPRowShowsTheStoredKeyElseTheNodesOption)
{
    struct Case {
        const char* name;
        const char* pszUpnpArg;
        QVariant stored;
        bool fShown;
    };
    const Case cases[] = {
        {"no -upnp", nullptr, QVariant(), true},
        {"-upnp=0", "0", QVariant(), false},
        {"-upnp=1", "1", QVariant(), true},
        {"stored on beats -upnp=0", "0", true, true},
        {"stored off", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model of the previous case may have soft-set -upnp from its stored key, and that
        // argument would otherwise carry over into this one.
        ResetTestArgs();
        QSettings().clear();
        if (c.pszUpnpArg)
            ForceSetArg("-upnp", c.pszUpnpArg);
        if (c.stored.isValid())
            QSettings().setValue("fUseUPnP", c.stored);
        OptionsModel model;
        // The row prefers the stored key for display even when the command line says otherwise:
        // stored on with -upnp=0 shows on, although the argument itself stays "0".
        EXPECT_EQ(Row(model, OptionsModel::OptionUpnp), QVariant(c.fShown));
    }
}

TEST_F(OptionsModelTest, EachRowStoresItsKeyAppliesItAndSignals)
{
    // One model serves the whole table, so values add up from row to row and the order of the UPnP
    // and autostart pairs matters.
    OptionsModel model;
    QSignalSpy unitSpy(&model, &OptionsModel::displayUnitChanged);
    QSignalSpy feeSpy(&model, &OptionsModel::transactionFeeChanged);
    QSignalSpy coinSpy(&model, &OptionsModel::coinControlFeaturesChanged);
    QSignalSpy changedSpy(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy* const spies[] = {&unitSpy, &feeSpy, &coinSpy};

    struct Case {
        const char* name;
        int row;
        QVariant value;
        // The key it stores; null: it stores none.
        const char* pszKey;
        // The signal it emits with the value; null: none of the three.
        QSignalSpy* spy;
        // What the program sees of it, and what that must be.
        std::function<QVariant()> live;
        QVariant expectedLive;
    };
    // The proxy rows are tested separately, as they share one stored address and depend on each
    // other. Autostart is switched on and then off, so the system's setting ends where it began.
    const Case cases[] = {
        {"autostart on", OptionsModel::OptionAutoStart, true, nullptr, nullptr,
         [] { return GUIUtil::GetStartOnSystemStartup(); }, true},
        {"autostart off", OptionsModel::OptionAutoStart, false, nullptr, nullptr,
         [] { return GUIUtil::GetStartOnSystemStartup(); }, false},
        {"minimise to the tray", OptionsModel::OptionTrayMinimize, true, "fMinimizeToTray", nullptr,
         [&] { return model.getMinimizeToTray(); }, true},
        {"UPnP on", OptionsModel::OptionUpnp, true, "fUseUPnP", nullptr,
         [&] { return bool(mapport->vCalls.back()); }, true},
        {"UPnP off", OptionsModel::OptionUpnp, false, "fUseUPnP", nullptr,
         [&] { return bool(mapport->vCalls.back()); }, false},
        {"minimise on close", OptionsModel::OptionCloseMinimize, true, "fMinimizeOnClose", nullptr,
         [&] { return model.getMinimizeOnClose(); }, true},
        {"fee", OptionsModel::OptionTxFee, qint64(250000), "nTransactionFee", &feeSpy,
         [] { return QVariant(qint64(nTransactionFee)); }, qint64(250000)},
        {"display unit", OptionsModel::OptionDisplayUnit, 2, "nDisplayUnit", &unitSpy,
         [&] { return model.getDisplayUnit(); }, 2},
        {"addresses", OptionsModel::OptionShowAddresses, true, "bDisplayAddresses", nullptr,
         [&] { return model.getDisplayAddresses(); }, true},
        {"language: for the next start", OptionsModel::OptionLanguage, QString("de"), "language", nullptr,
         [&] { return model.getLanguage(); }, QString("")},
        {"coin control", OptionsModel::OptionCoinControl, true, "fCoinControlFeatures", &coinSpy,
         [&] { return model.getCoinControlFeatures(); }, true},
        {"spend unconfirmed", OptionsModel::OptionSpendUnconfirmed, true, "bSpendZeroConfChange", nullptr,
         [] { return QVariant(bool(bSpendZeroConfChange)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (QSignalSpy* spy : spies)
            spy->clear();
        // Cleared for each case, so the counts below belong to the one row being set.
        changedSpy.clear();
        const QStringList keysBefore = StoredKeys();

        EXPECT_TRUE(SetRow(model, c.row, c.value));
        // Stops here on a wrong count, because at(0) below needs an entry to exist.
        ASSERT_EQ(changedSpy.count(), 1);
        EXPECT_EQ(changedSpy.at(0).at(0).toModelIndex().row(), c.row);
        if (c.pszKey)
            EXPECT_EQ(Stored(c.pszKey), c.value);
        else
            EXPECT_EQ(StoredKeys(), keysBefore);
        EXPECT_EQ(Row(model, c.row), c.value);
        // For the language this differs from the row: the row already reads "de" from the store,
        // while getLanguage() keeps the empty text the model started with.
        EXPECT_EQ(c.live(), c.expectedLive);
        for (QSignalSpy* spy : spies) {
            // Also catches a signal sent by the wrong row: the expected spy must count one and the
            // other two zero.
            EXPECT_EQ(spy->count(), spy == c.spy ? 1 : 0);
            if (spy == c.spy && spy->count() == 1) {
                EXPECT_EQ(spy->at(0).at(0), c.value);
            }
        }
    }
    // Of the whole table just the two UPnP rows may reach the port mapping, once each and in this
    // order.
    EXPECT_EQ(mapport->vCalls, (std::vector<bool>{true, false}));
}

TEST_F(OptionsModelTest, FeesAndUnitsOutOfRangeAreRefusedAndRowsOutsideDoNothing)
{
    OptionsModel model;
    // Values other than the defaults are put in place first, so a refusal that fell back to a
    // default would be noticed. The spies are made afterwards and start at zero.
    ASSERT_TRUE(SetRow(model, OptionsModel::OptionTxFee, qint64(1000)));
    ASSERT_TRUE(SetRow(model, OptionsModel::OptionDisplayUnit, 1));
    QSignalSpy unitSpy(&model, &OptionsModel::displayUnitChanged);
    QSignalSpy feeSpy(&model, &OptionsModel::transactionFeeChanged);
    QSignalSpy changedSpy(&model, &QAbstractItemModel::dataChanged);

    struct Case {
        const char* name;
        QModelIndex index;
        QVariant value;
        int role;
        bool fResult;
    };
    // Units run from 0 to 2, so 3 and -1 lie just outside. The last three cases address nothing
    // that can be set: they return true, unlike a refused value, and still change nothing.
    const Case cases[] = {
        {"negative fee", model.index(OptionsModel::OptionTxFee), qint64(-1), Qt::EditRole, false},
        {"fee above MAX_AMOUNT", model.index(OptionsModel::OptionTxFee), qint64(MAX_AMOUNT + 1), Qt::EditRole, false},
        {"fee that is no number", model.index(OptionsModel::OptionTxFee), QString("0.01"), Qt::EditRole, false},
        {"unit 3", model.index(OptionsModel::OptionDisplayUnit), 3, Qt::EditRole, false},
        {"unit -1", model.index(OptionsModel::OptionDisplayUnit), -1, Qt::EditRole, false},
        {"row 14", model.index(OptionsModel::OptionRowCount), 5, Qt::EditRole, true},
        {"row -1", model.index(-1), 5, Qt::EditRole, true},
        {"another role", model.index(OptionsModel::OptionDisplayUnit), 2, Qt::DisplayRole, true},
    };
    const QStringList keysBefore = StoredKeys();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changedSpy.clear();
        EXPECT_EQ(model.setData(c.index, c.value, c.role), c.fResult);
        // The change signal comes once even for a refused value, so a connected view reads the row
        // again and gets the value still in force.
        EXPECT_EQ(changedSpy.count(), 1);
        EXPECT_EQ(StoredKeys(), keysBefore);
        EXPECT_EQ(Stored("nTransactionFee"), QVariant(qint64(1000)));
        EXPECT_EQ(Stored("nDisplayUnit"), QVariant(1));
        EXPECT_EQ(nTransactionFee, 1000);
        EXPECT_EQ(model.getDisplayUnit(), 1);
    }
    EXPECT_EQ(unitSpy.count(), 0);
    EXPECT_EQ(feeSpy.count(), 0);
    // The largest fee is a fee.
    EXPECT_TRUE(SetRow(model, OptionsModel::OptionTxFee, qint64(MAX_AMOUNT)));
    // MAX_AMOUNT itself is allowed; the refused case above was one unit more.
    EXPECT_EQ(nTransactionFee, MAX_AMOUNT);
}

TEST_F(OptionsModelTest, UPnPRowRunsThePortMappingThroughTheGateway)
{
    // The real MapPort, against the network tests' gateway double.
    mapport.reset();
    // Declared before the factory is installed, because the lambda refers to the journal and the
    // counter by reference and is called from the mapping thread. That thread is also why the
    // counter is atomic.
    GatewayJournal journal;
    std::atomic<int> nMade{0};
    SetUPnPGatewayFactory(
        [&]() -> std::unique_ptr<CUPnPGateway> {
            return std::unique_ptr<CUPnPGateway>(new FakeGateway(++nMade, GatewayScript(), journal));
        },
        60000);
    fDiscover = false;
    // A port given here makes the journal's entries predictable: the mapping must carry 23456.
    ForceSetArg("-port", "23456");
    OptionsModel model;

    EXPECT_TRUE(SetRow(model, OptionsModel::OptionUpnp, true));
    // The mapping is made on its own thread, so the test has to wait for it; switching off earlier
    // could leave no mapping to delete.
    ASSERT_TRUE(WaitFor([&] { return journal.Count("1 add") == 1; }));
    // Stopping joins the mapping thread, which deletes its mapping.
    EXPECT_TRUE(SetRow(model, OptionsModel::OptionUpnp, false));
    // The leading 1 is the number of the gateway, so a second one would show up as "2 ...". By now
    // the thread has been joined and the journal no longer changes.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"1 find",
                                                           "1 add 23456 192.168.1.10 Quillmark " + FormatFullVersion(),
                                                           "1 delete 23456", "1 free"}));
    EXPECT_EQ(Stored("fUseUPnP"), QVariant(false));
}

TEST_F(OptionsModelTest, StoredOptionsAreSoftSetAndLoseToTheCommandLine)
{
    // Pairs of name and value: stored keys go into the store, while given and expected describe
    // arguments. ABSENT as an expected value means that the argument must not be set.
    typedef std::vector<std::pair<const char*, QVariant> > Keys;
    typedef std::vector<std::pair<const char*, const char*> > Args;
    struct Case {
        const char* name;
        Keys stored;
        Args given;
        Args expected;
        // A line the refusal logs; null: none.
        const char* pszLog;
    };
    // Soft-set means that a stored value fills an argument nobody gave: stored "de" becomes
    // -lang=de, but with -lang=fr given it stays fr. The proxy address and SOCKS version count
    // only when fUseProxy is stored as true.
    const Case cases[] = {
        {"UPnP off", {{"fUseUPnP", false}}, {}, {{"-upnp", "0"}}, nullptr},
        {"UPnP on, -upnp=0 given", {{"fUseUPnP", true}}, {{"-upnp", "0"}}, {{"-upnp", "0"}}, nullptr},
        {"proxy without fUseProxy", {{"addrProxy", "127.0.0.2:9150"}}, {}, {{"-proxy", ABSENT}}, nullptr},
        {"proxy with fUseProxy off", {{"addrProxy", "127.0.0.2:9150"}, {"fUseProxy", false}}, {},
         {{"-proxy", ABSENT}}, nullptr},
        {"proxy with fUseProxy", {{"addrProxy", "127.0.0.2:9150"}, {"fUseProxy", true}}, {},
         {{"-proxy", "127.0.0.2:9150"}}, nullptr},
        {"proxy, -proxy given", {{"addrProxy", "127.0.0.2:9150"}, {"fUseProxy", true}}, {{"-proxy", "127.0.0.9:1080"}},
         {{"-proxy", "127.0.0.9:1080"}}, nullptr},
        {"SOCKS version with fUseProxy off", {{"nSocksVersion", 4}, {"fUseProxy", false}}, {}, {{"-socks", ABSENT}},
         nullptr},
        {"SOCKS version with fUseProxy", {{"nSocksVersion", 4}, {"fUseProxy", true}}, {}, {{"-socks", "4"}}, nullptr},
        {"SOCKS version, -socks given", {{"nSocksVersion", 4}, {"fUseProxy", true}}, {{"-socks", "5"}},
         {{"-socks", "5"}}, nullptr},
        {"language", {{"language", "de"}}, {}, {{"-lang", "de"}}, nullptr},
        {"language, -lang given", {{"language", "de"}}, {{"-lang", "fr"}}, {{"-lang", "fr"}}, nullptr},
        // Values the start-up would refuse, ending every start in an error.
        {"a proxy host name", {{"addrProxy", "proxy.example:9050"}, {"fUseProxy", true}}, {}, {{"-proxy", ABSENT}},
         "OptionsModel: stored addrProxy proxy.example:9050 is no proxy address, not used\n"},
        {"the address an unparsable host leaves", {{"addrProxy", "[::]:9050"}, {"fUseProxy", true}}, {},
         {{"-proxy", ABSENT}}, "OptionsModel: stored addrProxy [::]:9050 is no proxy address, not used\n"},
        {"a line feed in the host", {{"addrProxy", "127.0.0.1\n:9050"}, {"fUseProxy", true}}, {}, {{"-proxy", ABSENT}},
         "OptionsModel: stored addrProxy 127.0.0.1?:9050 is no proxy address"},
        {"SOCKS version 7", {{"nSocksVersion", 7}, {"fUseProxy", true}}, {}, {{"-socks", ABSENT}},
         "OptionsModel: stored nSocksVersion 7 is neither 4 nor 5, not used\n"},
        {"SOCKS version that is no number", {{"nSocksVersion", "five"}, {"fUseProxy", true}}, {},
         {{"-socks", ABSENT}}, "OptionsModel: stored nSocksVersion five is neither 4 nor 5, not used\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments soft-set by the previous case's model would otherwise count as given in this
        // one.
        ResetTestArgs();
        QSettings().clear();
        for (const auto& key : c.stored)
            QSettings().setValue(key.first, key.second);
        // Given arguments must be in place before the model is constructed, since the constructor
        // decides there whether a stored value may be used.
        for (const auto& arg : c.given)
            ForceSetArg(arg.first, arg.second);
        DebugLogTail tail;
        OptionsModel model;
        for (const auto& arg : c.expected)
            EXPECT_EQ(GetArg(arg.first, ABSENT), arg.second) << arg.first;
        // The line feed case expects a "?" in the logged host, so a stored value cannot break the
        // log entry into two lines.
        ExpectLogged(tail, c.pszLog);
        // A refused value is ignored but not erased or corrected; the store keeps what was
        // written.
        for (const auto& key : c.stored)
            EXPECT_EQ(Stored(key.first), key.second) << key.first;
    }
}

TEST_F(OptionsModelTest, StoredValuesThatWouldBlankAmountsOrBreakFeesAreNotApplied)
{
    struct Case {
        const char* name;
        const char* pszKey;
        QVariant stored;
        int nUnit;
        int64 nFee;
        const char* pszLog;
    };
    // A fee is stored as a whole number of the smallest unit, so the text "0.01" is refused and
    // not converted. The range takes in MAX_AMOUNT itself, as it does when the row is set.
    const Case cases[] = {
        {"display unit 2", "nDisplayUnit", 2, 2, 0, nullptr},
        {"display unit 7", "nDisplayUnit", 7, 0, 0, "OptionsModel: stored nDisplayUnit 7 is no display unit, using 0\n"},
        {"display unit text", "nDisplayUnit", "mQMR", 0, 0, "OptionsModel: stored nDisplayUnit mQMR is no display unit"},
        {"the largest fee", "nTransactionFee", qint64(MAX_AMOUNT), 0, MAX_AMOUNT, nullptr},
        {"negative fee", "nTransactionFee", qint64(-1), 0, 0, "OptionsModel: stored nTransactionFee -1 is no fee, using 0\n"},
        {"fee above MAX_AMOUNT", "nTransactionFee", qint64(MAX_AMOUNT + 1), 0, 0,
         "OptionsModel: stored nTransactionFee 100000000000001 is no fee"},
        {"fee as an amount text", "nTransactionFee", "0.01", 0, 0, "OptionsModel: stored nTransactionFee 0.01 is no fee"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        QSettings().setValue(c.pszKey, c.stored);
        // A value that no case expects: if the constructor left the global alone, the check for 0
        // would find 777 and fail.
        nTransactionFee = 777;
        DebugLogTail tail;
        OptionsModel model;
        EXPECT_EQ(model.getDisplayUnit(), c.nUnit);
        EXPECT_EQ(nTransactionFee, c.nFee);
        EXPECT_EQ(Stored(c.pszKey), c.stored);
        ExpectLogged(tail, c.pszLog);
    }
}

TEST_F(OptionsModelTest, ABadStoreFileStartsWithDefaultsAndKeepsItsLines)
{
    // Mixes a line that is no setting, two values that must be refused and one good value, to show
    // that a bad entry does not spoil the others.
    const QByteArray text = "[General]\n"
                            "this line is no setting\n"
                            "nDisplayUnit=7\n"
                            "fUseProxy=true\n"
                            "addrProxy=proxy.example:9050\n"
                            "nSocksVersion=5\n";
    settings.WriteRaw(text);
    {
        // Limited to this block, so the model is gone before the file is compared.
        OptionsModel model;
        EXPECT_EQ(model.getDisplayUnit(), 0);
        EXPECT_FALSE(IsArgSet("-proxy"));
        // The SOCKS version is still used although the address stored beside it was refused; the
        // two are judged separately.
        EXPECT_EQ(GetArg("-socks", ABSENT), std::string("5"));
    }
    // Would write out any change still held in memory, so the comparison below also catches a
    // write that had not reached the file yet.
    QSettings().sync();
    QFile file(settings.FilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
}

TEST_F(OptionsModelTest, ProxyRowsInTheOrderTheDialogSubmitsThem)
{
    OptionsModel model;
    EXPECT_TRUE(SetRow(model, OptionsModel::OptionProxyOn, true));
    EXPECT_TRUE(SetRow(model, OptionsModel::OptionProxyHost, "127.0.0.3"));
    EXPECT_TRUE(SetRow(model, OptionsModel::OptionProxyPort, 1080));
    EXPECT_TRUE(SetRow(model, OptionsModel::OptionSocksVersion, 5));
    EXPECT_EQ(Stored("fUseProxy"), QVariant(true));
    EXPECT_EQ(Stored("addrProxy"), QVariant("127.0.0.3:1080"));
    EXPECT_EQ(Stored("nSocksVersion"), QVariant(5));
    EXPECT_EQ(ProxyOf(NET_V4), "127.0.0.3:1080/5");
    EXPECT_EQ(ProxyOf(NET_V6), "127.0.0.3:1080/5");
    EXPECT_EQ(NameProxy(), "127.0.0.3:1080/5");
    EXPECT_EQ(Row(model, OptionsModel::OptionProxyOn), QVariant(true));
    EXPECT_EQ(Row(model, OptionsModel::OptionProxyHost), QVariant("127.0.0.3"));
    EXPECT_EQ(Row(model, OptionsModel::OptionProxyPort), QVariant(1080));
    EXPECT_EQ(Row(model, OptionsModel::OptionSocksVersion), QVariant(5));

    // The port is cut to 16 bits.
    EXPECT_TRUE(SetRow(model, OptionsModel::OptionProxyPort, 65536 + 1081));
    // 65536 + 1081 is 66617, and its low 16 bits are 1081.
    EXPECT_EQ(Stored("addrProxy"), QVariant("127.0.0.3:1081"));
    EXPECT_EQ(ProxyOf(NET_V4), "127.0.0.3:1081/5");

    // A host that does not parse is stored as the all-zero address, which
    // is not applied.
    EXPECT_FALSE(SetRow(model, OptionsModel::OptionProxyHost, "proxy.example"));
    // The port survives the bad host, and the value is stored although the call returned false. At
    // the next start this address is refused, as the soft-set test shows.
    EXPECT_EQ(Stored("addrProxy"), QVariant("[::]:1081"));
    EXPECT_EQ(ProxyOf(NET_V4), "127.0.0.3:1081/5");

    // Switched off: stored, reported as not applied, and the running node
    // keeps its proxy until the next start.
    EXPECT_FALSE(SetRow(model, OptionsModel::OptionProxyOn, false));
    EXPECT_EQ(Stored("fUseProxy"), QVariant(false));
    EXPECT_EQ(ProxyOf(NET_V4), "127.0.0.3:1081/5");
    // The row reports the proxy in force and not the stored switch, so it stays on until a start
    // without the proxy.
    EXPECT_EQ(Row(model, OptionsModel::OptionProxyOn), QVariant(true));
    // Off, a new port starts from the live proxy and is only stored.
    EXPECT_FALSE(SetRow(model, OptionsModel::OptionProxyPort, 1082));
    EXPECT_EQ(Stored("addrProxy"), QVariant("127.0.0.3:1082"));
    EXPECT_EQ(ProxyOf(NET_V4), "127.0.0.3:1081/5");
}

TEST_F(OptionsModelTest, SocksFourProxiesIPv4OnlyAndFiveAlsoIPv6AndNames)
{
    struct Case {
        const char* name;
        int nVersion;
        enum Network netLimited;
        bool fResult;
        std::string strV4;
        std::string strV6;
        std::string strNames;
    };
    const std::string strProxy5 = "127.0.0.3:1080/5";
    // SOCKS 4 covers IPv4 alone, SOCKS 5 also IPv6 and host names. A limited network gets no
    // proxy, but the other one and the names still do.
    const Case cases[] = {
        {"SOCKS 4", 4, NET_NONE, true, "127.0.0.3:1080/4", "none", "none"},
        {"SOCKS 5", 5, NET_NONE, true, strProxy5, strProxy5, strProxy5},
        {"SOCKS 5, IPv6 limited", 5, NET_V6, true, strProxy5, "none", strProxy5},
        {"SOCKS 5, IPv4 limited", 5, NET_V4, true, "none", strProxy5, strProxy5},
        {"version 0 would clear the proxies", 0, NET_NONE, false, "none", "none", "none"},
        {"version 6", 6, NET_NONE, false, "none", "none", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the proxies and limits of the previous case; a leftover proxy would hide a
        // version that applied nothing.
        CleanOptionsNode();
        if (c.netLimited != NET_NONE)
            SetLimited(c.netLimited);
        QSettings().clear();
        // The address is stored but not yet live: the constructor only soft-sets arguments. That
        // is why the refused versions 0 and 6 are expected to end with "none" everywhere.
        QSettings().setValue("fUseProxy", true);
        QSettings().setValue("addrProxy", "127.0.0.3:1080");
        OptionsModel model;
        EXPECT_EQ(SetRow(model, OptionsModel::OptionSocksVersion, c.nVersion), c.fResult);
        // The version is stored even when it is refused, and the constructor checks it again at
        // the next start.
        EXPECT_EQ(Stored("nSocksVersion"), QVariant(c.nVersion));
        EXPECT_EQ(ProxyOf(NET_V4), c.strV4);
        EXPECT_EQ(ProxyOf(NET_V6), c.strV6);
        EXPECT_EQ(NameProxy(), c.strNames);
    }

    // A version that is none leaves a live proxy as it was.
    CleanOptionsNode();
    // fUseProxy and addrProxy are still stored from the last case; just its version 6 has to be
    // replaced by a good one.
    QSettings().setValue("nSocksVersion", 5);
    OptionsModel model;
    // Makes the proxy live first, so the refused version 0 has something it could wrongly clear.
    ASSERT_TRUE(SetRow(model, OptionsModel::OptionProxyOn, true));
    EXPECT_FALSE(SetRow(model, OptionsModel::OptionSocksVersion, 0));
    EXPECT_EQ(ProxyOf(NET_V4), strProxy5);
    EXPECT_EQ(NameProxy(), strProxy5);
}

TEST_F(OptionsModelTest, SpendUnconfirmedChangeReachesTheNodeWhenStoreOrNodeDiffers)
{
    struct Case {
        const char* name;
        // Invalid: not stored.
        QVariant stored;
        // What the start-up set ("-spendzeroconfchange", default on).
        bool fLiveAtStart;
        bool fValue;
    };
    // In the first case the store already says off while the node has on. Comparing the new value
    // with the store alone would find no change and leave the node spending unconfirmed change, so
    // the live flag has to be compared too.
    const Case cases[] = {
        {"stored off, start-up turned it on: unticking applies", false, true, false},
        {"stored on, start-up turned it off: ticking applies", true, false, true},
        {"absent: stored whatever the node has", QVariant(), false, false},
        {"stored and live agree", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        if (c.stored.isValid())
            QSettings().setValue("bSpendZeroConfChange", c.stored);
        OptionsModel model;
        // Set after construction on purpose: the constructor writes the stored value into this
        // global, and the start-up's option then overrides it.
        bSpendZeroConfChange = c.fLiveAtStart;
        // The dialog shows the flag in force.
        EXPECT_EQ(Row(model, OptionsModel::OptionSpendUnconfirmed), QVariant(c.fLiveAtStart));
        EXPECT_TRUE(SetRow(model, OptionsModel::OptionSpendUnconfirmed, c.fValue));
        EXPECT_EQ(bSpendZeroConfChange, c.fValue);
        // With no key stored, the value is written even if it equals the live flag, so an absent
        // key becomes a stored false.
        EXPECT_EQ(Stored("bSpendZeroConfChange"), QVariant(c.fValue));
        EXPECT_EQ(Row(model, OptionsModel::OptionSpendUnconfirmed), QVariant(c.fValue));
    }
}

TEST_F(OptionsModelTest, ResetLeavesOnlyTheImportMarkAndTheNodesDefaults)
{
    OptionsModel model;
    // Each value differs from what a fresh store gives, so a row that Reset() forgot would be
    // seen. The port is left out; the host row already writes the whole address.
    const std::pair<int, QVariant> rows[] = {
        {OptionsModel::OptionAutoStart, true},     {OptionsModel::OptionTrayMinimize, true},
        {OptionsModel::OptionUpnp, false},         {OptionsModel::OptionCloseMinimize, true},
        {OptionsModel::OptionProxyOn, true},       {OptionsModel::OptionProxyHost, "127.0.0.3"},
        {OptionsModel::OptionSocksVersion, 4},     {OptionsModel::OptionTxFee, qint64(250000)},
        {OptionsModel::OptionDisplayUnit, 2},      {OptionsModel::OptionShowAddresses, true},
        {OptionsModel::OptionLanguage, "de"},      {OptionsModel::OptionCoinControl, true},
        {OptionsModel::OptionSpendUnconfirmed, true},
    };
    for (const auto& row : rows)
        SetRow(model, row.first, row.second);
    // A key of the main window.
    QSettings().setValue("nWindowPos", QPoint(5, 5));
    // Checks the three settings that live outside the model, so the expectations after Reset()
    // cannot hold merely because the rows were never applied.
    ASSERT_TRUE(GUIUtil::GetStartOnSystemStartup());
    ASSERT_EQ(nTransactionFee, 250000);
    ASSERT_TRUE(bSpendZeroConfChange);

    // Created after the rows were set, so the sum below counts signals from Reset() alone.
    QSignalSpy unitSpy(&model, &OptionsModel::displayUnitChanged);
    QSignalSpy feeSpy(&model, &OptionsModel::transactionFeeChanged);
    QSignalSpy coinSpy(&model, &OptionsModel::coinControlFeaturesChanged);
    QSignalSpy changedSpy(&model, &QAbstractItemModel::dataChanged);
    model.Reset();

    // The whole store is cleared and not just the model's own keys: the main window's nWindowPos
    // is gone as well.
    EXPECT_EQ(StoredKeys(), QStringList{"bImportFinished"});
    EXPECT_EQ(Stored("bImportFinished"), QVariant(true));
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());
    EXPECT_EQ(nTransactionFee, 0);
    EXPECT_FALSE(bSpendZeroConfChange);
    EXPECT_EQ(model.getDisplayUnit(), 0);
    EXPECT_FALSE(model.getDisplayAddresses());
    EXPECT_FALSE(model.getMinimizeToTray());
    EXPECT_FALSE(model.getMinimizeOnClose());
    EXPECT_FALSE(model.getCoinControlFeatures());
    // Reset() changes values without a signal, so whoever shows the model has to read it again
    // afterwards, as the dialog does.
    EXPECT_EQ(unitSpy.count() + feeSpy.count() + coinSpy.count() + changedSpy.count(), 0);
    // Once reset, the old records of a wallet file are never moved.
    EXPECT_FALSE(model.Upgrade());
}

//
// Moving the option records of old wallet files.
//
class OptionsUpgradeTest : public WalletEnvTest
{
protected:
    void SetUp() override
    {
        // The wallet environment comes first; a model made by a case may open a wallet file in it.
        WalletEnvTest::SetUp();
        CleanOptionsNode();
        mapport.reset(new MapPortRecorder());
    }

    void TearDown() override
    {
        mapport.reset();
        CleanOptionsNode();
        WalletEnvTest::TearDown();
    }

    // A case's callback that writes its records into a freshly created wallet file.
    typedef std::function<void(CWalletDB&)> Records;

    // A wallet file as an older client left it, idle, as the node's start-up
    // leaves it; an earlier one is thrown away.
    void MakeWallet(const Records& records)
    {
        // The database environment has to be shut before the file is removed, so that it keeps no
        // hold on the old one.
        ShutWalletEnv();
        boost::filesystem::remove(PathOf("wallet.dat"));
        {
            // The inner block closes this handle before the file is detached from the environment
            // below.
            CWalletDB walletdb("wallet.dat", "cr+");
            records(walletdb);
        }
        DetachWalletFile("wallet.dat");
    }

    // The names of the "setting" records left in the wallet file, as the
    // library's dump tool reads it.
    std::vector<std::string> SettingsLeft()
    {
        // Shutting the environment first brings the changes into the file itself, which the dump
        // tool reads from outside.
        ShutWalletEnv();
        std::vector<std::string> vNames;
        for (const RawRecord& record : DumpedRecords(PathOf("wallet.dat").string())) {
            const std::vector<unsigned char> vchKey = ParseHex(record.first);
            // A record's key is a serialized kind, followed for settings by the name. Other kinds
            // are skipped after the first string, because what follows there need not be a string.
            CDataStream ssKey(vchKey, STREAM_DISK, CLIENT_VERSION_NUMBER);
            std::string strKind;
            ssKey >> strKind;
            if (strKind != "setting")
                continue;
            std::string strName;
            ssKey >> strName;
            vNames.push_back(strName);
        }
        return vNames;
    }

    // The start-up's options into the node's globals, as AppInit2 sets them
    // between the options model's construction and Upgrade.
    static void StartUpSettings()
    {
        RecordingUIHandler ui;
        AppInitState state;
        // ASSERT leaves this helper and not the case, so a failed start-up is recorded and the
        // case continues.
        ASSERT_TRUE(AppInitSettings(state));
    }

    // Option maps as a start with these arguments has them; the wallet's
    // data directory stays.
    void Args(const std::vector<std::pair<const char*, const char*> >& vArgs)
    {
        ResetTestArgs();
        // ResetTestArgs() drops -datadir too, so it has to be set again, and the cached path
        // cleared, before anything looks for the wallet file.
        ForceSetArg("-datadir", pathDataDir.string());
        ClearDatadirCache();
        for (const auto& arg : vArgs)
            ForceSetArg(arg.first, arg.second);
    }

    TestSettings settings;
    std::unique_ptr<MapPortRecorder> mapport;
};

TEST_F(OptionsUpgradeTest, MovesEachReadableRecordOnceAndLeavesTheRest)
{
    typedef std::vector<std::pair<const char*, QVariant> > Keys;
    struct Case {
        const char* name;
        Records records;
        // What the store holds besides "bImportFinished".
        Keys moved;
        std::vector<std::string> vLeft;
        std::string strProxy;
    };
    // One byte, so that data() points at something; passing the same pointer as begin and end then
    // writes a record with an empty value.
    std::vector<unsigned char> vchEmpty(1);
    // The 8-byte fee has a bit set above its low 32: 0x100000000 + 50000 must be moved as 50000,
    // so just the low half counts. A record too short for its type, or holding no address, stays
    // in the wallet file, as does addrIncoming, which is no option of the model.
    const Case cases[] = {
        {"every record, the proxy as a CAddress",
         [](CWalletDB& walletdb) {
             walletdb.WriteSetting("nDisplayUnit", 2);
             // Some older files hold the fee in 8 bytes.
             walletdb.WriteSetting("nTransactionFee", (int64)0x100000000LL + 50000);
             walletdb.WriteSetting("bDisplayAddresses", true);
             walletdb.WriteSetting("fMinimizeToTray", true);
             walletdb.WriteSetting("fMinimizeOnClose", true);
             walletdb.WriteSetting("fUseProxy", true);
             walletdb.WriteSetting("fUseUPnP", false);
             walletdb.WriteSetting("addrProxy", CAddress(CService("127.0.0.5", 9150)));
             walletdb.WriteSetting("addrIncoming", CCorruptAddress());
         },
         {{"addrProxy", "127.0.0.5:9150"},
          {"bDisplayAddresses", true},
          {"fMinimizeOnClose", true},
          {"fMinimizeToTray", true},
          {"fUseProxy", true},
          {"fUseUPnP", false},
          {"nDisplayUnit", 2},
          {"nTransactionFee", 50000}},
         {"addrIncoming"},
         "127.0.0.5:9150/5"},
        {"the proxy as a bare CService",
         [](CWalletDB& walletdb) { walletdb.WriteSetting("addrProxy", CService("127.0.0.6", 1080)); },
         {{"addrProxy", "127.0.0.6:1080"}},
         {},
         "none"},
        {"records that do not read",
         [&](CWalletDB& walletdb) {
             walletdb.WriteSetting("nDisplayUnit", (char)2);
             walletdb.WriteSetting("nTransactionFee", (short)1000);
             walletdb.WriteSetting("fUseUPnP", CFlatData(vchEmpty.data(), vchEmpty.data()));
             walletdb.WriteSetting("addrProxy", std::string("1080"));
         },
         {},
         {"addrProxy", "fUseUPnP", "nDisplayUnit", "nTransactionFee"},
         "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        // The first case leaves a proxy in force, which would make the later "none" checks fail.
        CleanOptionsNode();
        MakeWallet(c.records);
        // The order is that of a real start: the model reads the store, the start-up sets the
        // node's options, and Upgrade() then moves the records.
        OptionsModel model;
        StartUpSettings();

        // Taken after the wallet was made, because writing its records changes the counter as
        // well.
        const unsigned int nUpdatedBefore = nWalletDBUpdated;
        EXPECT_TRUE(model.Upgrade());
        // Each erase counts as a change of the wallet file.
        EXPECT_EQ(nWalletDBUpdated - nUpdatedBefore, c.moved.size());
        QStringList expectedKeys{"bImportFinished"};
        for (const auto& key : c.moved) {
            expectedKeys << key.first;
            EXPECT_EQ(Stored(key.first), key.second) << key.first;
        }
        expectedKeys.sort();
        EXPECT_EQ(StoredKeys(), expectedKeys);
        // The moved proxy is live at once, but only if fUseProxy was moved with it: the second
        // case stores an address and the node still has none.
        EXPECT_EQ(ProxyOf(NET_V4), c.strProxy);

        // bImportFinished stops the second call, so records that could not be read are not tried
        // again and the store stays as it is.
        EXPECT_FALSE(model.Upgrade());
        EXPECT_EQ(StoredKeys(), expectedKeys);
        // Read last, because SettingsLeft() shuts the environment that Upgrade() works in.
        std::vector<std::string> vLeft = SettingsLeft();
        // The expected names are listed alphabetically, and the dump's order is not relied on.
        std::sort(vLeft.begin(), vLeft.end());
        EXPECT_EQ(vLeft, c.vLeft);
    }
}

TEST_F(OptionsUpgradeTest, MovedValuesTakeEffectAtOnce)
{
    MakeWallet([](CWalletDB& walletdb) {
        walletdb.WriteSetting("nDisplayUnit", 1);
        walletdb.WriteSetting("nTransactionFee", 50000);
        walletdb.WriteSetting("bDisplayAddresses", true);
        walletdb.WriteSetting("fMinimizeToTray", true);
        walletdb.WriteSetting("fMinimizeOnClose", true);
    });
    // Constructed on an empty store, so the getters below start from defaults. What they return
    // after Upgrade() shows that the model refreshed its own fields and needs no new start.
    OptionsModel model;
    StartUpSettings();
    ASSERT_TRUE(model.Upgrade());
    EXPECT_EQ(model.getDisplayUnit(), 1);
    EXPECT_EQ(model.getTransactionFee(), 50000);
    EXPECT_TRUE(model.getDisplayAddresses());
    EXPECT_TRUE(model.getMinimizeToTray());
    EXPECT_TRUE(model.getMinimizeOnClose());
}

TEST_F(OptionsUpgradeTest, TheFirstRunKeepsThePaymentOptionsOfTheStartUp)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*> > vArgs;
        // A fee record in the wallet file; -1: none.
        int nLegacyFee;
        int64 nFee;
        bool fSpend;
    };
    // "0.01" is 1000000 in the smallest unit, as one whole unit has eight decimals. The table
    // ranks the sources of the fee: the command line, then the moved record, then the node's
    // default of 0.
    const Case cases[] = {
        {"-paytxfee on a fresh store", {{"-paytxfee", "0.01"}}, -1, 1000000, true},
        {"a moved fee without -paytxfee", {}, 50000, 50000, true},
        {"-paytxfee wins over a moved fee", {{"-paytxfee", "0.01"}}, 50000, 1000000, true},
        {"-spendzeroconfchange=0", {{"-spendzeroconfchange", "0"}}, -1, 0, false},
        {"neither: the node's defaults", {}, -1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        CleanOptionsNode();
        // Set before the model and the start-up run, as both look at the arguments. The data
        // directory stays the same, so MakeWallet() and Upgrade() use the same file.
        Args(c.vArgs);
        MakeWallet([&](CWalletDB& walletdb) {
            if (c.nLegacyFee >= 0)
                walletdb.WriteSetting("nTransactionFee", c.nLegacyFee);
        });
        OptionsModel model;
        // Puts -paytxfee and the spending flag into the globals after the constructor has filled
        // them from an empty store. Upgrade() must not undo this by reading the empty store again.
        StartUpSettings();
        ASSERT_TRUE(model.Upgrade());
        EXPECT_EQ(nTransactionFee, c.nFee);
        EXPECT_EQ(bSpendZeroConfChange, c.fSpend);
        // The rows show the values in force, even where the store holds no key or a different fee.
        EXPECT_EQ(Row(model, OptionsModel::OptionTxFee), QVariant(qint64(c.nFee)));
        EXPECT_EQ(Row(model, OptionsModel::OptionSpendUnconfirmed), QVariant(c.fSpend));
        if (c.nLegacyFee >= 0) {
            // The record is moved even when -paytxfee wins: the store then holds 50000 while the
            // node pays 1000000, and a later start without the argument can use the stored fee.
            EXPECT_EQ(Stored("nTransactionFee"), QVariant(c.nLegacyFee));
        }
    }
}

TEST_F(OptionsUpgradeTest, WithoutAWalletNothingIsOpenedAndTheMoveWaits)
{
    Args({{"-disablewallet", "1"}});
    OptionsModel model;
    EXPECT_FALSE(model.Upgrade());
    // The mark must stay unset here, or the records would never be moved once a wallet is used.
    EXPECT_FALSE(QSettings().contains("bImportFinished"));
    EXPECT_FALSE(boost::filesystem::exists(PathOf("wallet.dat")));
    EXPECT_FALSE(bitdb.IsOpen());

    // The first start with a wallet moves its records.
    Args({});
    // The same model is asked again: Upgrade() looks at the arguments and the mark on each call,
    // so the earlier false does not stick.
    MakeWallet([](CWalletDB& walletdb) { walletdb.WriteSetting("nDisplayUnit", 1); });
    EXPECT_TRUE(model.Upgrade());
    EXPECT_EQ(model.getDisplayUnit(), 1);
    EXPECT_EQ(Stored("bImportFinished"), QVariant(true));
}

TEST_F(OptionsUpgradeTest, AWalletFileThatCannotBeOpenedThrowsAndIsNotTriedAgain)
{
    // No wallet file is made in this case, so there is nothing for Upgrade() to open and it
    // throws.
    OptionsModel model;
    EXPECT_THROW(model.Upgrade(), std::runtime_error);
    // The mark is already stored although the move failed. Without it the next call would throw
    // again, and each later start would end in the same error.
    EXPECT_EQ(Stored("bImportFinished"), QVariant(true));
    EXPECT_FALSE(model.Upgrade());
}

} // namespace
