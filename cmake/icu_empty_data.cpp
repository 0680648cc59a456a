// An empty ICU data archive for the Windows program, in place of ICU's own
// (31 MB of locales, collation, break rules and converters). The program
// asks ICU only for case mapping and case folding in the root locale, and
// those tables are built into the common library; a lookup of anything
// else finds nothing and fails with ICU's U_MISSING_RESOURCE_ERROR instead
// of reading data.
//
// The layout is the one ICU checks a linked-in archive for: a data header
// (its size, the two magic bytes, the data's description) and an empty
// table of contents of the pointer kind ("ToCP", version 1).

#include <cstddef>
#include <cstdint>

namespace {

struct DataInfo {
  std::uint16_t size;
  std::uint16_t reserved;
  std::uint8_t big_endian;
  std::uint8_t charset_family;
  std::uint8_t sizeof_uchar;
  std::uint8_t reserved_byte;
  std::uint8_t data_format[4];
  std::uint8_t format_version[4];
  std::uint8_t data_version[4];
};

struct EmptyArchive {
  std::uint16_t header_size;
  std::uint8_t magic1;
  std::uint8_t magic2;
  DataInfo info;
  std::uint8_t padding[8];
  std::uint32_t count;
  std::uint32_t reserved;
  const void* entries[2];
};

static_assert(sizeof(DataInfo) == 20);
static_assert(offsetof(EmptyArchive, count) == 32);

}  // namespace

// ICU 72's name for the archive it links in.
extern "C" alignas(16) const EmptyArchive icudt72_dat = {
    32,
    0xda,
    0x27,
    {sizeof(DataInfo),
     0,
     0 /* little-endian */,
     0 /* ASCII */,
     2,
     0,
     {'T', 'o', 'C', 'P'},
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {},
    0,
    0,
    {nullptr, nullptr},
};
