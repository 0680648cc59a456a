# The dependencies of the Windows build: static libraries that
# scripts/build-windows-deps made in PARVEX_WINDOWS_PREFIX, offered under
# the target names the Linux build gets from pkg-config, so that src/ names
# the same targets on both systems. Header-only libraries come from the
# host's /usr/include, each through a link of its own, so that no other
# Linux header is seen by the Windows compiler.

if(NOT PARVEX_WINDOWS_PREFIX)
  message(FATAL_ERROR "PARVEX_WINDOWS_PREFIX is empty: run scripts/build-windows-deps and pass the prefix it prints")
endif()
set(PARVEX_WINDOWS_LIB ${PARVEX_WINDOWS_PREFIX}/lib)

find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest CONFIG)

set(PARVEX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${PARVEX_HOST_HEADERS})
foreach(entry rapidjson stb)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing (scripts/setup installs it)")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${PARVEX_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()
set(RAPIDJSON_INCLUDE_DIR ${PARVEX_HOST_HEADERS})

# parvex_windows_library(<target> LIBS <file>... [INCLUDES <dir>...] [DEFINES <d>...]
#                        [SYSTEM <lib>...])
# INCLUDES are folders under the prefix's include/ that the library's
# headers are included from by their bare names, as pkg-config says on
# Linux (freetype2 for <ft2build.h>, harfbuzz for <hb.h>).
function(parvex_windows_library target)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "LIBS;INCLUDES;DEFINES;SYSTEM")
  set(includes ${PARVEX_WINDOWS_PREFIX}/include)
  foreach(dir ${L_INCLUDES})
    if(NOT IS_DIRECTORY ${PARVEX_WINDOWS_PREFIX}/include/${dir})
      message(FATAL_ERROR "${PARVEX_WINDOWS_PREFIX}/include/${dir} is missing: run scripts/build-windows-deps again")
    endif()
    list(APPEND includes ${PARVEX_WINDOWS_PREFIX}/include/${dir})
  endforeach()
  set(files "")
  foreach(lib ${L_LIBS})
    if(NOT EXISTS ${PARVEX_WINDOWS_LIB}/${lib})
      message(FATAL_ERROR "${PARVEX_WINDOWS_LIB}/${lib} is missing: is PARVEX_WINDOWS_PREFIX what scripts/build-windows-deps printed?")
    endif()
    list(APPEND files ${PARVEX_WINDOWS_LIB}/${lib})
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_LINK_LIBRARIES "${files};${L_SYSTEM}"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}")
endfunction()

parvex_windows_library(PkgConfig::RE2 LIBS libre2.a)
# ICU without its data archive: the program uses only case mapping and
# folding in the root locale, built into libsicuuc; an empty archive of our
# own (cmake/icu_empty_data.cpp) stands in for the 31 MB libsicudt.a.
add_library(parvex_icu_empty_data STATIC ${CMAKE_CURRENT_LIST_DIR}/icu_empty_data.cpp)
parvex_windows_library(PkgConfig::ICU LIBS libsicuin.a libsicuuc.a
  DEFINES U_STATIC_IMPLEMENTATION)
set_property(TARGET PkgConfig::ICU APPEND PROPERTY INTERFACE_LINK_LIBRARIES parvex_icu_empty_data)
parvex_windows_library(PkgConfig::JPEG LIBS libturbojpeg.a libjpeg.a)
parvex_windows_library(PkgConfig::SPNG LIBS libspng_static.a libz.a DEFINES SPNG_STATIC)
parvex_windows_library(PkgConfig::DEFLATE LIBS libdeflate.a)
parvex_windows_library(PkgConfig::TIFF LIBS libtiff.a libjpeg.a libz.a)
parvex_windows_library(PkgConfig::HWY LIBS libhwy.a)
parvex_windows_library(PkgConfig::SODIUM LIBS libsodium.a DEFINES SODIUM_STATIC)
parvex_windows_library(PkgConfig::CURL LIBS libcurl.a libz.a DEFINES CURL_STATICLIB
  SYSTEM ws2_32 crypt32 bcrypt secur32 advapi32)
parvex_windows_library(gif LIBS libgif.a)
# FreeType reads gzip-compressed fonts through zlib; HarfBuzz locks with the
# system's critical sections and needs no library besides the system's.
parvex_windows_library(PkgConfig::FREETYPE LIBS libfreetype.a libz.a INCLUDES freetype2)
parvex_windows_library(PkgConfig::HARFBUZZ LIBS libharfbuzz.a INCLUDES harfbuzz)

# Photos, as scripts/build-windows-deps built them. libwebp 1.2.4 holds
# sharpyuv's objects itself (no libsharpyuv.a). exiv2 reads XMP with its
# own XMP toolkit (libexiv2-xmp.a) on expat and PNG text through zlib, and
# calls shell32 (SHGetFolderPath) and Winsock (its HTTP code, unused);
# its headers and expat's declare nothing dllimport for MinGW, the defines
# say static for any other compiler. libheif has libde265, dav1d and aom's
# encoder compiled in, and its headers, like libde265's, choose dllimport
# for MSVC only, so no LIBHEIF_STATIC_BUILD is needed. LibRaw is the
# thread-safe libraw_r with lcms2, libjpeg and zlib; its libraw.h includes
# winsock2.h and is found as <libraw/libraw.h> and <libraw.h>, as on Linux.
# The thread library they use (winpthreads) comes with -static.
parvex_windows_library(PkgConfig::WEBP LIBS libwebpmux.a libwebpdemux.a libwebp.a)
parvex_windows_library(PkgConfig::LCMS2 LIBS liblcms2.a)
parvex_windows_library(PkgConfig::EXIV2 LIBS libexiv2.a libexiv2-xmp.a libexpat.a libz.a
  DEFINES exiv2lib_STATIC XML_STATIC SYSTEM shell32 ws2_32)
parvex_windows_library(PkgConfig::HEIF LIBS libheif.a libde265.a libdav1d.a libaom.a)
parvex_windows_library(PkgConfig::RAW LIBS libraw_r.a liblcms2.a libjpeg.a libz.a
  INCLUDES libraw DEFINES LIBRAW_NODLL SYSTEM ws2_32)

# Debian's own httplib.h declares what its shared library defines; the
# prefix holds the source package's header, which defines everything.
if(NOT EXISTS ${PARVEX_WINDOWS_PREFIX}/include/httplib.h)
  message(FATAL_ERROR "${PARVEX_WINDOWS_PREFIX}/include/httplib.h is missing: run scripts/build-windows-deps again")
endif()
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${PARVEX_WINDOWS_PREFIX}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")

# Debian ships stb's decoders compiled; here the header is compiled once.
set(PARVEX_STB_CPP ${CMAKE_BINARY_DIR}/stb_image.cpp)
file(CONFIGURE OUTPUT ${PARVEX_STB_CPP} CONTENT "#define STB_IMAGE_IMPLEMENTATION\n#include <stb/stb_image.h>\n")
add_library(stb STATIC ${PARVEX_STB_CPP})
target_include_directories(stb SYSTEM PUBLIC ${PARVEX_HOST_HEADERS})
target_compile_options(stb PRIVATE -w)

# One program with nothing beside it: the C and C++ libraries and the
# thread library are linked in.
add_link_options(-static)
# GCC 12's MinGW C++ library defines std::type_info::operator== out of line,
# while C++23 code emits it inline too (GCC bug 110572, mended in GCC 14);
# both copies are the same function.
add_link_options(-Wl,--allow-multiple-definition)
