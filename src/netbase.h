// Network addresses.
#ifndef QUILLMARK_NETBASE_H
#define QUILLMARK_NETBASE_H

#include <cstring>

// A host address without port, always held in its 16-byte IPv6 form
// (IPv4 addresses mapped into it), in network byte order.
class CNetAddr
{
protected:
    unsigned char ip[16];

public:
    CNetAddr() { std::memset(ip, 0, sizeof(ip)); }

    // Takes the 16 bytes of the IPv6 form as they are.
    void SetRaw(const unsigned char* pch16) { std::memcpy(ip, pch16, sizeof(ip)); }

    friend bool operator==(const CNetAddr& a, const CNetAddr& b) { return std::memcmp(a.ip, b.ip, sizeof(a.ip)) == 0; }
    friend bool operator!=(const CNetAddr& a, const CNetAddr& b) { return !(a == b); }
    friend bool operator<(const CNetAddr& a, const CNetAddr& b) { return std::memcmp(a.ip, b.ip, sizeof(a.ip)) < 0; }
};

#endif
