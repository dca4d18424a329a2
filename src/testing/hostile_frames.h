// Test support: hostile frames and message bodies, sent by the test peers
// that misbehave on purpose (hostile_peer.h, tls_peer.h).
#ifndef KV_TESTING_HOSTILE_FRAMES_H_
#define KV_TESTING_HOSTILE_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::testing {

// A frame with the given header fields and body (no checks).
std::string RawFrame(std::uint64_t message_size, std::string_view body);
// The frame of a message whose body is the given binary property list.
std::string FrameOf(std::string_view body);

// A binary property list of a message {id, reply, contents} whose contents
// are {request, parameters: {items: G}}, or, for a reply, {status: 0,
// response: G}, where G is a chain of `depth` arrays of `width` references,
// each to the next array, the last one to one short text: a few hundred
// bytes that stand for width^(depth+1) values once expanded.
std::string CompressedGraph(std::int64_t id, bool reply, const std::string& request, int width, int depth);

// A binary property list of a request {id, reply: false, contents:
// {request, parameters: {items: [D, D, ...]}}}, where the items are `copies`
// references to one D = {"message": T}, T a text of `text_bytes` bytes:
// about text_bytes once encoded, copies * text_bytes once expanded.
std::string SharedTextRequest(std::int64_t id, const std::string& request, std::size_t text_bytes, int copies);

}  // namespace kv::testing

#endif  // KV_TESTING_HOSTILE_FRAMES_H_
