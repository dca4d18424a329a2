/*
 * Reads requests out of messages in two ways: from contents already decoded, and straight from a
 * frame's bytes when only the name is wanted. Both give an empty optional rather than an error, so
 * a caller learns that there is no usable request but not why.
 */
#include "kvd_sim/parsed_request.h"

#include "api/request.h"
#include "net/wire/message.h"
#include "plist/binary_reader.h"

namespace kv::kvdsim {
namespace {

// Where a frame's header keeps HeaderSize, the offset of the body (message.h).
constexpr std::size_t kHeaderSizeAt = sizeof(net::nodePacketHeader::Signature) + sizeof(net::nodePacketHeader::Version);

}  // namespace

std::optional<ParsedRequest> ParseRequest(const plist::Value& contents) {
  const auto record = api::FindRequestRecord(contents);
  const std::string* name = record.Name();
  if (name == nullptr) return std::nullopt;
  ParsedRequest p;
  p.name = *name;
  // A missing "parameters" leaves the dictionary empty, while one of another type refuses the
  // whole request.
  if (record.parameters != nullptr) {
    const plist::Dict* params = record.Parameters();
    if (params == nullptr) return std::nullopt;
    p.parameters = *params;
  }
  return p;
}

std::optional<std::string> PeekRequestName(std::string_view frame, const plist::DecodeLimits& limits) {
  auto total = net::MessageSize(frame);
  if (!total || frame.size() < static_cast<std::size_t>(*total)) return std::nullopt;
  std::size_t body = 0;
  // The offset is stored most significant byte first: final bytes 01 02 give 1 << 8 | 2 = 258. The
  // cast keeps a byte of 0x80 or more from being sign-extended over the higher bits.
  for (std::size_t i = kHeaderSizeAt; i < kHeaderSizeAt + sizeof(net::nodePacketHeader::HeaderSize); ++i) {
    body = body << 8 | static_cast<unsigned char>(frame[i]);
  }
  static constexpr std::string_view kPath[] = {"contents", "request"};
  Result<plist::Value> name = plist::DecodeBinaryAt(frame.substr(body), kPath, limits);
  if (!name || !name->Is<std::string>()) return std::nullopt;
  return std::move(*name->If<std::string>());
}

const plist::Value* Parameter(const plist::Dict& parameters, std::string_view key) {
  auto it = parameters.find(key);
  return it == parameters.end() ? nullptr : &it->second;
}

}  // namespace kv::kvdsim
