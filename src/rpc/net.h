// Commands that read the peer connections and steer the added-node list.
//
// getconnectioncount and getpeerinfo run under cs_main (and cs_wallet)
// taken by the dispatcher and take cs_vNodes inside. addnode and
// getaddednodeinfo are lock-free: they take cs_vAddedNodes only around the
// list, never together with cs_vNodes, and hold no lock while a name is
// resolved or a connection is tried, since either may block.
#ifndef QUILLMARK_RPC_NET_H
#define QUILLMARK_RPC_NET_H

#include "rpc/json.h"

json_spirit::Value getconnectioncount(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getpeerinfo(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value addnode(const json_spirit::Array& params, bool fWantHelp);
json_spirit::Value getaddednodeinfo(const json_spirit::Array& params, bool fWantHelp);

#endif
