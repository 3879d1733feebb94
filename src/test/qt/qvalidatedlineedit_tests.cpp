/*
 * Checks that an invalid mark set by the owner gives the field a red background, and that a typed
 * key, setText, a focus-in event and clear() each take it off again. The clearing actions sit in a
 * table, and the same steps run for them on a fresh widget per case.
 */
#include "qt/qvalidatedlineedit.h"

#include "test/qt/kit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace {

const char STYLE_INVALID[] = "background:#FF8080";

TEST(QValidatedLineEditTest, OwnersMarkLastsUntilAnEditAFocusOrClear)
{
    struct Case {
        const char* name;
        std::function<void(QValidatedLineEdit&)> clearer;
    };
    const Case cases[] = {
        {"typed", [](QValidatedLineEdit& edit) { QTest::keyClick(&edit, 'x'); }},
        {"set by code", [](QValidatedLineEdit& edit) { edit.setText("other"); }},
        {"focused",
         [](QValidatedLineEdit& edit) {
             // Sent straight to the widget, so the case needs no shown or active window.
             QFocusEvent focus(QEvent::FocusIn);
             QApplication::sendEvent(&edit, &focus);
         }},
        {"cleared", [](QValidatedLineEdit& edit) { edit.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QValidatedLineEdit edit;
        edit.setText("text");
        EXPECT_TRUE(edit.styleSheet().isEmpty());
        edit.setValid(false);
        EXPECT_EQ(edit.styleSheet(), STYLE_INVALID);
        // Nothing but the owner marks it; asking twice changes nothing.
        edit.setValid(false);
        EXPECT_EQ(edit.styleSheet(), STYLE_INVALID);
        c.clearer(edit);
        EXPECT_TRUE(edit.styleSheet().isEmpty());
    }

    // The table looks at the style; this part shows that clear() also empties the text of a marked
    // field.
    QValidatedLineEdit edit;
    edit.setText("keep");
    edit.setValid(false);
    edit.clear();
    EXPECT_TRUE(edit.text().isEmpty());
}

} // namespace
