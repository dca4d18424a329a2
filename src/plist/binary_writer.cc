#include "plist/binary_writer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <functional>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "base/utf8.h"
#include "plist/limits.h"

namespace kv::plist {
namespace {

// Seconds from the Unix epoch to 2001-01-01T00:00:00Z, the binary form's
// reference date.
constexpr double kReferenceDate = 978307200.0;

// Marks a text in Object::count (a container never gets that many entries:
// refs_ stays below UINT32_MAX).
constexpr std::uint32_t kText = UINT32_MAX;

// One entry of the object table: a value, or a text (a text value or a
// dictionary key). Containers name their entries by a range of refs_. Once
// written, an entry keeps only its position in the output, for the offset
// table.
struct Object {
  union {
    const Value* value = nullptr;  // count != kText
    const std::string* text;       // count == kText
    std::uint64_t offset;          // once written
  };
  std::uint32_t first_ref = 0;
  std::uint32_t count = 0;  // entries of a container, or kText
};

int WidthFor(std::uint64_t max) {
  if (max <= 0xFF) return 1;
  if (max <= 0xFFFF) return 2;
  if (max <= 0xFFFFFFFF) return 4;
  return 8;
}

class Writer {
 public:
  Result<std::string> Run(const Value& root) {
    std::uint32_t top = 0;
    if (!Flatten(root, 0, &top)) return Fail(error_);
    ref_width_ = WidthFor(objects_.size());
    // An upper bound: the pages of the reserve that stay unused are never
    // touched, and the output is never moved as it grows.
    out_.reserve(bound_ + objects_.size() * 8 + 64);
    out_.append("bplist00");
    for (Object& o : objects_) {
      const std::uint64_t offset = out_.size();
      Write(o);
      o.offset = offset;
    }
    const std::uint64_t table = out_.size();
    const int offset_width = WidthFor(table);
    for (const Object& o : objects_) AppendBE(o.offset, offset_width);
    out_.append(6, '\0');
    out_.push_back(static_cast<char>(offset_width));
    out_.push_back(static_cast<char>(ref_width_));
    AppendBE(objects_.size(), 8);
    AppendBE(top, 8);
    AppendBE(table, 8);
    return std::move(out_);
  }

 private:
  bool Failed(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool NewIndex(std::uint32_t* index) {
    if (objects_.size() >= UINT32_MAX) return Failed("plist: too many objects for a binary property list");
    *index = static_cast<std::uint32_t>(objects_.size());
    objects_.emplace_back();
    return true;
  }

  // Texts are stored once: slots_ is an open-addressing table of the text
  // objects made so far, keyed by their bytes.
  bool AddText(const std::string& text, std::uint32_t* index) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i].object != 0; i = (i + 1) & mask) {
      if (slots_[i].hash == static_cast<std::uint32_t>(hash) && *objects_[slots_[i].object - 1].text == text) {
        *index = slots_[i].object - 1;
        return true;
      }
    }
    if (!NewIndex(index)) return false;
    objects_[*index].text = &text;
    objects_[*index].count = kText;
    bound_ += 10 + 2 * text.size();  // UTF-16 takes at most two bytes for each byte of UTF-8
    slots_[i] = Slot{*index + 1, static_cast<std::uint32_t>(hash)};
    ++used_;
    return true;
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.object == 0) continue;
      // The table never outgrows 32 bits, so the stored low half of the
      // hash places the entry as the full hash would.
      std::size_t i = s.hash & mask;
      while (slots_[i].object != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  // Reserves `n` reference slots; entries are filled in as children are
  // flattened.
  bool Reserve(std::size_t n, std::uint32_t* first) {
    if (refs_.size() + n >= UINT32_MAX) return Failed("plist: too many objects for a binary property list");
    *first = static_cast<std::uint32_t>(refs_.size());
    refs_.resize(refs_.size() + n);
    return true;
  }

  bool Flatten(const Value& v, int depth, std::uint32_t* index) {
    if (v.IsAbsent()) return Failed("plist: a null value has no property-list form");
    if (const auto* s = v.If<std::string>()) return AddText(*s, index);
    if (!NewIndex(index)) return false;
    const std::uint32_t self = *index;
    objects_[self].value = &v;
    // The encoded size at most: marker, count and payload; references take
    // at most 4 bytes.
    if (const auto* data = v.If<Data>()) {
      bound_ += 10 + data->size();
    } else if (const auto* a = v.If<Array>()) {
      bound_ += 10 + 4 * a->size();
    } else if (const auto* d = v.If<Dict>()) {
      bound_ += 10 + 8 * d->size();
    } else {
      bound_ += 17;
    }
    if (const auto* a = v.If<Array>()) {
      if (TooDeep(depth + 1)) return Failed("plist: " + NestingTooDeep());
      std::uint32_t first = 0;
      if (!Reserve(a->size(), &first)) return false;
      objects_[self].first_ref = first;
      objects_[self].count = static_cast<std::uint32_t>(a->size());
      for (std::size_t i = 0; i < a->size(); ++i) {
        std::uint32_t child = 0;
        if (!Flatten((*a)[i], depth + 1, &child)) return false;
        refs_[first + i] = child;
      }
    } else if (const auto* d = v.If<Dict>()) {
      if (TooDeep(depth + 1)) return Failed("plist: " + NestingTooDeep());
      const std::size_t n = d->size();
      std::uint32_t first = 0;
      if (!Reserve(2 * n, &first)) return false;
      objects_[self].first_ref = first;
      objects_[self].count = static_cast<std::uint32_t>(n);
      std::size_t i = 0;
      for (const auto& [key, value] : *d) {
        std::uint32_t child = 0;
        if (!AddText(key, &child)) return false;
        refs_[first + i] = child;
        if (!Flatten(value, depth + 1, &child)) return false;
        refs_[first + n + i] = child;
        ++i;
      }
    }
    return true;
  }

  void AppendBE(std::uint64_t v, int width) { AppendBigEndian(&out_, v, width); }

  void Marker(std::uint8_t kind, std::uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<char>(kind | count));
    } else {
      out_.push_back(static_cast<char>(kind | 0x0F));
      Unsigned(count);
    }
  }

  void Unsigned(std::uint64_t v) {
    if (v <= 0xFF) {
      out_.push_back('\x10');
      AppendBE(v, 1);
    } else if (v <= 0xFFFF) {
      out_.push_back('\x11');
      AppendBE(v, 2);
    } else if (v <= 0xFFFFFFFF) {
      out_.push_back('\x12');
      AppendBE(v, 4);
    } else if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
      out_.push_back('\x13');
      AppendBE(v, 8);
    } else {
      out_.push_back('\x14');
      AppendBE(0, 8);
      AppendBE(v, 8);
    }
  }

  void Signed(std::int64_t v) {
    if (v >= 0) {
      Unsigned(static_cast<std::uint64_t>(v));
    } else {
      out_.push_back('\x13');
      AppendBE(static_cast<std::uint64_t>(v), 8);
    }
  }

  void Real(double v) {
    out_.push_back('\x23');
    AppendBE(std::bit_cast<std::uint64_t>(v), 8);
  }

  void Text(const std::string& s) {
    bool ascii = true;
    for (unsigned char c : s) {
      if (c >= 0x80) {
        ascii = false;
        break;
      }
    }
    if (ascii) {
      Marker(0x50, s.size());
      out_.append(s);
      return;
    }
    // Never more units than bytes, so the buffer is not moved as it fills,
    // and it is wiped after each text: a password leaves no copy here.
    units_.clear();
    units_.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      char32_t r;
      i += utf8::Decode(s, i, &r);
      if (r >= 0x10000) {
        r -= 0x10000;
        units_.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
        units_.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
      } else {
        units_.push_back(static_cast<char16_t>(r));
      }
    }
    Marker(0x60, units_.size());
    for (char16_t u : units_) AppendBE(u, 2);
    Wipe(units_.data(), units_.size() * sizeof(char16_t));
  }

  void Refs(std::uint32_t first, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) AppendBE(refs_[first + i], ref_width_);
  }

  void Write(const Object& o) {
    if (o.count == kText) return Text(*o.text);
    struct Visitor {
      Writer* w;
      const Object& o;
      void operator()(Absent) const {}  // refused while flattening
      void operator()(const std::string& s) const { w->Text(s); }
      void operator()(std::uint64_t x) const { w->Unsigned(x); }
      void operator()(std::int64_t x) const { w->Signed(x); }
      void operator()(std::int32_t x) const { w->Signed(x); }
      void operator()(double x) const { w->Real(x); }
      void operator()(float x) const {
        w->out_.push_back('\x22');
        w->AppendBE(std::bit_cast<std::uint32_t>(x), 4);
      }
      void operator()(bool b) const { w->out_.push_back(b ? '\x09' : '\x08'); }
      void operator()(const Date& d) const {
        w->out_.push_back('\x33');
        const double t = static_cast<double>(d.seconds) - kReferenceDate + d.nanos / 1e9;
        w->AppendBE(std::bit_cast<std::uint64_t>(t), 8);
      }
      void operator()(const Data& d) const {
        w->Marker(0x40, d.size());
        w->out_.append(reinterpret_cast<const char*>(d.data()), d.size());
      }
      void operator()(const Array&) const {
        w->Marker(0xA0, o.count);
        w->Refs(o.first_ref, o.count);
      }
      void operator()(const Dict&) const {
        w->Marker(0xD0, o.count);
        w->Refs(o.first_ref, 2 * std::size_t{o.count});
      }
    };
    std::visit(Visitor{this, o}, o.value->storage());
  }

  std::vector<Object> objects_;
  std::vector<std::uint32_t> refs_;
  struct Slot {
    std::uint32_t object = 0;  // index + 1; 0 for an empty slot
    std::uint32_t hash = 0;
  };
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::uint64_t bound_ = 0;  // of the object table's size
  std::u16string units_;
  std::string out_;
  std::string error_;
  int ref_width_ = 1;
};

}  // namespace

Result<std::string> EncodeBinary(const Value& value) { return Writer().Run(value); }

}  // namespace kv::plist
