// The process-wide request to shut down, which any thread or a signal
// handler may raise and the front end polls.
#ifndef QUILLMARK_SUPPORT_SHUTDOWN_H
#define QUILLMARK_SUPPORT_SHUTDOWN_H

#include <atomic>

// Set by StartShutdown and by the SIGTERM/SIGINT handler, polled by the
// front end; a signal handler writes it, so it is a lock-free atomic.
extern std::atomic<bool> fRequestShutdown;

void StartShutdown();
bool ShutdownRequested();

#endif
