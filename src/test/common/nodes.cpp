/*
 * Runs real node processes on loopback for end-to-end tests and talks to them in three ways: the
 * command-line client, curl, and a hand-written HTTP connection. A TestNodeProcess keeps its data
 * directory and two ports for life while the process behind them may be started, stopped or
 * killed, so Start has to come before any call. RPCConnection takes only the port from a node and
 * keeps one socket between requests. The paired fixture builds on these: it loads the same blocks
 * into two nodes and lets a case begin once their handshake is done.
 */
#include "test/common/nodes.h"

#include "script/base58.h"
#include "support/util.h"
#include "test/common/chain.h"
#include "test/common/http.h"
#include "test/common/test_quillmark.h"

#include <boost/filesystem.hpp>

#include <csignal>
#include <fstream>

using namespace json_spirit;

namespace {

const char* const RPC_USER = "quill";
const char* const RPC_PASSWORD = "a-long-test-password-0123456789";

} // namespace

TestNodeProcess::TestNodeProcess(const std::string& strName)
    : strDataDir(FreshTestDir(strName)), nPort(FreeLoopbackPort()), nRPCPort(FreeLoopbackPort())
{
}

TestNodeProcess::TestNodeProcess(const std::string& strName, const std::string& strCopyFrom)
    : TestNodeProcess(strName)
{
    namespace fs = boost::filesystem;
    // The iterator visits a directory before its contents, so the target directory exists by the
    // time a file is copied into it. Paths are taken relative to the source: testnet3/debug.log
    // there becomes testnet3/debug.log under strDataDir.
    for (fs::recursive_directory_iterator it(strCopyFrom), end; it != end; ++it) {
        const fs::path pathTo = fs::path(strDataDir) / fs::relative(it->path(), strCopyFrom);
        if (fs::is_directory(it->path()))
            fs::create_directories(pathTo);
        else
            fs::copy_file(it->path(), pathTo);
    }
}

TestNodeProcess::~TestNodeProcess()
{
    // Running is false for a node that was never started, which keeps Stop from using a null
    // process.
    if (Running())
        Stop();
}

bool TestNodeProcess::Start(const std::vector<std::string>& vMore)
{
    std::vector<std::string> vArgs = DriverArgs(strDataDir, nPort);
    vArgs.insert(vArgs.end(), {"-server", "-rpcport=" + std::to_string(nRPCPort), std::string("-rpcuser=") + RPC_USER,
                               std::string("-rpcpassword=") + RPC_PASSWORD});
    vArgs.insert(vArgs.end(), vMore.begin(), vMore.end());
    // A stopped node can be started again: the directory and ports stay the same and only the
    // process object is replaced.
    process.reset(new DriverProcess(vArgs));
    if (!process->WaitStarted()) {
        ADD_FAILURE() << "the node in " << strDataDir << " did not start: " << process->Stderr();
        return false;
    }
    return true;
}

int TestNodeProcess::Stop()
{
    // Needs an earlier Start, as process is null until then.
    process->Signal(SIGTERM);
    const int nExitCode = process->Wait();
    if (nExitCode != 0)
        ADD_FAILURE() << "the node in " << strDataDir << " stopped with " << nExitCode << ": " << process->Stderr();
    return nExitCode;
}

void TestNodeProcess::Kill()
{
    if (process->Running())
        process->Signal(SIGKILL);
    // Waits also when the process had ended before the signal. The exit code is not checked, since
    // a killed process does not end with 0.
    process->Wait();
}

std::string TestNodeProcess::Log() const
{
    return ReadWholeFile(NetDir() + "/debug.log");
}

ProgramResult TestNodeProcess::Client(const std::vector<std::string>& vWords) const
{
    std::vector<std::string> vArgs = {"-datadir=" + strDataDir, "-testnet", "-rpcport=" + std::to_string(nRPCPort),
                                      std::string("-rpcuser=") + RPC_USER, std::string("-rpcpassword=") + RPC_PASSWORD};
    vArgs.insert(vArgs.end(), vWords.begin(), vWords.end());
    return RunProgram(QM_RPC_CLIENT, vArgs);
}

TestNodeProcess::Reply TestNodeProcess::Curl(const std::string& strMethod, const std::string& strParams) const
{
    // Both strings go in as they are, without escaping, so strParams has to be valid JSON already.
    const std::string strBody = "{\"method\":\"" + strMethod + "\",\"params\":" + strParams + ",\"id\":1}";
    // curl's wait for "100 Continue", which this server never sends, is
    // turned off; the status follows the body on a line of its own.
    const ProgramResult result = RunProgram(
        "curl", {"-s", "-S", "-u", std::string(RPC_USER) + ":" + RPC_PASSWORD, "-H", "Expect:", "-H",
                 "Content-Type: application/json", "--data-binary", strBody, "-w", "\n%{http_code}",
                 "http://127.0.0.1:" + std::to_string(nRPCPort) + "/"});
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    Reply reply;
    // The last line feed is the one that "-w" wrote. With the output "{...}\n\n200" the body keeps
    // its own line feed and the status is read as 200. Output without a line feed leaves the
    // default reply, status 0.
    const size_t nLast = result.strOut.rfind('\n');
    if (nLast == std::string::npos)
        return reply;
    reply.strBody = result.strOut.substr(0, nLast);
    reply.nStatus = atoi(result.strOut.c_str() + nLast + 1);
    return reply;
}

Value TestNodeProcess::Call(const std::string& strMethod, const std::string& strParams) const
{
    const Reply reply = Curl(strMethod, strParams);
    Value value;
    if (reply.nStatus != 200 || !read_string(reply.strBody, value) || value.type() != obj_type) {
        ADD_FAILURE() << strMethod << " " << strParams << ": " << reply.nStatus << " " << reply.strBody;
        return Value();
    }
    return find_value(value.get_obj(), "result");
}

std::string TestNodeProcess::PeerAddress() const
{
    return "127.0.0.1:" + std::to_string(nPort);
}

std::string LoadChainPath()
{
    return std::string(QM_TEST_DATA_DIR) + "/load_chain.dat";
}

bool StartPayingNode(TestNodeProcess& node, const std::vector<std::string>& vMore)
{
    std::vector<std::string> vArgs = {"-loadblock=" + LoadChainPath()};
    vArgs.insert(vArgs.end(), vMore.begin(), vMore.end());
    if (!node.Start(vArgs))
        return false;
    // Each poll goes through Call, so a request that fails during the wait fails the test even if
    // a later one succeeds.
    if (!WaitFor([&] { return node.Call("getblockcount") == Value(LOAD_CHAIN_HEIGHT); }, 60, 100)) {
        ADD_FAILURE() << "the node in " << node.strDataDir << " did not import the load chain";
        return false;
    }
    // The secret in the test network's form, whatever network the caller is on.
    const bool fWasTestNet = fTestNet;
    fTestNet = true;
    const std::string strSecret = CVantrelSecret(FixtureKey(0)).ToString();
    fTestNet = fWasTestNet;
    const ProgramResult imported = node.Client({"importprivkey", strSecret, "load"});
    if (imported.nExitCode != 0) {
        ADD_FAILURE() << "importprivkey in " << node.strDataDir << ": " << imported.strErr;
        return false;
    }
    return true;
}

// Opens no connection yet; the first Post does.
RPCConnection::RPCConnection(const TestNodeProcess& node)
    : nPort(node.nRPCPort), strAuthorization("Basic " + EncodeBase64(std::string(RPC_USER) + ":" + RPC_PASSWORD))
{
}

// Defined here because the header only declares LoopbackSocket, and the unique_ptr needs the
// complete type to delete it.
RPCConnection::~RPCConnection() = default;

void RPCConnection::Close()
{
    socket.reset();
}

const Value& RPCConnection::Answer::Result() const
{
    // Static, because a reference to it is returned. The other branch refers into reply, so the
    // Answer must outlive the use of the result.
    static const Value null;
    return reply.type() == obj_type ? find_value(reply.get_obj(), "result") : null;
}

const Value& RPCConnection::Answer::Error() const
{
    static const Value null;
    return reply.type() == obj_type ? find_value(reply.get_obj(), "error") : null;
}

int RPCConnection::Answer::ErrorCode() const
{
    const Value& error = Error();
    // A successful reply carries a null error, which ends here as 0.
    if (error.type() != obj_type)
        return 0;
    const Value& code = find_value(error.get_obj(), "code");
    return code.type() == int_type ? code.get_int() : 0;
}

RPCConnection::Answer RPCConnection::Post(const std::string& strBody, bool fClose, const std::string& strAuthorizationIn)
{
    Answer answer;
    if (!socket)
        socket.reset(new LoopbackSocket(nPort));
    std::string strRequest = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(strBody.size()) + "\r\nAuthorization: " +
                             (strAuthorizationIn.empty() ? strAuthorization : strAuthorizationIn) + "\r\n";
    if (fClose)
        strRequest += "Connection: close\r\n";
    strRequest += "\r\n" + strBody;
    // No second attempt is made on a new connection. The caller gets the default answer, with
    // fWhole false and status 0, and the next Post connects afresh.
    if (!socket->Connected() || !socket->Send(strRequest)) {
        socket.reset();
        return answer;
    }
    const std::string strReply = socket->ReadReply();
    const size_t nHeadEnd = strReply.find("\r\n\r\n");
    const size_t nLengthPos = strReply.find("Content-Length: ");
    // A length found after the end of the head belongs to the body and does not count as a header.
    if (nHeadEnd == std::string::npos || nLengthPos == std::string::npos || nLengthPos > nHeadEnd ||
        strReply.compare(0, 7, "HTTP/1.") != 0) {
        socket.reset();
        return answer;
    }
    // 16 is the length of "Content-Length: ", and the 9 below that of "HTTP/1.1 ", after which the
    // status digits begin.
    const size_t nLength = (size_t)atoll(strReply.c_str() + nLengthPos + 16);
    answer.strBody = strReply.substr(nHeadEnd + 4);
    // An announced length of 100 with 60 bytes received gives false; the partial body is still
    // kept for the caller.
    answer.fWhole = answer.strBody.size() == nLength;
    answer.nStatus = atoi(strReply.c_str() + 9);
    // A failed parse may leave something in reply, so it is set back to null; Result and Error
    // then give null as well.
    if (!read_string(answer.strBody, answer.reply) || answer.reply.type() != obj_type)
        answer.reply = Value();
    // The server closes after every answer that is not a success, and
    // where the request or the answer said so.
    if (fClose || !answer.fWhole || answer.nStatus != 200 || strReply.find("\r\nConnection: close\r\n") < nHeadEnd)
        socket.reset();
    return answer;
}

RPCConnection::Answer RPCConnection::Call(const std::string& strMethod, const std::string& strParams, int nId)
{
    return Post("{\"method\":\"" + strMethod + "\",\"params\":" + strParams + ",\"id\":" + std::to_string(nId) + "}");
}

void ImportFixtureKey(const TestNodeProcess& node, int nKey, const std::string& strLabel)
{
    // The secret is written for the network the test process is on, so fTestNet must match the
    // node's network before this call, unlike in StartPayingNode, which switches it itself. The
    // label is not escaped.
    const TestNodeProcess::Reply reply =
        node.Curl("importprivkey", "[\"" + CVantrelSecret(FixtureKey(nKey)).ToString() + "\",\"" + strLabel + "\"]");
    EXPECT_EQ(reply.nStatus, 200) << reply.strBody;
}

std::string Printed(const ProgramResult& result)
{
    // The blank stands in for empty output, on which back() must not be called; it makes the check
    // fail as intended. Of several lines only the first is returned: "a\nb\n" gives "a".
    EXPECT_EQ(result.strOut.empty() ? ' ' : result.strOut.back(), '\n') << result.strOut;
    return result.strOut.substr(0, result.strOut.find('\n'));
}

namespace {

int BlockCount(const TestNodeProcess& node)
{
    const Value value = node.Call("getblockcount");
    // -2 marks a failed call and stays apart from the -1 of a node without a chain, on which SetUp
    // skips the case.
    return value.type() == int_type ? value.get_int() : -2;
}

// Both nodes' calls are processes of their own: poll less often.
bool WaitForNodes(const std::function<bool()>& cond)
{
    return WaitFor(cond, 60, 100);
}

} // namespace

void TwoNodeTest::SetUp()
{
    fTestNet = true;
    std::vector<std::string> vLabels;
    for (int h = 1; h <= 12; h++)
        vLabels.push_back(strprintf("main%d", h));
    // Both nodes load this one file, though it lies in the first node's directory.
    const std::string strRecords = first.strDataDir + "/main.dat";
    {
        // The inner block closes the stream, so the records are fully written before a node opens
        // the file.
        std::ofstream file(strRecords, std::ios::binary);
        file << FixtureRecords(vLabels);
    }
    const std::string strLoad = "-loadblock=" + strRecords;

    std::vector<std::string> vFirst = {strLoad};
    const std::vector<std::string> vMore = FirstNodeOptions();
    vFirst.insert(vFirst.end(), vMore.begin(), vMore.end());
    ASSERT_TRUE(first.Start(vFirst));
    // A node that loads no chain has no best height at all.
    if (BlockCount(first) == -1)
        GTEST_SKIP() << "the node driver starts no chain yet";
    ASSERT_TRUE(WaitForNodes([&] { return BlockCount(first) == 12; })) << BlockCount(first);

    // Started only after the first node holds all 12 blocks, so that the peer it connects to is
    // already up and at its final height.
    ASSERT_TRUE(second.Start({strLoad, "-connect=" + first.PeerAddress()}));
    ASSERT_TRUE(WaitForNodes([&] { return BlockCount(second) == 12; })) << BlockCount(second);
    // A connection counts before its version arrives; the cases need the
    // handshake done on both sides.
    for (const TestNodeProcess* pnode : {&first, &second}) {
        ASSERT_TRUE(WaitForNodes([&] {
            const Value peers = pnode->Call("getpeerinfo");
            if (peers.type() != array_type || peers.get_array().size() != 1)
                return false;
            const Object& peer = peers.get_array()[0].get_obj();
            const Value& version = find_value(peer, "version");
            const Value& height = find_value(peer, "startingheight");
            return version.type() == int_type && version.get_int() != 0 && height.type() == int_type &&
                   height.get_int() != -1;
        })) << pnode->strDataDir;
    }
}

void TwoNodeTest::TearDown()
{
    // Runs after a failed or skipped SetUp too, and after cases that stopped or killed a node
    // themselves, so either node may be down already. The connecting node goes first.
    for (TestNodeProcess* pnode : {&second, &first}) {
        if (pnode->Running())
            pnode->Stop();
    }
    fTestNet = false;
}
