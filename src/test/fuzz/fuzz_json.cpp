// The JSON reader on any text. A value that reads is written in the
// compact and in the pretty form; each is read again and written to the
// same texts, so that the writer makes nothing the reader refuses or takes
// differently, and the pretty form holds the same value as the compact one.
//
// Input: the text.
#include "test/fuzz/fuzz.h"

#include "rpc/json.h"
#include "support/util.h"

#include <string>

using namespace json_spirit;

namespace {

void ReadAgain(const std::string& strText, const char* pszForm, const std::string& strCompact,
               const std::string& strPretty)
{
    Value value;
    if (!read_string(strText, value))
        FuzzFail(std::string("the ") + pszForm + " form does not read again: " + SanitizeString(strText));
    const std::string strCompactAgain = write_string(value, false);
    if (strCompactAgain != strCompact)
        FuzzFail(std::string("the ") + pszForm + " form reads to another value: [" + SanitizeString(strCompact) +
                 "] then [" + SanitizeString(strCompactAgain) + "]");
    const std::string strPrettyAgain = write_string(value, true);
    if (strPrettyAgain != strPretty)
        FuzzFail(std::string("the ") + pszForm + " form writes another pretty text: [" + SanitizeString(strPretty) +
                 "] then [" + SanitizeString(strPrettyAgain) + "]");
}

} // namespace

QM_FUZZ_TARGET()
{
    const std::vector<unsigned char> vch = input.ReadRest();
    const std::string strText(vch.begin(), vch.end());
    Value value;
    if (!read_string(strText, value)) {
        if (value.type() != null_type)
            FuzzFail("a text that does not read left a value");
        return;
    }
    const std::string strCompact = write_string(value, false);
    const std::string strPretty = write_string(value, true);
    ReadAgain(strCompact, "compact", strCompact, strPretty);
    ReadAgain(strPretty, "pretty", strCompact, strPretty);
}
