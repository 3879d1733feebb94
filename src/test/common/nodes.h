// Nodes for the end-to-end tests of the commands: headless drivers with the
// RPC server on loopback, each on a data directory of its own, called
// through the command-line client and curl, and the pair of nodes on the
// fixture chain's main branch that most of those tests start from.
#ifndef QUILLMARK_TEST_COMMON_NODES_H
#define QUILLMARK_TEST_COMMON_NODES_H

#include "rpc/json.h"
#include "test/common/driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// One node process: its data directory, its peer and RPC ports on
// 127.0.0.1, and the credentials of its server.
class TestNodeProcess
{
public:
    explicit TestNodeProcess(const std::string& strName);
    // On a copy of another node's stopped data directory.
    TestNodeProcess(const std::string& strName, const std::string& strCopyFrom);
    // Stops a node that still runs.
    ~TestNodeProcess();

    TestNodeProcess(const TestNodeProcess&) = delete;
    TestNodeProcess& operator=(const TestNodeProcess&) = delete;

    // Starts the driver with the options of every such node ("-server",
    // the credentials, the ports, "-dns=0") and vMore; false, with what it
    // wrote added to the failure, when it does not reach "started".
    bool Start(const std::vector<std::string>& vMore = {});
    // SIGTERM, then the exit code.
    int Stop();
    // The exit code of a node that ends by itself.
    int Wait() { return process->Wait(); }
    // SIGKILL, as a crash ends the process: nothing of the node's own
    // shutdown runs.
    void Kill();
    bool Running() const { return process && process->Running(); }
    pid_t Pid() const { return process->Pid(); }
    // The node's "debug.log" as it is now.
    std::string Log() const;

    // The command-line client's run of the words against this node.
    ProgramResult Client(const std::vector<std::string>& vWords) const;

    struct Reply {
        int nStatus = 0;
        std::string strBody;
    };
    // One JSON-RPC request posted with curl; strParams is the JSON array.
    Reply Curl(const std::string& strMethod, const std::string& strParams = "[]") const;
    // The request's result; a reply that is no success fails the test and
    // gives null.
    json_spirit::Value Call(const std::string& strMethod, const std::string& strParams = "[]") const;

    // "127.0.0.1:<peer port>", for "-connect".
    std::string PeerAddress() const;
    std::string NetDir() const { return strDataDir + "/testnet3"; }

    const std::string strDataDir;
    const unsigned short nPort;
    const unsigned short nRPCPort;

private:
    std::unique_ptr<DriverProcess> process;
};

// The load fixture (test/data/load_chain.dat): eight blocks on the test
// network whose outputs all pay fixture key 0, 300 of them spendable at once.
std::string LoadChainPath();
static const int LOAD_CHAIN_HEIGHT = 8;

// Starts the node on the load chain ("-loadblock") with vMore and imports
// key 0 through the client: a node that can pay. False, with the reason
// added to the failure, when it did not get that far within a minute.
bool StartPayingNode(TestNodeProcess& node, const std::vector<std::string>& vMore = {});

// A JSON-RPC client of one node written in the test: requests go out as the
// test writes them on a connection kept alive between requests.
class RPCConnection
{
public:
    explicit RPCConnection(const TestNodeProcess& node);
    ~RPCConnection();

    RPCConnection(const RPCConnection&) = delete;
    RPCConnection& operator=(const RPCConnection&) = delete;

    struct Answer {
        // False when the connection ended before a whole response came.
        bool fWhole = false;
        int nStatus = 0;
        std::string strBody;
        // The body read as JSON; null when it is no JSON object.
        json_spirit::Value reply;
        const json_spirit::Value& Result() const;
        const json_spirit::Value& Error() const;
        // The error's code, 0 without one.
        int ErrorCode() const;
    };
    // Posts the body with the node's credentials (strAuthorization, when not
    // empty, as the whole "Authorization" value instead) on the open
    // connection, or a new one when the last answer closed it or fClose
    // asked it to ("Connection: close").
    Answer Post(const std::string& strBody, bool fClose = false, const std::string& strAuthorization = "");
    // One request {"method", "params", "id"}.
    Answer Call(const std::string& strMethod, const std::string& strParams = "[]", int nId = 1);
    // Ends the connection; the next request opens a new one.
    void Close();

private:
    const unsigned short nPort;
    const std::string strAuthorization;
    std::unique_ptr<class LoopbackSocket> socket;
};

// A string result as the client prints it, without its line feed; output
// that does not end in one fails the test.
std::string Printed(const ProgramResult& result);

// importprivkey of FixtureKey(nKey) with its rescan; a refusal fails the
// test.
void ImportFixtureKey(const TestNodeProcess& node, int nKey, const std::string& strLabel);

// Two nodes that each imported the fixture's main branch (main1..main12)
// with "-loadblock", the second connected to the first with "-connect".
// Set-up waits until both hold main12 and each counts the other as its
// one peer; tear-down expects both to stop with exit 0. The test process
// is on the test network meanwhile, so that addresses and secrets are
// written as the nodes read them.
class TwoNodeTest : public ::testing::Test
{
protected:
    TestNodeProcess first{"first"};
    TestNodeProcess second{"second"};

    void SetUp() override;
    void TearDown() override;

    // Options for the first node beyond the common ones.
    virtual std::vector<std::string> FirstNodeOptions() const { return {}; }
};

#endif
