/*
 * Reports on the live connections in vNodes and reads or edits vAddedNodes, the list of node names
 * asked for by hand. A handler throws its usage text as a std::runtime_error on a help request or
 * a wrong number of arguments, and only then touches shared state. The two lists are tied together
 * by getaddednodeinfo alone: it takes names from vAddedNodes, resolves them and looks for the
 * resulting addresses in vNodes. Adding or removing a name here changes only the list; onetry is
 * the one path that opens a connection itself.
 */
#include "rpc/net.h"

#include "net/netbase.h"
#include "net/node.h"
#include "net/protocol.h"
#include "net/threads.h"
#include "rpc/protocol.h"
#include "support/sync.h"
#include "support/util.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace json_spirit;

Value getconnectioncount(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error("getconnectioncount\nReturns the number of connections to other nodes.");
    LOCK(cs_vNodes);
    return (int)vNodes.size();
}

Value getpeerinfo(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 0)
        throw std::runtime_error("getpeerinfo\nReturns data about each connected network node.");

    // The lock only while copying: the socket and message threads wait on it.
    std::vector<CNodeStats> vstats;
    {
        LOCK(cs_vNodes);
        // Room for all peers is made first, so that growing the vector does not move the entries
        // already filled. The size still holds in the loop because cs_vNodes is kept throughout.
        vstats.reserve(vNodes.size());
        for (const CNode* pnode : vNodes) {
            vstats.emplace_back();
            pnode->copyStats(vstats.back());
        }
    }

    Array ret;
    ret.reserve(vstats.size());
    for (const CNodeStats& stats : vstats) {
        Object obj;
        obj.emplace_back("addr", stats.strAddrName);
        // A bit field, sent as a hex string padded to at least eight digits: a value of 1 gives
        // "00000001".
        obj.emplace_back("services", strprintf("%08llx", (unsigned long long)stats.nServices));
        obj.emplace_back("lastsend", stats.nLastSend);
        obj.emplace_back("lastrecv", stats.nLastRecv);
        obj.emplace_back("bytessent", stats.nBytesSent);
        obj.emplace_back("bytesrecv", stats.nBytesRecv);
        obj.emplace_back("blocksrequested", stats.nBlocksRequested);
        obj.emplace_back("conntime", stats.nConnTime);
        obj.emplace_back("version", stats.nVersion);
        obj.emplace_back("subver", stats.strSubVer);
        obj.emplace_back("inbound", stats.fInbound);
        obj.emplace_back("startingheight", stats.nStartingHeight);
        obj.emplace_back("banscore", stats.nBanScore);
        // The member is left out rather than sent as false, so a client has to read its absence as
        // false.
        if (stats.fSyncNode)
            obj.emplace_back("syncnode", true);
        ret.push_back(std::move(obj));
    }
    return ret;
}

Value addnode(const Array& params, bool fWantHelp)
{
    std::string strCommand;
    // The command is read before the usage check because that check also tests its value; the size
    // test keeps params[1] in range. With any other count the string stays empty and the usage
    // text is thrown.
    if (params.size() == 2)
        strCommand = params[1].get_str();
    if (fWantHelp || params.size() != 2 || (strCommand != "onetry" && strCommand != "add" && strCommand != "remove"))
        throw std::runtime_error("addnode <node> <add|remove|onetry>\nAttempts add or remove <node> from the addnode "
                                 "list or try a connection to <node> once.");
    const std::string strNode = params[0].get_str();

    if (strCommand == "onetry") {
        // As an outbound node, so that its reference goes when it disconnects.
        CAddress addr;
        // No outcome is passed on: the caller gets null whether or not a connection came about,
        // and vAddedNodes stays as it was.
        OpenNetworkConnection(addr, NULL, strNode.c_str());
        return Value::null;
    }

    // Held until the return, so that the search and the change are one step: no other thread can
    // add the same name in between or invalidate the iterator. Names match by exact text, so the
    // same host written with and without a port makes two entries.
    LOCK(cs_vAddedNodes);
    std::vector<std::string>::iterator it = vAddedNodes.begin();
    for (; it != vAddedNodes.end(); ++it)
        if (*it == strNode)
            break;
    if (strCommand == "add") {
        if (it != vAddedNodes.end())
            throw JSONRPCError(RPCERR_NODE_ALREADY_ADDED, "Error: Node already added");
        vAddedNodes.push_back(strNode);
    } else {
        if (it == vAddedNodes.end())
            throw JSONRPCError(RPCERR_NODE_NOT_ADDED, "Error: Node has not been added.");
        vAddedNodes.erase(it);
    }
    return Value::null;
}

Value getaddednodeinfo(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error("getaddednodeinfo <dns> [node]\nReturns information about the given added node, or "
                                 "all added nodes\n(note that onetry addnodes are not listed here)\nIf dns is false, "
                                 "only a list of added nodes will be provided,\notherwise connected information will "
                                 "also be available.");
    const bool fDns = params[0].get_bool();

    std::vector<std::string> vNames;
    if (params.size() == 1) {
        LOCK(cs_vAddedNodes);
        // Works on a copy, so the lock is gone before the slow part; a name removed meanwhile is
        // still reported in this reply.
        vNames = vAddedNodes;
    } else {
        const std::string strNode = params[1].get_str();
        bool fFound = false;
        {
            LOCK(cs_vAddedNodes);
            for (const std::string& strAdded : vAddedNodes)
                if (strAdded == strNode) {
                    fFound = true;
                    break;
                }
        }
        if (!fFound)
            throw JSONRPCError(RPCERR_NODE_NOT_ADDED, "Error: Node has not been added.");
        vNames.push_back(strNode);
    }

    Array ret;
    if (!fDns) {
        for (const std::string& strName : vNames) {
            Object obj;
            obj.emplace_back("addednode", strName);
            ret.push_back(std::move(obj));
        }
        return ret;
    }

    // Without any lock: a look-up may block.
    std::vector<std::pair<std::string, std::vector<CService> > > vResolved;
    // Names that fail to resolve go into the reply at once, the others wait in vResolved for the
    // connection check. The reply therefore need not follow the list: if A resolves and B does
    // not, B comes before A.
    for (const std::string& strName : vNames) {
        std::vector<CService> vservNode;
        if (Lookup(strName.c_str(), vservNode, GetDefaultPort(), fNameLookup, 0)) {
            vResolved.emplace_back(strName, std::move(vservNode));
            continue;
        }
        Object obj;
        obj.emplace_back("addednode", strName);
        obj.emplace_back("connected", false);
        obj.emplace_back("addresses", Array());
        ret.push_back(std::move(obj));
    }

    // Taken only now that all look-ups are done, and kept to the end because the loop below reads
    // the nodes through their pointers.
    LOCK(cs_vNodes);
    for (const std::pair<std::string, std::vector<CService> >& item : vResolved) {
        Object obj;
        obj.emplace_back("addednode", item.first);
        Array addresses;
        bool fConnected = false;
        for (const CService& addrNode : item.second) {
            // Each address carries a string, "false", "inbound" or "outbound", while the node as a
            // whole carries a boolean that one matching address is enough to set. The first
            // matching peer decides the direction.
            std::string strConnected = "false";
            for (const CNode* pnode : vNodes)
                if (pnode->addr == addrNode) {
                    fConnected = true;
                    strConnected = pnode->fInbound ? "inbound" : "outbound";
                    break;
                }
            Object node;
            node.emplace_back("address", addrNode.ToString());
            node.emplace_back("connected", strConnected);
            addresses.push_back(std::move(node));
        }
        obj.emplace_back("connected", fConnected);
        obj.emplace_back("addresses", std::move(addresses));
        ret.push_back(std::move(obj));
    }
    return ret;
}
