/*
 * Moves RPC bytes over a socket, with or without TLS, and settles the port, file paths and lowest
 * TLS version for client and server alike. connect opens the client's socket; read and write first
 * finish a handshake that is still due, then use the TLS stream or the socket below it. They share
 * fHandshakePending: whichever comes first clears it, so the handshake is tried once.
 */
#include "rpc/transport.h"

#include "support/util.h"

#include <openssl/ssl.h>

#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

void RequireTLS12(asio::ssl::context& context)
{
    SSL_CTX* ctx = context.native_handle();
    // 0 means the lowest version the library knows.
    const long nMin = SSL_CTX_get_min_proto_version(ctx);
    if (nMin == 0 || nMin < TLS1_2_VERSION)
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
}

void ConfigureRPCTLSContext(asio::ssl::context& context)
{
    context.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_compression);
    RequireTLS12(context);
}

int GetDefaultRPCPort()
{
    return GetBoolArg("-testnet", false) ? 12332 : 2332;
}

unsigned short GetRPCPort()
{
    return (unsigned short)GetArg("-rpcport", (int64)GetDefaultRPCPort());
}

boost::filesystem::path GetRPCTLSFile(const std::string& strArg, const std::string& strDefault)
{
    boost::filesystem::path path(GetArg(strArg, strDefault));
    if (!path.is_absolute())
        path = GetDataDir() / path;
    return path;
}

SSLIOStreamDevice::SSLIOStreamDevice(SSLStream& streamIn, bool fUseTlsIn)
    : fHandshakePending(fUseTlsIn), fUseTls(fUseTlsIn), stream(streamIn)
{
}

void SSLIOStreamDevice::handshake(asio::ssl::stream_base::handshake_type role)
{
    if (!fHandshakePending)
        return;
    // Cleared before the attempt, so a handshake that throws is not repeated by a later call.
    fHandshakePending = false;
    stream.handshake(role);
}

std::streamsize SSLIOStreamDevice::read(char* s, std::streamsize n)
{
    boost::system::error_code ec;
    if (fHandshakePending) {
        fHandshakePending = false;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec)
            return -1;
    }
    std::size_t nRead = fUseTls ? stream.read_some(asio::buffer(s, (std::size_t)n), ec)
                                : stream.next_layer().read_some(asio::buffer(s, (std::size_t)n), ec);
    // Bytes that arrived along with an error are still delivered; a lasting error then shows on
    // the next read.
    if (ec && nRead == 0)
        return -1;
    return (std::streamsize)nRead;
}

std::streamsize SSLIOStreamDevice::write(const char* s, std::streamsize n)
{
    // Does nothing on a server that has already read a request, since that read did the handshake.
    handshake(asio::ssl::stream_base::client);
    if (fUseTls)
        return (std::streamsize)asio::write(stream, asio::buffer(s, (std::size_t)n));
    return (std::streamsize)asio::write(stream.next_layer(), asio::buffer(s, (std::size_t)n));
}

bool SSLIOStreamDevice::connect(const std::string& server, const std::string& port)
{
    tcp::resolver resolver(stream.get_executor());
    tcp::resolver::results_type endpoints = resolver.resolve(server, port);
    for (const tcp::resolver::results_type::value_type& entry : endpoints) {
        boost::system::error_code ec;
        // Drops the socket of a failed attempt; connect then opens a new one to suit the next
        // endpoint, IPv4 or IPv6.
        stream.lowest_layer().close(ec);
        stream.lowest_layer().connect(entry.endpoint(), ec);
        if (!ec)
            return true;
    }
    return false;
}
