/*
 * Joins a description and the system's error text; the short form reads errno before building any
 * string.
 */
#include "base/errno_text.h"

#include <errno.h>

#include <cstring>

namespace kv {

std::string ErrnoText(std::string_view what) { return ErrnoText(what, errno); }

std::string ErrnoText(std::string_view what, int error_number) {
  std::string text(what);
  text += ": ";
  text += std::strerror(error_number);
  return text;
}

}  // namespace kv
