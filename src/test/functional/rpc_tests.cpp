// The RPC server end to end: the headless driver with "-server" on a free
// loopback port, called from outside by curl, openssl, the command-line
// client and raw sockets for the bytes those will not send. What a client
// sees: statuses, bodies, keep-alive, closes without a reply, TLS, the exit
// codes of the client, and a node that stops while clients idle.

#include "test/common/driver.h"
#include "test/common/http.h"
#include "test/common/test_quillmark.h"

#include "support/util.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// Checks a node's RPC server from outside its process. A test writes any certificate first, starts
// the driver with its options, then talks to it by one of three paths: Post and Curl, whose marked
// output Transfers splits into replies; Client, which runs the command-line client; or Exchange,
// which sends raw bytes and reads until the server closes. The data directory, port and
// credentials are fixed once per test and shared by the helpers. TearDown stops a node that is
// still running and requires exit code 0.
const std::string HELP_STOP = "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":1}";
// The line feed inside the help text is escaped as JSON requires; the one at the end is real and
// follows the JSON.
const std::string HELP_STOP_REPLY = "{\"result\":\"stop\\nStop Quillmark server.\",\"error\":null,\"id\":1}\n";
// The id is null because no request could be read to take one from. An empty body and a body above
// the size limit both end in this reply.
const std::string PARSE_ERROR_REPLY = "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null}\n";

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& str, const std::string& strPart)
{
    size_t n = 0;
    for (size_t nPos = str.find(strPart); nPos != std::string::npos; nPos = str.find(strPart, nPos + 1))
        n++;
    return n;
}

// One transfer of a curl run: what -w wrote after the body, and before it.
struct Transfer {
    std::string strHeadersAndBody;
    int nStatus = 0;
    // 0 is a real answer here, a transfer that reused a connection, so the default has to differ
    // from it. The same holds for the size below, where 0 is an empty body.
    int nConnects = -1;
    long nDownloaded = -1;
};

// Not led by "@", which would make curl read the format from a file.
const char* const CURL_WRITE_OUT = "~~%{http_code} %{num_connects} %{size_download}~~";

// Text up to a mark is one transfer's headers and body, and the text up to the next mark holds its
// three numbers. "A~~200 1 70~~B~~200 0 70~~" gives two transfers, the second with nConnects 0.
// This relies on marks that come in pairs and on replies that do not contain "~~"; text after the
// last pair is dropped.
std::vector<Transfer> Transfers(const std::string& strOut)
{
    std::vector<Transfer> vTransfers;
    size_t nStart = 0;
    while (true) {
        const size_t nMark = strOut.find("~~", nStart);
        if (nMark == std::string::npos)
            return vTransfers;
        const size_t nEnd = strOut.find("~~", nMark + 2);
        Transfer t;
        t.strHeadersAndBody = strOut.substr(nStart, nMark - nStart);
        std::istringstream ss(strOut.substr(nMark + 2, nEnd - nMark - 2));
        ss >> t.nStatus >> t.nConnects >> t.nDownloaded;
        vTransfers.push_back(t);
        nStart = nEnd + 2;
    }
}

// The body after a dumped header block.
std::string Body(const std::string& strHeadersAndBody)
{
    // Cuts at the first blank line, so there must be one header block only: an interim reply would
    // leave the real headers in the body. Without a blank line the whole text is returned, and a
    // failed comparison then shows all of it.
    const size_t nEnd = strHeadersAndBody.find("\r\n\r\n");
    return nEnd == std::string::npos ? strHeadersAndBody : strHeadersAndBody.substr(nEnd + 4);
}

// Googletest builds a new fixture for each test, so no test sees another's directory or log. The
// members are initialised in the order of their declaration, and pathNetDir needs strDataDir
// before it.
class RPCEndToEndTest : public ::testing::Test
{
protected:
    const std::string strDataDir = FreshTestDir("rpc");
    // The node writes debug.log here and looks here for its certificate and key. MakeCertificate
    // may create the directory before the node does.
    const fs::path pathNetDir = fs::path(strDataDir) / "testnet3";
    // Drawn once, so a node started again within a test answers where Url and the clients expect
    // it.
    const unsigned short nRPCPort = FreeLoopbackPort();
    const std::string strUser = "quill";
    const std::string strPassword = "a-long-test-password-0123456789";
    // Stays null in tests that expect the start to fail: they run a DriverProcess of their own,
    // and TearDown then has nothing to stop.
    std::unique_ptr<DriverProcess> node;

    // Sets a user but no password, so that a test can leave the password out or choose a bad one
    // through vMore. The port handed to DriverArgs is drawn anew at each call, while the RPC port
    // stays the same.
    std::vector<std::string> NodeArgs(const std::vector<std::string>& vMore) const
    {
        std::vector<std::string> vArgs = DriverArgs(strDataDir, FreeLoopbackPort());
        vArgs.insert(vArgs.end(), {"-server", "-rpcport=" + std::to_string(nRPCPort), "-rpcuser=" + strUser});
        vArgs.insert(vArgs.end(), vMore.begin(), vMore.end());
        return vArgs;
    }

    // A node with the test's credentials and the options given.
    void StartNode(const std::vector<std::string>& vMore = {})
    {
        std::vector<std::string> vArgs = NodeArgs({"-rpcpassword=" + strPassword});
        vArgs.insert(vArgs.end(), vMore.begin(), vMore.end());
        // The new process is created before reset destroys the old object, so an earlier node must
        // have exited by now: both would use the same RPC port and data directory.
        node.reset(new DriverProcess(vArgs));
        // A fatal assertion needs a function that returns void, and it leaves this helper, not the
        // test that called it.
        ASSERT_TRUE(node->WaitStarted()) << node->Stderr();
    }

    // A test may have ended the node itself, hence the check that it still runs. The driver
    // returns 0 on SIGTERM only after it has joined its threads and stopped the RPC server, so the
    // tests that leave a node running also check an orderly stop.
    void TearDown() override
    {
        if (node && node->Running()) {
            node->Signal(SIGTERM);
            EXPECT_EQ(node->Wait(), 0) << node->Stderr();
        }
    }

    // The address is spelled as in the certificate of MakeCertificate; another name for the same
    // host would fail curl's check over https.
    std::string Url(const std::string& strPath = "/", const std::string& strScheme = "http") const
    {
        return strScheme + "://127.0.0.1:" + std::to_string(nRPCPort) + strPath;
    }
    // The form that curl's "-u" takes and that Authorization encodes.
    std::string UserPass() const { return strUser + ":" + strPassword; }

    // The options of one curl transfer that posts strBody (curl's wait for
    // "100 Continue", which this server never sends, is turned off).
    std::vector<std::string> Post(const std::string& strURL, const std::string& strBody,
                                  const std::vector<std::string>& vMore = {}) const
    {
        // "-D -" puts the headers on standard output ahead of the body, where Body cuts them off
        // again. "--data-binary" sends the bytes unchanged, but reads a file when strBody begins
        // with "@".
        std::vector<std::string> vArgs = {"-s", "-S", "-D", "-", "-H", "Expect:", "-H", "Content-Type: application/json",
                                          "--data-binary", strBody, "-w", CURL_WRITE_OUT};
        vArgs.insert(vArgs.end(), vMore.begin(), vMore.end());
        vArgs.push_back(strURL);
        return vArgs;
    }

    // Without "--fail" curl exits with 0 for a 401 or 500 reply too, so nExitCode speaks of the
    // transfer alone and the caller checks the HTTP status.
    std::vector<Transfer> Curl(const std::vector<std::string>& vArgs, int nExitCode = 0)
    {
        const ProgramResult result = RunProgram("curl", vArgs);
        EXPECT_EQ(result.nExitCode, nExitCode) << result.strErr;
        return Transfers(result.strOut);
    }

    // The client's options for the node (later options win), then the words.
    std::vector<std::string> ClientArgs(const std::vector<std::string>& vWords,
                                        const std::vector<std::string>& vOptions) const
    {
        std::vector<std::string> vArgs = {"-datadir=" + strDataDir, "-testnet",
                                          "-rpcport=" + std::to_string(nRPCPort), "-rpcuser=" + strUser,
                                          "-rpcpassword=" + strPassword};
        // After the defaults, so that a case can replace one of them, such as the port to reach
        // another server, and before the words, where the command begins.
        vArgs.insert(vArgs.end(), vOptions.begin(), vOptions.end());
        vArgs.insert(vArgs.end(), vWords.begin(), vWords.end());
        return vArgs;
    }
    // Waits for the client to end. A test that must act while the client is still running starts a
    // ChildProcess with ClientArgs instead.
    ProgramResult Client(const std::vector<std::string>& vWords, const std::vector<std::string>& vOptions = {}) const
    {
        return RunProgram(QM_RPC_CLIENT, ClientArgs(vWords, vOptions));
    }

    // Read anew at each call. The log grows over a node's life, so a test that repeats an event
    // compares counts from before and after.
    std::string Log() const { return ReadWholeFile((pathNetDir / "debug.log").string()); }

    // Sends the bytes on a connection of its own and returns what came back
    // before the server closed it.
    std::string Exchange(const std::string& strSent) const
    {
        LoopbackSocket socket(nRPCPort);
        EXPECT_TRUE(socket.Connected());
        EXPECT_TRUE(socket.Send(strSent));
        bool fClosed = false;
        const std::string strReply = socket.ReadUntilClosed(fClosed);
        // An empty reply means a refusal only together with a close; a server that stayed silent
        // and kept the connection would otherwise pass.
        EXPECT_TRUE(fClosed) << "still open";
        return strReply;
    }

    // Ends with its line break, so it can be put straight into a request. The certificate test
    // also searches for it in what an impostor received.
    std::string Authorization() const { return "Authorization: Basic " + EncodeBase64(UserPass()) + "\r\n"; }
    // "help stop" over HTTP/1.1, keeping the connection.
    std::string HelpStopRequest() const
    {
        // No Connection header is needed, because HTTP/1.1 keeps the connection by default. The
        // length is taken from the body, so the two cannot drift apart.
        return "POST / HTTP/1.1\r\n" + Authorization() + "Content-Length: " + std::to_string(HELP_STOP.size()) +
               "\r\n\r\n" + HELP_STOP;
    }

    // A self-signed certificate for 127.0.0.1 and its key.
    static void MakeCertificate(const fs::path& pathCert, const fs::path& pathKey)
    {
        // Certificates are made before the node first runs, so the network directory may not exist
        // yet.
        fs::create_directories(pathCert.parent_path());
        // "-nodes" leaves the key unencrypted, so that the server can load it with nobody there to
        // type a passphrase. The address is also given as a subjectAltName of type IP, which is
        // where TLS clients look for an address.
        const ProgramResult result =
            RunProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-keyout",
                                   pathKey.string(), "-out", pathCert.string(), "-days", "30", "-subj",
                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        ASSERT_EQ(result.nExitCode, 0) << result.strErr;
    }
    // The names the node uses by default: the TLS tests start it with "-rpcssl" and no option that
    // names a file.
    void MakeServerCertificate() { MakeCertificate(pathNetDir / "server.cert", pathNetDir / "server.pem"); }
};

TEST_F(RPCEndToEndTest, KeepAliveByVersion)
{
    StartNode();
    struct Case {
        const char* name;
        std::vector<std::string> vVersion;
        std::string strConnection;
        // Connections the second request opened.
        int nSecondConnects;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 keeps the connection", {}, "Connection: keep-alive", 0},
        {"HTTP/1.0 closes it", {"--http1.0"}, "Connection: close", 1},
        {"HTTP/1.1 with close", {"-H", "Connection: close"}, "Connection: close", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> vArgs = Post(Url(), HELP_STOP, c.vVersion);
        vArgs.insert(vArgs.begin(), {"-u", UserPass()});
        // "--next" begins a new set of options within the same curl process, so the credentials
        // have to be repeated. Two separate runs could not share a connection, and reuse is what
        // this test measures.
        vArgs.push_back("--next");
        const std::vector<std::string> vSecond = Post(Url(), HELP_STOP, c.vVersion);
        vArgs.insert(vArgs.end(), {"-u", UserPass()});
        vArgs.insert(vArgs.end(), vSecond.begin(), vSecond.end());
        const std::vector<Transfer> vTransfers = Curl(vArgs);
        ASSERT_EQ(vTransfers.size(), 2u);
        for (const Transfer& t : vTransfers) {
            EXPECT_EQ(t.nStatus, 200);
            // The line breaks on both sides make this match a whole header line and not a part of
            // one.
            EXPECT_NE(t.strHeadersAndBody.find("\r\n" + c.strConnection + "\r\n"), std::string::npos)
                << t.strHeadersAndBody;
            EXPECT_EQ(Body(t.strHeadersAndBody), HELP_STOP_REPLY);
        }
        // curl counts the connections each transfer had to open: the first needs one, and the
        // second shows 0 if the server kept it and 1 if it was closed.
        EXPECT_EQ(vTransfers[0].nConnects, 1);
        EXPECT_EQ(vTransfers[1].nConnects, c.nSecondConnects);
    }
}

TEST_F(RPCEndToEndTest, CredentialsAndPathsBeforeTheBody)
{
    StartNode();
    // Large enough that the client is still sending when the refusal comes:
    // a server that closed with the body unread would reset the connection.
    const fs::path pathLarge = fs::path(strDataDir) / "large.json";
    {
        // The inner block closes the file, and so flushes it, before curl reads it.
        std::ofstream file(pathLarge.string(), std::ios::binary);
        file << "[" << std::string(8 * 1000 * 1000, ' ') << "]";
    }
    // The "@" makes curl send the contents of the file.
    const std::string strLarge = "@" + pathLarge.string();
    const std::string strLogged = "ThreadRPCServer incorrect password attempt from 127.0.0.1\n";
    struct Case {
        const char* name;
        std::string strPath;
        std::vector<std::string> vAuth;
        std::string strBody;
        int nStatus;
        long nDownloaded;
        bool fLogged;
    };
    // The path is judged before the credentials: "/x" without any gives 404, not 401. Missing
    // credentials are not logged as an attempt, wrong ones are. The refusal with 401 has a body of
    // 296 bytes, the one with 404 has none.
    const std::vector<Case> cases = {
        {"no credentials", "/", {}, HELP_STOP, 401, 296, false},
        {"wrong credentials", "/", {"-u", strUser + ":wrong"}, HELP_STOP, 401, 296, true},
        {"wrong path", "/x", {"-u", UserPass()}, HELP_STOP, 404, 0, false},
        {"wrong path, no credentials", "/x", {}, HELP_STOP, 404, 0, false},
        {"no credentials, a large body", "/", {}, strLarge, 401, 296, false},
        {"wrong path, a large body", "/x", {}, strLarge, 404, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one node and one log, so only the growth during a case counts.
        const size_t nLoggedBefore = Count(Log(), strLogged);
        const std::vector<Transfer> vTransfers = Curl(Post(Url(c.strPath), c.strBody, c.vAuth));
        ASSERT_EQ(vTransfers.size(), 1u);
        EXPECT_EQ(vTransfers[0].nStatus, c.nStatus);
        EXPECT_EQ(vTransfers[0].nDownloaded, c.nDownloaded);
        // The log is read as soon as curl returns, so this relies on the server writing the line
        // before it sends the refusal.
        EXPECT_EQ(Count(Log(), strLogged) - nLoggedBefore, c.fLogged ? 1u : 0u);
    }
}

TEST_F(RPCEndToEndTest, BodiesAndBatches)
{
    StartNode();
    struct Case {
        const char* name;
        std::string strBody;
        int nStatus;
        std::string strReply;
    };
    // The HTTP status reflects an error only for a single request: an unknown method gives 404
    // alone, but inside a batch the status stays 200 and the error takes its place in the array,
    // in the order of the requests. A missing method gives 400 and an unreadable body 500. Text
    // after a complete object is ignored, so the request before it still runs.
    const std::vector<Case> cases = {
        {"a batch with an unknown method in the middle",
         "[" + HELP_STOP + ",{\"method\":\"nosuch\",\"params\":[],\"id\":2},{\"method\":\"help\",\"params\":[\"help\"],\"id\":3}]",
         200,
         "[{\"result\":\"stop\\nStop Quillmark server.\",\"error\":null,\"id\":1},"
         "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":2},"
         "{\"result\":\"help [command]\\nList commands, or get help for a command.\",\"error\":null,\"id\":3}]\n"},
        {"an empty batch", "[]", 200, "[]\n"},
        {"a number", "5", 500,
         "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Top-level object parse error\"},\"id\":null}\n"},
        {"an empty body", "", 500, PARSE_ERROR_REPLY},
        {"an object and junk", "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":7} junk", 200,
         "{\"result\":\"stop\\nStop Quillmark server.\",\"error\":null,\"id\":7}\n"},
        {"an unknown method", "{\"method\":\"nosuch\",\"id\":4}", 404,
         "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":4}\n"},
        {"no method", "{\"id\":5}", 400,
         "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Missing method\"},\"id\":5}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Transfer> vTransfers = Curl(Post(Url(), c.strBody, {"-u", UserPass()}));
        ASSERT_EQ(vTransfers.size(), 1u);
        EXPECT_EQ(vTransfers[0].nStatus, c.nStatus);
        EXPECT_EQ(Body(vTransfers[0].strHeadersAndBody), c.strReply);
    }
}

// Bytes that curl will not send, from a raw socket.
TEST_F(RPCEndToEndTest, RawRequests)
{
    StartNode();
    const std::string strAuth = Authorization();
    // Header lines X-0 to X-100, 101 in all.
    std::string strManyHeaders;
    for (int i = 0; i < 101; i++)
        strManyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* name;
        std::string strRequest;
        // Empty: closed without a reply.
        std::string strStatusLine;
        std::string strBody;
    };
    // 33554433 is 32 MiB plus one byte. Only the headers of that request are sent, so the refusal
    // must rest on the announced length, without waiting for the body. Where the line "POST /"
    // ends in a bare line feed the URI is "/" and the call succeeds; with a carriage return the
    // URI becomes "/" and that character, an unknown path.
    const std::vector<Case> cases = {
        {"one byte above the largest body", "POST / HTTP/1.1\r\n" + strAuth + "Content-Length: 33554433\r\n\r\n",
         "HTTP/1.1 500 Internal Server Error", PARSE_ERROR_REPLY},
        {"no version, bare line feeds", "POST /\n" + strAuth + "Content-Length: " + std::to_string(HELP_STOP.size()) +
                                            "\n\n" + HELP_STOP,
         "HTTP/1.1 200 OK", HELP_STOP_REPLY},
        {"no version, the carriage return joins the URI", "POST /\r\n" + strAuth + "\r\n", "HTTP/1.1 404 Not Found", ""},
        {"PUT", "PUT / HTTP/1.1\r\n" + strAuth + "\r\n", "", ""},
        {"a URI without its slash", "POST x HTTP/1.1\r\n" + strAuth + "\r\n", "", ""},
        {"one word", "POST\r\n\r\n", "", ""},
        {"a request line too long", "POST /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "", ""},
        {"a header line too long", "POST / HTTP/1.1\r\nX: " + std::string(9000, 'v') + "\r\n\r\n", "", ""},
        {"too many header lines", "POST / HTTP/1.1\r\n" + strManyHeaders + "\r\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strReply = Exchange(c.strRequest);
        if (c.strStatusLine.empty()) {
            EXPECT_EQ(strReply, "");
            continue;
        }
        // The two extra characters are the line break, so the status line must end there.
        EXPECT_EQ(strReply.compare(0, c.strStatusLine.size() + 2, c.strStatusLine + "\r\n"), 0) << strReply;
        // Exchange has already seen the close; this checks that the server also announced it.
        EXPECT_NE(strReply.find("\r\nConnection: close\r\n"), std::string::npos) << strReply;
        EXPECT_EQ(Body(strReply), c.strBody);
    }
}

TEST_F(RPCEndToEndTest, WithoutAPasswordNothingStarts)
{
    struct Case {
        const char* name;
        std::vector<std::string> vArgs;
    };
    // The third case repeats the first, so that two suggestions made under equal options can be
    // compared.
    const std::vector<Case> cases = {
        {"no password", {}},
        {"the password is the user name", {"-rpcpassword=" + strUser}},
        {"again, no password", {}},
    };
    const std::string strBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::vector<std::string> vSuggestions;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverProcess driver(NodeArgs(c.vArgs));
        EXPECT_EQ(driver.Wait(), 1);
        // The driver prints "started" only after a successful start, so nothing may appear here.
        EXPECT_EQ(driver.Stdout(), "");

        const std::string strErr = driver.Stderr();
        const std::string strKey = "\nrpcpassword=";
        const size_t nPos = strErr.find(strKey);
        ASSERT_NE(nPos, std::string::npos) << strErr;
        // strKey begins with a line feed, so the search for the end of the line starts one
        // character later. With nPos 100, a key of 13 characters and the line ending at 157, the
        // suggestion starts at 113 and has 157 - 100 - 13 = 44 characters.
        const std::string strSuggestion = strErr.substr(nPos + strKey.size(), strErr.find('\n', nPos + 1) - nPos - strKey.size());
        EXPECT_GE(strSuggestion.size(), 40u);
        EXPECT_LE(strSuggestion.size(), 45u);
        EXPECT_EQ(strSuggestion.find_first_not_of(strBase58), std::string::npos) << strSuggestion;
        vSuggestions.push_back(strSuggestion);

        const std::string strMessage =
            "To use the \"-server\" option, you must set a rpcpassword in the configuration file:\n" + strDataDir +
            "/quillmark.conf\n"
            "It is recommended you use the following random password:\n"
            "rpcuser=quillmarkrpc\n"
            "rpcpassword=" + strSuggestion + "\n"
            "(you do not need to remember this password)\n"
            "The username and password MUST NOT be the same.\n"
            "If the file does not exist, create it with owner-readable-only file permissions.\n"
            "It is also recommended to set alertnotify so you are notified of problems;\n"
            "for example: alertnotify=echo %s | mail -s \"Quillmark Alert\" admin@example.com\n";
        // An exact comparison, which also shows that the "%s" in the alertnotify example came
        // through as text and was not taken as a format.
        EXPECT_EQ(strErr, "Error: " + strMessage + "\n");
        // The message holds this case's suggestion, so the entry of an earlier case in the same
        // log does not match.
        EXPECT_NE(Log().find("Error: " + strMessage), std::string::npos);
    }
    // Equal suggestions would mean that the password is fixed or derived from the options.
    EXPECT_NE(vSuggestions[0], vSuggestions[1]);
    EXPECT_NE(vSuggestions[0], vSuggestions[2]);
}

TEST_F(RPCEndToEndTest, TLSRoundTrips)
{
    // Before StartNode, because the node loads its certificate during start-up and ends if it
    // cannot.
    MakeServerCertificate();
    StartNode({"-rpcssl"});

    const std::vector<Transfer> vTransfers = Curl(Post(Url("/", "https"), HELP_STOP,
                                                       {"-u", UserPass(), "--cacert", (pathNetDir / "server.cert").string()}));
    ASSERT_EQ(vTransfers.size(), 1u);
    EXPECT_EQ(vTransfers[0].nStatus, 200);
    EXPECT_EQ(Body(vTransfers[0].strHeadersAndBody), HELP_STOP_REPLY);

    // The client needs no certificate option: it shares the data directory with the node and finds
    // server.cert there. curl has to be told with "--cacert".
    const ProgramResult result = Client({"help", "stop"}, {"-rpcssl"});
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "stop\nStop Quillmark server.\n");

    // Plain HTTP to the TLS port is a failed handshake: no reply at all.
    EXPECT_EQ(Exchange(HelpStopRequest()), "");
}

TEST_F(RPCEndToEndTest, ACertificateThatDoesNotLoadEndsTheStart)
{
    // A matching pair is made first and only the certificate is overwritten, so the key is in
    // order and the failure comes from the certificate.
    MakeServerCertificate();
    {
        std::ofstream file((pathNetDir / "server.cert").string(), std::ios::binary | std::ios::trunc);
        file << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    }
    DriverProcess driver(NodeArgs({"-rpcpassword=" + strPassword, "-rpcssl"}));
    EXPECT_EQ(driver.Wait(), 1);
    EXPECT_EQ(driver.Stdout(), "");
    EXPECT_NE(driver.Stderr().find("EXCEPTION: "), std::string::npos) << driver.Stderr();
    // Finish writes this line, so the exception was caught in main and the threads were still
    // stopped; a crash would not leave it.
    EXPECT_NE(Log().find("node_driver: exit 1\n"), std::string::npos);
}

TEST_F(RPCEndToEndTest, OldProtocolsAreRefusedWhateverTheCipherList)
{
    MakeServerCertificate();
    // Security level 0 lifts the limits that OpenSSL ties to the cipher list, so a refusal of TLS
    // 1.1 has to come from the server's own protocol setting.
    StartNode({"-rpcssl", "-rpcsslciphers=DEFAULT@SECLEVEL=0"});
    struct Case {
        const char* name;
        std::string strVersion;
        bool fConnects;
    };
    const std::vector<Case> cases = {
        {"TLS 1.1", "-tls1_1", false},
        {"TLS 1.2", "-tls1_2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The client lowers its level as well, or its own library could give up on TLS 1.1 before
        // the server is asked.
        const ProgramResult result =
            RunProgram("openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(nRPCPort), c.strVersion,
                                   "-cipher", "DEFAULT@SECLEVEL=0"});
        const std::string strOutput = result.strOut + result.strErr;
        EXPECT_EQ(result.nExitCode == 0, c.fConnects) << strOutput;
        if (c.fConnects) {
            EXPECT_NE(strOutput.find("Protocol  : TLSv1.2"), std::string::npos) << strOutput;
        } else {
            // An alert is sent by the other side, so this shows that the server refused and not
            // the client.
            EXPECT_NE(strOutput.find("alert protocol version"), std::string::npos) << strOutput;
        }
    }
}

TEST_F(RPCEndToEndTest, TheClientTrustsOnlyThePinnedCertificate)
{
    MakeServerCertificate();
    // Outside the network directory, so the impostor's pair does not replace server.cert, which
    // the client pins by default. No node runs in this test; the client meets only the impostor.
    const fs::path pathOtherCert = fs::path(strDataDir) / "other.cert";
    const fs::path pathOtherKey = fs::path(strDataDir) / "other.pem";
    MakeCertificate(pathOtherCert, pathOtherKey);
    struct Case {
        const char* name;
        std::vector<std::string> vOptions;
        bool fTrusted;
    };
    const std::vector<Case> cases = {
        {"a server with another certificate", {}, false},
        // Shows that the impostor would have printed the request.
        {"the impostor's certificate pinned", {"-rpcsslcertificatechainfile=" + pathOtherCert.string()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A TLS server that prints whatever it receives; it quits at the end
        // of its input, so that is held open.
        const unsigned short nPort = FreeLoopbackPort();
        ChildProcess::Limits limits;
        limits.fHoldStdin = true;
        ChildProcess impostor("openssl", {"s_server", "-accept", "127.0.0.1:" + std::to_string(nPort), "-cert",
                                          pathOtherCert.string(), "-key", pathOtherKey.string(), "-naccept", "1"},
                              limits);
        // Waiting also ends when the process does, so a failed start shows at once in the next
        // assertion and not after the whole wait.
        ASSERT_TRUE(WaitFor([&] { return impostor.Stdout().find("ACCEPT") != std::string::npos || !impostor.Running(); }));
        ASSERT_TRUE(impostor.Running()) << impostor.Stderr();

        // This port comes after the one in ClientArgs and wins, which leads the client to the
        // impostor.
        std::vector<std::string> vOptions = {"-rpcssl", "-rpcport=" + std::to_string(nPort)};
        vOptions.insert(vOptions.end(), c.vOptions.begin(), c.vOptions.end());
        // Started without waiting for its end, because in the trusted case the client hangs until
        // the impostor is stopped below.
        ChildProcess client(QM_RPC_CLIENT, ClientArgs({"help", "stop"}, vOptions));
        if (c.fTrusted) {
            EXPECT_TRUE(WaitFor([&] { return impostor.Stdout().find(Authorization()) != std::string::npos; }))
                << impostor.Stdout();
            // s_server prints the request but does not answer it. Ending it closes the connection,
            // and the client then reports that no response came.
            impostor.Signal(SIGTERM);
            EXPECT_EQ(client.Wait(), 87);
            EXPECT_EQ(client.Stderr(), "error: no response from server\n");
            continue;
        }
        EXPECT_EQ(client.Wait(), 87);
        EXPECT_EQ(client.Stderr(), "error: server certificate verification failed: self-signed certificate\n");
        EXPECT_EQ(client.Stdout(), "");
        // With "-naccept 1" the impostor ends by itself after one connection, even one whose
        // handshake failed, so no signal is needed.
        EXPECT_EQ(impostor.Wait(), 0) << impostor.Stderr();
        const std::string strSeen = impostor.Stdout() + impostor.Stderr();
        // The client's alert ends the handshake, and the request would follow only after it. So
        // neither the credentials nor the request line may have arrived.
        EXPECT_NE(strSeen.find("alert unknown ca"), std::string::npos) << strSeen;
        EXPECT_EQ(strSeen.find("Authorization"), std::string::npos) << strSeen;
        EXPECT_EQ(strSeen.find("POST"), std::string::npos) << strSeen;
    }

    // Nothing listens on nRPCPort here, so an error about the file and not about the connection
    // shows that the certificate is loaded first.
    const ProgramResult missing = Client({"help", "stop"}, {"-rpcssl", "-rpcsslcertificatechainfile=missing.cert"});
    EXPECT_EQ(missing.nExitCode, 87);
    EXPECT_EQ(missing.strErr, "error: server certificate verification failed: No such file or directory\n");
}

TEST_F(RPCEndToEndTest, ClientExitCodesAndOutput)
{
    StartNode();
    // For the kinds of result no command of the node returns yet.
    FixedReplyServer server(HTTPResponse("HTTP/1.1 200 OK", "{\"result\":{\"a\":[1,\"b\"]},\"error\":null,\"id\":1}"));
    FixedReplyServer code256(HTTPResponse("HTTP/1.1 500 Internal Server Error",
                                          "{\"result\":null,\"error\":{\"code\":-256,\"message\":\"m\"},\"id\":1}"));
    struct Case {
        const char* name;
        std::vector<std::string> vWords;
        std::vector<std::string> vOptions;
        int nExitCode;
        std::string strOut;
        std::string strErr;
    };
    // The exit code is the magnitude of the error code, of which a process can return only the low
    // eight bits: 32601 is 127 * 256 + 89 and gives 89. For 256 these bits are 0, which would read
    // as success, so 1 is expected instead. Failures without a JSON error, such as refused
    // credentials, give 87.
    const std::vector<Case> cases = {
        {"a string prints raw", {"help", "stop"}, {}, 0, "stop\nStop Quillmark server.\n", ""},
        {"an unknown command", {"nosuch"}, {}, 89, "", "error: {\"code\":-32601,\"message\":\"Method not found\"}\n"},
        {"wrong credentials", {"help"}, {"-rpcpassword=wrong"}, 87, "",
         "error: incorrect rpcuser or rpcpassword (authorization failed)\n"},
        {"an object prints pretty", {"getinfo"}, {"-rpcport=" + std::to_string(server.Port())}, 0,
         "{\n    \"a\" : [\n        1,\n        \"b\"\n    ]\n}\n", ""},
        {"an error code of 256 is no success", {"x"}, {"-rpcport=" + std::to_string(code256.Port())}, 1, "",
         "error: {\"code\":-256,\"message\":\"m\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult result = Client(c.vWords, c.vOptions);
        EXPECT_EQ(result.nExitCode, c.nExitCode);
        // Results and errors must not mix: a script that reads standard output gets nothing from a
        // failed call.
        EXPECT_EQ(result.strOut, c.strOut);
        EXPECT_EQ(result.strErr, c.strErr);
    }
}

// One worker only: if the deadlines ran on the workers' loop, the blocked
// worker could never end its own idle connection.
TEST_F(RPCEndToEndTest, IdleConnectionsEndAtTheDeadline)
{
    StartNode({"-rpcthreads=1", "-testrpcreaddeadline=200"});
    const std::string strRequest = HelpStopRequest();
    struct Case {
        const char* name;
        std::string strSent;
        std::string strReply;
    };
    // Each case falls silent at a later point of the exchange. The body case holds back three
    // bytes of the announced length. The last case sends a complete request, gets its reply and
    // then idles on the kept connection, which the same deadline has to end.
    const std::vector<Case> cases = {
        {"before its first request", "", ""},
        {"inside the request line", "POST / HT", ""},
        {"inside the headers", "POST / HTTP/1.1\r\nContent-Le", ""},
        {"inside the body", strRequest.substr(0, strRequest.size() - 3), ""},
        {"waiting for the next request", strRequest, "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test does not close its side first, and Exchange fails if the connection stays open,
        // so the close is the server's doing.
        const std::string strReply = Exchange(c.strSent);
        EXPECT_EQ(strReply.substr(0, c.strReply.size()), c.strReply);
        // The comparison above takes a prefix as long as the expected text, which proves nothing
        // when that text is empty.
        if (c.strReply.empty()) {
            EXPECT_EQ(strReply, "");
        }
    }
    // The worker is free again.
    const std::vector<Transfer> vTransfers = Curl(Post(Url(), HELP_STOP, {"-u", UserPass()}));
    ASSERT_EQ(vTransfers.size(), 1u);
    EXPECT_EQ(vTransfers[0].nStatus, 200);
}

TEST_F(RPCEndToEndTest, ATLSClientThatNeverShakesHandsIsDropped)
{
    MakeServerCertificate();
    StartNode({"-rpcssl", "-rpcthreads=1", "-testrpcreaddeadline=200"});
    // The connection opens but no handshake begins, so the deadline has to cover this wait too,
    // before there is a request to read.
    EXPECT_EQ(Exchange(""), "");
}

TEST_F(RPCEndToEndTest, NoWorkerThreadsMeansOne)
{
    // With no worker at all the request would never be served and curl would hang; the reply shows
    // that at least one was started.
    StartNode({"-rpcthreads=0"});
    const std::vector<Transfer> vTransfers = Curl(Post(Url(), HELP_STOP, {"-u", UserPass()}));
    ASSERT_EQ(vTransfers.size(), 1u);
    EXPECT_EQ(vTransfers[0].nStatus, 200);
    EXPECT_EQ(Body(vTransfers[0].strHeadersAndBody), HELP_STOP_REPLY);
}

// The deadline is longer than the test waits for the driver to end: a stop
// that waited for the idle clients would fail it.
TEST_F(RPCEndToEndTest, StopOverHTTPEndsTheNodeWhileClientsIdle)
{
    struct Case {
        const char* name;
        bool fIdleClients;
    };
    const std::vector<Case> cases = {
        {"alone", false},
        {"with a keep-alive client and one stopped inside its headers", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log of the first case already ends with "node_driver: exit 0", which would satisfy
        // the last check of the second. Removing the directory relies on the earlier node having
        // exited, which Wait below makes sure of.
        fs::remove_all(pathNetDir);
        // 600000 ms are ten minutes.
        StartNode({"-testrpcreaddeadline=600000"});

        // Declared outside the if, so that both connections stay open until the node has ended.
        std::unique_ptr<LoopbackSocket> keepAlive, midHeaders;
        if (c.fIdleClients) {
            keepAlive.reset(new LoopbackSocket(nRPCPort));
            ASSERT_TRUE(keepAlive->Send(HelpStopRequest()));
            // Reading the whole reply makes sure that this connection is idle between two requests
            // when the stop comes.
            const std::string strReply = keepAlive->ReadReply();
            EXPECT_NE(strReply.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << strReply;
            midHeaders.reset(new LoopbackSocket(nRPCPort));
            // The blank line that ends the headers is missing, so the server keeps waiting for
            // more.
            ASSERT_TRUE(midHeaders->Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
        }

        // The caller must still get its full reply, although the command it sent ends the server
        // that writes it.
        const std::vector<Transfer> vTransfers =
            Curl(Post(Url(), "{\"method\":\"stop\",\"params\":[],\"id\":1}", {"-u", UserPass()}));
        ASSERT_EQ(vTransfers.size(), 1u);
        EXPECT_EQ(vTransfers[0].nStatus, 200);
        EXPECT_EQ(Body(vTransfers[0].strHeadersAndBody),
                  "{\"result\":\"Quillmark server stopping\",\"error\":null,\"id\":1}\n");
        // Waited for while the idle sockets are still open; TearDown then finds the node no longer
        // running.
        EXPECT_EQ(node->Wait(), 0) << node->Stderr();

        // Both pointers are null in the case without idle clients.
        for (LoopbackSocket* socket : {keepAlive.get(), midHeaders.get()}) {
            if (socket == nullptr)
                continue;
            bool fClosed = false;
            // Nothing more may arrive: the first client has read its reply already, and the
            // half-sent request gets none.
            EXPECT_EQ(socket->ReadUntilClosed(fClosed), "");
            EXPECT_TRUE(fClosed);
        }
        // The driver logs this after StopRPCThreads has returned, so the RPC threads ended in
        // order although clients were connected.
        EXPECT_NE(Log().find("node_driver: exit 0\n"), std::string::npos);
    }
}

} // namespace
