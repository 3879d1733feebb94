// Commands called as the server and the console call them, through
// tableRPC, and the node chain the chain and raw-transaction commands read.
#ifndef QUILLMARK_TEST_COMMON_RPC_H
#define QUILLMARK_TEST_COMMON_RPC_H

#include "rpc/json.h"
#include "script/script.h"
#include "test/common/chain.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"

#include <memory>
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

// A node chain on the fixture's main branch main1..main12 with fork1 beside
// it (equal work: main12 stays the tip); log lines without times.
class RPCChainTest : public NodeStateTest
{
protected:
    std::unique_ptr<TestNodeChain> pchain;

    // Whether the chain keeps the transaction index.
    virtual bool WithTxIndex() const { return false; }

    void SetUp() override;
    void TearDown() override;

    // The hash text of a fixture label, or of "genesis".
    static std::string HashOf(const std::string& strLabel);
};

// A plain wallet over a synthetic chain (WalletChainTest) that the commands
// run on as pwalletMain. At the end its helper threads are released and
// waited for before it goes, and the minimum input and the fee are back at
// their defaults.
class WalletRPCTest : public WalletChainTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // "getnewaddress" for the account.
    std::string NewAddress(const std::string& strAccount = "");
};

// The output script of an address text.
CScript ScriptOfAddress(const std::string& strAddress);
// The address text of a destination.
std::string AddressOf(const CDestination& dest);

#endif
