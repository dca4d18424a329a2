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
//
// A value is 40 bytes: the largest kinds (text, a std::string, and date, see
// plist/date.h) are 32, plus the kind. Text stays a std::string: one of up
// to 15 bytes, as most keys and short texts are, lives in the string's own
// small buffer (libstdc++'s), and a date's zone name lives in the date, so
// neither takes a heap block; data, arrays and dictionaries hold one each.
#ifndef KV_PLIST_VALUE_H_
#define KV_PLIST_VALUE_H_

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string>
#include <string_view>
#include <type_traits>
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

// A dictionary: entries with distinct text keys, kept in one vector sorted
// by key as unsigned bytes (std::string's order, the byte order the writers
// need). It reads like a std::map<std::string, Value> (find, emplace,
// insert_or_assign, erase, iteration with structured bindings over
// key-value pairs in key order) but holds its entries in one block instead
// of a heap node each: lookups are binary searches, and inserting a key
// that sorts after every other is an append. Keys must not be changed
// through iterators.
class Dict {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using Entries = std::vector<value_type>;
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;
  using size_type = std::size_t;

  Dict() = default;
  // Of equal keys the first is kept, as a std::map keeps it.
  Dict(std::initializer_list<value_type> entries);
  // Entries in any order; of equal keys the last is kept (a later entry of
  // a property list replaces an earlier one). Linear when the keys come
  // sorted, n log n otherwise.
  static Dict FromEntries(Entries entries);

  // Defined below Value, which the entries need complete.
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator cbegin() const;
  const_iterator cend() const;
  size_type size() const;
  bool empty() const;
  void clear();
  void reserve(size_type n);

  // The first entry whose key is not less than key.
  iterator lower_bound(std::string_view key);
  const_iterator lower_bound(std::string_view key) const;
  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const;
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  Value& operator[](std::string key);

  // Adds the entry unless the key is there; the bool tells whether it was
  // added, the iterator points at the key's entry.
  std::pair<iterator, bool> emplace(std::string key, Value value);
  std::pair<iterator, bool> insert(value_type entry);
  std::pair<iterator, bool> try_emplace(std::string key);
  // The hint is ignored: the position is found from the key.
  iterator try_emplace(const_iterator hint, std::string key);
  // Adds the entry or replaces the value of the key's entry.
  std::pair<iterator, bool> insert_or_assign(std::string key, Value value);

  iterator erase(const_iterator at);
  size_type erase(std::string_view key);

  friend bool operator==(const Dict& a, const Dict& b);

 private:
  // Where key goes, and whether an entry has it.
  std::pair<iterator, bool> Place(std::string_view key);

  Entries entries_;
};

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

  const Storage& storage() const { return storage_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  explicit Value(Storage s) : storage_(std::move(s)) {}
  Storage storage_;
};

static_assert(sizeof(Value) <= 40, "every array element and dictionary entry holds one");
static_assert(std::is_nothrow_move_constructible_v<Value>, "arrays grow by moving their elements");

inline Dict::iterator Dict::begin() { return entries_.begin(); }
inline Dict::iterator Dict::end() { return entries_.end(); }
inline Dict::const_iterator Dict::begin() const { return entries_.begin(); }
inline Dict::const_iterator Dict::end() const { return entries_.end(); }
inline Dict::const_iterator Dict::cbegin() const { return entries_.begin(); }
inline Dict::const_iterator Dict::cend() const { return entries_.end(); }
inline Dict::size_type Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }
inline void Dict::clear() { entries_.clear(); }

// Dict's members that need Value whole.
inline void Dict::reserve(size_type n) { entries_.reserve(n); }
inline bool Dict::contains(std::string_view key) const { return find(key) != end(); }
inline Value& Dict::operator[](std::string key) { return try_emplace(std::move(key)).first->second; }
inline std::pair<Dict::iterator, bool> Dict::insert(value_type entry) {
  return emplace(std::move(entry.first), std::move(entry.second));
}
inline Dict::iterator Dict::erase(const_iterator at) { return entries_.erase(at); }
inline bool operator==(const Dict& a, const Dict& b) { return a.entries_ == b.entries_; }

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
