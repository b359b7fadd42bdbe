/*
 * Packs a page's command list into a compact byte string and restores it, in full or just the
 * markers and form definitions. Each command becomes a tag byte, its variant index, followed by
 * its fields; commands that cannot be written as bytes are moved to a side list and leave only a
 * reserved tag. One field list per command drives Writer, Reader and Skipper, which keeps the
 * three in step. The bytes carry no lengths per command, so reading runs strictly from front to
 * back, and input that does not fit ends in an internal failure.
 */
#include "canvas/packed.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace miraloten::canvas {

namespace {

// The field lists of the packed commands, read and written alike.
#define MQ_PACKED_FIELDS(T, ...)                                              \
  template <class F>                                                          \
  void fields_of([[maybe_unused]] const cmd::T& c, F& f) {                    \
    f(__VA_ARGS__);                                                           \
  }                                                                           \
  template <class F>                                                          \
  void fields_of([[maybe_unused]] cmd::T& c, F& f) {                          \
    f(__VA_ARGS__);                                                           \
  }
// The commands kept whole: never read from the bytes.
#define MQ_KEPT_WHOLE(T)                                                          \
  template <class F>                                                              \
  void fields_of(const cmd::T&, F&) {                                             \
    internal_failure("packed page commands: " #T " is kept whole, not packed");   \
  }                                                                               \
  template <class F>                                                              \
  void fields_of(cmd::T&, F&) {                                                   \
    internal_failure("packed page commands are malformed");                       \
  }

// The order of the fields here is their order in the bytes. A field missing from its list is
// dropped by packing and comes back with its default value. A command without fields takes just
// its tag byte. The const overload serves Writer, the other one Reader and Skipper.
MQ_PACKED_FIELDS(SaveState)
MQ_PACKED_FIELDS(RestoreState)
MQ_PACKED_FIELDS(Translate, c.tx, c.ty)
MQ_PACKED_FIELDS(CssTransformOrigin, c.x, c.y, c.inverse)
MQ_PACKED_FIELDS(Scale, c.sx, c.sy)
MQ_PACKED_FIELDS(Rotate, c.angle)
MQ_PACKED_FIELDS(ConcatMatrix, c.a, c.b, c.c, c.d, c.e, c.f)
MQ_PACKED_FIELDS(Meta, c.key, c.value)
MQ_PACKED_FIELDS(SetFillColor, c.color)
MQ_PACKED_FIELDS(SetStrokeColor, c.color)
MQ_PACKED_FIELDS(SetLineWidth, c.width)
MQ_PACKED_FIELDS(SetLineCap, c.cap)
MQ_PACKED_FIELDS(SetLineJoin, c.join)
MQ_PACKED_FIELDS(SetMiterLimit, c.limit)
MQ_PACKED_FIELDS(SetDash, c.pattern, c.phase)
MQ_PACKED_FIELDS(SetOpacity, c.fill, c.stroke)
MQ_PACKED_FIELDS(SetBlendMode, c.mode)
MQ_KEPT_WHOLE(ApplyBackdropFilter)
MQ_PACKED_FIELDS(SetFontName, c.name)
MQ_PACKED_FIELDS(SetFontSize, c.size)
MQ_PACKED_FIELDS(SetTextRenderingMode, c.mode)
MQ_PACKED_FIELDS(ClipRect, c.x, c.y, c.width, c.height)
MQ_PACKED_FIELDS(ClipPath, c.evenodd)
MQ_KEPT_WHOLE(ShadingFill)
MQ_PACKED_FIELDS(MoveTo, c.x, c.y)
MQ_PACKED_FIELDS(LineTo, c.x, c.y)
MQ_PACKED_FIELDS(CurveTo, c.x1, c.y1, c.x2, c.y2, c.x, c.y)
MQ_PACKED_FIELDS(ClosePath)
MQ_PACKED_FIELDS(Fill)
MQ_PACKED_FIELDS(FillEvenOdd)
MQ_PACKED_FIELDS(Stroke)
MQ_PACKED_FIELDS(FillStroke)
MQ_PACKED_FIELDS(FillStrokeEvenOdd)
MQ_PACKED_FIELDS(DrawString, c.x, c.y, c.text)
MQ_PACKED_FIELDS(DrawStringTransformed, c.x, c.y, c.text, c.m00, c.m01, c.m10, c.m11)
MQ_PACKED_FIELDS(DrawGlyphRun, c.x, c.y, c.glyph_ids, c.advances, c.m00, c.m01, c.m10, c.m11, c.text_drawn_over)
MQ_PACKED_FIELDS(DrawSyntheticBoldGlyphRun, c.x, c.y, c.glyph_ids, c.advances, c.offsets, c.stroke_width)
MQ_PACKED_FIELDS(DrawRect, c.x, c.y, c.width, c.height)
// Packed only without a source clip.
MQ_PACKED_FIELDS(DrawImage, c.x, c.y, c.width, c.height, c.resource_id, c.interpolate)
MQ_KEPT_WHOLE(DefineForm)
MQ_KEPT_WHOLE(DefineIsolatedForm)
MQ_PACKED_FIELDS(DrawForm, c.x, c.y, c.width, c.height, c.resource_id)
MQ_KEPT_WHOLE(DrawFilteredForm)
MQ_KEPT_WHOLE(DrawMaskedForm)
// Packed only without table semantics.
MQ_PACKED_FIELDS(BeginTag, c.role, c.mcid, c.alt, c.scope, c.table_id, c.col_index, c.group_only, c.column_span,
                 c.row_span)
MQ_PACKED_FIELDS(BeginTagActualText, c.role, c.mcid, c.actual_text)
MQ_PACKED_FIELDS(EndTag)
MQ_PACKED_FIELDS(BeginArtifact, c.subtype)
MQ_PACKED_FIELDS(BeginOptionalContent, c.name)
MQ_PACKED_FIELDS(EndMarkedContent)

#undef MQ_PACKED_FIELDS
#undef MQ_KEPT_WHOLE

// The tag of a command kept whole (the variant has 50 kinds).
constexpr uint8_t kKeptTag = 255;

// Must cover whatever the field lists leave out: the lists of DrawImage and BeginTag omit
// source_clip and table_semantics, which would be lost if such a command were packed.
bool kept_whole(const Command& c) {
  switch (c.index()) {
    case command_kind<cmd::ApplyBackdropFilter>():
    case command_kind<cmd::ShadingFill>():
    case command_kind<cmd::DefineForm>():
    case command_kind<cmd::DefineIsolatedForm>():
    case command_kind<cmd::DrawFilteredForm>():
    case command_kind<cmd::DrawMaskedForm>():
      return true;
    case command_kind<cmd::DrawImage>():
      return c.get_if<cmd::DrawImage>()->source_clip.has_value();
    case command_kind<cmd::BeginTag>():
      return c.get_if<cmd::BeginTag>()->table_semantics != nullptr;
    default:
      return false;
  }
}

// Appends to a buffer it does not own. Each put overload needs a Reader::get and a Skipper::skip
// that consume the same bytes.
struct Writer {
  std::vector<uint8_t>& out;

  // Seven bits per byte, lowest first, with the top bit set while more follow. 300 becomes 0xAC
  // 0x02: its low seven bits are 44, with 0x80 added, and the rest is 2.
  void varint(uint64_t v) {
    while (v >= 0x80) {
      out.push_back(uint8_t(v) | 0x80);
      v >>= 7;
    }
    out.push_back(uint8_t(v));
  }
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
  }
  void put(Pt v) {
    const int64_t raw = v.raw();
    // Folds the sign into the lowest bit so that small negative values stay short too: 0, -1, 1,
    // -2 become 0, 1, 2, 3. Without it, a negative number would take ten bytes.
    varint((uint64_t(raw) << 1) ^ uint64_t(raw >> 63));
  }
  // The float's own bytes in the machine's byte order, so the bit pattern survives exactly but the
  // result is not portable between byte orders.
  void put(float v) { bytes(&v, sizeof v); }
  void put(bool v) { out.push_back(v ? 1 : 0); }
  void put(uint8_t v) { out.push_back(v); }
  void put(uint16_t v) { varint(v); }
  void put(uint32_t v) { varint(v); }
  void put(std::string_view s) {
    varint(s.size());
    bytes(s.data(), s.size());
  }
  void put(const std::string& s) { put(std::string_view(s)); }
  void put(const MetaKey& key) {
    // A key of the vocabulary is stored as its number, counted from 1; 0 announces a key spelled
    // out in full. The numbers depend on the vocabulary's order, so bytes must be read with the
    // same vocabulary they were written with.
    if (const size_t known = key.vocabulary_number()) return varint(known);
    varint(0);
    put(key.view());
  }
  void put(const Color& c) { put(c.r), put(c.g), put(c.b); }
  void put(BlendMode m) { out.push_back(uint8_t(m)); }
  template <class T>
  void put(const std::optional<T>& v) {
    put(v.has_value());
    if (v) put(*v);
  }
  template <class T>
  void put(const BoxedOptional<T>& v) {
    put(v.has_value());
    if (v) put(*v);
  }
  void put(const std::vector<Pt>& v) {
    varint(v.size());
    for (Pt x : v) put(x);
  }
  void put(const std::vector<uint16_t>& v) {
    varint(v.size());
    for (uint16_t x : v) varint(x);
  }
  void put(const std::vector<std::pair<Pt, Pt>>& v) {
    varint(v.size());
    for (const auto& [a, b] : v) put(a), put(b);
  }
  // The comma fold runs from left to right, which makes the byte order follow the field list.
  template <class... A>
  void operator()(const A&... fields) {
    (put(fields), ...);
  }
};

// Being noreturn, it can end a function such as Reader::varint that must otherwise return a value.
[[noreturn]] void malformed() { internal_failure("packed page commands are malformed"); }

// A cursor over the range from at up to end. Each read checks the bytes left before it moves, so
// at never passes end.
struct Reader {
  const uint8_t* at;
  const uint8_t* end;

  size_t left() const { return size_t(end - at); }
  uint8_t byte() {
    if (at == end) malformed();
    return *at++;
  }
  uint64_t varint() {
    // Most numbers take one byte.
    if (at != end && *at < 0x80) return *at++;
    uint64_t v = 0;
    // The shifts run 0, 7, ... 63, so a number has at most ten bytes; if the tenth still announces
    // another, the input is refused.
    for (unsigned shift = 0; shift < 64; shift += 7) {
      const uint8_t b = byte();
      v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    malformed();
  }
  // A count of items of at least `min_bytes` each: never more than the bytes left hold.
  size_t count(size_t min_bytes) {
    const uint64_t n = varint();
    // Dividing the bytes left, rather than multiplying n, cannot overflow. The check also keeps a
    // corrupt count from asking resize for a huge block.
    if (n > left() / min_bytes) malformed();
    return size_t(n);
  }
  void get(Pt& v) {
    const uint64_t z = varint();
    // Undoes the sign folding: 3 gives 1 ^ -1 = -2, and 2 gives 1 ^ 0 = 1.
    v = Pt::from_raw(int64_t(z >> 1) ^ -int64_t(z & 1));
  }
  void get(float& v) {
    if (left() < sizeof v) malformed();
    // Copied by memcpy because at can stand at any address, aligned for a float or not.
    std::memcpy(&v, at, sizeof v);
    at += sizeof v;
  }
  void get(bool& v) {
    const uint8_t b = byte();
    if (b > 1) malformed();
    v = b != 0;
  }
  void get(uint8_t& v) { v = byte(); }
  void get(uint16_t& v) {
    const uint64_t x = varint();
    if (x > UINT16_MAX) malformed();
    v = uint16_t(x);
  }
  void get(uint32_t& v) {
    const uint64_t x = varint();
    if (x > UINT32_MAX) malformed();
    v = uint32_t(x);
  }
  // The view points into the packed bytes and is valid only as long as they are; callers that keep
  // the text copy it.
  std::string_view view() {
    const size_t n = count(1);
    const std::string_view s(reinterpret_cast<const char*>(at), n);
    at += n;
    return s;
  }
  void get(std::string& s) { s.assign(view()); }
  void get(MetaKey& key) {
    const uint64_t known = varint();
    if (known == 0) {
      key = MetaKey(view());
      return;
    }
    const std::span<const std::string_view> vocabulary = meta_key_vocabulary();
    // Numbers count from 1, so one equal to the vocabulary's size is still valid and names the
    // last entry.
    if (known > vocabulary.size()) malformed();
    key = MetaKey::from_vocabulary(known - 1);
  }
  void get(Color& c) { get(c.r), get(c.g), get(c.b); }
  void get(BlendMode& m) {
    const uint8_t b = byte();
    // PlusDarker is taken as the largest mode. A mode added with a higher value could be written
    // but not read back until this bound moves.
    if (b > uint8_t(BlendMode::PlusDarker)) malformed();
    m = BlendMode(b);
  }
  template <class T>
  void get(std::optional<T>& v) {
    bool present = false;
    get(present);
    if (!present) return v.reset();
    T value{};
    get(value);
    v = std::move(value);
  }
  template <class T>
  void get(BoxedOptional<T>& v) {
    bool present = false;
    get(present);
    if (!present) {
      v = std::nullopt;
      return;
    }
    T value{};
    get(value);
    v = std::move(value);
  }
  void get(std::vector<Pt>& v) {
    v.resize(count(1));
    for (Pt& x : v) get(x);
  }
  void get(std::vector<uint16_t>& v) {
    v.resize(count(1));
    for (uint16_t& x : v) get(x);
  }
  void get(std::vector<std::pair<Pt, Pt>>& v) {
    // A pair takes two bytes at least, one for each number, hence the tighter bound.
    v.resize(count(2));
    for (auto& [a, b] : v) get(a), get(b);
  }
  template <class... A>
  void operator()(A&... fields) {
    (get(fields), ...);
  }
};

// Passes over a command's fields without making them.
struct Skipper {
  // Held by reference, so skipping moves the caller's reader to the next command. The arguments of
  // the skip overloads mostly just select the overload by type; strings and lists are passed over
  // without allocating.
  Reader& in;

  void skip(Pt&) { in.varint(); }
  void skip(float& v) { in.get(v); }
  void skip(bool& v) { in.get(v); }
  void skip(uint8_t&) { in.byte(); }
  void skip(uint16_t& v) { in.get(v); }
  void skip(uint32_t& v) { in.get(v); }
  void skip(std::string&) { in.view(); }
  void skip(MetaKey& key) { in.get(key); }
  void skip(Color& c) { skip(c.r), skip(c.g), skip(c.b); }
  void skip(BlendMode& m) { in.get(m); }
  template <class T>
  void skip(std::optional<T>&) {
    bool present = false;
    in.get(present);
    // Stays untouched when nothing is present; it is there to pick the skip overload for T.
    T value{};
    if (present) skip(value);
  }
  template <class T>
  void skip(BoxedOptional<T>&) {
    bool present = false;
    in.get(present);
    T value{};
    if (present) skip(value);
  }
  void skip(std::vector<Pt>&) {
    for (size_t n = in.count(1); n > 0; --n) in.varint();
  }
  void skip(std::vector<uint16_t>&) {
    for (size_t n = in.count(1); n > 0; --n) in.varint();
  }
  void skip(std::vector<std::pair<Pt, Pt>>&) {
    for (size_t n = in.count(2); n > 0; --n) in.varint(), in.varint();
  }
  template <class... A>
  void operator()(A&... fields) {
    (skip(fields), ...);
  }
};

template <class T>
void skip_command(Reader& in) {
  T c{};
  Skipper skipper{in};
  fields_of(c, skipper);
}

using CommandSkipper = void (*)(Reader&);
#define MQ_SKIPPER(T) &skip_command<cmd::T>,
// Indexed by tag, so the macro must list the commands in the order of the variant's alternatives.
constexpr CommandSkipper kSkippers[] = {MIRALOTEN_CANVAS_COMMANDS(MQ_SKIPPER)};
#undef MQ_SKIPPER

// Each reader makes its command at the end of the list (no command moved).
template <class T>
void read_command(Reader& in, std::vector<Command>& out) {
  // Fields left out of the list keep the defaults set here, which is right since commands that use
  // them are kept whole.
  T c{};
  fields_of(c, in);
  out.emplace_back(std::move(c));
}

// A marker is made from its key and value in place (the most frequent
// command that holds strings).
template <>
void read_command<cmd::Meta>(Reader& in, std::vector<Command>& out) {
  // Repeats the layout that Writer gives a MetaKey followed by a string; a change to either must
  // be made here and in unpack_markers as well.
  const uint64_t known = in.varint();
  const std::span<const std::string_view> vocabulary = meta_key_vocabulary();
  if (known > vocabulary.size()) malformed();
  MetaKey key = known ? MetaKey::from_vocabulary(known - 1) : MetaKey(in.view());
  out.emplace_back(cmd::Meta{std::move(key), std::string(in.view())});
}

using CommandReader = void (*)(Reader&, std::vector<Command>&);
#define MQ_READER(T) &read_command<cmd::T>,
constexpr CommandReader kReaders[] = {MIRALOTEN_CANVAS_COMMANDS(MQ_READER)};
#undef MQ_READER
// Proves only that the numbers of readers and variant kinds agree, not their order.
static_assert(std::size(kReaders) == std::variant_size_v<CommandVariant>);

template <class Packed>
std::vector<Command> unpack(Packed&& packed) {
  std::vector<Command> out;
  if (packed.count == 0) return out;
  Reader in{packed.bytes.data(), packed.bytes.data() + packed.bytes.size()};
  if (packed.count > packed.bytes.size()) malformed();  // every command takes a byte at least
  out.reserve(size_t(packed.count));
  size_t next_kept = 0;
  for (uint64_t i = 0; i < packed.count; ++i) {
    const uint8_t tag = in.byte();
    if (tag == kKeptTag) {
      if (next_kept >= packed.kept.size()) malformed();
      // Const input must stay usable, so its kept commands are copied; otherwise they are moved
      // out and the source is left with hollow entries.
      if constexpr (std::is_const_v<std::remove_reference_t<Packed>>) {
        out.push_back(packed.kept[next_kept++]);
      } else {
        out.push_back(std::move(packed.kept[next_kept++]));
      }
      continue;
    }
    // Tags between the last kind and the reserved 255 belong to no command.
    if (tag >= std::size(kReaders)) malformed();
    kReaders[tag](in, out);
  }
  // Both the bytes and the kept list must be used up exactly; a remainder means that the tags and
  // the data have drifted apart.
  if (in.at != in.end || next_kept != packed.kept.size()) malformed();
  return out;
}

}  // namespace

// Takes over the commands and leaves the caller's list empty. An empty list gives a default
// PackedCommands with a count of 0, which the unpacking functions treat as nothing to read.
PackedCommands pack_commands(std::vector<Command>&& commands) {
  PackedCommands packed;
  if (commands.empty()) return packed;
  std::vector<uint8_t> bytes;
  bytes.reserve(commands.size() * 16);
  Writer out{bytes};
  for (Command& c : commands) {
    // Must come before the visit below, where fields_of fails for the kinds that are always kept
    // whole. The order of packed.kept is the order of the reserved tags, the one link between the
    // two.
    if (kept_whole(c)) {
      out.put(kKeptTag);
      packed.kept.push_back(std::move(c));
      continue;
    }
    out.put(uint8_t(c.index()));
    std::visit([&out](const auto& value) { fields_of(value, out); }, c.variant());
  }
  // Held until the page is written: no spare room.
  packed.bytes.assign(bytes.begin(), bytes.end());
  packed.kept.shrink_to_fit();
  // Counts the kept commands too, and has to be read before the swap empties the list.
  packed.count = commands.size();
  // Swapping with a temporary releases the list's memory; clear() would keep the capacity.
  std::vector<Command>().swap(commands);
  return packed;
}

std::vector<Command> unpack_commands(PackedCommands&& packed) {
  // The named parameter is a non-const lvalue here, so unpack moves the kept commands out; the
  // reset below then discards what is left of them.
  std::vector<Command> out = unpack(packed);
  packed = {};
  return out;
}

std::vector<Command> unpack_commands(const PackedCommands& packed) { return unpack(packed); }

// Fills out with the markers of the wanted keys and with all form definitions, and positions with
// their indexes in the full list. For SaveState, a wanted Meta, LineTo and DefineForm, positions
// becomes 1, 3. Form definitions are copied whole, since markers can lie inside them, and are not
// filtered by key.
void unpack_markers(const PackedCommands& packed, std::span<const std::string_view> keys, std::vector<Command>& out,
                    std::vector<size_t>& positions) {
  out.clear();
  positions.clear();
  if (packed.count == 0) return;
  if (packed.count > packed.bytes.size()) malformed();
  Reader in{packed.bytes.data(), packed.bytes.data() + packed.bytes.size()};
  constexpr size_t meta = command_kind<cmd::Meta>();
  size_t next_kept = 0;
  for (uint64_t i = 0; i < packed.count; ++i) {
    const uint8_t tag = in.byte();
    if (tag == kKeptTag) {
      if (next_kept >= packed.kept.size()) malformed();
      const Command& kept = packed.kept[next_kept++];
      if (kept.is<cmd::DefineForm>() || kept.is<cmd::DefineIsolatedForm>()) {
        out.push_back(kept);
        positions.push_back(size_t(i));
      }
    } else if (tag == meta) {
      // The key first: a marker of another key is passed over unmade.
      const uint64_t known = in.varint();
      const std::span<const std::string_view> vocabulary = meta_key_vocabulary();
      if (known > vocabulary.size()) malformed();
      const std::string_view key = known ? vocabulary[known - 1] : in.view();
      // Read before the key is tested, because the reader must get past the value even when the
      // marker is unwanted.
      const std::string_view value = in.view();
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
      out.push_back(cmd::Meta{known ? MetaKey::from_vocabulary(known - 1) : MetaKey(key), std::string(value)});
      positions.push_back(size_t(i));
    } else if (tag < std::size(kSkippers)) {
      // With no stored length to jump by, an unwanted command still has to be walked field by
      // field. A tag of a kind that is always kept whole ends in a failure here.
      kSkippers[tag](in);
    } else {
      malformed();
    }
  }
  if (in.at != in.end || next_kept != packed.kept.size()) malformed();
}

void pack_page(Page& page) {
  // Packing a second time would replace the packed commands with the result of an empty list.
  if (is_packed(page) || page.commands.empty()) return;
  page.packed = pack_commands(std::move(page.commands));
}

void unpack_page(Page& page) {
  if (!is_packed(page)) return;
  page.commands = unpack_commands(std::move(page.packed));
}

void unpack_pages(std::span<Page> pages) {
  for (Page& page : pages) unpack_page(page);
}

bool any_packed(std::span<const Page> pages) {
  for (const Page& page : pages)
    if (is_packed(page)) return true;
  return false;
}

// The span points into the page or into scratch, so neither may change while it is in use. Scratch
// is left alone when the page is not packed.
std::span<const Command> page_commands(const Page& page, std::vector<Command>& scratch) {
  if (!is_packed(page)) return page.commands;
  scratch = unpack_commands(page.packed);
  return scratch;
}

std::span<const Command> page_markers(const Page& page, std::span<const std::string_view> keys,
                                      std::vector<Command>& scratch, std::vector<size_t>& positions) {
  // For a page that is not packed, the whole list is returned, unfiltered, and positions stays
  // empty: the caller must then check the keys itself and take an index in the span as the
  // position.
  positions.clear();
  if (!is_packed(page)) return page.commands;
  unpack_markers(page.packed, keys, scratch, positions);
  return scratch;
}

}  // namespace miraloten::canvas
