// The splash pictures with their painted texts, offscreen.
#include "qt/splashscreen.h"

#include "support/util.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

class SplashScreenTest : public NodeStateTest
{
};

TEST_F(SplashScreenTest, EachNetworkHasItsPictureLargeEnoughForTheTexts)
{
    // Indexed by fTestNet: 0 holds the main network's picture, 1 the test network's, compared
    // after the loop.
    QImage images[2];
    for (const bool fTestNet : {false, true}) {
        SCOPED_TRACE(fTestNet ? "test network" : "main network");
        ResetTestArgs();
        if (fTestNet)
            mapArgs["-testnet"] = "";
        SplashScreen splash;
        splash.show();
        const QPixmap pixmap = splash.pixmap();
        // Fatal, because the sizes and the comparison below mean nothing for a null picture.
        ASSERT_FALSE(pixmap.isNull()) << "the picture did not load";
        // The version text starts at (230, 415).
        EXPECT_GE(pixmap.width(), 480);
        EXPECT_GE(pixmap.height(), 430);
        images[fTestNet] = pixmap.toImage();
        EXPECT_FALSE(SaveGrab(&splash, fTestNet ? "splash_testnet" : "splash").empty());
    }
    // The two passes differ only in -testnet, so different images show that the argument picks the
    // picture.
    EXPECT_NE(images[0], images[1]);
    ResetTestArgs();
}

TEST_F(SplashScreenTest, VersionAndAttributionAreInkOnThePicture)
{
    SplashScreen splash;
    const QImage painted = splash.pixmap().toImage();
    // Bringing the plain picture to the painted one's format keeps a difference in pixel storage
    // from counting as ink.
    const QImage plain = QPixmap(":/images/splash").toImage().convertToFormat(painted.format());
    ASSERT_EQ(painted.size(), plain.size());
    // Some pixel along each base line changed.
    for (const int y : {376, 389, 402, 415}) {
        SCOPED_TRACE(y);
        bool fInk = false;
        // Rows y - 8 to y are searched until the first difference. The bands do not overlap: 368
        // to 376, then 381 to 389.
        for (int x = 230; x < 440 && !fInk; ++x)
            for (int dy = -8; dy <= 0 && !fInk; ++dy)
                fInk = painted.pixel(x, y + dy) != plain.pixel(x, y + dy);
        EXPECT_TRUE(fInk);
    }
}

} // namespace
