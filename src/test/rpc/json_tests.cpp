/*
 * Checks the JSON writer and reader against each other, mostly through tables of named rows: a
 * row's text or value goes through read_string, write or both, and SCOPED_TRACE puts the row's
 * name on a failure. The rows cover scalars, containers, integer widths, UTF-8, broken bytes and
 * deep nesting, with small builders at the top for the nested text. The last test runs under a
 * German locale that it builds and installs itself, so it changes the locale, LOCPATH and the mock
 * time of the whole process and puts them back at its end.
 */
#include "rpc/dispatcher.h"
#include "rpc/http.h"
#include "rpc/json.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Gives all the openings and then all the closings: Nested("[", "]", 2) is "[[]]". An empty
// strClose leaves the text open, and depth 0 gives an empty string.
std::string Nested(const std::string& strOpen, const std::string& strClose, size_t nDepth)
{
    std::string str;
    for (size_t i = 0; i < nDepth; i++)
        str += strOpen;
    for (size_t i = 0; i < nDepth; i++)
        str += strClose;
    return str;
}

// n objects, each the only member of the one outside it.
std::string NestedObjects(size_t nDepth)
{
    // Each opening {"a": is 5 characters long, so the innermost {} goes in where the openings end:
    // for nDepth 3 at position 10, giving {"a":{"a":{}}}. nDepth must be at least 1, since the
    // unsigned nDepth - 1 would wrap at 0.
    return Nested("{\"a\":", "}", nDepth - 1).insert((nDepth - 1) * 5, "{}");
}

// Reals carry eight decimals even when they are whole, so 21.0 does not turn into the text of an
// integer. A scalar has the same text in the pretty form as in the compact one.
TEST(JsonTests, ScalarsWriteAndReadBackInTheirOneForm)
{
    struct Case {
        const char* name;
        Value value;
        std::string strText;
    };
    const std::vector<Case> cases = {
        {"one and a half", 1.5, "1.50000000"},
        {"zero real", 0.0, "0.00000000"},
        {"whole real", 21.0, "21.00000000"},
        {"negative real", -0.5, "-0.50000000"},
        {"large real", 1e15, "1000000000000000.00000000"},
        {"one base unit", ValueFromAmount(1), "0.00000001"},
        {"minus one", -1, "-1"},
        {"largest int64", (int64_t)INT64_MAX, "9223372036854775807"},
        {"largest uint64", (uint64_t)UINT64_MAX, "18446744073709551615"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"null", Value(), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_string(c.value, false), c.strText);
        EXPECT_EQ(write_string(c.value, true), c.strText);
        Value valueRead;
        // An ASSERT, since after a failed read there is no value worth comparing.
        ASSERT_TRUE(read_string(c.strText, valueRead));
        EXPECT_TRUE(valueRead == c.value) << write(valueRead);
    }
}

// One object holds an empty array and an empty object inside an array, which shows the indent of
// four spaces per level, the spaces around a pretty colon, and that empty containers stay on one
// line.
TEST(JsonTests, ContainersInTheCompactAndThePrettyForm)
{
    Array arr;
    arr.push_back(1);
    arr.push_back(Array());
    arr.push_back(Object());
    Object obj;
    obj.emplace_back("a", "x");
    obj.emplace_back("b", arr);
    obj.emplace_back("c", Value());

    EXPECT_EQ(write(obj), "{\"a\":\"x\",\"b\":[1,[],{}],\"c\":null}");
    EXPECT_EQ(write_formatted(obj), "{\n"
                                    "    \"a\" : \"x\",\n"
                                    "    \"b\" : [\n"
                                    "        1,\n"
                                    "        [],\n"
                                    "        {}\n"
                                    "    ],\n"
                                    "    \"c\" : null\n"
                                    "}");
    // The white space of the pretty form must not change the value that is read back.
    Value valueRead;
    ASSERT_TRUE(read_string(write_formatted(obj), valueRead));
    EXPECT_TRUE(valueRead == Value(obj));
}

// An Object is a sequence of pairs and not a map, so members keep the order of the text. A lookup
// gives null for an absent name, and so cannot tell it from a member whose value is null.
TEST(JsonTests, ObjectsKeepDuplicateNamesAndLookupFindsTheFirst)
{
    Value value;
    ASSERT_TRUE(read_string("{\"a\":1,\"b\":2,\"a\":3}", value));
    const Object& obj = value.get_obj();
    ASSERT_EQ(obj.size(), 3u);
    EXPECT_EQ(find_value(obj, "a").get_int(), 1);
    EXPECT_EQ(obj[2].name_, "a");
    EXPECT_EQ(obj[2].value_.get_int(), 3);
    EXPECT_TRUE(find_value(obj, "missing").is_null());
    EXPECT_EQ(write(value), "{\"a\":1,\"b\":2,\"a\":3}");
}

// A number or literal ends where its own syntax ends: 12abc gives 12 and truex gives true. Success
// therefore says nothing about the text after the value.
TEST(JsonTests, ReaderTakesTheFirstCompleteValueAndIgnoresTheRest)
{
    struct Case {
        const char* name;
        std::string strText;
        bool fParses;
        std::string strWritten;
    };
    const std::vector<Case> cases = {
        {"white space before", " \t\r\n[1]", true, "[1]"},
        {"trailing text", "[1] trailing", true, "[1]"},
        {"a second value", "1 2", true, "1"},
        {"a closing bracket too many", "{}}", true, "{}"},
        {"a number ended by a letter", "12abc", true, "12"},
        {"a literal ended by a letter", "truex", true, "true"},
        {"a string", "\"s\",", true, "\"s\""},
        {"empty text", "", false, ""},
        {"only white space", "   ", false, ""},
        {"a word", "yes", false, ""},
        {"an open array", "[1", false, ""},
        {"a member without a value", "{\"a\"}", false, ""},
        {"a trailing comma", "[1,]", false, ""},
        {"a lone sign", "-", false, ""},
        {"a single quote", "'a'", false, ""},
        {"a real beyond the double range", "1e400", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as 7 so that a failed read can be seen to set the value to null and not just
        // leave it alone.
        Value value = 7;
        EXPECT_EQ(read_string(c.strText, value), c.fParses);
        if (c.fParses)
            EXPECT_EQ(write(value), c.strWritten);
        else
            EXPECT_TRUE(value.is_null());
    }
}

TEST(JsonTests, ATypedReadOfAnotherKindNamesBothKinds)
{
    const std::vector<Value> values = {Object(), Array(), "s", true, 1, 1.5, Value()};
    for (const Value& value : values) {
        // Walks the kinds as integers. A kind added between these two needs a case in the switch,
        // or the pass would read nothing and still reach the EXPECT_TRUE.
        for (int wanted = obj_type; wanted <= real_type; wanted++) {
            SCOPED_TRACE(std::string(Value_type_name[value.type()]) + " read as " + Value_type_name[wanted]);
            // The one widening allowed is an integer read as a real: 1 is accepted as int and as
            // real, 1.5 as real alone.
            bool fAccepted = value.type() == wanted || (wanted == real_type && value.type() == int_type);
            try {
                switch (wanted) {
                case obj_type: value.get_obj(); break;
                case array_type: value.get_array(); break;
                case str_type: value.get_str(); break;
                case bool_type: value.get_bool(); break;
                case int_type: value.get_int64(); break;
                case real_type: value.get_real(); break;
                }
                // Reached when the getter returned, so it fails for a pair that should have
                // thrown; the catch block checks the opposite case.
                EXPECT_TRUE(fAccepted);
            } catch (const std::runtime_error& e) {
                EXPECT_FALSE(fAccepted);
                // The wording counts: the mining tests expect the same text inside RPC errors.
                EXPECT_EQ(std::string(e.what()), std::string("value is type ") + Value_type_name[value.type()] +
                                                     ", expected " + Value_type_name[wanted]);
            }
        }
    }
    // The loop reads integers through get_int64; the other two integer getters must refuse a real
    // as well, and not cut 1.5 to 1.
    EXPECT_THROW(Value(1.5).get_int(), std::runtime_error);
    EXPECT_THROW(Value(1.5).get_uint64(), std::runtime_error);
    EXPECT_EQ(Value(2).get_real(), 2.0);
}

// One 64-bit pattern is seen through several getters. 2^32 has its low 32 bits clear, so get_int
// gives 0; 2^31 has bit 31 alone, which as an int is INT32_MIN. From 2^63 on, get_int64 gives the
// same bits as a negative number.
TEST(JsonTests, IntegersKeepTheirBitsAndGetIntTheLowThirtyTwo)
{
    struct Case {
        const char* name;
        std::string strText;
        int nInt;
        int64_t nInt64;
        bool fUnsigned;
    };
    const std::vector<Case> cases = {
        {"2^32 reads as 0", "4294967296", 0, 4294967296LL, false},
        {"2^31 reads as negative", "2147483648", INT32_MIN, 2147483648LL, false},
        {"minus one", "-1", -1, -1, false},
        {"2^63 is unsigned", "9223372036854775808", 0, INT64_MIN, true},
        {"2^64 - 1 is unsigned", "18446744073709551615", -1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value value;
        ASSERT_TRUE(read_string(c.strText, value));
        ASSERT_EQ(value.type(), int_type);
        EXPECT_EQ(value.get_int(), c.nInt);
        EXPECT_EQ(value.get_int64(), c.nInt64);
        // The flag is what tells 2^64 - 1 from -1 when written, since both have all 64 bits set.
        EXPECT_EQ(value.is_uint64(), c.fUnsigned);
        EXPECT_EQ(write(value), c.strText);
    }
    Value valueBig;
    ASSERT_TRUE(read_string("18446744073709551615", valueBig));
    EXPECT_EQ(valueBig.get_uint64(), UINT64_MAX);
    // The conversion has to honour the unsigned flag; going through the signed bits would give
    // -1.0.
    EXPECT_EQ(valueBig.get_real(), 18446744073709551615.0);

    // Beyond 64 bits the parser gives a real.
    ASSERT_TRUE(read_string("18446744073709551616", valueBig));
    EXPECT_EQ(valueBig.type(), real_type);
}

// Valid UTF-8 beyond ASCII is written raw, control bytes and 0x7F as escapes with upper-case hex
// digits, and the slash without a backslash.
TEST(JsonTests, WellFormedTextRoundTripsByteForByte)
{
    struct Case {
        const char* name;
        std::string str;
        std::string strText;
    };
    // The zero-byte row passes its length, because a std::string made from the bare literal would
    // end at the zero.
    const std::vector<Case> cases = {
        {"two-byte letter", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"three- and four-byte letters", "\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"control byte", "a\x01z", "\"a\\u0001z\""},
        {"zero byte", std::string("a\0z", 3), "\"a\\u0000z\""},
        {"delete", "\x7f", "\"\\u007F\""},
        {"escape and unit separator", "\x1b\x1f", "\"\\u001B\\u001F\""},
        {"named escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"quote and backslash", "\"\\/", "\"\\\"\\\\/\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(c.str), c.strText);
        Value value;
        ASSERT_TRUE(read_string(c.strText, value));
        EXPECT_EQ(value.get_str(), c.str);
    }
    // The reader also takes escapes the writer would not produce. The pair D83D DE00 joins into
    // U+1F600, which is the four bytes F0 9F 98 80.
    Value value;
    ASSERT_TRUE(read_string("\"\\u00e9\\ud83d\\ude00\"", value));
    EXPECT_EQ(value.get_str(), "\xc3\xa9\xf0\x9f\x98\x80");
}

// The writer has to give some text for whatever bytes it gets, while the reader may refuse. The
// round trip is thus not exact here: a lone byte 80 comes back as C2 80.
TEST(JsonTests, IllFormedBytesAreWrittenOneByOneAndTheReaderRefusesThem)
{
    struct Case {
        const char* name;
        std::string str;
        std::string strText;
    };
    const std::vector<Case> cases = {
        {"lone continuation byte", "a\x80z", "\"a\\u0080z\""},
        {"lead byte at the end", "a\xc3", "\"a\\u00C3\""},
        {"lead byte before ASCII", "\xc3z", "\"\\u00C3z\""},
        {"overlong slash", "\xc0\xaf", "\"\\u00C0\\u00AF\""},
        {"overlong three bytes", "\xe0\x80\xaf", "\"\\u00E0\\u0080\\u00AF\""},
        {"surrogate", "\xed\xa0\x80", "\"\\u00ED\\u00A0\\u0080\""},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},
        {"cut three-byte sequence", "\xe2\x82", "\"\\u00E2\\u0082\""},
        {"byte FF", "\xff", "\"\\u00FF\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string strText = write(c.str);
        EXPECT_EQ(strText, c.strText);
        // Always valid JSON: each byte reads back as the code point U+00XX.
        Value value;
        ASSERT_TRUE(read_string(strText, value));
        std::string strLatin1;
        for (unsigned char ch : c.str) {
            if (ch < 0x80) {
                strLatin1.push_back((char)ch);
            } else {
                // The two-byte UTF-8 form of U+0080 to U+00FF: byte C3 gives 0xC0 | 3 = C3 and
                // 0x80 | 3 = 83.
                strLatin1.push_back((char)(0xC0 | (ch >> 6)));
                strLatin1.push_back((char)(0x80 | (ch & 0x3F)));
            }
        }
        EXPECT_EQ(value.get_str(), strLatin1);
        // The same bytes put raw between quotes, without the writer's escapes, must be refused.
        EXPECT_FALSE(read_string("\"" + c.str + "\"", value));
    }
}

// Arrays and objects count towards one depth, so 512 objects inside one array make 513. In the
// rows of a million, a reader that called itself for each level before checking the bound would
// run out of stack.
TEST(JsonTests, NestingBeyondTheBoundIsRefusedWithoutRecursion)
{
    struct Case {
        const char* name;
        std::string strText;
        bool fParses;
    };
    const std::vector<Case> cases = {
        {"512 arrays", Nested("[", "]", MAX_JSON_DEPTH), true},
        {"513 arrays", Nested("[", "]", MAX_JSON_DEPTH + 1), false},
        {"512 objects", NestedObjects(MAX_JSON_DEPTH), true},
        {"513 objects", NestedObjects(MAX_JSON_DEPTH + 1), false},
        {"513 of both kinds", "[" + NestedObjects(MAX_JSON_DEPTH) + "]", false},
        {"a million open arrays", std::string(1000000, '['), false},
        {"a million arrays closed", Nested("[", "]", 1000000), false},
        {"a million open objects", Nested("{\"a\":", "", 1000000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value value;
        EXPECT_EQ(read_string(c.strText, value), c.fParses);
    }
}

// The source lives inside the container that the assignment replaces, so it has to be taken out
// before the old content is freed. The first assignment copies a member, the second moves one.
TEST(JsonTests, AssigningAMemberToItsOwnContainer)
{
    Value value;
    ASSERT_TRUE(read_string("[[1,[2]],3]", value));
    value = value.get_array()[0];
    EXPECT_EQ(write(value), "[1,[2]]");
    value = std::move(value.get_array()[1]);
    EXPECT_EQ(write(value), "[2]");
}

// Qt sets the process locale from the environment: under a decimal-comma
// locale printf writes "1,50000000" and strftime German day names. The test
// builds such a locale itself and fails when it cannot be set, since a
// skipped test would prove nothing.
// A de_DE.UTF-8 locale built into a temporary LOCPATH; the destructor puts
// the C locale back and removes the directory.
class DecimalCommaLocale
{
public:
    // Prepares the locale without switching to it, which is left to Set(). unique_path puts a
    // random hex digit for each percent sign, so that test processes running side by side have
    // their own directories.
    DecimalCommaLocale() : pathLocales(boost::filesystem::temp_directory_path() /
                                       boost::filesystem::unique_path("qm-locale-%%%%%%%%"))
    {
        boost::filesystem::create_directories(pathLocales);
        std::string strCommand =
            "localedef -i de_DE -f UTF-8 '" + (pathLocales / "de_DE.UTF-8").string() + "' 2>&1";
        // The status is kept for the test's failure message; Set() decides whether the locale can
        // be used.
        nLocaledefResult = std::system(strCommand.c_str());
        // glibc searches LOCPATH when it loads a locale, so this has to come before the setlocale
        // in Set().
        setenv("LOCPATH", pathLocales.string().c_str(), 1);
    }
    // Leaves the German locale before deleting the files it came from. remove_all gets an error
    // code because an exception leaving a destructor would end the process.
    ~DecimalCommaLocale()
    {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathLocales, ec);
    }

    // As Qt sets it: the C library's locale and the C++ global one.
    bool Set()
    {
#if defined(__SANITIZE_ADDRESS__)
        // glibc never frees the list it makes of LOCPATH when it loads a
        // locale; LeakSanitizer would report that allocation, none of ours.
        __lsan::ScopedDisabler lsanDisabled;
#endif
        // setlocale reports a missing locale by returning null, where std::locale would throw, so
        // it is tried first.
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
            return false;
        std::locale::global(std::locale("de_DE.UTF-8"));
        return true;
    }

    boost::filesystem::path pathLocales;
    int nLocaledefResult;
};

// Qt sets the process locale from the environment: under a decimal-comma
// locale printf writes "1,50000000" and strftime German day names. The test
// builds such a locale itself and fails when it cannot be set, since a
// skipped test would prove nothing.
TEST(JsonLocaleTests, RealsAndTheDateIgnoreADecimalCommaLocale)
{
    // Declared ahead of the assertions, so that the destructor restores the C locale even when one
    // of them leaves the test early.
    DecimalCommaLocale locale;
    ASSERT_TRUE(locale.Set()) << "localedef returned " << locale.nLocaledefResult;

    char buf[32];
    // In the C locale the checks below would pass without proving anything, so the decimal comma
    // is shown first.
    std::snprintf(buf, sizeof(buf), "%.8f", 1.5);
    EXPECT_STREQ(buf, "1,50000000") << "the locale is not in force";

    EXPECT_EQ(write(1.5), "1.50000000");
    // Rules out digit grouping as well, which German number format would add as 1.234.567. The
    // fraction .125 is exact in binary, so rounding plays no part.
    EXPECT_EQ(write(Value(-1234567.125)), "-1234567.12500000");
    EXPECT_EQ(write(ValueFromAmount(150000000)), "1.50000000");
    Value value;
    // The reader has to take the point too; strtod under this locale would stop after the 1.
    ASSERT_TRUE(read_string("[1.5]", value));
    EXPECT_EQ(value.get_array()[0].get_real(), 1.5);

    // The same second is formatted twice: strftime follows the locale and gives Di, while
    // rfc1123Time, reading the mocked clock, must still say Tue.
    SetMockTime(1700000000);
    time_t nTime = 1700000000;
    struct tm tmUTC;
    gmtime_r(&nTime, &tmUTC);
    std::strftime(buf, sizeof(buf), "%a %b", &tmUTC);
    EXPECT_STREQ(buf, "Di Nov") << "the locale is not in force";
    EXPECT_EQ(rfc1123Time(), "Tue, 14 Nov 2023 22:13:20 +0000");
    SetMockTime(0);
}

} // namespace
