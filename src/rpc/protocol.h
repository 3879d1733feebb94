// JSON-RPC 1.0 requests, replies and error objects.
//
// An error is an Object of exactly "code" and "message", thrown as it is by
// handlers and the dispatcher; every other failure is a std::exception.
#ifndef QUILLMARK_RPC_PROTOCOL_H
#define QUILLMARK_RPC_PROTOCOL_H

#include "rpc/json.h"

#include <string>

// The codes that occur, with the HTTP status ErrorReply gives them.
enum RPCErrorCode {
    RPCERR_GENERAL = -1,                  // 500: a std::exception's text
    RPCERR_SAFE_MODE = -2,                // 500
    RPCERR_WRONG_TYPE = -3,               // 500
    RPCERR_WALLET_FAILED = -4,            // 500
    RPCERR_BAD_ADDRESS_OR_KEY = -5,       // 500
    RPCERR_INSUFFICIENT_FUNDS = -6,       // 500
    RPCERR_NO_MEMORY = -7,                // 500
    RPCERR_BAD_PARAMETER = -8,            // 500
    RPCERR_NOT_CONNECTED = -9,            // 500
    RPCERR_DOWNLOADING = -10,             // 500
    RPCERR_BAD_ACCOUNT_NAME = -11,        // 500
    RPCERR_KEYPOOL_EMPTY = -12,           // 500
    RPCERR_WALLET_LOCKED = -13,           // 500
    RPCERR_WRONG_PASSPHRASE = -14,        // 500
    RPCERR_WRONG_ENCRYPTION_STATE = -15,  // 500
    RPCERR_ENCRYPTION_FAILED = -16,       // 500
    RPCERR_ALREADY_UNLOCKED = -17,        // 500
    RPCERR_DATABASE = -20,                // 500
    RPCERR_BAD_DATA = -22,                // 500
    RPCERR_NODE_ALREADY_ADDED = -23,      // 500
    RPCERR_NODE_NOT_ADDED = -24,          // 500
    RPCERR_INVALID_REQUEST = -32600,      // 400
    RPCERR_METHOD_NOT_FOUND = -32601,     // 404
    RPCERR_PARSE = -32700,                // 500
};

// {"method", "params", "id"} in this order, compact, and a line feed.
std::string JSONRPCRequest(const std::string& strMethod, const json_spirit::Array& params,
                           const json_spirit::Value& id);

// {"code": nCode, "message": strMessage}.
json_spirit::Object JSONRPCError(int nCode, const std::string& strMessage);

// {"result", "error", "id"} in this order; the result is null whenever the
// error is not.
json_spirit::Object JSONRPCReplyObj(const json_spirit::Value& result, const json_spirit::Value& error,
                                    const json_spirit::Value& id);
// The compact text of JSONRPCReplyObj and a line feed.
std::string JSONRPCReply(const json_spirit::Value& result, const json_spirit::Value& error,
                         const json_spirit::Value& id);

// One call, read from a request object.
class JSONRequest
{
public:
    json_spirit::Value valId;
    std::string strMethodName;
    json_spirit::Array arrParams;

    // Fills the fields or throws an RPCERR_INVALID_REQUEST error. The id is
    // read first, so that even a request refused for its method is answered
    // with the caller's id. Logs the method, but for the mining commands
    // that miners call many times a second.
    void parse(const json_spirit::Value& valRequest);
};

// A text for the debug log: every byte outside 0x20-0x7E becomes \xhh, so
// that a name from outside cannot start a forged log line.
std::string EscapeForLog(const std::string& str);

#endif
