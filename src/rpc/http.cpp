/*
 * Reads and writes the HTTP messages that carry JSON-RPC, for the server and for the client. A
 * message is read in stream order: first line, headers, body; the minor version from the first
 * line decides the connection default in the headers, and the length found there sizes the body.
 * Headers and body can be read by separate calls, which lets a caller check the credential before
 * taking in a body. Lines, header count and body length are bounded as they are read. Replies are
 * built as whole strings, and ErrorReply also writes its own to the stream.
 */
#include "rpc/http.h"

#include "rpc/protocol.h"
#include "support/serialize.h"
#include "support/util.h"

#include <cassert>
#include <climits>
#include <cstdint>
#include <ctime>
#include <vector>

// What HTTPAuthorized compares with, in the decoded form of Basic authentication: user name,
// colon, password. No lock guards it, so it has to be set before requests are served.
std::string strRPCUserColonPass;

namespace {

// One line up to a line feed, which is consumed and not kept (a carriage
// return stays). At the end of the stream the line is what was left, empty
// when nothing was. False when the line runs past MAX_HTTP_LINE bytes.
bool ReadHTTPLine(std::istream& stream, std::string& strLine)
{
    strLine.clear();
    while (true) {
        // Kept as an int: in a char, the byte 0xFF could not be told from the end of the stream.
        int c = stream.get();
        if (c == std::istream::traits_type::eof() || c == '\n')
            return true;
        // Tested before the byte is added, so a line of exactly MAX_HTTP_LINE bytes followed by
        // its line feed still passes.
        if (strLine.size() >= MAX_HTTP_LINE)
            return false;
        strLine.push_back((char)c);
    }
}

// Split at every single blank: two blanks give an empty word between them.
std::vector<std::string> SplitAtBlanks(const std::string& str)
{
    // Holds at least one word on return, as an empty text gives one empty word. "GET  /" gives
    // "GET", "" and "/", which the request line reader refuses for its empty second word.
    std::vector<std::string> vWords;
    std::string::size_type nStart = 0;
    while (true) {
        std::string::size_type nBlank = str.find(' ', nStart);
        if (nBlank == std::string::npos) {
            vWords.push_back(str.substr(nStart));
            return vWords;
        }
        vWords.push_back(str.substr(nStart, nBlank - nStart));
        nStart = nBlank + 1;
    }
}

// Spelled out because isspace follows the locale and is undefined for negative char values.
bool IsHTTPSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trimmed(const std::string& str)
{
    std::string::size_type nBegin = 0, nEnd = str.size();
    // Both loops stop where the bounds meet, so a text of nothing but blanks gives the empty
    // string.
    while (nBegin < nEnd && IsHTTPSpace(str[nBegin]))
        nBegin++;
    while (nEnd > nBegin && IsHTTPSpace(str[nEnd - 1]))
        nEnd--;
    return str.substr(nBegin, nEnd - nBegin);
}

// The decimal digits at str[nPos] onward, held at nMax; none give 0.
uint64 LeadingDigits(const std::string& str, std::string::size_type nPos, uint64 nMax)
{
    uint64 n = 0;
    for (; nPos < str.size() && str[nPos] >= '0' && str[nPos] <= '9'; nPos++) {
        unsigned int nDigit = str[nPos] - '0';
        // Tests before multiplying, so n cannot wrap. With nMax 2147483647 and n at 214748364, a
        // digit 7 still fits, while 8 lowers the limit to 214748363 and gives nMax. Once there,
        // further digits leave it there. nMax must be at least 9, or the subtraction would wrap.
        n = (n > (nMax - nDigit) / 10) ? nMax : n * 10 + nDigit;
    }
    return n;
}

// An optional sign, then the leading digits, held at the int64 bounds:
// "4294967297" must stay above MAX_SIZE, not narrow to 1.
int64 ParseContentLength(const std::string& str)
{
    bool fNegative = !str.empty() && str[0] == '-';
    std::string::size_type nPos = (!str.empty() && (str[0] == '-' || str[0] == '+')) ? 1 : 0;
    int64 n = (int64)LeadingDigits(str, nPos, (uint64)INT64_MAX);
    // The digits are held at INT64_MAX, so negating them cannot overflow. "-5" stays negative for
    // the range check in ReadHTTPMessageHeaders, and "12abc" gives 12.
    return fNegative ? -n : n;
}

// The minor version after "HTTP/1.", or 0.
int ProtocolNumber(const std::string& str)
{
    std::string::size_type nPos = str.find("HTTP/1.");
    if (nPos == std::string::npos)
        return 0;
    // Skips the seven characters of "HTTP/1.": "HTTP/1.1" gives 1. A trailing carriage return just
    // ends the digits.
    return (int)LeadingDigits(str, nPos + 7, INT_MAX);
}

const char* HTTPStatusReason(int nStatus)
{
    switch (nStatus) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    }
    // Other codes go out with an empty reason. 401 is not listed because HTTPReply writes that
    // status line itself.
    return "";
}

void AppendTwoDigits(int n, std::string& str)
{
    // Pads with a zero: 7 gives "07". The hundreds would be dropped, so n must lie within 0 to 99.
    str.push_back((char)('0' + n / 10 % 10));
    str.push_back((char)('0' + n % 10));
}

} // namespace

bool ReadHTTPRequestLine(std::istream& stream, int& nProto, std::string& strMethod, std::string& strURI)
{
    std::string strLine;
    if (!ReadHTTPLine(stream, strLine))
        return false;
    std::vector<std::string> vWords = SplitAtBlanks(strLine);
    if (vWords.size() < 2)
        return false;
    if (vWords[0] != "GET" && vWords[0] != "POST")
        return false;
    if (vWords[1].empty() || vWords[1][0] != '/')
        return false;
    // The results are written after the last check, so a refused line leaves the caller's values
    // alone.
    strMethod = vWords[0];
    strURI = vWords[1];
    // A request line without a version counts as minor version 0, which makes "close" the
    // connection default.
    nProto = vWords.size() > 2 ? ProtocolNumber(vWords[2]) : 0;
    return true;
}

int ReadHTTPStatus(std::istream& stream, int& nProto)
{
    std::string strLine;
    if (!ReadHTTPLine(stream, strLine))
        return 500;
    std::vector<std::string> vWords = SplitAtBlanks(strLine);
    if (vWords.size() < 2)
        return 500;
    // "HTTP/1.1 200 OK" sets nProto to 1 and returns 200. The early returns above leave nProto as
    // it was, so the caller must give it a value first.
    nProto = ProtocolNumber(strLine);
    return (int)LeadingDigits(vWords[1], 0, INT_MAX);
}

std::string HTTPPost(const std::string& strMsg, const std::map<std::string, std::string>& mapRequestHeaders)
{
    std::string strRequest;
    strRequest.reserve(256 + strMsg.size());
    strRequest += "POST / HTTP/1.1\r\n";
    strRequest += "User-Agent: quillmark-json-rpc/" + FormatFullVersion() + "\r\n";
    strRequest += "Host: 127.0.0.1\r\n";
    strRequest += "Content-Type: application/json\r\n";
    // Counts bytes, not characters, so UTF-8 text in strMsg is measured correctly.
    strRequest += "Content-Length: " + std::to_string(strMsg.size()) + "\r\n";
    strRequest += "Connection: close\r\n";
    strRequest += "Accept: application/json\r\n";
    for (const std::pair<const std::string, std::string>& item : mapRequestHeaders)
        strRequest += item.first + ": " + item.second + "\r\n";
    // The empty line ends the headers; those passed by the caller have to come before it.
    strRequest += "\r\n";
    strRequest += strMsg;
    return strRequest;
}

bool ReadHTTPHeaders(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet, int64& nLenRet)
{
    // Stays 0 when there is no Content-Length header, which then means an empty body.
    nLenRet = 0;
    int nLines = 0;
    std::string strLine;
    while (true) {
        if (!ReadHTTPLine(stream, strLine))
            return false;
        // ReadHTTPLine keeps the carriage return, so a blank line arrives as "\r" or, with a bare
        // line feed, as "". The end of the stream also looks empty and ends the headers.
        if (strLine.empty() || strLine == "\r")
            return true;
        // Counted before the colon is looked for, so lines that get skipped use up the allowance
        // too.
        if (++nLines > MAX_HTTP_HEADERS)
            return false;
        std::string::size_type nColon = strLine.find(':');
        if (nColon == std::string::npos)
            continue;
        std::string strName = Trimmed(strLine.substr(0, nColon));
        // ASCII only: the locale's tolower could map a byte elsewhere.
        for (char& c : strName)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        std::string strValue = Trimmed(strLine.substr(nColon + 1));
        if (strName == "content-length")
            nLenRet = ParseContentLength(strValue);
        // When a name repeats, the last value wins, here and for the length above.
        mapHeadersRet[strName] = strValue;
    }
}

int ReadHTTPMessageHeaders(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet, int nProto,
                           int64& nLenRet)
{
    mapHeadersRet.clear();
    if (!ReadHTTPHeaders(stream, mapHeadersRet, nLenRet))
        return HTTP_MALFORMED;

    // Creates the entry if it is absent, so after success callers can look for "connection" and
    // find one of exactly two values. Any other text gives way to the default: keep-alive from
    // HTTP/1.1 on, close before.
    std::string& strConnection = mapHeadersRet["connection"];
    if (strConnection != "close" && strConnection != "keep-alive")
        strConnection = nProto >= 1 ? "keep-alive" : "close";

    // Compared in 64 bits, before anything is allocated for the body.
    if (nLenRet < 0 || nLenRet > (int64)MAX_SIZE)
        return 500;
    return 200;
}

void ReadHTTPMessageBody(std::istream& stream, int64 nLen, std::string& strBodyRet)
{
    strBodyRet.clear();
    // ReadHTTPMessageHeaders refused anything larger before this call.
    assert(nLen <= (int64)MAX_SIZE);
    if (nLen <= 0)
        return;
    // The string gets its full size first, because read writes straight into its storage.
    strBodyRet.assign((size_t)nLen, '\0');
    stream.read(&strBodyRet[0], nLen);
}

int ReadHTTPMessage(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet, std::string& strBodyRet,
                    int nProto)
{
    // Cleared before the headers are read, so a failure there does not leave an earlier body
    // behind.
    strBodyRet.clear();
    int64 nLen = 0;
    int nStatus = ReadHTTPMessageHeaders(stream, mapHeadersRet, nProto, nLen);
    if (nStatus != 200)
        return nStatus;
    ReadHTTPMessageBody(stream, nLen, strBodyRet);
    return 200;
}

// The accumulator is as wide as a length: one of 8 bits would take 276 bytes
// for a 20-byte credential, since 276 XOR 20 is 256.
bool TimingResistantEqual(const std::string& strGiven, const std::string& strConfigured)
{
    // Handled apart, as the index below would otherwise be taken modulo zero.
    if (strConfigured.empty())
        return strGiven.empty();
    // Differing lengths leave a nonzero bit that the loop cannot clear. Without it "abab" would
    // match a configured "ab", whose bytes are reused in turn; here 4 XOR 2 gives 6.
    size_t nAccumulator = strGiven.size() ^ strConfigured.size();
    // Differences are gathered without an early exit, so the time depends on the length of the
    // given text and not on where the first mismatch lies.
    for (size_t i = 0; i < strGiven.size(); i++)
        nAccumulator |= (unsigned char)strGiven[i] ^ (unsigned char)strConfigured[i % strConfigured.size()];
    return nAccumulator == 0;
}

bool HTTPAuthorized(const std::map<std::string, std::string>& mapHeaders)
{
    // Lower case, because ReadHTTPHeaders stores names that way.
    std::map<std::string, std::string>::const_iterator it = mapHeaders.find("authorization");
    if (it == mapHeaders.end() || it->second.compare(0, 6, "Basic ") != 0)
        return false;
    std::string strUserPass = DecodeBase64(Trimmed(it->second.substr(6)));
    return TimingResistantEqual(strUserPass, strRPCUserColonPass);
}

std::string rfc1123Time()
{
    static const char* const pszDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const pszMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t nTime = (time_t)GetTime();
    struct tm tmUTC;
    // Fills a struct of this call's own; gmtime would share one static buffer between threads.
    // tm_wday counts from Sunday and tm_mon from January, both from 0, as the tables above are
    // ordered. Time 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
    gmtime_r(&nTime, &tmUTC);
    // Built by hand: strftime's names follow the process's locale.
    std::string str;
    str.reserve(32);
    str += pszDays[tmUTC.tm_wday];
    str += ", ";
    AppendTwoDigits(tmUTC.tm_mday, str);
    str += " ";
    str += pszMonths[tmUTC.tm_mon];
    str += " ";
    str += std::to_string(tmUTC.tm_year + 1900);
    str += " ";
    AppendTwoDigits(tmUTC.tm_hour, str);
    str += ":";
    AppendTwoDigits(tmUTC.tm_min, str);
    str += ":";
    AppendTwoDigits(tmUTC.tm_sec, str);
    str += " +0000";
    return str;
}

std::string HTTPReply(int nStatus, const std::string& strBody, bool fKeepAlive)
{
    if (nStatus == 401) {
        // Ignores strBody and fKeepAlive and sends a fixed page. 296 is the page's length in
        // bytes, line ends included, and must be counted anew if the text changes.
        return "HTTP/1.0 401 Authorization Required\r\n"
               "Date: " + rfc1123Time() + "\r\n"
               "Server: quillmark-json-rpc/" + FormatFullVersion() + "\r\n"
               "WWW-Authenticate: Basic realm=\"jsonrpc\"\r\n"
               "Content-Type: text/html\r\n"
               "Content-Length: 296\r\n"
               "\r\n"
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
               "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
               "<HTML>\r\n"
               "<HEAD>\r\n"
               "<TITLE>Error</TITLE>\r\n"
               "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
               "</HEAD>\r\n"
               "<BODY><H1>401 Unauthorized.</H1></BODY>\r\n"
               "</HTML>\r\n";
    }
    std::string strReply;
    strReply.reserve(200 + strBody.size());
    strReply += "HTTP/1.1 " + std::to_string(nStatus) + " " + HTTPStatusReason(nStatus) + "\r\n";
    strReply += "Date: " + rfc1123Time() + "\r\n";
    strReply += std::string("Connection: ") + (fKeepAlive ? "keep-alive" : "close") + "\r\n";
    // Tells a client on a kept connection where this body ends and the next reply begins.
    strReply += "Content-Length: " + std::to_string(strBody.size()) + "\r\n";
    strReply += "Content-Type: application/json\r\n";
    strReply += "Server: quillmark-json-rpc/" + FormatFullVersion() + "\r\n";
    strReply += "\r\n";
    strReply += strBody;
    return strReply;
}

// Expects an integer "code" in objError. Two codes have a status of their own and the rest go out
// as 500.
void ErrorReply(std::ostream& stream, const json_spirit::Object& objError, const json_spirit::Value& id)
{
    int nStatus = 500;
    int nCode = json_spirit::find_value(objError, "code").get_int();
    if (nCode == RPCERR_INVALID_REQUEST)
        nStatus = 400;
    else if (nCode == RPCERR_METHOD_NOT_FOUND)
        nStatus = 404;
    // Announces "close" whatever the request asked for, and flushes so that the reply does not
    // stay in the stream's buffer.
    stream << HTTPReply(nStatus, JSONRPCReply(json_spirit::Value::null, objError, id), false) << std::flush;
}
