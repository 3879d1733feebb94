/*
 * Runs one RPC command from a command line. CommandLineRPC drops the leading options, has the
 * remaining words converted to JSON and passes them to CallRPC, which opens one connection, posts
 * the request and returns the parsed reply. Failures in the helpers and in CallRPC travel as
 * exceptions, which CommandLineRPC turns into text and an exit code. With TLS the order matters:
 * the certificate is pinned before the stream is built, because an SSL object takes its verify
 * mode from the context at creation, and the handshake precedes the request.
 */
#include "rpc/client.h"

#include "rpc/convert.h"
#include "rpc/http.h"
#include "rpc/protocol.h"
#include "rpc/transport.h"
#include "support/util.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/io_context.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/thread/exceptions.hpp>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace asio = boost::asio;
using namespace json_spirit;

namespace {

std::runtime_error VerificationFailed(const std::string& strReason)
{
    return std::runtime_error(strprintf("server certificate verification failed: %s", strReason.c_str()));
}

// The first reason the TLS library queued, and the queue emptied.
std::string TLSErrorReason()
{
    // Stays as the answer when the queue is empty or no entry has a text.
    std::string strReason = "unknown error";
    bool fFound = false;
    // Each call removes the oldest entry, so the loop runs on after a reason is found; entries
    // left behind would be blamed on a later TLS call.
    while (unsigned long nError = ERR_get_error()) {
        if (fFound)
            continue;
        // A system error carries errno as its reason and has no text of its
        // own.
        const char* pszReason = ERR_SYSTEM_ERROR(nError) ? strerror(ERR_GET_REASON(nError))
                                                         : ERR_reason_error_string(nError);
        if (pszReason != nullptr) {
            strReason = pszReason;
            fFound = true;
        }
    }
    return strReason;
}

// Trusts the server's certificate file and nothing else; any certificate of
// it may anchor the chain, so a leaf pins as well as a root.
void PinServerCertificate(asio::ssl::context& context)
{
    const boost::filesystem::path pathCert = GetRPCTLSFile("-rpcsslcertificatechainfile", "server.cert");
    SSL_CTX* ctx = context.native_handle();
    // Drops errors queued earlier on this thread, so that the reason reported below comes from
    // this load.
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(ctx, pathCert.string().c_str(), nullptr) != 1)
        throw VerificationFailed(TLSErrorReason());
    // Without this flag OpenSSL wants the chain to end in a self-signed certificate, and a pinned
    // leaf issued by some authority would be refused.
    X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    context.set_verify_mode(asio::ssl::verify_peer);
}

} // namespace

Object CallRPC(const std::string& strMethod, const Array& params)
{
    const std::string strUser = GetArg("-rpcuser", "");
    const std::string strPassword = GetArg("-rpcpassword", "");
    // Only both being empty is refused; a password alone is sent with an empty user name.
    if (strUser.empty() && strPassword.empty())
        throw std::runtime_error(strprintf(
            _("You must set rpcpassword=<password> in the configuration file:\n%s\n"
              "If the file does not exist, create it with owner-readable-only file permissions."),
            GetConfigFile().string().c_str()));

    const bool fUseTls = GetBoolArg("-rpcssl", false);
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls);
    // The stream takes a context even for plain HTTP, so this runs either way; only the pinning
    // depends on -rpcssl.
    ConfigureRPCTLSContext(context);
    if (fUseTls)
        PinServerCertificate(context);
    SSLStream sslStream(io, context);
    SSLIOStreamDevice d(sslStream, fUseTls);
    if (!d.connect(GetArg("-rpcconnect", "127.0.0.1"), std::to_string(GetRPCPort())))
        throw std::runtime_error("couldn't connect to server");

    // Before a byte of the request, so that a server that is not the one
    // pinned never sees the credentials.
    if (fUseTls) {
        try {
            d.handshake(asio::ssl::stream_base::client);
        } catch (const boost::system::system_error& e) {
            // Separates a refused certificate, which has its own reason text, from any other
            // handshake failure, for which the exception's text is used.
            const long nVerify = SSL_get_verify_result(sslStream.native_handle());
            if (nVerify != X509_V_OK)
                throw VerificationFailed(X509_verify_cert_error_string(nVerify));
            throw std::runtime_error(e.what());
        }
    }
    boost::iostreams::stream<SSLIOStreamDevice> stream(d);

    std::map<std::string, std::string> mapRequestHeaders;
    mapRequestHeaders["Authorization"] = "Basic " + EncodeBase64(strUser + ":" + strPassword);
    // The stream buffers its output; without the flush the request could stay here while the read
    // below waits for an answer.
    stream << HTTPPost(JSONRPCRequest(strMethod, params, 1), mapRequestHeaders) << std::flush;

    int nProto = 0;
    const int nStatus = ReadHTTPStatus(stream, nProto);
    std::map<std::string, std::string> mapHeaders;
    std::string strReply;
    ReadHTTPMessage(stream, mapHeaders, strReply, nProto);

    if (nStatus == 401)
        throw std::runtime_error("incorrect rpcuser or rpcpassword (authorization failed)");
    // 400, 404 and 500 carry JSON-RPC error replies.
    if (nStatus >= 400 && nStatus != 400 && nStatus != 404 && nStatus != 500)
        throw std::runtime_error(strprintf("server returned HTTP error %d", nStatus));
    if (strReply.empty())
        throw std::runtime_error("no response from server");

    Value valReply;
    if (!read_string(strReply, valReply))
        throw std::runtime_error("couldn't parse reply from server");
    // A reply that is valid JSON but no object makes get_obj throw, so it ends as a client failure
    // too.
    const Object& reply = valReply.get_obj();
    if (reply.empty())
        throw std::runtime_error("expected reply to have result, error and id properties");
    return reply;
}

int CommandLineRPC(int argc, char* argv[])
{
    std::string strPrint;
    int nRet = 0;
    try {
        // Stops at the first word without a dash, so a negative number after the command survives:
        // "-rpcssl getblockhash -1" leaves the command getblockhash with the parameter "-1".
        while (argc > 1 && argv[1][0] == '-') {
            argc--;
            argv++;
        }
        if (argc < 2)
            throw std::runtime_error("too few parameters");
        const std::string strMethod = argv[1];
        // With no parameters argc is 2 here, both ends are the same address and the vector is
        // empty.
        const std::vector<std::string> vstrParams(&argv[2], &argv[argc]);
        const Array params = RPCConvertValues(strMethod, vstrParams);

        const Object reply = CallRPC(strMethod, params);
        const Value& result = find_value(reply, "result");
        const Value& error = find_value(reply, "error");
        // The error is tested before the result, so a reply carrying both counts as failed. An
        // error that is no object, or has no integer code, throws below and gives
        // RPC_CLIENT_FAILURE instead.
        if (!error.is_null()) {
            strPrint = "error: " + write_string(error, false);
            // Unsigned: no signed type holds the absolute value of its
            // lowest number. Code 0 must not read as success.
            const int64 nCode = find_value(error.get_obj(), "code").get_int64();
            const uint64 nAbs = nCode < 0 ? (uint64)0 - (uint64)nCode : (uint64)nCode;
            // Code -5 returns 5, code 0 returns 1, and anything above INT_MAX is cut to INT_MAX.
            nRet = nAbs == 0 ? 1 : nAbs > (uint64)INT_MAX ? INT_MAX : (int)nAbs;
        } else if (result.is_null()) {
            strPrint = "";
        } else if (result.type() == str_type) {
            strPrint = result.get_str();
        } else {
            strPrint = write_string(result, true);
        }
    } catch (const boost::thread_interrupted&) {
        // Must precede the catch-all, which would otherwise swallow it: boost's interruption type
        // does not derive from std::exception.
        throw;
    } catch (const std::exception& e) {
        strPrint = std::string("error: ") + e.what();
        nRet = RPC_CLIENT_FAILURE;
    } catch (...) {
        PrintException(nullptr, "CommandLineRPC()");
    }

    // A null result or an empty string prints nothing at all, not even a newline.
    if (!strPrint.empty())
        fprintf(nRet == 0 ? stdout : stderr, "%s\n", strPrint.c_str());
    return nRet;
}
