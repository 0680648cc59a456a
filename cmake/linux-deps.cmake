# The dependencies of the Linux build, under the target names src/ uses.
#
# Every start of `parvex` pays for each shared library it loads: mapping,
# relocating and running its initializers cost several milliseconds in all,
# more than a short command's own work. So the libraries that Debian ships
# as static archives too are linked from those, and only what we call comes
# in. Shared stay the C and C++ runtimes and zlib, and fmt, spdlog,
# libspng and mimalloc, which Debian ships no archives of.
#
# Highway, HarfBuzz and httplib.h come from scripts/build-linux-deps (see
# there why).

find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

if(NOT PARVEX_LINUX_PREFIX)
  execute_process(COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/build-linux-deps --prefix
    OUTPUT_VARIABLE PARVEX_LINUX_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
foreach(file lib/libhwy.a lib/libharfbuzz.a include/httplib.h)
  if(NOT EXISTS ${PARVEX_LINUX_PREFIX}/${file})
    message(FATAL_ERROR "${PARVEX_LINUX_PREFIX}/${file} is missing: run scripts/setup (or scripts/build-linux-deps)")
  endif()
endforeach()
list(PREPEND CMAKE_PREFIX_PATH ${PARVEX_LINUX_PREFIX})

# Libraries that stay shared even where an archive exists: the system's own,
# and zlib, which the shared libraries above load anyway.
set(PARVEX_SHARED_ONLY m pthread dl rt c z stdc++ gcc_s)

# parvex_archive(<var> <name>): the path of lib<name>.a in <dirs>... or the
# system's library folders, or <name> itself when there is none.
function(parvex_archive var name)
  set(found PARVEX_ARCHIVE_${name})
  if(NOT name IN_LIST PARVEX_SHARED_ONLY)
    find_library(${found} NAMES lib${name}.a HINTS ${ARGN})
  endif()
  if(${found})
    set(${var} ${${found}} PARENT_SCOPE)
  else()
    set(${var} ${name} PARENT_SCOPE)
  endif()
endfunction()

# parvex_static_pkg(<prefix> <module>...): PkgConfig::<prefix>, the modules
# as pkg-config --static gives them, each library from its archive.
function(parvex_static_pkg prefix)
  pkg_check_modules(${prefix} REQUIRED ${ARGN})
  set(libs "")
  foreach(name ${${prefix}_STATIC_LIBRARIES})
    parvex_archive(lib ${name} ${${prefix}_STATIC_LIBRARY_DIRS})
    list(APPEND libs ${lib})
  endforeach()
  add_library(PkgConfig::${prefix} INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::${prefix} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${prefix}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${libs};Threads::Threads")
endfunction()

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
find_path(STB_INCLUDE_DIR stb/stb_image.h REQUIRED)
parvex_static_pkg(RE2 re2)
parvex_static_pkg(ICU icu-uc icu-i18n)
parvex_static_pkg(JPEG libturbojpeg libjpeg)
parvex_static_pkg(DEFLATE libdeflate)
parvex_static_pkg(TIFF libtiff-4)
parvex_static_pkg(HWY libhwy)
parvex_static_pkg(SODIUM libsodium)
foreach(name gif stb)
  parvex_archive(lib ${name})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES ${lib})
endforeach()
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
# Only its headers: libcurl is loaded when the updater first fetches.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# Text watermarks: shaping, glyphs, and finding an installed font.
parvex_static_pkg(HARFBUZZ harfbuzz)
parvex_static_pkg(FREETYPE freetype2)
parvex_static_pkg(FONTCONFIG fontconfig)

# Photos: metadata (exiv2), colour (lcms2), HEIC and AVIF (libheif with
# libde265, dav1d and aom), camera RAW (LibRaw, its thread-safe build).
# Debian ships libwebp as archives too; the others are shared only.
parvex_static_pkg(WEBP libwebp libwebpmux libwebpdemux)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(RAW REQUIRED IMPORTED_TARGET libraw_r)

# mimalloc in place of malloc for `parvex` (see
# src/shell/memory/large_pages_linux.cpp). Off in sanitizer builds, whose
# own allocator has to see every allocation.
# The tests check that set-up without the sanitizers in every build.
option(PARVEX_MIMALLOC "Link parvex with mimalloc, in large pages" ON)
find_path(MIMALLOC_INCLUDE_DIR mimalloc.h REQUIRED)
find_library(MIMALLOC_LIBRARY mimalloc REQUIRED)
add_library(mimalloc INTERFACE IMPORTED GLOBAL)
set_target_properties(mimalloc PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${MIMALLOC_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES ${MIMALLOC_LIBRARY})

add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${PARVEX_LINUX_PREFIX}/include
  INTERFACE_LINK_LIBRARIES Threads::Threads)
