#include "rpc/server.h"

#include "rpc/dispatcher.h"
#include "rpc/http.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "rpc/transport.h"
#include "script/base58.h"
#include "support/serialize.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cassert>
#include <climits>
#include <istream>
#include <memory>

#include <sys/socket.h>

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace json_spirit;

std::atomic<int> nRPCReadDeadlineMillis(RPC_READ_DEADLINE_SECONDS * 1000);

asio::io_context* rpc_io_service = nullptr;
asio::ssl::context* rpc_ssl_context = nullptr;
boost::thread_group* rpc_worker_group = nullptr;

CRPCConnectionRegistry::CRPCConnectionRegistry()
    : nextWake(Clock::time_point::max()), fStopping(false), fStopTimer(false)
{
}

CRPCConnectionRegistry::~CRPCConnectionRegistry()
{
    Stop();
}

void CRPCConnectionRegistry::Start()
{
    std::lock_guard<std::mutex> lock(mutex);
    fStopping = false;
    if (threadTimer.joinable())
        return;
    fStopTimer = false;
    threadTimer = std::thread(&CRPCConnectionRegistry::ThreadDeadlines, this);
}

void CRPCConnectionRegistry::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        fStopTimer = true;
    }
    cond.notify_all();
    if (threadTimer.joinable())
        threadTimer.join();
}

void CRPCConnectionRegistry::Add(const void* key, int fd)
{
    std::lock_guard<std::mutex> lock(mutex);
    mapEntries[key] = Entry{fd, false, Clock::time_point()};
    if (fStopping)
        shutdown(fd, SHUT_RDWR);
}

void CRPCConnectionRegistry::Arm(const void* key, int nMillis)
{
    bool fWake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::map<const void*, Entry>::iterator it = mapEntries.find(key);
        if (it == mapEntries.end())
            return;
        Entry& entry = it->second;
        if (fStopping) {
            shutdown(entry.fd, SHUT_RDWR);
            return;
        }
        entry.fArmed = true;
        entry.deadline = Clock::now() + std::chrono::milliseconds(nMillis);
        // Arms come three a request: the timer thread is woken only when it
        // would sleep past this deadline.
        if (entry.deadline < nextWake) {
            nextWake = entry.deadline;
            fWake = true;
        }
    }
    if (fWake)
        cond.notify_one();
}

void CRPCConnectionRegistry::Disarm(const void* key)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::map<const void*, Entry>::iterator it = mapEntries.find(key);
    if (it != mapEntries.end())
        it->second.fArmed = false;
}

void CRPCConnectionRegistry::Close(const void* key, const std::function<void()>& fnClose)
{
    std::lock_guard<std::mutex> lock(mutex);
    mapEntries.erase(key);
    fnClose();
}

void CRPCConnectionRegistry::Stopping()
{
    bool fWake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        fStopping = true;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nRPCReadDeadlineMillis.load());
        for (std::pair<const void* const, Entry>& item : mapEntries) {
            Entry& entry = item.second;
            if (entry.fArmed) {
                shutdown(entry.fd, SHUT_RDWR);
                entry.fArmed = false;
                continue;
            }
            // A client that does not read its reply must not hold the stop.
            shutdown(entry.fd, SHUT_RD);
            entry.fArmed = true;
            entry.deadline = deadline;
            if (deadline < nextWake) {
                nextWake = deadline;
                fWake = true;
            }
        }
    }
    if (fWake)
        cond.notify_one();
}

void CRPCConnectionRegistry::ThreadDeadlines()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!fStopTimer) {
        const Clock::time_point now = Clock::now();
        nextWake = Clock::time_point::max();
        for (std::pair<const void* const, Entry>& item : mapEntries) {
            Entry& entry = item.second;
            if (!entry.fArmed)
                continue;
            if (entry.deadline <= now) {
                shutdown(entry.fd, SHUT_RDWR);
                entry.fArmed = false;
            } else {
                nextWake = std::min(nextWake, entry.deadline);
            }
        }
        if (nextWake == Clock::time_point::max())
            cond.wait(lock);
        else
            cond.wait_until(lock, nextWake);
    }
}

namespace {

CRPCConnectionRegistry rpcConnections;

// Reaches the areas of a stream buffer, which only its own class may name.
struct StreambufAreas : std::streambuf {
    static void Cleanse(std::streambuf& buf)
    {
        char* const pbegin = (buf.*&StreambufAreas::eback)();
        char* const pend = (buf.*&StreambufAreas::egptr)();
        if (pbegin != nullptr && pend > pbegin)
            OPENSSL_cleanse(pbegin, pend - pbegin);
        char* const pputBegin = (buf.*&StreambufAreas::pbase)();
        char* const pputEnd = (buf.*&StreambufAreas::epptr)();
        if (pputBegin != nullptr && pputEnd > pputBegin)
            OPENSSL_cleanse(pputBegin, pputEnd - pputBegin);
    }
};

// A connection's last request and reply may carry secrets (pass phrases,
// keys): what its buffers still hold goes with it.
void CleanseStreamBuffers(std::streambuf& buf)
{
    StreambufAreas::Cleanse(buf);
}

// Every request's texts and values, wiped once it is answered, whatever
// command it was: a list of the secret-bearing ones would fall behind.
void CleanseRequest(std::string& strRequest, Value& valRequest, JSONRequest& jreq, Value& result,
                    std::string& strReply, std::string& strHTTP)
{
    CleanseString(strRequest);
    valRequest.cleanse();
    jreq.valId.cleanse();
    for (Value& param : jreq.arrParams)
        param.cleanse();
    result.cleanse();
    CleanseString(strReply);
    CleanseString(strHTTP);
}

class AcceptedConnectionImpl : public AcceptedConnection
{
public:
    AcceptedConnectionImpl(asio::io_context& io, asio::ssl::context& context, bool fUseTls)
        : sslStream(io, context), device(sslStream, fUseTls), iostream(device)
    {
    }
    ~AcceptedConnectionImpl() override
    {
        close();
        CleanseStreamBuffers(*iostream.rdbuf());
    }

    std::iostream& stream() override { return iostream; }
    std::string peer_address_to_string() const override { return peer.address().to_string(); }
    asio::ip::address peer_address() const override { return peer.address(); }

    void close() override
    {
        rpcConnections.Close(this, [this] {
            boost::system::error_code ec;
            sslStream.next_layer().close(ec);
        });
    }

    void arm_read_deadline() override { rpcConnections.Arm(this, nRPCReadDeadlineMillis.load()); }
    void disarm_read_deadline() override { rpcConnections.Disarm(this); }

    tcp::endpoint peer;
    SSLStream sslStream;

private:
    SSLIOStreamDevice device;
    boost::iostreams::stream<SSLIOStreamDevice> iostream;
};

void RPCListen(std::shared_ptr<tcp::acceptor> acceptor, asio::ssl::context& context, bool fUseTls);

void RPCAcceptHandler(std::shared_ptr<tcp::acceptor> acceptor, asio::ssl::context& context, bool fUseTls,
                      std::shared_ptr<AcceptedConnectionImpl> conn, const boost::system::error_code& error)
{
    // Re-armed before serving, so that another worker takes the next client.
    if (error != asio::error::operation_aborted && acceptor->is_open())
        RPCListen(acceptor, context, fUseTls);
    if (error)
        return;

    tcp::socket& socket = conn->sslStream.next_layer();
    // A long reply leaves in pieces: Nagle's rule would hold the last one
    // until the client's delayed acknowledgement of the one before.
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    rpcConnections.Add(conn.get(), socket.native_handle());
    HandleAcceptedConnection(conn.get(), fUseTls);
}

void RPCListen(std::shared_ptr<tcp::acceptor> acceptor, asio::ssl::context& context, bool fUseTls)
{
    // Owned by the handler: a loop deleted with the accept pending frees it.
    std::shared_ptr<AcceptedConnectionImpl> conn =
        std::make_shared<AcceptedConnectionImpl>(*rpc_io_service, context, fUseTls);
    AcceptedConnectionImpl* pconn = conn.get();
    acceptor->async_accept(pconn->sslStream.next_layer(), pconn->peer,
                           [acceptor, &context, fUseTls, conn](const boost::system::error_code& error) {
                               RPCAcceptHandler(acceptor, context, fUseTls, conn, error);
                           });
}

// Runs the loop until it stops. A handler's exception is logged and the
// worker goes on: one client must not end the server.
void ThreadRPCWorker(asio::io_context* io)
{
    while (true) {
        try {
            io->run();
            return;
        } catch (std::exception& e) {
            PrintExceptionContinue(&e, "ThreadRPCServer");
        } catch (boost::thread_interrupted&) {
            return;
        } catch (...) {
            PrintExceptionContinue(nullptr, "ThreadRPCServer");
        }
    }
}

// The server's own error box, and the end of the program.
void RPCStartFailed(const std::string& strMessage)
{
    uiInterface.ThreadSafeMessageBox(strMessage, "", CClientUIInterface::STYLE_ERROR);
    StartShutdown();
}

std::string SuggestedRPCPassword()
{
    unsigned char rand_pwd[32];
    GetRandBytes(rand_pwd, sizeof(rand_pwd));
    return EncodeBase58(&rand_pwd[0], &rand_pwd[0] + sizeof(rand_pwd));
}

// Opens, binds and listens and arms the first accept; an IPv6 socket is
// made IPv6-only or dual-stack by fV6Only, and a failure to set that goes
// to v6OnlyError. Anything else throws boost::system::system_error.
void ListenOn(const asio::ip::address& address, unsigned short nPort, bool fUseTls, bool fV6Only,
              boost::system::error_code& v6OnlyError)
{
    const tcp::endpoint endpoint(address, nPort);
    std::shared_ptr<tcp::acceptor> acceptor = std::make_shared<tcp::acceptor>(*rpc_io_service);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (address.is_v6())
        acceptor->set_option(asio::ip::v6_only(fV6Only), v6OnlyError);
    acceptor->bind(endpoint);
    acceptor->listen(128);
    RPCListen(acceptor, *rpc_ssl_context, fUseTls);
}

// ListenOn; a failure's text goes to strError, made from strFormat with the
// port and the error.
bool TryListenOn(const asio::ip::address& address, unsigned short nPort, bool fUseTls, bool fV6Only,
                 boost::system::error_code& v6OnlyError, const std::string& strFormat, std::string& strError)
{
    try {
        ListenOn(address, nPort, fUseTls, fV6Only, v6OnlyError);
        return true;
    } catch (const boost::system::system_error& e) {
        strError = strprintf(strFormat, (unsigned int)nPort, e.what());
        return false;
    }
}

bool IsLoopbackV4(const asio::ip::address_v4& address)
{
    return address.to_bytes()[0] == 127;
}

// Drops what the client still sends of a body we will not serve, so that
// closing with unread bytes does not reset the connection before the
// client has read our reply.
void DiscardBody(AcceptedConnection* conn, int64 nLen)
{
    if (nLen <= 0)
        return;
    conn->arm_read_deadline();
    // Not istream::ignore: after the last byte it waits for one more, which
    // a client that sent its whole request never sends, so the refusal's
    // close would come only with the read deadline.
    char buf[4096];
    int64 nLeft = std::min(nLen, (int64)MAX_SIZE);
    while (nLeft > 0) {
        const int64 nChunk = std::min(nLeft, (int64)sizeof(buf));
        if (!conn->stream().read(buf, (std::streamsize)nChunk))
            break;
        nLeft -= nChunk;
    }
}

// The reply to a batch: each element on its own, never an error status.
std::string JSONRPCExecBatch(const Array& vReq)
{
    Array ret;
    ret.reserve(vReq.size());
    for (const Value& valReq : vReq) {
        JSONRequest jreq;
        Value result;
        try {
            jreq.parse(valReq);
            result = tableRPC.execute(jreq.strMethodName, jreq.arrParams);
            ret.push_back(JSONRPCReplyObj(result, Value::null, jreq.valId));
        } catch (const Object& objError) {
            ret.push_back(JSONRPCReplyObj(Value::null, objError, jreq.valId));
        } catch (const std::exception& e) {
            ret.push_back(JSONRPCReplyObj(Value::null, JSONRPCError(RPCERR_PARSE, e.what()), jreq.valId));
        }
        result.cleanse();
        jreq.valId.cleanse();
        for (Value& param : jreq.arrParams)
            param.cleanse();
    }
    Value reply(std::move(ret));
    std::string strReply = write_string(reply, false) + "\n";
    reply.cleanse();
    return strReply;
}

} // namespace

bool ClientAllowed(const asio::ip::address& address)
{
    if (address.is_v6()) {
        const asio::ip::address_v6 address6 = address.to_v6();
        const asio::ip::address_v6::bytes_type bytes = address6.to_bytes();
        if (address6.is_v4_mapped())
            return ClientAllowed(asio::ip::make_address_v4(asio::ip::v4_mapped, address6));
        bool fZeroPrefix = std::all_of(bytes.begin(), bytes.begin() + 12, [](unsigned char c) { return c == 0; });
        if (fZeroPrefix && !address6.is_unspecified() && !address6.is_loopback()) {
            // ::a.b.c.d is no loopback address, whatever a.b.c.d is: only a
            // mask may admit it.
            const asio::ip::address_v4 address4(asio::ip::address_v4::bytes_type{{bytes[12], bytes[13], bytes[14], bytes[15]}});
            const std::string strAddress = address4.to_string();
            for (const std::string& strAllow : GetMultiArgs("-rpcallowip"))
                if (WildcardMatch(strAddress, strAllow))
                    return true;
            return false;
        }
        if (address6.is_loopback() && address6.scope_id() == 0)
            return true;
    } else if (IsLoopbackV4(address.to_v4())) {
        return true;
    }

    const std::string strAddress = address.to_string();
    for (const std::string& strAllow : GetMultiArgs("-rpcallowip"))
        if (WildcardMatch(strAddress, strAllow))
            return true;
    return false;
}

std::string RPCPlaintextWarning()
{
    if (IsArgSet("-rpcallowip") && !GetBoolArg("-rpcssl", false))
        return _("Warning: -rpcallowip is set without -rpcssl: passwords, pass phrases and private keys will cross the network unencrypted.");
    return "";
}

void HandleAcceptedConnection(AcceptedConnection* conn, bool fUseTls)
{
    if (!ClientAllowed(conn->peer_address())) {
        // Under TLS a reply would first need a handshake with the stranger.
        if (!fUseTls)
            conn->stream() << HTTPReply(403, "", false) << std::flush;
    } else {
        ServiceConnection(conn);
    }
    conn->close();
}

void ServiceConnection(AcceptedConnection* conn)
{
    bool fRun = true;
    while (fRun) {
        int nProto = 0;
        std::map<std::string, std::string> mapHeaders;
        std::string strRequest, strMethod, strURI;

        // Covers the wait for the request as well: between keep-alive
        // requests and, under TLS, the handshake.
        conn->arm_read_deadline();
        if (!ReadHTTPRequestLine(conn->stream(), nProto, strMethod, strURI))
            break;

        conn->arm_read_deadline();
        int64 nLen = 0;
        const int nStatus = ReadHTTPMessageHeaders(conn->stream(), mapHeaders, nProto, nLen);
        if (nStatus == HTTP_MALFORMED)
            break;

        // Address and credentials are checked before a byte of the body is
        // read.
        if (strURI != "/") {
            conn->stream() << HTTPReply(404, "", false) << std::flush;
            DiscardBody(conn, nLen);
            break;
        }
        if (mapHeaders.count("authorization") == 0) {
            conn->stream() << HTTPReply(401, "", false) << std::flush;
            DiscardBody(conn, nLen);
            break;
        }
        if (!HTTPAuthorized(mapHeaders)) {
            OutputDebugStringF("ThreadRPCServer incorrect password attempt from %s\n",
                               conn->peer_address_to_string().c_str());
            // Slows a guesser down where the password is short enough to
            // guess; a long one needs no delay.
            if (GetArg("-rpcpassword", "").size() < 20)
                SleepMillis(250);
            conn->stream() << HTTPReply(401, "", false) << std::flush;
            DiscardBody(conn, nLen);
            break;
        }

        fRun = mapHeaders["connection"] != "close";

        // An oversized body stays empty: it is answered as a parse error.
        if (nStatus == 200) {
            conn->arm_read_deadline();
            ReadHTTPMessageBody(conn->stream(), nLen, strRequest);
        }
        conn->disarm_read_deadline();

        JSONRequest jreq;
        Value valRequest;
        Value result;
        std::string strReply;
        std::string strHTTP;
        bool fFailed = false;
        try {
            if (!read_string(strRequest, valRequest))
                throw JSONRPCError(RPCERR_PARSE, "Parse error");

            if (valRequest.type() == obj_type) {
                jreq.parse(valRequest);
                result = tableRPC.execute(jreq.strMethodName, jreq.arrParams);
                strReply = JSONRPCReply(result, Value::null, jreq.valId);
            } else if (valRequest.type() == array_type) {
                strReply = JSONRPCExecBatch(valRequest.get_array());
            } else {
                throw JSONRPCError(RPCERR_PARSE, "Top-level object parse error");
            }
            strHTTP = HTTPReply(200, strReply, fRun);
            conn->stream() << strHTTP << std::flush;
        } catch (const Object& objError) {
            ErrorReply(conn->stream(), objError, jreq.valId);
            fFailed = true;
        } catch (const std::exception& e) {
            ErrorReply(conn->stream(), JSONRPCError(RPCERR_PARSE, e.what()), jreq.valId);
            fFailed = true;
        }
        CleanseRequest(strRequest, valRequest, jreq, result, strReply, strHTTP);
        if (fFailed)
            break;
    }
}

void StartRPCThreads()
{
    assert(rpc_io_service == nullptr);

    const std::string strUser = GetArg("-rpcuser", "");
    const std::string strPassword = GetArg("-rpcpassword", "");
    strRPCUserColonPass = strUser + ":" + strPassword;
    if (strPassword.empty() || strPassword == strUser) {
        std::string strWhatAmI = "To use quillmarkd";
        if (IsArgSet("-server"))
            strWhatAmI = strprintf(_("To use the %s option"), "\"-server\"");
        else if (IsArgSet("-daemon"))
            strWhatAmI = strprintf(_("To use the %s option"), "\"-daemon\"");
        RPCStartFailed(strprintf(
            _("%s, you must set a rpcpassword in the configuration file:\n"
              "%s\n"
              "It is recommended you use the following random password:\n"
              "rpcuser=quillmarkrpc\n"
              "rpcpassword=%s\n"
              "(you do not need to remember this password)\n"
              "The username and password MUST NOT be the same.\n"
              "If the file does not exist, create it with owner-readable-only file permissions.\n"
              "It is also recommended to set alertnotify so you are notified of problems;\n"
              "for example: alertnotify=echo %%s | mail -s \"Quillmark Alert\" admin@example.com\n"),
            strWhatAmI.c_str(), GetConfigFile().string().c_str(), SuggestedRPCPassword().c_str()));
        return;
    }

    const std::string strWarning = RPCPlaintextWarning();
    if (!strWarning.empty()) {
        OutputDebugStringF("%s\n", strWarning.c_str());
        uiInterface.ThreadSafeMessageBox(strWarning, "", CClientUIInterface::STYLE_WARNING);
    }

    rpc_io_service = new asio::io_context();
    rpc_ssl_context = new asio::ssl::context(asio::ssl::context::tls);
    ConfigureRPCTLSContext(*rpc_ssl_context);

    const bool fUseTls = GetBoolArg("-rpcssl", false);
    if (fUseTls) {
        const boost::filesystem::path pathCertFile = GetRPCTLSFile("-rpcsslcertificatechainfile", "server.cert");
        if (boost::filesystem::exists(pathCertFile))
            rpc_ssl_context->use_certificate_chain_file(pathCertFile.string());
        else
            OutputDebugStringF("ThreadRPCServer ERROR: missing server certificate file %s\n",
                               pathCertFile.string().c_str());

        const boost::filesystem::path pathPKFile = GetRPCTLSFile("-rpcsslprivatekeyfile", "server.pem");
        if (boost::filesystem::exists(pathPKFile))
            rpc_ssl_context->use_private_key_file(pathPKFile.string(), asio::ssl::context::pem);
        else
            OutputDebugStringF("ThreadRPCServer ERROR: missing server private key file %s\n",
                               pathPKFile.string().c_str());

        const std::string strCiphers = GetArg("-rpcsslciphers", "TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH");
        SSL_CTX_set_cipher_list(rpc_ssl_context->native_handle(), strCiphers.c_str());
        // A cipher list's "@SECLEVEL=0" would let TLS 1.0 and 1.1 back in.
        RequireTLS12(*rpc_ssl_context);
    }

    // Only loopback clients without "-rpcallowip": listen on nothing else.
    const bool fLoopbackOnly = !IsArgSet("-rpcallowip");
    const unsigned short nPort = GetRPCPort();
    std::string strError;

    // IPv6 first: with "-rpcallowip" one dual-stack socket on :: takes the
    // IPv4 clients too, as mapped addresses.
    boost::system::error_code v6OnlyError;
    bool fListening = TryListenOn(fLoopbackOnly ? asio::ip::address(asio::ip::address_v6::loopback())
                                                : asio::ip::address(asio::ip::address_v6::any()),
                                  nPort, fUseTls, fLoopbackOnly, v6OnlyError,
                                  _("An error occurred while setting up the RPC port %u for listening on IPv6, falling back to IPv4: %s"),
                                  strError);
    if (!fListening || fLoopbackOnly || v6OnlyError) {
        boost::system::error_code ignored;
        fListening = TryListenOn(fLoopbackOnly ? asio::ip::address(asio::ip::address_v4::loopback())
                                               : asio::ip::address(asio::ip::address_v4::any()),
                                 nPort, fUseTls, false, ignored,
                                 _("An error occurred while setting up the RPC port %u for listening on IPv4: %s"),
                                 strError) || fListening;
    }

    if (!fListening) {
        RPCStartFailed(strError);
        return;
    }

    // Below one, connections would be accepted and never served.
    const int nThreads = ClampIntArg(GetArg("-rpcthreads", (int64)4), 1, INT_MAX);
    rpcConnections.Start();
    rpc_worker_group = new boost::thread_group();
    asio::io_context* io = rpc_io_service;
    for (int i = 0; i < nThreads; i++)
        rpc_worker_group->create_thread([io] { ThreadRPCWorker(io); });
}

void StopRPCThreads()
{
    if (rpc_io_service == nullptr)
        return;

    rpc_io_service->stop();
    // Idle clients would hold their workers: their sockets are shut down.
    rpcConnections.Stopping();
    if (rpc_worker_group != nullptr)
        rpc_worker_group->join_all();
    delete rpc_worker_group;
    rpc_worker_group = nullptr;

    // Deleting the loop abandons the pending accepts, which frees their
    // connections and closes the listening sockets; the connections hold
    // TLS objects of the context, which goes after them.
    delete rpc_io_service;
    rpc_io_service = nullptr;
    delete rpc_ssl_context;
    rpc_ssl_context = nullptr;
    rpcConnections.Stop();
}
