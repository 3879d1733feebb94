// The node's status, the description of an address and the wallet's
// address groupings. "getinfo" and "validateaddress" serve without a
// wallet too.
#ifndef QUILLMARK_RPC_STATUS_H
#define QUILLMARK_RPC_STATUS_H

#include "rpc/json.h"

json_spirit::Value getinfo(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value validateaddress(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value listaddressgroupings(const json_spirit::Array& params, bool fWantHelp);

#endif
