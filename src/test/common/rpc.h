// Commands called as the server and the console call them, through
// tableRPC.
#ifndef QUILLMARK_TEST_COMMON_RPC_H
#define QUILLMARK_TEST_COMMON_RPC_H

#include "rpc/json.h"

#include <string>

// The parameters written as a JSON array; a text that is no array fails the test.
json_spirit::Array RPCParams(const std::string& strJson);

// tableRPC.execute of the command: the result's compact text, or "error "
// and the error object's.
std::string ExecuteRPC(const std::string& strMethod, const json_spirit::Array& params);
std::string ExecuteRPC(const std::string& strMethod, const std::string& strParamsJson = "[]");

// The result itself; an error fails the test and gives null.
json_spirit::Value ExecuteRPCValue(const std::string& strMethod, const json_spirit::Array& params);
json_spirit::Value ExecuteRPCValue(const std::string& strMethod, const std::string& strParamsJson = "[]");

// "error " and the error object's text, as ExecuteRPC gives it.
std::string RPCErrorText(int nCode, const std::string& strMessage);

// The names of an object's members, in order, separated by blanks.
std::string MemberNames(const json_spirit::Object& obj);

#endif
