#ifndef QUILLMARK_SUPPORT_VERSION_H
#define QUILLMARK_SUPPORT_VERSION_H

#include <string>

// Versions the peer protocol, network streams and hashing streams.
static const int NET_PROTOCOL_VERSION = 70002;
// Versions disk streams and wallet records (0.8.7.5).
static const int CLIENT_VERSION_NUMBER = 80705;

extern const std::string CLIENT_NAME;
extern const std::string CLIENT_BUILD;
extern const std::string CLIENT_DATE;

#endif
