// The desktop program's options: one row per option for the options
// dialog's mapper, cached fields for the windows that ask often, and the
// push of the options that the node shares into the node.
//
// The store is the desktop settings store that the entry names (one per
// network); every key sits at its top level:
//
//   key                    stored as         absent
//   "nDisplayUnit"         int               0 (QMR)
//   "bDisplayAddresses"    bool              false
//   "fMinimizeToTray"      bool              false
//   "fMinimizeOnClose"     bool              false
//   "nTransactionFee"      64-bit integer    0
//   "bSpendZeroConfChange" bool              false
//   "language"             string            empty: the system's
//   "fCoinControlFeatures" bool              false
//   "fUseUPnP"             bool              "-upnp" decides
//   "fUseProxy"            bool              false
//   "addrProxy"            "host:port"       "127.0.0.1:9050"
//   "nSocksVersion"        int               5
//   "bImportFinished"      bool              the wallet file's old records not moved yet
//
// The fee and the spend-unconfirmed-change flag live in the node's atomics
// nTransactionFee and bSpendZeroConfChange, which RPC workers and the
// wallet read and write as well; the model does not cache them. GUI thread
// only.
#ifndef QUILLMARK_QT_OPTIONSMODEL_H
#define QUILLMARK_QT_OPTIONSMODEL_H

#include <QAbstractListModel>
#include <QString>
#include <QVariant>

#include <functional>

class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Reads the store (Init): made after the configuration file is read and
    // before the node starts, so that its soft-sets steer the start-up.
    explicit OptionsModel(QObject* parent = nullptr);
    ~OptionsModel() override;

    // The row of each option; the options dialog maps a widget to each.
    enum OptionRow {
        OptionAutoStart = 0,        // bool: the autostart entry, not the store
        OptionTrayMinimize = 1,     // bool
        OptionUpnp = 2,             // bool: mapped at once
        OptionCloseMinimize = 3,    // bool
        OptionProxyOn = 4,          // bool: the node has an IPv4 proxy
        OptionProxyHost = 5,        // QString
        OptionProxyPort = 6,        // int
        OptionSocksVersion = 7,     // int
        OptionTxFee = 8,            // qint64, base units per 1000 bytes
        OptionDisplayUnit = 9,      // int, a VantrelUnits::Unit
        OptionShowAddresses = 10,   // bool
        OptionLanguage = 11,        // QString: takes effect at the next start
        OptionCoinControl = 12,     // bool
        OptionSpendUnconfirmed = 13, // bool
        OptionRowCount = 14,
    };

    // Reads every key into the fields and the node's payment globals, and
    // soft-sets the node options that the store holds, so that the command
    // line and the configuration file win over it.
    void Init();
    // Empties the store (the main window's keys too), removes the autostart
    // entry and restores every default in the running node: fee 0, the
    // flag off. Leaves "bImportFinished". Emits nothing: the options
    // dialog reloads and resubmits its rows.
    void Reset();
    // Moves the option records that old wallet files kept into the store,
    // once; true when it ran. Called after the node start-up, whose payment
    // options it keeps. Without a wallet ("-disablewallet") it opens nothing,
    // so that the move runs at the first start with one. A wallet file that
    // cannot be opened throws the database's runtime error, the move then
    // marked as done.
    bool Upgrade();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // For Qt::EditRole the row's value; invalid for other roles and rows.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // For Qt::EditRole stores and applies the row; emits dataChanged for
    // every role and row. False where the row could not be applied: the
    // proxy rows with the proxy off or an address that does not parse (the
    // value is stored all the same), the autostart entry not written, a fee
    // or a display unit out of range (nothing stored).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    int getDisplayUnit() const { return nDisplayUnit; }
    bool getDisplayAddresses() const { return bDisplayAddresses; }
    bool getMinimizeToTray() const { return fMinimizeToTray; }
    bool getMinimizeOnClose() const { return fMinimizeOnClose; }
    // The language of this run; a new choice waits for the next start.
    QString getLanguage() const { return language; }
    qint64 getTransactionFee() const;
    bool getCoinControlFeatures() const { return fCoinControlFeatures; }

    // How setData(OptionUpnp) starts and stops the port mapping: MapPort,
    // unless a test put a recorder in its place (real UPnP multicasts off
    // the machine). An empty function puts MapPort back.
    typedef std::function<void(bool fUseUPnP)> MapPortFunction;
    static void setMapPortFunction(MapPortFunction fn);

Q_SIGNALS:
    void displayUnitChanged(int unit);
    void transactionFeeChanged(qint64);
    void coinControlFeaturesChanged(bool);

private:
    int nDisplayUnit;
    bool bDisplayAddresses;
    bool fMinimizeToTray;
    bool fMinimizeOnClose;
    QString language;
    bool fCoinControlFeatures;

    // fAfterStartup: the node's start-up has run and set the payment
    // globals from its own options, which win over the store.
    void ReadStore(bool fAfterStartup);
};

#endif
