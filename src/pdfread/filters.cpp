/*
 * Undoes the filters on a PDF stream, feeding each decoder's output to the next in the order the
 * dictionary names them. Flate and LZW output also passes through the predictor step, which
 * rebuilds rows stored as differences. Decoders return either all their bytes or an error, and a
 * size limit on the output of each stage keeps a small stream from growing without bound.
 */
#include "pdfread/filters.h"

#include <cstring>

#include "codec/flate.h"
#include "codec/png.h"
#include "core/text_tools.h"

namespace miraloten::pdfread {

namespace {

bool is_ascii_space(uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }


}  // namespace

// Reads codes of 9 to 12 bits, high bit first. Each code after the first one following a reset
// also adds a table entry, until the table is full: the previous string plus the first byte of the
// current one.
PdfResult<Bytes> decode_lzw(ByteView data, const Dictionary* params, uint64_t limit) {
  // With 1, the default, codes widen one entry sooner: to 10 bits when the table reaches 511
  // entries instead of 512.
  unsigned early = 1;
  if (params)
    if (const PdfObject* e = params->get("EarlyChange"))
      if (const int64_t* v = e->as_int()) early = *v != 0 ? 1 : 0;

  // Table entries as (offset, length) into a flat store: each new entry is a
  // previous entry plus one byte, so the store stays below 4096 * 4096 bytes.
  struct Entry {
    uint32_t offset, length;
  };
  std::vector<Entry> table;
  std::vector<uint8_t> store;
  table.reserve(4096);
  // Cuts both back to their fixed start and leaves the single-byte entries in place. The previous
  // entry may then point past the end of the store, so the caller must also clear has_prev.
  auto reset = [&] {
    table.resize(258);
    store.resize(256);
  };
  table.resize(258);
  store.resize(256);
  for (uint32_t i = 0; i < 256; ++i) {
    table[i] = {i, 1};
    store[i] = uint8_t(i);
  }
  // Placeholders that keep the numbering right: 256 and 257 are handled before the table is
  // consulted, so the first new entry is 258.
  table[256] = table[257] = {0, 0};

  Bytes out;
  unsigned width = 9;
  Entry prev_entry{0, 0};
  bool has_prev = false;
  uint64_t bitpos = 0;
  const uint64_t total_bits = uint64_t(data.size()) * 8;
  // Fewer bits left than one code are taken as padding, so data without an end code still finishes
  // normally.
  while (total_bits - bitpos >= width) {
    uint32_t code = 0;
    for (unsigned k = 0; k < width; ++k, ++bitpos)
      code = (code << 1) | ((data[size_t(bitpos >> 3)] >> (7 - (bitpos & 7))) & 1);
    if (code == 256) {
      reset();
      width = 9;
      has_prev = false;
      continue;
    }
    if (code == 257) break;
    size_t start = out.size();
    if (code < table.size()) {
      Entry e = table[code];
      out.insert(out.end(), store.begin() + e.offset, store.begin() + e.offset + e.length);
    } else if (code == table.size()) {
      if (!has_prev) return stream_error("invalid initial LZW code");
      out.insert(out.end(), store.begin() + prev_entry.offset, store.begin() + prev_entry.offset + prev_entry.length);
      out.push_back(store[prev_entry.offset]);
    } else {
      return stream_error("invalid LZW code");
    }
    if (out.size() > limit) return stream_error("LZW output exceeds safety limit");
    uint32_t out_len = uint32_t(out.size() - start);
    // A full table takes no more entries, and codes stay at 12 bits until a reset.
    if (has_prev && table.size() < 4096) {
      Entry ne{uint32_t(store.size()), prev_entry.length + 1};
      store.reserve(store.size() + prev_entry.length + 1);
      for (uint32_t k = 0; k < prev_entry.length; ++k) store.push_back(store[prev_entry.offset + k]);
      store.push_back(out[start]);
      table.push_back(ne);
      if (width < 12 && table.size() == (size_t(1) << width) - early) ++width;
    }
    // The output string becomes the previous entry; after the addition above
    // the table holds it under `code` (also for the code that was just made).
    has_prev = true;
    if (code < table.size()) {
      prev_entry = table[code];
    } else {
      Entry cur{uint32_t(store.size()), out_len};
      store.insert(store.end(), out.begin() + std::ptrdiff_t(start), out.end());
      prev_entry = cur;
    }
  }
  return out;
}

// Five digits in base 85 make four bytes, with white space skipped anywhere. Input that ends
// without the ~> mark is accepted, and its last group is treated as a tail.
PdfResult<Bytes> decode_ascii85(ByteView data, uint64_t limit) {
  Bytes out;
  uint32_t digits[5];
  int count = 0;
  const size_t n = data.size();
  auto emit = [&](int bytes) -> bool {
    // Needs 64 bits, as five digits can exceed 2^32 - 1, which is reported as overflow. For
    // example, 87cUR has the digits 23, 22, 66, 52, 49, which make 48656C6C in hex, the text
    // "Hell".
    uint64_t v = 0;
    for (int k = 0; k < 5; ++k) v = v * 85 + digits[k];
    if (v > 0xFFFFFFFFull) return false;
    for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (24 - 8 * k)));
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    if (is_ascii_space(c)) continue;
    if (c == '<' && i + 1 < n && data[i + 1] == '~') {
      ++i;
      continue;
    }
    if (c == '~') {
      if (i + 1 < n && data[i + 1] == '>') break;
      return stream_error("invalid ASCII85 digit");
    }
    // Short for four zero bytes, and allowed only between groups.
    if (c == 'z') {
      if (count != 0) return stream_error("ASCII85 z inside a group");
      out.insert(out.end(), 4, 0);
      if (out.size() > limit) return stream_error("ASCII85 output exceeds safety limit");
      continue;
    }
    if (c < 33 || c - 33 > 84) return stream_error("invalid ASCII85 digit");
    digits[count++] = c - 33;
    if (count == 5) {
      if (!emit(4)) return stream_error("ASCII85 group overflow");
      count = 0;
      if (out.size() > limit) return stream_error("ASCII85 output exceeds safety limit");
    }
  }
  // One digit carries less than a byte, so it cannot stand for any output.
  if (count == 1) return stream_error("invalid one-digit ASCII85 tail");
  if (count > 1) {
    // The encoder cut off the low digits, so the highest digit is filled in to keep the leading
    // bytes from coming out too small. The tail "5l" has digits 20, 75, and with three 84s its top
    // byte is 65, "A".
    for (int k = count; k < 5; ++k) digits[k] = 84;
    if (!emit(count - 1)) return stream_error("ASCII85 group overflow");
    if (out.size() > limit) return stream_error("ASCII85 output exceeds safety limit");
  }
  return out;
}

// Takes no limit because the output is about half the input at most; the filter loop checks the
// size afterwards.
PdfResult<Bytes> decode_ascii_hex(ByteView data) {
  Bytes out;
  out.reserve(data.size() / 2 + 1);
  int high = -1;
  for (uint8_t c : data) {
    if (is_ascii_space(c)) continue;
    if (c == '>') break;
    int v = core::hex_digit_value(c);
    if (v < 0) return stream_error("invalid ASCIIHex digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high * 16 + v));
      high = -1;
    }
  }
  // A missing last digit counts as 0, so 4A5> gives 4A 50.
  if (high >= 0) out.push_back(uint8_t(high * 16));
  return out;
}

// A length byte of 0 to 127 copies that many bytes plus one, 129 to 255 repeats the next byte 257
// minus length times, and 128 ends the data. So 254, 65 gives "AAA", and 2 is followed by three
// literal bytes.
PdfResult<Bytes> decode_run_length(ByteView data, uint64_t limit) {
  Bytes out;
  const size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    uint8_t len = data[i++];
    if (len == 128) break;
    if (len > 128) {
      if (i >= n) return stream_error("truncated RunLength repeat");
      out.insert(out.end(), size_t(257 - len), data[i++]);
    } else {
      size_t count = size_t(len) + 1;
      // Compares with what is left; i never exceeds n, so the subtraction cannot wrap.
      if (n - i < count) return stream_error("truncated RunLength literal");
      out.insert(out.end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + count));
      i += count;
    }
    // Checked after each run, so the buffer passes the limit by at most 128 bytes before the
    // error.
    if (out.size() > limit) return stream_error("RunLength output exceeds safety limit");
  }
  return out;
}

namespace {

// A missing, non-integer or negative value gives the fallback and 0 becomes 1, so with these
// callers the result is at least 1.
int64_t int_param(const Dictionary& d, std::string_view key, int64_t fallback) {
  const PdfObject* o = d.get(key);
  const int64_t* v = o ? o->as_int() : nullptr;
  if (!v || *v < 0) return fallback;
  return *v == 0 ? 1 : *v;
}

bool mul_overflows(uint64_t a, uint64_t b, uint64_t& r) { return __builtin_mul_overflow(a, b, &r); }

}  // namespace

PdfResult<Bytes> apply_predictor(Bytes data, const Dictionary* params) {
  if (!params) return data;
  const PdfObject* po = params->get("Predictor");
  const int64_t* pv = po ? po->as_int() : nullptr;
  if (!pv || *pv < 2) return data;
  const int64_t predictor = *pv;
  const uint64_t colors = uint64_t(int_param(*params, "Colors", 1));
  const uint64_t bpc = uint64_t(int_param(*params, "BitsPerComponent", 8));
  const uint64_t columns = uint64_t(int_param(*params, "Columns", 1));

  uint64_t samples_per_row = 0, row_bits = 0, pixel_bits = 0;
  if (mul_overflows(colors, columns, samples_per_row) || mul_overflows(samples_per_row, bpc, row_bits) ||
      row_bits > UINT64_MAX - 8)
    return stream_error("predictor row overflow");
  if (mul_overflows(colors, bpc, pixel_bits)) return stream_error("predictor pixel overflow");
  // Rows start on a byte boundary: 10 columns of one 1-bit colour take 2 bytes.
  const uint64_t row_len = (row_bits + 7) / 8;

  if (predictor == 2) {
    if (row_len == 0 || data.size() % row_len != 0) {
      if (!(row_len == 0 && data.empty())) return stream_error("invalid TIFF predictor rows");
    }
    // At these depths a sample below 8 bits never crosses a byte, which the shifts further down
    // depend on.
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
      return stream_error("unsupported TIFF predictor bit depth " + std::to_string(bpc));
    if (data.empty()) return data;
    const uint64_t rows = data.size() / row_len;
    for (uint64_t r = 0; r < rows; ++r) {
      uint8_t* row = data.data() + r * row_len;
      if (bpc == 8) {
        // Works in place from left to right, so the sample one pixel back is already decoded. The
        // first pixel is stored as it is. With one colour, 10, 5, 5 becomes 10, 15, 20.
        for (uint64_t i = colors; i < samples_per_row; ++i) row[i] = uint8_t(row[i] + row[i - colors]);
      } else if (bpc == 16) {
        for (uint64_t i = colors; i < samples_per_row; ++i) {
          uint16_t a = uint16_t(row[2 * i] << 8 | row[2 * i + 1]);
          uint16_t b = uint16_t(row[2 * (i - colors)] << 8 | row[2 * (i - colors) + 1]);
          uint16_t s = uint16_t(a + b);
          row[2 * i] = uint8_t(s >> 8);
          row[2 * i + 1] = uint8_t(s);
        }
      } else {
        const unsigned mask = (1u << bpc) - 1;
        auto get = [&](uint64_t i) -> unsigned {
          uint64_t bit = i * bpc;
          // The first sample sits in the high bits: at 4 bits, sample 0 is shifted by 4 and sample
          // 1 by 0.
          unsigned shift = unsigned(8 - bpc - (bit & 7));
          return (row[bit >> 3] >> shift) & mask;
        };
        auto put = [&](uint64_t i, unsigned v) {
          uint64_t bit = i * bpc;
          unsigned shift = unsigned(8 - bpc - (bit & 7));
          row[bit >> 3] = uint8_t((row[bit >> 3] & ~(mask << shift)) | ((v & mask) << shift));
        };
        // The mask in put makes the sum wrap at the sample size, as the wider depths do through
        // their casts.
        for (uint64_t i = colors; i < samples_per_row; ++i) put(i, get(i) + get(i - colors));
      }
    }
    return data;
  }
  // Values 10 to 15 are treated alike, because the tag byte in front of each row names the filter
  // really used.
  if (predictor >= 10 && predictor <= 15) {
    const uint64_t stride = row_len + 1;
    if (stride == 0 || data.size() % stride != 0) return stream_error("invalid PNG predictor rows");
    const uint64_t rows = data.size() / stride;
    uint64_t out_len = 0;
    if (mul_overflows(rows, row_len, out_len)) return stream_error("PNG predictor output overflow");
    // Distance in bytes to the same byte of the pixel on the left. Pixels smaller than a byte use
    // 1, the byte before.
    uint64_t bpp = (pixel_bits + 7) / 8;
    if (bpp < 1) bpp = 1;
    Bytes out(size_t(out_len), 0);
    for (uint64_t r = 0; r < rows; ++r) {
      const uint8_t* in = data.data() + r * stride;
      uint8_t tag = in[0];
      ++in;
      uint8_t* cur = out.data() + r * row_len;
      // The filters add to decoded bytes, so rows must be done from the top down. Neighbours above
      // the first row or left of the first pixel count as 0.
      const uint8_t* up = r > 0 ? cur - row_len : nullptr;
      switch (tag) {
        case 0: std::memcpy(cur, in, size_t(row_len)); break;
        case 1:
          for (uint64_t j = 0; j < row_len; ++j) cur[j] = uint8_t(in[j] + (j >= bpp ? cur[j - bpp] : 0));
          break;
        case 2:
          for (uint64_t j = 0; j < row_len; ++j) cur[j] = uint8_t(in[j] + (up ? up[j] : 0));
          break;
        case 3:
          for (uint64_t j = 0; j < row_len; ++j) {
            // The sum is kept wider than a byte: 200 and 100 average to 150, where 8-bit addition
            // would wrap.
            unsigned left = j >= bpp ? cur[j - bpp] : 0, above = up ? up[j] : 0;
            cur[j] = uint8_t(in[j] + (left + above) / 2);
          }
          break;
        case 4:
          for (uint64_t j = 0; j < row_len; ++j) {
            int a = j >= bpp ? cur[j - bpp] : 0, b = up ? up[j] : 0, c = (up && j >= bpp) ? up[j - bpp] : 0;
            cur[j] = uint8_t(in[j] + codec::paeth(a, b, c));
          }
          break;
        default: return stream_error("invalid PNG predictor filter");
      }
    }
    return out;
  }
  return stream_error("unsupported predictor " + std::to_string(predictor));
}

PdfResult<Bytes> decode_stream_filters_limited(const PdfStream& stream, uint64_t limit) {
  std::vector<std::string_view> filters;
  const PdfObject* f = stream.dict.get("Filter");
  if (f && !f->is_null()) {  // null is the same as no entry
    if (const PdfName* n = f->as_name()) {
      filters.push_back(n->bytes);
    } else if (const PdfArray* a = f->as_array()) {
      for (const PdfObject& e : *a) {
        const PdfName* en = e.as_name();
        if (!en) return expected_error("a name");
        filters.push_back(en->bytes);
      }
    } else {
      return stream_error("invalid Filter entry");
    }
  }
  // Without filters the stored bytes are returned as they are; the limit applies to filter output
  // only.
  if (filters.empty()) return stream.data;
  // No data decodes to no data, whatever the filters (writers leave empty
  // content streams marked FlateDecode).
  if (stream.data.empty()) return Bytes{};

  // A filter without its own dictionary keeps null, which means default settings. An array is
  // matched to the filters by position, and a lone dictionary goes to the first one.
  std::vector<const Dictionary*> params(filters.size(), nullptr);
  if (const PdfObject* dp = stream.dict.get("DecodeParms")) {
    if (const PdfArray* a = dp->as_array()) {
      for (size_t i = 0; i < filters.size() && i < a->size(); ++i) params[i] = (*a)[i].as_dict();
    } else if (const Dictionary* d = dp->as_dict()) {
      params[0] = d;
    }
  }

  Bytes cur;
  ByteView in = stream.data;
  for (size_t i = 0; i < filters.size(); ++i) {
    std::string_view name = filters[i];
    Bytes next;
    if (name == "FlateDecode" || name == "Fl") {
      auto r = codec::inflate_zlib_stream(in, limit);
      if (!r.ok()) return stream_error(r.error().to_string());
      MQ_TRY(next, apply_predictor(std::move(r).value(), params[i]));
    } else if (name == "LZWDecode" || name == "LZW") {
      MQ_TRY(Bytes raw, decode_lzw(in, params[i], limit));
      MQ_TRY(next, apply_predictor(std::move(raw), params[i]));
    } else if (name == "ASCII85Decode" || name == "A85") {
      MQ_TRY(next, decode_ascii85(in, limit));
    } else if (name == "ASCIIHexDecode" || name == "AHx") {
      MQ_TRY(next, decode_ascii_hex(in));
    } else if (name == "RunLengthDecode" || name == "RL") {
      MQ_TRY(next, decode_run_length(in, limit));
    } else if (name == "Crypt") {
      // Passes the bytes on unchanged.
      next.assign(in.begin(), in.end());
    } else {
      // Image filters such as DCTDecode end here too, with an error kind of their own that carries
      // the filter name.
      return err(PdfReadError::unsupported_filter(lossy_utf8_string(name)));
    }
    if (next.size() > limit) return stream_error("decoded stream exceeds safety limit");
    // The input view may point into cur, so cur is replaced only after the stage has finished, and
    // the view is then set to the new bytes.
    cur = std::move(next);
    in = cur;
  }
  return cur;
}

PdfResult<Bytes> decode_stream_filters(const PdfStream& stream) {
  return decode_stream_filters_limited(stream, FILTER_OUTPUT_LIMIT);
}

}  // namespace miraloten::pdfread
