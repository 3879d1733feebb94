/*
 * Shows a wallet's balances and a short list of its transactions, and redraws both when the
 * display unit changes. Setting the wallet model puts a sorting, limiting proxy between the
 * transaction table and the list, then connects the balance and unit signals. Each balance update
 * is kept as raw amounts, so that a unit change can format them again without asking the wallet.
 * The delegate that paints the list holds its own copy of the unit, which has to be refreshed
 * along with the labels.
 */
#include "qt/overviewpage.h"

#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactiontablemodel.h"
#include "qt/vantrelunits.h"
#include "qt/walletmodel.h"

#include <ui_overviewpage.h>

#include <QAbstractItemDelegate>
#include <QDateTime>
#include <QIcon>
#include <QPainter>

namespace {

const int ICON_SIZE = 64;
const int NUM_ITEMS = 3;

} // namespace

// Paints one recent transaction: the icon on the left, date and amount
// above, the address text below.
class TxViewDelegate : public QAbstractItemDelegate
{
public:
    explicit TxViewDelegate(QObject* parent) : QAbstractItemDelegate(parent), unit(VantrelUnits::QMR) {}

    // Everything is laid out from option.rect, so the text follows the real row width. The painter
    // is shared with the view, hence the save and restore around the pen changes.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();

        const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
        const QRect mainRect = option.rect;
        const QRect decorationRect(mainRect.topLeft(), QSize(ICON_SIZE, ICON_SIZE));
        const int xspace = ICON_SIZE + 8;
        const int ypad = 6;
        const int halfheight = (mainRect.height() - 2 * ypad) / 2;
        const QRect amountRect(mainRect.left() + xspace, mainRect.top() + ypad, mainRect.width() - xspace,
                               halfheight);
        const QRect addressRect(mainRect.left() + xspace, mainRect.top() + ypad + halfheight,
                                mainRect.width() - xspace, halfheight);
        icon.paint(painter, decorationRect);

        const QDateTime date = index.data(TransactionTableModel::RecordDateRole).toDateTime();
        const QString address = index.data(Qt::DisplayRole).toString();
        const qint64 amount = index.data(TransactionTableModel::RecordAmountRole).toLongLong();
        const bool confirmed = index.data(TransactionTableModel::RecordConfirmedRole).toBool();

        const QVariant value = index.data(Qt::ForegroundRole);
        QColor foreground = option.palette.color(QPalette::Text);
        // A row without a colour of its own returns an invalid variant, which does not convert,
        // and keeps the palette's text colour.
        if (value.canConvert<QBrush>())
            foreground = qvariant_cast<QBrush>(value).color();
        painter->setPen(foreground);
        painter->drawText(addressRect, Qt::AlignLeft | Qt::AlignVCenter, address);

        // The sign is tested first: an unconfirmed payment out is red, not grey, and only the
        // brackets below mark it as unconfirmed.
        if (amount < 0)
            foreground = QColor(255, 0, 0);
        else if (!confirmed)
            foreground = QColor(128, 128, 128);
        else
            foreground = option.palette.color(QPalette::Text);
        painter->setPen(foreground);
        QString amountText = VantrelUnits::formatWithUnit(unit, amount, true);
        if (!confirmed)
            amountText = QString("[") + amountText + QString("]");
        painter->drawText(amountRect, Qt::AlignRight | Qt::AlignVCenter, amountText);

        // Date and amount share one rectangle from opposite edges; the pen is reset so that the
        // date does not take the amount's red or grey.
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(amountRect, Qt::AlignLeft | Qt::AlignVCenter, GUIUtil::dateTimeStr(date));

        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const override
    {
        return QSize(ICON_SIZE, ICON_SIZE);
    }

    // Written by the page's updateDisplayUnit; a new value shows only once the rows are painted
    // again.
    int unit;
};

OverviewPage::OverviewPage(QWidget* parent)
    : QWidget(parent),
      ui(new Ui_OverviewPage),
      clientModel(nullptr),
      walletModel(nullptr),
      cachedBalance(-1),
      cachedUnconfirmedBalance(-1),
      cachedImmatureBalance(-1),
      txDelegate(new TxViewDelegate(this)),
      recentFilter(nullptr)
{
    ui->setupUi(this);

    ui->listTransactions->setItemDelegate(txDelegate);
    ui->listTransactions->setIconSize(QSize(ICON_SIZE, ICON_SIZE));
    // Room for three rows with 2 pixels spare each: 3 * (64 + 2) = 198.
    ui->listTransactions->setMinimumHeight(NUM_ITEMS * (ICON_SIZE + 2));
    ui->listTransactions->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(ui->listTransactions, &QListView::clicked, this, &OverviewPage::handleTransactionClicked);

    ui->labelWalletStatus->setText("(" + tr("out of sync") + ")");
    ui->labelTransactionsStatus->setText("(" + tr("out of sync") + ")");
    showOutOfSyncWarning(true);
}

OverviewPage::~OverviewPage()
{
    // The generated Ui class is no QObject, so no parent deletes it; the widgets it points to are
    // children of the page.
    delete ui;
}

void OverviewPage::handleTransactionClicked(const QModelIndex& index)
{
    // The proxy exists only once a wallet model is set, and mapToSource accepts only indexes of
    // that same proxy.
    if (recentFilter)
        Q_EMIT transactionClicked(recentFilter->mapToSource(index));
}

void OverviewPage::setBalance(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance)
{
    // A public slot: a caller may come before the wallet model.
    const int unit = walletModel && walletModel->getOptionsModel() ? walletModel->getOptionsModel()->getDisplayUnit()
                                                                   : static_cast<int>(VantrelUnits::QMR);
    cachedBalance = balance;
    cachedUnconfirmedBalance = unconfirmedBalance;
    cachedImmatureBalance = immatureBalance;
    ui->labelBalance->setText(VantrelUnits::formatWithUnit(unit, balance));
    ui->labelUnconfirmed->setText(VantrelUnits::formatWithUnit(unit, unconfirmedBalance));
    ui->labelImmature->setText(VantrelUnits::formatWithUnit(unit, immatureBalance));

    // Only mined coins are ever immature: most wallets never see the row.
    const bool showImmature = immatureBalance != 0;
    ui->labelImmature->setVisible(showImmature);
    ui->labelImmatureText->setVisible(showImmature);
}

void OverviewPage::setClientModel(ClientModel* model)
{
    clientModel = model;
    if (model) {
        connect(model, &ClientModel::alertsChanged, this, &OverviewPage::updateAlerts);
        // The signal reports later changes only, so warnings already present are fetched once
        // here.
        updateAlerts(model->getStatusBarWarnings());
    }
}

void OverviewPage::setWalletModel(WalletModel* model)
{
    walletModel = model;
    if (model && model->getOptionsModel()) {
        recentFilter = new TransactionFilterProxy(this);
        recentFilter->setSourceModel(model->getTransactionTableModel());
        recentFilter->setLimit(NUM_ITEMS);
        recentFilter->setDynamicSortFilter(true);
        recentFilter->setSortRole(Qt::EditRole);
        // Descending order puts the highest keys first, where the limit keeps them.
        recentFilter->sort(TransactionTableModel::StatusColumn, Qt::DescendingOrder);

        ui->listTransactions->setModel(recentFilter);
        // The delegate is handed indexes of this column, so its DisplayRole text is the address.
        ui->listTransactions->setModelColumn(TransactionTableModel::AddressColumn);

        setBalance(model->getBalance(), model->getUnconfirmedBalance(), model->getImmatureBalance());
        connect(model, &WalletModel::balanceChanged, this, &OverviewPage::setBalance);
        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &OverviewPage::updateDisplayUnit);
    }
    updateDisplayUnit();
}

void OverviewPage::updateDisplayUnit()
{
    if (!walletModel || !walletModel->getOptionsModel())
        return;
    // Before the first balance, formatting the -1 placeholders would show them as real amounts.
    if (cachedBalance != -1)
        setBalance(cachedBalance, cachedUnconfirmedBalance, cachedImmatureBalance);

    txDelegate->unit = walletModel->getOptionsModel()->getDisplayUnit();
    // The view cannot notice a change inside the delegate, so the repaint is requested by hand.
    ui->listTransactions->viewport()->update();
}

void OverviewPage::updateAlerts(const QString& warnings)
{
    ui->labelAlerts->setVisible(!warnings.isEmpty());
    ui->labelAlerts->setText(warnings);
}

void OverviewPage::showOutOfSyncWarning(bool show)
{
    ui->labelWalletStatus->setVisible(show);
    ui->labelTransactionsStatus->setVisible(show);
}
