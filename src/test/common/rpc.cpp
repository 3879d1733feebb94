/*
 * Runs commands inside the test process through tableRPC and gives their outcome as compact text
 * or as a value; the overloads that take text parse it and hand on to those that take an Array.
 */
#include "test/common/rpc.h"

#include "rpc/dispatcher.h"
#include "rpc/protocol.h"

#include <gtest/gtest.h>

using namespace json_spirit;

Array RPCParams(const std::string& strJson)
{
    Value value;
    if (!read_string(strJson, value) || value.type() != array_type) {
        // The failure does not end the case: the caller goes on with an empty array, so the
        // command still runs, without parameters.
        ADD_FAILURE() << "not a JSON array: " << strJson;
        return Array();
    }
    return value.get_array();
}

std::string ExecuteRPC(const std::string& strMethod, const Array& params)
{
    try {
        // Only a thrown JSON object is turned into error text; any other exception passes through
        // to the caller.
        return write(tableRPC.execute(strMethod, params));
    } catch (const Object& objError) {
        return "error " + write(objError);
    }
}

std::string ExecuteRPC(const std::string& strMethod, const std::string& strParamsJson)
{
    return ExecuteRPC(strMethod, RPCParams(strParamsJson));
}

Value ExecuteRPCValue(const std::string& strMethod, const Array& params)
{
    try {
        return tableRPC.execute(strMethod, params);
    } catch (const Object& objError) {
        ADD_FAILURE() << strMethod << " failed: " << write(objError);
        return Value();
    }
}

Value ExecuteRPCValue(const std::string& strMethod, const std::string& strParamsJson)
{
    return ExecuteRPCValue(strMethod, RPCParams(strParamsJson));
}

std::string RPCErrorText(int nCode, const std::string& strMessage)
{
    return "error " + write(JSONRPCError(nCode, strMessage));
}

std::string MemberNames(const Object& obj)
{
    std::string str;
    // {"a":1,"b":2} gives "a b", which lets a case check names and order in one comparison.
    for (const Pair& pair : obj)
        str += (str.empty() ? "" : " ") + pair.name_;
    return str;
}
