# Hardened code generation for the default build: fortified libc calls,
# stack protection, position-independent executables, full RELRO with
# immediate binding and a non-executable stack. The sanitizer and fuzz builds
# instrument the code themselves and are left as they are; _FORTIFY_SOURCE
# needs optimisation, so a Debug build goes without it.
if(KV_SANITIZE OR KV_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

add_compile_options(
  -U_FORTIFY_SOURCE
  $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=3>
  -fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "kv_has${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endforeach()

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
