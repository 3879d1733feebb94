/*
 * Holds, compares, reads and writes JSON values. Reading goes from read_string through nlohmann's
 * SAX parser into ValueBuilder, whose callbacks place each value straight into its final position
 * in one tree, which is then moved to the caller. Writing goes the other way: write_string walks
 * the tree recursively through WriteValue and WriteContainer, with every step appending to the
 * same output string. A Value owns its object or array through a raw pointer, so the copy, move
 * and destroy operations here carry the ownership rules that both directions rely on.
 */
#include "rpc/json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace json_spirit {

// The order must follow Value_type, because check_type indexes this table by kind.
const char* const Value_type_name[] = {"obj", "array", "str", "bool", "int", "real", "null"};

// find_value returns a reference to this object when a name is missing, so it has to outlive every
// such call.
const Value Value::null;

// In these four constructors the kind and its pointer are set together. The accessors dereference
// the pointer after checking only the kind, so an obj_type or array_type with a null pointer must
// never arise.
Value::Value(const Object& obj) : type_(obj_type), fUnsigned_(false), n_(0), d_(0), pobj_(new Object(obj)) {}
Value::Value(Object&& obj) : type_(obj_type), fUnsigned_(false), n_(0), d_(0), pobj_(new Object(std::move(obj))) {}
Value::Value(const Array& arr) : type_(array_type), fUnsigned_(false), n_(0), d_(0), parr_(new Array(arr)) {}
Value::Value(Array&& arr) : type_(array_type), fUnsigned_(false), n_(0), d_(0), parr_(new Array(std::move(arr))) {}

// A deep copy: the new vectors copy their elements through this same constructor, down to the
// leaves.
Value::Value(const Value& other)
    : type_(other.type_), fUnsigned_(other.fUnsigned_), n_(other.n_), d_(other.d_), str_(other.str_),
      pobj_(other.pobj_ ? new Object(*other.pobj_) : nullptr), parr_(other.parr_ ? new Array(*other.parr_) : nullptr)
{
}

// Being noexcept lets a growing vector move its elements instead of deep-copying them.
Value::Value(Value&& other) noexcept
    : type_(other.type_), fUnsigned_(other.fUnsigned_), n_(other.n_), d_(other.d_), str_(std::move(other.str_)),
      pobj_(other.pobj_), parr_(other.parr_)
{
    // Without these resets both destructors would free the same container. The null kind makes a
    // later typed read of other throw instead of following a null pointer.
    other.pobj_ = nullptr;
    other.parr_ = nullptr;
    other.type_ = null_type;
}

Value& Value::operator=(const Value& other)
{
    if (this != &other) {
        // Copying first keeps the old contents until the copy is complete: a failed allocation
        // leaves this value unchanged, and other may lie inside the tree being replaced.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
    if (this != &other) {
        // The old contents may hold other (a member assigned its parent's
        // member): take other's first, free ours after.
        Object* pobjOld = pobj_;
        Array* parrOld = parr_;
        type_ = other.type_;
        fUnsigned_ = other.fUnsigned_;
        n_ = other.n_;
        d_ = other.d_;
        str_ = std::move(other.str_);
        pobj_ = other.pobj_;
        parr_ = other.parr_;
        other.pobj_ = nullptr;
        other.parr_ = nullptr;
        other.type_ = null_type;
        // These must stay last, since other itself may be destroyed here.
        delete pobjOld;
        delete parrOld;
    }
    return *this;
}

Value::~Value()
{
    // Deleting a container runs this destructor for each of its elements, so the recursion is as
    // deep as the nesting.
    delete pobj_;
    delete parr_;
}

void Value::check_type(Value_type wanted) const
{
    if (type_ != wanted)
        throw std::runtime_error(std::string("value is type ") + Value_type_name[type_] + ", expected " +
                                 Value_type_name[wanted]);
}

const std::string& Value::get_str() const
{
    check_type(str_type);
    return str_;
}

const Object& Value::get_obj() const
{
    check_type(obj_type);
    return *pobj_;
}

Object& Value::get_obj()
{
    check_type(obj_type);
    return *pobj_;
}

const Array& Value::get_array() const
{
    check_type(array_type);
    return *parr_;
}

Array& Value::get_array()
{
    check_type(array_type);
    return *parr_;
}

bool Value::get_bool() const
{
    check_type(bool_type);
    // A bool is stored in n_ as 0 or 1.
    return n_ != 0;
}

int Value::get_int() const
{
    check_type(int_type);
    // Going through unsigned types drops the high half: -1 becomes 0xFFFFFFFFFFFFFFFF, then
    // 0xFFFFFFFF, then -1 again.
    return (int)(uint32_t)(uint64_t)n_;
}

int64_t Value::get_int64() const
{
    check_type(int_type);
    // Nothing is range-checked: 9223372036854775808, stored as unsigned, reads here as the lowest
    // int64. Callers that care must ask is_uint64 first.
    return n_;
}

uint64_t Value::get_uint64() const
{
    check_type(int_type);
    return (uint64_t)n_;
}

double Value::get_real() const
{
    // The mark decides how the bits are read: 18446744073709551615 gives about 1.8e19 here, where
    // a signed reading would give -1.
    if (type_ == int_type)
        return fUnsigned_ ? (double)(uint64_t)n_ : (double)n_;
    check_type(real_type);
    return d_;
}

bool Value::operator==(const Value& other) const
{
    if (type_ != other.type_)
        return false;
    switch (type_) {
    case obj_type:
        // Vectors compare element by element, so objects with the same members in a different
        // order are unequal.
        return *pobj_ == *other.pobj_;
    case array_type:
        return *parr_ == *other.parr_;
    case str_type:
        return str_ == other.str_;
    case bool_type:
    case int_type:
        // The mark has to match too, because -1 and 18446744073709551615 have the same 64 bits.
        return n_ == other.n_ && fUnsigned_ == other.fUnsigned_;
    case real_type:
        return d_ == other.d_;
    case null_type:
        return true;
    }
    return false;
}

// A linear search. The result refers into obj, so it must not be used after obj is changed or
// destroyed.
const Value& find_value(const Object& obj, const std::string& strName)
{
    for (const Pair& pair : obj)
        if (pair.name_ == strName)
            return pair.value_;
    return Value::null;
}

//
// Reader
//

namespace {

// Builds the tree as nlohmann's parser reports it, with the open
// containers on a stack of its own: neither the parser nor this builder
// recurses, so a text of a million "[" costs no stack, only a refusal at
// depth MAX_JSON_DEPTH + 1.
class ValueBuilder
{
public:
    typedef nlohmann::json::number_integer_t number_integer_t;
    typedef nlohmann::json::number_unsigned_t number_unsigned_t;
    typedef nlohmann::json::number_float_t number_float_t;
    typedef nlohmann::json::string_t string_t;
    typedef nlohmann::json::binary_t binary_t;

    Value root;

    // Add returns a pointer that is never null, which converts to true and tells the parser to go
    // on.
    bool null() { return Add(Value()); }
    bool boolean(bool f) { return Add(Value(f)); }
    bool number_integer(number_integer_t n) { return Add(Value((int64_t)n)); }
    // nlohmann reports every non-negative integer here; one that fits
    // int64 is an ordinary int.
    bool number_unsigned(number_unsigned_t n) { return Add(Value((unsigned long long)n)); }
    // Integers that do not fit 64 bits also arrive here, so 18446744073709551616 becomes a real.
    bool number_float(number_float_t d, const string_t&) { return Add(Value((double)d)); }
    bool string(string_t& str) { return Add(Value(std::move(str))); }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return Open(Value(Object())); }
    bool key(string_t& str)
    {
        // Kept until the member's value arrives. When that value is a container, Add uses the name
        // up as it opens, before an inner key can overwrite it.
        strKey = std::move(str);
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(Value(Array())); }
    bool end_array() { return Close(); }

    // Returning false makes sax_parse fail; the position and message are dropped.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Where the next value goes; the pointers stay valid because only the
    // innermost open container grows.
    Value* Add(Value&& value)
    {
        if (vOpen.empty()) {
            root = std::move(value);
            return &root;
        }
        Value& top = *vOpen.back();
        // Open pushes nothing but arrays and objects, so whatever is not an array here is an
        // object.
        if (top.type() == array_type) {
            Array& arr = top.get_array();
            arr.push_back(std::move(value));
            return &arr.back();
        }
        Object& obj = top.get_obj();
        obj.emplace_back(std::move(strKey), std::move(value));
        strKey.clear();
        return &obj.back().value_;
    }

    bool Open(Value&& value)
    {
        if (vOpen.size() >= MAX_JSON_DEPTH)
            return false;
        // The empty container is put in its final place first and filled there through the
        // pointer, so closing it moves nothing.
        vOpen.push_back(Add(std::move(value)));
        return true;
    }

    bool Close()
    {
        vOpen.pop_back();
        return true;
    }

    // Points into root's tree, so the builder must stay where it is during a parse.
    std::vector<Value*> vOpen;
    std::string strKey;
};

} // namespace

bool read_string(const std::string& str, Value& valueRet)
{
    ValueBuilder builder;
    // Not strict: the first complete value is the result, whatever follows.
    if (!nlohmann::json::sax_parse(str.begin(), str.end(), &builder, nlohmann::json::input_format_t::json, false)) {
        // The partial tree stays in the builder and is discarded with it.
        valueRet = Value();
        return false;
    }
    valueRet = std::move(builder.root);
    return true;
}

//
// Writer
//

namespace {

const char HEXDIGITS[] = "0123456789ABCDEF";

// The length of the well-formed UTF-8 sequence at p (at most 4 bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* pend)
{
    unsigned char c = p[0];
    size_t nLen;
    unsigned char chMin = 0x80, chMax = 0xBF;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
    // them can lead.
    if (c >= 0xC2 && c <= 0xDF) {
        nLen = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        nLen = 3;
        // E0 80 80 would be an overlong form, so E0 needs A0 or more next; ED followed by A0 or
        // more would encode a surrogate.
        if (c == 0xE0)
            chMin = 0xA0;
        else if (c == 0xED)
            chMax = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        nLen = 4;
        // F0 90 starts at U+10000, below which three bytes suffice, and F4 8F ends at U+10FFFF.
        if (c == 0xF0)
            chMin = 0x90;
        else if (c == 0xF4)
            chMax = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads of p[1] and beyond, as a string may end inside a sequence.
    if ((size_t)(pend - p) < nLen)
        return 0;
    // Only the second byte has the narrower range.
    if (p[1] < chMin || p[1] > chMax)
        return 0;
    for (size_t i = 2; i < nLen; i++)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return nLen;
}

void WriteString(const std::string& str, std::string& out)
{
    out.reserve(out.size() + str.size() + 2);
    out.push_back('"');
    const unsigned char* p = (const unsigned char*)str.data();
    const unsigned char* pend = p + str.size();
    while (p < pend) {
        unsigned char c = *p;
        if (c >= 0x20 && c < 0x7F) {
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back((char)c);
            p++;
            continue;
        }
        if (c >= 0x80) {
            size_t nLen = Utf8SequenceLength(p, pend);
            if (nLen > 0) {
                out.append((const char*)p, nLen);
                p += nLen;
                continue;
            }
        }
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Controls, DEL and every byte of an ill-formed sequence: the
            // output stays valid JSON, and such a byte reads back as U+00XX.
            out += "\\u00";
            out.push_back(HEXDIGITS[c >> 4]);
            out.push_back(HEXDIGITS[c & 15]);
        }
        p++;
    }
    out.push_back('"');
}

template <typename T>
void WriteNumber(T n, std::string& out)
{
    // The longest results, 18446744073709551615 and -9223372036854775808, take 20 characters.
    // to_chars writes no terminating zero, hence the append up to res.ptr.
    char buf[24];
    std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), n);
    out.append(buf, res.ptr);
}

void WriteReal(double d, std::string& out)
{
    // JSON has no infinities or NaN; no reader accepts what to_chars writes
    // for them.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // The largest double has 309 digits before the point.
    char buf[400];
    // The point is always written, so 1.0 becomes 1.00000000 and reads back as a real, not an int.
    // Smaller amounts are rounded away: 0.000000001 becomes 0.00000000.
    std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed, 8);
    out.append(buf, res.ptr);
}

void Indent(unsigned int nLevel, std::string& out)
{
    out.append(4 * (size_t)nLevel, ' ');
}

void WriteValue(const Value& value, bool fPretty, unsigned int nLevel, std::string& out);

// An array or object: the elements one a line in the pretty form.
template <typename Container, typename WriteElement>
void WriteContainer(const Container& container, const char* pszEmpty, bool fPretty, unsigned int nLevel,
                    std::string& out, WriteElement writeElement)
{
    if (container.empty()) {
        out += pszEmpty;
        return;
    }
    // pszEmpty is both the text of an empty container and its two brackets, so it must be exactly
    // two characters.
    out.push_back(pszEmpty[0]);
    for (size_t i = 0; i < container.size(); i++) {
        if (i > 0)
            out.push_back(',');
        if (fPretty) {
            out.push_back('\n');
            // Elements stand one level deeper than the brackets: at level 1 they get eight blanks
            // and the closing bracket four.
            Indent(nLevel + 1, out);
        }
        writeElement(container[i]);
    }
    if (fPretty) {
        out.push_back('\n');
        Indent(nLevel, out);
    }
    out.push_back(pszEmpty[1]);
}

void WriteValue(const Value& value, bool fPretty, unsigned int nLevel, std::string& out)
{
    switch (value.type()) {
    case obj_type:
        WriteContainer(value.get_obj(), "{}", fPretty, nLevel, out, [&](const Pair& pair) {
            WriteString(pair.name_, out);
            out += fPretty ? " : " : ":";
            // Passing nLevel + 1 lines up a nested closing bracket with the start of this member's
            // name.
            WriteValue(pair.value_, fPretty, nLevel + 1, out);
        });
        break;
    case array_type:
        WriteContainer(value.get_array(), "[]", fPretty, nLevel, out,
                       [&](const Value& element) { WriteValue(element, fPretty, nLevel + 1, out); });
        break;
    case str_type:
        WriteString(value.get_str(), out);
        break;
    case bool_type:
        out += value.get_bool() ? "true" : "false";
        break;
    case int_type:
        // Without this choice an integer above INT64_MAX would be written as a negative number.
        if (value.is_uint64())
            WriteNumber(value.get_uint64(), out);
        else
            WriteNumber(value.get_int64(), out);
        break;
    case real_type:
        WriteReal(value.get_real(), out);
        break;
    case null_type:
        out += "null";
        break;
    }
}

} // namespace

std::string write_string(const Value& value, bool fPretty)
{
    std::string out;
    WriteValue(value, fPretty, 0, out);
    return out;
}

} // namespace json_spirit
