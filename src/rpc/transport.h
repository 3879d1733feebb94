// The byte stream of one RPC connection, TLS or plain TCP, for the server's
// workers and the command-line client, and what both sides' TLS contexts
// share.
//
// The device is used by one thread at a time: the worker that serves the
// connection, or the client. It holds a reference to the TLS stream, whose
// owner keeps it alive as long as the device.
#ifndef QUILLMARK_RPC_TRANSPORT_H
#define QUILLMARK_RPC_TRANSPORT_H

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/iostreams/concepts.hpp>

#include <ios>
#include <string>

typedef boost::asio::ssl::stream<boost::asio::ip::tcp::socket> SSLStream;

// The highest protocol version both sides support, never below TLS 1.2
// whatever the system configuration or a cipher list's security level
// would allow, without compression and without SSL 2.
void ConfigureRPCTLSContext(boost::asio::ssl::context& context);
// Raises the context's minimum protocol version to TLS 1.2 where it is
// lower; called again after anything that configures the context.
void RequireTLS12(boost::asio::ssl::context& context);

// "-rpcport", default 2332, or 12332 on the test network.
int GetDefaultRPCPort();
// The port as both sides read "-rpcport": an integer cut to 16 bits.
unsigned short GetRPCPort();

// A TLS file option's path: a relative one is taken in the network's data
// directory.
boost::filesystem::path GetRPCTLSFile(const std::string& strArg, const std::string& strDefault);

// A bidirectional device for boost's stream library over the TLS stream:
// bytes pass through TLS when fUseTls, else straight through the TCP
// socket under it. The handshake is lazy: the first read performs the
// server's, the first write the client's, unless handshake() ran first.
class SSLIOStreamDevice : public boost::iostreams::device<boost::iostreams::bidirectional>
{
public:
    SSLIOStreamDevice(SSLStream& streamIn, bool fUseTlsIn);

    // The pending handshake in this role, now; throws
    // boost::system::system_error when it fails. Nothing when none is due.
    void handshake(boost::asio::ssl::stream_base::handshake_type role);
    // Whatever is available, up to n bytes; -1 at the end of the stream and
    // after any failure (the stream library then fails the read).
    std::streamsize read(char* s, std::streamsize n);
    // All n bytes, or boost::system::system_error.
    std::streamsize write(const char* s, std::streamsize n);
    // Client side: resolves the name and port (a failed resolution throws)
    // and connects to the first endpoint that answers; false when none did.
    bool connect(const std::string& server, const std::string& port);

private:
    bool fHandshakePending;
    bool fUseTls;
    SSLStream& stream;
};

#endif
