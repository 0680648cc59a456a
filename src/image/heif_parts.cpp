// The parts of HEIF images made of other images, read from the file's
// boxes before libheif decodes anything (see detail.hpp). The boxes are
// read as libheif 1.15 reads them: the item types of iinf, the locations of
// iloc, the references of iref and the data box idat of a top-level meta
// box, the first box of each kind. Where the two could differ this reads
// more, not less: every top-level meta box, and every reference an item has.

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/codec.hpp"
#include "image/detail.hpp"

namespace parvex_lib::image::detail {
namespace {

constexpr std::uint32_t fourcc(const char (&text)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// How deep images made of images may go. libheif follows each level by
// recursion (and some builds of it without end); files hold two levels at
// most, a grid under an identity item.
constexpr std::size_t kMostPartDepth = 32;
// libheif's limits on an iloc box; over them it reads no file at all.
constexpr std::uint64_t kMostLocatedItems = 20000;
constexpr std::uint64_t kMostExtentsPerItem = 32;
// The longest canvas description: an overlay's version, flags, fill
// colour and two sizes of 4 bytes.
constexpr std::size_t kCanvasBytes = 18;

// Big-endian fields one after another. A read past the end gives 0 and
// marks the reader short, as libheif's reader does.
class FieldReader {
 public:
  explicit FieldReader(std::string_view data) : m_data(data) {}

  std::uint64_t read(std::size_t bytes) {
    if (bytes > m_data.size() - m_pos) {
      m_pos = m_data.size();
      m_short = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      value = value << 8 | static_cast<std::uint8_t>(m_data[m_pos + i]);
    m_pos += bytes;
    return value;
  }
  std::uint32_t read32() { return static_cast<std::uint32_t>(read(4)); }
  void skip_to(std::size_t pos) { m_pos = std::min(pos, m_data.size()); }
  std::string_view rest() const { return m_data.substr(m_pos); }
  bool at_end() const { return m_pos >= m_data.size(); }
  bool is_short() const { return m_short; }
  std::size_t position() const { return m_pos; }

 private:
  std::string_view m_data;
  std::size_t m_pos = 0;
  bool m_short = false;
};

struct Box {
  std::uint32_t type = 0;
  std::string_view body;  // after the header
};

// The boxes of `range` in order, up to the first that libheif cannot read:
// one whose size is smaller than its header (0 among them) or runs past the
// range.
std::vector<Box> boxes_in(std::string_view range) {
  std::vector<Box> boxes;
  FieldReader fields(range);
  while (!fields.at_end()) {
    std::size_t start = fields.position();
    std::uint64_t size = fields.read(4);
    std::uint32_t type = fields.read32();
    std::uint64_t header = 8;
    if (size == 1) {
      size = fields.read(8);
      header = 16;
    }
    if (type == fourcc("uuid")) {
      fields.read(8);
      fields.read(8);
      header += 16;
    }
    if (fields.is_short() || size < header || size > range.size() - start)
      break;
    boxes.push_back({type, range.substr(start + header, size - header)});
    fields.skip_to(start + size);
  }
  return boxes;
}

// The first box of `type` among `boxes`; none when there is none.
const Box* first_of(const std::vector<Box>& boxes, std::uint32_t type) {
  for (const Box& box : boxes)
    if (box.type == type)
      return &box;
  return nullptr;
}

unsigned version_of(const Box& full_box) {
  return full_box.body.empty() ? 0 : static_cast<std::uint8_t>(full_box.body[0]);
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Location {
  std::uint64_t method = 0;  // 0: in the file, 1: in the data box
  std::uint64_t base = 0;
  std::vector<Extent> extents;
};

// What a meta box says of its items.
struct Items {
  std::map<std::uint32_t, std::uint32_t> types;
  std::map<std::uint32_t, Location> locations;
  // Item → the images it is derived from (dimg), in order.
  std::map<std::uint32_t, std::vector<std::uint32_t>> derived_from;
  // Item → its auxiliary images (alpha, depth): auxl, read backwards.
  std::map<std::uint32_t, std::vector<std::uint32_t>> auxiliaries;
  // Item → the content of each HEVC configuration (hvcC) associated with it.
  std::map<std::uint32_t, std::vector<std::string_view>> hevc_configurations;
  // Item → the content of each AV1 configuration (av1C) associated with it.
  std::map<std::uint32_t, std::vector<std::string_view>> av1_configurations;
  std::string_view data_box;  // idat's content
};

void read_types(const Box& iinf, Items& items) {
  FieldReader fields(iinf.body);
  fields.read(4);
  if (fields.read(version_of(iinf) > 0 ? 4 : 2) == 0)
    return;
  for (const Box& infe : boxes_in(fields.rest())) {
    unsigned version = version_of(infe);
    if (infe.type != fourcc("infe") || version < 2)
      continue;
    FieldReader entry(infe.body);
    entry.read(4);
    auto id = static_cast<std::uint32_t>(entry.read(version == 2 ? 2 : 4));
    entry.read(2);  // protection index
    std::uint32_t type = entry.read32();
    if (!entry.is_short())
      items.types.emplace(id, type);
  }
}

// One item's entry of an iloc box of `version`, with libheif's field sizes;
// none when it has more extents than libheif reads.
std::optional<Location> read_location(FieldReader& fields, unsigned version, std::uint64_t sizes) {
  unsigned offset_size = (sizes >> 12) & 0xF;
  unsigned length_size = (sizes >> 8) & 0xF;
  unsigned base_size = (sizes >> 4) & 0xF;
  unsigned index_size = version > 1 ? sizes & 0xF : 0;
  // libheif reads fields of 4 and 8 bytes only, and takes any other as none.
  auto sized = [](unsigned size) { return size == 4 || size == 8 ? size : 0u; };
  Location location;
  if (version >= 1)
    location.method = fields.read(2) & 0xF;
  fields.read(2);  // data reference index
  location.base = fields.read(sized(base_size));
  std::uint64_t extent_count = fields.read(2);
  if (extent_count > kMostExtentsPerItem)
    return std::nullopt;
  for (std::uint64_t e = 0; e < extent_count; ++e) {
    fields.read(sized(index_size));
    Extent extent;
    extent.offset = fields.read(sized(offset_size));
    extent.length = fields.read(sized(length_size));
    location.extents.push_back(extent);
  }
  return location;
}

// False where libheif refuses the box, and with it the whole file.
bool read_locations(const Box& iloc, Items& items) {
  unsigned version = version_of(iloc);
  FieldReader fields(iloc.body);
  fields.read(4);
  std::uint64_t sizes = fields.read(2);
  std::uint64_t count = fields.read(version < 2 ? 2 : 4);
  if (count > kMostLocatedItems)
    return false;
  for (std::uint64_t i = 0; i < count && !fields.is_short(); ++i) {
    auto id = static_cast<std::uint32_t>(fields.read(version < 2 ? 2 : 4));
    std::optional<Location> location = read_location(fields, version, sizes);
    if (!location)
      return false;
    items.locations.emplace(id, std::move(*location));
  }
  return !fields.is_short();
}

// libheif reads each reference as a box header, the item, a count and the
// items referred to, one after another, whatever size the header says.
void read_references(const Box& iref, Items& items) {
  std::size_t id_size = version_of(iref) == 0 ? 2 : 4;
  FieldReader fields(iref.body);
  fields.read(4);
  while (!fields.at_end()) {
    fields.read(4);
    std::uint32_t type = fields.read32();
    auto from = static_cast<std::uint32_t>(fields.read(id_size));
    std::uint64_t count = fields.read(2);
    for (std::uint64_t i = 0; i < count && !fields.at_end(); ++i) {
      auto to = static_cast<std::uint32_t>(fields.read(id_size));
      if (type == fourcc("dimg"))
        items.derived_from[from].push_back(to);
      else if (type == fourcc("auxl"))
        items.auxiliaries[to].push_back(from);
    }
  }
}

// Keeps property `box` for item `id` when it is a decoder configuration.
void associate(const Box& box, std::uint32_t id, Items& items) {
  if (box.type == fourcc("hvcC"))
    items.hevc_configurations[id].push_back(box.body);
  else if (box.type == fourcc("av1C"))
    items.av1_configurations[id].push_back(box.body);
}

// The HEVC and AV1 configurations among `properties` (ipco's boxes) that an
// ipma box associates with its items; indices count from 1, 0 is none.
void read_associations(const Box& ipma, const std::vector<Box>& properties, Items& items) {
  FieldReader fields(ipma.body);
  std::size_t index_size = (fields.read(4) & 1) != 0 ? 2 : 1;
  std::uint64_t entries = fields.read(4);
  for (std::uint64_t e = 0; e < entries && !fields.at_end(); ++e) {
    auto id = static_cast<std::uint32_t>(fields.read(version_of(ipma) < 1 ? 2 : 4));
    std::uint64_t count = fields.read(1);
    for (std::uint64_t a = 0; a < count; ++a) {
      std::uint64_t index = fields.read(index_size) & (index_size == 2 ? 0x7FFF : 0x7F);
      if (index > 0 && index <= properties.size())
        associate(properties[index - 1], id, items);
    }
  }
}

// libheif takes the properties of the first ipco box and the associations
// of every ipma box.
void read_properties(const Box& iprp, Items& items) {
  std::vector<Box> boxes = boxes_in(iprp.body);
  const Box* ipco = first_of(boxes, fourcc("ipco"));
  if (ipco == nullptr)
    return;
  std::vector<Box> properties = boxes_in(ipco->body);
  for (const Box& box : boxes)
    if (box.type == fourcc("ipma"))
      read_associations(box, properties, items);
}

// The items of a meta box; none when libheif would not read it.
std::optional<Items> read_items(const Box& meta) {
  std::vector<Box> boxes = boxes_in(meta.body.substr(std::min<std::size_t>(4, meta.body.size())));
  const Box* iloc = first_of(boxes, fourcc("iloc"));
  const Box* iinf = first_of(boxes, fourcc("iinf"));
  Items items;
  if (iloc == nullptr || iinf == nullptr || !read_locations(*iloc, items))
    return std::nullopt;
  read_types(*iinf, items);
  if (const Box* iref = first_of(boxes, fourcc("iref")))
    read_references(*iref, items);
  if (const Box* idat = first_of(boxes, fourcc("idat")))
    items.data_box = idat->body;
  if (const Box* iprp = first_of(boxes, fourcc("iprp")))
    read_properties(*iprp, items);
  return items;
}

enum class Outside { File, DataBox };

// The first `want` bytes of an item's data, from all its extents in turn;
// where an extent lies outside what holds it, where.
std::expected<std::string, Outside> data_of(std::string_view file, const Items& items,
                                            const Location& location, std::size_t want) {
  std::string_view holder = location.method == 1 ? items.data_box : file;
  std::string data;
  for (const Extent& extent : location.extents) {
    std::uint64_t start = location.base + extent.offset;
    if (start < location.base || start > holder.size() || extent.length > holder.size() - start)
      return std::unexpected(location.method == 1 ? Outside::DataBox : Outside::File);
    std::size_t wanted = want - std::min(want, data.size());
    data.append(holder.substr(start, std::min<std::uint64_t>(extent.length, wanted)));
  }
  return data;
}

struct Canvas {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The canvas a grid's or an overlay's description gives, as libheif reads
// it; none when it is too short to give one (libheif refuses it then).
std::optional<Canvas> canvas_of(std::uint32_t type, std::string_view description) {
  FieldReader fields(description);
  unsigned version = static_cast<unsigned>(fields.read(1));
  std::size_t field_size = (fields.read(1) & 1) != 0 ? 4 : 2;
  if (type == fourcc("grid"))
    fields.read(2);  // rows and columns
  else if (version != 0)
    return std::nullopt;
  else
    fields.read(8);  // the fill colour
  Canvas canvas;
  canvas.width = fields.read(field_size);
  canvas.height = fields.read(field_size);
  if (fields.is_short())
    return std::nullopt;
  return canvas;
}

bool is_derived(std::uint32_t type) {
  return type == fourcc("grid") || type == fourcc("iovl") || type == fourcc("iden");
}

// The item types libheif decodes as images; it takes any other item
// referred to as one for a fault of its own and stops the process.
bool is_image(std::uint32_t type) {
  return is_derived(type) || type == fourcc("hvc1") || type == fourcc("av01") ||
         type == fourcc("vvc1");
}

std::uint32_t type_of(const Items& items, std::uint32_t id) {
  auto type = items.types.find(id);
  return type == items.types.end() ? 0 : type->second;
}

// Why the canvas of item `id` must not be made, or nothing; `declared` is
// the size the item's header says when the item is the one decoded.
std::optional<std::string> canvas_refusal(std::string_view file, const Items& items,
                                          std::uint32_t id, const HeifItem* declared,
                                          std::uint64_t bytes_per_pixel) {
  std::uint32_t type = type_of(items, id);
  auto location = items.locations.find(id);
  // libheif reads no other way of storing an item.
  if ((type != fourcc("grid") && type != fourcc("iovl")) || location == items.locations.end() ||
      location->second.method > 1)
    return std::nullopt;
  const char* what = type == fourcc("grid") ? "grid" : "overlay";
  auto description = data_of(file, items, location->second, kCanvasBytes);
  if (!description)
    return fmt::format("HEIF: the image's {} is described outside {}", what,
                       description.error() == Outside::File ? "the file" : "its data box");
  std::optional<Canvas> canvas = canvas_of(type, *description);
  if (!canvas)
    return std::nullopt;
  if (declared != nullptr && (canvas->width > declared->width || canvas->height > declared->height))
    return fmt::format(
        "HEIF: the image's {} is {} × {} pixels, more than the {} × {} its header says", what,
        canvas->width, canvas->height, declared->width, declared->height);
  if (auto too_big = over_decode_limit(canvas->width, canvas->height, bytes_per_pixel))
    return fmt::format("HEIF: the image's {} of {}", what, *too_big);
  return std::nullopt;
}

// The configurations of item `id` in `configurations`, or none.
const std::vector<std::string_view>& configurations_of(
    const std::map<std::uint32_t, std::vector<std::string_view>>& configurations,
    std::uint32_t id) {
  static const std::vector<std::string_view> none;
  auto found = configurations.find(id);
  return found == configurations.end() ? none : found->second;
}

// Why an HEVC image must not be decoded, or nothing: the stream libheif
// hands libde265 (its configurations' units, then its `data`) gives
// pictures over the decoding limit.
std::optional<std::string> hevc_refusal(const Items& items, std::uint32_t id, std::string_view data,
                                        std::uint64_t bytes_per_pixel) {
  std::string stream;
  for (std::string_view hvcc : configurations_of(items.hevc_configurations, id))
    stream += hevc_configuration_stream(hvcc);
  stream += data;
  for (const HevcPicture& picture : hevc_pictures(stream))
    if (auto too_big = over_decode_limit(picture.width, picture.height, bytes_per_pixel))
      return fmt::format("HEIF: the HEVC stream's {}", *too_big);
  return std::nullopt;
}

// Why an AV1 image must not be decoded, or nothing: a sequence header in
// what libheif hands the AV1 decoder (its configurations' OBUs, after their
// 4 fixed bytes, then its `data`) allows frames over the decoding limit.
std::optional<std::string> av1_refusal(const Items& items, std::uint32_t id, std::string_view data,
                                       std::uint64_t bytes_per_pixel) {
  constexpr std::size_t kFixedBytes = 4;
  std::vector<Av1Frame> frames;
  for (std::string_view av1c : configurations_of(items.av1_configurations, id))
    std::ranges::copy(av1_frames(av1c.substr(std::min(kFixedBytes, av1c.size()))),
                      std::back_inserter(frames));
  std::ranges::copy(av1_frames(data), std::back_inserter(frames));
  for (const Av1Frame& frame : frames)
    if (auto too_big = over_decode_limit(frame.width, frame.height, bytes_per_pixel))
      return fmt::format("HEIF: the AV1 stream's {}", *too_big);
  return std::nullopt;
}

// Why the coded stream of item `id`, an HEVC or AV1 image, must not be
// decoded, or nothing.
std::optional<std::string> stream_refusal(std::string_view file, const Items& items,
                                          std::uint32_t id, std::uint64_t bytes_per_pixel) {
  std::uint32_t type = type_of(items, id);
  auto location = items.locations.find(id);
  if ((type != fourcc("hvc1") && type != fourcc("av01")) || location == items.locations.end() ||
      location->second.method > 1)
    return std::nullopt;
  auto data = data_of(file, items, location->second, file.size() + items.data_box.size());
  std::string_view own = data ? std::string_view(*data) : std::string_view();
  return type == fourcc("hvc1") ? hevc_refusal(items, id, own, bytes_per_pixel)
                                : av1_refusal(items, id, own, bytes_per_pixel);
}

// Why the images item `id` is derived from must not be decoded, or nothing.
std::optional<std::string> parts_refusal(const Items& items, std::uint32_t id) {
  auto parts = items.derived_from.find(id);
  if (!is_derived(type_of(items, id)) || parts == items.derived_from.end())
    return std::nullopt;
  for (std::uint32_t part : parts->second)
    if (!is_image(type_of(items, part)))
      return fmt::format("HEIF: the image is made of item {}, which is not an image", part);
  return std::nullopt;
}

// The images item `id` is made of: those it is derived from, then its
// auxiliary images.
std::vector<std::uint32_t> parts_of(const Items& items, std::uint32_t id) {
  std::vector<std::uint32_t> parts;
  for (const auto* map : {&items.derived_from, &items.auxiliaries})
    if (auto found = map->find(id); found != map->end())
      parts.insert(parts.end(), found->second.begin(), found->second.end());
  return parts;
}

// Every image that decoding `item` decodes, `item` first, each once (a
// grid may hold one tile many times); or why libheif must not follow them:
// an image made of itself, or images nested deeper than kMostPartDepth.
std::expected<std::vector<std::uint32_t>, std::string> images_decoded(const Items& items,
                                                                      std::uint32_t item) {
  enum class Visit { OnPath, Done };
  struct Step {
    std::vector<std::uint32_t> parts;
    std::size_t next = 0;
    std::uint32_t id = 0;
  };
  std::vector<std::uint32_t> order{item};
  std::map<std::uint32_t, Visit> visits{{item, Visit::OnPath}};
  std::vector<Step> path{{parts_of(items, item), 0, item}};
  while (!path.empty()) {
    if (path.back().next == path.back().parts.size()) {
      visits[path.back().id] = Visit::Done;
      path.pop_back();
      continue;
    }
    std::uint32_t part = path.back().parts[path.back().next++];
    auto [visit, first_time] = visits.emplace(part, Visit::OnPath);
    if (!first_time && visit->second == Visit::OnPath)
      return std::unexpected(std::string("HEIF: the image is made of itself"));
    if (!first_time)
      continue;
    if (path.size() >= kMostPartDepth)
      return std::unexpected(fmt::format(
          "HEIF: the image is made of images nested more than {} deep", kMostPartDepth));
    order.push_back(part);
    path.push_back({parts_of(items, part), 0, part});
  }
  return order;
}

}  // namespace

std::optional<std::string> heif_parts_refusal(std::string_view bytes, const HeifItem& item,
                                              std::uint64_t bytes_per_pixel) {
  for (const Box& meta : boxes_in(bytes)) {
    if (meta.type != fourcc("meta"))
      continue;
    std::optional<Items> items = read_items(meta);
    if (!items)
      continue;
    auto decoded = images_decoded(*items, item.id);
    if (!decoded)
      return decoded.error();
    for (std::uint32_t id : *decoded) {
      if (auto refusal = parts_refusal(*items, id))
        return refusal;
      if (auto refusal = stream_refusal(bytes, *items, id, bytes_per_pixel))
        return refusal;
      if (auto refusal =
              canvas_refusal(bytes, *items, id, id == item.id ? &item : nullptr, bytes_per_pixel))
        return refusal;
    }
  }
  return std::nullopt;
}

}  // namespace parvex_lib::image::detail
