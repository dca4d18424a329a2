// Date: an instant with the zone it is shown in.
//
// The instant is whole seconds since 1970-01-01T00:00:00Z plus nanoseconds;
// the zone is UTC, the local zone (whose offset depends on the instant, see
// LocalZone), or a fixed offset with a name. Years far outside 0..9999 are
// representable; the text forms below write what the calendar gives.
#ifndef KV_PLIST_DATE_H_
#define KV_PLIST_DATE_H_

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kv::plist {

// The abbreviation a fixed zone goes by, in eight bytes. A name of up to
// kInline bytes is held in the object itself: every name the readers of
// date text give ("CET", "ACDT", "GMT+10", "" for a bare offset) and every
// zone database abbreviation fits. A longer one, which only a caller of
// Zone::Fixed can give, is a text of its own on the heap, copied with the
// object. Either way a Date, and with it every property-list value, stays
// small, and a copy of a Date with a short name allocates nothing.
class ZoneName {
 public:
  static constexpr std::size_t kInline = 7;

  ZoneName() = default;
  ZoneName(std::string_view text);
  ZoneName(const std::string& text) : ZoneName(std::string_view(text)) {}
  ZoneName(const char* text) : ZoneName(std::string_view(text)) {}
  ZoneName(const ZoneName& o);
  ZoneName(ZoneName&& o) noexcept : word_(std::exchange(o.word_, 0)) {}
  ZoneName& operator=(const ZoneName& o);
  ZoneName& operator=(ZoneName&& o) noexcept;
  ~ZoneName();

  bool empty() const { return size() == 0; }
  std::size_t size() const { return view().size(); }
  std::string_view view() const;
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const ZoneName& a, const ZoneName& b) { return a.view() == b.view(); }

 private:
  // 0: the empty name. Low bit set: a name held here, its length times two
  // plus one in the byte of lowest value, its bytes in the seven others.
  // Otherwise: the address of the std::string that holds it (aligned, so
  // its low bit is clear).
  std::uint64_t word_ = 0;

  // Where the bytes of a name held here start in the word.
  static constexpr std::size_t kFirstByte = std::endian::native == std::endian::little ? 1 : 0;
  bool Inline() const { return (word_ & 1) != 0; }
  const std::string* Held() const;
};

// Where a Date is shown. The factories are the way to make one.
struct Zone {
  enum class Kind { kUTC, kLocal, kFixed };
  Kind kind = Kind::kUTC;
  int offset = 0;  // kFixed only: seconds east of UTC
  ZoneName name;   // kFixed only: the abbreviation ("" for a bare offset)

  static Zone UTC() { return {}; }
  static Zone Local() { return {Kind::kLocal, 0, {}}; }
  static Zone Fixed(ZoneName name, int offset) { return {Kind::kFixed, offset, std::move(name)}; }

  friend bool operator==(const Zone&, const Zone&) = default;
};

// The local zone: the offset and abbreviation in force at each instant. The
// one lookup of local time: Zone::Local() dates, LocalDateFromFields and the
// readers of date text all ask LocalZone::Current(), which is the process's
// zone (TZ and the zone database) unless another has been put in its place.
//
// Threads: Process, Current and Use are safe from any thread (the place is
// an atomic pointer, no lock), and so are the process's zone's At and
// OffsetOfName; a zone put in its place must be as well. A zone given to
// Use is borrowed: it must outlive every use of it, including a Current()
// that another thread read just before the zone was replaced.
class LocalZone {
 public:
  struct Reading {
    int offset = 0;  // seconds east of UTC
    std::string abbreviation;
  };

  virtual ~LocalZone() = default;

  // The offset and abbreviation at an instant (seconds since the Unix
  // epoch); nothing when the zone cannot tell.
  virtual std::optional<Reading> At(int64_t seconds) const = 0;
  // The offset of the zone's standard or daylight-saving time when the
  // abbreviation is the name of one of them; nothing otherwise.
  virtual std::optional<int> OffsetOfName(std::string_view abbreviation) const = 0;

  // The process's zone.
  static const LocalZone& Process();
  // The zone Zone::Local() stands for.
  static const LocalZone& Current();
  // Puts a zone in the place of the process's (nullptr: the process's
  // again) and returns the one it replaces (nullptr for the process's). The
  // zone must outlive its use.
  static const LocalZone* Use(const LocalZone* zone);
};

// A calendar date and clock time, the fields of an instant seen in a zone.
struct Civil {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int weekday = 4;  // 0 = Sunday
};

struct Date {
  int64_t seconds = 0;  // since the Unix epoch, UTC
  int32_t nanos = 0;    // 0..999'999'999
  Zone zone;

  // Offset east of UTC, in seconds, of this instant in its zone.
  int Offset() const;
  // The zone's abbreviation at this instant ("UTC" for UTC, "" for an
  // unnamed fixed offset).
  std::string Abbreviation() const;
  // The fields of this instant in its own zone.
  Civil Fields() const;
  // The same instant shown in another zone.
  Date In(Zone z) const { return Date{seconds, nanos, std::move(z)}; }

  // Same instant, whatever the zone.
  bool SameInstant(const Date& o) const { return seconds == o.seconds && nanos == o.nanos; }
  friend bool operator==(const Date&, const Date&) = default;
};

// A Date is 32 bytes (the zone name held in it), which bounds the size of a
// property-list value (plist/value.h).
static_assert(sizeof(Date) <= 32);
static_assert(std::is_nothrow_move_constructible_v<Date> && std::is_nothrow_move_assignable_v<Date>);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);
int DaysInMonth(int64_t year, int month);

// Builds the instant whose fields in a zone with the given offset are these.
Date DateFromFields(int64_t year, int month, int day, int hour, int minute, int second, int32_t nanos,
                    Zone zone);
// As above for the local zone: the offset is the one in force at that local
// time (the first reading when a clock change makes it ambiguous).
Date LocalDateFromFields(int64_t year, int month, int day, int hour, int minute, int second,
                         int32_t nanos);

// "2024-03-01T09:30:00Z" in UTC, whole seconds (the XML property-list form).
std::string FormatISO8601UTC(const Date& d);
// RFC 3339 in the date's own zone, the fraction of a second written only when
// it is not zero, trailing zeros dropped: "2024-03-01T10:30:00.5+01:00".
std::string FormatRFC3339(const Date& d);
// "2024-03-01 09:30:00 +0000 UTC": fraction only when not zero, numeric offset
// and abbreviation (the offset text again when the zone has no name).
std::string FormatDateText(const Date& d);

}  // namespace kv::plist

#endif  // KV_PLIST_DATE_H_
