// The history's table over the GUI wallet fixture: loading and the
// incremental update with its log and warning lines, headers and roles,
// texts, colours and decorations, the refresh and its announcements, the
// filter proxy, and the reads of chain state while another thread holds
// cs_main.
#include "qt/transactiontablemodel.h"

#include "chain/main.h"
#include "qt/addresstablemodel.h"
#include "qt/guithreadlock.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactionrecord.h"
#include "qt/vantrelunits.h"
#include "qt/walletmodel.h"
#include "support/sync.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"
#include "test/qt/wallettx.h"
#include "wallet/wallet.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Amounts are integers in the smallest unit, so sums are exact: 250 * CENT is two and a half coins
// and shows as "2.50".
const int64 COIN = WHOLE_UNIT;
const int64 CENT = WHOLE_UNIT / 100;

// Decoration searches this list in order and the first match wins. Two icons that drew alike would
// both be reported as the earlier one, which is why the first test demands that every pair differ.
const char* const ICON_PATHS[] = {
    ":/icons/tx_mined.svg",      ":/icons/tx_input.svg",      ":/icons/tx_output.svg",     ":/icons/tx_inout.svg",
    ":/icons/transaction_0.svg", ":/icons/transaction_1.svg", ":/icons/transaction_2.svg", ":/icons/transaction_3.svg",
    ":/icons/transaction_4.svg", ":/icons/transaction_5.svg", ":/icons/transaction_confirmed.svg",
};

// QIcon has no comparison of its own, so icons are drawn at one fixed size and their pixels
// compared. Both sides of a comparison must come through here.
QImage IconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage();
}

// What a decoration shows: the path of the icon it draws, or its colour.
std::string Decoration(const QVariant& value)
{
    // The type is tested as well as the conversion, because a QVariant holding a string also
    // converts to a colour and would pass for one.
    if (value.canConvert<QColor>() && value.type() == QVariant::Color)
        return "colour " + value.value<QColor>().name().toStdString();
    if (value.type() != QVariant::Icon)
        return "nothing";
    const QImage image = IconImage(value.value<QIcon>());
    for (const char* pszPath : ICON_PATHS)
        if (IconImage(QIcon(pszPath)) == image)
            return pszPath;
    // Kept apart from "nothing", so that a failing case tells an icon outside the list from a cell
    // with no decoration.
    return "another icon";
}

// An invalid value means the model sets no foreground and the view keeps its own. A colour comes
// back as lower-case "#rrggbb", the form the expectations use.
std::string Colour(const QVariant& value)
{
    if (!value.isValid())
        return "nothing";
    return value.value<QColor>().name().toStdString();
}

// Finds rows by the record id that the model reports, since rows are ordered by transaction hash
// and a test can't know beforehand where its transaction will land.
class TransactionTableTest : public GUIWalletTest
{
protected:
    void SetUp() override
    {
        GUIWalletTest::SetUp();
        // The clock stands still from here, so receive times and the sort keys built from them can
        // be written down exactly in the expectations.
        SetMockTime(nStartTime);
    }

    static const int64 nStartTime = 1600000000;

    // Asked of pmodel on every call and not kept, so that helpers used after RemakeModel reach the
    // table that pmodel has by then.
    TransactionTableModel* Table() { return pmodel->getTransactionTableModel(); }

    // The rows of wtx, in order.
    std::vector<int> RowsOf(const CWalletTx& wtx)
    {
        std::vector<int> vRows;
        // A record id is the 64 hex digits of the hash, a hyphen and a three-digit number, such as
        // "-001" for the second record. The prefix takes in the hyphen and leaves the number open,
        // so it matches all records of one transaction.
        const QString prefix = QString::fromStdString(wtx.GetHash().GetHex()) + "-";
        for (int row = 0; row < Table()->rowCount(); row++)
            if (Cell(row, 0, TransactionTableModel::RecordTxIdRole).toString().startsWith(prefix))
                vRows.push_back(row);
        return vRows;
    }
    // A missing row is recorded as a failure and gives -1, but the test runs on. Callers that go
    // on to use the row therefore stop on a negative one with ASSERT_GE, or accept that each later
    // read fails too.
    int RowOf(const CWalletTx& wtx, int idx = 0)
    {
        const std::vector<int> vRows = RowsOf(wtx);
        EXPECT_GT((int)vRows.size(), idx);
        return (int)vRows.size() > idx ? vRows[idx] : -1;
    }
    // Reads through a model index as a view would. A row or column outside the table gives an
    // invalid index, and its data is an invalid QVariant.
    QVariant Cell(int row, int column, int role) { return Table()->index(row, column).data(role); }

    // One entry per row and not per transaction: a receipt with two outputs puts its hash in
    // twice. Checks for sorted order still hold, as equal neighbours count as sorted.
    std::vector<uint256> Hashes()
    {
        std::vector<uint256> vHashes;
        for (int row = 0; row < Table()->rowCount(); row++)
            vHashes.push_back(
                uint256(Cell(row, 0, TransactionTableModel::RecordTxIdRole).toString().left(64).toStdString()));
        return vHashes;
    }

    // Calls the slot directly instead of going through the wallet's queued notification, so the
    // rows and the log can be checked as soon as it returns, without Drain.
    void Notify(const uint256& hash, int status)
    {
        Table()->updateTransaction(QString::fromStdString(hash.GetHex()), status);
    }
};

TEST_F(TransactionTableTest, EveryIconTheModelNamesLoads)
{
    for (const char* pszPath : ICON_PATHS) {
        SCOPED_TRACE(pszPath);
        // The ":" prefix looks among the resources built into the program. This check catches a
        // path that isn't there, the next one a file that is there but can't be drawn.
        EXPECT_TRUE(QFile::exists(pszPath));
        EXPECT_FALSE(IconImage(QIcon(pszPath)).isNull());
    }
    // Each draws something of its own.
    for (size_t i = 0; i < sizeof(ICON_PATHS) / sizeof(ICON_PATHS[0]); i++)
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(IconImage(QIcon(ICON_PATHS[i])), IconImage(QIcon(ICON_PATHS[j]))) << ICON_PATHS[i] << " " << ICON_PATHS[j];
}

TEST_F(TransactionTableTest, LoadsShownRecordsInIdOrderAndInsertsNewOnesWhereTheirIdsGo)
{
    ASSERT_NE(Table(), nullptr);
    std::vector<const CWalletTx*> vShown;
    for (int n = 0; n < 6; n++)
        vShown.push_back(&Fund(n % 3, {(n + 1) * COIN}, n + 1));
    // Its two outputs make two records under one hash. With the six single-output receipts above
    // that gives the 8 rows expected below.
    vShown.push_back(&Fund(1, {COIN, 2 * COIN}, 2));
    // The coinbase is in the wallet but its block is taken off the main chain before the model is
    // made, so loading has to pass it over.
    const CWalletTx& coinbase = pchain->ReceiveCoinbase(FixtureScript(0), 50 * COIN, 3);
    LeaveMainChain(*pchain, 3);
    // Opened before the model is remade, because the line looked for is written while the new
    // model loads.
    DebugLogTail log;
    RemakeModel();
    EXPECT_NE(log.Read().find("refreshWallet\n"), std::string::npos);

    EXPECT_EQ(Table()->rowCount(), 8);
    EXPECT_EQ(Table()->columnCount(), 5);
    EXPECT_TRUE(RowsOf(coinbase).empty());
    std::vector<uint256> vHashes = Hashes();
    EXPECT_TRUE(std::is_sorted(vHashes.begin(), vHashes.end()));
    EXPECT_EQ(RowsOf(*vShown.back()).size(), 2u);

    // Through the wallet model's queued notification, as the node tells it.
    QSignalSpy inserted(Table(), &QAbstractItemModel::rowsInserted);
    // Hashes can't be chosen, so receipts are made until one falls between the first and last
    // listed. Each try that misses is drained and the spy emptied, leaving just the last insertion
    // to count. If all 50 miss, the spy stays empty and the count below fails.
    int nTried = 0;
    const CWalletTx* pnew = nullptr;
    // A receipt whose id goes between two listed ones, not at an end.
    while (nTried++ < 50) {
        // The amount grows with every try, 101 coins, then 102 and so on, which gives each receipt
        // a hash of its own.
        pnew = &Fund(2, {(100 + nTried) * COIN}, 1);
        // Compared with the hashes read before this receipt was made: the model hears of it only
        // when the queue is drained.
        if (pnew->GetHash() > vHashes.front() && pnew->GetHash() < vHashes.back())
            break;
        Drain();
        vHashes = Hashes();
        inserted.clear();
    }
    Drain();
    ASSERT_EQ(inserted.count(), 1);
    const int row = RowOf(*pnew);
    // The arguments of rowsInserted are the parent, the first row and the last row. First and last
    // being equal means that exactly one row was announced.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), row);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), row);
    EXPECT_GT(row, 0);
    EXPECT_LT(row, Table()->rowCount() - 1);
    vHashes = Hashes();
    EXPECT_TRUE(std::is_sorted(vHashes.begin(), vHashes.end()));
}

TEST_F(TransactionTableTest, NotificationsChangeRowsOnlyWhenTheyFitTheWalletAndLogWhy)
{
    const CWalletTx& listed = Fund(0, {COIN}, 3);
    const CWalletTx& coinbase = pchain->ReceiveCoinbase(FixtureScript(1), 50 * COIN, 2);
    const CWalletTx& gone = Fund(1, {2 * COIN, 3 * COIN}, 4);
    RemakeModel();
    const int nRows = Table()->rowCount();
    // One row each for the listed receipt and the coinbase, and two for the receipt with two
    // outputs. The counts in the cases are offsets from these 4.
    ASSERT_EQ(nRows, 4);
    // Left the wallet without a word, and a receipt the model has not heard of.
    const uint256 hashGone = gone.GetHash();
    {
        // The map is changed directly under its lock, so no notification goes out and the model
        // goes on listing both rows until a case tells it.
        LOCK(pwallet->cs_wallet);
        pwallet->mapWallet.erase(hashGone);
    }
    const CTransaction txUnheard = Payment({ForeignOutPoint()}, {CTxOut(COIN, FixtureScript(2))});
    {
        CWalletTx wtx(pwallet.get(), txUnheard);
        LOCK(pwallet->cs_wallet);
        wtx.nTimeReceived = (unsigned int)nStartTime;
        pwallet->mapWallet.insert(std::make_pair(txUnheard.GetHash(), wtx));
    }
    // Stands for a transaction that neither the wallet nor the model has.
    const uint256 hashUnknown = RepeatedHash(0x5a);

    // The cases build on each other: each starts with the rows the one before it left, so they
    // can't be reordered or run singly.
    struct Case {
        const char* name;
        std::function<void()> notify;
        // Rows in the table once this case is done, counting the effect of earlier cases: 4 until
        // the insertion makes 5, then 3 as two rows go, then 2, then 1.
        int nRowsAfter;
        // Where it holds "Index=%d-%d", the loop fills in the range that was logged, so the rest
        // of the line can be compared word for word.
        std::string strLine;
    };
    // In derivedStatus 0 is new, 1 updated and 2 deleted. An update is turned into what the table
    // needs: 0 when the transaction should show but isn't listed, 2 when it is listed but should
    // no longer show. It stays 1 when the rows already fit.
    const Case cases[] = {
        {"new, already listed", [&] { Notify(listed.GetHash(), CT_NEW); }, nRows,
         "   inWallet=1 inModel=1 Index=%d-%d showTransaction=1 derivedStatus=0\n"
         "Warning: updateWallet: Got CT_NEW, but transaction is already in model\n"},
        {"new, not in the wallet", [&] { Notify(hashUnknown, CT_NEW); }, nRows,
         "   inWallet=0 inModel=0 Index=%d-%d showTransaction=0 derivedStatus=0\n"
         "Warning: updateWallet: Got CT_NEW, but transaction is not in wallet\n"},
        {"deleted, not listed", [&] { Notify(hashUnknown, CT_DELETED); }, nRows,
         "   inWallet=0 inModel=0 Index=%d-%d showTransaction=0 derivedStatus=2\n"
         "Warning: updateWallet: Got CT_DELETED, but transaction is not in model\n"},
        {"updated, neither listed nor in the wallet", [&] { Notify(hashUnknown, CT_UPDATED); }, nRows,
         "   inWallet=0 inModel=0 Index=%d-%d showTransaction=0 derivedStatus=1\n"},
        {"malformed id", [&] { Table()->updateTransaction("not hex at all", CT_NEW); }, nRows,
         "Warning: updateWallet: Got CT_NEW, but transaction is not in wallet\n"},
        {"updated, listed and still shown", [&] { Notify(listed.GetHash(), CT_UPDATED); }, nRows,
         "   inWallet=1 inModel=1 Index=%d-%d showTransaction=1 derivedStatus=1\n"},
        {"updated, shown but not listed: inserted", [&] { Notify(txUnheard.GetHash(), CT_UPDATED); }, nRows + 1,
         "showTransaction=1 derivedStatus=0\n"},
        {"updated, listed but no longer in the wallet: removed", [&] { Notify(hashGone, CT_UPDATED); }, nRows - 1,
         "   inWallet=0 inModel=1 Index=%d-%d showTransaction=0 derivedStatus=2\n"},
        {"updated, a coinbase off the main chain: removed",
         [&] {
             // Done inside the case so that the coinbase still counts as shown in the cases before
             // it. It remains in the wallet, hence inWallet=1 beside showTransaction=0.
             LeaveMainChain(*pchain, 2);
             Notify(coinbase.GetHash(), CT_UPDATED);
         },
         nRows - 2, "   inWallet=1 inModel=1 Index=%d-%d showTransaction=0 derivedStatus=2\n"},
        {"deleted, listed: removed", [&] { Notify(listed.GetHash(), CT_DELETED); }, nRows - 3,
         "   inWallet=1 inModel=1 Index=%d-%d showTransaction=1 derivedStatus=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint256> vBefore = Hashes();
        // Made afresh for each case, so that it reads just the lines this notification causes.
        DebugLogTail tail;
        c.notify();
        const std::string strLog = tail.Read();
        EXPECT_EQ(Table()->rowCount(), c.nRowsAfter);
        // Position 0 means that the update's own line comes first, before any warning.
        EXPECT_EQ(strLog.find("updateWallet "), 0u) << strLog;
        // The range the bisection found, whatever the rows are now.
        const size_t nPos = strLog.find("Index=");
        ASSERT_NE(nPos, std::string::npos);
        int nFirst = -1, nEnd = -1;
        // The range depends on how the hashes happen to sort, which differs with the transactions
        // made. It is read back from the log and put into the expected text instead of being
        // worked out here.
        ASSERT_EQ(sscanf(strLog.c_str() + nPos, "Index=%d-%d", &nFirst, &nEnd), 2);
        const std::string strExpected = strprintf(c.strLine.c_str(), nFirst, nEnd);
        EXPECT_NE(strLog.find(strExpected), std::string::npos) << strLog;
        // An equal count alone could hide a row swapped for another, so the cases that should
        // change nothing compare the whole list.
        if (c.nRowsAfter == nRows) {
            EXPECT_EQ(Hashes(), vBefore);
        }
        const std::vector<uint256> vAfter = Hashes();
        EXPECT_TRUE(std::is_sorted(vAfter.begin(), vAfter.end()));
    }
}

TEST_F(TransactionTableTest, HeadersCarryTitlesToolTipsAndAlignments)
{
    struct Case {
        const char* title;
        const char* tooltip;
        // Qt's alignment flags as a number: 129 is left (1) plus vertically centred (128), and 130
        // is right (2) plus vertically centred.
        int alignment;
    };
    const Case cases[] = {
        {"", "Transaction status. Hover over this field to show number of confirmations.", 129},
        {"Date", "Date and time that the transaction was received.", 129},
        {"Type", "Type of transaction.", 129},
        {"Address", "Destination address of transaction.", 129},
        {"Amount", "Amount removed from or added to balance.", 130},
    };
    for (int section = 0; section < 5; section++) {
        SCOPED_TRACE(section);
        const Case& c = cases[section];
        EXPECT_EQ(Table()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), c.title);
        EXPECT_EQ(Table()->headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString(), c.tooltip);
        EXPECT_EQ(Table()->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), c.alignment);
        EXPECT_FALSE(Table()->headerData(section, Qt::Horizontal, Qt::DecorationRole).isValid());
        EXPECT_FALSE(Table()->headerData(section, Qt::Vertical, Qt::DisplayRole).isValid());
    }
    // Section 5 is one past the last column and must give an invalid value, not read beyond the
    // titles.
    EXPECT_FALSE(Table()->headerData(5, Qt::Horizontal, Qt::DisplayRole).isValid());
}

TEST_F(TransactionTableTest, RolesAnswerTheRecordInEveryColumn)
{
    Label(*pwallet, FixtureScript(1), "Savings");
    // The second output is the one examined, so that a model answering with the first record, or
    // with the whole transaction, would be caught: this record is 2.50 while the transaction's
    // credit is 3.50.
    CWalletTx& wtx = Fund(1, {COIN, 250 * CENT}, 8);
    CWalletTx& pool = Fund(2, {COIN}, 0);
    // The wallet's notifications are queued. Without this the model would not have the rows yet.
    Drain();
    const int row = RowOf(wtx, 1);
    ASSERT_GE(row, 0);
    const std::string strTxId = wtx.GetHash().GetHex() + "-001";
    // The record roles answer alike whichever column is asked, so a caller may use any cell of the
    // row. Only the alignment depends on the column.
    for (int column = 0; column < 5; column++) {
        SCOPED_TRACE(column);
        EXPECT_EQ(Cell(row, column, TransactionTableModel::RecordTypeRole).toInt(), (int)TxReceivedWithAddress);
        EXPECT_EQ(Cell(row, column, TransactionTableModel::RecordDateRole).toDateTime(),
                  QDateTime::fromTime_t((uint)wtx.GetTxTime()));
        EXPECT_EQ(Cell(row, column, TransactionTableModel::RecordAddressRole).toString(), FixtureAddress(1));
        EXPECT_EQ(Cell(row, column, TransactionTableModel::RecordLabelRole).toString(), "Savings");
        EXPECT_EQ(Cell(row, column, TransactionTableModel::RecordAmountRole).toLongLong(), 250 * CENT);
        EXPECT_EQ(Cell(row, column, TransactionTableModel::RecordTxIdRole).toString().toStdString(), strTxId);
        EXPECT_TRUE(Cell(row, column, TransactionTableModel::RecordConfirmedRole).toBool());
        EXPECT_EQ(Cell(row, column, TransactionTableModel::AmountTextRole).toString(), "2.50");
        EXPECT_EQ(Cell(row, column, Qt::TextAlignmentRole).toInt(), column == 4 ? 130 : 129);
        EXPECT_FALSE(Cell(row, column, Qt::UserRole + 9).isValid());
        EXPECT_FALSE(Cell(row, column, Qt::FontRole).isValid());
    }
    const QString html = Cell(row, 2, TransactionTableModel::DetailsHtmlRole).toString();
    EXPECT_TRUE(html.contains("<b>Transaction ID:</b> " + QString::fromStdString(wtx.GetHash().GetHex()) + "<br>"));
    // The details describe the whole transaction, so the credit adds both outputs: 1.00 + 2.50.
    EXPECT_TRUE(html.contains("<b>Credit:</b> 3.50 QMR<br>"));

    // Unconfirmed: not counted, amount in brackets only in the display.
    const int rowPool = RowOf(pool);
    EXPECT_FALSE(Cell(rowPool, 0, TransactionTableModel::RecordConfirmedRole).toBool());
    EXPECT_EQ(Cell(rowPool, 4, TransactionTableModel::AmountTextRole).toString(), "1.00");
    EXPECT_EQ(Cell(rowPool, 4, Qt::DisplayRole).toString(), "[1.00]");
    // An address without a label gives an empty label, not the address in its place.
    EXPECT_EQ(Cell(rowPool, 0, TransactionTableModel::RecordLabelRole).toString(), "");

    // Edit role: what the proxies sort by.
    EXPECT_EQ(Cell(row, 0, Qt::EditRole).toString().toStdString(),
              strprintf("%010d-0-%010u-001", nBestHeight - 7, (unsigned int)nStartTime));
    // The status key above is text, so its numbers are padded to ten digits to make text order
    // agree with number order. A depth of 8 puts the block at nBestHeight - 7, as the tip itself
    // counts as 1 deep. The date can sort as a plain number.
    EXPECT_EQ(Cell(row, 1, Qt::EditRole).toLongLong(), wtx.GetTxTime());
    EXPECT_EQ(Cell(row, 2, Qt::EditRole).toString(), "Received with");
    // Label and address together, although the display leaves out the address of a labelled entry
    // by default. Entries that share a label thus still sort apart.
    EXPECT_EQ(Cell(row, 3, Qt::EditRole).toString(), "Savings (" + FixtureAddress(1) + ")");
    // The bare integer and not the text, since as text "10.00" would sort before "2.50".
    EXPECT_EQ(Cell(row, 4, Qt::EditRole).toLongLong(), 250 * CENT);

    // The transaction leaves the wallet: its details are empty, its row stays.
    {
        LOCK(pwallet->cs_wallet);
        pwallet->mapWallet.erase(wtx.GetHash());
    }
    // The details are looked up in the wallet at the time of reading, whereas the amount comes
    // from the record the model keeps. The model hasn't been told of the erasure, so the row is
    // still there.
    EXPECT_EQ(Cell(row, 2, TransactionTableModel::DetailsHtmlRole).toString(), "");
    EXPECT_EQ(Cell(row, 0, TransactionTableModel::RecordAmountRole).toLongLong(), 250 * CENT);
}

TEST_F(TransactionTableTest, TextsColoursAndDecorationsFollowTheRecord)
{
    Label(*pwallet, FixtureScript(1), "Savings");
    Label(*pwallet, ForeignScript(7), "Grocer");
    struct Case {
        const char* name;
        // Run inside the loop and not when the table is set up, so the depth asked for holds at
        // the moment that case is checked.
        std::function<const CWalletTx&()> build;
        // Seconds the clock moves on between making the transaction and reading its row.
        int64 nLater;
        const char* status; // the tool-tip's first part
        const char* type;
        std::string address;
        // Brackets mark an amount that doesn't count yet, be it unconfirmed or an immature
        // coinbase.
        const char* amount;
        const char* statusDecoration;
        // Both decorations are written as Decoration returns them: an icon's path, or "colour "
        // and the colour's name.
        const char* addressDecoration;
        // Foreground of the Date, Address and Amount cells.
        const char* dateColour;
        const char* addressColour;
        // In these cases #808080 covers all three cells of a row that isn't in a block. It takes
        // the place of #8c8c8c, used for an address without a label, and of #ff0000, used for a
        // negative amount. An immature coinbase keeps its normal colours despite its brackets.
        const char* amountColour;
    };
    const std::string strSavings = "Savings ";
    // Payments made with Send carry a fee of 0.10, so sending 2 shows as -2.10. A coinbase matures
    // at 25 deep: at 10 deep there are 15 blocks to go, and at 30 deep the brackets are gone.
    const Case cases[] = {
        {"labelled receipt 6 deep", [&]() -> const CWalletTx& { return Fund(1, {COIN}, 6); }, 0,
         "Confirmed (6 confirmations)", "Received with", "Savings ", "1.00", ":/icons/transaction_confirmed.svg",
         ":/icons/tx_input.svg", "nothing", "nothing", "nothing"},
        {"unlabelled receipt 3 deep", [&]() -> const CWalletTx& { return Fund(2, {COIN}, 3); }, 0,
         "Unconfirmed (3 of 6 confirmations)", "Received with", "(" + FixtureAddress(2).toStdString() + ")", "1.00",
         ":/icons/transaction_3.svg", ":/icons/tx_input.svg", "nothing", "#8c8c8c", "nothing"},
        {"receipt in neither chain nor pool", [&]() -> const CWalletTx& { return Fund(2, {COIN}, -1); }, 0,
         "Unconfirmed (-1 of 6 confirmations)", "Received with", "(" + FixtureAddress(2).toStdString() + ")", "[1.00]",
         ":/icons/transaction_5.svg", ":/icons/tx_input.svg", "#808080", "#808080", "#808080"},
        {"unconfirmed payment to a labelled address", [&]() -> const CWalletTx& { return Send(2 * COIN, 7, 0); }, 0,
         "Unconfirmed (0 of 6 confirmations)", "Sent to", "Grocer ", "[-2.10]", ":/icons/transaction_0.svg",
         ":/icons/tx_output.svg", "#808080", "#808080", "#808080"},
        {"confirmed payment", [&]() -> const CWalletTx& { return Send(2 * COIN, 8, 2); }, 0,
         "Unconfirmed (2 of 6 confirmations)", "Sent to", "(" + ForeignAddress(8) + ")", "-2.10", ":/icons/transaction_2.svg",
         ":/icons/tx_output.svg", "nothing", "#8c8c8c", "#ff0000"},
        {"payment never requested, 121 s later",
         [&]() -> const CWalletTx& {
             const CWalletTx& wtx = Send(COIN, 8, 4);
             // With no requests counted and the clock 121 s further on, the row reads as offline
             // even though the payment is 4 deep.
             SetRequests(*pwallet, wtx, 0);
             return wtx;
         },
         121, "Offline (4 confirmations)", "Sent to", "(" + ForeignAddress(8) + ")", "-1.10", "colour #c0c0c0",
         ":/icons/tx_output.svg", "nothing", "#8c8c8c", "#ff0000"},
        {"height lock", [&]() -> const CWalletTx& {
             // The lock height is taken from nBestHeight when the case runs, so "3 more" holds
             // however many blocks the earlier cases have added.
             return AddUnconfirmed(*pwallet, Payment({ForeignOutPoint()}, {CTxOut(COIN, FixtureScript(2))},
                                                     nBestHeight + 3, 0));
         },
         0, "Open for 3 more block(s)", "Received with", "(" + FixtureAddress(2).toStdString() + ")", "[1.00]",
         "colour #4040ff", ":/icons/tx_input.svg", "#808080", "#808080", "#808080"},
        {"payment to oneself", [&]() -> const CWalletTx& {
             // 3.00 goes in and 2.90 comes back to the wallet, so the row shows just the fee,
             // -0.10.
             CWalletTx& coin = Fund(0, {3 * COIN}, 20);
             return *pchain->Confirm({Payment({COutPoint(coin.GetHash(), 0)}, {CTxOut(290 * CENT, FixtureScript(1))})}, 7)
                         .front();
         },
         0, "Confirmed (7 confirmations)", "Payment to yourself", "(n/a)", "-0.10", ":/icons/transaction_confirmed.svg",
         ":/icons/tx_inout.svg", "nothing", "#8c8c8c", "#ff0000"},
        {"mixed inputs", [&]() -> const CWalletTx& {
             // One input is the wallet's and one is foreign, so the row can't be called a payment
             // or a receipt and its type is empty. The amount is the net effect on the wallet:
             // 1.00 received less 3.00 spent is -2.00.
             CWalletTx& coin = Fund(0, {3 * COIN}, 20);
             return *pchain->Confirm({Payment({COutPoint(coin.GetHash(), 0), ForeignOutPoint()},
                                               {CTxOut(4 * COIN, ForeignScript(9)), CTxOut(COIN, FixtureScript(1))})},
                                      7)
                         .front();
         },
         0, "Confirmed (7 confirmations)", "", "(n/a)", "-2.00", ":/icons/transaction_confirmed.svg", ":/icons/tx_inout.svg",
         "nothing", "nothing", "#ff0000"},
        {"mined, 10 deep with 15 to go", [&]() -> const CWalletTx& { return pchain->ReceiveCoinbase(FixtureScript(1), 50 * COIN, 10); }, 0,
         "Confirmed (10 confirmations)\nMined balance will be available when it matures in 15 more block(s)", "Mined",
         "Savings ", "[50.00]", ":/icons/transaction_2.svg", ":/icons/tx_mined.svg", "nothing", "nothing", "nothing"},
        {"mined and never requested", [&]() -> const CWalletTx& {
             const CWalletTx& wtx = pchain->ReceiveCoinbase(FixtureScript(2), 50 * COIN, 2);
             SetRequests(*pwallet, wtx, 0);
             return wtx;
         },
         121,
         "Offline (2 confirmations)\nThis block was not received by any other nodes and will probably not be accepted!",
         "Mined", "(" + FixtureAddress(2).toStdString() + ")", "[50.00]", ":/icons/transaction_0.svg", ":/icons/tx_mined.svg",
         "nothing", "#8c8c8c", "nothing"},
        {"mined and mature", [&]() -> const CWalletTx& { return pchain->ReceiveCoinbase(FixtureScript(1), 50 * COIN, 30); }, 0,
         "Confirmed (30 confirmations)", "Mined", "Savings ", "50.00", ":/icons/transaction_confirmed.svg", ":/icons/tx_mined.svg",
         "nothing", "nothing", "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set back for every case, because the one before may have moved the clock by 121 s and
        // the new transaction would take its receive time from there.
        SetMockTime(nStartTime);
        const CWalletTx& wtx = c.build();
        // Moved on after the transaction exists but before the model hears of it, so the status is
        // worked out with the later time.
        SetMockTime(nStartTime + c.nLater);
        Drain();
        const int row = RowOf(wtx);
        ASSERT_GE(row, 0);
        // The Status column has no text, only its decoration. That is also why it needs the edit
        // role to be sorted by.
        EXPECT_FALSE(Cell(row, 0, Qt::DisplayRole).isValid());
        EXPECT_EQ(Cell(row, 1, Qt::DisplayRole).toString(), GUIUtil::dateTimeStr((qint64)wtx.GetTxTime()));
        EXPECT_EQ(Cell(row, 2, Qt::DisplayRole).toString(), c.type);
        EXPECT_EQ(Cell(row, 3, Qt::DisplayRole).toString().toStdString(), c.address);
        EXPECT_EQ(Cell(row, 4, Qt::DisplayRole).toString(), c.amount);
        EXPECT_EQ(Decoration(Cell(row, 0, Qt::DecorationRole)), c.statusDecoration);
        EXPECT_EQ(Decoration(Cell(row, 3, Qt::DecorationRole)), c.addressDecoration);
        EXPECT_EQ(Decoration(Cell(row, 1, Qt::DecorationRole)), "nothing");
        EXPECT_EQ(Colour(Cell(row, 1, Qt::ForegroundRole)), c.dateColour);
        EXPECT_EQ(Colour(Cell(row, 3, Qt::ForegroundRole)), c.addressColour);
        EXPECT_EQ(Colour(Cell(row, 4, Qt::ForegroundRole)), c.amountColour);
        const QString tooltip = Cell(row, 2, Qt::ToolTipRole).toString();
        // Just the start is compared, since an address may follow the type. Escaping with true
        // also turns the line break into "<br>", as a tool-tip in HTML needs.
        EXPECT_TRUE(tooltip.startsWith("<qt>" + GUIUtil::HtmlEscape(QString(c.status) + "\n" + c.type, true)))
            << tooltip.toStdString();
    }
}

TEST_F(TransactionTableTest, LabelsShowInTheAddressColumnAndToolTipAsTyped)
{
    // A label is whatever the user typed. This one looks like markup, so it shows whether each
    // place treats it as plain text or as HTML.
    Label(*pwallet, FixtureScript(1), "<b>x</b>");
    const CWalletTx& wtx = Fund(1, {COIN}, 6);
    Drain();
    const int row = RowOf(wtx);
    const QString strAddress = FixtureAddress(1);
    // The cell is plain text and takes the label unchanged. The space after it is where the
    // address would follow if it were shown.
    EXPECT_EQ(Cell(row, 3, Qt::DisplayRole).toString(), "<b>x</b> ");
    // The tool-tip is HTML, so the label must be escaped there or it would be drawn in bold. It
    // gives the address whatever the option says.
    EXPECT_EQ(Cell(row, 0, Qt::ToolTipRole).toString(),
              "<qt>Confirmed (6 confirmations)<br>\nReceived with &lt;b&gt;x&lt;/b&gt; (" + strAddress + ")</qt>");

    // With the addresses shown, the table carries them too.
    ASSERT_TRUE(poptions->setData(poptions->index(OptionsModel::OptionShowAddresses), true, Qt::EditRole));
    // The same row answers differently at once, without the model being remade, so the option
    // can't have been fixed into the record.
    EXPECT_EQ(Cell(row, 3, Qt::DisplayRole).toString(), "<b>x</b> (" + strAddress + ")");
}

TEST_F(TransactionTableTest, RefreshAnnouncesStatusThenAddressOncePerHeightAndTheUnitOnlyTheAmounts)
{
    Fund(0, {COIN}, 2);
    Fund(1, {COIN}, 3);
    Drain();
    // Takes up the current height first, so that the ticks counted below have nothing left over to
    // announce.
    Table()->updateConfirmations();
    QSignalSpy changed(Table(), &QAbstractItemModel::dataChanged);
    for (int i = 0; i < 3; i++)
        Table()->updateConfirmations();
    EXPECT_EQ(changed.count(), 0);

    // One more block on the tip, a minute later. The wallet isn't touched, so the height is the
    // one thing that changed.
    pchain->chain.Extend(pchain->chain.Tip()->nTime + 60, pchain->chain.Tip()->nBits);
    Table()->updateConfirmations();
    Table()->updateConfirmations();
    const int last = Table()->rowCount() - 1;
    // Two signals for two ticks, both from the first: the second finds the height it already
    // knows. The loop below needs exactly these two, so the test stops here otherwise.
    ASSERT_EQ(changed.count(), 2);
    struct Expected {
        int column;
    };
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        // dataChanged carries the top left and bottom right cell. With rows 0 to last and the same
        // column in both, each signal covers one whole column.
        const QModelIndex topLeft = changed.at(i).at(0).value<QModelIndex>();
        const QModelIndex bottomRight = changed.at(i).at(1).value<QModelIndex>();
        const int column = i == 0 ? TransactionTableModel::StatusColumn : TransactionTableModel::AddressColumn;
        EXPECT_EQ(topLeft.row(), 0);
        EXPECT_EQ(bottomRight.row(), last);
        EXPECT_EQ(topLeft.column(), column);
        EXPECT_EQ(bottomRight.column(), column);
    }

    changed.clear();
    // Changing the unit alters how amounts are written and nothing else, so one signal for the
    // Amount column is enough for the views.
    ASSERT_TRUE(poptions->setData(poptions->index(OptionsModel::OptionDisplayUnit), VantrelUnits::mQMR, Qt::EditRole));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().column(), TransactionTableModel::AmountColumn);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().column(), TransactionTableModel::AmountColumn);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), last);
    // One coin is a thousand of the smaller unit, so 1.00 becomes 1000.00.
    EXPECT_EQ(Cell(0, 4, Qt::DisplayRole).toString(), "1000.00");
}

TEST_F(TransactionTableTest, IndexesOutsideTheTableAreInvalid)
{
    Fund(0, {COIN}, 2);
    Drain();
    ASSERT_EQ(Table()->rowCount(), 1);
    // Column 4 is the last valid one, the positive control for the cells just outside the table
    // below.
    EXPECT_TRUE(Table()->index(0, 4).isValid());
    for (const std::pair<int, int>& cell :
         std::vector<std::pair<int, int> >{{-1, 0}, {1, 0}, {0, -1}, {0, 5}, {1000, 1000}}) {
        SCOPED_TRACE(cell.first);
        EXPECT_FALSE(Table()->index(cell.first, cell.second).isValid());
    }
    // Views may ask for data with an invalid index. It has to be turned away before a record is
    // looked up, whatever the role.
    for (int role : {(int)Qt::DisplayRole, (int)Qt::ToolTipRole, (int)TransactionTableModel::DetailsHtmlRole})
        EXPECT_FALSE(Table()->data(QModelIndex(), role).isValid());
}

TEST_F(TransactionTableTest, RowStatusWaitsForABusyChainLockAndTheTickAfterItsRelease)
{
    const CWalletTx& wtx = Fund(0, {COIN}, 2);
    Drain();
    // Besides checking the start, this read makes the row work out its status, and that is the
    // value it falls back on while the lock is busy.
    EXPECT_TRUE(Cell(0, 0, Qt::ToolTipRole).toString().contains("(2 of 6 confirmations)"));
    pchain->chain.Extend(pchain->chain.Tip()->nTime + 60, pchain->chain.Tip()->nBits);
    // The model takes up the new height here, before the lock is held, while the row itself still
    // has its count of 2. What follows is thus down to the lock and not to a new height.
    Table()->updateConfirmations();

    std::atomic<bool> fHeld(false);
    std::atomic<bool> fRelease(false);
    std::atomic<bool> fGaveUp(false);
    // Gives up after 10 s, so that a refresh that waits for the lock fails
    // the case instead of hanging it.
    std::thread holder([&] {
        // Held until the thread's function ends, so fGaveUp is set before the lock is free.
        LOCK(cs_main);
        fHeld = true;
        const std::chrono::steady_clock::time_point tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fRelease && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // True only if the 10 s ran out before the release, which means that the GUI thread was
        // stuck waiting.
        fGaveUp = !fRelease;
    });
    ASSERT_TRUE(WaitFor([&] { return fHeld.load(); }, 10));
    // Finding the row reads the record ids, so this too has to work while the other thread has
    // cs_main.
    const QModelIndex index = Table()->index(RowOf(wtx), 0);
    const bool fStillHeld = !fRelease;
    // The true depth is 3 by now. Seeing the old count shows that the read neither waited for the
    // lock nor went blank.
    const QString tooltipWhileHeld = index.data(Qt::ToolTipRole).toString();
    // The thread is released and joined before anything is checked, so a failed expectation can't
    // leave it running.
    fRelease = true;
    holder.join();
    EXPECT_TRUE(fStillHeld);
    EXPECT_FALSE(fGaveUp);
    EXPECT_TRUE(index.isValid());
    EXPECT_TRUE(tooltipWhileHeld.contains("(2 of 6 confirmations)")) << tooltipWhileHeld.toStdString();

    // The height stands, yet the next tick asks the views again.
    QSignalSpy changed(Table(), &QAbstractItemModel::dataChanged);
    // The Address column isn't announced this time, as that goes with a new height. One signal,
    // for Status, is all that the skipped row calls for.
    Table()->updateConfirmations();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().column(), TransactionTableModel::StatusColumn);
    // This read gets the lock and brings the row up to date, so the tick after it has nothing more
    // to announce.
    EXPECT_TRUE(Cell(0, 0, Qt::ToolTipRole).toString().contains("(3 of 6 confirmations)"));
    Table()->updateConfirmations();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TransactionTableTest, DetailsWaitWhileAThreadHoldingTheChainLockAsksTheUser)
{
    const CWalletTx& wtx = Fund(0, {COIN}, 2);
    Drain();
    const int row = RowOf(wtx);

    // Set up before the thread starts, because the box comes up inside the details read below and
    // this thread can't press a button while it is in there.
    ModalAnswer answer;
    answer.Press("OK");
    std::atomic<bool> fHeld(false);
    std::atomic<bool> fDone(false);
    std::atomic<bool> fGaveUp(false);
    std::thread asker([&] {
        // As the node's message bridge does: the thread holds cs_main while
        // it waits for the box on the GUI thread. It gives up after 20 s so
        // that a GUI thread stuck on the lock fails the case, not hangs it.
        std::promise<bool> answered;
        std::future<bool> future = answered.get_future();
        {
            LOCK(cs_main);
            fHeld = true;
            // Queued to the application object, the call runs when the GUI thread next handles
            // events. A details read that simply blocked on cs_main would never get to it, and the
            // two threads would wait for each other.
            QMetaObject::invokeMethod(
                qApp,
                [&answered] {
                    answered.set_value(QMessageBox::warning(nullptr, "Warning", "Check your clock") == QMessageBox::Ok);
                },
                Qt::QueuedConnection);
            // The wait happens with cs_main still held, which makes the deadlock possible in the
            // first place. The flag is set before the lock is let go.
            fGaveUp = future.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
        }
        // Waits without a limit even after giving up, because the queued call holds a reference to
        // the promise, which must live until the box is answered.
        future.wait();
        fDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return fHeld.load(); }, 10));
    // The count may already be above zero from earlier use, so what matters is whether it grows.
    const int nBusyBefore = GUIThreadLock::BusyCount();
    // Returns only after the box has been answered: the read has to handle events while it waits,
    // and needs cs_main to fill in the details.
    const QString html = Cell(row, 0, TransactionTableModel::DetailsHtmlRole).toString();
    EXPECT_FALSE(fGaveUp);
    // Proof that the read really met a busy lock. Without it the test could pass because the
    // timing was lucky.
    EXPECT_GT(GUIThreadLock::BusyCount(), nBusyBefore);
    // Events are handled until the thread is done instead of joining at once, since it may still
    // need the GUI thread.
    ASSERT_TRUE(ProcessEventsUntil([&] { return fDone.load(); }, 30));
    asker.join();
    EXPECT_TRUE(html.contains(QString::fromStdString(wtx.GetHash().GetHex())));
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen().at(0).text, "Check your clock");
}

TEST_F(TransactionTableTest, FilterProxyCapsMasksAndSearches)
{
    Label(*pwallet, ForeignScript(7), "Grocer");
    // The payments' coins and a mature coinbase come first, in blocks of
    // 2018. Then, outside blocks, so that each row's time is the second it
    // came at: a receipt of 3 at t, a payment of 2 (fee 0.10) at t + 1, a
    // receipt of 0.50 at t + 2, a payment to oneself (fee 0.10) at t + 3.
    const int64 t = nStartTime;
    // 2.10 is exactly the payment of 2.00 and its fee of 0.10, so there is no change. The 3.00 of
    // the next coin likewise covers 2.90 and its fee.
    CWalletTx& coinSend = Fund(0, {210 * CENT}, 20);
    CWalletTx& coinSelf = Fund(0, {3 * COIN}, 20);
    pchain->ReceiveCoinbase(FixtureScript(1), 50 * COIN, 30);
    Fund(2, {3 * COIN}, 0);
    SetMockTime(t + 1);
    const CTransaction txSend = Payment({COutPoint(coinSend.GetHash(), 0)}, {CTxOut(2 * COIN, ForeignScript(7))});
    TestWalletChain::AddToPool(txSend);
    AddUnconfirmed(*pwallet, txSend);
    SetMockTime(t + 2);
    // A depth of -1 puts the receipt in neither a block nor the pool, yet it is listed all the
    // same.
    Fund(2, {50 * CENT}, -1);
    SetMockTime(t + 3);
    AddUnconfirmed(*pwallet, Payment({COutPoint(coinSelf.GetHash(), 0)}, {CTxOut(290 * CENT, FixtureScript(1))}));
    // Loads everything from the wallet at once. The 7 rows are two coins, the coinbase, two
    // receipts, the payment and the payment to oneself.
    RemakeModel();
    const int nAll = Table()->rowCount();
    ASSERT_EQ(nAll, 7);

    TransactionFilterProxy proxy;
    proxy.setSourceModel(Table());
    const QString strForeign = QString::fromStdString(ForeignAddress(7));
    auto at = [&](int64 nTime) { return QDateTime::fromTime_t((uint)nTime); };
    // The settings stay on the proxy from one case to the next. Each group therefore ends by
    // putting its filter back, which also tests that rows return.
    struct Case {
        const char* name;
        std::function<void()> set;
        int nRows;
    };
    // The least amount is compared without its sign. From 1 coin up, the receipt of 0.50 and the
    // -0.10 drop out, while the payment of -2.10 stays; from 3 up there remain 3, 3 and 50. "ROC"
    // finds "Grocer", so text matches anywhere and in either case. Dates include both ends: t + 1
    // to t + 2 holds two rows.
    const Case cases[] = {
        {"the defaults", [] {}, nAll},
        {"a cap of 3", [&] { proxy.setLimit(3); }, 3},
        {"a cap above the rows", [&] { proxy.setLimit(10); }, nAll},
        {"no cap again", [&] { proxy.setLimit(-1); }, nAll},
        {"without payments to oneself",
         [&] { proxy.setTypeFilter(TransactionFilterProxy::AllTypes & ~TransactionFilterProxy::TYPE(TxToSelf)); },
         nAll - 1},
        {"mined only", [&] { proxy.setTypeFilter(TransactionFilterProxy::TYPE(TxMined)); }, 1},
        {"every type", [&] { proxy.setTypeFilter(TransactionFilterProxy::AllTypes); }, nAll},
        {"at least 1 coin either way", [&] { proxy.setMinAmount(COIN); }, nAll - 2},
        {"at least 3 coins", [&] { proxy.setMinAmount(3 * COIN); }, 3},
        {"any amount", [&] { proxy.setMinAmount(0); }, nAll},
        {"a label's middle in another case", [&] { proxy.setAddressPrefix("ROC"); }, 1},
        {"an address's middle", [&] { proxy.setAddressPrefix(strForeign.mid(5, 10).toLower()); }, 1},
        {"nothing matches", [&] { proxy.setAddressPrefix("no such text"); }, 0},
        {"no text", [&] { proxy.setAddressPrefix(""); }, nAll},
        {"a range whose both ends hold rows", [&] { proxy.setDateRange(at(t + 1), at(t + 2)); }, 2},
        {"a range of one second at its start", [&] { proxy.setDateRange(at(t + 1), at(t + 1)); }, 1},
        {"a range of one second at its end", [&] { proxy.setDateRange(at(t + 3), at(t + 3)); }, 1},
        {"a range ending a second before", [&] { proxy.setDateRange(at(t + 4), TransactionFilterProxy::MAX_DATE); }, 0},
        {"the whole range", [&] { proxy.setDateRange(TransactionFilterProxy::MIN_DATE, TransactionFilterProxy::MAX_DATE); },
         nAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        EXPECT_EQ(proxy.rowCount(), c.nRows);
    }
    EXPECT_EQ(TransactionFilterProxy::MIN_DATE.toTime_t(), 0u);
    // The largest number of seconds an unsigned 32-bit time can hold, so the whole range shuts out
    // no time that toTime_t can give.
    EXPECT_EQ(TransactionFilterProxy::MAX_DATE.toTime_t(), 4294967295u);
}

TEST_F(TransactionTableTest, HistoryOfTheFixtureWalletReadsAsItHappenedAndCountsNewBlocks)
{
    Label(*pwallet, FixtureScript(2), "Savings");
    Label(*pwallet, ForeignScript(7), "Grocer");
    // At 40 deep it is well past the 25 it needs to mature, so the payment below can spend it.
    const CWalletTx& mined = pchain->ReceiveCoinbase(FixtureScript(0), 50 * COIN, 40);
    const CWalletTx& young = pchain->ReceiveCoinbase(FixtureScript(0), 50 * COIN, 5);
    const CWalletTx& received = Fund(2, {7 * COIN}, 12);
    // 50.00 goes in, 20.00 goes out and 29.99 comes back, which leaves a fee of 0.01 and a row of
    // -20.01.
    const CWalletTx& sent = *pchain->Confirm(
        {Payment({COutPoint(mined.GetHash(), 0)}, {CTxOut(20 * COIN, ForeignScript(7)), CTxOut(2999 * CENT, FixtureScript(0))})},
        8).front();
    // Spends the whole receipt of 7.00 and returns 6.90 to the same address, so the row is the
    // fee, -0.10.
    const CWalletTx& self = *pchain->Confirm(
        {Payment({COutPoint(received.GetHash(), 0)}, {CTxOut(690 * CENT, FixtureScript(2))})}, 1).front();
    const CWalletTx& pending = Fund(2, {COIN}, 0);
    RemakeModel();

    // As the history page sets its proxy up: newest first, no block first.
    TransactionFilterProxy proxy;
    proxy.setSourceModel(Table());
    proxy.setDynamicSortFilter(true);
    // The Status column has no display text, so sorting by the default role would compare empty
    // values. The edit role gives the padded height and time.
    proxy.setSortRole(Qt::EditRole);
    proxy.sort(TransactionTableModel::StatusColumn, Qt::DescendingOrder);

    struct Case {
        const char* name;
        const CWalletTx* pwtx;
        // For rows with an address it stops at the opening bracket, so the address itself needn't
        // be written out.
        const char* tooltipStart;
        const char* amount;
    };
    // Listed in the order the proxy must show: depths 0, 1, 5, 8, 12 and 40, which isn't the order
    // they were made in. The young coinbase needs 25 - 5 = 20 more blocks.
    const Case cases[] = {
        {"pending receipt", &pending, "<qt>Unconfirmed (0 of 6 confirmations)<br>\nReceived with Savings (", "[1.00]"},
        {"payment to oneself", &self, "<qt>Unconfirmed (1 of 6 confirmations)<br>\nPayment to yourself</qt>", "-0.10"},
        {"young coinbase", &young,
         "<qt>Unconfirmed (5 of 6 confirmations)<br>\nMined balance will be available when it matures in 20 more "
         "block(s)<br>\nMined</qt>",
         "[50.00]"},
        {"payment", &sent, "<qt>Confirmed (8 confirmations)<br>\nSent to Grocer (", "-20.01"},
        {"receipt", &received, "<qt>Confirmed (12 confirmations)<br>\nReceived with Savings (", "7.00"},
        {"mature coinbase", &mined, "<qt>Confirmed (40 confirmations)<br>\nMined</qt>", "50.00"},
    };
    ASSERT_EQ(proxy.rowCount(), 6);
    for (int row = 0; row < 6; row++) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.name);
        const QModelIndex index = proxy.index(row, 0);
        EXPECT_TRUE(index.data(TransactionTableModel::RecordTxIdRole).toString().startsWith(
            QString::fromStdString(c.pwtx->GetHash().GetHex())));
        EXPECT_TRUE(index.data(Qt::ToolTipRole).toString().startsWith(c.tooltipStart))
            << index.data(Qt::ToolTipRole).toString().toStdString();
        EXPECT_EQ(proxy.index(row, 4).data(Qt::DisplayRole).toString(), c.amount);
    }

    QTableView view;
    view.setModel(&proxy);
    view.horizontalHeader()->setStretchLastSection(true);
    view.resize(900, 260);
    view.setColumnWidth(0, 30);
    view.setColumnWidth(1, 130);
    view.setColumnWidth(2, 150);
    view.setColumnWidth(3, 420);
    view.show();
    Drain();
    // The view has been shown and its events handled, so the picture is of a painted table.
    EXPECT_FALSE(SaveGrab(&view, "history").empty());

    // A new block, handed to the chain: the timer's next tick announces the
    // Status and Address columns, and the counts move on.
    QSignalSpy changed(Table(), &QAbstractItemModel::dataChanged);
    pchain->chain.Extend(pchain->chain.Tip()->nTime + 60, pchain->chain.Tip()->nBits);
    // updateConfirmations isn't called here: the model's own timer has to notice the block.
    // Waiting for two or more and then checking for exactly two also catches a signal too many.
    ASSERT_TRUE(ProcessEventsUntil([&] { return changed.count() >= 2; }, 10));
    EXPECT_EQ(changed.count(), 2);
    // The rows keep their places, since a block on the tip changes the depths but not the heights
    // they sort by. Row 4 is the receipt, from 12 to 13, and row 3 the payment, from 8 to 9.
    EXPECT_TRUE(proxy.index(4, 0).data(Qt::ToolTipRole).toString().startsWith("<qt>Confirmed (13 confirmations)"));
    EXPECT_TRUE(proxy.index(3, 0).data(Qt::ToolTipRole).toString().startsWith("<qt>Confirmed (9 confirmations)"));
    EXPECT_FALSE(SaveGrab(&view, "history_after_block").empty());
}

} // namespace
