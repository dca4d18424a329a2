# Embeds the legal notices shown by `kvctl -legal`: the rights notice, then
# for every third-party library compiled or linked into the tool its name and
# full licence text, read from the Debian packages that provide it.
#
# Each entry: "Library name" followed by the files that hold its licence.
# Keep this list in step with what kvctl links.
set(KV_LEGAL_ENTRIES
  "OpenSSL" "/usr/share/doc/libssl3/copyright" "/usr/share/common-licenses/Apache-2.0"
  "libcurl" "/usr/share/doc/libcurl4/copyright"
  "uriparser" "/usr/share/doc/liburiparser1/copyright"
  "pugixml" "/usr/share/doc/libpugixml1v5/copyright"
  "JSON for Modern C++ (nlohmann-json)" "/usr/share/doc/nlohmann-json3-dev/copyright"
  "GNU C++ Library (libstdc++) and GCC runtime" "/usr/share/doc/libstdc++6/copyright"
    "/usr/share/common-licenses/GPL-3"
  "GNU C Library" "/usr/share/doc/libc6/copyright" "/usr/share/common-licenses/LGPL-2.1"
  "Avahi client library (DNS-SD)" "/usr/share/doc/libavahi-client3/copyright"
    "/usr/share/common-licenses/LGPL-2"
)

set(text "kvctl, the control tool of the Kelvane power-management suite.\n")
string(APPEND text "Copyright (c) Vantrel. All rights reserved.\n\n")
string(APPEND text "Legal Notices\n=============\n")
set(name "")
foreach(item IN LISTS KV_LEGAL_ENTRIES)
  if(item MATCHES "^/")
    if(NOT EXISTS "${item}")
      message(FATAL_ERROR "licence text ${item} is missing: install the package that provides it")
    endif()
    file(READ "${item}" licence)
    string(APPEND text "${licence}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${item}")
  else()
    string(APPEND text "\n${item}\n")
    string(REGEX REPLACE "." "-" underline "${item}")
    string(APPEND text "${underline}\n\n")
  endif()
endforeach()

# Written as a byte array so that no licence text can end a string literal.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/legal.txt" "${text}")
file(READ "${CMAKE_CURRENT_BINARY_DIR}/legal.txt" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/legal_text.cc" CONTENT
"// Generated from the licence texts of the libraries kvctl links.
#include \"kvctl/legal_text.h\"

namespace kv::kvctl {
namespace {
const unsigned char kLegal[] = {
@bytes@
};
}  // namespace

std::string_view LegalText() {
  return std::string_view(reinterpret_cast<const char*>(kLegal), @byte_count@);
}

}  // namespace kv::kvctl
" @ONLY)
