// Parameters typed as words, as the desktop console and the command-line
// client take them, made into the JSON kinds the command handlers expect.
#ifndef QUILLMARK_RPC_CONVERT_H
#define QUILLMARK_RPC_CONVERT_H

#include "rpc/json.h"

#include <string>
#include <vector>

// Every word becomes a string, except at the positions that the conversion
// table names for this command, which are parsed as JSON and must be of
// the kind the table gives. A failure is a std::runtime_error: "Error
// parsing JSON:" and the word, or the kind error of the typed read.
json_spirit::Array RPCConvertValues(const std::string& strMethod, const std::vector<std::string>& vstrParams);

// Converts value in place to the kind of T (bool, int64, double,
// json_spirit::Object or json_spirit::Array): a string is parsed as JSON
// first, a real also takes an int. With fAllowNull a null stays null.
template <typename T>
void ConvertTo(json_spirit::Value& value, bool fAllowNull = false);

#endif
