#include "qt/optionsmodel.h"

#include "chain/main.h"
#include "net/local.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "primitives/transaction.h"
#include "qt/guiutil.h"
#include "qt/vantrelunits.h"
#include "support/util.h"
#include "wallet/walletdb.h"

#include <QSettings>

#include <string>

namespace {

const char DEFAULT_PROXY[] = "127.0.0.1:9050";
const unsigned short DEFAULT_PROXY_PORT = 9050;
const int DEFAULT_SOCKS_VERSION = 5;

OptionsModel::MapPortFunction fnMapPort;

void StartOrStopMapPort(bool fUseUPnP)
{
    if (fnMapPort)
        fnMapPort(fUseUPnP);
    else
        MapPort(fUseUPnP);
}

// A stored value as the log shows it: the store is a text file anybody
// with the account may have edited, so only printable ASCII goes through.
std::string LoggedText(const std::string& str)
{
    std::string strSafe;
    strSafe.reserve(str.size());
    for (char c : str)
        strSafe.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    return strSafe;
}

std::string StoredText(const QVariant& value)
{
    return LoggedText(value.toString().toStdString());
}

bool ValidSocksVersion(int nVersion)
{
    return nVersion == 4 || nVersion == 5;
}

// The display unit of the store. One that no unit has would blank every
// amount of every window, so it reads as QMR; the key stays as it is.
int StoredDisplayUnit(const QSettings& settings)
{
    if (!settings.contains("nDisplayUnit"))
        return VantrelUnits::QMR;
    const QVariant value = settings.value("nDisplayUnit");
    bool fOk = false;
    const int nUnit = value.toInt(&fOk);
    if (fOk && VantrelUnits::valid(nUnit))
        return nUnit;
    OutputDebugStringF("OptionsModel: stored nDisplayUnit %s is no display unit, using 0\n", StoredText(value).c_str());
    return VantrelUnits::QMR;
}

// The fee of the store; one outside 0 to MAX_AMOUNT would overflow the
// fee sums of every payment, so it is not applied.
int64 StoredTransactionFee(const QSettings& settings)
{
    if (!settings.contains("nTransactionFee"))
        return 0;
    const QVariant value = settings.value("nTransactionFee");
    bool fOk = false;
    const qlonglong nFee = value.toLongLong(&fOk);
    if (fOk && nFee >= 0 && nFee <= MAX_AMOUNT)
        return nFee;
    OutputDebugStringF("OptionsModel: stored nTransactionFee %s is no fee, using 0\n", StoredText(value).c_str());
    return 0;
}

// The stored proxy pushed into the running node. A proxy switched off
// takes effect at the next start: connections made through it stay.
bool ApplyProxySettings()
{
    QSettings settings;
    const CService addrProxy(settings.value("addrProxy", DEFAULT_PROXY).toString().toStdString(), false);
    const int nSocksVersion = settings.value("nSocksVersion", DEFAULT_SOCKS_VERSION).toInt();
    if (!settings.value("fUseProxy", false).toBool())
        return false;
    // Any other version would clear the proxies (0) or set none, and the
    // dialog would report either as applied.
    if (!ValidSocksVersion(nSocksVersion) || !addrProxy.IsValid())
        return false;
    SetOutboundProxies(addrProxy, nSocksVersion);
    return true;
}

// The node's IPv4 proxy, or the default one (version 0) when it has none:
// where a new proxy host or port starts from.
ProxySpec LiveProxy()
{
    ProxySpec proxy(CService(DEFAULT_PROXY, false), 0);
    GetProxy(NET_V4, proxy);
    return proxy;
}

} // namespace

void OptionsModel::setMapPortFunction(MapPortFunction fn)
{
    fnMapPort = fn;
}

OptionsModel::OptionsModel(QObject* parent)
    : QAbstractListModel(parent), nDisplayUnit(VantrelUnits::QMR), bDisplayAddresses(false), fMinimizeToTray(false),
      fMinimizeOnClose(false), fCoinControlFeatures(false)
{
    Init();
}

OptionsModel::~OptionsModel() {}

void OptionsModel::Init()
{
    ReadStore(false);
}

void OptionsModel::ReadStore(bool fAfterStartup)
{
    QSettings settings;

    nDisplayUnit = StoredDisplayUnit(settings);
    bDisplayAddresses = settings.value("bDisplayAddresses", false).toBool();
    fMinimizeToTray = settings.value("fMinimizeToTray", false).toBool();
    fMinimizeOnClose = settings.value("fMinimizeOnClose", false).toBool();

    // After the start-up, a "-paytxfee" of the command line or the
    // configuration file is in force and stays; "-spendzeroconfchange"
    // (default on) always is.
    const int64 nStoredFee = StoredTransactionFee(settings);
    if (!fAfterStartup || !IsArgSet("-paytxfee"))
        nTransactionFee = nStoredFee;
    if (!fAfterStartup)
        bSpendZeroConfChange = settings.value("bSpendZeroConfChange", false).toBool();

    language = settings.value("language", "").toString();
    fCoinControlFeatures = settings.value("fCoinControlFeatures", false).toBool();

    // Soft-sets: the command line and the configuration file win. A stored
    // value that start-up would refuse is not passed on, or every later
    // start would fail before the dialog that mends it could be reached.
    if (settings.contains("fUseUPnP"))
        SoftSetBoolArg("-upnp", settings.value("fUseUPnP").toBool());
    const bool fUseProxy = settings.value("fUseProxy", false).toBool();
    if (fUseProxy && settings.contains("addrProxy")) {
        const std::string strProxy = settings.value("addrProxy").toString().toStdString();
        if (CService(strProxy, DEFAULT_PROXY_PORT, false).IsValid())
            SoftSetArg("-proxy", strProxy);
        else
            OutputDebugStringF("OptionsModel: stored addrProxy %s is no proxy address, not used\n",
                               LoggedText(strProxy).c_str());
    }
    if (fUseProxy && settings.contains("nSocksVersion")) {
        const QVariant value = settings.value("nSocksVersion");
        bool fOk = false;
        const int nVersion = value.toInt(&fOk);
        if (fOk && ValidSocksVersion(nVersion))
            SoftSetArg("-socks", strprintf("%d", nVersion));
        else
            OutputDebugStringF("OptionsModel: stored nSocksVersion %s is neither 4 nor 5, not used\n",
                               StoredText(value).c_str());
    }
    if (!language.isEmpty())
        SoftSetArg("-lang", language.toStdString());
}

void OptionsModel::Reset()
{
    QSettings settings;
    settings.clear();
    if (GUIUtil::GetStartOnSystemStartup())
        GUIUtil::SetStartOnSystemStartup(false);
    Init();
    settings.setValue("bImportFinished", true);
}

bool OptionsModel::Upgrade()
{
    QSettings settings;
    if (settings.contains("bImportFinished"))
        return false;
    // Without a wallet there is no file to move from (a data directory may
    // have none at all); the move waits for the first start with one.
    if (GetBoolArg("-disablewallet", false))
        return false;
    // Set first: a file that cannot be opened throws, and is not tried again.
    settings.setValue("bImportFinished", true);

    {
        CWalletDB walletdb("wallet.dat");
        // A record that does not read stays in the file.
        auto Moved = [&](const char* pszKey, const QVariant& value) {
            settings.setValue(pszKey, value);
            if (!walletdb.EraseSetting(pszKey))
                OutputDebugStringF("OptionsModel::Upgrade : cannot erase the setting %s of the wallet file\n", pszKey);
        };
        // An 8-byte fee of some older files reads as its low 32 bits.
        for (const char* pszKey : {"nDisplayUnit", "nTransactionFee"}) {
            int nValue;
            if (walletdb.ReadSetting(pszKey, nValue))
                Moved(pszKey, nValue);
        }
        for (const char* pszKey : {"bDisplayAddresses", "fMinimizeToTray", "fMinimizeOnClose", "fUseProxy", "fUseUPnP"}) {
            bool fValue;
            if (walletdb.ReadSetting(pszKey, fValue))
                Moved(pszKey, fValue);
        }
        // Files of some older clients hold a bare CService; the CAddress
        // form is longer, so it is tried first.
        CAddress addrProxy;
        CService serviceProxy;
        if (walletdb.ReadSetting("addrProxy", addrProxy))
            Moved("addrProxy", QString::fromStdString(addrProxy.ToStringIPPort()));
        else if (walletdb.ReadSetting("addrProxy", serviceProxy))
            Moved("addrProxy", QString::fromStdString(serviceProxy.ToStringIPPort()));
    }

    ApplyProxySettings();
    ReadStore(true);
    return true;
}

int OptionsModel::rowCount(const QModelIndex&) const
{
    return OptionRowCount;
}

QVariant OptionsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::EditRole)
        return QVariant();
    QSettings settings;
    ProxySpec proxy;
    switch (index.row()) {
    case OptionAutoStart:
        return GUIUtil::GetStartOnSystemStartup();
    case OptionTrayMinimize:
        return fMinimizeToTray;
    case OptionUpnp:
        return settings.value("fUseUPnP", GetBoolArg("-upnp", true)).toBool();
    case OptionCloseMinimize:
        return fMinimizeOnClose;
    case OptionProxyOn:
        return GetProxy(NET_V4, proxy);
    case OptionProxyHost:
        if (GetProxy(NET_V4, proxy))
            return QString::fromStdString(proxy.first.ToStringIP());
        return QString("127.0.0.1");
    case OptionProxyPort:
        if (GetProxy(NET_V4, proxy))
            return int(proxy.first.GetPort());
        return int(DEFAULT_PROXY_PORT);
    case OptionSocksVersion:
        if (GetProxy(NET_V4, proxy))
            return proxy.second;
        return DEFAULT_SOCKS_VERSION;
    case OptionTxFee:
        return qint64(nTransactionFee);
    case OptionDisplayUnit:
        return nDisplayUnit;
    case OptionShowAddresses:
        return bDisplayAddresses;
    case OptionLanguage:
        return settings.value("language", "").toString();
    case OptionCoinControl:
        return fCoinControlFeatures;
    case OptionSpendUnconfirmed:
        return bool(bSpendZeroConfChange);
    default:
        return QVariant();
    }
}

bool OptionsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    bool fSuccessful = true;
    if (role == Qt::EditRole) {
        QSettings settings;
        switch (index.row()) {
        case OptionAutoStart:
            fSuccessful = GUIUtil::SetStartOnSystemStartup(value.toBool());
            break;
        case OptionTrayMinimize:
            fMinimizeToTray = value.toBool();
            settings.setValue("fMinimizeToTray", fMinimizeToTray);
            break;
        case OptionUpnp:
            settings.setValue("fUseUPnP", value.toBool());
            StartOrStopMapPort(value.toBool());
            break;
        case OptionCloseMinimize:
            fMinimizeOnClose = value.toBool();
            settings.setValue("fMinimizeOnClose", fMinimizeOnClose);
            break;
        case OptionProxyOn:
            settings.setValue("fUseProxy", value.toBool());
            fSuccessful = ApplyProxySettings();
            break;
        case OptionProxyHost: {
            // From the live proxy, not the stored key: the dialog submits
            // the switch, the host, then the port, each applied at once.
            ProxySpec proxy = LiveProxy();
            proxy.first.SetIP(CNetAddr(value.toString().toStdString(), false));
            settings.setValue("addrProxy", QString::fromStdString(proxy.first.ToStringIPPort()));
            fSuccessful = ApplyProxySettings();
            break;
        }
        case OptionProxyPort: {
            ProxySpec proxy = LiveProxy();
            proxy.first.SetPort((unsigned short)value.toInt());
            settings.setValue("addrProxy", QString::fromStdString(proxy.first.ToStringIPPort()));
            fSuccessful = ApplyProxySettings();
            break;
        }
        case OptionSocksVersion:
            settings.setValue("nSocksVersion", value.toInt());
            fSuccessful = ApplyProxySettings();
            break;
        case OptionTxFee: {
            // The bounds of the start-up's "-paytxfee": nothing larger fits
            // the fee sums of a payment.
            bool fOk = false;
            const qlonglong nFee = value.toLongLong(&fOk);
            if (!fOk || nFee < 0 || nFee > MAX_AMOUNT) {
                fSuccessful = false;
                break;
            }
            nTransactionFee = nFee;
            settings.setValue("nTransactionFee", (qint64)nFee);
            Q_EMIT transactionFeeChanged(nFee);
            break;
        }
        case OptionDisplayUnit: {
            bool fOk = false;
            const int nUnit = value.toInt(&fOk);
            if (!fOk || !VantrelUnits::valid(nUnit)) {
                fSuccessful = false;
                break;
            }
            nDisplayUnit = nUnit;
            settings.setValue("nDisplayUnit", nDisplayUnit);
            Q_EMIT displayUnitChanged(nDisplayUnit);
            break;
        }
        case OptionShowAddresses:
            bDisplayAddresses = value.toBool();
            settings.setValue("bDisplayAddresses", bDisplayAddresses);
            break;
        case OptionLanguage:
            // Read at the next start; this run keeps its language.
            settings.setValue("language", value);
            break;
        case OptionCoinControl:
            fCoinControlFeatures = value.toBool();
            settings.setValue("fCoinControlFeatures", fCoinControlFeatures);
            Q_EMIT coinControlFeaturesChanged(fCoinControlFeatures);
            break;
        case OptionSpendUnconfirmed: {
            // Start-up sets the flag from "-spendzeroconfchange" at every
            // start, so the live value may differ from the stored one; a
            // choice that differs from either must reach both.
            const bool fSpend = value.toBool();
            if (!settings.contains("bSpendZeroConfChange") || settings.value("bSpendZeroConfChange").toBool() != fSpend ||
                bSpendZeroConfChange != fSpend) {
                bSpendZeroConfChange = fSpend;
                settings.setValue("bSpendZeroConfChange", fSpend);
            }
            break;
        }
        default:
            break;
        }
    }
    Q_EMIT dataChanged(index, index);
    return fSuccessful;
}

qint64 OptionsModel::getTransactionFee() const
{
    return nTransactionFee;
}
