// Notices with and without tray balloons, offscreen.
#include "qt/notificator.h"

#include "test/qt/kit.h"

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One call of the balloon sink, kept for checking.
struct Balloon {
    QString title;
    QString text;
    QSystemTrayIcon::MessageIcon icon;
    int nMillis;
};

class NotificatorTest : public ::testing::Test
{
protected:
    // Sinks set by a case capture its local variables by reference. Clearing here also covers a
    // case that an ASSERT ended early.
    void TearDown() override { Notificator::setBalloonSink(Notificator::BalloonSink()); }
};

TEST_F(NotificatorTest, WithoutBalloonsOnlyCriticalNoticesShowAsABox)
{
    // No tray icon: whatever the desktop supports, there is nothing to show
    // a balloon on.
    Notificator notificator("Quillmark", nullptr, nullptr);
    {
        // Expects nothing, so a box opened by either notice would fail the case and be rejected.
        // The block ends before the critical notice, or this object would still be polling and
        // could reject the box that the next one is meant to answer.
        ModalAnswer none;
        notificator.notify(Notificator::InfoClass, "Quillmark", "Incoming transaction");
        notificator.notify(Notificator::WarningClass, "Quillmark", "Clock is off");
        EXPECT_TRUE(none.Seen().empty());
    }
    ModalAnswer answer;
    answer.Press("OK", "critical");
    notificator.notify(Notificator::CriticalClass, "Quillmark - Error", "Disk full");
    // Checked straight after notify() without running the event loop: the call must return only
    // once its box is answered.
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "Quillmark - Error");
    EXPECT_EQ(answer.Seen()[0].text, "Disk full");
    EXPECT_EQ(answer.Seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answer.Seen()[0].buttons, QStringList({"OK"}));
}

TEST_F(NotificatorTest, BalloonCarriesTheClassIconForTenSeconds)
{
    std::vector<Balloon> vBalloons;
    // With a sink set, balloons are delivered even though the notificator below has no tray icon.
    Notificator::setBalloonSink([&](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                                    int nMillis) { vBalloons.push_back(Balloon{title, text, icon, nMillis}); });
    Notificator notificator("Quillmark", nullptr, nullptr);
    const struct {
        const char* pszName;
        Notificator::Class cls;
        QSystemTrayIcon::MessageIcon icon;
    } cases[] = {
        {"information", Notificator::InfoClass, QSystemTrayIcon::Information},
        {"warning", Notificator::WarningClass, QSystemTrayIcon::Warning},
        {"critical", Notificator::CriticalClass, QSystemTrayIcon::Critical},
        {"unknown class", Notificator::Class(7), QSystemTrayIcon::NoIcon},
    };
    ModalAnswer none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        vBalloons.clear();
        // Passes an icon of its own, yet the class icon is expected; the omitted timeout must
        // arrive as 10000 ms.
        notificator.notify(c.cls, "Quillmark", c.pszName, QIcon(":/icons/vantrel.svg"));
        ASSERT_EQ(vBalloons.size(), 1u);
        EXPECT_EQ(vBalloons[0].title, "Quillmark");
        EXPECT_EQ(vBalloons[0].text, c.pszName);
        EXPECT_EQ(vBalloons[0].icon, c.icon);
        EXPECT_EQ(vBalloons[0].nMillis, 10000);
    }
    vBalloons.clear();
    // An explicit timeout replaces the default.
    notificator.notify(Notificator::InfoClass, "Quillmark", "short", QIcon(), 2500);
    ASSERT_EQ(vBalloons.size(), 1u);
    EXPECT_EQ(vBalloons[0].nMillis, 2500);
    EXPECT_TRUE(none.Seen().empty()) << "a balloon is no box";
}

} // namespace
