// Byte-level serialization: primitive encodings, record fields and the
// stream types that carry them (memory, file, buffered block file).
#ifndef QUILLMARK_SUPPORT_SERIALIZE_H
#define QUILLMARK_SUPPORT_SERIALIZE_H

#include "support/allocators.h"
#include "support/compat.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <ios>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Converts values to a compact byte form and back through free functions GetSerializeSize,
// Serialize and Unserialize, chosen by overload. Containers write a compact count and then their
// elements, and a record lists its fields once in a macro that yields all three operations.
// Whatever the nesting, the bytes end up in the stream's read or write, so a type works with any
// stream that has those two. Memory, stdio and ring-buffered streams share a state word, an
// exception mask, and the type and version that are handed down to records. Reading must repeat
// the order and conditions of writing, because the bytes carry no field names or tags.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "integers are written in host byte order, which must be little-endian");

// The largest count or length a reader accepts.
static const unsigned int MAX_SIZE = 0x02000000;

// Stream type flags: a record may add or leave out fields by context.
enum {
    // The flags are separate bits, so a context can combine them and a record tests one with &.
    // Containers hand nType on unchanged to their elements, while the primitive encodings ignore
    // it.
    STREAM_NETWORK = (1 << 0),
    STREAM_DISK = (1 << 1),
    STREAM_HASH = (1 << 2),
};

// Thrown by every stream failure. libstdc++ appends ": iostream error" to
// the text of a plain std::ios_base::failure; callers match on our exact
// texts, so what() returns them unchanged.
class StreamFailure : public std::ios_base::failure
{
public:
    // The text is held twice, once in the base class and once here, so that what() can return the
    // unaltered copy. Handlers written for std::ios_base::failure still catch this type.
    explicit StreamFailure(const std::string& str) : std::ios_base::failure(str), strMessage(str) {}
    const char* what() const noexcept override { return strMessage.c_str(); }

private:
    std::string strMessage;
};

//
// Primitive types: fixed width, little-endian.
//
#define QM_SERIALIZE_PLAIN(T)                                                            \
    inline unsigned int GetSerializeSize(T, int, int) { return sizeof(T); }              \
    template <typename Stream>                                                           \
    inline void Serialize(Stream& s, T a, int, int) { s.write((const char*)&a, sizeof(a)); } \
    template <typename Stream>                                                           \
    inline void Unserialize(Stream& s, T& a, int, int) { s.read((char*)&a, sizeof(a)); }

// The list names distinct C++ types rather than widths: char, signed char and unsigned char are
// three types, and long differs from long long even where both have 64 bits. A type left out, such
// as float or an enum, matches the generic record template exactly and fails to compile there,
// because it has no Serialize member. It is not quietly converted to an integer.
QM_SERIALIZE_PLAIN(char)
QM_SERIALIZE_PLAIN(signed char)
QM_SERIALIZE_PLAIN(unsigned char)
QM_SERIALIZE_PLAIN(short)
QM_SERIALIZE_PLAIN(unsigned short)
QM_SERIALIZE_PLAIN(int)
QM_SERIALIZE_PLAIN(unsigned int)
QM_SERIALIZE_PLAIN(long)
QM_SERIALIZE_PLAIN(unsigned long)
QM_SERIALIZE_PLAIN(long long)
QM_SERIALIZE_PLAIN(unsigned long long)

#undef QM_SERIALIZE_PLAIN

inline unsigned int GetSerializeSize(bool, int, int) { return 1; }
template <typename Stream>
inline void Serialize(Stream& s, bool a, int, int)
{
    // A bool takes one byte, 0 or 1, so the encoding does not depend on sizeof(bool).
    char f = a ? 1 : 0;
    s.write(&f, 1);
}
template <typename Stream>
inline void Unserialize(Stream& s, bool& a, int, int)
{
    // The byte goes through a char because storing a value other than 0 or 1 directly in a bool
    // would be undefined. Any nonzero byte reads as true.
    char f;
    s.read(&f, 1);
    a = (f != 0);
}

//
// Compact size: 1, 3, 5 or 9 bytes.
//
inline unsigned int GetSizeOfCompactSize(uint64 nSize)
{
    // These thresholds must match WriteCompactSize, or a computed size would differ from the bytes
    // written. One-byte values stop at 252 because 253, 254 and 255 are the markers for the longer
    // forms.
    if (nSize < 253)
        return 1;
    if (nSize <= 0xffffu)
        return 3;
    if (nSize <= 0xffffffffu)
        return 5;
    return 9;
}

template <typename Stream>
void WriteCompactSize(Stream& os, uint64 nSize)
{
    // Nine bytes hold the longest form, one marker and eight value bytes. The whole encoding is
    // built here and goes out in a single write. For example, 252 becomes FC, 253 becomes FD FD
    // 00, and 515 (0x0203) becomes FD 03 02.
    unsigned char buf[9];
    unsigned int nLen;
    if (nSize < 253) {
        buf[0] = (unsigned char)nSize;
        nLen = 1;
    } else if (nSize <= 0xffffu) {
        buf[0] = 253;
        uint16_t n = (uint16_t)nSize;
        // memcpy is used because buf + 1 need not be aligned for the integer. It copies host byte
        // order, which the assertion at the top has fixed as little-endian.
        std::memcpy(buf + 1, &n, 2);
        nLen = 3;
    } else if (nSize <= 0xffffffffu) {
        buf[0] = 254;
        uint32_t n = (uint32_t)nSize;
        std::memcpy(buf + 1, &n, 4);
        nLen = 5;
    } else {
        buf[0] = 255;
        std::memcpy(buf + 1, &nSize, 8);
        nLen = 9;
    }
    os.write((const char*)buf, nLen);
}

template <typename Stream>
uint64 ReadCompactSize(Stream& is)
{
    // The first byte is either the value itself or a marker for how many more bytes follow. FD 03
    // 02 reads the marker 253, then two bytes giving 0x0203, which is 515.
    unsigned char chSize;
    is.read((char*)&chSize, 1);
    uint64 nSizeRet;
    if (chSize < 253) {
        nSizeRet = chSize;
    } else if (chSize == 253) {
        uint16_t n;
        is.read((char*)&n, 2);
        nSizeRet = n;
    } else if (chSize == 254) {
        uint32_t n;
        is.read((char*)&n, 4);
        nSizeRet = n;
    } else {
        uint64 n;
        is.read((char*)&n, 8);
        nSizeRet = n;
    }
    // The check covers all four forms and runs before a caller can allocate anything. It also
    // makes the callers' casts to unsigned int lossless, since an accepted result is at most
    // 0x02000000, or 33554432. Exactly that value passes.
    if (nSizeRet > (uint64)MAX_SIZE)
        throw StreamFailure("ReadCompactSize() : size too large");
    return nSizeRet;
}

//
// VarInt: big-endian base-128 where each continuation adds one, so that
// every value has exactly one encoding. The arithmetic runs on the unsigned
// type of the same width: hostile input then wraps instead of overflowing a
// signed value.
//
template <typename I>
inline unsigned int GetSizeOfVarInt(I n)
{
    static_assert(std::is_integral<I>::value, "VarInt needs an integer");
    // The loop mirrors WriteVarInt, including the subtraction of one, so both give the same
    // length. 127 takes one byte, 128 takes two, and 16512 is the first value that takes three:
    // 16512 >> 7 is 129, less one is 128, which is still above 0x7F.
    typename std::make_unsigned<I>::type v = n;
    unsigned int nRet = 1;
    while (v > 0x7F) {
        v = (v >> 7) - 1;
        nRet++;
    }
    return nRet;
}

template <typename Stream, typename I>
void WriteVarInt(Stream& os, I n)
{
    static_assert(std::is_integral<I>::value, "VarInt needs an integer");
    typedef typename std::make_unsigned<I>::type U;
    U v = n;
    // One byte is reserved per started group of seven bits: 10 bytes for a 64-bit type, 5 for a
    // 32-bit one. A negative value is converted to unsigned first, so an int of -1 uses all 5.
    unsigned char tmp[(sizeof(U) * 8 + 6) / 7];
    int len = 0;
    // Groups are produced from the lowest up, so tmp holds the encoding backwards. tmp[0] gets no
    // continuation bit because it will be the last byte out. For 300, tmp[0] is 300 & 0x7F = 0x2C,
    // v becomes (300 >> 7) - 1 = 1, and tmp[1] is 0x81.
    tmp[0] = v & 0x7F;
    while (v > 0x7F) {
        v = (v >> 7) - 1;
        tmp[++len] = (v & 0x7F) | 0x80;
    }
    unsigned char out[sizeof(tmp)];
    // Reversing puts the most significant group first, so 300 leaves as 81 2C. The reader can then
    // build the value by shifting left as the bytes arrive.
    for (int i = 0; i <= len; i++)
        out[i] = tmp[len - i];
    os.write((const char*)out, len + 1);
}

template <typename I, typename Stream>
I ReadVarInt(Stream& is)
{
    static_assert(std::is_integral<I>::value, "VarInt needs an integer");
    typedef typename std::make_unsigned<I>::type U;
    U n = 0;
    while (true) {
        unsigned char chData;
        is.read((char*)&chData, 1);
        // The increment after a continuation byte undoes the writer's subtraction. For 81 2C, the
        // first byte gives n = 1, raised to 2, and the second gives (2 << 7) | 0x2C = 300. The
        // loop ends at a byte without the high bit or when the stream throws; the number of bytes
        // is not counted. The cast to U cuts off bits promoted beyond the width of a narrow type.
        n = (U)(n << 7) | (chData & 0x7F);
        if (chData & 0x80)
            n++;
        else
            return (I)n;
    }
}

// Serializes the referenced integer as a VarInt: READWRITE(VARINT(nHeight)).
template <typename I>
class CVarInt
{
    typedef typename std::remove_const<I>::type Plain;
    // The wrapper refers to the caller's integer, which must outlive it. This is how Unserialize
    // puts the decoded value into the original field.
    I& n;

public:
    explicit CVarInt(I& nIn) : n(nIn) {}

    unsigned int GetSerializeSize(int, int) const { return GetSizeOfVarInt<Plain>(n); }

    template <typename Stream>
    void Serialize(Stream& s, int, int) const
    {
        WriteVarInt<Stream, Plain>(s, n);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int, int)
    {
        n = ReadVarInt<Plain>(s);
    }
};

// The parameter is a non-const reference, so a plain temporary such as nHeight + 1 does not bind.
// A computed value needs a named variable first.
template <typename I>
inline CVarInt<I> WrapVarInt(I& n)
{
    return CVarInt<I>(n);
}

#define VARINT(obj) WrapVarInt(obj)

// A fixed range of bytes inside an object, written as exactly those bytes
// and read back into the same place: READWRITE(FLATDATA(pchMessageStart)).
class CFlatData
{
    // The wrapper owns nothing and the object must outlive it. The pointers are non-const so that
    // one class can both write and read; its const Serialize only reads through them.
    char* pbegin;
    char* pend;

public:
    CFlatData(void* pbeginIn, void* pendIn) : pbegin((char*)pbeginIn), pend((char*)pendIn) {}

    char* begin() { return pbegin; }
    const char* begin() const { return pbegin; }
    char* end() { return pend; }
    const char* end() const { return pend; }

    unsigned int GetSerializeSize(int, int) const { return (unsigned int)(pend - pbegin); }

    template <typename Stream>
    void Serialize(Stream& s, int, int) const
    {
        s.write(pbegin, pend - pbegin);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int, int)
    {
        s.read(pbegin, pend - pbegin);
    }
};

// The range is sizeof(obj) bytes, with no length in front. The argument must therefore be an array
// or an object whose own bytes are its content; a pointer would contribute its address instead of
// what it points to. Casting the address to char* also drops const.
#define FLATDATA(obj) CFlatData((char*)&(obj), (char*)&(obj) + sizeof(obj))

//
// Containers. All are declared before any is defined, so that nested
// containers find each other.
//
namespace serialize_detail {
// Marks the element types whose vectors can be moved with one bulk read or write. The bytes are
// the same as element by element, since a one-byte primitive is encoded as itself.
template <typename T>
struct is_byte : std::integral_constant<bool, std::is_same<T, char>::value ||
                                                  std::is_same<T, signed char>::value ||
                                                  std::is_same<T, unsigned char>::value> {
};
} // namespace serialize_detail

// Without these declarations a nested type made up of standard types alone, such as a vector of
// maps of strings, would fail. At instantiation, argument-dependent lookup searches the namespaces
// of the arguments, here std, and would not find functions in the global namespace. A new
// container type needs its three declarations here as well.
template <typename A>
unsigned int GetSerializeSize(const std::basic_string<char, std::char_traits<char>, A>& str, int, int);
template <typename Stream, typename A>
void Serialize(Stream& os, const std::basic_string<char, std::char_traits<char>, A>& str, int, int);
template <typename Stream, typename A>
void Unserialize(Stream& is, std::basic_string<char, std::char_traits<char>, A>& str, int, int);

template <typename T, typename A>
unsigned int GetSerializeSize(const std::vector<T, A>& v, int nType, int nVersion);
template <typename Stream, typename T, typename A>
void Serialize(Stream& os, const std::vector<T, A>& v, int nType, int nVersion);
template <typename Stream, typename T, typename A>
void Unserialize(Stream& is, std::vector<T, A>& v, int nType, int nVersion);

template <typename K, typename T>
unsigned int GetSerializeSize(const std::pair<K, T>& item, int nType, int nVersion);
template <typename Stream, typename K, typename T>
void Serialize(Stream& os, const std::pair<K, T>& item, int nType, int nVersion);
template <typename Stream, typename K, typename T>
void Unserialize(Stream& is, std::pair<K, T>& item, int nType, int nVersion);

template <typename T0, typename T1, typename T2>
unsigned int GetSerializeSize(const std::tuple<T0, T1, T2>& item, int nType, int nVersion);
template <typename Stream, typename T0, typename T1, typename T2>
void Serialize(Stream& os, const std::tuple<T0, T1, T2>& item, int nType, int nVersion);
template <typename Stream, typename T0, typename T1, typename T2>
void Unserialize(Stream& is, std::tuple<T0, T1, T2>& item, int nType, int nVersion);

template <typename K, typename T, typename Pred, typename A>
unsigned int GetSerializeSize(const std::map<K, T, Pred, A>& m, int nType, int nVersion);
template <typename Stream, typename K, typename T, typename Pred, typename A>
void Serialize(Stream& os, const std::map<K, T, Pred, A>& m, int nType, int nVersion);
template <typename Stream, typename K, typename T, typename Pred, typename A>
void Unserialize(Stream& is, std::map<K, T, Pred, A>& m, int nType, int nVersion);

template <typename K, typename Pred, typename A>
unsigned int GetSerializeSize(const std::set<K, Pred, A>& m, int nType, int nVersion);
template <typename Stream, typename K, typename Pred, typename A>
void Serialize(Stream& os, const std::set<K, Pred, A>& m, int nType, int nVersion);
template <typename Stream, typename K, typename Pred, typename A>
void Unserialize(Stream& is, std::set<K, Pred, A>& m, int nType, int nVersion);

//
// Any other type is a record with its own members.
//
template <typename T>
inline unsigned int GetSerializeSize(const T& a, int nType, int nVersion)
{
    // The generic templates accept any T, but the container overloads are more specialised and the
    // primitive ones match more closely, so both win over them. What remains must supply the
    // member itself, by hand or through IMPLEMENT_SERIALIZE.
    return a.GetSerializeSize(nType, nVersion);
}

template <typename Stream, typename T>
inline void Serialize(Stream& os, const T& a, int nType, int nVersion)
{
    a.Serialize(os, nType, nVersion);
}

template <typename Stream, typename T>
inline void Unserialize(Stream& is, T& a, int nType, int nVersion)
{
    a.Unserialize(is, nType, nVersion);
}

//
// string
//
template <typename A>
unsigned int GetSerializeSize(const std::basic_string<char, std::char_traits<char>, A>& str, int, int)
{
    return GetSizeOfCompactSize(str.size()) + str.size();
}

template <typename Stream, typename A>
void Serialize(Stream& os, const std::basic_string<char, std::char_traits<char>, A>& str, int, int)
{
    WriteCompactSize(os, str.size());
    if (!str.empty())
        os.write(str.data(), str.size());
}

template <typename Stream, typename A>
void Unserialize(Stream& is, std::basic_string<char, std::char_traits<char>, A>& str, int, int)
{
    // The character count comes first, without a terminator, so embedded zero bytes survive. The
    // string is resized to the full count before its text is read; ReadCompactSize limits that to
    // MAX_SIZE characters. If the read then throws, str keeps the new length and its old content
    // is lost.
    unsigned int nSize = (unsigned int)ReadCompactSize(is);
    str.resize(nSize);
    if (nSize != 0)
        is.read(&str[0], nSize);
}

//
// vector
//
template <typename T, typename A>
unsigned int GetSerializeSize(const std::vector<T, A>& v, int nType, int nVersion)
{
    // The branch is chosen at compile time, so a byte vector is sized without visiting its
    // elements. Other elements are measured one by one, as their encodings can differ in length.
    if constexpr (serialize_detail::is_byte<T>::value) {
        return GetSizeOfCompactSize(v.size()) + v.size();
    } else {
        unsigned int nSize = GetSizeOfCompactSize(v.size());
        for (const T& item : v)
            nSize += GetSerializeSize(item, nType, nVersion);
        return nSize;
    }
}

template <typename Stream, typename T, typename A>
void Serialize(Stream& os, const std::vector<T, A>& v, int nType, int nVersion)
{
    WriteCompactSize(os, v.size());
    if constexpr (serialize_detail::is_byte<T>::value) {
        if (!v.empty())
            os.write((const char*)v.data(), v.size());
    } else {
        for (const T& item : v)
            Serialize(os, item, nType, nVersion);
    }
}

// The count comes from the peer: grow in steps of about 5 MB and fill each
// step from the stream before claiming more, so a false count runs into the
// end of the data long before it can claim much memory.
template <typename Stream, typename T, typename A>
void Unserialize(Stream& is, std::vector<T, A>& v, int nType, int nVersion)
{
    v.clear();
    const unsigned int nSize = (unsigned int)ReadCompactSize(is);
    // For a 32-byte element the step is 5000000 / 32 = 156250 elements, so a count of 400000 grows
    // to 156250, 312500 and then 400000. The lower bound of 1 keeps the loop moving for elements
    // larger than 5000000 bytes. i + nStep cannot wrap, because the count is at most 33554432.
    const unsigned int nStep = std::max<unsigned int>(1, 5000000 / sizeof(T));
    unsigned int i = 0;
    while (i < nSize) {
        const unsigned int nMid = std::min(nSize, i + nStep);
        // Exact reservation: growth by doubling could claim twice the step.
        v.reserve(nMid);
        v.resize(nMid);
        // A byte vector takes one read of up to 5000000 bytes per step, which matters for streams
        // that limit the size of a single read, such as CBufferedFile. In both branches i reaches
        // nMid before the next growth. If a read throws, v is left with the elements read so far
        // and default-valued ones up to nMid.
        if constexpr (serialize_detail::is_byte<T>::value) {
            is.read((char*)&v[i], nMid - i);
            i = nMid;
        } else {
            for (; i < nMid; i++)
                Unserialize(is, v[i], nType, nVersion);
        }
    }
}

//
// pair
//
template <typename K, typename T>
unsigned int GetSerializeSize(const std::pair<K, T>& item, int nType, int nVersion)
{
    return GetSerializeSize(item.first, nType, nVersion) + GetSerializeSize(item.second, nType, nVersion);
}

template <typename Stream, typename K, typename T>
void Serialize(Stream& os, const std::pair<K, T>& item, int nType, int nVersion)
{
    // The two parts follow each other with no count or separator, so a pair is encoded exactly
    // like two consecutive fields. The map reader depends on this, as it reads each entry as a
    // pair.
    Serialize(os, item.first, nType, nVersion);
    Serialize(os, item.second, nType, nVersion);
}

template <typename Stream, typename K, typename T>
void Unserialize(Stream& is, std::pair<K, T>& item, int nType, int nVersion)
{
    Unserialize(is, item.first, nType, nVersion);
    Unserialize(is, item.second, nType, nVersion);
}

//
// 3-tuple
//
template <typename T0, typename T1, typename T2>
unsigned int GetSerializeSize(const std::tuple<T0, T1, T2>& item, int nType, int nVersion)
{
    return GetSerializeSize(std::get<0>(item), nType, nVersion) +
           GetSerializeSize(std::get<1>(item), nType, nVersion) +
           GetSerializeSize(std::get<2>(item), nType, nVersion);
}

template <typename Stream, typename T0, typename T1, typename T2>
void Serialize(Stream& os, const std::tuple<T0, T1, T2>& item, int nType, int nVersion)
{
    Serialize(os, std::get<0>(item), nType, nVersion);
    Serialize(os, std::get<1>(item), nType, nVersion);
    Serialize(os, std::get<2>(item), nType, nVersion);
}

template <typename Stream, typename T0, typename T1, typename T2>
void Unserialize(Stream& is, std::tuple<T0, T1, T2>& item, int nType, int nVersion)
{
    Unserialize(is, std::get<0>(item), nType, nVersion);
    Unserialize(is, std::get<1>(item), nType, nVersion);
    Unserialize(is, std::get<2>(item), nType, nVersion);
}

//
// map: entries in key order; on reading, a repeated key keeps the first.
//
template <typename K, typename T, typename Pred, typename A>
unsigned int GetSerializeSize(const std::map<K, T, Pred, A>& m, int nType, int nVersion)
{
    unsigned int nSize = GetSizeOfCompactSize(m.size());
    for (const auto& item : m)
        nSize += GetSerializeSize(item.first, nType, nVersion) + GetSerializeSize(item.second, nType, nVersion);
    return nSize;
}

template <typename Stream, typename K, typename T, typename Pred, typename A>
void Serialize(Stream& os, const std::map<K, T, Pred, A>& m, int nType, int nVersion)
{
    WriteCompactSize(os, m.size());
    for (const auto& item : m) {
        Serialize(os, item.first, nType, nVersion);
        Serialize(os, item.second, nType, nVersion);
    }
}

template <typename Stream, typename K, typename T, typename Pred, typename A>
void Unserialize(Stream& is, std::map<K, T, Pred, A>& m, int nType, int nVersion)
{
    m.clear();
    const unsigned int nSize = (unsigned int)ReadCompactSize(is);
    typename std::map<K, T, Pred, A>::iterator mi = m.begin();
    for (unsigned int i = 0; i < nSize; i++) {
        // The entry is a pair with a non-const key because the map's own value type has a const
        // key that could not be read into. Key and value types must therefore be
        // default-constructible.
        std::pair<K, T> item;
        Unserialize(is, item, nType, nVersion);
        // The hint is the position of the previous entry, which speeds up input that arrives in
        // key order. It affects speed alone: unordered input still ends up sorted. With repeated
        // keys the map finishes with fewer entries than the count that was read.
        mi = m.insert(mi, std::move(item));
    }
}

//
// set
//
template <typename K, typename Pred, typename A>
unsigned int GetSerializeSize(const std::set<K, Pred, A>& m, int nType, int nVersion)
{
    unsigned int nSize = GetSizeOfCompactSize(m.size());
    for (const K& item : m)
        nSize += GetSerializeSize(item, nType, nVersion);
    return nSize;
}

template <typename Stream, typename K, typename Pred, typename A>
void Serialize(Stream& os, const std::set<K, Pred, A>& m, int nType, int nVersion)
{
    WriteCompactSize(os, m.size());
    for (const K& item : m)
        Serialize(os, item, nType, nVersion);
}

template <typename Stream, typename K, typename Pred, typename A>
void Unserialize(Stream& is, std::set<K, Pred, A>& m, int nType, int nVersion)
{
    m.clear();
    const unsigned int nSize = (unsigned int)ReadCompactSize(is);
    typename std::set<K, Pred, A>::iterator it = m.begin();
    for (unsigned int i = 0; i < nSize; i++) {
        K key;
        Unserialize(is, key, nType, nVersion);
        // As with the map, the last position serves as a hint, and a repeated key leaves the set
        // unchanged while still using up one of the counted elements.
        it = m.insert(it, std::move(key));
    }
}

//
// Record fields. A record lists its fields once:
//
//     IMPLEMENT_SERIALIZE(
//         READWRITE(nVersion);
//         if (!(nType & STREAM_HASH))
//             READWRITE(nTime);
//         READWRITE(VARINT(nHeight));
//     )
//
// which gives it Serialize, Unserialize and GetSerializeSize. The body sees
// the stream `s`, `nType`, `nVersion` and `fRead` (true while reading).
//
struct CSerActionSerialize {
    // The direction is a compile-time constant of the tag type. The tag also selects the
    // SerReadWrite overload, so one field list can compile for writing and for reading.
    static constexpr bool fRead = false;
};
struct CSerActionUnserialize {
    static constexpr bool fRead = true;
};

template <typename Stream, typename T>
inline void SerReadWrite(Stream& s, const T& obj, int nType, int nVersion, CSerActionSerialize)
{
    Serialize(s, obj, nType, nVersion);
}

// The forwarding reference accepts both a named field and a temporary wrapper such as the one
// VARINT makes; a plain T& would reject the temporary. Inside, obj is a named lvalue, so it can be
// passed to Unserialize.
template <typename Stream, typename T>
inline void SerReadWrite(Stream& s, T&& obj, int nType, int nVersion, CSerActionUnserialize)
{
    Unserialize(s, obj, nType, nVersion);
}

// Counts the bytes that a serialization would write.
class CSizeComputer
{
    size_t nSize;
    int nType;
    int nVersion;

public:
    CSizeComputer(int nTypeIn, int nVersionIn) : nSize(0), nType(nTypeIn), nVersion(nVersionIn) {}

    // The data pointer is ignored and may be anything. Since this offers the same write as a real
    // stream, the ordinary Serialize functions can run against it unchanged, and the count follows
    // the same branches as the output.
    CSizeComputer& write(const char*, size_t n)
    {
        nSize += n;
        return *this;
    }

    template <typename T>
    CSizeComputer& operator<<(const T& obj)
    {
        nSize += GetSerializeSize(obj, nType, nVersion);
        return *this;
    }

    size_t size() const { return nSize; }
    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }
};

// The shared field list is a non-const member because it also serves reading, while Serialize and
// GetSerializeSize are const. The cast bridges that, so a field list must not modify the object
// unless fRead is true.
#define QM_SERIALIZE_SELF(p) const_cast<std::remove_const<std::remove_pointer<decltype(p)>::type>::type*>(p)

// The same body runs for sizing, writing and reading, so its conditions must come out alike in all
// three; a condition on a field works in reading once that field has been read. The parameters
// nType and nVersion hide members of those names, which then need this->. Reading into the
// parameter nVersion changes the version passed to the fields after it. Being variadic, the macro
// lets the body contain commas.
#define IMPLEMENT_SERIALIZE(...)                                                                    \
    template <typename Stream, typename Operation>                                                  \
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)                  \
    {                                                                                               \
        constexpr bool fRead = Operation::fRead;                                                    \
        (void)fRead;                                                                                \
        (void)s;                                                                                    \
        (void)ser_action;                                                                           \
        __VA_ARGS__                                                                                 \
    }                                                                                               \
    unsigned int GetSerializeSize(int nType, int nVersion) const                                    \
    {                                                                                               \
        CSizeComputer s(nType, nVersion);                                                           \
        QM_SERIALIZE_SELF(this)->SerializationOp(s, CSerActionSerialize(), nType, nVersion);        \
        return (unsigned int)s.size();                                                              \
    }                                                                                               \
    template <typename Stream>                                                                      \
    void Serialize(Stream& s, int nType, int nVersion) const                                        \
    {                                                                                               \
        QM_SERIALIZE_SELF(this)->SerializationOp(s, CSerActionSerialize(), nType, nVersion);        \
    }                                                                                               \
    template <typename Stream>                                                                      \
    void Unserialize(Stream& s, int nType, int nVersion)                                            \
    {                                                                                               \
        SerializationOp(s, CSerActionUnserialize(), nType, nVersion);                               \
    }

// Relies on the names s, nType, nVersion and ser_action being in scope, so it works inside
// IMPLEMENT_SERIALIZE. The extra parentheses turn the argument into one expression even when it
// contains commas, as a template argument list may.
#define READWRITE(...) SerReadWrite(s, (__VA_ARGS__), nType, nVersion, ser_action)

//
// Streams. The state word and exception mask use the iostream bit values;
// a stream starts with state 0 and mask badbit|failbit.
//
class CStreamState
{
protected:
    short state;
    short exceptmask;
    int nType;
    int nVersion;

    CStreamState(int nTypeIn, int nVersionIn)
        : state(0), exceptmask(std::ios::badbit | std::ios::failbit), nType(nTypeIn), nVersion(nVersionIn)
    {
    }

    void setstate(short bits, const char* psz)
    {
        // The bits are added before the test, so the state still shows the failure after the
        // exception is caught. They accumulate until clear(short) or a successful seek resets
        // them, and an earlier masked bit makes later calls throw too. With the bit taken out of
        // the mask this returns normally, and callers must cope with that.
        state |= bits;
        if (state & exceptmask)
            throw StreamFailure(psz);
    }

public:
    bool good() const { return state == 0; }
    bool eof() const { return (state & std::ios::eofbit) != 0; }
    bool fail() const { return (state & (std::ios::badbit | std::ios::failbit)) != 0; }
    bool bad() const { return (state & std::ios::badbit) != 0; }

    int GetType() const { return nType; }
    void SetType(int n) { nType = n; }
    int GetVersion() const { return nVersion; }
    void SetVersion(int n) { nVersion = n; }
};

// In-memory stream. Everything that views its contents sees only the unread
// part; the buffer is wiped when released and empties itself when read to
// its end, so a long-lived receive buffer does not grow without end.
class CDataStream : public CStreamState
{
public:
    typedef std::vector<char, zero_after_free_allocator<char> > vector_type;
    typedef vector_type::allocator_type allocator_type;
    typedef vector_type::size_type size_type;
    typedef vector_type::difference_type difference_type;
    typedef vector_type::reference reference;
    typedef vector_type::const_reference const_reference;
    typedef vector_type::value_type value_type;
    typedef vector_type::iterator iterator;
    typedef vector_type::const_iterator const_iterator;
    typedef vector_type::reverse_iterator reverse_iterator;

private:
    vector_type vch;
    // Index in vch of the first unread byte, never beyond vch.size(). Bytes before it are spent
    // but stay allocated until the buffer is emptied or an insertion at the front reuses them.
    unsigned int nReadPos;

public:
    CDataStream(int nTypeIn, int nVersionIn) : CStreamState(nTypeIn, nVersionIn), nReadPos(0) {}

    CDataStream(const_iterator pbegin, const_iterator pend, int nTypeIn, int nVersionIn)
        : CStreamState(nTypeIn, nVersionIn), vch(pbegin, pend), nReadPos(0)
    {
    }

    CDataStream(const char* pbegin, const char* pend, int nTypeIn, int nVersionIn)
        : CStreamState(nTypeIn, nVersionIn), vch(pbegin, pend), nReadPos(0)
    {
    }

    CDataStream(const vector_type& vchIn, int nTypeIn, int nVersionIn)
        : CStreamState(nTypeIn, nVersionIn), vch(vchIn.begin(), vchIn.end()), nReadPos(0)
    {
    }

    CDataStream(const std::vector<char>& vchIn, int nTypeIn, int nVersionIn)
        : CStreamState(nTypeIn, nVersionIn), vch(vchIn.begin(), vchIn.end()), nReadPos(0)
    {
    }

    CDataStream(const std::vector<unsigned char>& vchIn, int nTypeIn, int nVersionIn)
        : CStreamState(nTypeIn, nVersionIn), vch(vchIn.begin(), vchIn.end()), nReadPos(0)
    {
    }

    // The unread part.
    std::string str() const { return std::string(begin(), end()); }
    // Pointers and iterators from here are lost when a write reallocates the buffer, and also when
    // a read consumes the last byte, as that empties the vector.
    const char* data() const { return vch.data() + nReadPos; }
    char* data() { return vch.data() + nReadPos; }
    const_iterator begin() const { return vch.begin() + nReadPos; }
    iterator begin() { return vch.begin() + nReadPos; }
    const_iterator end() const { return vch.end(); }
    iterator end() { return vch.end(); }
    size_type size() const { return vch.size() - nReadPos; }
    bool empty() const { return vch.size() == nReadPos; }
    const_reference operator[](size_type pos) const { return vch[pos + nReadPos]; }
    reference operator[](size_type pos) { return vch[pos + nReadPos]; }

    // Sizes given by callers count unread bytes, so the spent prefix is added back. With nReadPos
    // at 4, resize(10) makes the vector 14 long and size() then returns 10.
    void resize(size_type n, value_type c = 0) { vch.resize(n + nReadPos, c); }
    void reserve(size_type n) { vch.reserve(n + nReadPos); }
    // What the buffer holds allocated, the part already read included.
    size_type capacity() const { return vch.capacity(); }
    // Drops the content and leaves the state bits alone. The overload that takes a short does the
    // reverse, so clear() and clear(0) are different operations.
    void clear()
    {
        vch.clear();
        nReadPos = 0;
    }

    // Inserting at the read position reuses the already-read space in front
    // of it when the bytes fit there.
    void insert(iterator it, const_iterator first, const_iterator last)
    {
        assert(last - first >= 0);
        // Dereferencing an end iterator is undefined, so an empty range passes a null pointer
        // instead; insert_range returns on n == 0 before it looks at the pointer.
        insert_range(it, first == last ? nullptr : &*first, last - first);
    }

    void insert(iterator it, std::vector<char>::const_iterator first, std::vector<char>::const_iterator last)
    {
        assert(last - first >= 0);
        insert_range(it, first == last ? nullptr : &*first, last - first);
    }

    void insert(iterator it, const char* first, const char* last)
    {
        assert(last - first >= 0);
        insert_range(it, first, last - first);
    }

    // State.
    void clear(short n) { state = n; }
    short exceptions() const { return exceptmask; }
    void exceptions(short mask) { exceptmask = mask; }

    CDataStream& read(char* pch, int nSize)
    {
        assert(nSize >= 0);
        // The sum is formed in 64 bits so that it cannot wrap before being compared with the
        // buffer size. Reads that stop short of the end take the quick path and just advance the
        // position.
        const uint64 nReadPosNext = (uint64)nReadPos + (unsigned int)nSize;
        if (nReadPosNext < vch.size()) {
            std::memcpy(pch, vch.data() + nReadPos, nSize);
            nReadPos = (unsigned int)nReadPosNext;
            return *this;
        }
        // With 10 bytes held and nReadPos at 6, a read of 6 would end at 12 and throws. Nothing
        // has been consumed or copied at that point, so the 4 bytes remain available. If failbit
        // is masked, the output is zeroed, receives those 4 bytes and keeps 2 zeros at its end.
        if (nReadPosNext > vch.size()) {
            setstate(std::ios::failbit, "CDataStream::read() : end of data");
            // Only reached with failbit cleared from the mask.
            std::memset(pch, 0, nSize);
            nSize = (int)(vch.size() - nReadPos);
        }
        if (nSize > 0)
            std::memcpy(pch, vch.data() + nReadPos, nSize);
        // Reached when the read uses up the buffer exactly, or after a masked failure. Resetting
        // both together keeps nReadPos within the now empty vector.
        nReadPos = 0;
        vch.clear();
        return *this;
    }

    CDataStream& write(const char* pch, int nSize)
    {
        assert(nSize >= 0);
        // Bytes go to the end whatever the read position is, so unread data is kept and comes out
        // first. Skipping the empty case allows a null pch with a size of 0.
        if (nSize > 0)
            vch.insert(vch.end(), pch, pch + nSize);
        return *this;
    }

    template <typename T>
    CDataStream& operator<<(const T& obj)
    {
        Serialize(*this, obj, nType, nVersion);
        return *this;
    }

    template <typename T>
    CDataStream& operator>>(T&& obj)
    {
        Unserialize(*this, obj, nType, nVersion);
        return *this;
    }

private:
    void insert_range(iterator it, const char* first, difference_type n)
    {
        if (n == 0)
            return;
        // Filling spent space avoids shifting the unread bytes. With 24 bytes already read,
        // putting 24 back at begin() lowers nReadPos to 0 and moves nothing else. Any other
        // position, or more bytes than were read, takes the ordinary vector insertion, and
        // nReadPos stays valid because the bytes before it do not move.
        if (it == vch.begin() + nReadPos && (size_type)n <= nReadPos) {
            nReadPos -= (unsigned int)n;
            std::memmove(vch.data() + nReadPos, first, n);
        } else {
            vch.insert(it, first, first + n);
        }
    }
};

// Stream over an owned stdio handle. The process's standard streams are
// never closed.
class CAutoFile : public CStreamState
{
    FILE* file;

public:
    CAutoFile(FILE* filenew, int nTypeIn, int nVersionIn) : CStreamState(nTypeIn, nVersionIn), file(filenew) {}
    ~CAutoFile() { fclose(); }

    // A copy would hold the same handle and close it a second time.
    CAutoFile(const CAutoFile&) = delete;
    CAutoFile& operator=(const CAutoFile&) = delete;

    void fclose()
    {
        // The global qualifier is needed because this member hides the library function of the
        // same name. Clearing the pointer afterwards makes a second call, including the one from
        // the destructor, do nothing.
        if (file != nullptr && file != stdin && file != stdout && file != stderr)
            ::fclose(file);
        file = nullptr;
    }

    // Hands the handle to the caller, who then closes it.
    FILE* release()
    {
        FILE* ret = file;
        file = nullptr;
        return ret;
    }

    // Lets the object be passed straight to stdio functions. Ownership stays here, so a caller
    // must not close the result; release() is the way to take it over.
    operator FILE*() const { return file; }
    FILE* operator->() const { return file; }
    FILE& operator*() const { return *file; }
    bool operator!() const { return file == nullptr; }

    void clear(short n) { state = n; }
    short exceptions() const { return exceptmask; }
    void exceptions(short mask) { exceptmask = mask; }

    CAutoFile& read(char* pch, size_t nSize)
    {
        // A missing handle throws whatever the exception mask says, unlike a short read, which
        // goes through setstate.
        if (!file)
            throw StreamFailure("CAutoFile::read : file handle is NULL");
        // A short count is a failure even if some bytes arrived. With failbit masked the call
        // returns with pch partly filled, and fail() is the way to notice. feof merely chooses
        // between the two messages.
        if (fread(pch, 1, nSize, file) != nSize)
            setstate(std::ios::failbit, feof(file) ? "CAutoFile::read : end of file" : "CAutoFile::read : fread failed");
        return *this;
    }

    CAutoFile& write(const char* pch, size_t nSize)
    {
        if (!file)
            throw StreamFailure("CAutoFile::write : file handle is NULL");
        if (fwrite(pch, 1, nSize, file) != nSize)
            setstate(std::ios::failbit, "CAutoFile::write : write failed");
        return *this;
    }

    template <typename T>
    CAutoFile& operator<<(const T& obj)
    {
        if (!file)
            throw StreamFailure("CAutoFile::operator<< : file handle is NULL");
        Serialize(*this, obj, nType, nVersion);
        return *this;
    }

    template <typename T>
    CAutoFile& operator>>(T&& obj)
    {
        if (!file)
            throw StreamFailure("CAutoFile::operator>> : file handle is NULL");
        Unserialize(*this, obj, nType, nVersion);
        return *this;
    }
};

// Read-ahead ring buffer over a borrowed file handle. The byte at file
// offset p sits at ring index p % size; the rewind size of bytes before the
// read position always stays in the ring, so a reader can go back to them.
class CBufferedFile : public CStreamState
{
    // Borrowed: there is no destructor that closes it, so it must stay open while this object is
    // in use. Moving it from outside would break the match between nSrcPos and the real file
    // position.
    FILE* src;
    uint64 nSrcPos;     // file offset just past the last byte fetched
    uint64 nReadPos;    // file offset of the next byte handed out
    uint64 nReadLimit;  // no read may end beyond it
    uint64 nRewind;     // bytes before nReadPos kept for going back
    // Left uninitialised: only bytes that fread filled are ever read, and a
    // small file would otherwise pay for zeroing the whole ring.
    std::unique_ptr<char[]> pchBuf;
    uint64 nBufSize;
    uint64 nSrcBase;    // first offset fetched since construction or the last seek

public:
    // Positions start at 0, so they equal file offsets if the handle stands at the beginning;
    // otherwise SeekSource sets them from the real offset. nRewindIn must be smaller than
    // nBufSizeIn, since with equal values even a one-byte read is refused.
    CBufferedFile(FILE* fileIn, uint64 nBufSizeIn, uint64 nRewindIn, int nTypeIn, int nVersionIn)
        : CStreamState(nTypeIn, nVersionIn), src(fileIn), nSrcPos(0), nReadPos(0),
          nReadLimit(std::numeric_limits<uint64>::max()), nRewind(nRewindIn), pchBuf(new char[nBufSizeIn]),
          nBufSize(nBufSizeIn), nSrcBase(0)
    {
    }

    CBufferedFile(const CBufferedFile&) = delete;
    CBufferedFile& operator=(const CBufferedFile&) = delete;

    // Fetches more file bytes into the free part of the ring.
    bool Fill()
    {
        // Guards the modulo below, which would otherwise divide by zero.
        if (nBufSize == 0)
            return false;
        const uint64 pos = nSrcPos % nBufSize;
        uint64 nWant = nBufSize - pos;
        // Everything from (read position - rewind) to the source position is
        // still wanted; a ring that holds that much has no room.
        const uint64 nHeld = (nSrcPos - nReadPos) + nRewind;
        // The comparison comes first because the unsigned subtraction would wrap. With a ring of
        // 100, a rewind of 10 and both positions at 100, nHeld is 10 and nRoom is 90: up to 90
        // bytes go to indexes 0 to 89, and offsets 90 to 99 stay available. One call fills no
        // further than the physical end of the ring, so a wrapped free area takes two.
        const uint64 nRoom = nHeld >= nBufSize ? 0 : nBufSize - nHeld;
        if (nRoom < nWant)
            nWant = nRoom;
        if (nWant == 0)
            return false;
        size_t nRead = fread(&pchBuf[pos], 1, nWant, src);
        if (nRead == 0) {
            setstate(std::ios::failbit, feof(src) ? "CBufferedFile::Fill : end of file" : "CBufferedFile::Fill : fread failed");
            return false;
        }
        nSrcPos += nRead;
        return true;
    }

    CBufferedFile& read(char* pch, size_t nSize)
    {
        // Both limits throw regardless of the state and before any byte is copied. The second
        // restricts one read to nBufSize - nRewind bytes, 90 for a ring of 100 with a rewind of
        // 10. A ring meant for byte vectors has to be sized for their bulk reads.
        if (nSize + nReadPos > nReadLimit)
            throw StreamFailure("Read attempted past buffer limit");
        if (nSize + nRewind > nBufSize)
            throw StreamFailure("Read larger than buffer size");
        while (nSize > 0) {
            // Under the fixed mask a Fill that brings nothing throws; the
            // size check above guarantees it room.
            if (nReadPos == nSrcPos)
                Fill();
            const uint64 pos = nReadPos % nBufSize;
            // Each pass copies the longest run that is contiguous in the ring and already fetched.
            // With a ring of 100, nReadPos at 95 and nSrcPos at 130, a read of 20 copies 5 bytes
            // from index 95 and then 15 from index 0. If Fill throws between passes, nReadPos has
            // already moved past the part copied.
            size_t nNow = nSize;
            if (nNow + pos > nBufSize)
                nNow = nBufSize - pos;
            if (nNow + nReadPos > nSrcPos)
                nNow = nSrcPos - nReadPos;
            std::memcpy(pch, &pchBuf[pos], nNow);
            nReadPos += nNow;
            pch += nNow;
            nSize -= nNow;
        }
        return *this;
    }

    uint64 GetReadPos() const { return nReadPos; }

    // Moves the read position within what the ring still holds; a position
    // outside it is clamped to the nearest held byte and gives false.
    bool SetReadPos(uint64 nPos)
    {
        nReadPos = nPos;
        // The lower bound is measured from the source position. With nSrcPos at 500 and a rewind
        // of 100, a request for 450 is accepted, while 350 is moved to 400. If the last seek went
        // to 450, the maximum gives 450 instead, as ring bytes below that offset belong to the
        // time before the seek. The addition on the left avoids a subtraction that would wrap near
        // the start of a file.
        if (nPos + nRewind < nSrcPos) {
            nReadPos = std::max(nSrcPos - nRewind, nSrcBase);
            return false;
        }
        if (nPos < nSrcBase) {
            // Bytes before the last seek were never fetched.
            nReadPos = nSrcBase;
            return false;
        }
        if (nPos > nSrcPos) {
            nReadPos = nSrcPos;
            return false;
        }
        return true;
    }

    bool SeekSource(uint64 nPos)
    {
        // A successful fseek also clears the handle's end-of-file mark, so AtEnd() turns false
        // again.
        if (fseek(src, (long)nPos, SEEK_SET) != 0)
            return false;
        long nLongPos = ftell(src);
        if (nLongPos < 0)
            return false;
        // All three positions move together: nothing counts as buffered any more, and the new base
        // stops SetReadPos from going back into leftover bytes. The offset is taken from ftell,
        // and the read limit stays as it was.
        nSrcPos = nReadPos = nSrcBase = (uint64)nLongPos;
        state = 0;
        return true;
    }

    bool SetReadLimit(uint64 nPos = std::numeric_limits<uint64>::max())
    {
        // A limit behind the read position is refused and the old one stays. A limit equal to it
        // is accepted and blocks any read of at least one byte. Calling without an argument
        // removes the bound.
        if (nPos < nReadPos)
            return false;
        nReadLimit = nPos;
        return true;
    }

    // Advances to the next byte equal to ch and stays on it.
    void SkipToByte(char ch)
    {
        while (true) {
            // At the end of the file Fill throws, so a search without a match normally ends in an
            // exception. The quiet return is for a ring that has no room to fetch. As nReadPos
            // advances, older bytes fall out of the rewind range and make space for the next Fill.
            if (nReadPos == nSrcPos && !Fill())
                return;
            if (pchBuf[nReadPos % nBufSize] == ch)
                return;
            nReadPos++;
        }
    }

    // The end-of-file mark appears once an fread has come up short. A reader that has consumed
    // exactly the last byte can therefore still get false here, until another Fill has tried to go
    // further.
    bool AtEnd() const { return nReadPos == nSrcPos && feof(src); }

    template <typename T>
    CBufferedFile& operator>>(T&& obj)
    {
        Unserialize(*this, obj, nType, nVersion);
        return *this;
    }
};

#endif
