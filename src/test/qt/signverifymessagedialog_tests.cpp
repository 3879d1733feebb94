/*
 * Drives the sign and verify dialog through its widgets, as a user would, and compares field
 * texts, status lines and error marks with what is expected. Most cases go through two helpers of
 * the fixture: one signs on the first tab and hands back the signature, the other clears the
 * second tab and returns the status of a verification. The fixture makes the wallet the node's
 * global one before the dialog is used and undoes this in reverse order. Other cases check the
 * digest by itself, agreement with the RPC commands, unlocking and relocking of an encrypted
 * wallet, and the address-book choosers.
 */
#include "qt/signverifymessagedialog.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "qt/qvalidatedlineedit.h"
#include "rpc/dispatcher.h"
#include "rpc/dump.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"
#include "wallet/wallet.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Encrypts the wallet and later unlocks it, so both places must use the same text.
const char PHRASE[] = "sign phrase";

// An address of this network with the given version byte over a key id.
QString AddressWithVersion(unsigned char nVersion, unsigned int nSeed)
{
    // The id is a small number, 8 for seed 1, and not the hash of a known key. Different seeds
    // give different addresses.
    const uint160 id(nSeed + 7);
    // One version byte and the 20 bytes of the id make 21. EncodeBase58Check adds a matching
    // checksum, so such an address can be turned down for its version but not for a typing error.
    std::vector<unsigned char> vch(1 + id.size());
    vch[0] = nVersion;
    std::copy(id.begin(), id.end(), vch.begin() + 1);
    return QString::fromStdString(EncodeBase58Check(vch));
}

// The dialog over the GUI wallet fixture, whose wallet is the node's
// pwalletMain while the case runs (signing and the RPC commands read it).
class SignVerifyTest : public GUIWalletTest
{
protected:
    std::unique_ptr<SignVerifyMessageDialog> dialog;

    // The base class comes first, since it provides pwallet and pmodel. The wait for an active
    // window is an ASSERT because the focus checks in these tests mean nothing in an inactive one.
    void SetUp() override
    {
        GUIWalletTest::SetUp();
        pwalletMain = pwallet.get();
        dialog.reset(new SignVerifyMessageDialog());
        dialog->setModel(pmodel.get());
        // A plain window: the kit's answers are for the boxes it opens.
        dialog->setWindowModality(Qt::NonModal);
        // With true the call also shows the dialog; the helpers below pass false just to change
        // the tab.
        dialog->showTab_SM(true);
        QApplication::setActiveWindow(dialog.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }

    // Runs against the order of SetUp: the dialog goes while its model still exists, and the
    // global pointer is reset before the base class takes its wallet down.
    void TearDown() override
    {
        dialog.reset();
        pwalletMain = nullptr;
        GUIWalletTest::TearDown();
    }

    // Finds a child by object name. T may be a base class of the real widget, so an address field
    // can be fetched as QLineEdit for its text and as QValidatedLineEdit for its mark. A function
    // that returns a value cannot use ASSERT, so a missing widget is reported by name with EXPECT.
    template <typename T>
    T* W(const char* pszName) const
    {
        T* w = dialog->findChild<T*>(pszName);
        EXPECT_NE(w, nullptr) << pszName;
        return w;
    }
    QString Status(const char* pszTab) const
    {
        return W<QLabel>((std::string("statusLabel_") + pszTab).c_str())->text();
    }
    // A field without a fault has no style sheet at all, so a sheet of whatever content counts as
    // a mark.
    bool Marked(const char* pszName) const { return !W<QValidatedLineEdit>(pszName)->styleSheet().isEmpty(); }

    // Signs on the sign tab; the signature field's text.
    QString Sign(const QString& address, const QString& message)
    {
        dialog->showTab_SM(false);
        W<QLineEdit>("addressIn_SM")->setText(address);
        W<QPlainTextEdit>("messageIn_SM")->setPlainText(message);
        W<QPushButton>("signMessageButton_SM")->click();
        return W<QLineEdit>("signatureOut_SM")->text();
    }

    // Verifies on the verify tab; its status text.
    QString Verify(const QString& address, const QString& message, const QString& signature)
    {
        dialog->showTab_VM(false);
        W<QPushButton>("clearButton_VM")->click();
        W<QLineEdit>("addressIn_VM")->setText(address);
        W<QPlainTextEdit>("messageIn_VM")->setPlainText(message);
        W<QLineEdit>("signatureIn_VM")->setText(signature);
        W<QPushButton>("verifyMessageButton_VM")->click();
        return Status("VM");
    }
};

TEST(SignedMessageDigestTest, TheEmptyMessageCoversThePrefixAndAZeroLength)
{
    // 0x1a is 26, the length of the prefix with its line feed. The zero length is built with
    // std::string(1, '\0') because a literal "\0" would be appended as an empty C string and the
    // byte would be lost.
    const std::string strBytes = std::string("\x1a") + "Quillmark Signed Message:\n" + std::string(1, '\0');
    EXPECT_EQ(MessageHash(""), Hash(strBytes.begin(), strBytes.end()));
    // The length byte and the text are separate literals: a, b and c are hex digits, so "\x03abc"
    // would be read as one long escape.
    const std::string strAbc = std::string("\x1a") + "Quillmark Signed Message:\n" + "\x03" + "abc";
    EXPECT_EQ(MessageHash("abc"), Hash(strAbc.begin(), strAbc.end()));
}

TEST_F(SignVerifyTest, SigningTellsWhyItCannotOrShowsTheSignature)
{
    // The contact is in the book, but the wallet has no key for it. Being listed there must not be
    // enough to sign.
    Book(Stranger(1), "contact");
    Drain();
    const QString strRed = "QLabel { color: red; }";
    const QString strInvalid = "The entered address is invalid. Please check the address and try again.";
    struct Case {
        const char* name;
        QString address;
        QString strStatus;
        bool fMarked;
    };
    // The cases go from an unreadable text to a key the wallet holds. Version 117 is refused as an
    // address, while version 5 is accepted as one but names a script, hence the different message.
    // A missing private key is no fault of the typed text, so the field stays unmarked there.
    const std::vector<Case> cases = {
        {"not an address", "xyz", strInvalid, true},
        {"an address of the other network", AddressWithVersion(117, 1), strInvalid, true},
        {"a script-hash address", AddressWithVersion(5, 1),
         "The entered address does not refer to a key. Please check the address and try again.", true},
        {"a contact's address", Stranger(1), "Private key for the entered address is not available.", false},
        {"an address of the wallet", FixtureAddress(0), "<nobr>Message signed.</nobr>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        W<QPushButton>("clearButton_SM")->click();
        // A planted text, so that a length of 0 below proves the failure removed it.
        W<QLineEdit>("signatureOut_SM")->setText("old");
        const QString strSignature = Sign(c.address, "a message");
        EXPECT_EQ(Status("SM"), c.strStatus);
        EXPECT_EQ(Marked("addressIn_SM"), c.fMarked);
        // On this tab just the success text starts with this tag, so the prefix tells both the
        // expected colour and the expected length.
        const bool fSigned = c.strStatus.startsWith("<nobr>");
        EXPECT_EQ(W<QLabel>("statusLabel_SM")->styleSheet(), fSigned ? "QLabel { color: green; }" : strRed);
        // A compact signature has 65 bytes; Base64 turns each started group of three into four
        // characters, so 22 groups give 88.
        EXPECT_EQ(strSignature.size(), fSigned ? 88 : 0);
        if (fSigned)
            SaveGrab(dialog.get(), "signed");
    }
}

TEST_F(SignVerifyTest, VerifyingChecksAddressSignatureAndMessage)
{
    const QString strMessage = "line one\nline two";
    const QString strSignature = Sign(FixtureAddress(0), strMessage);
    // The cases below reuse this signature, so without one they would fail for the wrong reason.
    ASSERT_EQ(strSignature.size(), 88);
    // A well-formed signature of the same message by another key: it decodes and yields a key, but
    // not the one behind the address.
    const QString strOther = Sign(FixtureAddress(1), strMessage);
    const QString strRecheck = "Please check the signature and try again.";
    struct Case {
        const char* name;
        QString address;
        QString message;
        QString signature;
        QString strStatus;
        const char* pszMarked;
    };
    // The three cases with trailing white space demand that the message is checked exactly as
    // typed, without trimming. "AAAA" is proper Base64 but decodes to just 3 bytes, whereas the
    // star in "A*AA" is outside the alphabet, so the two get different messages. A signature that
    // is readable but does not fit fails without marking a field.
    const std::vector<Case> cases = {
        {"the signed message", FixtureAddress(0), strMessage, strSignature, "<nobr>Message verified.</nobr>", nullptr},
        {"a trailing line feed", FixtureAddress(0), strMessage + "\n", strSignature,
         "<nobr>Message verification failed.</nobr>", nullptr},
        {"a trailing tab", FixtureAddress(0), strMessage + "\t", strSignature,
         "<nobr>Message verification failed.</nobr>", nullptr},
        {"a trailing space", FixtureAddress(0), strMessage + " ", strSignature,
         "<nobr>Message verification failed.</nobr>", nullptr},
        {"another key of the wallet", FixtureAddress(0), strMessage, strOther,
         "<nobr>Message verification failed.</nobr>", nullptr},
        {"an empty signature", FixtureAddress(0), strMessage, "",
         "The signature did not match the message digest. " + strRecheck, "signatureIn_VM"},
        {"a signature too short", FixtureAddress(0), strMessage, "AAAA",
         "The signature did not match the message digest. " + strRecheck, "signatureIn_VM"},
        {"an undecodable signature", FixtureAddress(0), strMessage, "A*AA",
         "The signature could not be decoded. " + strRecheck, "signatureIn_VM"},
        {"a script-hash address", AddressWithVersion(5, 2), strMessage, strSignature,
         "The entered address does not refer to a key. Please check the address and try again.", "addressIn_VM"},
        {"an address of the other network", AddressWithVersion(117, 2), strMessage, strSignature,
         "The entered address is invalid. Please check the address and try again.", "addressIn_VM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(c.address, c.message, c.signature), c.strStatus);
        // Both fields are checked, so a mark on the wrong one fails too. A null pszMarked expects
        // neither, and it is tested first because a std::string must not be made from null.
        for (const char* pszField : {"addressIn_VM", "signatureIn_VM"})
            EXPECT_EQ(Marked(pszField), c.pszMarked && std::string(c.pszMarked) == pszField) << pszField;
        if (c.strStatus == "<nobr>Message verified.</nobr>") {
            EXPECT_EQ(W<QLabel>("statusLabel_VM")->styleSheet(), "QLabel { color: green; }");
            SaveGrab(dialog.get(), "verified");
        }
    }

    // The empty message signs and verifies; verifying needs no wallet.
    const QString strEmpty = Sign(FixtureAddress(2), "");
    // This dialog is never given a model, and its message field is left untouched, which makes the
    // message empty.
    SignVerifyMessageDialog bare;
    bare.showTab_VM(false);
    bare.findChild<QLineEdit*>("addressIn_VM")->setText(FixtureAddress(2));
    bare.findChild<QLineEdit*>("signatureIn_VM")->setText(strEmpty);
    bare.findChild<QPushButton*>("verifyMessageButton_VM")->click();
    EXPECT_EQ(bare.findChild<QLabel*>("statusLabel_VM")->text(), "<nobr>Message verified.</nobr>");
}

TEST_F(SignVerifyTest, TheRPCCommandsAndTheDialogAgree)
{
    const std::string strAddress = FixtureAddress(2).toStdString();
    // The last three characters take five bytes in UTF-8, so the message has 16 characters but 18
    // bytes. Dialog and RPC command agree only if both hash the same bytes and count bytes for the
    // length; the line feed must survive as well.
    const std::string strMessage = "paid in full\n\xc3\xa9t\xc3\xa9";
    const json_spirit::Value sig =
        tableRPC.execute("signmessage", json_spirit::Array{json_spirit::Value(strAddress), json_spirit::Value(strMessage)});
    EXPECT_EQ(Verify(FixtureAddress(2), QString::fromStdString(strMessage), QString::fromStdString(sig.get_str())),
              "<nobr>Message verified.</nobr>");

    // Now the other way round: the dialog signs and the command verifies. Note that the command
    // takes the signature before the message.
    const QString strSignature = Sign(FixtureAddress(2), QString::fromStdString(strMessage));
    const json_spirit::Value verified = tableRPC.execute(
        "verifymessage", json_spirit::Array{json_spirit::Value(strAddress), json_spirit::Value(strSignature.toStdString()),
                                            json_spirit::Value(strMessage)});
    EXPECT_EQ(verified, json_spirit::Value(true));
}

TEST_F(SignVerifyTest, ALockedWalletIsAskedAndLockedAgain)
{
    // Encrypting leaves the wallet locked, which the ASSERT below confirms, as the rest of the
    // test starts from that state.
    ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase(PHRASE)));
    Drain();
    ASSERT_EQ(pmodel->getEncryptionStatus(), WalletLocked);

    int nAsked = 0;
    // A handler that returns without unlocking stands for a user who cancels.
    onRequireUnlock = [&] { nAsked++; };
    EXPECT_EQ(Sign(FixtureAddress(0), "m"), "");
    EXPECT_EQ(Status("SM"), "Wallet unlock was cancelled.");
    EXPECT_EQ(nAsked, 1);
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);

    // This handler unlocks while the signing call waits for it. The dialog has to lock the wallet
    // again by itself once it has the signature.
    onRequireUnlock = [&] {
        nAsked++;
        EXPECT_TRUE(pmodel->setWalletLocked(false, SecurePassphrase(PHRASE)));
    };
    const QString strSignature = Sign(FixtureAddress(0), "m");
    EXPECT_EQ(strSignature.size(), 88);
    EXPECT_EQ(nAsked, 2);
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
    // Verifying needs no private key, so it works on the locked wallet. It does not ask either:
    // the counter is 2 before this line and 3 after the one further signing attempt.
    EXPECT_EQ(Verify(FixtureAddress(0), "m", strSignature), "<nobr>Message verified.</nobr>");

    // A failure after the unlock locks it again too.
    Book(Stranger(4), "contact");
    Drain();
    // The unlock request comes before the search for the key, so the wallet is open when this
    // attempt fails, and the failure path must lock it too.
    EXPECT_EQ(Sign(Stranger(4), "m"), "");
    EXPECT_EQ(Status("SM"), "Private key for the entered address is not available.");
    EXPECT_EQ(nAsked, 3);
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
}

TEST_F(SignVerifyTest, FieldsButtonsAndTheStatusAsTheUserMeetsThem)
{
    EXPECT_EQ(dialog->windowTitle(), "Signatures - Sign / Verify a Message");
    EXPECT_EQ(W<QTabWidget>("tabWidget")->currentIndex(), 0);
    EXPECT_EQ(W<QLineEdit>("addressIn_SM")->placeholderText(),
              "Enter a Quillmark address (e.g. LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a)");
    EXPECT_EQ(W<QLineEdit>("signatureOut_SM")->placeholderText(), "Click \"Sign Message\" to generate signature");
    EXPECT_EQ(W<QLineEdit>("signatureIn_VM")->placeholderText(), "Enter Quillmark signature");
    // Push buttons in a QDialog are autoDefault unless told otherwise, and Enter in a line edit
    // could then press one of them.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();

    // The copy button copies even an empty signature.
    QApplication::clipboard()->setText("before");
    W<QPushButton>("copySignatureButton_SM")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "");

    // Paste fills the address and moves on to the message.
    QApplication::clipboard()->setText(FixtureAddress(0));
    W<QPushButton>("pasteButton_SM")->click();
    EXPECT_EQ(W<QLineEdit>("addressIn_SM")->text(), FixtureAddress(0));
    EXPECT_TRUE(W<QPlainTextEdit>("messageIn_SM")->hasFocus());
    W<QPlainTextEdit>("messageIn_SM")->setPlainText("hello");
    W<QPushButton>("signMessageButton_SM")->click();
    const QString strSignature = W<QLineEdit>("signatureOut_SM")->text();
    ASSERT_EQ(strSignature.size(), 88);
    W<QPushButton>("copySignatureButton_SM")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), strSignature);

    // Clicking into the signature selects it all and clears the status.
    ASSERT_FALSE(Status("SM").isEmpty());
    QLineEdit* signatureOut = W<QLineEdit>("signatureOut_SM");
    // A real mouse click rather than setFocus(), so that the field receives the events a user
    // would cause.
    QTest::mouseClick(signatureOut, Qt::LeftButton);
    EXPECT_EQ(Status("SM"), "");
    EXPECT_EQ(signatureOut->selectedText(), strSignature);

    // The status stays until a field of its tab is entered.
    W<QLineEdit>("addressIn_SM")->setText("bad");
    W<QPushButton>("signMessageButton_SM")->click();
    ASSERT_FALSE(Status("SM").isEmpty());
    // setFocus() sends a focus event just when the widget does not have the focus yet. The mouse
    // click above left it in the signature field, so this is a real entry into the message.
    W<QPlainTextEdit>("messageIn_SM")->setFocus();
    EXPECT_EQ(Status("SM"), "");

    // Clear empties the tab and marks the address valid again.
    W<QPushButton>("signMessageButton_SM")->click();
    ASSERT_TRUE(Marked("addressIn_SM"));
    W<QPushButton>("clearButton_SM")->click();
    EXPECT_FALSE(Marked("addressIn_SM"));
    EXPECT_EQ(W<QLineEdit>("addressIn_SM")->text(), "");
    EXPECT_EQ(W<QPlainTextEdit>("messageIn_SM")->toPlainText(), "");
    EXPECT_EQ(W<QLineEdit>("signatureOut_SM")->text(), "");
    EXPECT_EQ(Status("SM"), "");
    EXPECT_TRUE(W<QLineEdit>("addressIn_SM")->hasFocus());

    // Opening on a tab with an address.
    dialog->showTab_VM(true);
    dialog->setAddress_VM(FixtureAddress(1));
    EXPECT_EQ(W<QTabWidget>("tabWidget")->currentIndex(), 1);
    EXPECT_EQ(W<QLineEdit>("addressIn_VM")->text(), FixtureAddress(1));
    EXPECT_TRUE(W<QPlainTextEdit>("messageIn_VM")->hasFocus());
    // The address is valid here, so the check gets as far as the signature and marks that field.
    W<QLineEdit>("signatureIn_VM")->setText("A*AA");
    W<QPushButton>("verifyMessageButton_VM")->click();
    ASSERT_TRUE(Marked("signatureIn_VM"));
    W<QPushButton>("clearButton_VM")->click();
    EXPECT_FALSE(Marked("signatureIn_VM"));
    EXPECT_EQ(W<QLineEdit>("addressIn_VM")->text(), "");
    EXPECT_EQ(W<QLineEdit>("signatureIn_VM")->text(), "");
    EXPECT_EQ(Status("VM"), "");
}

TEST_F(SignVerifyTest, TheAddressBookButtonsChooseFromTheirHalfOfTheBook)
{
    // One address of the wallet itself and one of somebody else. The sign tab must offer just the
    // first, as signing needs the key; the verify tab just the second.
    Book(FixtureAddress(2), "mine");
    Book(Stranger(5), "contact");
    Drain();
    struct Case {
        const char* pszTab;
        const char* pszButton;
        const char* pszAddressField;
        QString address;
    };
    for (const Case& c : std::vector<Case>{{"SM", "addressBookButton_SM", "addressIn_SM", FixtureAddress(2)},
                                           {"VM", "addressBookButton_VM", "addressIn_VM", Stranger(5)}}) {
        SCOPED_TRACE(c.pszTab);
        if (std::string(c.pszTab) == "SM")
            dialog->showTab_SM(false);
        else
            dialog->showTab_VM(false);
        // Declared inside the loop, so each tab starts with an empty list. The handler fills it
        // while the click below is still running.
        QStringList shown;
        ModalAnswer answer;
        answer.Run([&](QWidget* w) {
            QTableView* table = w->findChild<QTableView*>("tableView");
            ASSERT_NE(table, nullptr);
            for (int row = 0; row < table->model()->rowCount(); row++)
                shown << table->model()->index(row, 1).data().toString();
            // Row 0 is enough, because the comparison of shown below demands that the table has
            // exactly one row.
            table->selectRow(0);
            EXPECT_TRUE(ModalAnswer::PressButton(w, "OK"));
        });
        W<QPushButton>(c.pszButton)->click();
        EXPECT_TRUE(answer.AllAnswered());
        EXPECT_EQ(shown, QStringList{c.address});
        EXPECT_EQ(W<QLineEdit>(c.pszAddressField)->text(), c.address);
    }

    // Without a wallet model the buttons do nothing.
    SignVerifyMessageDialog bare;
    // No answer is set up here; the object just watches for windows. Events are processed once
    // before the check, so that a box opened by either click would have been noticed.
    ModalAnswer none;
    bare.findChild<QPushButton*>("addressBookButton_SM")->click();
    bare.findChild<QPushButton*>("addressBookButton_VM")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(none.Seen().empty());
}

} // namespace
