/*
 * Exercises the address validator in two ways. A table of strings is first passed straight to
 * validate(), which both rewrites its input and judges it. Then a line edit prepared by
 * GUIUtil::setupAddressWidget takes typed and pasted text, so that Qt calls the same validator and
 * its verdict decides whether the field changes.
 */
#include "qt/vantreladdressvalidator.h"

#include "qt/guiutil.h"
#include "test/qt/kit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString ADDRESS = "LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a";

TEST(VantrelAddressValidatorTest, DropsBlanksAndInvisiblesThenJudgesTheBase58Alphabet)
{
    struct Case {
        const char* name;
        QString input;
        QValidator::State state;
        QString corrected;
    };
    // The split puts the odd character after the tenth one, inside the address, where trimming the
    // ends would not reach it.
    const QString head = ADDRESS.left(10);
    const QString tail = ADDRESS.mid(10);
    const Case cases[] = {
        {"bare", ADDRESS, QValidator::Acceptable, ADDRESS},
        {"blanks around", "  " + ADDRESS + " ", QValidator::Acceptable, ADDRESS},
        {"line break inside", head + "\n" + tail, QValidator::Acceptable, ADDRESS},
        {"tab, CR, VT and FF", "\t" + head + "\r\v\f" + tail, QValidator::Acceptable, ADDRESS},
        {"zero width space", head + QChar(0x200B) + tail, QValidator::Acceptable, ADDRESS},
        {"zero width no-break space", QChar(0xFEFF) + ADDRESS, QValidator::Acceptable, ADDRESS},
        {"no-break space and next line", head + QChar(0x00A0) + QChar(0x0085) + tail, QValidator::Acceptable,
         ADDRESS},
        {"ideographic space", head + QChar(0x3000) + tail, QValidator::Acceptable, ADDRESS},
        {"two spaces in a row", head + "  " + tail, QValidator::Acceptable, ADDRESS},
        {"zero digit", head + "0", QValidator::Invalid, head + "0"},
        {"capital O", head + "O", QValidator::Invalid, head + "O"},
        {"capital I", head + "I", QValidator::Invalid, head + "I"},
        {"small l", head + "l", QValidator::Invalid, head + "l"},
        {"hyphen", head + "-", QValidator::Invalid, head + "-"},
        {"non-ASCII letter", head + QChar(0x00E9), QValidator::Invalid, head + QChar(0x00E9)},
        {"file separator is no blank", head + QChar(0x1C), QValidator::Invalid, head + QChar(0x1C)},
        {"invalid after a blank", " " + head + "0", QValidator::Invalid, head + "0"},
        {"empty", "", QValidator::Intermediate, ""},
        {"only blanks", " \n" + QString(QChar(0x200B)), QValidator::Intermediate, ""},
    };
    // One validator serves the whole table, so a verdict must not depend on the input before it.
    VantrelAddressValidator validator;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // validate() writes the cleaned text back through its reference, so it gets a copy and the
        // table row stays const.
        QString input = c.input;
        int pos = 3;
        EXPECT_EQ(validator.validate(input, pos), c.state);
        EXPECT_EQ(input, c.corrected);
        // The cursor must come back as 3 even when characters before it were dropped, as with the
        // two leading spaces of "blanks around".
        EXPECT_EQ(pos, 3);
    }
}

TEST(VantrelAddressValidatorTest, AddressFieldRefusesWhatIsInvalidAndKeepsItsText)
{
    QWidget parent;
    QLineEdit* edit = new QLineEdit(&parent);
    GUIUtil::setupAddressWidget(edit, &parent);
    EXPECT_EQ(edit->maxLength(), 35);
    EXPECT_EQ(edit->font().family(), GUIUtil::vantrelAddressFont().family());
    EXPECT_EQ(GUIUtil::vantrelAddressFont().styleHint(), QFont::TypeWriter);
    ASSERT_NE(qobject_cast<const VantrelAddressValidator*>(edit->validator()), nullptr);
    EXPECT_EQ(edit->validator()->parent(), &parent);

    QTest::keyClicks(edit, "LXq7");
    QTest::keyClick(edit, '0');
    QTest::keyClick(edit, 'O');
    EXPECT_EQ(edit->text(), "LXq7");
    // The blank is accepted and dropped at once: "LXq7 " becomes "LXq7", and then T and b are
    // appended.
    QTest::keyClicks(edit, " Tb");
    EXPECT_EQ(edit->text(), "LXq7Tb");

    // A paste is judged as a whole: the hyphen makes "LXq7TbzN3-" invalid, so the valid "zN3" is
    // not inserted either.
    QApplication::clipboard()->setText("zN3-");
    edit->paste();
    EXPECT_EQ(edit->text(), "LXq7Tb");
    QApplication::clipboard()->setText(" zN3mKc\n");
    edit->paste();
    EXPECT_EQ(edit->text(), "LXq7TbzN3mKc");
}

} // namespace
