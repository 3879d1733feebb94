// The command-line client: one command, given as words, sent to a running
// server over HTTP or TLS, and its result printed. Options: "-rpcconnect",
// "-rpcport", "-rpcuser", "-rpcpassword", "-rpcssl" and, with TLS, the
// server's own "-rpcsslcertificatechainfile", which alone is trusted: it
// pins the server, so no host name is checked.
#ifndef QUILLMARK_RPC_CLIENT_H
#define QUILLMARK_RPC_CLIENT_H

#include "rpc/json.h"

#include <string>

// The exit code of every failure that is not a JSON-RPC error reply.
static const int RPC_CLIENT_FAILURE = 87;

// Sends the call with id 1 and returns the reply object; a failure is a
// std::runtime_error with the client's text.
json_spirit::Object CallRPC(const std::string& strMethod, const json_spirit::Array& params);

// Skips the leading options, converts the command's words and calls it.
// Prints the result (raw when a string, else pretty) to standard output and
// returns 0, or prints "error: " and the error to standard error and returns
// the error code's absolute value (at least 1, at most INT_MAX), or
// RPC_CLIENT_FAILURE for a failure.
int CommandLineRPC(int argc, char* argv[]);

#endif
