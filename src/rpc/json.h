// JSON values as the RPC layer sees them, their reader and their writer.
//
// A Value is one of seven kinds; an Object keeps its members in insertion
// order, duplicates included, and find_value answers the first match. The
// reader stands on nlohmann's SAX parser and builds the tree without
// recursion, refusing more than MAX_JSON_DEPTH nested arrays and objects, so
// that the recursive writer, comparison and destructor below never meet a
// deeper tree from outside. The writer is ours: numbers go through
// std::to_chars, never printf or iostreams, whose output follows the process
// locale (under a decimal-comma locale "%.8f" writes "1,50000000").
#ifndef QUILLMARK_RPC_JSON_H
#define QUILLMARK_RPC_JSON_H

#include <cstdint>
#include <string>
#include <vector>

namespace json_spirit {

// The kind number is the index into Value_type_name.
enum Value_type { obj_type, array_type, str_type, bool_type, int_type, real_type, null_type };
extern const char* const Value_type_name[];

class Value;
struct Pair;
typedef std::vector<Pair> Object;
typedef std::vector<Value> Array;

class Value
{
public:
    Value() : type_(null_type), fUnsigned_(false), n_(0), d_(0) {}
    Value(const char* psz) : Value(std::string(psz)) {}
    Value(const std::string& str) : type_(str_type), fUnsigned_(false), n_(0), d_(0), str_(str) {}
    Value(std::string&& str) : type_(str_type), fUnsigned_(false), n_(0), d_(0), str_(std::move(str)) {}
    Value(const Object& obj);
    Value(Object&& obj);
    Value(const Array& arr);
    Value(Array&& arr);
    Value(bool f) : type_(bool_type), fUnsigned_(false), n_(f), d_(0) {}
    Value(int n) : type_(int_type), fUnsigned_(false), n_(n), d_(0) {}
    Value(long n) : type_(int_type), fUnsigned_(false), n_(n), d_(0) {}
    Value(long long n) : type_(int_type), fUnsigned_(false), n_(n), d_(0) {}
    Value(unsigned int n) : type_(int_type), fUnsigned_(false), n_(n), d_(0) {}
    // An unsigned integer beyond the signed range is kept as an int marked
    // unsigned: the same 64 bits, read back whole by get_uint64.
    Value(unsigned long n) : Value((unsigned long long)n) {}
    Value(unsigned long long n)
        : type_(int_type), fUnsigned_(n > (unsigned long long)INT64_MAX), n_((int64_t)n), d_(0)
    {
    }
    Value(double d) : type_(real_type), fUnsigned_(false), n_(0), d_(d) {}

    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    Value_type type() const { return type_; }
    bool is_null() const { return type_ == null_type; }
    // An int stored from an unsigned integer above INT64_MAX.
    bool is_uint64() const { return type_ == int_type && fUnsigned_; }

    // Typed reads; another kind throws std::runtime_error "value is type X,
    // expected Y".
    const std::string& get_str() const;
    const Object& get_obj() const;
    Object& get_obj();
    const Array& get_array() const;
    Array& get_array();
    bool get_bool() const;
    // The low 32 bits of the stored integer as a signed int: 4294967296
    // reads as 0, 2147483648 as -2147483648.
    int get_int() const;
    // All 64 bits, as signed or unsigned.
    int64_t get_int64() const;
    uint64_t get_uint64() const;
    // Also accepts an int.
    double get_real() const;

    // Same kind and same contents; an int and a real never compare equal.
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    static const Value null;

private:
    void check_type(Value_type wanted) const;

    Value_type type_;
    bool fUnsigned_;
    int64_t n_;
    double d_;
    std::string str_;
    Object* pobj_ = nullptr;
    Array* parr_ = nullptr;
};

struct Pair {
    Pair() {}
    Pair(const std::string& name, const Value& value) : name_(name), value_(value) {}
    Pair(std::string&& name, Value&& value) : name_(std::move(name)), value_(std::move(value)) {}

    bool operator==(const Pair& other) const { return name_ == other.name_ && value_ == other.value_; }

    std::string name_;
    Value value_;
};

// The value of the first member named strName, or the null value.
const Value& find_value(const Object& obj, const std::string& strName);

// The deepest nesting of arrays and objects the reader accepts.
static const unsigned int MAX_JSON_DEPTH = 512;

// Reads the first complete value of str after any leading white space and
// ignores what follows. False when str does not begin with a complete
// value, holds ill-formed UTF-8 inside a string, or nests deeper than
// MAX_JSON_DEPTH; valueRet is then null.
bool read_string(const std::string& str, Value& valueRet);

// Compact: no blanks or line breaks. Pretty: a line per member or element,
// four blanks of indentation a level, " : " between name and value. Reals
// are fixed with eight decimals, strings UTF-8 with every byte that is not
// well-formed UTF-8 or a control written as \u00XX.
std::string write_string(const Value& value, bool fPretty);
inline std::string write(const Value& value) { return write_string(value, false); }
inline std::string write_formatted(const Value& value) { return write_string(value, true); }

} // namespace json_spirit

#endif
