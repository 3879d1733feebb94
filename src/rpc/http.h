// HTTP messages of the RPC protocol: reading a request or reply from a
// character stream, Basic authentication, and the text of every response.
// No state and no sockets: the server's request loop and the command-line
// client hand in their streams.
//
// Everything before the body is read in lines of at most MAX_HTTP_LINE
// bytes, at most MAX_HTTP_HEADERS of them, so that a client that never ends
// a line or a header block costs no more memory than that. The reading
// comes in two halves, headers and body, so that the server can check the
// address and the credentials before it reads a byte of the body.
#ifndef QUILLMARK_RPC_HTTP_H
#define QUILLMARK_RPC_HTTP_H

#include "rpc/json.h"
#include "support/compat.h"

#include <cstddef>
#include <istream>
#include <map>
#include <ostream>
#include <string>

// "user:password" as the server start configured it; HTTPAuthorized
// compares the decoded credentials with it.
extern std::string strRPCUserColonPass;

// The longest request, status or header line, without its line feed.
static const size_t MAX_HTTP_LINE = 8192;
// The most header lines before the empty one.
static const int MAX_HTTP_HEADERS = 100;
// Returned instead of a status when the header block broke a bound: the
// request is malformed and gets no reply.
static const int HTTP_MALFORMED = -1;

// Whether a usable request line was read: GET or POST, a URI that starts
// with "/", and the minor version of "HTTP/1.x" (0 when none is given).
bool ReadHTTPRequestLine(std::istream& stream, int& nProto, std::string& strMethod, std::string& strURI);

// Header names trimmed and in lower case, values trimmed; a repeated name
// keeps its last value. nLenRet is the announced "content-length", counted
// in 64 bits and held at the int64 bounds rather than wrapping (0 when
// absent). False when a line is longer than MAX_HTTP_LINE or there are more
// than MAX_HTTP_HEADERS lines.
bool ReadHTTPHeaders(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet, int64& nLenRet);

// First half of a message: the headers, with "connection" made "close" or
// "keep-alive" (the version's default for any other value). 200 when the
// body may be read, 500 when the announced length is negative or above
// MAX_SIZE, HTTP_MALFORMED when the header block broke a bound.
int ReadHTTPMessageHeaders(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet, int nProto,
                           int64& nLenRet);
// Second half: exactly nLen bytes, 0 <= nLen <= MAX_SIZE, as
// ReadHTTPMessageHeaders allowed; a body cut short ends in zero bytes.
void ReadHTTPMessageBody(std::istream& stream, int64 nLen, std::string& strBodyRet);
// Both halves: 200, 500 (no body read) or HTTP_MALFORMED.
int ReadHTTPMessage(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet, std::string& strBodyRet,
                    int nProto);

// The client's status line: the status number (leading digits of the second
// word, none give 0), or 500 for a line of fewer than two words or longer
// than MAX_HTTP_LINE; nProto, the minor version after "HTTP/1." anywhere in
// the line, is set only when there are two words.
int ReadHTTPStatus(std::istream& stream, int& nProto);

// The client's request: "POST / HTTP/1.1", its fixed headers with
// "Connection: close", then mapRequestHeaders in the byte order of their
// names, an empty line and the body.
std::string HTTPPost(const std::string& strMsg, const std::map<std::string, std::string>& mapRequestHeaders);

// "Basic " credentials that decode to strRPCUserColonPass, compared in a
// time that depends only on the two lengths.
bool HTTPAuthorized(const std::map<std::string, std::string>& mapHeaders);
// The comparison HTTPAuthorized makes after decoding: equal lengths and
// bytes, in a time that depends only on the lengths.
bool TimingResistantEqual(const std::string& strGiven, const std::string& strConfigured);

// A complete response; 401 is a fixed HTTP/1.0 page whatever the body.
std::string HTTPReply(int nStatus, const std::string& strBody, bool fKeepAlive);

// The current time for the Date header, with English names whatever the
// process's locale.
std::string rfc1123Time();

// Writes and flushes the response to a JSON-RPC error: 400 for
// RPCERR_INVALID_REQUEST, 404 for RPCERR_METHOD_NOT_FOUND, else 500, always
// with "Connection: close".
void ErrorReply(std::ostream& stream, const json_spirit::Object& objError, const json_spirit::Value& id);

#endif
