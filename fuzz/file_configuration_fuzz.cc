// The file configuration as kvctl reads it from standard input: a property
// list in any form holding request records. An accepted list survives the
// record form unchanged, and the file kvctl would write from it reads back
// with as many requests and the same names where these are plain text.
// Converting it to standard output writes what reading and then writing it
// writes, or fails with the same message: an XML list read a record at a
// time as the values of the whole. And an XML array read element by element
// gives the value the whole document decodes to, or fails where it fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/request.h"
#include "same_value.h"
#include "kvctl/file_configuration.h"
#include "plist/xml_array_elements.h"
#include "plist/xml_reader.h"

namespace {

[[nodiscard]] kv::Result<std::vector<kv::api::Request>> Read(std::string bytes) {
  std::FILE* in = fmemopen(bytes.data(), bytes.size(), "r");
  if (in == nullptr) __builtin_trap();
  auto got = kv::kvctl::ReadFileConfiguration("-", in);
  std::fclose(in);
  return got;
}

// Text the XML writer keeps as it is (it replaces bytes that are not UTF-8
// and characters XML does not allow).
bool Plain(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// As many requests, with the same names and parameter names where these
// are plain text.
bool SameShape(const std::vector<kv::api::Request>& a, const std::vector<kv::api::Request>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Plain(a[i].request) && a[i].request != b[i].request) return false;
    const std::size_t na = a[i].parameters ? a[i].parameters->size() : 0;
    const std::size_t nb = b[i].parameters ? b[i].parameters->size() : 0;
    if (nb > na) return false;
    if (na == 0) continue;
    bool plain = true;
    for (const auto& [name, value] : *a[i].parameters) {
      plain = plain && Plain(name);
      if (Plain(name) && (nb == 0 || !b[i].parameters->contains(name))) return false;
    }
    if (plain && na != nb) return false;
  }
  return true;
}

// "error: MESSAGE", or what was written to standard output: converted at
// once, or read and then written.
std::string Output(const std::string& bytes, bool at_once) {
  std::string input = bytes;
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  char* written = nullptr;
  std::size_t written_size = 0;
  std::FILE* out = open_memstream(&written, &written_size);
  if (in == nullptr || out == nullptr) __builtin_trap();
  kv::Result<void> done;
  if (at_once) {
    done = kv::kvctl::ConvertFileConfiguration("-", "-", in, out);
  } else if (auto requests = kv::kvctl::ReadFileConfiguration("-", in); requests) {
    done = kv::kvctl::WriteFileConfiguration("-", *requests, out);
  } else {
    done = kv::Fail(requests.error());
  }
  std::fclose(in);
  std::fclose(out);
  std::string document(written, written_size);
  std::free(written);
  return done ? document : "error: " + done.error().message();
}

// When the document opens element by element, its elements read, in order
// with one budget, as DecodeXML reads the whole, or one fails where DecodeXML
// fails. A small ceiling on the values too, from the input's first byte.
void SameAsTheWhole(const std::string& bytes) {
  const kv::plist::DecodeLimits limits[] = {{}, {static_cast<unsigned char>(bytes[0]) * 16u}};
  for (const auto& limit : limits) {
    const auto list = kv::plist::XMLArrayElements::Open(bytes, limit);
    if (!list) continue;
    const auto whole = kv::plist::DecodeXML(bytes, limit);
    kv::plist::Budget budget = list->NewBudget();
    kv::plist::Array elements;
    bool read = true;
    for (std::size_t i = 0; read && i < list->size(); ++i) {
      auto element = list->Element(i, &budget);
      read = element.has_value();
      if (read) elements.push_back(std::move(*element));
    }
    if (read != whole.has_value()) __builtin_trap();
    if (read && !kv::fuzz::SameValue(kv::plist::Value::FromArray(std::move(elements)), *whole)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  if (size == 0) return 0;  // a memory stream needs at least one byte
  std::string bytes(reinterpret_cast<const char*>(data), size);
  SameAsTheWhole(bytes);
  if (Output(bytes, true) != Output(bytes, false)) __builtin_trap();
  std::FILE* in = fmemopen(bytes.data(), bytes.size(), "r");
  if (in == nullptr) __builtin_trap();
  auto requests = kvctl::ReadFileConfiguration("-", in);
  std::fclose(in);
  if (!requests) return 0;

  auto again = api::RequestsFromValue(api::ToValue(*requests));
  if (!again || again->size() != requests->size()) __builtin_trap();
  for (std::size_t i = 0; i < requests->size(); ++i) {
    const api::Request& a = (*requests)[i];
    const api::Request& b = (*again)[i];
    if (a.request != b.request) __builtin_trap();
    const bool empty = !a.parameters || a.parameters->empty();
    if (empty ? b.parameters.has_value() : !fuzz::SameParameters(b.parameters, a.parameters)) __builtin_trap();
  }

  char* written = nullptr;
  std::size_t written_size = 0;
  std::FILE* out = open_memstream(&written, &written_size);
  if (out == nullptr) __builtin_trap();
  auto ok = kvctl::WriteFileConfiguration("-", *requests, out);
  std::fclose(out);
  std::string document(written, written_size);
  std::free(written);
  if (!ok) {
    if (!ok.error().message().starts_with("encoding requests: ")) __builtin_trap();
    return 0;
  }
  auto again_read = Read(std::move(document));
  // What kvctl writes it reads back, dates of any year included.
  if (!again_read) __builtin_trap();
  if (!SameShape(*requests, *again_read)) __builtin_trap();
  return 0;
}
