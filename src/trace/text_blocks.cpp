/*
 * Replays the draw commands of one page, in order, against a small graphics state (matrix, font,
 * size) and stacks of tags, marked content and owners, and turns text draws into boxes in page
 * coordinates with y growing downwards. Transform commands are folded into the current matrix, and
 * a text draw maps its own width-by-size rectangle through the matrix as it stands at that moment,
 * so the order of the commands decides the result. The text helpers share one UTF-8 step that
 * advances by at least one byte and feeds the preview and the character and token counts.
 */
#include "trace/text_blocks.h"

#include <cmath>
#include <utility>

#include "core/text_tools.h"
#include "font/shaping/unicode_data.h"

namespace miraloten::trace {

namespace {

constexpr TraceMatrix kIdentity{1, 0, 0, 1, 0, 0};

// What SaveState copies and RestoreState brings back; the defaults hold at the start of a page and
// after a restore with nothing saved.
struct GraphicsState {
  std::string font_name = "Helvetica";
  TraceMatrix matrix = kIdentity;
  Pt font_size = Pt::from_points(12);
};

// T applied first, then m.
TraceMatrix concat(const TraceMatrix& t, const TraceMatrix& m) {
  // Points are row vectors, so the offset of t is scaled by m: a translation by (10, 0) under a
  // scale of 2 gives e = 10 * 2 = 20.
  return {t[0] * m[0] + t[1] * m[2],
          t[0] * m[1] + t[1] * m[3],
          t[2] * m[0] + t[3] * m[2],
          t[2] * m[1] + t[3] * m[3],
          t[4] * m[0] + t[5] * m[2] + m[4],
          t[4] * m[1] + t[5] * m[3] + m[5]};
}

// The box of the corners (0, 0), (w, 0), (w, s), (0, s) under m; a NaN
// coordinate is passed over when another one is a number.
std::array<float, 4> corner_box(const TraceMatrix& m, float w, float s) {
  // All four corners are needed because a rotation can put any of them at the edge: {0, 1, -1, 0,
  // 0, 0} with w = 30, s = 10 gives the box (-10, 0, 0, 30).
  const float xs[4] = {m[4], w * m[0] + m[4], w * m[0] + s * m[2] + m[4], s * m[2] + m[4]};
  const float ys[4] = {m[5], w * m[1] + m[5], w * m[1] + s * m[3] + m[5], s * m[3] + m[5]};
  std::array<float, 4> box{xs[0], ys[0], xs[0], ys[0]};
  for (int i = 1; i < 4; ++i) {
    box[0] = std::fmin(box[0], xs[i]);
    box[1] = std::fmin(box[1], ys[i]);
    box[2] = std::fmax(box[2], xs[i]);
    box[3] = std::fmax(box[3], ys[i]);
  }
  return box;
}

// Decodes the character at `pos`; an ill-formed byte reads as U+FFFD.
size_t next_char(std::string_view text, size_t pos, char32_t& c) {
  const size_t n = core::decode_utf8_at(text, pos, c);
  // Zero means nothing could be decoded; the fallback then steps over one byte, which keeps the
  // scanning loops from standing still.
  if (n) return n;
  c = 0xFFFD;
  return 1;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<TraceMatrix> transform_command_matrix(const canvas::Command& command, Pt page_height) {
  const float h = page_height.to_f32();
  if (const auto* t = command.get_if<canvas::cmd::Translate>()) return TraceMatrix{1, 0, 0, 1, t->tx.to_f32(), t->ty.to_f32()};
  // Carries the fixed point (0, h) of Scale and Rotate to (x, y), or back when inverse: with h =
  // 800 and the origin (100, 200) the offset is (100, -600).
  if (const auto* o = command.get_if<canvas::cmd::CssTransformOrigin>()) {
    const float s = o->inverse ? -1.0f : 1.0f;
    return TraceMatrix{1, 0, 0, 1, s * o->x.to_f32(), s * (o->y - page_height).to_f32()};
  }
  // The offset keeps y = h, the bottom edge, in place: with h = 800 and sy = 0.5 it is 400, so 800
  // maps to 800 and 0 to 400. Rotate and the linear part of ConcatMatrix hold (0, h) in the same
  // way.
  if (const auto* sc = command.get_if<canvas::cmd::Scale>()) return TraceMatrix{sc->sx, 0, 0, sc->sy, 0, h - h * sc->sy};
  if (const auto* r = command.get_if<canvas::cmd::Rotate>()) {
    const float c = std::cos(r->angle), s = std::sin(r->angle);
    return TraceMatrix{c, s, -s, c, h * s, h - h * c};
  }
  if (const auto* m = command.get_if<canvas::cmd::ConcatMatrix>())
    return TraceMatrix{m->a, m->b, m->c, m->d, m->e.to_f32() - h * m->c, m->f.to_f32() + h - h * m->d};
  return std::nullopt;
}

TextBlockScan collect_diag_scope_events(std::span<const canvas::Command> commands, Pt page_height,
                                        const font::FontRegistry& fonts) {
  namespace cmd = canvas::cmd;
  TextBlockScan scan;
  GraphicsState gs;
  std::vector<GraphicsState> saved;
  std::vector<std::string> tags;
  std::vector<bool> marked;  // open marked content: true for an artifact
  uint64_t artifact_depth = 0;
  canvas::OwnerMeta owner;
  std::vector<canvas::OwnerMeta> scopes;
  // Pending font markers; like the owner, tags and marked content they lie outside GraphicsState,
  // so SaveState and RestoreState leave them alone.
  std::optional<std::string> requested, reason;
  const float h = page_height.to_f32();

  for (size_t i = 0; i < commands.size(); ++i) {
    const canvas::Command& command = commands[i];
    const auto* plain = command.get_if<cmd::DrawString>();
    const auto* transformed = plain ? nullptr : command.get_if<cmd::DrawStringTransformed>();
    if (plain || transformed) {
      if (artifact_depth > 0) {
        bump(scan.artifact_text_blocks_excluded);
        continue;
      }
      const std::string& text = plain ? plain->text : transformed->text;
      const float w = fonts.text_width(gs.font_name, gs.font_size, text).to_f32();
      const float s = gs.font_size.to_f32();
      const TraceMatrix& m = gs.matrix;
      TraceMatrix n;
      if (plain) {
        // A plain draw keeps the linear part and only moves the origin to (x, y); its box runs
        // from y down to y + size under an identity matrix.
        n = m;
        n[4] = plain->x.to_f32() * m[0] + plain->y.to_f32() * m[2] + m[4];
        n[5] = plain->x.to_f32() * m[1] + plain->y.to_f32() * m[3] + m[5];
      } else {
        const float x = transformed->x.to_f32(), y = transformed->y.to_f32();
        const float m00 = transformed->m00, m01 = transformed->m01, m10 = transformed->m10, m11 = transformed->m11;
        // Equals concat({m00, -m01, m10, -m11, x, h - y}, m): this draw measures y upwards from
        // the bottom. With h = 800, y = 100, size 12 and identity matrices the box spans y from
        // 688 to 700.
        n = {m00 * m[0] - m01 * m[2], m00 * m[1] - m01 * m[3], m10 * m[0] - m11 * m[2], m10 * m[1] - m11 * m[3],
             x * m[0] - y * m[2] + h * m[2] + m[4], x * m[1] - y * m[3] + h * m[3] + m[5]};
      }
      if (tags.empty()) bump(scan.untagged_text_blocks);
      TextBlock block;
      block.text = text;
      block.kind = plain ? "draw_string" : "draw_string_transformed";
      // Counts kept blocks only, while command_index counts every command of the page, so the two
      // drift apart.
      block.index = scan.blocks.size();
      block.command_index = i;
      block.bbox = corner_box(n, w, s);
      block.font_name = gs.font_name;
      block.font_size = s;
      if (!tags.empty()) block.top_role = tags.back();
      block.tag_path = tags;
      block.owner = owner;
      // Taking the value also clears it, so a marker describes one block and does not leak into
      // the next.
      block.requested_font_name = std::exchange(requested, std::nullopt);
      block.fallback_reason = std::exchange(reason, std::nullopt);
      scan.blocks.push_back(std::move(block));
      continue;
    }
    if (auto t = transform_command_matrix(command, page_height)) {
      // The new transform goes first and the older ones after it, so nested transforms act in the
      // coordinates set up by the outer ones.
      gs.matrix = concat(*t, gs.matrix);
      continue;
    }
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, cmd::SaveState>) {
            saved.push_back(gs);
          } else if constexpr (std::is_same_v<T, cmd::RestoreState>) {
            if (saved.empty()) {
              gs = GraphicsState{};
            } else {
              gs = std::move(saved.back());
              saved.pop_back();
            }
          } else if constexpr (std::is_same_v<T, cmd::Meta>) {
            // Font markers replace a pending value, scope markers save or restore the owner, and
            // other keys go to the current owner. A new scope starts from the outer owner's
            // fields, and its end drops whatever was set inside; an end without a begin clears the
            // owner.
            if (c.key == canvas::markers::FONT_REQUESTED_NAME)
              requested = c.value;
            else if (c.key == kFontFallbackReason)
              reason = c.value;
            else if (c.key == canvas::markers::DIAG_SCOPE_BEGIN)
              scopes.push_back(owner);
            else if (c.key == canvas::markers::DIAG_SCOPE_END) {
              if (scopes.empty()) {
                owner = canvas::OwnerMeta{};
              } else {
                owner = std::move(scopes.back());
                scopes.pop_back();
              }
            } else {
              owner.set_from_meta_key(c.key, c.value);
            }
          } else if constexpr (std::is_same_v<T, cmd::SetFontName>) {
            gs.font_name = c.name;
          } else if constexpr (std::is_same_v<T, cmd::SetFontSize>) {
            gs.font_size = c.size;
          } else if constexpr (std::is_same_v<T, cmd::DefineForm> || std::is_same_v<T, cmd::DefineIsolatedForm>) {
            bump(scan.define_form_count);
          } else if constexpr (std::is_same_v<T, cmd::DrawForm> || std::is_same_v<T, cmd::DrawFilteredForm>) {
            bump(scan.draw_form_count);
          } else if constexpr (std::is_same_v<T, cmd::BeginTag> || std::is_same_v<T, cmd::BeginTagActualText>) {
            tags.push_back(c.role);
          } else if constexpr (std::is_same_v<T, cmd::EndTag>) {
            if (!tags.empty()) tags.pop_back();
          } else if constexpr (std::is_same_v<T, cmd::BeginArtifact>) {
            // Artifacts and optional content are closed by the same command, so this stack
            // remembers which kind ends. After BeginArtifact, BeginOptionalContent and one
            // EndMarkedContent the depth is still 1 and text stays excluded.
            marked.push_back(true);
            bump(artifact_depth);
          } else if constexpr (std::is_same_v<T, cmd::BeginOptionalContent>) {
            marked.push_back(false);
          } else if constexpr (std::is_same_v<T, cmd::EndMarkedContent>) {
            if (!marked.empty()) {
              if (marked.back() && artifact_depth > 0) --artifact_depth;
              marked.pop_back();
            }
          }
        },
        command.variant());
  }
  return scan;
}

Pt page_height_of(std::span<const canvas::Command> commands, const canvas::Size& page_size) {
  return canvas::page_size_from_commands(commands, page_size.width, page_size.height).height;
}

core::OpValue owner_metadata_dict(const canvas::OwnerMeta& owner) {
  // Classes and label do not count here: an owner with nothing but classes gives an empty value.
  if (!owner.selector && !owner.dom_path && !owner.role && !owner.component && !owner.tag && !owner.id)
    return core::OpValue();
  return core::OpValue::Dict{{"selector", owner.selector},   {"dom_path", owner.dom_path},
                             {"role", owner.role},           {"component", owner.component},
                             {"tag", owner.tag},             {"id", owner.id},
                             {"classes", owner.classes},     {"label", owner.display_label()}};
}

std::string text_preview(std::string_view text) {
  std::string out;
  // Room for 48 characters of up to four UTF-8 bytes each plus the three dots, 195 bytes at most,
  // however long the text is.
  out.reserve(std::min<size_t>(text.size(), 48 * 4) + 3);
  size_t pos = 0, chars = 0;
  while (pos < text.size()) {
    // Tested only while text remains, so exactly 48 characters come out without dots and the 49th
    // brings them.
    if (chars == 48) {
      out += "...";
      break;
    }
    char32_t c;
    pos += next_char(text, pos, c);
    core::append_utf8_raw(out, is_control(c) ? U' ' : c);
    ++chars;
  }
  return out;
}

uint64_t char_count_of(std::string_view text) {
  uint64_t n = 0;
  char32_t c;
  // Control characters count here but not in TextTokenStats::char_count: "a\tb" is 3 here and 2
  // there.
  for (size_t pos = 0; pos < text.size(); pos += next_char(text, pos, c)) ++n;
  return n;
}

TextTokenStats text_token_stats(std::string_view text) {
  TextTokenStats stats;
  uint64_t token_chars = 0;
  auto end_token = [&] {
    // Runs of white space and leading spaces reach this with no characters and must not count as
    // tokens.
    if (token_chars == 0) return;
    bump(stats.token_count);
    if (token_chars == 1) bump(stats.single_char_token_count);
    stats.longest_token_chars = std::max(stats.longest_token_chars, token_chars);
    token_chars = 0;
  };
  for (size_t pos = 0; pos < text.size();) {
    char32_t c;
    pos += next_char(text, pos, c);
    const bool space = core::is_unicode_white_space(c);
    if (space)
      end_token();
    else
      ++token_chars;
    // Placed after the token step on purpose: a tab still ends a token and other controls still
    // lengthen one, but neither enters the character counts. "a\tb" gives 2 tokens, 2 characters
    // and no white space.
    if (is_control(c)) continue;
    bump(stats.char_count);
    if (space) bump(stats.whitespace_char_count);
    // Setting bit 0x20 folds A-Z onto a-z, so one range test covers both cases; the Unicode
    // lookups below run only for code points that can be non-ASCII letters.
    const bool ascii_letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (ascii_letter || (c >= 0xAA && font::is_alphabetic(c))) bump(stats.alpha_char_count);
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && font::is_alphabetic(c) && font::is_uppercase(c)))
      bump(stats.uppercase_char_count);
  }
  // Text that does not end in white space still has its last token open.
  end_token();
  return stats;
}

}  // namespace miraloten::trace
