// The pass-phrase dialog in each mode over the GUI wallet fixture, and the
// about box, offscreen with the kit's modal answers.
#include "qt/askpassphrasedialog.h"

#include "qt/aboutdialog.h"
#include "qt/clientmodel.h"
#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Shown when the two new phrases differ, both on encrypting and on changing the phrase.
const QString MISMATCH = "The supplied passphrases do not match.";
// Shown for a wrong phrase on unlocking and changing, and on decrypting even when the phrase is
// right.
const QString INCORRECT = "The passphrase entered for the wallet decryption was incorrect.";
const QString CAPS_WARNING = "Warning: The Caps Lock key is on!";

// Finds an edit by its object name in the form, with n from 1 to 3. findChild gives null for any
// other number, and the callers use the result unchecked.
QLineEdit* Edit(QWidget* dlg, int n)
{
    return dlg->findChild<QLineEdit*>(QString("passEdit%1").arg(n));
}

// Goes through the button box, as the standard OK button is made by the box and looked up by its
// role there.
QPushButton* OkButton(QWidget* dlg)
{
    return dlg->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

// The three edits' texts; an empty text leaves its edit alone.
void Fill(QWidget* dlg, const QString& s1, const QString& s2, const QString& s3)
{
    // The array counts from 0 and the edits from 1, so passEdit1 takes texts[0].
    const QString texts[] = {s1, s2, s3};
    for (int n = 1; n <= 3; ++n)
        if (!texts[n - 1].isEmpty())
            Edit(dlg, n)->setText(texts[n - 1]);
}

// Drives the dialog as a user would. Answers are queued before exec() blocks, run while it is
// open, and leave a record of the windows seen for the test to compare.
class AskPassphraseDialogTest : public GUIWalletTest
{
protected:
    // Encrypts through the model, without the dialog, and leaves the wallet locked. It returns
    // void because ASSERT_TRUE can only be used in such a function.
    void Encrypt(const char* pszPhrase = "phrase one")
    {
        ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase(pszPhrase)));
        Drain();
    }

    // What one run of the dialog left behind. A failed phrase and a plain cancel both end as
    // Rejected; fOpenAfterOk tells them apart.
    struct Outcome {
        // Neither Rejected (0) nor Accepted (1), so a run that did not get to the end of exec()
        // matches no expected result.
        int nResult = -1;
        bool fOpenAfterOk = false;
        // The dialog first, then the boxes it showed.
        std::vector<SeenModal> vSeen;
    };

    // Runs the dialog in mode over the model: the three texts typed in, OK
    // pressed, the boxes that follow answered with vButtons in order; a
    // dialog still open afterwards is cancelled.
    Outcome Run(AskPassphraseDialog::Mode mode, const QString& s1, const QString& s2, const QString& s3,
                const std::vector<QString>& vButtons, const std::string& strGrab = "")
    {
        Outcome out;
        // All answers have to be queued before exec(), which does not return until the dialog is
        // closed.
        ModalAnswer answer;
        answer.Run(
            [&](QWidget* w) {
                Fill(w, s1, s2, s3);
                ModalAnswer::PressButton(w, "OK");
                // Pressing OK comes back after the boxes it opened have been answered, so this
                // sees whether the dialog outlived them.
                out.fOpenAfterOk = w->isVisible();
                // Without the Cancel a dialog that stayed open would keep exec() from returning.
                // It also makes the result of such a run Rejected.
                if (out.fOpenAfterOk)
                    ModalAnswer::PressButton(w, "Cancel");
            },
            strGrab);
        // One answer for each box, in the order in which the boxes appear. With "Yes" and "OK",
        // the question gets the first and the report the second.
        for (const QString& strButton : vButtons)
            answer.Press(strButton, strGrab.empty() ? "" : strGrab + "_box");
        AskPassphraseDialog dlg(mode, nullptr);
        dlg.setModel(pmodel.get());
        out.nResult = dlg.exec();
        Drain();
        // Fails when a box that was expected did not appear and its answer was left over.
        EXPECT_TRUE(answer.AllAnswered());
        out.vSeen = answer.Seen();
        return out;
    }
};

// Goes through the four modes with a fresh dialog each. All eight ways of filling the edits are
// tried, hidden edits included, to show which ones OK depends on.
TEST_F(AskPassphraseDialogTest, EachModeHasItsTitleTextFieldsAndOkRule)
{
    // The sets are bit masks. Encrypting needs passEdit2 and passEdit3, 2 + 4 = 6, and 7 is the
    // same with the hidden passEdit1 filled as well. Unlocking and decrypting need passEdit1
    // alone, which is every odd number; changing needs all three, so only 7.
    const struct {
        const char* pszName;
        AskPassphraseDialog::Mode mode;
        QString title;
        QString text;
        std::vector<bool> vShown;
        // Which of the three filled edits enable OK: bit n-1 for passEdit n.
        std::vector<int> vEnablingSets;
    } cases[] = {
        {"encrypt", AskPassphraseDialog::EncryptMode, "Encrypt wallet",
         "Enter the new passphrase to the wallet.<br/>Please use a passphrase of <b>10 or more random "
         "characters</b>, or <b>eight or more words</b>.",
         {false, true, true}, {6, 7}},
        {"unlock", AskPassphraseDialog::UnlockMode, "Unlock wallet",
         "This operation needs your wallet passphrase to unlock the wallet.", {true, false, false},
         {1, 3, 5, 7}},
        {"change", AskPassphraseDialog::ChangeMode, "Change passphrase",
         "Enter the old and new passphrase to the wallet.", {true, true, true}, {7}},
        {"decrypt", AskPassphraseDialog::DecryptMode, "Decrypt wallet",
         "This operation needs your wallet passphrase to decrypt the wallet.", {true, false, false}, {1, 3, 5, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        AskPassphraseDialog dlg(c.mode, nullptr);
        dlg.setModel(pmodel.get());
        EXPECT_EQ(dlg.windowTitle(), c.title);
        EXPECT_EQ(dlg.findChild<QLabel*>("warningLabel")->text(), c.text);
        for (int n = 1; n <= 3; ++n) {
            SCOPED_TRACE(n);
            // isHidden() is asked because the dialog is not on screen yet: isVisible() would be
            // false for all its children, whatever the mode.
            EXPECT_EQ(!Edit(&dlg, n)->isHidden(), c.vShown[n - 1]);
            EXPECT_EQ(!dlg.findChild<QLabel*>(QString("passLabel%1").arg(n))->isHidden(), c.vShown[n - 1]);
            EXPECT_EQ(Edit(&dlg, n)->maxLength(), 1024);
            EXPECT_EQ(Edit(&dlg, n)->echoMode(), QLineEdit::Password);
        }
        // Set 5, for example, is 1 + 4: it puts "x" into passEdit1 and passEdit3 and clears
        // passEdit2, so OK is enabled for unlocking but not for encrypting.
        for (int nSet = 0; nSet < 8; ++nSet) {
            SCOPED_TRACE(nSet);
            for (int n = 1; n <= 3; ++n)
                Edit(&dlg, n)->setText(nSet & (1 << (n - 1)) ? "x" : "");
            const bool fEnabling =
                std::find(c.vEnablingSets.begin(), c.vEnablingSets.end(), nSet) != c.vEnablingSets.end();
            EXPECT_EQ(OkButton(&dlg)->isEnabled(), fEnabling);
        }
        // Shown as the user meets it.
        for (int n = 1; n <= 3; ++n)
            Edit(&dlg, n)->clear();
        ModalAnswer answer;
        // Queued before exec(), which would otherwise wait for a user.
        answer.Press("Cancel", std::string("mode_") + c.pszName);
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
        EXPECT_TRUE(answer.AllAnswered());
    }
}

} // namespace

namespace {

// The expected caption, text and icon of one message box, compared with what was recorded when the
// box was shown.
struct Box {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

// Compares the boxes of a run, in order, with the expected ones. The record starts with the dialog
// itself, so box i is found at i + 1.
void ExpectBoxes(const std::vector<SeenModal>& vSeen, const std::vector<Box>& vBoxes)
{
    // A fatal check, since the loop below would read past the end of a record that is too short.
    // It leaves this function only, not the test that called it.
    ASSERT_EQ(vSeen.size(), vBoxes.size() + 1);
    EXPECT_EQ(vSeen[0].className, "AskPassphraseDialog");
    for (size_t i = 0; i < vBoxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vSeen[i + 1].caption, vBoxes[i].caption);
        EXPECT_EQ(vSeen[i + 1].text, vBoxes[i].text);
        EXPECT_EQ(vSeen[i + 1].icon, vBoxes[i].icon);
    }
}

// Compared as raw text, markup included, so a change to the dialog's wording has to be repeated
// here.
const QString ENCRYPT_QUESTION = "Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL "
                                 "OF YOUR QUILLMARKS</b>!<br><br>Are you sure you wish to encrypt your wallet?";

// Tries two ways to stop short of encryption, which leave the wallet plain, and then encrypts that
// same wallet. The success has to come last, as a wallet is not encrypted twice.
TEST_F(AskPassphraseDialogTest, EncryptionAsksFirstAndOnlyEqualPhrasesEncrypt)
{
    // Both cases end as Rejected, but by different ways: Cancel at the question closes the dialog
    // too, while differing phrases leave it open until Run cancels it.
    const struct {
        const char* pszName;
        QString s2, s3;
        QString strAnswer;
        std::vector<Box> vAfterQuestion;
        int nResult;
        bool fOpen;
    } cases[] = {
        {"cancelled at the question", "phrase one", "phrase one", "Cancel", {}, QDialog::Rejected, false},
        {"phrases differ", "phrase one", "phrase two", "Yes",
         {{"Wallet encryption failed", MISMATCH, QMessageBox::Critical}}, QDialog::Rejected, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The question takes the first answer and each report box an "OK", so the case of
        // differing phrases queues "Yes" and then "OK".
        std::vector<QString> vButtons = {c.strAnswer};
        for (size_t i = 0; i < c.vAfterQuestion.size(); ++i)
            vButtons.push_back("OK");
        const Outcome out = Run(AskPassphraseDialog::EncryptMode, "ignored", c.s2, c.s3, vButtons);
        std::vector<Box> vBoxes = {{"Confirm wallet encryption", ENCRYPT_QUESTION, QMessageBox::Question}};
        vBoxes.insert(vBoxes.end(), c.vAfterQuestion.begin(), c.vAfterQuestion.end());
        ExpectBoxes(out.vSeen, vBoxes);
        // Asked again because the fatal check in ExpectBoxes does not end this test, and vSeen[1]
        // is read next.
        ASSERT_EQ(out.vSeen.size(), vBoxes.size() + 1);
        // Sorted so that the check does not depend on the order in which the buttons are listed.
        QStringList buttons = out.vSeen[1].buttons;
        buttons.sort();
        EXPECT_EQ(buttons, QStringList({"Cancel", "Yes"}));
        EXPECT_EQ(out.nResult, c.nResult);
        EXPECT_EQ(out.fOpenAfterOk, c.fOpen);
        EXPECT_EQ(pmodel->getEncryptionStatus(), WalletPlain);
    }

    // Equal phrases: encrypted, told, and the program quits.
    Outcome out;
    // The run is wrapped because a successful encryption also asks the application to quit. The
    // outcome is handed out by reference for the checks that follow.
    EXPECT_TRUE(QuitsApplication(
        [&] { out = Run(AskPassphraseDialog::EncryptMode, "", "phrase one", "phrase one", {"Yes", "OK"}, "encrypt"); }));
    ExpectBoxes(out.vSeen,
                {{"Confirm wallet encryption", ENCRYPT_QUESTION, QMessageBox::Question},
                 {"Wallet encrypted",
                  "<qt>Quillmark will close now to finish the encryption process. Remember that encrypting your "
                  "wallet cannot fully protect your quillmarks from being stolen by malware infecting your "
                  "computer.<br><br><b>IMPORTANT: Any previous backups you have made of your wallet file should be "
                  "replaced with the newly generated, encrypted wallet file. For security reasons, previous backups "
                  "of the unencrypted wallet file will become useless as soon as you start using the new, encrypted "
                  "wallet.</b></qt>",
                  QMessageBox::Warning}});
    EXPECT_EQ(out.nResult, QDialog::Accepted);
    EXPECT_FALSE(out.fOpenAfterOk);
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
    // Being locked does not show which phrase was used, so the typed one is tried.
    EXPECT_TRUE(pmodel->setWalletLocked(false, SecurePassphrase("phrase one")));
}

// Starts from an encrypted wallet, so the dialog's own checks pass and the failure comes from the
// model.
TEST_F(AskPassphraseDialogTest, AFailedEncryptionIsReportedAndClosesTheDialog)
{
    // Already encrypted: the model refuses to encrypt again.
    Encrypt("phrase one");
    const Outcome out = Run(AskPassphraseDialog::EncryptMode, "", "phrase two", "phrase two", {"Yes", "OK"});
    ExpectBoxes(out.vSeen,
                {{"Confirm wallet encryption", ENCRYPT_QUESTION, QMessageBox::Question},
                 {"Wallet encryption failed",
                  "Wallet encryption failed due to an internal error. Your wallet was not encrypted.",
                  QMessageBox::Critical}});
    // Accepted although nothing was encrypted: unlike differing phrases, this failure closes the
    // dialog, so callers cannot read the result as success.
    EXPECT_EQ(out.nResult, QDialog::Accepted);
    EXPECT_FALSE(out.fOpenAfterOk);
    // The refused phrase must not have replaced the one in force.
    EXPECT_FALSE(pmodel->setWalletLocked(false, SecurePassphrase("phrase two")));
}

// Runs the three other modes one after another over a single wallet and checks the boxes, the
// result and the wallet's state after each.
TEST_F(AskPassphraseDialogTest, UnlockDecryptAndChangeReportEachOutcome)
{
    Encrypt("phrase one");
    // The order is part of the test: the successful change replaces "phrase one" with "phrase
    // two", and the two unlocks after it show that the old phrase fails and the new one works.
    // Unlocking comes last, since the earlier cases expect a locked wallet.
    const struct {
        const char* pszName;
        AskPassphraseDialog::Mode mode;
        QString s1, s2, s3;
        std::vector<Box> vBoxes;
        bool fOpen;
        EncryptionState stateAfter;
    } cases[] = {
        {"unlock, wrong phrase", AskPassphraseDialog::UnlockMode, "phrase two", "", "",
         {{"Wallet unlock failed", INCORRECT, QMessageBox::Critical}}, true, WalletLocked},
        {"decrypt, never supported", AskPassphraseDialog::DecryptMode, "phrase one", "", "",
         {{"Wallet decryption failed", INCORRECT, QMessageBox::Critical}}, true, WalletLocked},
        {"change, new phrases differ", AskPassphraseDialog::ChangeMode, "phrase one", "phrase two", "phrase three",
         {{"Wallet encryption failed", MISMATCH, QMessageBox::Critical}}, true, WalletLocked},
        {"change, wrong old phrase", AskPassphraseDialog::ChangeMode, "phrase two", "phrase two", "phrase two",
         {{"Wallet encryption failed", INCORRECT, QMessageBox::Critical}}, true, WalletLocked},
        {"change", AskPassphraseDialog::ChangeMode, "phrase one", "phrase two", "phrase two",
         {{"Wallet encrypted", "Wallet passphrase was successfully changed.", QMessageBox::Information}}, false,
         WalletLocked},
        {"unlock, the old phrase after the change", AskPassphraseDialog::UnlockMode, "phrase one", "", "",
         {{"Wallet unlock failed", INCORRECT, QMessageBox::Critical}}, true, WalletLocked},
        {"unlock, the new phrase", AskPassphraseDialog::UnlockMode, "phrase two", "", "", {}, false, WalletUnlocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Gives one "OK" for each expected box, so the successful unlock queues none. The name's
        // number is the case's place in the array, "outcome_0" for the first; that subtraction
        // needs c to be a reference into the array.
        const Outcome out = Run(c.mode, c.s1, c.s2, c.s3, std::vector<QString>(c.vBoxes.size(), "OK"),
                                std::string("outcome_") + std::to_string(&c - cases));
        ExpectBoxes(out.vSeen, c.vBoxes);
        EXPECT_EQ(out.fOpenAfterOk, c.fOpen);
        // An open dialog is cancelled by Run, hence Rejected; one that closed itself was accepted.
        EXPECT_EQ(out.nResult, c.fOpen ? QDialog::Rejected : QDialog::Accepted);
        EXPECT_EQ(pmodel->getEncryptionStatus(), c.stateAfter);
    }
}

// Does without Run, which would set a model. OK then has nothing to act on: no box appears, and
// the Cancel that follows ends exec().
TEST_F(AskPassphraseDialogTest, WithoutAModelOkLeavesTheDialogOpen)
{
    ModalAnswer answer;
    bool fOpen = false;
    answer.Run([&](QWidget* w) {
        Fill(w, "phrase one", "", "");
        ModalAnswer::PressButton(w, "OK");
        fOpen = w->isVisible();
        ModalAnswer::PressButton(w, "Cancel");
    });
    AskPassphraseDialog dlg(AskPassphraseDialog::UnlockMode, nullptr);
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_TRUE(fOpen);
    // The dialog itself is the one window seen.
    EXPECT_EQ(answer.Seen().size(), 1u);
}

// Checks the limit in characters and in bytes: the edit takes 1024 characters, and all 2048 bytes
// of them have to reach the wallet.
TEST_F(AskPassphraseDialogTest, APhraseOfTheLongestLengthEncryptsInFull)
{
    // 1024 characters, each two bytes of UTF-8: the whole phrase counts.
    const QString strLong(1024, QChar(0x00E9));
    {
        AskPassphraseDialog dlg(AskPassphraseDialog::EncryptMode, nullptr);
        Edit(&dlg, 2)->setFocus();
        Edit(&dlg, 2)->setText(strLong);
        // Typed as keys, to show that input past the limit is refused and the text before it kept.
        QTest::keyClicks(Edit(&dlg, 2), "x");
        EXPECT_EQ(Edit(&dlg, 2)->text(), strLong) << "a 1025th character was taken";
    }
    EXPECT_TRUE(QuitsApplication([&] { Run(AskPassphraseDialog::EncryptMode, "", strLong, strLong, {"Yes", "OK"}); }));
    // Fatal, because the two unlock attempts mean nothing unless the encryption worked.
    ASSERT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
    const QByteArray utf8 = strLong.toUtf8();
    // Leaves out the last character, 2048 - 2 = 2046 bytes, which must not unlock. If the end of
    // the phrase were cut off somewhere, this shorter one could match too. It is tried first,
    // while the wallet is still locked.
    EXPECT_FALSE(pmodel->setWalletLocked(false, SecurePassphrase(utf8.constData(), utf8.size() - 2)));
    EXPECT_TRUE(pmodel->setWalletLocked(false, SecurePassphrase(utf8.constData(), utf8.size())));
}

// Sends key presses in a row to one dialog, so each expected text also depends on the steps before
// it. A letter whose case does not fit the Shift key turns the warning on, one that fits turns it
// off, and a digit leaves it as it was.
TEST_F(AskPassphraseDialogTest, CapsLockIsGuessedFromLettersAndToggledByItsKey)
{
    AskPassphraseDialog dlg(AskPassphraseDialog::UnlockMode, nullptr);
    QLabel* caps = dlg.findChild<QLabel*>("capsLabel");
    QLineEdit* edit = Edit(&dlg, 1);
    EXPECT_EQ(caps->text(), "");
    // "a" with Shift or "A" without it means that Caps Lock is on. The warning is raised again
    // just before the letter above 127, so that its going away can be seen. The Caps Lock key then
    // flips the state: on from off, and off again.
    const struct {
        const char* pszName;
        int nKey;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool fOnTarget; // to the dialog itself instead of the edit
        QString expected;
    } steps[] = {
        {"a with Shift", Qt::Key_A, Qt::ShiftModifier, "a", false, CAPS_WARNING},
        {"1 changes nothing", Qt::Key_1, Qt::NoModifier, "1", false, CAPS_WARNING},
        {"a without Shift", Qt::Key_A, Qt::NoModifier, "a", false, ""},
        {"A without Shift", Qt::Key_A, Qt::NoModifier, "A", false, CAPS_WARNING},
        {"A with Shift", Qt::Key_A, Qt::ShiftModifier, "A", false, ""},
        {"A without Shift again", Qt::Key_A, Qt::NoModifier, "A", false, CAPS_WARNING},
        {"a letter above 127 ends it", Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0x00E9)), false, ""},
        {"Caps Lock on", Qt::Key_CapsLock, Qt::NoModifier, "", true, CAPS_WARNING},
        {"Caps Lock off", Qt::Key_CapsLock, Qt::NoModifier, "", true, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.pszName);
        QKeyEvent press(QEvent::KeyPress, s.nKey, s.modifiers, s.text);
        // sendEvent delivers at once and does not take over the event, so the label can be read on
        // the next line and the event can live on the stack. The casts give both branches of the
        // choice one type.
        QApplication::sendEvent(s.fOnTarget ? static_cast<QObject*>(&dlg) : static_cast<QObject*>(edit), &press);
        EXPECT_EQ(caps->text(), s.expected);
    }
}

// Listens to the edits while the dialog is destroyed and records what each is set to last.
TEST_F(AskPassphraseDialogTest, TheTypedPhrasesAreOverwrittenWithBlanksBeforeTheFormGoes)
{
    // Declared outside the inner scope, because the edits still report changes while the dialog is
    // being torn down at its end.
    std::vector<std::vector<QString> > vSeen(3);
    {
        AskPassphraseDialog dlg(AskPassphraseDialog::ChangeMode, nullptr);
        const QString texts[] = {"old phrase", "a new one", ""};
        for (int n = 1; n <= 3; ++n) {
            // Set before connecting, so the typed text itself is not recorded and the blanks are
            // the one change seen.
            Edit(&dlg, n)->setText(texts[n - 1]);
            QObject::connect(Edit(&dlg, n), &QLineEdit::textChanged,
                             [&vSeen, n](const QString& text) { vSeen[n - 1].push_back(text); });
        }
    }
    // The blanks match the typed length: ten for "old phrase", nine for "a new one". The empty
    // third edit does not change, so it sends no signal.
    EXPECT_EQ(vSeen[0], std::vector<QString>({QString(10, ' ')}));
    EXPECT_EQ(vSeen[1], std::vector<QString>({QString(9, ' ')}));
    EXPECT_TRUE(vSeen[2].empty());
}

// Needs no wallet, so it rests on the node fixture alone.
class AboutDialogTest : public NodeStateTest
{
};

// Opens the about box once without a model and once with one, and compares the version shown.
TEST_F(AboutDialogTest, TheVersionIsTheClientsWithAModelElseTheForms)
{
    TestSettings settings;
    OptionsModel options;
    // Keeps a pointer to options, so it is declared after it and goes before it.
    ClientModel model(&options);
    // Without a model the label keeps the text written in the form, so the first version here has
    // to match the form; with one it is the running program's own.
    const struct {
        const char* pszName;
        ClientModel* pmodel;
        QString version;
    } cases[] = {
        {"without_model", nullptr, "0.3.666-beta"},
        {"with_model", &model, QString::fromStdString(FormatFullVersion())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        AboutDialog dlg(nullptr);
        dlg.setModel(c.pmodel);
        EXPECT_EQ(dlg.windowTitle(), "About Quillmark");
        EXPECT_EQ(dlg.findChild<QLabel*>("versionLabel")->text(), c.version);
        // ReturnByValue gives a pixmap rather than a pointer, so a label without a picture shows
        // up as a null pixmap.
        EXPECT_FALSE(dlg.findChild<QLabel*>("label_4")->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(dlg.findChild<QLabel*>("copyrightLabel")->text().contains("The Quillmark developers"));
        ModalAnswer answer;
        // Queued before exec() blocks; the checks after it show that OK was pressed and closed the
        // box.
        answer.Press("OK", std::string("about_") + c.pszName);
        dlg.exec();
        EXPECT_TRUE(answer.AllAnswered());
        EXPECT_FALSE(dlg.isVisible());
    }
}

} // namespace
