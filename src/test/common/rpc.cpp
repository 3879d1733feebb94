#include "test/common/rpc.h"

#include "chain/main.h"
#include "chain/mempool.h"
#include "rpc/dispatcher.h"
#include "rpc/dump.h"
#include "rpc/protocol.h"
#include "script/base58.h"
#include "support/util.h"

#include <gtest/gtest.h>

using namespace json_spirit;

Array RPCParams(const std::string& strJson)
{
    Value value;
    if (!read_string(strJson, value) || value.type() != array_type) {
        ADD_FAILURE() << "not a JSON array: " << strJson;
        return Array();
    }
    return value.get_array();
}

std::string ExecuteRPC(const std::string& strMethod, const Array& params)
{
    try {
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
    for (const Pair& pair : obj)
        str += (str.empty() ? "" : " ") + pair.name_;
    return str;
}

void RPCChainTest::SetUp()
{
    NodeStateTest::SetUp();
    fLogTimestamps = false;
    ForceSetArg("-txindex", WithTxIndex() ? "1" : "0");
    pchain.reset(new TestNodeChain());
    std::vector<std::string> vLabels;
    for (int h = 1; h <= 12; h++)
        vLabels.push_back(strprintf("main%d", h));
    vLabels.push_back("fork1");
    ASSERT_TRUE(pchain->ImportBytes(FixtureRecords(vLabels)));
    ASSERT_EQ(TipLabel(), "main12");
    ASSERT_EQ(fTxIndex, WithTxIndex());
}

void RPCChainTest::TearDown()
{
    pchain.reset();
    NodeStateTest::TearDown();
}

std::string RPCChainTest::HashOf(const std::string& strLabel)
{
    return (strLabel == "genesis" ? hashGenesisBlockTestNet : FixtureInfo(strLabel).hash).GetHex();
}

void WalletRPCTest::SetUp()
{
    WalletChainTest::SetUp();
    pwalletMain = pwallet.get();
}

void WalletRPCTest::TearDown()
{
    ReleaseWalletHelpers(*pwallet);
    pwalletMain = nullptr;
    nMinimumInputValue = 1000;
    nTransactionFee = 0;
    WalletChainTest::TearDown();
}

std::string WalletRPCTest::NewAddress(const std::string& strAccount)
{
    Array params;
    params.push_back(strAccount);
    Value value = ExecuteRPCValue("getnewaddress", params);
    return value.type() == str_type ? value.get_str() : "";
}

CScript ScriptOfAddress(const std::string& strAddress)
{
    CVantrelAddress address(strAddress);
    EXPECT_TRUE(address.IsValid()) << strAddress;
    CScript script;
    script.SetDestination(address.Get());
    return script;
}

std::string AddressOf(const CDestination& dest)
{
    return CVantrelAddress(dest).ToString();
}
