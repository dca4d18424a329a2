#include "testing/hostile_frames.h"

#include <vector>

#include "base/bytes.h"
#include "net/wire/message.h"

namespace kv::testing {
namespace {

// Builds a binary property list object by object; references and offsets
// are 2 and 4 bytes wide.
class BPlist {
 public:
  int Text(const std::string& s) {
    std::string o;
    Marker(&o, 0x5, s.size());
    o += s;
    return Add(o);
  }
  int Int(std::uint64_t v) {
    std::string o(1, '\x13');
    AppendBigEndian(&o, v, 8);
    return Add(o);
  }
  int Bool(bool b) { return Add(std::string(1, b ? '\x09' : '\x08')); }
  int Array(const std::vector<int>& refs) {
    std::string o;
    Marker(&o, 0xA, refs.size());
    for (int r : refs) AppendBigEndian(&o, static_cast<std::uint64_t>(r), 2);
    return Add(o);
  }
  int Dict(const std::vector<std::pair<int, int>>& entries) {
    std::string o;
    Marker(&o, 0xD, entries.size());
    for (const auto& e : entries) AppendBigEndian(&o, static_cast<std::uint64_t>(e.first), 2);
    for (const auto& e : entries) AppendBigEndian(&o, static_cast<std::uint64_t>(e.second), 2);
    return Add(o);
  }
  // Reserves a slot to fill later (for objects that refer forwards).
  int Reserve() { return Add(""); }
  void Set(int ref, std::string_view encoded) { objects_[static_cast<std::size_t>(ref)] = encoded; }
  std::string ArrayOf(const std::vector<int>& refs) {
    std::string o;
    Marker(&o, 0xA, refs.size());
    for (int r : refs) AppendBigEndian(&o, static_cast<std::uint64_t>(r), 2);
    return o;
  }

  std::string Finish(int top) const {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& o : objects_) {
      offsets.push_back(out.size());
      out += o;
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t off : offsets) AppendBigEndian(&out, off, 4);
    out += std::string(6, '\0');
    out.push_back(4);
    out.push_back(2);
    AppendBigEndian(&out, objects_.size(), 8);
    AppendBigEndian(&out, static_cast<std::uint64_t>(top), 8);
    AppendBigEndian(&out, table, 8);
    return out;
  }

 private:
  static void Marker(std::string* o, int kind, std::size_t n) {
    if (n < 15) {
      o->push_back(static_cast<char>(kind << 4 | static_cast<int>(n)));
      return;
    }
    o->push_back(static_cast<char>(kind << 4 | 0xF));
    o->push_back('\x12');
    AppendBigEndian(o, n, 4);
  }
  int Add(std::string o) {
    objects_.push_back(std::move(o));
    return static_cast<int>(objects_.size() - 1);
  }
  std::vector<std::string> objects_;
};

}  // namespace

std::string RawFrame(std::uint64_t message_size, std::string_view body) {
  std::string f;
  // The announced size comes from the caller and is not compared with the body, so the two can
  // disagree; FrameOf is the form where they match.
  net::AppendHeader(f, {.MessageSize = message_size});
  f += body;
  return f;
}

std::string FrameOf(std::string_view body) { return RawFrame(body.size(), body); }

std::string CompressedGraph(std::int64_t id, bool reply, const std::string& request, int width, int depth) {
  BPlist p;
  // The chain, from the leaf up.
  int next = p.Text("x");
  // Makes depth + 1 arrays, the first pointing at the text. Width 10 and depth 2 give 3 arrays
  // with 30 references in all, which expand to 10 * 10 * 10 = 1000 texts.
  for (int level = 0; level <= depth; ++level) next = p.Array(std::vector<int>(static_cast<std::size_t>(width), next));
  int contents;
  if (reply) {
    contents = p.Dict({{p.Text("status"), p.Int(0)}, {p.Text("response"), next}});
  } else {
    const int parameters = p.Dict({{p.Text("items"), next}});
    contents = p.Dict({{p.Text("request"), p.Text(request)}, {p.Text("parameters"), parameters}});
  }
  const int root = p.Dict({{p.Text("id"), p.Int(static_cast<std::uint64_t>(id))},
                           {p.Text("reply"), p.Bool(reply)},
                           {p.Text("contents"), contents}});
  return p.Finish(root);
}

std::string SharedTextRequest(std::int64_t id, const std::string& request, std::size_t text_bytes, int copies) {
  BPlist p;
  const int item = p.Dict({{p.Text("message"), p.Text(std::string(text_bytes, 'x'))}});
  // Each copy costs one 2-byte reference: 50 copies of a 1000-byte text add 100 bytes of
  // references but expand to 50000 bytes of text.
  const int items = p.Array(std::vector<int>(static_cast<std::size_t>(copies), item));
  const int parameters = p.Dict({{p.Text("items"), items}});
  const int contents = p.Dict({{p.Text("request"), p.Text(request)}, {p.Text("parameters"), parameters}});
  const int root = p.Dict({{p.Text("id"), p.Int(static_cast<std::uint64_t>(id))},
                           {p.Text("reply"), p.Bool(false)},
                           {p.Text("contents"), contents}});
  return p.Finish(root);
}

}  // namespace kv::testing
