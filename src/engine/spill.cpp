// The spill codec: a batch (its page size and pages of drawing commands)
// to bytes and back, refusing what the reader would not take.
#include "engine/spill.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/text_tools.h"

namespace miraloten::engine {

using namespace canvas;
using core::decode_utf8_at;
using core::is_valid_utf8;

namespace {

// Wraps a message as the error side of a Result, so that a function returning any Result type can
// write return spill_fail(...).
Err<Error> spill_fail(std::string message) { return err(Error{std::move(message)}); }

// Writing.

template <class T>
void put_le(SpillSink& sink, T value) {
  // Values go out lowest byte first by shifting, so the bytes are the same on any host: the
  // uint16_t 0x1234 is written as 34 12. The type must be unsigned so that the shifts bring in
  // zeros and not sign bits.
  static_assert(std::is_unsigned_v<T>);
  char buf[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) buf[i] = char(uint8_t(value >> (8 * i)));
  sink.bytes.append(buf, sizeof(T));
}
void put_u8(SpillSink& sink, uint8_t v) { sink.bytes.push_back(char(v)); }
void put_u16(SpillSink& sink, uint16_t v) { put_le(sink, v); }
void put_u32(SpillSink& sink, uint32_t v) { put_le(sink, v); }
void put_u64(SpillSink& sink, uint64_t v) { put_le(sink, v); }
void put_f32(SpillSink& sink, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  put_u32(sink, bits);
}
// Written as 0 or 1, while get_bool takes any byte but 0 as true.
void put_bool(SpillSink& sink, bool v) { put_u8(sink, v ? 1 : 0); }
// A list's count; one a uint32 cannot hold makes the batch unreadable.
void put_count(SpillSink& sink, size_t n) {
  // The cut-off count is still written and encoding goes on. The cleared flag is the only sign,
  // since these helpers return nothing.
  if (n > UINT32_MAX) sink.readable = false;
  put_u32(sink, uint32_t(n));
}
// For lists whose reader refuses a count above `limit`. Clearing the flag here keeps the two sides
// in step: a batch the reader would turn down is marked as it is written.
void put_limited_count(SpillSink& sink, size_t n, size_t limit) {
  if (n > limit) sink.readable = false;
  put_count(sink, n);
}

// Reading.

template <class T>
Result<T> get_le(SpillSource& source) {
  // On a short read the position jumps to the end, so a later read of even one byte fails the same
  // way instead of picking up the leftover bytes as a smaller value.
  if (source.remaining() < sizeof(T)) {
    source.at = source.end;
    return spill_fail(kSpillShortRead);
  }
  T value = 0;
  // The inner cast widens the byte before the shift, without which the upper bytes of a 64-bit
  // value would be shifted out of an int. The outer cast narrows back after the promotion that
  // small types go through.
  for (size_t i = 0; i < sizeof(T); ++i) value |= T(T(source.at[i]) << (8 * i));
  source.at += sizeof(T);
  return value;
}
Result<uint8_t> get_u8(SpillSource& s) { return get_le<uint8_t>(s); }
Result<uint16_t> get_u16(SpillSource& s) { return get_le<uint16_t>(s); }
Result<uint32_t> get_u32(SpillSource& s) { return get_le<uint32_t>(s); }
Result<uint64_t> get_u64(SpillSource& s) { return get_le<uint64_t>(s); }
Result<float> get_f32(SpillSource& s) {
  MQ_TRY(uint32_t bits, get_u32(s));
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}
// A byte of 2 also reads as true, and would be written back as 1.
Result<bool> get_bool(SpillSource& s) {
  MQ_TRY(uint8_t b, get_u8(s));
  return b != 0;
}
// Unchecked little-endian loads; the caller has made sure of the bytes.
uint64_t load_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
// Turns thousandths, as encode_spill_length writes them, into raw units of 1/2^32, rounded half
// away from zero. 1500 gives 1500 * 2^32 / 1000 = 6442450944, which is 1.5 * 2^32; 1 gives
// 4294967.
Pt length_from_wire(uint64_t bits) {
  const int64_t m = int64_t(bits);
  // Within this bound the product stays under 2^62, so neither adding 500 nor negating can
  // overflow 64 bits. The division runs on a non-negative number on both branches, which keeps the
  // rounding symmetric about zero.
  if (m > -(int64_t(1) << 30) && m < (int64_t(1) << 30)) {
    // Every length a page holds: the exact quotient in 64 bits.
    const int64_t scaled = m * (int64_t(1) << 32);
    return Pt::from_raw(scaled >= 0 ? (scaled + 500) / 1000 : -((-scaled + 500) / 1000));
  }
  // Any 64-bit pattern can arrive here, and shifted by 32 it may need 96 bits, hence the 128-bit
  // arithmetic.
  const __int128 scaled = __int128(int64_t(bits)) << 32;
  const __int128 raw = scaled >= 0 ? (scaled + 500) / 1000 : -((-scaled + 500) / 1000);
  const __int128 lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  // A length beyond the raw range is held at the nearest limit and does not wrap: 2^62 thousandths
  // would need about 2^84 raw units, so it becomes the int64_t maximum.
  return Pt::from_raw(int64_t(raw < lo ? lo : raw > hi ? hi : raw));
}
// Takes `bytes` bytes of fixed-size elements at once, or fails as a short read.
Result<const uint8_t*> take_block(SpillSource& s, uint64_t bytes) {
  // The size is 64 bits wide so that a 32-bit count times 16 cannot wrap. Callers take the block
  // before they allocate their vector, so a count larger than the data fails here first. The
  // pointer returned points into the source's own bytes and lives as long as they do.
  if (s.remaining() < bytes) {
    s.at = s.end;
    return spill_fail(kSpillShortRead);
  }
  const uint8_t* at = s.at;
  s.at += bytes;
  return at;
}

// Room for at most as many elements as the bytes left could hold.
size_t bounded_reserve(const SpillSource& s, uint32_t count, size_t min_size) {
  // A count is only a claim until its elements are read. With 100 bytes left and 20 bytes an
  // element, a count of a million reserves room for 5. `min_size` must not be zero, and should not
  // exceed the smallest encoding of one element, or the vector has to grow while it is filled.
  return std::min<size_t>(count, s.remaining() / min_size);
}

// Values 1 to 17 are cast straight to the enum, whose own numbers the encoder writes. 0 and
// anything above 17 read as Normal and are not an error, unlike an unknown tag.
BlendMode blend_from_byte(uint8_t b) {
  if (b == 0 || b > 17) return BlendMode::Normal;
  return BlendMode(b);
}

// The description of the first fault of text that is not UTF-8.
std::string utf8_error_text(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    // ASCII bytes are stepped over without calling the decoder.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t len = decode_utf8_at(text, pos, c);
    if (len == 0) {
      const unsigned char lead = static_cast<unsigned char>(text[pos]);
      // The length the lead byte promises. Stray continuation bytes and the leads 0xC0 and 0xC1,
      // which no valid text contains, count as 1.
      const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
      size_t have = 1;
      while (have < want && pos + have < text.size() &&
             (static_cast<unsigned char>(text[pos + have]) & 0xC0) == 0x80)
        ++have;
      // A sequence cut off by the end of the text is called incomplete, not invalid. For the bytes
      // 61 E2 82, the lead at index 1 wants 3 bytes and has 2 when the text ends, so the message
      // names index 1.
      if (want > 1 && pos + have == text.size() && have < want)
        return "incomplete utf-8 byte sequence from index " + std::to_string(pos);
      // E2 82 41 has 2 of its 3 bytes before the break and is reported as 2 bytes. A sequence with
      // all its bytes that the decoder still refuses is reported as 1.
      return "invalid utf-8 sequence of " + std::to_string(have < want ? have : 1) + " bytes from index " +
             std::to_string(pos);
    }
    pos += len;
  }
  // Reached only if the walk meets no fault, so that a caller whose own check failed still has a
  // message.
  return "invalid utf-8";
}

// Each element takes exactly 8 bytes, which is what lets get_lengths take the whole list as one
// block.
void put_lengths(SpillSink& sink, const std::vector<Pt>& values) {
  put_count(sink, values.size());
  for (Pt v : values) encode_spill_length(sink, v);
}
Result<std::vector<Pt>> get_lengths(SpillSource& s) {
  MQ_TRY(uint32_t n, get_u32(s));
  // One bounds check covers the whole list, and it comes before the vector of n elements is
  // allocated. The loop below can then load without checking each element.
  MQ_TRY(const uint8_t* at, take_block(s, uint64_t(n) * 8));
  std::vector<Pt> out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = length_from_wire(load_u64(at + 8 * size_t(i)));
  return out;
}
void put_pairs(SpillSink& sink, const std::vector<std::pair<Pt, Pt>>& values) {
  put_count(sink, values.size());
  for (const auto& [a, b] : values) {
    encode_spill_length(sink, a);
    encode_spill_length(sink, b);
  }
}
Result<std::vector<std::pair<Pt, Pt>>> get_pairs(SpillSource& s) {
  MQ_TRY(uint32_t n, get_u32(s));
  // A pair is two lengths of 8 bytes. Pair 2, for example, starts at byte 32 and its second half
  // at byte 40.
  MQ_TRY(const uint8_t* at, take_block(s, uint64_t(n) * 16));
  std::vector<std::pair<Pt, Pt>> out(n);
  for (uint32_t i = 0; i < n; ++i)
    out[i] = {length_from_wire(load_u64(at + 16 * size_t(i))), length_from_wire(load_u64(at + 16 * size_t(i) + 8))};
  return out;
}
void put_glyphs(SpillSink& sink, const std::vector<uint16_t>& ids) {
  put_count(sink, ids.size());
  for (uint16_t g : ids) put_u16(sink, g);
}
Result<std::vector<uint16_t>> get_glyphs(SpillSource& s) {
  MQ_TRY(uint32_t n, get_u32(s));
  MQ_TRY(const uint8_t* at, take_block(s, uint64_t(n) * 2));
  std::vector<uint16_t> out(n);
  // Low byte first, to match put_u16.
  for (uint32_t i = 0; i < n; ++i) out[i] = uint16_t(at[2 * size_t(i)] | (at[2 * size_t(i) + 1] << 8));
  return out;
}
void put_floats(SpillSink& sink, const std::vector<float>& values) {
  put_limited_count(sink, values.size(), kMaxSpillFilterItems);
  for (float v : values) put_f32(sink, v);
}
Result<std::vector<float>> get_floats(SpillSource& s) {
  MQ_TRY(uint32_t n, get_u32(s));
  // Checked before anything is reserved or read, with the same limit put_floats marks the sink by.
  if (n > kMaxSpillFilterItems) return spill_fail("too many component-transfer values");
  std::vector<float> out;
  out.reserve(bounded_reserve(s, n, 4));
  for (uint32_t i = 0; i < n; ++i) {
    MQ_TRY(float v, get_f32(s));
    out.push_back(v);
  }
  return out;
}
// Writes four lengths in the order given. The image source clip uses it as well, with left, top,
// right and bottom in place of a size.
void put_rect(SpillSink& sink, Pt x, Pt y, Pt w, Pt h) {
  encode_spill_length(sink, x);
  encode_spill_length(sink, y);
  encode_spill_length(sink, w);
  encode_spill_length(sink, h);
}
// Holds four lengths as read by get_rect. What they mean is up to the command: for an image source
// clip, w and h carry the right and bottom edges.
struct Rect4 {
  Pt x, y, w, h;
};
Result<Rect4> get_rect(SpillSource& s) {
  Rect4 r;
  MQ_TRY(r.x, decode_spill_length(s));
  MQ_TRY(r.y, decode_spill_length(s));
  MQ_TRY(r.w, decode_spill_length(s));
  MQ_TRY(r.h, decode_spill_length(s));
  return r;
}

// Filters, shadings and table semantics.

void put_transfer(SpillSink& sink, const TransferFunction& f) {
  // The tag tells get_transfer which fields follow. The last branch takes whichever alternative is
  // left, which the reader rebuilds as Gamma.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, transfer::Identity>) {
          put_u8(sink, 0);
        } else if constexpr (std::is_same_v<T, transfer::Table>) {
          put_u8(sink, 1);
          put_floats(sink, v.values);
        } else if constexpr (std::is_same_v<T, transfer::Discrete>) {
          put_u8(sink, 2);
          put_floats(sink, v.values);
        } else if constexpr (std::is_same_v<T, transfer::Linear>) {
          put_u8(sink, 3);
          put_f32(sink, v.slope);
          put_f32(sink, v.intercept);
        } else {
          put_u8(sink, 4);
          put_f32(sink, v.amplitude);
          put_f32(sink, v.exponent);
          put_f32(sink, v.offset);
        }
      },
      f);
}
// Both table kinds have the same layout and differ only in the tag. An unknown tag has to be an
// error because no length is stored, so there is no way to tell where the next value begins.
Result<TransferFunction> get_transfer(SpillSource& s) {
  MQ_TRY(uint8_t tag, get_u8(s));
  switch (tag) {
    case 0:
      return TransferFunction(transfer::Identity{});
    case 1: {
      MQ_TRY(std::vector<float> values, get_floats(s));
      return TransferFunction(transfer::Table{std::move(values)});
    }
    case 2: {
      MQ_TRY(std::vector<float> values, get_floats(s));
      return TransferFunction(transfer::Discrete{std::move(values)});
    }
    case 3: {
      transfer::Linear v;
      MQ_TRY(v.slope, get_f32(s));
      MQ_TRY(v.intercept, get_f32(s));
      return TransferFunction(v);
    }
    case 4: {
      transfer::Gamma v;
      MQ_TRY(v.amplitude, get_f32(s));
      MQ_TRY(v.exponent, get_f32(s));
      MQ_TRY(v.offset, get_f32(s));
      return TransferFunction(v);
    }
    default:
      return spill_fail("unknown component-transfer tag " + std::to_string(tag));
  }
}

void put_primitive(SpillSink& sink, const SvgFilterPrimitive& primitive) {
  namespace f = svg_filter;
  // Writes a tag and then the fields in exactly the order get_primitive reads them. Nothing on the
  // wire names or measures a field, so a change to one side needs the same change on the other.
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, f::GaussianBlur>) {
          put_u8(sink, 0);
          encode_spill_filter_input(sink, p.input);
          encode_spill_length(sink, p.std_deviation_x);
          encode_spill_length(sink, p.std_deviation_y);
        } else if constexpr (std::is_same_v<T, f::Offset>) {
          put_u8(sink, 1);
          encode_spill_filter_input(sink, p.input);
          encode_spill_length(sink, p.dx);
          encode_spill_length(sink, p.dy);
        } else if constexpr (std::is_same_v<T, f::ColorMatrix>) {
          put_u8(sink, 2);
          encode_spill_filter_input(sink, p.input);
          // No count is written for the matrix, nor for the transfer functions below: the reader
          // loops over its own member of the same type, so both sides agree on the number.
          for (float v : p.matrix) put_f32(sink, v);
        } else if constexpr (std::is_same_v<T, f::ComponentTransfer>) {
          put_u8(sink, 3);
          encode_spill_filter_input(sink, p.input);
          for (const TransferFunction& fn : p.functions) put_transfer(sink, fn);
        } else if constexpr (std::is_same_v<T, f::Flood>) {
          put_u8(sink, 4);
          encode_spill_color(sink, p.color);
          put_f32(sink, p.opacity);
        } else if constexpr (std::is_same_v<T, f::CompositeIn>) {
          put_u8(sink, 5);
          encode_spill_filter_input(sink, p.input);
          encode_spill_filter_input(sink, p.input2);
        } else if constexpr (std::is_same_v<T, f::Morphology>) {
          put_u8(sink, 6);
          encode_spill_filter_input(sink, p.input);
          // The operator is reduced to one flag, so anything but Dilate comes back as Erode.
          put_bool(sink, p.op == MorphologyOperator::Dilate);
          encode_spill_length(sink, p.radius_x);
          encode_spill_length(sink, p.radius_y);
        } else if constexpr (std::is_same_v<T, f::DropShadow>) {
          put_u8(sink, 7);
          encode_spill_filter_input(sink, p.input);
          encode_spill_drop_shadow(sink, p.shadow);
        } else if constexpr (std::is_same_v<T, f::Merge>) {
          put_u8(sink, 8);
          // The count carries the limit that get_primitive enforces, so a longer list clears the
          // sink's readable flag.
          put_limited_count(sink, p.inputs.size(), kMaxSpillFilterItems);
          for (const SvgFilterInput& in : p.inputs) encode_spill_filter_input(sink, in);
        } else {
          put_u8(sink, 9);
          encode_spill_filter_input(sink, p.input);
          encode_spill_filter_input(sink, p.input2);
          // The enum's own number goes out, and blend_from_byte turns it back.
          put_u8(sink, uint8_t(p.mode));
        }
      },
      primitive);
}
// The first field that fails ends the read with its error, and the half-filled primitive is
// dropped.
Result<SvgFilterPrimitive> get_primitive(SpillSource& s) {
  namespace f = svg_filter;
  MQ_TRY(uint8_t tag, get_u8(s));
  switch (tag) {
    case 0: {
      f::GaussianBlur p;
      MQ_TRY(p.input, decode_spill_filter_input(s));
      MQ_TRY(p.std_deviation_x, decode_spill_length(s));
      MQ_TRY(p.std_deviation_y, decode_spill_length(s));
      return SvgFilterPrimitive(std::move(p));
    }
    case 1: {
      f::Offset p;
      MQ_TRY(p.input, decode_spill_filter_input(s));
      MQ_TRY(p.dx, decode_spill_length(s));
      MQ_TRY(p.dy, decode_spill_length(s));
      return SvgFilterPrimitive(std::move(p));
    }
    case 2: {
      f::ColorMatrix p;
      MQ_TRY(p.input, decode_spill_filter_input(s));
      // The matrix already has its full size when `p` is made, so the values are read in place.
      for (float& v : p.matrix) {
        MQ_TRY(v, get_f32(s));
      }
      return SvgFilterPrimitive(std::move(p));
    }
    case 3: {
      f::ComponentTransfer p;
      MQ_TRY(p.input, decode_spill_filter_input(s));
      for (TransferFunction& fn : p.functions) {
        MQ_TRY(fn, get_transfer(s));
      }
      return SvgFilterPrimitive(std::move(p));
    }
    case 4: {
      f::Flood p;
      MQ_TRY(p.color, decode_spill_color(s));
      MQ_TRY(p.opacity, get_f32(s));
      return SvgFilterPrimitive(std::move(p));
    }
    case 5: {
      f::CompositeIn p;
      MQ_TRY(p.input, decode_spill_filter_input(s));
      MQ_TRY(p.input2, decode_spill_filter_input(s));
      return SvgFilterPrimitive(std::move(p));
    }
    case 6: {
      f::Morphology p;
      MQ_TRY(p.input, decode_spill_filter_input(s));
      MQ_TRY(bool dilate, get_bool(s));
      p.op = dilate ? MorphologyOperator::Dilate : MorphologyOperator::Erode;
      MQ_TRY(p.radius_x, decode_spill_length(s));
      MQ_TRY(p.radius_y, decode_spill_length(s));
      return SvgFilterPrimitive(std::move(p));
    }
    case 7: {
      f::DropShadow p;
      MQ_TRY(p.input, decode_spill_filter_input(s));
      MQ_TRY(p.shadow, decode_spill_drop_shadow(s));
      return SvgFilterPrimitive(std::move(p));
    }
    case 8: {
      f::Merge p;
      MQ_TRY(uint32_t n, get_u32(s));
      if (n > kMaxSpillFilterItems) return spill_fail("too many SVG merge inputs");
      // One byte is the smallest input, since all kinds but Named are a tag alone.
      p.inputs.reserve(bounded_reserve(s, n, 1));
      for (uint32_t i = 0; i < n; ++i) {
        MQ_TRY(SvgFilterInput in, decode_spill_filter_input(s));
        p.inputs.push_back(std::move(in));
      }
      return SvgFilterPrimitive(std::move(p));
    }
    case 9: {
      f::Blend p;
      MQ_TRY(p.input, decode_spill_filter_input(s));
      MQ_TRY(p.input2, decode_spill_filter_input(s));
      MQ_TRY(uint8_t mode, get_u8(s));
      // An out-of-range mode becomes Normal here, although an unknown primitive tag is refused.
      p.mode = blend_from_byte(mode);
      return SvgFilterPrimitive(std::move(p));
    }
    default:
      return spill_fail("unknown SVG filter primitive tag " + std::to_string(tag));
  }
}

// The region goes out as float bits and so comes back exactly, whereas fields written as lengths
// are rounded to thousandths.
void put_program(SpillSink& sink, const SvgFilterProgram& program) {
  put_f32(sink, program.region.x);
  put_f32(sink, program.region.y);
  put_f32(sink, program.region.width);
  put_f32(sink, program.region.height);
  put_bool(sink, program.linear_rgb);
  put_limited_count(sink, program.nodes.size(), kMaxSpillFilterItems);
  for (const SvgFilterNode& node : program.nodes) {
    put_primitive(sink, node.primitive);
    encode_spill_opt_string(sink, node.result);
  }
}
Result<SvgFilterProgram> get_program(SpillSource& s) {
  SvgFilterProgram program;
  MQ_TRY(program.region.x, get_f32(s));
  MQ_TRY(program.region.y, get_f32(s));
  MQ_TRY(program.region.width, get_f32(s));
  MQ_TRY(program.region.height, get_f32(s));
  MQ_TRY(program.linear_rgb, get_bool(s));
  MQ_TRY(uint32_t n, get_u32(s));
  if (n > kMaxSpillFilterItems) return spill_fail("too many SVG filter nodes");
  // Three bytes is just under the smallest node, a CompositeIn with two one-byte inputs (3 bytes)
  // and an absent result (1 byte). The reservation may therefore be a little generous, but never
  // too small for the nodes that fit.
  program.nodes.reserve(bounded_reserve(s, n, 3));
  for (uint32_t i = 0; i < n; ++i) {
    SvgFilterNode node;
    MQ_TRY(node.primitive, get_primitive(s));
    MQ_TRY(node.result, decode_spill_opt_string(s));
    program.nodes.push_back(std::move(node));
  }
  return program;
}

void put_stops(SpillSink& sink, const std::vector<ShadingStop>& stops) {
  put_count(sink, stops.size());
  for (const ShadingStop& stop : stops) {
    put_f32(sink, stop.offset);
    encode_spill_color(sink, stop.color);
    put_f32(sink, stop.alpha);
  }
}
Result<std::vector<ShadingStop>> get_stops(SpillSource& s) {
  MQ_TRY(uint32_t n, get_u32(s));
  std::vector<ShadingStop> stops;
  // A stop is always 20 bytes: 4 for the offset, 12 for the colour and 4 for the alpha.
  stops.reserve(bounded_reserve(s, n, 20));
  for (uint32_t i = 0; i < n; ++i) {
    ShadingStop stop;
    MQ_TRY(stop.offset, get_f32(s));
    MQ_TRY(stop.color, decode_spill_color(s));
    MQ_TRY(stop.alpha, get_f32(s));
    stops.push_back(stop);
  }
  return stops;
}

// A flag byte comes first and the value only if it is set, so an absent key takes 1 byte and a
// present one 9. A present zero stays distinct from an absent value.
void put_opt_u64(SpillSink& sink, const std::optional<uint64_t>& v) {
  put_u8(sink, v ? 1 : 0);
  if (v) put_u64(sink, *v);
}
Result<std::optional<uint64_t>> get_opt_u64(SpillSource& s) {
  MQ_TRY(uint8_t flag, get_u8(s));
  if (!flag) return std::optional<uint64_t>();
  MQ_TRY(uint64_t v, get_u64(s));
  return std::optional<uint64_t>(v);
}

void put_mask_layer(SpillSink& sink, const CompiledMaskLayer& layer) {
  encode_spill_string(sink, layer.resource_id);
  put_u8(sink, uint8_t(layer.mode));
  uint8_t composite = 0;
  // The wire number is spelled out for each operator, so it does not depend on the order of the
  // enum. The mode above is written as the enum's own number, so renumbering MaskMode would change
  // the format.
  switch (layer.composite) {
    case MaskComposite::Add: composite = 0; break;
    case MaskComposite::Subtract: composite = 1; break;
    case MaskComposite::Intersect: composite = 2; break;
    case MaskComposite::Exclude: composite = 3; break;
    case MaskComposite::DestinationOut: composite = 4; break;
  }
  put_u8(sink, composite);
}
Result<CompiledMaskLayer> get_mask_layer(SpillSource& s) {
  CompiledMaskLayer layer;
  MQ_TRY(layer.resource_id, decode_spill_string(s));
  MQ_TRY(uint8_t mode, get_u8(s));
  // The check comes before the cast, so only the values 0 to 2 ever become a MaskMode.
  if (mode > 2) return spill_fail("unknown mask mode tag " + std::to_string(mode));
  layer.mode = MaskMode(mode);
  MQ_TRY(uint8_t composite, get_u8(s));
  // Indexed by the wire number, so the order must match the switch in put_mask_layer.
  static constexpr MaskComposite kComposites[] = {MaskComposite::Add, MaskComposite::Subtract,
                                                  MaskComposite::Intersect, MaskComposite::Exclude,
                                                  MaskComposite::DestinationOut};
  if (composite > 4) return spill_fail("unknown mask composite tag " + std::to_string(composite));
  layer.composite = kComposites[composite];
  return layer;
}

// The part that the tags 32, 52 and 53 have in common. Spans and table semantics are not written
// here; encode_spill_command adds them after it when the tag calls for them.
void put_tag_head(SpillSink& sink, const cmd::BeginTag& t) {
  encode_spill_string(sink, t.role);
  encode_spill_opt_u32(sink, t.mcid);
  encode_spill_opt_string(sink, t.alt);
  encode_spill_opt_string(sink, t.scope);
  encode_spill_opt_u32(sink, t.table_id);
  encode_spill_opt_u16(sink, t.col_index);
  put_bool(sink, t.group_only);
}
Result<cmd::BeginTag> get_tag_head(SpillSource& s) {
  cmd::BeginTag t;
  MQ_TRY(t.role, decode_spill_string(s));
  MQ_TRY(t.mcid, decode_spill_opt_u32(s));
  MQ_TRY(t.alt, decode_spill_opt_string(s));
  MQ_TRY(t.scope, decode_spill_opt_string(s));
  MQ_TRY(t.table_id, decode_spill_opt_u32(s));
  MQ_TRY(t.col_index, decode_spill_opt_u16(s));
  MQ_TRY(t.group_only, get_bool(s));
  return t;
}

// Writes a page's or a form's list: a count, then each command. It and encode_spill_command call
// each other through put_form_body, which is how nested forms are written. An error can only come
// from table semantics that are too large.
Result<Unit> put_commands(SpillSink& sink, const std::vector<Command>& commands) {
  put_count(sink, commands.size());
  for (const Command& c : commands) {
    MQ_TRY(Unit done, encode_spill_command(sink, c));
    (void)done;
  }
  return Unit{};
}
Result<std::vector<Command>> get_commands(SpillSource& s) {
  MQ_TRY(uint32_t n, get_u32(s));
  std::vector<Command> out;
  // The smallest command is a lone tag byte, such as SaveState.
  out.reserve(bounded_reserve(s, n, 1));
  for (uint32_t i = 0; i < n; ++i) {
    MQ_TRY(Command c, decode_spill_command(s));
    out.push_back(std::move(c));
  }
  return out;
}

// A form's commands, one nesting level deeper.
Result<Unit> put_form_body(SpillSink& sink, const std::string& id, Pt w, Pt h, const std::vector<Command>& commands) {
  encode_spill_string(sink, id);
  encode_spill_length(sink, w);
  encode_spill_length(sink, h);
  // A form past the depth limit clears the flag but is still written, and the reader refuses it in
  // get_form_body. The two tests agree: adding one first and testing for greater is the same as
  // testing for greater or equal before adding.
  if (++sink.depth > kMaxSpillFormDepth) sink.readable = false;
  // The result is kept, not unwrapped with MQ_TRY, so the depth is put back on failure too.
  auto done = put_commands(sink, commands);
  --sink.depth;
  return done;
}
template <class Form>
Result<Form> get_form_body(SpillSource& s) {
  Form form;
  MQ_TRY(form.resource_id, decode_spill_string(s));
  MQ_TRY(form.width, decode_spill_length(s));
  MQ_TRY(form.height, decode_spill_length(s));
  // Decoding forms recurses, so this limit bounds how much stack nested input can use. It is
  // tested before the body is read.
  if (s.depth >= kMaxSpillFormDepth) return spill_fail("spill forms nested too deep");
  ++s.depth;
  // Held in a plain variable so that the depth goes back down before an error can return.
  auto commands = get_commands(s);
  --s.depth;
  if (!commands.ok()) return err(std::move(commands).error());
  form.commands = std::move(commands).value();
  return form;
}

// Merges several lambdas into one object with all their call operators, so that std::visit picks
// one by the alternative's type. With no catch-all among them, an alternative that none of them
// accepts stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduces the lambda types, which cannot be written out by hand, from the braces.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// Primitives.

void encode_spill_length(SpillSink& sink, Pt value) {
  // raw * 1000 / 2^32, rounded half away from zero.
  const int64_t raw = value.raw();
  // Below 2^52 the product with 1000 stays under 2^62, so 64 bits are enough. For 1.5 the raw
  // value 6442450944 gives 6442450944000; adding 2^31 and shifting by 32 leaves 1500. Negative
  // values are negated first, since shifting them directly would round towards minus infinity.
  // Anything finer than a thousandth is lost, yet a decoded length encodes to the same number
  // again.
  if (raw > -(int64_t(1) << 52) && raw < (int64_t(1) << 52)) {
    const int64_t scaled = raw * 1000;
    const int64_t half = int64_t(1) << 31;
    put_u64(sink, uint64_t(scaled >= 0 ? (scaled + half) >> 32 : -((-scaled + half) >> 32)));
    return;
  }
  // The full raw range times 1000 needs more than 64 bits, but after the shift the result is about
  // 2^41 at most, so the cast below loses nothing.
  const __int128 scaled = __int128(value.raw()) * 1000;
  const __int128 half = __int128(1) << 31;
  const __int128 milli = scaled >= 0 ? (scaled + half) >> 32 : -((-scaled + half) >> 32);
  put_u64(sink, uint64_t(int64_t(milli)));
}
Result<Pt> decode_spill_length(SpillSource& source) {
  MQ_TRY(uint64_t bits, get_u64(source));
  return length_from_wire(bits);
}
void encode_spill_string(SpillSink& sink, std::string_view text) {
  // Invalid text makes the batch unreadable because decode_spill_string would refuse it. Once the
  // flag is cleared there is nothing more to learn, so the check is skipped, but the bytes are
  // still appended.
  if (sink.readable && !is_valid_utf8(text)) sink.readable = false;
  put_count(sink, text.size());
  sink.bytes.append(text.data(), text.size());
}
Result<std::string> decode_spill_string(SpillSource& source) {
  MQ_TRY(uint32_t n, get_u32(source));
  // Tested before the string is built, so a length beyond the data fails without an allocation of
  // that size.
  if (source.remaining() < n) {
    source.at = source.end;
    return spill_fail(kSpillShortRead);
  }
  std::string text(reinterpret_cast<const char*>(source.at), n);
  source.at += n;
  // Strings that come out of the decoder are therefore valid UTF-8. The position is already past
  // the text when this fails.
  if (!is_valid_utf8(text)) return spill_fail(utf8_error_text(text));
  return text;
}
// Three floats with no tag, 12 bytes, with their bits unchanged.
void encode_spill_color(SpillSink& sink, const Color& color) {
  put_f32(sink, color.r);
  put_f32(sink, color.g);
  put_f32(sink, color.b);
}
Result<Color> decode_spill_color(SpillSource& source) {
  Color c;
  MQ_TRY(c.r, get_f32(source));
  MQ_TRY(c.g, get_f32(source));
  MQ_TRY(c.b, get_f32(source));
  return c;
}
// The flag byte keeps a present 0 apart from no value. The reader must use the same width: 2 bytes
// follow here and 4 in encode_spill_opt_u32.
void encode_spill_opt_u16(SpillSink& sink, const std::optional<uint16_t>& value) {
  put_u8(sink, value ? 1 : 0);
  if (value) put_u16(sink, *value);
}
void encode_spill_opt_u32(SpillSink& sink, const std::optional<uint32_t>& value) {
  put_u8(sink, value ? 1 : 0);
  if (value) put_u32(sink, *value);
}
Result<std::optional<uint16_t>> decode_spill_opt_u16(SpillSource& source) {
  MQ_TRY(uint8_t flag, get_u8(source));
  // Any non-zero flag means that a value follows.
  if (!flag) return std::optional<uint16_t>();
  MQ_TRY(uint16_t v, get_u16(source));
  return std::optional<uint16_t>(v);
}
Result<std::optional<uint32_t>> decode_spill_opt_u32(SpillSource& source) {
  MQ_TRY(uint8_t flag, get_u8(source));
  if (!flag) return std::optional<uint32_t>();
  MQ_TRY(uint32_t v, get_u32(source));
  return std::optional<uint32_t>(v);
}
// An empty string and no string differ: the first is a 1 and a zero length, 5 bytes in all, the
// second a single 0.
void encode_spill_opt_string(SpillSink& sink, const std::optional<std::string>& text) {
  put_u8(sink, text ? 1 : 0);
  if (text) encode_spill_string(sink, *text);
}
Result<std::optional<std::string>> decode_spill_opt_string(SpillSource& source) {
  MQ_TRY(uint8_t flag, get_u8(source));
  if (!flag) return std::optional<std::string>();
  MQ_TRY(std::string text, decode_spill_string(source));
  return std::optional<std::string>(std::move(text));
}

// Composite values.

void encode_spill_drop_shadow(SpillSink& sink, const FilterDropShadowSpec& shadow) {
  // The record has a fixed size of 41 bytes: three lengths (24), a colour (12), the opacity (4)
  // and a flag (1). decode_spill_filter_spec relies on that figure for its reservation, so a new
  // field means changing it there too.
  encode_spill_length(sink, shadow.offset_x);
  encode_spill_length(sink, shadow.offset_y);
  encode_spill_length(sink, shadow.blur_radius);
  encode_spill_color(sink, shadow.color);
  put_f32(sink, shadow.opacity);
  put_bool(sink, shadow.color_is_current_color);
}
Result<FilterDropShadowSpec> decode_spill_drop_shadow(SpillSource& source) {
  FilterDropShadowSpec shadow;
  MQ_TRY(shadow.offset_x, decode_spill_length(source));
  MQ_TRY(shadow.offset_y, decode_spill_length(source));
  MQ_TRY(shadow.blur_radius, decode_spill_length(source));
  MQ_TRY(shadow.color, decode_spill_color(source));
  MQ_TRY(shadow.opacity, get_f32(source));
  MQ_TRY(shadow.color_is_current_color, get_bool(source));
  return shadow;
}

// Three of the kinds are a tag alone, and only Named carries text, which makes 1 byte the smallest
// input.
void encode_spill_filter_input(SpillSink& sink, const SvgFilterInput& input) {
  std::visit(Overload{[&](const svg_filter::SourceGraphic&) { put_u8(sink, 0); },
                      [&](const svg_filter::SourceAlpha&) { put_u8(sink, 1); },
                      [&](const svg_filter::Previous&) { put_u8(sink, 2); },
                      [&](const svg_filter::Named& n) {
                        put_u8(sink, 3);
                        encode_spill_string(sink, n.name);
                      }},
             input);
}
Result<SvgFilterInput> decode_spill_filter_input(SpillSource& source) {
  MQ_TRY(uint8_t tag, get_u8(source));
  switch (tag) {
    case 0: return SvgFilterInput(svg_filter::SourceGraphic{});
    case 1: return SvgFilterInput(svg_filter::SourceAlpha{});
    case 2: return SvgFilterInput(svg_filter::Previous{});
    case 3: {
      // The name is kept as read; whether some node has a result of that name is not checked here.
      MQ_TRY(std::string name, decode_spill_string(source));
      return SvgFilterInput(svg_filter::Named{std::move(name)});
    }
    default:
      return spill_fail("unknown SVG filter input tag " + std::to_string(tag));
  }
}

void encode_spill_filter_operation(SpillSink& sink, const FilterOperation& operation) {
  // Tags 7 to 10 are given by hand, while the seven amounts take theirs from the position in the
  // variant. Those seven must stay its first alternatives, in the order the reader's inner switch
  // lists them.
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, filter_op::Blur>) {
          put_u8(sink, 7);
          encode_spill_length(sink, op.radius);
        } else if constexpr (std::is_same_v<T, filter_op::DropShadow>) {
          put_u8(sink, 8);
          encode_spill_drop_shadow(sink, op.spec);
        } else if constexpr (std::is_same_v<T, filter_op::Svg>) {
          put_u8(sink, 9);
          put_program(sink, op.program);
        } else if constexpr (std::is_same_v<T, filter_op::Url>) {
          put_u8(sink, 10);
          encode_spill_string(sink, op.url);
        } else {
          // The seven amounts: tags 0 to 6 in the variant's order.
          put_u8(sink, uint8_t(operation.index()));
          put_f32(sink, op.amount);
        }
      },
      operation);
}
Result<FilterOperation> decode_spill_filter_operation(SpillSource& source) {
  MQ_TRY(uint8_t tag, get_u8(source));
  switch (tag) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: {
      MQ_TRY(float amount, get_f32(source));
      // All seven share one layout, a single float, so it is read once and the tag then picks the
      // type. The default here can only be 6, as the outer cases let nothing else in.
      switch (tag) {
        case 0: return FilterOperation(filter_op::Saturate{amount});
        case 1: return FilterOperation(filter_op::Brightness{amount});
        case 2: return FilterOperation(filter_op::Contrast{amount});
        case 3: return FilterOperation(filter_op::Invert{amount});
        case 4: return FilterOperation(filter_op::Sepia{amount});
        case 5: return FilterOperation(filter_op::HueRotate{amount});
        default: return FilterOperation(filter_op::Opacity{amount});
      }
    }
    case 7: {
      MQ_TRY(Pt radius, decode_spill_length(source));
      return FilterOperation(filter_op::Blur{radius});
    }
    case 8: {
      MQ_TRY(FilterDropShadowSpec spec, decode_spill_drop_shadow(source));
      return FilterOperation(filter_op::DropShadow{spec});
    }
    case 9: {
      // An SVG operation holds a whole filter program, whose own counts are limited in
      // get_program.
      MQ_TRY(SvgFilterProgram program, get_program(source));
      return FilterOperation(filter_op::Svg{std::move(program)});
    }
    case 10: {
      MQ_TRY(std::string url, decode_spill_string(source));
      return FilterOperation(filter_op::Url{std::move(url)});
    }
    default:
      return spill_fail("unknown filter operation tag " + std::to_string(tag));
  }
}

void encode_spill_filter_spec(SpillSink& sink, const PaintFilterSpec& spec) {
  // The seven amounts go out without tags or presence flags, so this order must equal the pointer
  // list in decode_spill_filter_spec.
  for (float v : {spec.saturate, spec.brightness, spec.contrast, spec.invert, spec.sepia, spec.hue_rotate,
                  spec.opacity})
    put_f32(sink, v);
  encode_spill_length(sink, spec.blur_radius);
  // Shadows and operations have separate limits, each matched by a refusal in the reader.
  put_limited_count(sink, spec.drop_shadows.size(), kMaxSpillDropShadows);
  for (const FilterDropShadowSpec& shadow : spec.drop_shadows) encode_spill_drop_shadow(sink, shadow);
  put_limited_count(sink, spec.operations.size(), kMaxSpillFilterItems);
  for (const FilterOperation& op : spec.operations) encode_spill_filter_operation(sink, op);
}
Result<PaintFilterSpec> decode_spill_filter_spec(SpillSource& source) {
  PaintFilterSpec spec;
  for (float* v : {&spec.saturate, &spec.brightness, &spec.contrast, &spec.invert, &spec.sepia, &spec.hue_rotate,
                   &spec.opacity}) {
    MQ_TRY(*v, get_f32(source));
  }
  MQ_TRY(spec.blur_radius, decode_spill_length(source));
  MQ_TRY(uint32_t shadows, get_u32(source));
  if (shadows > kMaxSpillDropShadows) return spill_fail("too many filter drop shadows");
  // 41 bytes is the exact size of one shadow as encode_spill_drop_shadow writes it.
  spec.drop_shadows.reserve(bounded_reserve(source, shadows, 41));
  for (uint32_t i = 0; i < shadows; ++i) {
    MQ_TRY(FilterDropShadowSpec shadow, decode_spill_drop_shadow(source));
    spec.drop_shadows.push_back(shadow);
  }
  MQ_TRY(uint32_t ops, get_u32(source));
  if (ops > kMaxSpillFilterItems) return spill_fail("too many filter operations");
  // The smallest operation takes 5 bytes: a tag with one float, or a Url with an empty string.
  spec.operations.reserve(bounded_reserve(source, ops, 5));
  for (uint32_t i = 0; i < ops; ++i) {
    MQ_TRY(FilterOperation op, decode_spill_filter_operation(source));
    spec.operations.push_back(std::move(op));
  }
  return spec;
}

void encode_spill_shading(SpillSink& sink, const Shading& shading) {
  // The hard_stops flag is folded into the tag: radial is 2 or 3 and conic 4 or 5, the odd number
  // meaning hard stops. Axial has only tag 1.
  std::visit(Overload{[&](const shading::Axial& a) {
                        put_u8(sink, 1);
                        for (float v : {a.x0, a.y0, a.x1, a.y1}) put_f32(sink, v);
                        put_stops(sink, a.stops);
                      },
                      [&](const shading::Radial& r) {
                        put_u8(sink, r.hard_stops ? 3 : 2);
                        for (float v : {r.x0, r.y0, r.r0, r.x1, r.y1, r.r1}) put_f32(sink, v);
                        put_stops(sink, r.stops);
                      },
                      [&](const shading::Conic& c) {
                        put_u8(sink, c.hard_stops ? 5 : 4);
                        for (float v : {c.center_x, c.center_y, c.radius, c.start_angle_deg}) put_f32(sink, v);
                        put_stops(sink, c.stops);
                      }},
             shading);
}
Result<Shading> decode_spill_shading(SpillSource& source) {
  MQ_TRY(uint8_t tag, get_u8(source));
  switch (tag) {
    case 1: {
      shading::Axial a;
      for (float* v : {&a.x0, &a.y0, &a.x1, &a.y1}) {
        MQ_TRY(*v, get_f32(source));
      }
      MQ_TRY(a.stops, get_stops(source));
      return Shading(std::move(a));
    }
    case 2: case 3: {
      shading::Radial r;
      // The flag comes back from the tag alone; no byte of its own follows.
      r.hard_stops = tag == 3;
      for (float* v : {&r.x0, &r.y0, &r.r0, &r.x1, &r.y1, &r.r1}) {
        MQ_TRY(*v, get_f32(source));
      }
      MQ_TRY(r.stops, get_stops(source));
      return Shading(std::move(r));
    }
    case 4: case 5: {
      shading::Conic c;
      c.hard_stops = tag == 5;
      for (float* v : {&c.center_x, &c.center_y, &c.radius, &c.start_angle_deg}) {
        MQ_TRY(*v, get_f32(source));
      }
      MQ_TRY(c.stops, get_stops(source));
      return Shading(std::move(c));
    }
    default:
      return spill_fail("unknown shading tag " + std::to_string(tag));
  }
}

Result<Unit> encode_spill_table_semantics(SpillSink& sink, const TableSemanticNode& node) {
  // Sizes are tested before the first byte, so a node that is too large adds nothing of itself to
  // the sink. Unlike put_count, which only clears the flag, this returns an error that stops the
  // whole batch.
  const bool fits = (!node.header_cells || node.header_cells->size() <= UINT32_MAX) &&
                    node.header_issues.size() <= UINT32_MAX;
  if (!fits) return spill_fail("Table semantic vector exceeds spill wire capacity");
  put_u64(sink, node.table_key);
  put_opt_u64(sink, node.cell_key);
  put_opt_u64(sink, node.row_key);
  put_opt_u64(sink, node.group_key);
  put_opt_u64(sink, node.row_span_end);
  // Present but empty header cells are kept apart from absent ones: the first is a flag of 1 and a
  // count of 0, the second a flag of 0 with no count.
  put_u8(sink, node.header_cells ? 1 : 0);
  if (node.header_cells) {
    put_count(sink, node.header_cells->size());
    for (uint64_t v : *node.header_cells) put_u64(sink, v);
  }
  put_count(sink, node.header_issues.size());
  for (const std::string& issue : node.header_issues) encode_spill_string(sink, issue);
  return Unit{};
}
Result<TableSemanticNode> decode_spill_table_semantics(SpillSource& source) {
  TableSemanticNode node;
  MQ_TRY(node.table_key, get_u64(source));
  MQ_TRY(node.cell_key, get_opt_u64(source));
  MQ_TRY(node.row_key, get_opt_u64(source));
  MQ_TRY(node.group_key, get_opt_u64(source));
  MQ_TRY(node.row_span_end, get_opt_u64(source));
  MQ_TRY(uint8_t has_cells, get_u8(source));
  // Left unset when the flag is 0, so the optional stays empty instead of holding an empty list.
  if (has_cells) {
    MQ_TRY(uint32_t n, get_u32(source));
    std::vector<uint64_t> cells;
    cells.reserve(bounded_reserve(source, n, 8));
    for (uint32_t i = 0; i < n; ++i) {
      MQ_TRY(uint64_t v, get_u64(source));
      cells.push_back(v);
    }
    node.header_cells = std::move(cells);
  }
  MQ_TRY(uint32_t issues, get_u32(source));
  // An empty string is still 4 bytes of length, so that is the least an issue can take.
  node.header_issues.reserve(bounded_reserve(source, issues, 4));
  for (uint32_t i = 0; i < issues; ++i) {
    MQ_TRY(std::string issue, decode_spill_string(source));
    node.header_issues.push_back(std::move(issue));
  }
  return node;
}

// Commands.

Result<Unit> encode_spill_command(SpillSink& sink, const Command& command) {
  using namespace cmd;
  auto& s = sink;
  const auto L = [&](Pt v) { encode_spill_length(s, v); };
  // Each alternative writes its tag and then its fields in the order decode_spill_command reads
  // them. The tags are the format, so a number must keep its meaning on both sides. Every lambda
  // states the same return type because std::visit requires it, although only forms and tags with
  // table semantics can fail.
  return std::visit(
      Overload{
          [&](const SaveState&) -> Result<Unit> { put_u8(s, 1); return Unit{}; },
          [&](const RestoreState&) -> Result<Unit> { put_u8(s, 2); return Unit{}; },
          [&](const Translate& c) -> Result<Unit> { put_u8(s, 3); L(c.tx); L(c.ty); return Unit{}; },
          [&](const Scale& c) -> Result<Unit> { put_u8(s, 4); put_f32(s, c.sx); put_f32(s, c.sy); return Unit{}; },
          [&](const Rotate& c) -> Result<Unit> { put_u8(s, 5); put_f32(s, c.angle); return Unit{}; },
          [&](const Meta& c) -> Result<Unit> {
            put_u8(s, 6);
            encode_spill_string(s, c.key);
            encode_spill_string(s, c.value);
            return Unit{};
          },
          [&](const SetFillColor& c) -> Result<Unit> { put_u8(s, 7); encode_spill_color(s, c.color); return Unit{}; },
          [&](const SetStrokeColor& c) -> Result<Unit> { put_u8(s, 8); encode_spill_color(s, c.color); return Unit{}; },
          [&](const SetLineWidth& c) -> Result<Unit> { put_u8(s, 9); L(c.width); return Unit{}; },
          [&](const SetLineCap& c) -> Result<Unit> { put_u8(s, 10); put_u8(s, c.cap); return Unit{}; },
          [&](const SetLineJoin& c) -> Result<Unit> { put_u8(s, 11); put_u8(s, c.join); return Unit{}; },
          [&](const SetMiterLimit& c) -> Result<Unit> { put_u8(s, 12); L(c.limit); return Unit{}; },
          [&](const SetDash& c) -> Result<Unit> { put_u8(s, 13); put_lengths(s, c.pattern); L(c.phase); return Unit{}; },
          [&](const SetOpacity& c) -> Result<Unit> {
            put_u8(s, 14); put_f32(s, c.fill); put_f32(s, c.stroke); return Unit{};
          },
          [&](const SetFontName& c) -> Result<Unit> { put_u8(s, 15); encode_spill_string(s, c.name); return Unit{}; },
          [&](const SetFontSize& c) -> Result<Unit> { put_u8(s, 16); L(c.size); return Unit{}; },
          [&](const ClipRect& c) -> Result<Unit> { put_u8(s, 17); put_rect(s, c.x, c.y, c.width, c.height); return Unit{}; },
          [&](const ClipPath& c) -> Result<Unit> { put_u8(s, 18); put_bool(s, c.evenodd); return Unit{}; },
          [&](const ShadingFill& c) -> Result<Unit> { put_u8(s, 19); encode_spill_shading(s, c.shading); return Unit{}; },
          [&](const MoveTo& c) -> Result<Unit> { put_u8(s, 20); L(c.x); L(c.y); return Unit{}; },
          [&](const LineTo& c) -> Result<Unit> { put_u8(s, 21); L(c.x); L(c.y); return Unit{}; },
          [&](const CurveTo& c) -> Result<Unit> {
            put_u8(s, 22); L(c.x1); L(c.y1); L(c.x2); L(c.y2); L(c.x); L(c.y); return Unit{};
          },
          [&](const ClosePath&) -> Result<Unit> { put_u8(s, 23); return Unit{}; },
          [&](const Fill&) -> Result<Unit> { put_u8(s, 24); return Unit{}; },
          [&](const FillEvenOdd&) -> Result<Unit> { put_u8(s, 25); return Unit{}; },
          [&](const Stroke&) -> Result<Unit> { put_u8(s, 26); return Unit{}; },
          [&](const FillStroke&) -> Result<Unit> { put_u8(s, 27); return Unit{}; },
          [&](const FillStrokeEvenOdd&) -> Result<Unit> { put_u8(s, 28); return Unit{}; },
          [&](const DrawString& c) -> Result<Unit> {
            put_u8(s, 29); L(c.x); L(c.y); encode_spill_string(s, c.text); return Unit{};
          },
          [&](const DrawRect& c) -> Result<Unit> { put_u8(s, 30); put_rect(s, c.x, c.y, c.width, c.height); return Unit{}; },
          [&](const DrawImage& c) -> Result<Unit> {
            // The tag itself says whether a source clip follows, so an image without one spends no
            // flag byte on it.
            put_u8(s, c.source_clip ? 50 : 31);
            put_rect(s, c.x, c.y, c.width, c.height);
            encode_spill_string(s, c.resource_id);
            put_bool(s, c.interpolate);
            if (c.source_clip) {
              put_rect(s, c.source_clip->left, c.source_clip->top, c.source_clip->right, c.source_clip->bottom);
              put_bool(s, c.source_clip->snap_target_origin_to_css_pixel);
            }
            return Unit{};
          },
          [&](const BeginTag& c) -> Result<Unit> {
            const bool spans = c.column_span || c.row_span;
            // The tag names the richest form needed: 32 for the head alone, 52 with spans, 53 with
            // table semantics. A row span of 2 with no column span gives tag 52, the head, a 0 for
            // the column, then a 1 and the value 2.
            put_u8(s, c.table_semantics ? 53 : spans ? 52 : 32);
            put_tag_head(s, c);
            // With semantics both span fields are written even when neither is set, since the
            // reader expects them for 52 and 53 alike.
            if (c.table_semantics || spans) {
              encode_spill_opt_u32(s, c.column_span);
              encode_spill_opt_u32(s, c.row_span);
            }
            if (c.table_semantics) return encode_spill_table_semantics(s, *c.table_semantics);
            return Unit{};
          },
          [&](const EndTag&) -> Result<Unit> { put_u8(s, 33); return Unit{}; },
          [&](const DefineForm& c) -> Result<Unit> {
            put_u8(s, 34);
            // The form's commands are written inside this command, so a page's count covers its
            // top-level commands only.
            return put_form_body(s, c.resource_id, c.width, c.height, c.commands);
          },
          [&](const DrawForm& c) -> Result<Unit> {
            put_u8(s, 35); put_rect(s, c.x, c.y, c.width, c.height); encode_spill_string(s, c.resource_id);
            return Unit{};
          },
          [&](const BeginArtifact& c) -> Result<Unit> { put_u8(s, 36); encode_spill_opt_string(s, c.subtype); return Unit{}; },
          [&](const BeginOptionalContent& c) -> Result<Unit> {
            put_u8(s, 37); encode_spill_string(s, c.name); return Unit{};
          },
          [&](const EndMarkedContent&) -> Result<Unit> { put_u8(s, 38); return Unit{}; },
          [&](const DrawGlyphRun& c) -> Result<Unit> {
            // The glyph and advance lists each carry their own count, and the four floats follow
            // them without one.
            put_u8(s, 39); L(c.x); L(c.y); put_glyphs(s, c.glyph_ids); put_pairs(s, c.advances);
            for (float v : {c.m00, c.m01, c.m10, c.m11}) put_f32(s, v);
            return Unit{};
          },
          [&](const DrawStringTransformed& c) -> Result<Unit> {
            put_u8(s, 40); L(c.x); L(c.y); encode_spill_string(s, c.text);
            for (float v : {c.m00, c.m01, c.m10, c.m11}) put_f32(s, v);
            return Unit{};
          },
          [&](const ConcatMatrix& c) -> Result<Unit> {
            put_u8(s, 41);
            // These four keep their float bits, while the last two are lengths and are rounded to
            // thousandths.
            for (float v : {c.a, c.b, c.c, c.d}) put_f32(s, v);
            L(c.e); L(c.f);
            return Unit{};
          },
          [&](const SetBlendMode& c) -> Result<Unit> { put_u8(s, 42); put_u8(s, uint8_t(c.mode)); return Unit{}; },
          [&](const ApplyBackdropFilter& c) -> Result<Unit> {
            // The rectangle and radius come before the filter, whose size varies with its shadows
            // and operations.
            put_u8(s, 43); put_rect(s, c.x, c.y, c.width, c.height); L(c.radius);
            encode_spill_filter_spec(s, c.filter);
            return Unit{};
          },
          [&](const DrawFilteredForm& c) -> Result<Unit> {
            put_u8(s, 44); put_rect(s, c.x, c.y, c.width, c.height); encode_spill_string(s, c.resource_id);
            encode_spill_filter_spec(s, c.filter);
            put_bool(s, c.css_shadow);
            return Unit{};
          },
          [&](const DefineIsolatedForm& c) -> Result<Unit> {
            put_u8(s, 45);
            return put_form_body(s, c.resource_id, c.width, c.height, c.commands);
          },
          [&](const CssTransformOrigin& c) -> Result<Unit> {
            put_u8(s, 46); L(c.x); L(c.y); put_bool(s, c.inverse); return Unit{};
          },
          [&](const SetTextRenderingMode& c) -> Result<Unit> {
            // Values above 7 are written as 7, and the reader applies the same limit, so 9 comes
            // back as 7.
            put_u8(s, 47); put_u8(s, std::min<uint8_t>(c.mode, 7)); return Unit{};
          },
          [&](const DrawSyntheticBoldGlyphRun& c) -> Result<Unit> {
            // Starts like DrawGlyphRun, but a second list of pairs and a stroke width stand where
            // the four floats would be.
            put_u8(s, 48); L(c.x); L(c.y); put_glyphs(s, c.glyph_ids); put_pairs(s, c.advances);
            put_pairs(s, c.offsets); L(c.stroke_width);
            return Unit{};
          },
          [&](const DrawMaskedForm& c) -> Result<Unit> {
            put_u8(s, 49); put_rect(s, c.x, c.y, c.width, c.height); encode_spill_string(s, c.resource_id);
            put_count(s, c.layers.size());
            for (const CompiledMaskLayer& layer : c.layers) put_mask_layer(s, layer);
            return Unit{};
          },
          [&](const BeginTagActualText& c) -> Result<Unit> {
            // The mcid is a bare 4 bytes here, without the presence flag that BeginTag's optional
            // one has.
            put_u8(s, 51); encode_spill_string(s, c.role); put_u32(s, c.mcid); encode_spill_string(s, c.actual_text);
            return Unit{};
          },
      },
      command.variant());
}

Result<Command> decode_spill_command(SpillSource& source) {
  using namespace cmd;
  auto& s = source;
  // The tag alone decides how many bytes are read next. Every read below returns at once on
  // failure, so the caller gets either a complete command or the first error. Forms lead back here
  // through get_commands.
  MQ_TRY(uint8_t tag, get_u8(s));
  switch (tag) {
    case 1: return Command(SaveState{});
    case 2: return Command(RestoreState{});
    case 3: {
      Translate c;
      MQ_TRY(c.tx, decode_spill_length(s));
      MQ_TRY(c.ty, decode_spill_length(s));
      return Command(c);
    }
    case 4: {
      Scale c;
      MQ_TRY(c.sx, get_f32(s));
      MQ_TRY(c.sy, get_f32(s));
      return Command(c);
    }
    case 5: {
      Rotate c;
      MQ_TRY(c.angle, get_f32(s));
      return Command(c);
    }
    case 6: {
      Meta c;
      MQ_TRY(c.key, decode_spill_string(s));
      MQ_TRY(c.value, decode_spill_string(s));
      return Command(std::move(c));
    }
    case 7: case 8: {
      MQ_TRY(Color color, decode_spill_color(s));
      // Both colour commands have the same layout, so they share the read and the tag picks the
      // type. Other cases below are paired in the same way.
      if (tag == 7) return Command(SetFillColor{color});
      return Command(SetStrokeColor{color});
    }
    case 9: {
      MQ_TRY(Pt v, decode_spill_length(s));
      return Command(SetLineWidth{v});
    }
    case 10: {
      MQ_TRY(uint8_t v, get_u8(s));
      return Command(SetLineCap{v});
    }
    case 11: {
      MQ_TRY(uint8_t v, get_u8(s));
      return Command(SetLineJoin{v});
    }
    case 12: {
      MQ_TRY(Pt v, decode_spill_length(s));
      return Command(SetMiterLimit{v});
    }
    case 13: {
      SetDash c;
      MQ_TRY(c.pattern, get_lengths(s));
      MQ_TRY(c.phase, decode_spill_length(s));
      return Command(std::move(c));
    }
    case 14: {
      SetOpacity c;
      MQ_TRY(c.fill, get_f32(s));
      MQ_TRY(c.stroke, get_f32(s));
      return Command(c);
    }
    case 15: {
      MQ_TRY(std::string name, decode_spill_string(s));
      return Command(SetFontName{std::move(name)});
    }
    case 16: {
      MQ_TRY(Pt v, decode_spill_length(s));
      return Command(SetFontSize{v});
    }
    case 17: case 30: {
      MQ_TRY(Rect4 r, get_rect(s));
      // A clip and a drawn rectangle differ on the wire only in their tag.
      if (tag == 17) return Command(ClipRect{r.x, r.y, r.w, r.h});
      return Command(DrawRect{r.x, r.y, r.w, r.h});
    }
    case 18: {
      MQ_TRY(bool evenodd, get_bool(s));
      return Command(ClipPath{evenodd});
    }
    case 19: {
      MQ_TRY(Shading shading, decode_spill_shading(s));
      return Command(ShadingFill{std::move(shading)});
    }
    case 20: case 21: {
      MQ_TRY(Pt x, decode_spill_length(s));
      MQ_TRY(Pt y, decode_spill_length(s));
      if (tag == 20) return Command(MoveTo{x, y});
      return Command(LineTo{x, y});
    }
    case 22: {
      CurveTo c;
      // The list order is the wire order: both control points first, then the end point.
      for (Pt* v : {&c.x1, &c.y1, &c.x2, &c.y2, &c.x, &c.y}) {
        MQ_TRY(*v, decode_spill_length(s));
      }
      return Command(c);
    }
    case 23: return Command(ClosePath{});
    case 24: return Command(Fill{});
    case 25: return Command(FillEvenOdd{});
    case 26: return Command(Stroke{});
    case 27: return Command(FillStroke{});
    case 28: return Command(FillStrokeEvenOdd{});
    case 29: {
      DrawString c;
      MQ_TRY(c.x, decode_spill_length(s));
      MQ_TRY(c.y, decode_spill_length(s));
      MQ_TRY(c.text, decode_spill_string(s));
      return Command(std::move(c));
    }
    case 31: case 50: {
      DrawImage c;
      MQ_TRY(Rect4 r, get_rect(s));
      c.x = r.x, c.y = r.y, c.width = r.w, c.height = r.h;
      MQ_TRY(c.resource_id, decode_spill_string(s));
      MQ_TRY(c.interpolate, get_bool(s));
      // Only tag 50 has clip bytes behind it; reading them for 31 would eat into the next command.
      if (tag == 50) {
        MQ_TRY(Rect4 clip, get_rect(s));
        // The rectangle's w and h hold the right and bottom edges here. The false only fills the
        // field until the next line reads it.
        ImageSourceClip sc{clip.x, clip.y, clip.w, clip.h, false};
        MQ_TRY(sc.snap_target_origin_to_css_pixel, get_bool(s));
        c.source_clip = sc;
      }
      return Command(std::move(c));
    }
    case 32: case 52: case 53: {
      MQ_TRY(BeginTag c, get_tag_head(s));
      // Tags 52 and 53 both carry the two optional spans. For 32 they stay unset.
      if (tag != 32) {
        MQ_TRY(c.column_span, decode_spill_opt_u32(s));
        MQ_TRY(c.row_span, decode_spill_opt_u32(s));
      }
      if (tag == 53) {
        MQ_TRY(TableSemanticNode node, decode_spill_table_semantics(s));
        // The node is held as shared and const, so copies of the command share one node and none
        // can change it.
        c.table_semantics = std::make_shared<const TableSemanticNode>(std::move(node));
      }
      return Command(std::move(c));
    }
    case 33: return Command(EndTag{});
    case 34: {
      // The body's layout is the same as for tag 45, so one template reads both and the tag
      // settles the form type.
      MQ_TRY(DefineForm c, get_form_body<DefineForm>(s));
      return Command(std::move(c));
    }
    case 45: {
      MQ_TRY(DefineIsolatedForm c, get_form_body<DefineIsolatedForm>(s));
      return Command(std::move(c));
    }
    case 35: {
      DrawForm c;
      MQ_TRY(Rect4 r, get_rect(s));
      c.x = r.x, c.y = r.y, c.width = r.w, c.height = r.h;
      MQ_TRY(c.resource_id, decode_spill_string(s));
      return Command(std::move(c));
    }
    case 36: {
      MQ_TRY(std::optional<std::string> subtype, decode_spill_opt_string(s));
      return Command(BeginArtifact{std::move(subtype)});
    }
    case 37: {
      MQ_TRY(std::string name, decode_spill_string(s));
      return Command(BeginOptionalContent{std::move(name)});
    }
    case 38: return Command(EndMarkedContent{});
    case 39: {
      DrawGlyphRun c;
      MQ_TRY(c.x, decode_spill_length(s));
      MQ_TRY(c.y, decode_spill_length(s));
      MQ_TRY(c.glyph_ids, get_glyphs(s));
      MQ_TRY(c.advances, get_pairs(s));
      for (float* v : {&c.m00, &c.m01, &c.m10, &c.m11}) {
        MQ_TRY(*v, get_f32(s));
      }
      return Command(std::move(c));
    }
    case 40: {
      DrawStringTransformed c;
      MQ_TRY(c.x, decode_spill_length(s));
      MQ_TRY(c.y, decode_spill_length(s));
      MQ_TRY(c.text, decode_spill_string(s));
      for (float* v : {&c.m00, &c.m01, &c.m10, &c.m11}) {
        MQ_TRY(*v, get_f32(s));
      }
      return Command(std::move(c));
    }
    case 41: {
      ConcatMatrix c;
      for (float* v : {&c.a, &c.b, &c.c, &c.d}) {
        MQ_TRY(*v, get_f32(s));
      }
      MQ_TRY(c.e, decode_spill_length(s));
      MQ_TRY(c.f, decode_spill_length(s));
      return Command(c);
    }
    case 42: {
      MQ_TRY(uint8_t mode, get_u8(s));
      // Refuses nothing: a byte outside 1 to 17 gives Normal.
      return Command(SetBlendMode{blend_from_byte(mode)});
    }
    case 43: {
      ApplyBackdropFilter c;
      MQ_TRY(Rect4 r, get_rect(s));
      c.x = r.x, c.y = r.y, c.width = r.w, c.height = r.h;
      MQ_TRY(c.radius, decode_spill_length(s));
      // The filter's length shows only as it is read, so the fields must be taken strictly in the
      // encoder's order.
      MQ_TRY(c.filter, decode_spill_filter_spec(s));
      return Command(std::move(c));
    }
    case 44: {
      DrawFilteredForm c;
      MQ_TRY(Rect4 r, get_rect(s));
      c.x = r.x, c.y = r.y, c.width = r.w, c.height = r.h;
      MQ_TRY(c.resource_id, decode_spill_string(s));
      MQ_TRY(c.filter, decode_spill_filter_spec(s));
      MQ_TRY(c.css_shadow, get_bool(s));
      return Command(std::move(c));
    }
    case 46: {
      CssTransformOrigin c;
      MQ_TRY(c.x, decode_spill_length(s));
      MQ_TRY(c.y, decode_spill_length(s));
      MQ_TRY(c.inverse, get_bool(s));
      return Command(c);
    }
    case 47: {
      MQ_TRY(uint8_t mode, get_u8(s));
      // Clamped again on reading, so a byte above 7 from any source still gives a mode within 0 to
      // 7.
      return Command(SetTextRenderingMode{std::min<uint8_t>(mode, 7)});
    }
    case 48: {
      DrawSyntheticBoldGlyphRun c;
      MQ_TRY(c.x, decode_spill_length(s));
      MQ_TRY(c.y, decode_spill_length(s));
      MQ_TRY(c.glyph_ids, get_glyphs(s));
      MQ_TRY(c.advances, get_pairs(s));
      MQ_TRY(c.offsets, get_pairs(s));
      MQ_TRY(c.stroke_width, decode_spill_length(s));
      return Command(std::move(c));
    }
    case 49: {
      DrawMaskedForm c;
      MQ_TRY(Rect4 r, get_rect(s));
      c.x = r.x, c.y = r.y, c.width = r.w, c.height = r.h;
      MQ_TRY(c.resource_id, decode_spill_string(s));
      MQ_TRY(uint32_t n, get_u32(s));
      // The smallest layer is 6 bytes: an empty resource id (4), a mode and a composite byte.
      c.layers.reserve(bounded_reserve(s, n, 6));
      for (uint32_t i = 0; i < n; ++i) {
        MQ_TRY(CompiledMaskLayer layer, get_mask_layer(s));
        c.layers.push_back(std::move(layer));
      }
      return Command(std::move(c));
    }
    case 51: {
      BeginTagActualText c;
      MQ_TRY(c.role, decode_spill_string(s));
      MQ_TRY(c.mcid, get_u32(s));
      MQ_TRY(c.actual_text, decode_spill_string(s));
      return Command(std::move(c));
    }
    default:
      // There is no way to skip a command of unknown size, so an unknown tag ends the whole batch.
      return spill_fail("unknown spill command tag " + std::to_string(tag));
  }
}

Result<Unit> encode_spill_document(SpillSink& sink, const Document& document) {
  // The page size and the pages' commands are all that is written of the document. There is no
  // header or version in front, and an empty document comes to 20 bytes: two lengths of 8 and a
  // count of 4.
  encode_spill_length(sink, document.page_size.width);
  encode_spill_length(sink, document.page_size.height);
  put_count(sink, document.pages.size());
  for (const Page& page : document.pages) {
    MQ_TRY(Unit done, put_commands(sink, page.commands));
    (void)done;
  }
  // Success here does not mean the batch can be read back. Limits passed, invalid text and counts
  // that are too large only clear sink.readable, so that flag has to be looked at as well.
  return Unit{};
}

Result<Document> decode_spill_document(SpillSource& source) {
  Document document;
  MQ_TRY(document.page_size.width, decode_spill_length(source));
  MQ_TRY(document.page_size.height, decode_spill_length(source));
  MQ_TRY(uint32_t pages, get_u32(source));
  // A page with no commands is just its 4-byte count.
  document.pages.reserve(bounded_reserve(source, pages, 4));
  for (uint32_t i = 0; i < pages; ++i) {
    // The first page that fails gives up the whole document; the pages decoded before it are
    // dropped.
    MQ_TRY(std::vector<Command> commands, get_commands(source));
    document.pages.push_back(Page{std::move(commands)});
  }
  // Reading stops after the last page, with the source's position just behind it, and bytes that
  // remain are not looked at.
  return document;
}

}  // namespace miraloten::engine
