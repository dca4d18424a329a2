# The copyright file of the installed documentation and the Debian package:
# the programs' own notice, then for every library that kvctl links (the list
# that cmake/legal.cmake keeps for `kvctl -legal`) and those that only kvd-sim
# links (below) its name and its Debian copyright file. Licence texts that Debian ships in /usr/share/common-licenses
# are referred to there rather than copied.
get_directory_property(kv_legal_entries DIRECTORY ${PROJECT_SOURCE_DIR}/src/kvctl
                       DEFINITION KV_LEGAL_ENTRIES)
if(NOT kv_legal_entries)
  message(FATAL_ERROR "copyright: cmake/legal.cmake gave no library list")
endif()
# Libraries that kvd-sim links and kvctl does not, in the same form.
list(APPEND kv_legal_entries
  "Linux-PAM (kvd-sim only)" "/usr/share/doc/libpam0g/copyright")

set(text "kvctl and kvd-sim, the control tool of the Kelvane power-management suite\n")
string(APPEND text "and its reference daemon.\n\n")
string(APPEND text "Copyright (c) Vantrel. All rights reserved.\n\n")
string(APPEND text "The programs link the libraries below. For each: its name, then the\n")
string(APPEND text "copyright and licence notice of the Debian package that provides it.\n")
foreach(item IN LISTS kv_legal_entries)
  if(item MATCHES "^/usr/share/common-licenses/(.*)$")
    string(APPEND text "On Debian systems the complete text of the ${CMAKE_MATCH_1} licence\n")
    string(APPEND text "is found in ${item}.\n")
  elseif(item MATCHES "^/")
    file(READ "${item}" notice)
    string(APPEND text "${notice}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${item}")
  else()
    string(REGEX REPLACE "." "=" rule "${item}")
    string(APPEND text "\n${rule}\n${item}\n${rule}\n\n")
  endif()
endforeach()
set(KV_COPYRIGHT_FILE "${PROJECT_BINARY_DIR}/doc/copyright")
file(WRITE "${KV_COPYRIGHT_FILE}.new" "${text}")
file(COPY_FILE "${KV_COPYRIGHT_FILE}.new" "${KV_COPYRIGHT_FILE}" ONLY_IF_DIFFERENT)
file(REMOVE "${KV_COPYRIGHT_FILE}.new")
