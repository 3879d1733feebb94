/*
 * Drives the options dialog through its widgets and checks what reaches the settings store, the
 * node's proxy and the recorded port mapping. Open() builds a model over the store as it stands
 * and then a dialog over that model, so a value a case wants loaded has to be stored first. Edits
 * stay in the widgets until OK, Apply, Enter or a confirmed reset submits them. A click that opens
 * a box needs its ModalAnswer queued beforehand, and the window made active again afterwards if
 * focus matters.
 */
#include "qt/optionsdialog.h"

#include "net/netbase.h"
#include "primitives/transaction.h"
#include "qt/optionsmodel.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/qvaluecombobox.h"
#include "qt/vantrelamountfield.h"
#include "qt/vantrelunits.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// An absent key comes back as an invalid QVariant, which is how the cases tell "not stored" from a
// stored false or zero.
QVariant Stored(const char* pszKey)
{
    return QSettings().value(pszKey);
}

// Every key of the store with its value, for "nothing was written".
std::map<QString, QString> StoreContents()
{
    std::map<QString, QString> mapContents;
    QSettings settings;
    // Values are compared as text, so a snapshot shows added, removed and changed keys but not a
    // change of type that reads the same.
    for (const QString& key : settings.allKeys())
        mapContents[key] = settings.value(key).toString();
    return mapContents;
}

// The dialog as the main window runs it, on an empty store of its own, a
// node without proxies and the port mapping recorded.
class OptionsDialogTest : public NodeStateTest
{
protected:
    // The dialog works on a plain pointer to the model, so the model has to outlive it; Open() and
    // TearDown() both drop the dialog first.
    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<MapPortRecorder> mapport;
    std::unique_ptr<OptionsModel> model;
    std::unique_ptr<OptionsDialog> dialog;

    void SetUp() override
    {
        NodeStateTest::SetUp();
        settings.reset(new TestSettings());
        CleanCase();
    }

    // The node cleaned, with the port mapping recorded again: real UPnP
    // would multicast off the machine.
    void CleanCase()
    {
        // Dropped before the new one is made: reset(new ...) alone would construct the second
        // recorder while the first still exists.
        mapport.reset();
        CleanOptionsNode();
        mapport.reset(new MapPortRecorder());
    }

    void TearDown() override
    {
        // Taken down from the user inwards: dialog, then model, then the recorder, and the store
        // last, so nothing still standing loses what it works on.
        dialog.reset();
        model.reset();
        mapport.reset();
        settings.reset();
        CleanOptionsNode();
        NodeStateTest::TearDown();
    }

    // Focus events reach only the active window; a closed box may leave
    // none active.
    void Activate()
    {
        // The wait is needed because activation arrives as an event. A failed ASSERT here leaves
        // just this helper, and the case goes on with the failure recorded.
        QApplication::setActiveWindow(dialog.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }

    // A new model over the store as it is now, and a dialog over it, shown.
    void Open()
    {
        // Replacing the model first would leave the old dialog holding a deleted one.
        dialog.reset();
        model.reset(new OptionsModel());
        dialog.reset(new OptionsDialog());
        dialog->setModel(model.get());
        Show();
    }

    // Shown as a plain window: the case drives it, and the kit's answers
    // are for the boxes it opens.
    void Show()
    {
        // Has to come before show(): Qt does not apply a changed modality to a window that is
        // already visible.
        dialog->setWindowModality(Qt::NonModal);
        dialog->show();
        Activate();
    }

    template <typename T>
    T* W(const char* pszName) const
    {
        // The lookup goes by object name and class, so renaming a widget or changing its type in
        // the dialog shows up here, with the name in the message.
        T* w = dialog->findChild<T*>(pszName);
        EXPECT_NE(w, nullptr) << pszName;
        return w;
    }
    QPushButton* Button(const char* pszName) const { return W<QPushButton>(pszName); }
    QCheckBox* Check(const char* pszName) const { return W<QCheckBox>(pszName); }
    QValidatedLineEdit* ProxyIp() const { return W<QValidatedLineEdit>("proxyIp"); }
    QString Status() const { return W<QLabel>("statusLabel")->text(); }

    void ShowTab(const char* pszName)
    {
        // A field on a hidden page cannot take the focus at once, so cases switch the page before
        // they call setFocus().
        QTabWidget* tabs = W<QTabWidget>("tabWidget");
        tabs->setCurrentWidget(tabs->findChild<QWidget*>(pszName));
    }

    // Types the text into proxyIp and leaves the field, as the user would.
    void LeaveProxyIpWith(const QString& strText)
    {
        // The check hangs on the focus leaving proxyIp, which is why the port field is focused
        // last. Qt gives no focus to a disabled widget, so the proxy switch must be on before this
        // is called.
        Activate();
        ShowTab("tabNetwork");
        ProxyIp()->setFocus();
        ProxyIp()->setText(strText);
        W<QLineEdit>("proxyPort")->setFocus();
    }

    // The proxy switch ticked by a click, the warning it gives answered.
    void TickProxy()
    {
        ShowTab("tabNetwork");
        // The answer is queued before the click because a modal box may run its own event loop
        // inside click(). The click toggles, so the switch must be off on entry.
        ModalAnswer answer;
        answer.Press("OK");
        Check("connectSocks")->click();
        EXPECT_TRUE(answer.WaitAnswered());
        Activate();
    }
};

TEST_F(OptionsDialogTest, OpensWithApplyOffAndTheProxyFieldsFollowTheSwitch)
{
    struct Case {
        const char* name;
        bool fProxyOn;
    };
    for (const Case& c : std::vector<Case>{{"no proxy", false}, {"a proxy in force", true}}) {
        SCOPED_TRACE(c.name);
        if (c.fProxyOn) {
            OptionsModel setter;
            setter.setData(setter.index(OptionsModel::OptionProxyOn), true);
        }
        Open();
        EXPECT_EQ(dialog->windowTitle(), "Options");
        EXPECT_FALSE(Button("applyButton")->isEnabled());
        EXPECT_TRUE(Button("okButton")->isEnabled());
        // The switch follows the proxy the node has in force, not the stored key alone.
        EXPECT_EQ(Check("connectSocks")->isChecked(), c.fProxyOn);
        for (const char* pszName : {"proxyIp", "proxyPort", "socksVersion"}) {
            SCOPED_TRACE(pszName);
            EXPECT_EQ(W<QWidget>(pszName)->isEnabled(), c.fProxyOn);
        }
        EXPECT_EQ(ProxyIp()->text(), "127.0.0.1");
        EXPECT_EQ(W<QLineEdit>("proxyPort")->text(), "9050");
        EXPECT_EQ(W<QValueComboBox>("socksVersion")->value(), QVariant(5));
        // UPnP shows "-upnp", on by default, while no setting is stored.
        EXPECT_TRUE(Check("mapPortUpnp")->isChecked());
        // setChecked() emits toggled() but not clicked(), and no answer is queued here;
        // TickProxy(), which does click, waits for the warning box.
        Check("connectSocks")->setChecked(!c.fProxyOn);
        EXPECT_EQ(ProxyIp()->isEnabled(), !c.fProxyOn);
        EXPECT_TRUE(Button("applyButton")->isEnabled());
        for (const char* pszTab : {"tabMain", "tabWallet", "tabNetwork", "tabWindow", "tabDisplay"}) {
            ShowTab(pszTab);
            // The prefix keeps the two passes apart, for example "tabMain" and "proxy-tabMain".
            SaveGrab(dialog.get(), std::string(c.fProxyOn ? "proxy-" : "") + pszTab);
        }
    }
}

TEST_F(OptionsDialogTest, LeavingTheProxyAddressChecksIt)
{
    struct Case {
        const char* name;
        QString strText;
        bool fValid;
    };
    // The bad values sit just past the limits: 256 is one above the largest octet and 65536 one
    // above the largest port. "localhost" is refused although it could be resolved, since a
    // numeric address is required.
    const std::vector<Case> cases = {
        {"an address", "127.0.0.1", true},
        {"an address and a port", "127.0.0.1:9050", true},
        {"an IPv6 address", "::1", true},
        {"an IPv6 address and a port", "[::1]:9050", true},
        {"empty", "", false},
        {"a host name", "localhost", false},
        {"a number above 255", "127.0.0.256", false},
        {"a port of zero", "127.0.0.1:0", false},
        {"a port out of range", "127.0.0.1:65536", false},
        {"a colon without a port", "127.0.0.1:", false},
    };
    Open();
    // Enables the proxy fields and counts as an edit, which is why Apply is expected to be on for
    // the valid rows below.
    TickProxy();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeaveProxyIpWith(c.strText);
        EXPECT_EQ(Status(), c.fValid ? "" : "The supplied proxy address is invalid.");
        EXPECT_EQ(Button("okButton")->isEnabled(), c.fValid);
        EXPECT_EQ(Button("applyButton")->isEnabled(), c.fValid);
        if (!c.fValid) {
            EXPECT_EQ(W<QLabel>("statusLabel")->styleSheet(), "QLabel { color: red; }");
            EXPECT_NE(ProxyIp()->styleSheet(), "");
            SaveGrab(dialog.get(), "invalid-proxy");
        }
    }

    // After an invalid address another edit enables Apply again, but OK
    // waits for a valid address.
    LeaveProxyIpWith("localhost");
    Check("minimizeToTray")->click();
    EXPECT_TRUE(Button("applyButton")->isEnabled());
    EXPECT_FALSE(Button("okButton")->isEnabled());
    // Covers the way back from invalid to valid, which the table does not, as its valid rows come
    // first.
    LeaveProxyIpWith("127.0.0.2");
    EXPECT_TRUE(Button("okButton")->isEnabled());
    EXPECT_EQ(Status(), "");
}

TEST_F(OptionsDialogTest, AnAddressTheNodeCannotUseIsNeverStored)
{
    struct Case {
        const char* name;
        // "enter": Enter in proxyIp; "apply": Apply after another edit;
        // "ok": the OK button.
        std::string strHow;
        QString strText;
        QString strPort;
        // Empty: nothing stored, the dialog stays open.
        QString strStored;
    };
    const std::vector<Case> cases = {
        {"a host name and Enter", "enter", "localhost", "9050", ""},
        {"a host name and Apply after another edit", "apply", "localhost", "9050", ""},
        {"a port of zero and OK", "ok", "127.0.0.1:0", "9050", ""},
        {"an address with a port and Enter", "enter", "127.0.0.1:1080", "9050", "127.0.0.1:1080"},
        {"an address with a port and Apply", "apply", "127.0.0.1:9050", "1234", "127.0.0.1:9050"},
        {"host then port", "ok", "127.0.0.3", "1081", "127.0.0.3:1081"},
        {"an IPv6 address with a port", "ok", "[::1]:1080", "9050", "[::1]:1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        // Without this a proxy applied by the previous row would still be live, the new dialog
        // would open with the switch on, and the click in TickProxy() would turn it off.
        CleanCase();
        Open();
        TickProxy();
        ShowTab("tabNetwork");
        ProxyIp()->setFocus();
        ProxyIp()->setText(c.strText);
        // Set without moving the focus, so the check made on leaving proxyIp has not run when the
        // dialog is submitted; submitting has to check by itself.
        W<QLineEdit>("proxyPort")->setText(c.strPort);
        if (c.strHow == "enter") {
            ProxyIp()->setFocus();
            QTest::keyClick(ProxyIp(), Qt::Key_Return);
        } else if (c.strHow == "apply") {
            ProxyIp()->setFocus();
            // Apply needs some edit to be on. This one also gives the refused case a second key to
            // look for, since a refusal must store no row at all.
            Check("minimizeOnClose")->setChecked(true);
            ASSERT_TRUE(Button("applyButton")->isEnabled());
            Button("applyButton")->click();
        } else {
            Button("okButton")->click();
        }
        if (c.strStored.isEmpty()) {
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(Stored("addrProxy").isValid());
            EXPECT_FALSE(Stored("fUseProxy").isValid());
            EXPECT_FALSE(Stored("fMinimizeOnClose").isValid());
            EXPECT_EQ(Status(), "The supplied proxy address is invalid.");
            EXPECT_FALSE(Button("okButton")->isEnabled());
            EXPECT_FALSE(Button("applyButton")->isEnabled());
            ProxyIp()->setFocus();
        } else {
            // Enter and OK close the dialog after storing; Apply leaves it open.
            EXPECT_EQ(dialog->isVisible(), c.strHow == "apply");
            EXPECT_EQ(Stored("addrProxy"), QVariant(c.strStored));
            ProxySpec proxy;
            // Stored is not enough, the running node must use it too. The proxy for IPv4 traffic
            // may itself have an IPv6 address, as the "[::1]:1080" row shows.
            ASSERT_TRUE(GetProxy(NET_V4, proxy));
            EXPECT_EQ(QString::fromStdString(proxy.first.ToStringIPPort()), c.strStored);
        }
    }
}

TEST_F(OptionsDialogTest, RestartWarningsComeOncePerRun)
{
    QSettings().setValue("language", "de");
    {
        // Loading the stored language is no change.
        ModalAnswer none;
        model.reset(new OptionsModel());
        dialog.reset(new OptionsDialog());
        dialog->setModel(model.get());
        // Lets anything posted while loading run now, so that a delayed box would still be seen by
        // the watcher.
        QCoreApplication::processEvents();
        EXPECT_TRUE(none.Seen().empty());
    }
    Show();
    EXPECT_EQ(W<QValueComboBox>("lang")->value(), QVariant("de"));
    for (int nRun = 0; nRun < 2; nRun++) {
        SCOPED_TRACE(nRun);
        // The second pass has a new model and dialog, and both warnings are due again. Nothing was
        // submitted in the first, so the store still holds "de".
        if (nRun > 0)
            Open();
        ModalAnswer answer;
        // Two answers for four changes: the first proxy click and the first language change each
        // open a box, the repeats must not.
        answer.Press("OK").Press("OK");
        ShowTab("tabNetwork");
        Check("connectSocks")->click();
        Check("connectSocks")->click();
        ShowTab("tabDisplay");
        QValueComboBox* lang = W<QValueComboBox>("lang");
        lang->setCurrentIndex(1);
        lang->setCurrentIndex(2);
        ASSERT_TRUE(answer.WaitAnswered());
        ASSERT_EQ(answer.Seen().size(), 2u);
        for (const SeenModal& seen : answer.Seen()) {
            EXPECT_EQ(seen.caption, "Warning");
            EXPECT_EQ(seen.text, "This setting will take effect after restarting Quillmark.");
        }
    }
}

TEST_F(OptionsDialogTest, ResetAsksAndThenStoresWhatTheModelReports)
{
    // Both values differ from their defaults, so the reset is visible in the widgets and in the
    // store.
    QSettings().setValue("fMinimizeToTray", true);
    QSettings().setValue("nTransactionFee", (qint64)5000);
    Open();
    ASSERT_TRUE(Check("minimizeToTray")->isChecked());
    const std::map<QString, QString> mapBefore = StoreContents();

    {
        ModalAnswer answer;
        answer.Press("Cancel", "reset-question");
        Button("resetButton")->click();
        ASSERT_TRUE(answer.AllAnswered());
        ASSERT_EQ(answer.Seen().size(), 1u);
        EXPECT_EQ(answer.Seen()[0].caption, "Confirm options reset");
        EXPECT_EQ(answer.Seen()[0].text,
                  "Some settings may require a client restart to take effect.<br><br>Do you want to proceed?");
        // Sorted because the order of buttons in a box depends on the platform's style.
        QStringList buttons = answer.Seen()[0].buttons;
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Cancel", "Yes"}));
    }
    EXPECT_EQ(StoreContents(), mapBefore);
    EXPECT_TRUE(Check("minimizeToTray")->isChecked());

    {
        // No restart warning comes with the reset.
        ModalAnswer answer;
        answer.Press("Yes");
        Button("resetButton")->click();
        ASSERT_TRUE(answer.AllAnswered());
        EXPECT_EQ(answer.Seen().size(), 1u);
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(Check("minimizeToTray")->isChecked());
    EXPECT_EQ(W<VantrelAmountField>("transactionFee")->value(), 0);
    EXPECT_FALSE(Button("applyButton")->isEnabled());
    // Every row stored again, with its default or the node's live state.
    EXPECT_EQ(Stored("fMinimizeToTray"), QVariant(false));
    EXPECT_EQ(Stored("nTransactionFee").toLongLong(), 0);
    // The model's own reset leaves just bImportFinished in the store, so the rows found here come
    // from the dialog submitting them afterwards.
    EXPECT_EQ(Stored("fUseProxy"), QVariant(false));
    EXPECT_EQ(Stored("addrProxy"), QVariant("127.0.0.1:9050"));
    EXPECT_EQ(Stored("fUseUPnP"), QVariant(true));
    EXPECT_EQ(Stored("bImportFinished"), QVariant(true));
    // Exactly one call, from the confirmed reset: opening the dialog and cancelling the question
    // must not touch the port mapping.
    EXPECT_EQ(mapport->vCalls, std::vector<bool>{true});
}

TEST_F(OptionsDialogTest, OnlyOkAndApplySubmitAndEachSubmitsEveryRow)
{
    Open();
    Check("displayAddresses")->click();
    Button("cancelButton")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(StoreContents().empty());
    EXPECT_TRUE(mapport->vCalls.empty());

    Open();
    Check("displayAddresses")->click();
    Button("applyButton")->click();
    EXPECT_FALSE(Button("applyButton")->isEnabled());
    EXPECT_EQ(Stored("bDisplayAddresses"), QVariant(true));
    // Removed behind the dialog's back with no edit after it, so the key can return only if OK
    // submits unchanged rows as well.
    QSettings().remove("fMinimizeOnClose");
    Button("okButton")->click();
    EXPECT_FALSE(dialog->isVisible());
    // OK after Apply stores every row again.
    EXPECT_EQ(Stored("fMinimizeOnClose"), QVariant(false));
    EXPECT_EQ(mapport->vCalls, (std::vector<bool>{true, true}));
    const QStringList keys = QSettings().allKeys();
    // Autostart is absent from this list because its row stores no key. The proxy keys are
    // expected even with the proxy off.
    for (const char* pszKey : {"fMinimizeToTray", "fUseUPnP", "fMinimizeOnClose", "fUseProxy", "addrProxy",
                               "nSocksVersion", "nTransactionFee", "nDisplayUnit", "bDisplayAddresses", "language",
                               "fCoinControlFeatures", "bSpendZeroConfChange"}) {
        SCOPED_TRACE(pszKey);
        EXPECT_TRUE(keys.contains(pszKey));
    }
}

TEST_F(OptionsDialogTest, TheFeeIsShownInTheUnitApplied)
{
    QSettings().setValue("nTransactionFee", (qint64)WHOLE_UNIT);
    Open();
    VantrelAmountField* fee = W<VantrelAmountField>("transactionFee");
    EXPECT_EQ(fee->text(), "1.00000000");
    QValueComboBox* unit = W<QValueComboBox>("unit");
    EXPECT_EQ(unit->value(), QVariant(VantrelUnits::QMR));
    // One QMR is 1000 mQMR, so the same amount goes from "1.00000000" to "1000.00000" once the
    // unit is applied.
    unit->setValue(VantrelUnits::mQMR);
    // Not before Apply.
    EXPECT_EQ(fee->text(), "1.00000000");
    Button("applyButton")->click();
    EXPECT_EQ(fee->text(), "1000.00000");
    EXPECT_EQ(fee->value(), WHOLE_UNIT);
    EXPECT_EQ(Stored("nDisplayUnit"), QVariant(VantrelUnits::mQMR));
    // Rewriting the fee's text in the new unit must not count as an edit, or Apply would come on
    // again at once.
    EXPECT_FALSE(Button("applyButton")->isEnabled());
}

TEST_F(OptionsDialogTest, LanguagesReadInTheirOwnWords)
{
    Open();
    QValueComboBox* lang = W<QValueComboBox>("lang");
    // Guards the fixed indexes below, which need the default entry and at least two languages.
    ASSERT_GT(lang->count(), 2);
    EXPECT_EQ(lang->itemText(0), "(default)");
    EXPECT_EQ(lang->itemData(0), QVariant(""));
    std::map<QString, QString> mapTexts;
    for (int i = 1; i < lang->count(); i++)
        mapTexts[lang->itemData(i).toString()] = lang->itemText(i);
    // The two escaped bytes are the UTF-8 form of one accented letter, so the test does not depend
    // on the source encoding. A missing language would show as an empty text, since operator[]
    // inserts one.
    EXPECT_EQ(mapTexts["pt_BR"], QString::fromUtf8("portugu\xc3\xaas - Brasil (pt_BR)"));
    EXPECT_EQ(mapTexts["de"], "Deutsch (de)");
    // In the resource directory's name order.
    EXPECT_EQ(lang->itemData(1).toString(), "af_ZA");
}

TEST_F(OptionsDialogTest, AStoreTheModelCannotShowOpensOnDefaultsAndWritesNothing)
{
    QSettings().setValue("nDisplayUnit", 7);
    QSettings().setValue("language", "xx");
    const std::map<QString, QString> mapBefore = StoreContents();
    Open();
    EXPECT_EQ(W<QValueComboBox>("unit")->value(), QVariant(VantrelUnits::QMR));
    EXPECT_EQ(W<QValueComboBox>("unit")->currentText(), "QMR");
    // No entry carries "xx", so nothing is selected, while the unit falls back to QMR.
    EXPECT_EQ(W<QValueComboBox>("lang")->currentIndex(), -1);
    EXPECT_FALSE(Button("applyButton")->isEnabled());
    // Closed without submitting: the fallbacks on show must not replace the stored 7 and "xx".
    dialog.reset();
    EXPECT_EQ(StoreContents(), mapBefore);
}

} // namespace
