// Value: the property-list value model shared by parameters, replies,
// results and file configurations.
//
// Kinds: text (bytes, normally UTF-8 but not checked); unsigned and signed
// 64-bit integers as read from property lists (unsigned unless the encoding
// marks the value negative); the signed 32-bit integer that coercion
// produces; 64-bit and 32-bit reals; boolean; date; data; array; dictionary
// with text keys kept in byte order; and absent (JSON null, or no value).
//
// Values are plain data: copyable, comparable, safe to share read-only
// between threads.
#ifndef KV_PLIST_VALUE_H_
#define KV_PLIST_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plist/date.h"

namespace kv::plist {

class Value;

struct Absent {
  friend bool operator==(Absent, Absent) { return true; }
};
using Data = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
// std::string orders keys as unsigned bytes, which is the byte order the
// writers need.
using Dict = std::map<std::string, Value>;

enum class Kind { kAbsent, kText, kUInt64, kInt64, kInt32, kReal64, kReal32, kBool, kDate, kData, kArray, kDict };

class Value {
 public:
  using Storage = std::variant<Absent, std::string, std::uint64_t, std::int64_t, std::int32_t, double, float,
                               bool, Date, Data, Array, Dict>;

  Value() = default;  // absent

  static Value Text(std::string s) { return Value(Storage(std::in_place_type<std::string>, std::move(s))); }
  static Value UInt64(std::uint64_t v) { return Value(Storage(std::in_place_type<std::uint64_t>, v)); }
  static Value Int64(std::int64_t v) { return Value(Storage(std::in_place_type<std::int64_t>, v)); }
  static Value Int32(std::int32_t v) { return Value(Storage(std::in_place_type<std::int32_t>, v)); }
  static Value Real64(double v) { return Value(Storage(std::in_place_type<double>, v)); }
  static Value Real32(float v) { return Value(Storage(std::in_place_type<float>, v)); }
  static Value Bool(bool v) { return Value(Storage(std::in_place_type<bool>, v)); }
  static Value FromDate(Date d) { return Value(Storage(std::in_place_type<Date>, std::move(d))); }
  static Value FromData(Data d) { return Value(Storage(std::in_place_type<Data>, std::move(d))); }
  static Value FromArray(Array a) { return Value(Storage(std::in_place_type<Array>, std::move(a))); }
  static Value FromDict(Dict d) { return Value(Storage(std::in_place_type<Dict>, std::move(d))); }
  // An integer as a property-list reader delivers it: unsigned unless negative.
  static Value Integer(std::int64_t v) {
    return v < 0 ? Int64(v) : UInt64(static_cast<std::uint64_t>(v));
  }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }

  template <typename T>
  bool Is() const {
    return std::holds_alternative<T>(storage_);
  }
  // Pointer to the held value when it is of type T, else nullptr.
  template <typename T>
  const T* If() const {
    return std::get_if<T>(&storage_);
  }
  template <typename T>
  T* If() {
    return std::get_if<T>(&storage_);
  }

  bool IsAbsent() const { return Is<Absent>(); }
  bool IsInteger() const { return Is<std::uint64_t>() || Is<std::int64_t>() || Is<std::int32_t>(); }
  bool IsReal() const { return Is<double>() || Is<float>(); }

  const Storage& storage() const { return storage_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  explicit Value(Storage s) : storage_(std::move(s)) {}
  Storage storage_;
};

// The notations that messages use for values.

// "%T": the name of the value's kind ("string", "uint64", "dictionary", ...).
std::string KindName(const Value& v);
// "%q" for text: double quotes with escapes for quotes, backslashes, control
// characters and bytes that are not UTF-8.
std::string Quote(std::string_view text);
// "%q" for any value: text quoted as above, other kinds in literal notation.
std::string QuoteValue(const Value& v);
// "%#v": literal-like notation, text quoted ("abc", uint64(7), float64(0.5),
// []any{"a", uint64(1)}, map[string]any{"k": true}, ...).
std::string Literal(const Value& v);
// "%v": the plain form (abc, 7, 0.5, [a 1], map[k:true], ...).
std::string Plain(const Value& v);

// Shortest decimal text that reads back to the same number, in the C++
// library's shortest form (exponent form for large and small magnitudes).
std::string ShortestReal(double v);
std::string ShortestReal(float v);

}  // namespace kv::plist

#endif  // KV_PLIST_VALUE_H_
