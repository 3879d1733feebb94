// The kit's own promises: modal answers that nest and fail loudly, a
// settings store per case, grabs on disk.
#include "test/qt/kit.h"

#include "qt/guiutil.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

TEST(ModalAnswerTest, AnswersAQuestionAndRecordsIt)
{
    ModalAnswer answer;
    // Expectations are met in the order given: the first question gets No without a grab, the
    // second gets Yes and is saved as question.png.
    answer.Press("No").Press("Yes", "question");
    // question() blocks in its own event loop; the answer comes from the poll timer running inside
    // it.
    EXPECT_EQ(QMessageBox::question(nullptr, "Confirm send coins", "Are you sure?"), QMessageBox::No);
    EXPECT_EQ(QMessageBox::question(nullptr, "Confirm send coins", "Are you sure?"), QMessageBox::Yes);
    EXPECT_TRUE(answer.AllAnswered());

    ASSERT_EQ(answer.Seen().size(), 2u);
    const SeenModal& seen = answer.Seen()[1];
    EXPECT_EQ(seen.className, "QMessageBox");
    EXPECT_EQ(seen.caption, "Confirm send coins");
    EXPECT_EQ(seen.text, "Are you sure?");
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(seen.buttons, (QStringList{"Yes", "No"}));
    ASSERT_FALSE(seen.grabPath.empty());
    EXPECT_GT(QFileInfo(QString::fromStdString(seen.grabPath)).size(), 0);
    EXPECT_TRUE(answer.Seen()[0].grabPath.empty());
}

TEST(ModalAnswerTest, AnswersABoxThatADialogOpens)
{
    QDialog dialog;
    dialog.setWindowTitle("Options");
    QVBoxLayout* layout = new QVBoxLayout(&dialog);
    QPushButton* apply = new QPushButton("Apply", &dialog);
    layout->addWidget(apply);
    QMessageBox::StandardButton nested = QMessageBox::NoButton;
    QObject::connect(apply, &QPushButton::clicked, &dialog, [&] {
        nested = QMessageBox::warning(&dialog, "Confirm options reset", "Client restart required.",
                                      QMessageBox::Ok | QMessageBox::Cancel);
    });

    ModalAnswer answer;
    // The dialog takes the first expectation. Its callback clicks Apply, which blocks in the
    // warning's loop until poll() meets the second expectation and presses Cancel. Only then does
    // PressButton return and accept() close the dialog; without accept() the kit would report it
    // as still open.
    answer
        .Run([](QWidget* w) {
            EXPECT_TRUE(ModalAnswer::PressButton(w, "Apply"));
            static_cast<QDialog*>(w)->accept();
        })
        .Press("Cancel", "nested");
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(nested, QMessageBox::Cancel);
    // Records follow the order of discovery, so the dialog comes first although its answer
    // finishes last.
    ASSERT_EQ(answer.Seen().size(), 2u);
    EXPECT_EQ(answer.Seen()[0].caption, "Options");
    EXPECT_EQ(answer.Seen()[1].caption, "Confirm options reset");
    EXPECT_EQ(answer.Seen()[1].icon, QMessageBox::Warning);
}

TEST(ModalAnswerTest, AnswersABoxOpenedLaterByAQueuedCall)
{
    ModalAnswer answer;
    answer.Press("OK");
    // Nothing opens here yet: the box appears once WaitAnswered() runs the event loop.
    QTimer::singleShot(0, [] { QMessageBox::information(nullptr, "Quillmark", "Done"); });
    EXPECT_TRUE(answer.WaitAnswered());
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].text, "Done");
}

TEST(ModalAnswerTest, FailsTheCaseForWhatItDidNotExpect)
{
    // The macro demands exactly one non-fatal failure containing the text. Each ModalAnswer lives
    // inside the statement, so a failure from its destructor counts too.
    EXPECT_NONFATAL_FAILURE(
        {
            ModalAnswer answer;
            // Rejected by the kit, so the call returns.
            QMessageBox::information(nullptr, "Surprise", "Nobody expects this box");
        },
        "unexpected modal widget QMessageBox \"Surprise\"");
    // The missing button is reported and the box rejected without a second "still open" failure,
    // which would break the count of one.
    EXPECT_NONFATAL_FAILURE(
        {
            ModalAnswer answer;
            answer.Press("Maybe");
            QMessageBox::question(nullptr, "Question", "Yes or no?");
        },
        "no button \"Maybe\"");
    // The empty callback counts as an answer, so the box left open is what gets reported.
    EXPECT_NONFATAL_FAILURE(
        {
            ModalAnswer answer;
            answer.Run([](QWidget*) {});
            QMessageBox::question(nullptr, "Question", "Yes or no?");
        },
        "QMessageBox \"Question\" is still open after its answer");
    // The timeout removes the expectation, so WaitAnswered() ends soon after 1 s and the
    // destructor has nothing to add.
    EXPECT_NONFATAL_FAILURE(
        {
            ModalAnswer answer(1);
            answer.Press("OK");
            answer.WaitAnswered();
        },
        "no modal widget appeared within 1 s");
    // No event loop runs in this block, so poll() never fires and the destructor makes the report.
    EXPECT_NONFATAL_FAILURE(
        {
            ModalAnswer answer;
            answer.Press("OK");
        },
        "1 expected modal widget(s) never appeared");
}

class TestSettingsTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each case, so the store is redirected before the body
    // starts and put back after it.
    TestSettings settings;
};

TEST_F(TestSettingsTest, StoreUsesTheEntrysIdentityInTheCaseDirectory)
{
    EXPECT_EQ(QCoreApplication::organizationName(), "Quillmark");
    EXPECT_EQ(QCoreApplication::applicationName(), "Quillmark-Qt");
    EXPECT_EQ(settings.FilePath(), QString::fromStdString(CaseDir()) + "/settings/Quillmark/Quillmark-Qt.conf");
    // setValue() may only change memory; sync() writes the file whose existence is checked next.
    QSettings().setValue("nDisplayUnit", 2);
    QSettings().sync();
    EXPECT_TRUE(QFileInfo::exists(settings.FilePath()));
}

TEST_F(TestSettingsTest, EachCaseStartsEmpty)
{
    // Holds even after a case that stored a value, because the path contains the case's name.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(TestSettingsTest, RawTextIsWhatTheStoreReads)
{
    // QSettings reads keys of the [General] section without a prefix, hence the bare names below.
    // The store is opened after the write so that it loads this text.
    settings.WriteRaw("[General]\nnDisplayUnit=1\nfMinimizeToTray=true\n");
    QSettings store;
    EXPECT_EQ(store.value("nDisplayUnit").toInt(), 1);
    EXPECT_TRUE(store.value("fMinimizeToTray").toBool());
}

TEST(TestSettingsTestNet, TestNetworkHasAStoreOfItsOwn)
{
    TestSettings settings(true);
    EXPECT_EQ(QFileInfo(settings.FilePath()).fileName(), "Quillmark-Qt-testnet.conf");
}

TEST(SeamTest, TodayIsFixedWhileTheSeamLives)
{
    {
        // The inner block ends the override before the real date is compared.
        FixedToday fixed(QDate(2014, 2, 28));
        EXPECT_EQ(GUIUtil::today(), QDate(2014, 2, 28));
    }
    EXPECT_EQ(GUIUtil::today(), QDate::currentDate());
}

TEST(GrabTest, SavesAPictureUnderTheCasesArtefacts)
{
    // The label is never shown; grab() renders it at the size set here, which the saved picture
    // must match.
    QLabel label("grab me");
    label.resize(120, 40);
    const std::string strPath = SaveGrab(&label, "label");
    EXPECT_EQ(strPath, ArtefactDir() + "/label.png");
    QImage image(QString::fromStdString(strPath));
    EXPECT_EQ(image.size(), QSize(120, 40));
}

} // namespace
