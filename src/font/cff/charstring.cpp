/*
 * Executes Type 2 charstrings with one templated Interpreter that turns the byte stream into move,
 * line, cubic and close calls on a Sink. run_cff_glyph and run_cff2_glyph set up a fresh
 * CharstringContext, and run() then reads tokens: numbers go on the context's operand stack,
 * operators go through op_(). A subroutine call or an accented-character composition starts
 * another Interpreter on the same context, so stack, current point, hint count and work counters
 * carry across the nesting. Continue means a string ran out or returned, Finished means an endchar
 * completed the glyph, and Failed unwinds the whole run.
 */
#include "font/cff/charstring.h"

#include <cmath>
#include <cstring>

namespace miraloten::font {

namespace {

using R = CharstringResult;

// Whole number of magnitude at most 2^31, saturated into 32 bits.
bool to_int32(float v, int32_t& out) {
  // NaN, infinities and fractions are refused, so 3.0 passes and 3.5 does not. The magnitude test
  // still admits +2^31, which int32_t cannot hold; the next line turns it into INT32_MAX because
  // the plain cast would be undefined. -2^31 fits as it is.
  if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) > 2147483648.0f) return false;
  out = v >= 2147483648.0f ? INT32_MAX : int32_t(v);
  return true;
}

// One instance runs one byte string: the glyph or a single subroutine. Everything that must
// survive a call lives in the shared context; only ended_ belongs to the instance, so a return
// inside a subroutine stops that level and not its caller.
template <class Sink>
class Interpreter {
 public:
  explicit Interpreter(CharstringContext<Sink>& c) : c_(c) {}

  // Loops over tokens with pos < n holding at the top of each round, which is why the empty string
  // is answered first and the end test sits at the bottom. Multi-byte tokens check their own
  // length before reading further.
  R run(Bytes cs, int depth) {
    // The glyph itself runs at depth 0, so with a limit of 10 the levels 0 to 10 run and a call
    // from level 10 fails. This also bounds the native recursion of run() through subr() and
    // endchar().
    if (depth > kMaxSubrDepth) return R::Failed;
    if (cs.empty()) return R::Continue;
    size_t pos = 0;
    const size_t n = cs.size();
    // The token just before the current one, when it was a number.
    size_t number_begin = 0, number_len = 0;
    bool last_was_number = false;
    while (true) {
      const uint8_t b0 = cs[pos];
      if (b0 >= 32 || b0 == 28) {
        float v;
        size_t len;
        if (b0 == 28) {
          if (n - pos < 3) return R::Failed;
          // The cast through int16_t restores the sign: bytes FF FE give 0xFFFE, which becomes -2.
          v = float(int16_t(uint16_t(cs[pos + 1] << 8 | cs[pos + 2])));
          len = 3;
        } else if (b0 <= 246) {
          // One byte covers -107 to 107: 32 gives -107, 139 gives 0 and 246 gives 107.
          v = float(int(b0) - 139);
          len = 1;
        } else if (b0 <= 250) {
          if (n - pos < 2) return R::Failed;
          // Continues where the one-byte form stops: 247 followed by 0 gives 108, and 250 followed
          // by 255 gives 3 * 256 + 255 + 108 = 1131.
          v = float((int(b0) - 247) * 256 + cs[pos + 1] + 108);
          len = 2;
        } else if (b0 <= 254) {
          if (n - pos < 2) return R::Failed;
          // The mirror of the positive form: 251 followed by 0 gives -108, and 254 followed by 255
          // gives -768 - 255 - 108 = -1131.
          v = float(-(int(b0) - 251) * 256 - cs[pos + 1] - 108);
          len = 2;
        } else {
          if (n - pos < 5) return R::Failed;
          // A 16.16 fixed number: bytes 00 01 80 00 are 98304, and 98304 / 65536 is 1.5. The
          // division is done in double, so rounding happens only once, on the way to float.
          int32_t fixed = int32_t(uint32_t(cs[pos + 1]) << 24 | uint32_t(cs[pos + 2]) << 16 |
                                  uint32_t(cs[pos + 3]) << 8 | cs[pos + 4]);
          v = float(fixed / 65536.0);
          len = 5;
        }
        // Tested before the write, so the push stays inside the array as long as stack_limit is at
        // most its 513 elements.
        if (c_.stack_size >= c_.stack_limit) return R::Failed;
        c_.stack[c_.stack_size++] = v;
        number_begin = pos;
        number_len = len;
        last_was_number = true;
        pos += len;
      } else {
        // The counter is in the context, so operators run inside subroutines and composed glyphs
        // count against the same budget as those of the glyph itself.
        if (++c_.operators_run > kMaxCharstringOperators) return R::Failed;
        uint16_t op = b0;
        size_t op_len = 1;
        if (b0 == 12) {
          if (n - pos < 2) return R::Failed;
          op = uint16_t(0x0C00 | cs[pos + 1]);
          op_len = 2;
        }
        // True when nothing follows the operator in this string. endchar and subr() need it: a
        // glyph may finish only at the very end of its string, and a call that finished the glyph
        // must itself be the last thing in the caller.
        const bool last_byte = pos + op_len >= n;
        // The bytes of the number directly before this operator, for the trace. If another
        // operator came in between, such as a blend that produced the subroutine number, the token
        // is empty, since no single operand in the bytes names the subroutine.
        Bytes token = last_was_number ? cs.subspan(number_begin, number_len) : Bytes{};
        last_was_number = false;
        // Set by hints() for the mask operators to the number of mask bytes that follow. They are
        // data, and would be read as numbers and operators if they were not stepped over here.
        size_t skip = 0;
        R r = op_(op, depth, last_byte, token, skip);
        if (r != R::Continue) return r;
        pos += op_len;
        if (skip) {
          if (n - pos < skip) return R::Failed;
          pos += skip;
        }
        // A return was executed: bytes after it are ignored, and the caller goes on as if the
        // string had run out.
        if (ended_) return R::Continue;
      }
      if (pos >= n) return R::Continue;
    }
  }

 private:
  CharstringContext<Sink>& c_;
  bool ended_ = false;  // a return ended this subroutine

  void clear() { c_.stack_size = 0; }
  float* args() { return c_.stack.data(); }

  // Removes the bottom operand when it is the advance width.
  void take_width_if(bool extra) {
    // Does nothing once a width has been taken, so a surplus operand then stays on the stack and
    // the caller's own count check rejects it. A true `extra` must imply at least one operand,
    // because stack_size - 1 is unsigned.
    if (extra && !c_.width_seen) {
      std::memmove(c_.stack.data(), c_.stack.data() + 1, (c_.stack_size - 1) * sizeof(float));
      --c_.stack_size;
      c_.width_seen = true;
    }
  }

  bool count_segment() { return ++c_.segments <= kMaxCharstringSegments; }

  bool move_to(float x, float y) {
    // A moveto implicitly closes the contour before it. contour_closed starts out true, so the
    // first moveto sends no close. The close and the move are counted as one segment each.
    if (!c_.contour_closed) {
      if (!count_segment()) return false;
      c_.sink->close();
    }
    c_.contour_closed = false;
    c_.path_open = true;
    c_.x = x;
    c_.y = y;
    if (!count_segment()) return false;
    c_.sink->move_to(x, y);
    clear();
    return true;
  }
  bool line_to(float x, float y) {
    c_.x = x;
    c_.y = y;
    if (!count_segment()) return false;
    c_.sink->line_to(x, y);
    return true;
  }
  bool curve_to(float x1, float y1, float x2, float y2, float x3, float y3) {
    c_.x = x3;
    c_.y = y3;
    if (!count_segment()) return false;
    c_.sink->cubic_to(x1, y1, x2, y2, x3, y3);
    return true;
  }
  // Relative curve from the current point.
  bool rcurve(float dxa, float dya, float dxb, float dyb, float dxc, float dyc) {
    // Each pair is relative to the point before it, not to the start: from (10, 10), deltas 5 0, 5
    // 5, 0 5 give the points (15, 10), (20, 15) and (20, 20).
    float x1 = c_.x + dxa, y1 = c_.y + dya;
    float x2 = x1 + dxb, y2 = y1 + dyb;
    return curve_to(x1, y1, x2, y2, x2 + dxc, y2 + dyc);
  }

  R hints(bool mask, size_t& skip) {
    // Stem hints come in pairs, so an odd count in CFF means the width lies at the bottom. If the
    // count is still odd afterwards, the operands are malformed.
    if (c_.stack_size % 2 == 1 && !c_.is_cff2) take_width_if(true);
    if (c_.stack_size % 2 == 1) return R::Failed;
    uint32_t pairs = c_.stack_size / 2;
    if (__builtin_add_overflow(c_.hint_count, pairs, &c_.hint_count)) return R::Failed;
    clear();
    if (mask) {
      // One bit per hint declared so far, rounded up to whole bytes: 9 hints need (9 + 7) / 8 = 2
      // bytes. Operands left before a mask are counted as stems first, or the skip would come out
      // short.
      uint64_t bytes = (uint64_t(c_.hint_count) + 7) / 8;
      skip = size_t(bytes);
    }
    return R::Continue;
  }

  R subr(bool global, int depth, bool last_byte, Bytes token) {
    if (c_.stack_size == 0) return R::Failed;
    int32_t v;
    if (!to_int32(c_.stack[--c_.stack_size], v)) return R::Failed;
    const CffIndex* list = global ? c_.global_subrs : c_.local_subrs;
    if (!list) return R::Failed;
    // Stored numbers are biased so that short encodings reach more subroutines. With 100
    // subroutines the bias is 107, so operand -107 calls index 0 and -8 calls index 99. The sum is
    // taken in 64 bits, so a large operand cannot wrap into range.
    int64_t index = int64_t(v) + subr_bias(list->size());
    if (index < 0 || index >= list->size()) return R::Failed;
    if (c_.trace) c_.trace->subr_call(global, uint32_t(index), token);
    Interpreter inner(c_);
    R r = inner.run((*list)[uint32_t(index)], depth + 1);
    if (r == R::Failed) return R::Failed;
    // An endchar inside a subroutine ends the glyph, so it is passed up only if this call ends its
    // own string; the rule repeats at each level.
    if (r == R::Finished) return last_byte ? R::Finished : R::Failed;
    return R::Continue;
  }

  R endchar(int depth, bool last_byte) {
    if (c_.is_cff2 || !c_.composition_source) return R::Failed;
    const uint32_t n = c_.stack_size;
    // The plain ending: no operands, or just the width when none was seen yet. The open contour is
    // closed here, since no further moveto will do it.
    if (n == 0 || (n == 1 && !c_.width_seen)) {
      if (n == 1) c_.width_seen = true;
      clear();
      if (!c_.contour_closed) {
        if (!count_segment()) return R::Failed;
        c_.sink->close();
        c_.contour_closed = true;
      }
      return last_byte ? R::Finished : R::Failed;
    }
    if (!(n == 4 || (n == 5 && !c_.width_seen))) return R::Failed;
    const float* a = args() + (n == 5 ? 1 : 0);
    // `a` points into the shared stack, which the two component runs below overwrite, so the
    // offsets are copied out first.
    const float adx = a[0], ady = a[1];
    int32_t bchar, achar;
    if (!to_int32(a[2], bchar) || !to_int32(a[3], achar) || bchar < 0 || bchar > 255 || achar < 0 || achar > 255)
      return R::Failed;
    const CffFont& font = *c_.composition_source;
    auto glyph_of = [&](int32_t code) -> int64_t {
      uint16_t sid = cff_standard_encoding_sid(uint8_t(code));
      for (size_t g = 0; g < font.charset.size(); ++g)
        if (font.charset[g] == sid) return int64_t(g);
      return -1;
    };
    const int64_t base = glyph_of(bchar), accent = glyph_of(achar);
    if (base < 0 || accent < 0 || base >= font.charstrings.size() || accent >= font.charstrings.size())
      return R::Failed;
    if (c_.trace) c_.trace->composition(uint16_t(base), uint16_t(accent));
    clear();
    {
      Interpreter inner(c_);
      if (inner.run(font.charstrings[uint32_t(base)], depth + 1) != R::Finished) return R::Failed;
    }
    // The accent's first relative move counts from (adx, ady), not from where the base ended. With
    // path_open false, it has to begin with a moveto before it can draw.
    c_.x = adx;
    c_.y = ady;
    c_.path_open = false;
    c_.contour_closed = true;
    {
      Interpreter inner(c_);
      if (inner.run(font.charstrings[uint32_t(accent)], depth + 1) != R::Finished) return R::Failed;
    }
    clear();
    return last_byte ? R::Finished : R::Failed;
  }

  R vsindex() {
    // Accepted once at most and only before a blend, because the blends of a glyph must all use
    // the same region scalars and operand layout.
    if (!c_.is_cff2 || c_.blend_seen || c_.vsindex_seen || c_.stack_size != 1) return R::Failed;
    float v = c_.stack[0];
    clear();
    int32_t index;
    if (!to_int32(v, index) || index < 0 || !c_.variation_store) return R::Failed;
    auto scalars = cff2_region_scalars(*c_.variation_store, uint32_t(index));
    if (!scalars) return R::Failed;
    c_.scalars = std::move(*scalars);
    c_.vsindex_seen = true;
    return R::Continue;
  }

  R blend() {
    if (!c_.is_cff2) return R::Failed;
    c_.blend_seen = true;
    if (c_.stack_size == 0) return R::Failed;
    int32_t count;
    if (!to_int32(c_.stack[--c_.stack_size], count) || count < 0) return R::Failed;
    const uint64_t k = c_.scalars.size();
    // The operands are `count` default values followed by k deltas for each of them. With 2 values
    // and 3 regions that makes 2 * (3 + 1) = 8, of which values[1] uses deltas[3] to deltas[5].
    const uint64_t needed = uint64_t(count) * (k + 1);
    if (needed > c_.stack_size) return R::Failed;
    const uint32_t base = c_.stack_size - uint32_t(needed);
    float* values = c_.stack.data() + base;
    const float* deltas = values + count;
    for (int64_t i = count - 1; i >= 0; --i)
      for (int64_t j = int64_t(k) - 1; j >= 0; --j) values[i] += deltas[i * k + j] * c_.scalars[j];
    // The blended values replace the whole group in place, and operands below it stay put, so
    // several blends can build up the arguments of one operator.
    c_.stack_size = base + uint32_t(count);
    return R::Continue;
  }

  R op_(uint16_t op, int depth, bool last_byte, Bytes token, size_t& skip) {
    // `n` is the count before a width is removed, so the moveto cases test c_.stack_size again
    // after take_width_if.
    const uint32_t n = c_.stack_size;
    float* a = args();
    switch (op) {
      case 1: case 3: case 18: case 23:
        return hints(false, skip);
      case 19: case 20:
        return hints(true, skip);
      case 21:  // rmoveto
        take_width_if(n == 3);
        if (c_.stack_size != 2) return R::Failed;
        a = args();
        return move_to(c_.x + a[0], c_.y + a[1]) ? R::Continue : R::Failed;
      case 22:  // hmoveto
        take_width_if(n == 2);
        if (c_.stack_size != 1) return R::Failed;
        return move_to(c_.x + args()[0], c_.y) ? R::Continue : R::Failed;
      case 4:  // vmoveto
        take_width_if(n == 2);
        if (c_.stack_size != 1) return R::Failed;
        return move_to(c_.x, c_.y + args()[0]) ? R::Continue : R::Failed;
      case 5:  // rlineto
        if (!c_.path_open || n % 2) return R::Failed;
        for (uint32_t i = 0; i < n; i += 2)
          if (!line_to(c_.x + a[i], c_.y + a[i + 1])) return R::Failed;
        clear();
        return R::Continue;
      case 6: case 7: {  // hlineto, vlineto
        if (!c_.path_open || n < 1) return R::Failed;
        bool horizontal = op == 6;
        // The direction flips with each operand: hlineto with 3 operands draws horizontal,
        // vertical, horizontal.
        for (uint32_t i = 0; i < n; ++i, horizontal = !horizontal)
          if (!(horizontal ? line_to(c_.x + a[i], c_.y) : line_to(c_.x, c_.y + a[i]))) return R::Failed;
        clear();
        return R::Continue;
      }
      case 8:  // rrcurveto
        if (!c_.path_open || n % 6) return R::Failed;
        for (uint32_t i = 0; i < n; i += 6)
          if (!rcurve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5])) return R::Failed;
        clear();
        return R::Continue;
      case 24:  // rcurveline
        if (!c_.path_open || n < 8 || n % 6 != 2) return R::Failed;
        // Stops short of the final pair, which is the line: with 14 operands the curves start at 0
        // and 6, and the line uses 12 and 13.
        for (uint32_t i = 0; i + 2 < n; i += 6)
          if (!rcurve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5])) return R::Failed;
        if (!line_to(c_.x + a[n - 2], c_.y + a[n - 1])) return R::Failed;
        clear();
        return R::Continue;
      case 25:  // rlinecurve
        if (!c_.path_open || n < 8 || n % 2) return R::Failed;
        // Leaves the last six operands for the curve: with 10 operands the lines start at 0 and 2,
        // and the curve at 4.
        for (uint32_t i = 0; i + 6 < n; i += 2)
          if (!line_to(c_.x + a[i], c_.y + a[i + 1])) return R::Failed;
        if (!rcurve(a[n - 6], a[n - 5], a[n - 4], a[n - 3], a[n - 2], a[n - 1])) return R::Failed;
        clear();
        return R::Continue;
      case 26: case 27: {  // vvcurveto, hhcurveto
        if (!c_.path_open || n < 4) return R::Failed;
        uint32_t i = 0;
        // An odd count carries one cross-axis delta for the first curve only. Shifting the current
        // point by it has the same effect as adding it to the first control point, since the later
        // points build on that one and the shifted start is never sent to the sink.
        if (n % 2) {
          if (op == 26) c_.x += a[0];
          else c_.y += a[0];
          i = 1;
        }
        if ((n - i) % 4) return R::Failed;
        for (; i < n; i += 4) {
          bool ok = op == 26 ? rcurve(0, a[i], a[i + 1], a[i + 2], 0, a[i + 3])
                             : rcurve(a[i], 0, a[i + 1], a[i + 2], a[i + 3], 0);
          if (!ok) return R::Failed;
        }
        clear();
        return R::Continue;
      }
      case 30: case 31: {  // vhcurveto, hvcurveto
        if (!c_.path_open || n < 4 || (n % 4 != 0 && n % 4 != 1)) return R::Failed;
        bool horizontal = op == 31;
        for (uint32_t i = 0; i + 4 <= n; i += 4, horizontal = !horizontal) {
          // With n % 4 == 1 the last curve takes the spare operand, so it need not end parallel to
          // an axis. With 9 operands the curve at 4 satisfies 4 + 4 == 8 and uses a[8]; with a
          // multiple of four no curve matches.
          const bool last = i + 4 == n - 1;
          const float extra = last ? a[n - 1] : 0.0f;
          bool ok = horizontal ? rcurve(a[i], 0, a[i + 1], a[i + 2], extra, a[i + 3])
                               : rcurve(0, a[i], a[i + 1], a[i + 2], a[i + 3], extra);
          if (!ok) return R::Failed;
        }
        clear();
        return R::Continue;
      }
      case 10:
        return subr(false, depth, last_byte, token);
      case 29:
        return subr(true, depth, last_byte, token);
      case 11:
        if (c_.is_cff2) return R::Failed;
        ended_ = true;
        return R::Continue;
      case 14:
        return endchar(depth, last_byte);
      case 15:
        return vsindex();
      case 16:
        return blend();
      case 0x0C23: {  // flex
        // The thirteenth operand, the flex depth, must be present but is not used: both curves are
        // drawn regardless of size.
        if (!c_.path_open || n != 13) return R::Failed;
        if (!rcurve(a[0], a[1], a[2], a[3], a[4], a[5]) || !rcurve(a[6], a[7], a[8], a[9], a[10], a[11]))
          return R::Failed;
        clear();
        return R::Continue;
      }
      case 0x0C22: {  // hflex
        if (!c_.path_open || n != 7) return R::Failed;
        // Both curves are built from this saved y, so the flex ends exactly on its starting
        // height, free of rounding from adding and subtracting deltas.
        const float y = c_.y;
        float x1 = c_.x + a[0], x2 = x1 + a[1], y2 = y + a[2], x3 = x2 + a[3];
        float x4 = x3 + a[4], x5 = x4 + a[5], x6 = x5 + a[6];
        if (!curve_to(x1, y, x2, y2, x3, y2) || !curve_to(x4, y2, x5, y, x6, y)) return R::Failed;
        clear();
        return R::Continue;
      }
      case 0x0C24: {  // hflex1
        if (!c_.path_open || n != 9) return R::Failed;
        const float y = c_.y;
        float x1 = c_.x + a[0], y1 = y + a[1], x2 = x1 + a[2], y2 = y1 + a[3], x3 = x2 + a[4];
        float x4 = x3 + a[5], x5 = x4 + a[6], y5 = y2 + a[7], x6 = x5 + a[8];
        if (!curve_to(x1, y1, x2, y2, x3, y2) || !curve_to(x4, y2, x5, y5, x6, y)) return R::Failed;
        clear();
        return R::Continue;
      }
      case 0x0C25: {  // flex1
        if (!c_.path_open || n != 11) return R::Failed;
        const float x0 = c_.x, y0 = c_.y;
        float px[6], py[6];
        float cx = x0, cy = y0;
        for (int i = 0; i < 5; ++i) {
          cx += a[2 * i];
          cy += a[2 * i + 1];
          px[i] = cx;
          py[i] = cy;
        }
        // The last operand is a single delta along the dominant direction, and the other
        // coordinate returns to the start. If the five deltas sum to dx = 50, dy = -3, the end is
        // px[4] + a[10] at height y0. A tie counts as vertical.
        float dx = px[4] - x0, dy = py[4] - y0;
        if (std::fabs(dx) > std::fabs(dy)) {
          px[5] = px[4] + a[10];
          py[5] = y0;
        } else {
          px[5] = x0;
          py[5] = py[4] + a[10];
        }
        if (!curve_to(px[0], py[0], px[1], py[1], px[2], py[2]) || !curve_to(px[3], py[3], px[4], py[4], px[5], py[5]))
          return R::Failed;
        clear();
        return R::Continue;
      }
      default:
        return R::Failed;
    }
  }
};

template <class Sink>
bool run_glyph(CharstringContext<Sink>& ctx, Bytes charstring, bool cff2) {
  R r = Interpreter<Sink>(ctx).run(charstring, 0);
  // A CFF2 string has no endchar and simply runs out, which is Continue. For CFF the same result
  // means that endchar was missing.
  return cff2 ? r != R::Failed : r == R::Finished;
}

}  // namespace

CharstringResult run_cff_charstring(CharstringContext<GlyphOutline>& ctx, Bytes charstring, int depth) {
  return Interpreter<GlyphOutline>(ctx).run(charstring, depth);
}

CharstringResult run_cff_charstring_raster(CharstringContext<RasterGlyphPath>& ctx, Bytes charstring, int depth) {
  return Interpreter<RasterGlyphPath>(ctx).run(charstring, depth);
}

template <class Sink>
bool run_cff_glyph(const CffFont& font, uint16_t glyph, Sink& sink, CharstringTrace* trace) {
  // Must precede the CharStrings lookup below, as CffIndex::operator[] does no range check.
  if (glyph >= font.charstrings.size()) return false;
  CharstringContext<Sink> ctx;
  ctx.stack_limit = 48;
  ctx.global_subrs = &font.global_subrs;
  ctx.local_subrs = glyph_local_subrs(font, glyph);
  ctx.sink = &sink;
  ctx.composition_source = &font;
  ctx.trace = trace;
  return run_glyph(ctx, font.charstrings[glyph], false);
}

template <class Sink>
bool run_cff2_glyph(const Cff2Font& font, uint16_t glyph, Sink& sink, CharstringTrace* trace) {
  if (glyph >= font.charstrings.size()) return false;
  // Region scalars of index 0 apply until the charstring selects others with vsindex, so they are
  // fetched before the run.
  auto scalars = cff2_region_scalars(font.variation_store, 0);
  if (!scalars) return false;
  CharstringContext<Sink> ctx;
  ctx.scalars = std::move(*scalars);
  ctx.stack_limit = 513;
  ctx.global_subrs = &font.global_subrs;
  ctx.local_subrs = glyph_local_subrs(font, glyph);
  ctx.sink = &sink;
  ctx.variation_store = &font.variation_store;
  ctx.is_cff2 = true;
  // CFF2 charstrings carry no width; marking it as seen keeps take_width_if from removing an
  // operand of the first moveto.
  ctx.width_seen = true;
  ctx.trace = trace;
  return run_glyph(ctx, font.charstrings[glyph], true);
}

// The template bodies are visible only in this source file, so another sink type needs its own
// instantiation here or its callers will not link.
template bool run_cff_glyph<GlyphOutline>(const CffFont&, uint16_t, GlyphOutline&, CharstringTrace*);
template bool run_cff_glyph<RasterGlyphPath>(const CffFont&, uint16_t, RasterGlyphPath&, CharstringTrace*);
template bool run_cff_glyph<NullGlyphSink>(const CffFont&, uint16_t, NullGlyphSink&, CharstringTrace*);
template bool run_cff2_glyph<GlyphOutline>(const Cff2Font&, uint16_t, GlyphOutline&, CharstringTrace*);
template bool run_cff2_glyph<RasterGlyphPath>(const Cff2Font&, uint16_t, RasterGlyphPath&, CharstringTrace*);
template bool run_cff2_glyph<NullGlyphSink>(const Cff2Font&, uint16_t, NullGlyphSink&, CharstringTrace*);

}  // namespace miraloten::font
