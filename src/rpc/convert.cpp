/*
 * Gives the words of a command their JSON kinds. RPCConvertValues stores each word as a string and
 * then runs ConvertToKind on the positions its table lists for the method; ConvertTo reaches the
 * same function from a C++ type, which TargetKind maps to a kind at compile time. Values are
 * changed in place, and the first one that does not fit throws, which abandons the whole
 * conversion.
 */
#include "rpc/convert.h"

#include "support/compat.h"

#include <stdexcept>
#include <type_traits>

using namespace json_spirit;

namespace {

template <typename T>
constexpr Value_type TargetKind()
{
    // Stops other types at compile time; without it they would fall through to array_type below.
    static_assert(std::is_same<T, bool>::value || std::is_same<T, int64>::value || std::is_same<T, double>::value ||
                      std::is_same<T, Object>::value || std::is_same<T, Array>::value,
                  "no such target kind");
    return std::is_same<T, bool>::value     ? bool_type
           : std::is_same<T, int64>::value  ? int_type
           : std::is_same<T, double>::value ? real_type
           : std::is_same<T, Object>::value ? obj_type
                                            : array_type;
}

// The positions of a command's words that are not strings. A null-kept
// entry leaves a JSON null as it is (an optional parameter skipped).
struct CRPCConvertParam {
    const char* pszMethod;
    int nIndex;
    Value_type type;
    bool fNullKept;
};

// A position without a row stays a string: for getblock, word 0 is passed on as typed and word 1
// must parse as a bool. The null-kept rows let a caller skip a middle parameter, as in
// signrawtransaction with null at position 1 and an array at position 2.
const CRPCConvertParam vRPCConvertParams[] = {
    {"stop", 0, bool_type, false},
    {"getaddednodeinfo", 0, bool_type, false},
    {"setgenerate", 0, bool_type, false},
    {"setgenerate", 1, int_type, false},
    {"getnetworkhashps", 0, int_type, false},
    {"getnetworkhashps", 1, int_type, false},
    {"sendtoaddress", 1, real_type, false},
    {"settxfee", 0, real_type, false},
    {"setmininput", 0, real_type, false},
    {"getreceivedbyaddress", 1, int_type, false},
    {"getreceivedbyaccount", 1, int_type, false},
    {"listreceivedbyaddress", 0, int_type, false},
    {"listreceivedbyaddress", 1, bool_type, false},
    {"listreceivedbyaccount", 0, int_type, false},
    {"listreceivedbyaccount", 1, bool_type, false},
    {"getbalance", 1, int_type, false},
    {"getblockhash", 0, int_type, false},
    {"move", 2, real_type, false},
    {"move", 3, int_type, false},
    {"sendfrom", 2, real_type, false},
    {"sendfrom", 3, int_type, false},
    {"listtransactions", 1, int_type, false},
    {"listtransactions", 2, int_type, false},
    {"listaccounts", 0, int_type, false},
    {"walletpassphrase", 1, int_type, false},
    {"getblocktemplate", 0, obj_type, false},
    {"listsinceblock", 1, int_type, false},
    {"sendmany", 1, obj_type, false},
    {"sendmany", 2, int_type, false},
    {"addmultisigaddress", 0, int_type, false},
    {"addmultisigaddress", 1, array_type, false},
    {"createmultisig", 0, int_type, false},
    {"createmultisig", 1, array_type, false},
    {"listunspent", 0, int_type, false},
    {"listunspent", 1, int_type, false},
    {"listunspent", 2, array_type, false},
    {"getblock", 1, bool_type, false},
    {"getrawtransaction", 1, int_type, false},
    {"createrawtransaction", 0, array_type, false},
    {"createrawtransaction", 1, obj_type, false},
    {"signrawtransaction", 1, array_type, true},
    {"signrawtransaction", 2, array_type, true},
    {"sendrawtransaction", 1, bool_type, true},
    {"gettxout", 1, int_type, false},
    {"gettxout", 2, bool_type, false},
    {"lockunspent", 0, bool_type, false},
    {"lockunspent", 1, array_type, false},
    {"importprivkey", 2, bool_type, false},
    {"verifychain", 0, int_type, false},
    {"verifychain", 1, int_type, false},
};

void ConvertToKind(Value& value, Value_type type, bool fAllowNull)
{
    // A word parses to a string when it was quoted JSON: that string is
    // parsed in turn, as the word itself was.
    while (true) {
        // Tested on each round because the null may only appear after parsing: the word null
        // arrives as a string, is parsed once, and returns here on the second round.
        if (fAllowNull && value.is_null())
            return;
        if (value.type() != str_type)
            break;
        Value parsed;
        // The quoted word "5" first parses to the string 5 and then to the integer 5. Each parse
        // strips a pair of quotes, so the loop ends.
        if (!read_string(value.get_str(), parsed))
            throw std::runtime_error("Error parsing JSON:" + value.get_str());
        value = std::move(parsed);
    }
    switch (type) {
    case bool_type:
        // In this and the similar cases the typed read is made only for its exception on a wrong
        // kind; its result is dropped.
        value.get_bool();
        break;
    case int_type:
        value.get_int64();
        break;
    case real_type:
        // The read accepts an integer too, and storing it back turns 5 into the real 5.0. This
        // matters because RPCTypeCheck compares kinds exactly and would refuse an integer where a
        // real is expected.
        value = Value(value.get_real());
        break;
    case obj_type:
        value.get_obj();
        break;
    case array_type:
        value.get_array();
        break;
    default:
        throw std::logic_error("ConvertTo() : no such target kind");
    }
}

} // namespace

template <typename T>
void ConvertTo(Value& value, bool fAllowNull)
{
    ConvertToKind(value, TargetKind<T>(), fAllowNull);
}

// The template's body is visible only in this file, so every kind that other files use needs an
// instantiation here, or they fail to link.
template void ConvertTo<bool>(Value& value, bool fAllowNull);
template void ConvertTo<int64>(Value& value, bool fAllowNull);
template void ConvertTo<double>(Value& value, bool fAllowNull);
template void ConvertTo<Object>(Value& value, bool fAllowNull);
template void ConvertTo<Array>(Value& value, bool fAllowNull);

Array RPCConvertValues(const std::string& strMethod, const std::vector<std::string>& vstrParams)
{
    Array params;
    params.reserve(vstrParams.size());
    for (const std::string& str : vstrParams)
        params.push_back(str);
    // The scan does not stop at the first match, since a method may have several rows: sendfrom
    // converts positions 2 and 3. Rows beyond the words given are passed over, so optional
    // parameters can be left out.
    for (const CRPCConvertParam& entry : vRPCConvertParams)
        if (strMethod == entry.pszMethod && (size_t)entry.nIndex < params.size())
            ConvertToKind(params[entry.nIndex], entry.type, entry.fNullKept);
    return params;
}
