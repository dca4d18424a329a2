# `cmake --install`: the two programs, their manual pages, the shell
# completions and the documentation, laid out by GNUInstallDirs (so
# CMAKE_INSTALL_PREFIX and DESTDIR are honoured). Included after the
# programs' folders.
if(KV_FUZZ OR NOT TARGET kvctl OR NOT TARGET kvd-sim)
  return()
endif()
include(GNUInstallDirs)

set(KV_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Folder of bash completions, below the prefix")
set(KV_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Folder of zsh completion functions, below the prefix")
set(KV_FISH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d"
    CACHE STRING "Folder of fish completions, below the prefix")

install(TARGETS kvctl kvd-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, as man(1) reads them and Debian
# wants them: gzip -9 without a name or time stamp, so builds are repeatable.
find_program(KV_GZIP gzip REQUIRED)
set(kv_man_gz "")
foreach(page kvctl.1 kvd-sim.1)
  set(out "${PROJECT_BINARY_DIR}/man/${page}.gz")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/man"
    COMMAND ${KV_GZIP} -9nc "${PROJECT_SOURCE_DIR}/man/${page}" > "${out}"
    DEPENDS "${PROJECT_SOURCE_DIR}/man/${page}"
    COMMENT "Compressing ${page}" VERBATIM)
  list(APPEND kv_man_gz "${out}")
endforeach()
add_custom_target(man_pages ALL DEPENDS ${kv_man_gz})
install(FILES ${kv_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES completions/kvctl.bash DESTINATION ${KV_BASH_COMPLETION_DIR} RENAME kvctl)
install(FILES completions/_kvctl DESTINATION ${KV_ZSH_COMPLETION_DIR})
install(FILES completions/kvctl.fish DESTINATION ${KV_FISH_COMPLETION_DIR})

# The README, and the copyright file: the program's notice and the licence of
# every library it links (the texts `kvctl -legal` shows), in the Debian
# machine-readable form.
include(${PROJECT_SOURCE_DIR}/cmake/copyright.cmake)
install(FILES README.md DEVELOPING.md "${KV_COPYRIGHT_FILE}" DESTINATION ${CMAKE_INSTALL_DOCDIR})
