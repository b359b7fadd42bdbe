// JPEG marker loop: segments, Huffman and quantisation tables, restart
// intervals, JFIF/Adobe detection, and frame and scan header validation.
#include <new>

#include "codec/jpeg_internal.h"

namespace miraloten::codec {

namespace {

// Each 8x8 block takes 64 int32 values, or 256 bytes, so the limit admits 4,194,304 padded blocks
// summed over the components. The bitmaps of progressive frames are not counted.
constexpr uint64_t kWorkingSetLimit = uint64_t(1) << 30;  // bytes of coefficient storage

// Does no bounds check of its own: callers establish that two bytes are present before calling.
uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Fills a local frame and moves it into the decoder only after every check and allocation has
// succeeded, so dec.frame is either empty or complete. Later code takes its presence as proof that
// the dimensions, sampling factors and buffers are valid.
Result<Unit, JpegError> read_frame_header(JpegDecoder& dec, std::span<const uint8_t> p, size_t m, bool progressive) {
  if (dec.frame || dec.scan_decoded) return err(jpeg_error("duplicate or misplaced frame", m));
  if (p.size() < 6) return err(jpeg_error("truncated JPEG frame header", m));
  if (p[0] != 8) return err(jpeg_error("only 8-bit JPEG precision is supported", m));
  uint32_t height = be16(&p[1]);
  uint32_t width = be16(&p[3]);
  if (height == 0 || width == 0) return err(jpeg_error("JPEG dimensions must be nonzero", m));
  size_t n = p[5];
  // The payload must match exactly: three components need 6 + 9 = 15 bytes, and trailing bytes are
  // rejected as well as missing ones.
  if ((n != 1 && n != 3 && n != 4) || p.size() != 6 + 3 * n)
    return err(jpeg_error("JPEG must have one, three, or four complete components", m));

  JpegFrame frame;
  frame.width = width;
  frame.height = height;
  frame.progressive = progressive;
  frame.components.resize(n);
  uint32_t blocks_in_mcu = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* c = &p[6 + 3 * i];
    for (size_t j = 0; j < i; ++j)
      if (frame.components[j].id == c[0]) return err(jpeg_error("duplicate JPEG component identifier", m));
    uint8_t h = c[1] >> 4, v = c[1] & 15;
    if (h < 1 || h > 4 || v < 1 || v > 4) return err(jpeg_error("invalid JPEG component sampling factor", m));
    if (c[2] > 3) return err(jpeg_error("JPEG quantization table selector exceeds three", m));
    JpegComponent& comp = frame.components[i];
    comp.id = c[0];
    comp.h = h;
    comp.v = v;
    comp.quant_selector = c[2];
    // 0xFF marks each coefficient as not yet coded; read_scan_header relies on it to tell first
    // scans from refinements.
    comp.approximation.fill(0xFF);
    blocks_in_mcu += uint32_t(h) * v;
    frame.h_max = std::max<uint32_t>(frame.h_max, h);
    frame.v_max = std::max<uint32_t>(frame.v_max, v);
  }
  // With 2x2 luma and two 1x1 chroma components the sum is 4 + 1 + 1 = 6. The limit applies to the
  // whole frame, even if its components arrive in separate scans.
  if (blocks_in_mcu > 10) return err(jpeg_error("JPEG MCU contains more than ten blocks", m));

  // Two grids are kept per component: its own extent, and that extent padded to whole MCUs. For
  // width 100 and h_max 2 there are ceil(100 / 16) = 7 MCUs; a component with h = 2 has ceil(200 /
  // 16) = 13 blocks across, padded to 14, and one with h = 1 has 7 in both.
  frame.mcus_across = uint32_t(ceil_div(width, 8 * frame.h_max));
  frame.mcus_down = uint32_t(ceil_div(height, 8 * frame.v_max));
  uint64_t working_set = 0;
  for (JpegComponent& comp : frame.components) {
    comp.blocks_across = uint32_t(ceil_div(uint64_t(width) * comp.h, 8 * frame.h_max));
    comp.blocks_down = uint32_t(ceil_div(uint64_t(height) * comp.v, 8 * frame.v_max));
    comp.padded_blocks_across = frame.mcus_across * comp.h;
    comp.padded_blocks_down = frame.mcus_down * comp.v;
    uint64_t blocks = uint64_t(comp.padded_blocks_across) * comp.padded_blocks_down;  // < 2^36
    if (blocks >= (uint64_t(1) << 56)) return err(jpeg_error("JPEG coefficient allocation overflow", m));
    comp.coefficient_count = blocks * 64;
    uint64_t bytes = blocks * 256;
    if (working_set > UINT64_MAX - bytes) return err(jpeg_error("JPEG working set overflow", m));
    working_set += bytes;
    if (working_set > kWorkingSetLimit) return err(jpeg_error("JPEG working set exceeds the image limit", m));
  }
  // Allocation waits for a second loop so that the total over all components has passed the limit
  // before any memory is taken. A failed allocation throws bad_alloc instead of returning a
  // JpegError.
  for (JpegComponent& comp : frame.components) {
    // calloc: zero pages of large arrays are mapped lazily.
    void* mem = std::calloc(size_t(comp.coefficient_count), sizeof(int32_t));
    if (!mem) throw std::bad_alloc();
    comp.coefficients.reset(static_cast<int32_t*>(mem));
    if (progressive) {
      void* masks = std::calloc(size_t(comp.coefficient_count / 64), sizeof(uint64_t));
      if (!masks) throw std::bad_alloc();
      comp.nonzero.reset(static_cast<uint64_t*>(masks));
      // Sized from the unpadded grid, because a component's own scans visit only those blocks. A
      // grid of 13 by 7 has 91 blocks, giving (91 + 63) / 64 = 2 words per coefficient and 128
      // words in all.
      comp.nonzero_words = (uint64_t(comp.blocks_across) * comp.blocks_down + 63) / 64;
      void* columns = std::calloc(size_t(64 * comp.nonzero_words), sizeof(uint64_t));
      if (!columns) throw std::bad_alloc();
      comp.nonzero_by_coefficient.reset(static_cast<uint64_t*>(columns));
    }
  }
  dec.frame = std::move(frame);
  return Unit{};
}

// One segment may define several tables back to back. A definition replaces whatever its slot
// held, so a scan uses the tables in force when it is reached.
Result<Unit, JpegError> read_huffman_tables(JpegDecoder& dec, std::span<const uint8_t> p, size_t m) {
  size_t i = 0;
  while (i < p.size()) {
    uint8_t tc = p[i] >> 4, th = p[i] & 15;
    if (tc > 1 || th > 3) return err(jpeg_error("invalid JPEG Huffman table header", m));
    // The subtraction cannot wrap, since the loop condition keeps i below p.size().
    if (p.size() - i - 1 < 16) return err(jpeg_error("truncated JPEG Huffman code counts", m));
    std::span<const uint8_t, 16> counts(&p[i + 1], 16);
    size_t total = 0;
    for (uint8_t c : counts) total += c;
    if (p.size() - i - 1 < 16 + total) return err(jpeg_error("truncated JPEG Huffman symbols", m));
    if (total == 0) return err(jpeg_error("invalid empty or truncated Huffman table", m));
    std::span<const uint8_t> symbols = p.subspan(i + 17, total);
    MQ_TRY(JpegHuffmanTable table, build_jpeg_huffman_table(counts, symbols, m));
    // For AC symbols the low four bits give the number of extra bits and the high four the zero
    // run, so only the low half is limited here; 0x00 and 0xF0, which carry no extra bits, pass.
    for (uint8_t s : symbols) {
      if (tc == 0 && s > 11) return err(jpeg_error("JPEG DC category exceeds eleven", m));
      if (tc == 1 && (s & 15) > 10) return err(jpeg_error("invalid JPEG AC run/size symbol", m));
    }
    (tc == 0 ? dec.dc_tables : dec.ac_tables)[th] = std::move(table);
    // One header byte, 16 counts, then the symbols.
    i += 17 + total;
  }
  return Unit{};
}

Result<Unit, JpegError> read_quant_tables(JpegDecoder& dec, std::span<const uint8_t> p, size_t m) {
  size_t i = 0;
  while (i < p.size()) {
    uint8_t pq = p[i] >> 4, tq = p[i] & 15;
    if (pq > 1 || tq > 3) return err(jpeg_error("invalid JPEG quantization table header", m));
    size_t len = 64 * (size_t(pq) + 1);
    if (p.size() - i - 1 < len) return err(jpeg_error("truncated JPEG quantization table", m));
    JpegQuantTable table;
    const uint8_t* q = &p[i + 1];
    for (size_t k = 0; k < 64; ++k) {
      uint16_t value = pq == 0 ? q[k] : uint16_t(be16(q + 2 * k));
      if (value == 0) return err(jpeg_error("JPEG quantization value is zero", m));
      // The file lists values in zigzag order but the table is kept in natural order, matching the
      // coefficient blocks: k = 2 is stored at index 8, the first column of the second row.
      table.values[kJpegZigzag[k]] = value;
    }
    table.present = true;
    // finish_jpeg_decode reads these slots after EOI, so a redefinition that follows a scan still
    // counts; planes already built with other values are then discarded and the scan is decoded
    // again.
    dec.quant_tables[tq] = table;
    i += 1 + len;
  }
  return Unit{};
}

// Besides parsing, this records the scan's progress in the frame, before any entropy data is read.
// It must therefore run exactly once per scan, in file order; calling it again for the same header
// would report a duplicate.
Result<JpegScan, JpegError> read_scan_header(JpegDecoder& dec, std::span<const uint8_t> p, size_t m) {
  if (!dec.frame) return err(jpeg_error("scan precedes frame header", m));
  JpegFrame& frame = *dec.frame;
  // The length is one count byte, two bytes per component and three parameter bytes: 10 for three
  // components.
  if (p.empty() || p[0] < 1 || p[0] > 4 || p.size() != 2 * size_t(p[0]) + 4)
    return err(jpeg_error("invalid JPEG scan header length", m));
  JpegScan scan;
  scan.count = p[0];
  for (uint32_t i = 0; i < scan.count; ++i) {
    uint8_t id = p[1 + 2 * i], tables = p[2 + 2 * i];
    uint32_t index = 0;
    while (index < frame.components.size() && frame.components[index].id != id) ++index;
    if (index == frame.components.size()) return err(jpeg_error("scan references an unknown component", m));
    for (uint32_t j = 0; j < i; ++j)
      if (scan.components[j].component == index) return err(jpeg_error("duplicate component in JPEG scan", m));
    // The DC selector is the high half and the AC selector the low half, so a value above 0x3F
    // means a DC selector above three.
    if (tables > 0x3F || (tables & 15) > 3) return err(jpeg_error("scan Huffman selector exceeds three", m));
    scan.components[i] = ScanComponent{index, uint8_t(tables >> 4), uint8_t(tables & 15)};
  }
  size_t t = 1 + 2 * scan.count;
  scan.ss = p[t];
  scan.se = p[t + 1];
  scan.ah = p[t + 2] >> 4;
  scan.al = p[t + 2] & 15;
  if (scan.ss > 63 || scan.se > 63) return err(jpeg_error("JPEG spectral selection exceeds 63", m));
  if (frame.progressive) {
    if (scan.ah > 13 || scan.al > 13) return err(jpeg_error("progressive approximation bit exceeds 13", m));
    // A refinement adds exactly one bit of precision, so ah = 2 must come with al = 1.
    if (scan.ah != 0 && scan.ah != scan.al + 1)
      return err(jpeg_error("invalid progressive successive-approximation transition", m));
    if (scan.ss != 0 && (scan.count != 1 || scan.se < scan.ss))
      return err(jpeg_error("progressive AC scans must contain exactly one component and a valid band", m));
    if (scan.ss == 0 && scan.se != 0) return err(jpeg_error("progressive DC scan must end at zero", m));
    for (uint32_t i = 0; i < scan.count; ++i) {
      auto& approx = frame.components[scan.components[i].component].approximation;
      // Each coefficient remembers the bit position it has reached. A first scan with al = 2 turns
      // 0xFF into 2; a refinement with ah = 2, al = 1 then matches and leaves 1, and repeating it
      // fails because 1 is not 2. The band is in zigzag order while the array is in natural order,
      // hence the mapping.
      for (uint32_t k = scan.ss; k <= scan.se; ++k) {
        uint8_t& a = approx[kJpegZigzag[k]];
        if (scan.ah == 0 && a != 0xFF) return err(jpeg_error("duplicate progressive first scan", m));
        if (scan.ah != 0 && a != scan.ah)
          return err(jpeg_error("progressive refinement does not follow the prior approximation", m));
        a = scan.al;
      }
    }
  } else {
    if (scan.ss != 0 || scan.se != 63 || scan.ah != 0 || scan.al != 0)
      return err(jpeg_error("invalid sequential JPEG scan parameters", m));
    for (uint32_t i = 0; i < scan.count; ++i) {
      JpegComponent& comp = frame.components[scan.components[i].component];
      // A sequential scan carries all 64 coefficients, so one per component is complete;
      // finish_jpeg_decode rejects a frame in which a component never got its scan.
      if (comp.scanned) return err(jpeg_error("component appears in multiple sequential scans", m));
      comp.scanned = true;
    }
  }
  return scan;
}

// The length is passed in because the JFIF tag includes a NUL that has to be compared too.
bool starts_with(std::span<const uint8_t> p, const char* text, size_t n) {
  if (p.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (p[i] != uint8_t(text[i])) return false;
  return true;
}

}  // namespace

// The length field counts its own two bytes, so a length of 2 is a valid empty segment. With p = 4
// and a length of 16, the payload is the 14 bytes from 6 and next is 20.
Result<JpegSegment, JpegError> read_jpeg_segment(std::span<const uint8_t> data, size_t p, size_t m) {
  if (p > data.size() || data.size() - p < 2) return err(jpeg_error("truncated JPEG segment length", p));
  size_t len = be16(&data[p]);
  if (len < 2) return err(jpeg_error("JPEG segment length is less than two", m));
  if (p > SIZE_MAX - len) return err(jpeg_error("JPEG segment length overflow", p));
  if (p + len > data.size()) return err(jpeg_error("truncated JPEG segment", p));
  return JpegSegment{data.subspan(p + 2, len - 2), p + len};
}

// Assigns canonical codes: consecutive within a length, then doubled for the next. With two codes
// of length 2 and one of length 3, length 2 covers codes 0 to 1 with offset 0, and length 3 holds
// only code 4 with offset 2 - 4 = -2, so code 4 selects symbols[2].
Result<JpegHuffmanTable, JpegError> build_jpeg_huffman_table(std::span<const uint8_t, 16> counts,
                                                             std::span<const uint8_t> symbols,
                                                             uint64_t error_offset) {
  JpegHuffmanTable t;
  t.symbols.assign(symbols.begin(), symbols.end());
  int32_t code = 0, k = 0;
  for (int l = 1; l <= 16; ++l) {
    int32_t n = counts[l - 1];
    // Lengths without codes keep -1, which no code can equal or fall below; the look-up loop skips
    // them by it.
    t.min_code[l] = -1;
    t.max_code[l] = -1;
    t.value_offset[l] = 0;
    if (n > 0) {
      t.min_code[l] = code;
      t.max_code[l] = code + n - 1;
      t.value_offset[l] = k - code;
      code += n;
      k += n;
    }
    // Here code is one past the last code of length l, so equality means the code space is exactly
    // full and is accepted. Two codes of length 1 give 2, which passes; three give 3 and fail.
    if (code > (int32_t(1) << l)) return err(jpeg_error("oversubscribed JPEG Huffman table", error_offset));
    code *= 2;
  }
  // Look-up of short codes. The codes are prefix-free (each length starts
  // above every shorter code's extensions), so each pattern of
  // kJpegLookupBits bits begins with at most one code: the one whose range
  // of patterns is filled here.
  for (int l = 1; l <= kJpegLookupBits; ++l) {
    if (t.max_code[l] < 0) continue;
    const int spare = kJpegLookupBits - l;
    for (int32_t c = t.min_code[l]; c <= t.max_code[l]; ++c) {
      const size_t index = size_t(c + t.value_offset[l]);
      if (index >= t.symbols.size()) continue;
      const uint8_t rs = t.symbols[index];
      const int size = rs & 15;
      // The code is shifted to the top of the pattern and the spare low bits run through all their
      // values. Code 2 of length 2 leaves 7 spare bits and fills entries 256 to 383.
      const uint32_t first = uint32_t(c) << spare;
      for (uint32_t bits = first; bits < first + (1u << spare); ++bits) {
        // The length is at least 1, so a filled entry is never 0, even for symbol 0.
        t.lookup[bits] = uint16_t((l << 8) | rs);
        if (size > 0 && size <= spare) {
          // Takes the size bits right after the code and extends their sign: a leading 0 bit means
          // a negative value. For size 3, bits 101 give 5, while 010 give 2 - 8 + 1 = -5.
          const int32_t extra = int32_t(bits >> (spare - size)) & ((1 << size) - 1);
          const int32_t value = extra >= (1 << (size - 1)) ? extra : extra - (1 << size) + 1;
          t.fast_ac[bits] = {int16_t(value), uint8_t(rs >> 4), uint8_t(l + size)};
        }
      }
    }
  }
  return t;
}

Result<DecodedImage, JpegError> decode_jpeg(std::span<const uint8_t> data) {
  MQ_TRY(JpegDecoder dec, read_jpeg_to_eoi(data, true));
  return finish_jpeg_decode(std::move(dec));
}

// Walks the file marker by marker and applies each segment to the decoder at once, so order in the
// file decides which tables and restart interval a scan sees. The only successful exit is an EOI
// after at least one decoded scan.
Result<JpegDecoder, JpegError> read_jpeg_to_eoi(std::span<const uint8_t> data, bool stream_planes) {
  const size_t n = data.size();
  if (n < 2 || data[0] != 0xFF || data[1] != 0xD8) return err(jpeg_error("missing SOI marker", 0));
  // The loop reads data[pos] before any check of its own; this test covers the first pass, and the
  // one at the loop's end covers the later ones.
  if (n == 2) return err(jpeg_error("JPEG omits EOI marker", 2));
  JpegDecoder dec;
  dec.data = data;
  dec.stream_planes = stream_planes;
  size_t pos = 2;
  for (;;) {
    if (data[pos] != 0xFF) return err(jpeg_error("expected JPEG marker prefix", pos));
    // Errors about the marker name its first 0xFF, even when further 0xFF fill bytes precede the
    // code.
    const size_t m = pos;
    ++pos;
    while (pos < n && data[pos] == 0xFF) ++pos;
    if (pos >= n) return err(jpeg_error("truncated JPEG marker", n));
    const uint8_t code = data[pos];
    if (code == 0x00) return err(jpeg_error("stuffed byte outside entropy data", pos));
    ++pos;  // the length field, for segments
    size_t next = 0;
    switch (code) {
      case 0xD8:
        return err(jpeg_error("duplicate SOI marker", m));
      case 0x01:
      case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
        return err(jpeg_error("misplaced standalone JPEG marker", m));
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE:
      case 0xCF:
        return err(jpeg_error("unsupported lossless, differential, or arithmetic JPEG frame", m));
      case 0xD9: {
        if (!dec.scan_decoded) return err(jpeg_error("JPEG contains no image scan", pos));
        // Bytes after EOI (a newline, the further images of a multi-picture
        // file) are not part of this image: they are ignored.
        return dec;
      }
      case 0xDA: {
        MQ_TRY(JpegSegment seg, read_jpeg_segment(data, pos, m));
        MQ_TRY(JpegScan scan, read_scan_header(dec, seg.payload, m));
        // The scan is decoded immediately, and the returned position is that of a 0xFF byte, where
        // the marker loop resumes.
        MQ_TRY(next, decode_jpeg_scan(dec, scan, seg.next));
        dec.scan_decoded = true;
        break;
      }
      default: {
        MQ_TRY(JpegSegment seg, read_jpeg_segment(data, pos, m));
        next = seg.next;
        switch (code) {
          case 0xC0:
          case 0xC1:
          case 0xC2: {
            MQ_TRY(Unit u, read_frame_header(dec, seg.payload, m, code == 0xC2));
            (void)u;
            break;
          }
          case 0xC4: {
            MQ_TRY(Unit u, read_huffman_tables(dec, seg.payload, m));
            (void)u;
            break;
          }
          case 0xDB: {
            MQ_TRY(Unit u, read_quant_tables(dec, seg.payload, m));
            (void)u;
            break;
          }
          case 0xDD:
            if (seg.payload.size() != 2) return err(jpeg_error("invalid DRI segment length", m));
            dec.restart_interval = be16(seg.payload.data());
            break;
          case 0xE0:
            // For three components this flag outranks the Adobe transform and the component
            // identifiers: finish_jpeg_decode then treats the image as YCbCr.
            if (starts_with(seg.payload, "JFIF\0", 5)) dec.jfif_seen = true;
            break;
          case 0xEE:
            // The transform byte follows the five-letter tag and three 16-bit fields, at 5 + 6 =
            // 11. A value of 0 is still stored, because the marker's mere presence changes how
            // four-component images are converted.
            if (seg.payload.size() >= 12 && starts_with(seg.payload, "Adobe", 5)) dec.adobe_transform = seg.payload[11];
            break;
          default:
            break;  // skipped
        }
        break;
      }
    }
    if (next >= n) return err(jpeg_error("JPEG omits EOI marker", next));
    pos = next;
  }
}

}  // namespace miraloten::codec
