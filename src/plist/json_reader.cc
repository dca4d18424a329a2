#include "plist/json_reader.h"
#include "plist/limits.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kv::plist {
namespace {


// Builds the value from the parser's events with an explicit stack, so that
// neither the parse nor the result's depth depends on the call stack.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  bool null() override { return Put(Value()); }
  bool boolean(bool v) override { return Put(Value::Bool(v)); }
  bool number_integer(json::number_integer_t v) override { return Put(Value::Real64(static_cast<double>(v))); }
  bool number_unsigned(json::number_unsigned_t v) override { return Put(Value::Real64(static_cast<double>(v))); }
  bool number_float(json::number_float_t v, const json::string_t&) override { return Put(Value::Real64(v)); }
  bool string(json::string_t& v) override { return Put(Value::Text(std::move(v))); }
  bool binary(json::binary_t&) override { return Failed("json: unexpected binary value"); }

  bool start_object(std::size_t) override {
    if (!Enter()) return false;
    stack_.back().is_dict = true;
    return true;
  }
  bool key(json::string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override { return Enter(); }
  bool end_array() override { return Leave(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // "[json.exception.parse_error.101] parse error at line 1, ..." loses its tag.
    std::string what = ex.what();
    if (!what.empty() && what[0] == '[') {
      const auto close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    return Failed("json: " + what);
  }

  const std::string& error() const { return error_; }
  Value& result() { return root_; }

 private:
  struct Frame {
    bool is_dict = false;
    Array array;
    Dict::Entries dict;  // in the order read; Dict::FromEntries keeps the last of a repeated key
    std::string key;
  };

  bool Failed(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool Enter() {
    if (TooDeep(static_cast<int>(stack_.size()) + 1)) return Failed("json: " + NestingTooDeep());
    stack_.emplace_back();
    return true;
  }

  bool Leave() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return Put(frame.is_dict ? Value::FromDict(Dict::FromEntries(std::move(frame.dict))) : Value::FromArray(std::move(frame.array)));
  }

  bool Put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.is_dict) {
      top.dict.emplace_back(std::move(top.key), std::move(v));
      top.key.clear();
    } else {
      top.array.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> stack_;
  Value root_;
  std::string error_;
};

}  // namespace

Result<Value> DecodeJSON(std::string_view text) {
  // The parser takes a NUL byte for the end of the input; JSON text never
  // holds one (inside strings it must be escaped).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Fail("json: parse error at offset " + std::to_string(nul) + ": invalid character NUL");
  }
  Builder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
  if (!ok) return Fail(builder.error().empty() ? std::string("json: invalid document") : builder.error());
  return std::move(builder.result());
}

}  // namespace kv::plist
