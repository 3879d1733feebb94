/*
 * Builds and reads the JSON objects that calls and answers consist of. JSONRequest::parse checks a
 * request member by member and reports a bad one by throwing an object from JSONRPCError; such an
 * object fits the error argument of JSONRPCReplyObj, which JSONRPCReply turns into text. Nothing
 * is shared between calls.
 */
#include "rpc/protocol.h"

#include "support/util.h"

using namespace json_spirit;

std::string JSONRPCRequest(const std::string& strMethod, const Array& params, const Value& id)
{
    Object request;
    request.emplace_back("method", strMethod);
    request.emplace_back("params", params);
    request.emplace_back("id", id);
    return write_string(request, false) + "\n";
}

Object JSONRPCError(int nCode, const std::string& strMessage)
{
    Object error;
    error.emplace_back("code", nCode);
    error.emplace_back("message", strMessage);
    return error;
}

Object JSONRPCReplyObj(const Value& result, const Value& error, const Value& id)
{
    Object reply;
    reply.emplace_back("result", error.is_null() ? result : Value::null);
    reply.emplace_back("error", error);
    reply.emplace_back("id", id);
    return reply;
}

std::string JSONRPCReply(const Value& result, const Value& error, const Value& id)
{
    return write_string(JSONRPCReplyObj(result, error, id), false) + "\n";
}

std::string EscapeForLog(const std::string& str)
{
    static const char hexmap[] = "0123456789abcdef";
    std::string strRet;
    strRet.reserve(str.size());
    // The bytes are taken as unsigned because a plain char may be negative from 0x80 up, and the
    // shift would then index before hexmap. For 0xe9 the indexes are 14 and 9, which gives \xe9.
    for (unsigned char c : str) {
        if (c >= 0x20 && c <= 0x7E) {
            strRet.push_back((char)c);
        } else {
            strRet += "\\x";
            strRet.push_back(hexmap[c >> 4]);
            strRet.push_back(hexmap[c & 15]);
        }
    }
    return strRet;
}

void JSONRequest::parse(const Value& valRequest)
{
    if (valRequest.type() != obj_type)
        throw JSONRPCError(RPCERR_INVALID_REQUEST, "Invalid Request object");
    const Object& request = valRequest.get_obj();

    // A request without an id leaves a null here. When the check above throws, valId keeps the
    // value it had before the call.
    valId = find_value(request, "id");

    const Value& valMethod = find_value(request, "method");
    if (valMethod.is_null())
        throw JSONRPCError(RPCERR_INVALID_REQUEST, "Missing method");
    if (valMethod.type() != str_type)
        throw JSONRPCError(RPCERR_INVALID_REQUEST, "Method must be a string");
    strMethodName = valMethod.get_str();
    if (strMethodName != "getwork" && strMethodName != "getworkex" && strMethodName != "getblocktemplate")
        OutputDebugStringF("ThreadRPCServer method=%s\n", EscapeForLog(strMethodName).c_str());

    // Missing or null params count as an empty list, and the assignment also clears arguments left
    // from an earlier parse. An object with named arguments is refused.
    const Value& valParams = find_value(request, "params");
    if (valParams.type() == array_type)
        arrParams = valParams.get_array();
    else if (valParams.is_null())
        arrParams = Array();
    else
        throw JSONRPCError(RPCERR_INVALID_REQUEST, "Params must be an array");
}
