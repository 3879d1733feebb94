// The JSON-RPC server: HTTP/1.1 with keep-alive over TCP or TLS on the RPC
// port, the client address filter, and the request loop that hands each
// call or batch to the dispatcher.
//
// Threads: "-rpcthreads" workers run rpc_io_service; the one that completes
// an accept re-arms it and then serves that connection synchronously to its
// end. One more thread runs the read deadlines of every open connection:
// the workers' loop cannot, since every worker may be blocked in a read.
//
// Ownership: StartRPCThreads creates rpc_io_service, rpc_ssl_context and
// rpc_worker_group and StopRPCThreads deletes them, on the thread that
// starts and stops the node. A connection belongs to its pending accept,
// then to the worker that serves it. The registry's mutex guards its
// entries and every close of a registered socket; nothing is locked
// inside it.
#ifndef QUILLMARK_RPC_SERVER_H
#define QUILLMARK_RPC_SERVER_H

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace boost {
class thread_group;
namespace asio {
class io_context;
namespace ssl {
class context;
}
} // namespace asio
} // namespace boost

// How long a connection may take over its handshake, a request line, its
// headers, its body, or the wait for its next request.
static const int RPC_READ_DEADLINE_SECONDS = 30;
// The deadline in force; only the tests' driver shortens it, before start.
extern std::atomic<int> nRPCReadDeadlineMillis;

extern boost::asio::io_context* rpc_io_service;
extern boost::asio::ssl::context* rpc_ssl_context;
extern boost::thread_group* rpc_worker_group;

// One accepted client.
class AcceptedConnection
{
public:
    virtual ~AcceptedConnection() {}
    virtual std::iostream& stream() = 0;
    // Without the port; an IPv6 address with a scope has "%" and the scope.
    virtual std::string peer_address_to_string() const = 0;
    virtual void close() = 0;
    virtual boost::asio::ip::address peer_address() const = 0;
    // (Re)starts the read deadline, or lifts it while a command runs.
    virtual void arm_read_deadline() {}
    virtual void disarm_read_deadline() {}
};

// The sockets of the open connections and their read deadlines. A passed
// deadline shuts its socket down (never closes it: the worker owns the
// descriptor), which makes the blocked read fail. Closing goes through
// Close, under the same mutex as the timer, so that no timer shuts down a
// descriptor that was closed and handed out again.
class CRPCConnectionRegistry
{
public:
    CRPCConnectionRegistry();
    ~CRPCConnectionRegistry();

    // The timer thread; Start also ends a previous Stopping.
    void Start();
    void Stop();

    void Add(const void* key, int fd);
    void Arm(const void* key, int nMillis);
    void Disarm(const void* key);
    // Forgets the entry and runs fnClose (which closes the socket) under the
    // lock; for a key never added only fnClose runs.
    void Close(const void* key, const std::function<void()>& fnClose);
    // The server stops: a connection waiting in a read is shut down at once,
    // one that runs a command is shut for reading, so that its reply still
    // goes out, and gets its deadline for that; every later Add or Arm
    // shuts down at once.
    void Stopping();

private:
    typedef std::chrono::steady_clock Clock;
    struct Entry {
        int fd;
        bool fArmed;
        Clock::time_point deadline;
    };

    void ThreadDeadlines();

    std::mutex mutex;
    std::condition_variable cond;
    std::map<const void*, Entry> mapEntries;
    // When the timer thread wakes next; max() while it waits for an Arm.
    Clock::time_point nextWake;
    bool fStopping;
    bool fStopTimer;
    std::thread threadTimer;
};

// Configures and starts the server. A password missing or equal to the
// user name, or no port to listen on, shows an error, requests shutdown and
// returns; a TLS file that exists but does not load throws.
void StartRPCThreads();
// Stops the loop, shuts down every open connection, joins the workers and
// frees the server; nothing when it does not run.
void StopRPCThreads();

// Loopback clients always; others when their address matches a
// "-rpcallowip" mask. An IPv4-mapped or IPv4-compatible address is judged
// as its IPv4 address, a compatible one against the masks only.
bool ClientAllowed(const boost::asio::ip::address& address);

// The warning StartRPCThreads shows before it listens, or "" for none.
std::string RPCPlaintextWarning();

// The filter, then the request loop; closes the connection (the caller
// deletes it). A refused client gets 403 over plain TCP, nothing under TLS.
void HandleAcceptedConnection(AcceptedConnection* conn, bool fUseTls);
// The request loop of one connection.
void ServiceConnection(AcceptedConnection* conn);

#endif
