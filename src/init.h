// Node start-up and shutdown.
#ifndef QUILLMARK_INIT_H
#define QUILLMARK_INIT_H

#include <atomic>

// Set by StartShutdown and by the SIGTERM/SIGINT handler, polled by the
// front end; a signal handler writes it, so it is a lock-free atomic.
extern std::atomic<bool> fRequestShutdown;

// Serve light clients through bloom filters ("-bloomfilters").
extern bool fBloomFilters;
// The node accepts no inbound connections ("-listen" off).
extern bool fNoListen;

void StartShutdown();
bool ShutdownRequested();
void HandleSIGTERM(int);
void HandleSIGHUP(int);

#endif
