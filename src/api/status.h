// Status: the result code inside a reply. Zero is success; failures are
// negative; each code has a text form.
#ifndef KV_API_STATUS_H_
#define KV_API_STATUS_H_

#include <cstdint>
#include <ostream>
#include <string>

namespace kv::api {

struct Status {
  std::int32_t value = 0;

  // The text form: "Success", "Authentication Required", ..., "Unknown" for
  // any code without a name.
  std::string String() const;

  friend bool operator==(Status, Status) = default;
  friend std::ostream& operator<<(std::ostream& o, Status s) { return o << s.String(); }
};

inline constexpr Status Success{0};
inline constexpr Status InvalidResponse{-1000};
inline constexpr Status ReadDenied{-502};
inline constexpr Status WriteDenied{-501};
inline constexpr Status AuthenticationRequired{-500};
inline constexpr Status InvalidParameter{-405};
inline constexpr Status MissingParameter{-404};
inline constexpr Status UnknownElement{-403};
inline constexpr Status UnknownObject{-402};
inline constexpr Status BadlyFormedRequest{-401};
inline constexpr Status RequestFailed{-400};

}  // namespace kv::api

#endif  // KV_API_STATUS_H_
