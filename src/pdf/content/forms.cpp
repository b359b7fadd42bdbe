// Forms, opacity states, soft masks and raster fallbacks.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "codec/flate.h"
#include "core/stable_hash.h"
#include "pdf/content/content_arms.h"
#include "pdf/writer/format.h"
#include "pdf/content/images.h"
#include "pdf/content/shading.h"
#include "parallel/parallel.h"
#include "raster/fallback.h"

namespace miraloten::pdf {

namespace cmd = canvas::cmd;

namespace {

// Forms nested deeper than this are refused, as the rasteriser skips them.
constexpr size_t kMaxFormNesting = 64;
// At 300 DPI a pixel is 72 / 300 = 0.24 pt. place_raster and write_luminosity_mask use that factor
// as a literal, and the mask cache keys spell out 300, so the four have to change together.
constexpr uint32_t kFallbackDpi = 300;

// Low byte first and exactly eight bytes, so the fields of a key stay at fixed offsets whatever
// the machine's byte order.
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Lengths enter the cache keys in thousandths, so two lengths that write the same number into the
// PDF also give the same key text.
std::string milli_text(Pt v) { return std::to_string(v.to_milli()); }

// A recorded size of zero or less gives the factor 1 instead of a division by zero. A form
// recorded 100 pt wide and drawn 50 pt wide gives 0.5.
float scale_factor(Pt drawn, Pt recorded) {
  if (!(recorded > Pt::ZERO)) return 1.0f;
  return drawn.to_f32() / recorded.to_f32();
}

// `y_milli` is already flipped: it is the bottom edge measured from the bottom of the content.
// With H = 800, y = 100 and a height of 50, flip_box_milli gives 650000, which is written as 650
// pt.
void append_placement(std::string& out, float sx, float sy, Pt x, int64_t y_milli) {
  append_pdf_real6(out, sx);
  out += " 0 0 ";
  append_pdf_real6(out, sy);
  out.push_back(' ');
  append_pdf_length(out, x);
  out.push_back(' ');
  append_pdf_milli(out, y_milli);
  out += " cm\n";
}

// Compiles the form's commands into a stream of its own and returns its resource name. The id is
// looked up first, then the finished bytes, so two ids with equal content can end up with one
// object.
PdfResult<std::string> write_form_xobject(PdfWriter& w, const std::string& id, Pt width, Pt height,
                                          std::shared_ptr<const std::vector<canvas::Command>> commands,
                                          bool isolated) {
  // register_form_definition erases this entry when a later page redefines the id; without that
  // the old form would be returned here.
  if (auto it = w.form_names.find(id); it != w.form_names.end()) return it->second;
  // `form_names` gets the id only after the compile, so a form that draws itself is not caught by
  // the lookup above. The list of forms still being compiled catches it, also through several
  // levels of nesting.
  for (const std::string& open : w.forms_compiling)
    if (open == id) return invalid_input("form \"" + id + "\" draws itself");
  if (w.forms_compiling.size() >= kMaxFormNesting)
    return invalid_input("forms nested deeper than " + std::to_string(kMaxFormNesting) + " levels");
  if (isolated) {
    MQ_TRY(Unit ok, check_transparency_allowed(w, "transparency group"));
    (void)ok;
  }
  w.forms_compiling.push_back(id);
  // The form is compiled against its own height, so its y values are flipped inside its own box
  // and not against the page.
  auto compiled = compile_page_content(w, *commands, height, false, w.current_page_index);
  // Popped before the result is examined: returning the error first would leave the id on the
  // list, and a later draw of it would be refused as drawing itself.
  w.forms_compiling.pop_back();
  MQ_TRY(std::vector<uint8_t> content, std::move(compiled));

  // The size is part of the key: a form of other size would take this BBox.
  std::vector<uint8_t> key;
  // 17 is one byte for the isolation flag plus eight bytes for each of the two sizes.
  key.reserve(content.size() + 17);
  key.push_back(isolated ? 1 : 0);
  put_u64(key, uint64_t(width.to_milli()));
  put_u64(key, uint64_t(height.to_milli()));
  key.insert(key.end(), content.begin(), content.end());
  const uint64_t h = core::stable_hash_bytes(key);
  const bool share = w.options.share_identical_resources;
  // The hash only finds the candidate; the full key decides, so two forms with colliding hashes
  // are not mixed up. On a match the new id becomes another entry for the existing name, and no
  // object number is used.
  if (share)
    if (auto it = w.form_hashes.find(h); it != w.form_hashes.end() && it->second.key == key) {
      w.form_names[id] = it->second.name;
      w.form_sizes[id] = {width, height};
      return it->second.name;
    }
  // Reserved after the compile, so forms nested in this one have taken their numbers and names
  // already.
  const uint64_t n = reserve_object_ids(w, 1);
  std::string name = "Fm" + std::to_string(w.form_counter);
  add_saturating(w.form_counter, 1);
  std::string dict = "/Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 ";
  append_pdf_length(dict, width);
  dict.push_back(' ');
  append_pdf_length(dict, height);
  // The form points to resource object 3 instead of listing what it uses, so the names in its
  // content resolve only if they were registered in the writer.
  dict += "] /Resources 3 0 R";
  if (isolated) dict += " /Group << /S /Transparency /I true /K false >>";
  MQ_TRY(Unit ok, write_stream_object(w, n, dict, content));
  (void)ok;
  // The name is entered in the writer's tables after the stream was written, so a failed write
  // leaves no entry that points to a missing object.
  w.forms.push_back(ResourceEntry{name, n});
  w.form_names[id] = name;
  w.form_sizes[id] = {width, height};
  // The first form with a given hash keeps the slot. A later one that collides with it is written
  // normally but is not offered for sharing.
  if (share && !w.form_hashes.contains(h)) w.form_hashes.emplace(h, SharedForm{name, n, std::move(key)});
  return name;
}

// An unknown id is not an error: the empty result tells the caller to draw nothing.
PdfResult<std::optional<std::string>> form_resource_name(PdfWriter& w, const std::string& id) {
  auto it = w.form_definitions.find(id);
  if (it == w.form_definitions.end()) return std::optional<std::string>();
  const FormDefinition def = it->second;  // the map may grow while the form compiles
  MQ_TRY(std::string name, write_form_xobject(w, id, def.width, def.height, def.commands, def.isolated));
  return std::optional<std::string>(std::move(name));
}

// Places a raster whose top-left corner is (x, y) in top-down points. Both branches map the unit
// square of the image to the same box. With H = 792, y = 72 and 100 rows, py is 300, the bottom
// edge is 792 - 400 * 0.24 = 696 and the top edge is 720, which is 792 - 72.
void place_raster(ContentCompile& c, Pt x, Pt y, uint32_t w, uint32_t h, const std::string& name) {
  const double px = double(x.to_f32()) * 300.0 / 72.0;
  const double py = double(y.to_f32()) * 300.0 / 72.0;
  std::string& out = c.out;
  out += "q\n";
  // On the exact grid one matrix in points is enough. Otherwise the first matrix sets up a
  // top-down space of 0.24 pt pixels, and the second places the image there in pixel units; its
  // negative height undoes the flip, so the image stands upright.
  if (is_exact_raster_grid(w, h, px, py)) {
    const double Hf = double(c.H.to_f32());
    append_pdf_float(out, double(w) * 0.24, 9);
    out += " 0 0 ";
    append_pdf_float(out, double(h) * 0.24, 9);
    out.push_back(' ');
    append_pdf_float(out, px * 0.24, 9);
    out.push_back(' ');
    append_pdf_float(out, Hf - (py + double(h)) * 0.24, 9);
    out += " cm\n";
  } else {
    out += "0.24 0 0 -0.24 0 ";
    append_pdf_length(out, c.H);
    out += " cm\n";
    out += std::to_string(w) + " 0 0 -" + std::to_string(h) + " ";
    append_pdf_float(out, px, 9);
    out.push_back(' ');
    append_pdf_float(out, py + double(h), 9);
    out += " cm\n";
  }
  out += "/" + name + " Do\nQ\n";
}

// A 64-bit hash of a raster's pixels in four independent lanes of eight
// bytes (the XXH64 scheme): several times faster than the content hash over
// the hundreds of kilobytes of a 300 DPI raster, and only ever compared with
// other such keys in this writer.
uint64_t pixels_hash(std::span<const uint8_t> data) {
  constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL, P2 = 0xC2B2AE3D27D4EB4FULL, P3 = 0x165667B19E3779F9ULL,
                     P4 = 0x85EBCA77C2B2AE63ULL, P5 = 0x27D4EB2F165667C5ULL;
  // memcpy permits reading at any alignment. The bytes are taken in the machine's order, so a hash
  // value means the same only on machines of equal byte order.
  auto read64 = [](const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto round = [](uint64_t acc, uint64_t input) { return std::rotl(acc + input * P2, 31) * P1; };
  const uint8_t* p = data.data();
  const uint8_t* const end = p + data.size();
  uint64_t h;
  // Shorter inputs skip the lanes and start from a constant. An input of 44 bytes takes one round
  // of 32 bytes through the lanes, then one step of eight bytes, then four single bytes.
  if (data.size() >= 32) {
    // The subtraction wraps modulo 2^64 by intent, as do the sums and products in this function;
    // unsigned arithmetic defines that.
    uint64_t v1 = P1 + P2, v2 = P2, v3 = 0, v4 = uint64_t(0) - P1;
    for (; end - p >= 32; p += 32) {
      v1 = round(v1, read64(p));
      v2 = round(v2, read64(p + 8));
      v3 = round(v3, read64(p + 16));
      v4 = round(v4, read64(p + 24));
    }
    h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
    for (uint64_t v : {v1, v2, v3, v4}) h = (h ^ round(0, v)) * P1 + P4;
  } else {
    h = P5;
  }
  h += uint64_t(data.size());
  for (; end - p >= 8; p += 8) h = std::rotl(h ^ round(0, read64(p)), 27) * P1 + P4;
  for (; p < end; ++p) h = std::rotl(h ^ (uint64_t(*p) * P5), 11) * P1;
  // The closing shifts and multiplications let the last bytes read affect the whole result, not
  // just a few of its bits.
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

// "{prefix}{hash}_{w}x{h}": the image key of a raster's pixels; equal
// pixels share one image.
std::string raster_image_key(std::string_view prefix, const raster::FallbackRaster& r) {
  // The dimensions are part of the key because equal bytes can have different shapes: 2x8 and 4x4
  // pixels both take 64 bytes of RGBA.
  std::string key(prefix);
  key += core::hex16(pixels_hash(r.pixels)) + "_" + std::to_string(r.width) + "x" + std::to_string(r.height);
  return key;
}

// Registers an encoded image under its key; its name, or none when there is
// no image.
PdfResult<std::optional<std::string>> embed_encoded_image(ContentCompile& c, const std::string& key,
                                                          std::optional<EncodedImage> image) {
  if (!image) return std::optional<std::string>();
  // The check belongs here, where the image is about to be written: the workers encode rasters
  // without asking whether the profile permits a soft mask.
  if (image->soft_mask) {
    MQ_TRY(Unit ok, check_transparency_allowed(c.w, "soft mask"));
    (void)ok;
  }
  MQ_TRY(std::string name, write_image_xobject(c.w, key, std::move(*image)));
  return std::optional(std::move(name));
}

// Embeds a raster under its image key; its image name, or none when the
// pixels make no image.
PdfResult<std::optional<std::string>> embed_raster_image(ContentCompile& c, const raster::FallbackRaster& r,
                                                         std::string_view prefix) {
  const std::string key = raster_image_key(prefix, r);
  // Looked up before encoding, so a raster whose pixels are already in the document costs no
  // second compression.
  if (auto it = c.w.image_names.find(key); it != c.w.image_names.end()) return std::optional(it->second);
  return embed_encoded_image(c, key, encode_rgba_image(r.width, r.height, r.pixels));
}

// Embeds a raster and places it.
PdfResult<> embed_raster(ContentCompile& c, const raster::FallbackRaster& r, std::string_view prefix) {
  MQ_TRY(std::optional<std::string> name, embed_raster_image(c, r, prefix));
  if (name) place_raster(c, r.x, r.y, r.width, r.height, *name);
  return Unit{};
}

// Rasters made ahead and rasters made by the draw itself must use the same prefix; with different
// ones equal pixels would not find each other in `image_names`.
constexpr std::string_view kFilterImagePrefix = "__miraloten_filter_";
// Rasters made ahead: at most 2^22 pixels each and 2^25 a page.
constexpr uint64_t kMaxPreparedPixels = uint64_t(1) << 22;
// Eight surfaces of the largest permitted size use up the budget of a page.
constexpr uint64_t kMaxPreparedPagePixels = uint64_t(1) << 25;

// The sharing key of a filtered form's raster: its form, size, filter and
// phase on the pixel grid. It only picks the candidates that
// same_filter_raster then compares in full, so it reads a cheap part of each
// value, never more than == compares: equal inputs always get equal keys
// (zeros of either sign hash alike, as they compare equal).
class ShareKey {
 public:
  // A multiplication carries bits only upwards, so the shifted old value is added to bring high
  // bits down again. The result depends on the order of the calls, so that order must be the same
  // for every key that is compared.
  void mix(uint64_t v) { h_ = (h_ ^ v) * 0x100000001b3ULL + (h_ >> 29); }
  void mix(Pt v) { mix(uint64_t(v.to_milli())); }
  void mix(float v) { mix(uint64_t(v == 0.0f ? 0u : std::bit_cast<uint32_t>(v))); }
  void mix(const canvas::Color& c) {
    mix(c.r);
    mix(c.g);
    mix(c.b);
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

// The position on the page is left out on purpose; only the phase counts. Alike forms at different
// places can then share a raster, each draw adding its own origin.
uint64_t filter_raster_hash(Pt form_width, Pt form_height, const std::vector<canvas::Command>& form,
                            const cmd::DrawFilteredForm& d, const raster::FilteredFormPlacement& p) {
  ShareKey k;
  for (Pt v : {p.phase_x, p.phase_y, d.width, d.height, form_width, form_height, d.filter->blur_radius}) k.mix(v);
  // Width in the high half and height in the low half, so 200x100 and 100x200 give different
  // values.
  k.mix((uint64_t(p.width) << 32) | p.height);
  const canvas::PaintFilterSpec& f = d.filter;
  for (float v : {f.saturate, f.brightness, f.contrast, f.invert, f.sepia, f.hue_rotate, f.opacity}) k.mix(v);
  // Only the numbers of shadows and operations are mixed, not their contents, which the full
  // comparison covers. One shadow, two operations and a CSS shadow give 2^32 + 4 + 1.
  k.mix(uint64_t(f.drop_shadows.size()) << 32 | uint64_t(f.operations.size()) << 1 | (d.css_shadow ? 1 : 0));
  k.mix(uint64_t(form.size()));
  // The kind of each command is mixed, but values only for common path, colour and opacity
  // commands. Forms that differ in other values, such as a text, get the same hash and are told
  // apart by same_filter_raster. A value that == ignores must not be added here, or equal forms
  // would miss each other.
  for (const canvas::Command& c : form) {
    k.mix(uint64_t(c.index()));
    if (const auto* m = c.get_if<cmd::MoveTo>()) {
      k.mix(m->x);
      k.mix(m->y);
    } else if (const auto* l = c.get_if<cmd::LineTo>()) {
      k.mix(l->x);
      k.mix(l->y);
    } else if (const auto* v = c.get_if<cmd::CurveTo>()) {
      for (Pt q : {v->x1, v->y1, v->x2, v->y2, v->x, v->y}) k.mix(q);
    } else if (const auto* r = c.get_if<cmd::DrawRect>()) {
      for (Pt q : {r->x, r->y, r->width, r->height}) k.mix(q);
    } else if (const auto* fc = c.get_if<cmd::SetFillColor>()) {
      k.mix(fc->color);
    } else if (const auto* o = c.get_if<cmd::SetOpacity>()) {
      k.mix(o->fill);
      k.mix(o->stroke);
    }
  }
  return k.value();
}

// This comparison, not the hash, decides whether a raster may be reused, so whatever affects the
// pixels must be compared here. The sizes and phases come first because they are cheap; the
// command lists come last and are skipped when both sides hold the same list.
bool same_filter_raster(const SharedFilterRaster& e, Pt form_width, Pt form_height,
                        const std::vector<canvas::Command>& form, const cmd::DrawFilteredForm& d,
                        const raster::FilteredFormPlacement& p) {
  return e.form_width == form_width && e.form_height == form_height && e.width == d.width && e.height == d.height &&
         e.phase_x == p.phase_x && e.phase_y == p.phase_y && e.surface_width == p.width &&
         e.surface_height == p.height && e.css_shadow == d.css_shadow && e.filter == d.filter &&
         (e.commands.get() == &form || *e.commands == form);
}

// The values are given in the member order of SharedFilterRaster. The entry shares ownership of
// the command list, so it can still be compared after a later page has replaced the definition.
// The image starts empty and is filled in by the draw.
SharedFilterRaster filter_raster_inputs(std::shared_ptr<const std::vector<canvas::Command>> form, Pt form_width,
                                        Pt form_height, const cmd::DrawFilteredForm& d,
                                        const raster::FilteredFormPlacement& p) {
  return SharedFilterRaster{std::move(form), form_width, form_height, d.width, d.height, p.phase_x, p.phase_y,
                            p.width, p.height, d.filter, d.css_shadow, std::nullopt};
}

// Everything a draw needs of a raster made ahead: the image key, the encoded
// image (none: the pixels make no image) and the corner from the origin.
struct PreparedImage {
  std::string key;
  std::optional<EncodedImage> image;
  uint32_t width = 0, height = 0;
  // Relative to the placement origin, not the page, so a draw elsewhere with the same phase only
  // has to add its own origin.
  Pt dx, dy;
};

// The image name of a raster made for a filtered form: the one its pixels
// already have, else its image written now; none when it makes no image.
PdfResult<std::optional<std::string>> prepared_image_name(ContentCompile& c, PreparedImage& made) {
  // Looked up again at the time of the draw: another raster with the same pixels may have been
  // written since this one was encoded. If not, the encoded image is moved out, so `made` can
  // supply it just once.
  if (auto known = c.w.image_names.find(made.key); known != c.w.image_names.end())
    return std::optional<std::string>(known->second);
  return embed_encoded_image(c, made.key, std::move(made.image));
}

}  // namespace

// A raster made ahead: its inputs, the draw whose values make it (a copy:
// an entry left unmade by a nested list may be made after that list is
// gone), and, once `state` is 2, its result. A worker or the draw that needs
// it first claims it (0 -> 1); the other waits until it is made.
struct PreparedFilterRaster {
  SharedFilterRaster inputs;  // its `image` unused
  cmd::DrawFilteredForm draw;
  // Its origin is subtracted from the raster's absolute corner to get the offsets stored in
  // `raster`.
  raster::FilteredFormPlacement place;
  std::optional<PreparedImage> raster;  // none: the form draws nothing
  bool cut = false;                     // cut by the page: only for a draw equal to its own, never shared
  bool made = false;                    // false: rasterising failed; the draw rasterises again and reports it
  std::atomic<uint8_t> state{0};        // 0 waiting, 1 being made, 2 made
};

// What rasterising needs of the writer, read once by the workers.
struct FilterRasterContext {
  Pt page_width, page_height;
  // Borrowed from the writer, not owned, so the registry has to outlive the workers; they are
  // joined when the FilterRasterJobs handle ends.
  const font::FontRegistry* fonts = nullptr;
  bool shaping = false;
};

// Owned jointly by the handle and by each worker's closure. `jobs` is filled before the first
// thread starts and is not changed afterwards, so the workers read it without a lock.
struct FilterRasterJobs::Batch {
  FilterRasterContext context;
  std::vector<std::shared_ptr<PreparedFilterRaster>> jobs;  // in the order of their draws
  // Can run past the number of jobs, since a worker that finds nothing left has still counted it
  // up.
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<parallel::NativeThread> workers;
};

FilterRasterJobs::~FilterRasterJobs() {
  // An empty handle, one returned for too few draws or moved from, has nothing to stop.
  if (!batch) return;
  // Relaxed order is enough: the flag only ends the loop, and no other data is read on the
  // strength of it. The joins below do the synchronising.
  batch->stop.store(true, std::memory_order_relaxed);
  for (parallel::NativeThread& t : batch->workers) t.join();
}

namespace {

// Taken on the compiling thread before the workers start, so they do not read the writer while it
// changes.
FilterRasterContext raster_context(const PdfWriter& w) {
  return FilterRasterContext{w.page_width, w.page_height, w.registry.get(), w.options.text_shaping};
}

// Rasterises and also encodes, so the compression runs on the worker too. Three outcomes must stay
// distinct: `made` with a raster, `made` without one (the form draws nothing), and not `made` (it
// failed).
void make_prepared(PreparedFilterRaster& job, const FilterRasterContext& x) {
  const SharedFilterRaster& in = job.inputs;
  const cmd::DrawFilteredForm& d = job.draw;
  auto r = raster::rasterize_filtered_form(x.page_width, x.page_height, in.form_width, in.form_height, *in.commands,
                                           d.x, d.y, d.width, d.height, d.filter, d.css_shadow, kFallbackDpi, x.fonts,
                                           x.shaping);
  if (!r.ok()) return;
  if (*r) {
    const raster::FallbackRaster& fr = **r;
    job.raster = PreparedImage{raster_image_key(kFilterImagePrefix, fr),
                               encode_rgba_image(fr.width, fr.height, fr.pixels), fr.width, fr.height,
                               fr.x - job.place.origin_x, fr.y - job.place.origin_y};
  }
  // Set last, so that leaving early or an exception during encoding does not mark the job as made.
  job.made = true;
}

// The release store pairs with the acquire load in take_prepared: a draw that sees 2 also sees
// `raster` and `made` as they were written before. The notification wakes a draw already asleep on
// the state.
void publish(PreparedFilterRaster& job) {
  job.state.store(2, std::memory_order_release);
  job.state.notify_all();
}

// Only the caller that changes 0 to 1 gets true, so a raster is made by either a worker or the
// draw, not by both.
bool claim(PreparedFilterRaster& job) {
  uint8_t waiting = 0;
  return job.state.compare_exchange_strong(waiting, 1, std::memory_order_acq_rel);
}

// A worker: makes the batch's unclaimed rasters in order until none is left
// or the compile has ended. A failure of one raster (also a thrown one)
// leaves it unmade for its draw.
void run_filter_raster_worker(const std::shared_ptr<FilterRasterJobs::Batch>& b) noexcept {
  parallel::detail::Restore<bool> flag(parallel::detail::in_parallel_worker(), true);
  while (!b->stop.load(std::memory_order_relaxed)) {
    // Each index goes to one worker. The draws do not use this counter, so the claim below is
    // still needed against a draw that got there first.
    const size_t i = b->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= b->jobs.size()) break;
    PreparedFilterRaster& job = *b->jobs[i];
    if (!claim(job)) continue;
    // The function is noexcept, so an escaping exception would end the process. Catching it here
    // also lets the loop reach publish; a job left in state 1 would keep its draw waiting forever.
    try {
      make_prepared(job, b->context);
    } catch (...) {
      job.raster.reset();
      job.made = false;
    }
    publish(job);
  }
}

// The raster made ahead for a draw with these inputs, made now on this
// thread when no worker has started it, awaited when one has; none when
// there is none or it failed.
std::shared_ptr<PreparedFilterRaster> take_prepared(PdfWriter& w, uint64_t hash, const FormDefinition& def,
                                                    const cmd::DrawFilteredForm& d,
                                                    const raster::FilteredFormPlacement& p) {
  // A raster cut by the page matches only a draw equal to its own in every value, since its
  // missing part depends on the position. Other rasters match on their inputs alone.
  for (auto [a, b] = w.prepared_filter_rasters.equal_range(hash); a != b; ++a)
    if (a->second->cut == p.cut_by_page && (!p.cut_by_page || a->second->draw == d) &&
        same_filter_raster(a->second->inputs, def.width, def.height, *def.commands, d, p)) {
      // Taken out of the map before it is made, because it serves one draw; later equal draws find
      // the embedded result in `filter_rasters`. The erase invalidates the iterator, which is fine
      // because this branch returns.
      std::shared_ptr<PreparedFilterRaster> found = std::move(a->second);
      w.prepared_filter_rasters.erase(a);
      // Winning the claim means no worker has started, so the raster is made here at once instead
      // of waiting for a worker to reach it.
      if (claim(*found)) {
        make_prepared(*found, raster_context(w));
        publish(*found);
      } else {
        // The wait returns once the state is no longer the value just read, and the loop then
        // checks for 2. As the claim was lost, the state is at least 1 and a worker is bound to
        // publish.
        for (uint8_t s; (s = found->state.load(std::memory_order_acquire)) != 2;)
          found->state.wait(s, std::memory_order_acquire);
      }
      // A failed raster is reported as absent, so the caller rasterises again on its own and
      // returns the actual error.
      return found->made ? found : nullptr;
    }
  return nullptr;
}

// Looks at the command itself and at the definitions it carries, at whatever depth. A form that is
// merely drawn by id is not followed.
bool contains_filtered_form(const canvas::Command& c) {
  if (c.is<cmd::DrawFilteredForm>()) return true;
  const std::vector<canvas::Command>* list = nullptr;
  if (auto* d = c.get_if<cmd::DefineForm>()) list = &d->commands;
  if (auto* d = c.get_if<cmd::DefineIsolatedForm>()) list = &d->commands;
  if (!list) return false;
  // Explicit stack: definitions nest without bound.
  std::vector<const std::vector<canvas::Command>*> stack{list};
  // The order of the visit does not matter, since one hit settles the answer.
  while (!stack.empty()) {
    const auto* l = stack.back();
    stack.pop_back();
    for (const canvas::Command& k : *l) {
      if (k.is<cmd::DrawFilteredForm>()) return true;
      if (auto* d = k.get_if<cmd::DefineForm>()) stack.push_back(&d->commands);
      if (auto* d = k.get_if<cmd::DefineIsolatedForm>()) stack.push_back(&d->commands);
    }
  }
  return false;
}

// Both tables are indexed by the numeric value of the enum, so their order and length must follow
// it. The names go into cache keys and have to differ from one another.
constexpr std::string_view kModeNames[] = {"MatchSource", "Alpha", "Luminance"};
constexpr std::string_view kCompositeNames[] = {"Add", "Subtract", "DestinationOut", "Intersect", "Exclude"};

// The length goes in before each text, so the boundaries count: "ab", "c" and "a", "bc" hash
// differently. Two lists are told apart only by what debug_string prints.
std::string commands_hash(std::span<const canvas::Command> commands) {
  core::SipHasher13 h;
  for (const canvas::Command& c : commands) {
    const std::string text = canvas::debug_string(c);
    h.write_u64(text.size());
    h.write(text);
  }
  return core::hex16(h.finish());
}

// Writes a mask that stays vector: `program` becomes a transparency group whose brightness is the
// mask, and the result is the graphics state that applies it. `lw` and `lh` are the size of the
// mask layer, `fw` and `fh` the size of the form it covers.
PdfResult<std::optional<std::string>> write_soft_mask_group(ContentCompile& c, const std::string& key,
                                                            const std::vector<canvas::Command>& program, Pt lw,
                                                            Pt lh, Pt fw, Pt fh) {
  PdfWriter& w = c.w;
  if (auto it = w.soft_mask_states.find(key); it != w.soft_mask_states.end()) return std::optional(it->second);
  // Also keeps the divisions below away from zero. An empty result makes the caller draw nothing.
  if (!(fh > Pt::ZERO) || !(fw > Pt::ZERO) || !(lh > Pt::ZERO) || !(lw > Pt::ZERO))
    return std::optional<std::string>();
  // Compiled against the layer's height, in which its coordinates were recorded; the scale to the
  // form's size is put around the finished bytes.
  MQ_TRY(std::vector<uint8_t> content, compile_page_content(w, program, lh, false, w.current_page_index));
  const float sx = fw.to_f32() / lw.to_f32(), sy = fh.to_f32() / lh.to_f32();
  // A layer of 100 x 50 on a form of 200 x 50 gives the factors 2 and 1. Factors within a
  // millionth of 1 are treated as equal sizes, and the content stays unwrapped.
  if (!(std::fabs(sx - 1.0f) <= 1e-6f && std::fabs(sy - 1.0f) <= 1e-6f)) {
    std::string head = "q\n";
    append_pdf_real6(head, sx);
    head += " 0 0 ";
    append_pdf_real6(head, sy);
    head += " 0 0 cm\n";
    content.insert(content.begin(), head.begin(), head.end());
    content.push_back('Q');
    content.push_back('\n');
  }
  const uint64_t g = reserve_object_ids(w, 1);
  std::string dict = "/Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 ";
  append_pdf_length(dict, fw);
  dict.push_back(' ');
  append_pdf_length(dict, fh);
  dict += "] /Resources 3 0 R /Group << /S /Transparency /CS /DeviceRGB /I true /K false >>";
  MQ_TRY(Unit a, write_stream_object(w, g, dict, content));
  // The backdrop is black, with three components to match the group's DeviceRGB. Places the
  // program does not paint therefore have luminosity 0 and hide the form.
  MQ_TRY(std::string name, write_ext_gstate(w, "<< /Type /ExtGState /SMask << /S /Luminosity /G " +
                                                    std::to_string(g) + " 0 R /BC [0 0 0] >> /AIS false >>"));
  (void)a;
  // Stored after both objects were written, so a failure does not leave a name in the cache.
  w.soft_mask_states[key] = name;
  return std::optional(name);
}

// The raster counterpart of write_soft_mask_group: the coverage bytes become a grey image, and a
// small group draws it as the mask. `hard` selects how the rows are fitted to the form.
PdfResult<std::optional<std::string>> write_luminosity_mask(ContentCompile& c, const std::string& key,
                                                            const MaskCoverage& cov, Pt fw, Pt fh, bool hard) {
  PdfWriter& w = c.w;
  if (auto it = w.soft_mask_states.find(key); it != w.soft_mask_states.end()) return std::optional(it->second);
  std::string image_key = "__miraloten_mask_coverage_" + core::hex16(core::stable_hash_bytes(cov.coverage)) + "_" +
                          std::to_string(cov.width) + "x" + std::to_string(cov.height);
  EncodedImage image;
  image.data = codec::deflate_zlib_parallel(cov.coverage, 64);
  image.colour_space = "/DeviceGray";
  image.width = cov.width;
  image.height = cov.height;
  MQ_TRY(std::string image_name, write_image_xobject(w, image_key, std::move(image)));
  uint64_t image_id = 0;
  // write_image_xobject returns only the name, but the group below has its own resource dictionary
  // and needs the object number, so it is looked up in the writer's list.
  for (const ResourceEntry& e : w.images)
    if (e.name == image_name) image_id = e.object_id;
  if (image_id == 0) return std::optional<std::string>();
  const uint64_t g = reserve_object_ids(w, 1);
  // 100 rows normally cover 100 * 0.24 = 24 pt. With `hard` they are drawn as 99.5 rows, 23.88 pt
  // high.
  const float rows = hard ? float(cov.height) - 0.5f : float(cov.height);
  const int64_t iw = Pt::milli_from_f32(float(cov.width) * 0.24f);
  const int64_t ih = Pt::milli_from_f32(rows * 0.24f);
  // Normally the image is aligned with the top of the form: for a form 23.9 pt high and an image
  // of 24 pt the offset is -0.1 pt, and the excess lies below the bounding box, which clips it.
  // With `hard` the image stands on the bottom edge instead.
  const int64_t offset = hard ? 0 : fh.to_milli() - ih;
  std::string content = "q\n";
  append_pdf_milli(content, iw);
  content += " 0 0 ";
  append_pdf_milli(content, ih);
  content += " 0 ";
  append_pdf_milli(content, offset);
  content += " cm\n/" + image_name + " Do\nQ\n";
  std::string dict = "/Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 ";
  append_pdf_length(dict, fw);
  dict.push_back(' ');
  append_pdf_length(dict, fh);
  dict += "] /Resources << /XObject << /" + image_name + " " + std::to_string(image_id) +
          " 0 R >> >> /Group << /S /Transparency /CS /DeviceGray /I true /K false >>";
  MQ_TRY(Unit a, write_stream_object(w, g, dict,
                                     std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())));
  // One backdrop component, as the group is DeviceGray; outside the image the mask is black and
  // hides the form.
  MQ_TRY(std::string name, write_ext_gstate(w, "<< /Type /ExtGState /SMask << /S /Luminosity /G " +
                                                    std::to_string(g) + " 0 R /BC [0] >> /AIS false >>"));
  (void)a;
  w.soft_mask_states[key] = name;
  return std::optional(name);
}

}  // namespace

// Only stores the definition; the form is compiled at its first draw, so one that is not drawn
// costs no object.
void register_form_definition(PdfWriter& w, const std::string& id, Pt width, Pt height,
                              const std::vector<canvas::Command>& commands, bool isolated) {
  auto it = w.form_definitions.find(id);
  if (it != w.form_definitions.end()) {
    FormDefinition& old = it->second;
    // Within one page the first definition wins. A later page that defines
    // the id again with other content (ids made from style values repeat
    // across pages) draws its own form.
    if (old.page_index == w.current_page_index) return;
    if (old.width == width && old.height == height && old.isolated == isolated && *old.commands == commands) return;
    // All three entries go together, so the next draw compiles the new content. The object already
    // written stays valid, as earlier pages refer to it by its resource name and not by this id.
    w.form_definitions.erase(it);
    w.form_names.erase(id);
    w.form_sizes.erase(id);
  }
  FormDefinition def;
  def.width = width;
  def.height = height;
  // Kept behind a shared pointer so that copies of the definition are cheap, and the list survives
  // for those who still hold it when the id is redefined.
  def.commands = std::make_shared<const std::vector<canvas::Command>>(commands);
  def.isolated = isolated;
  def.page_index = w.current_page_index;
  w.form_definitions.emplace(id, std::move(def));
}

// `fill` and `stroke` are thousandths, so 500 is written as 0.5. The cache key is the ordered
// pair: (500, 1000) and (1000, 500) are different states.
PdfResult<std::string> write_opacity_ext_gstate(PdfWriter& w, uint16_t fill, uint16_t stroke) {
  if (auto it = w.opacity_states.find({fill, stroke}); it != w.opacity_states.end()) return it->second;
  std::string body = "<< /Type /ExtGState /ca ";
  append_pdf_real6(body, float(fill) / 1000.0f);
  body += " /CA ";
  append_pdf_real6(body, float(stroke) / 1000.0f);
  body += " >>";
  MQ_TRY(std::string name, write_ext_gstate(w, body));
  w.opacity_states.emplace(std::make_pair(fill, stroke), name);
  return name;
}

// Makes a new object on each call and does not look for an equal one; callers that want reuse keep
// the returned name in a cache of their own.
PdfResult<std::string> write_ext_gstate(PdfWriter& w, std::string_view body) {
  const uint64_t n = reserve_object_ids(w, 1);
  std::string name = "GS" + std::to_string(w.ext_gstate_counter);
  add_saturating(w.ext_gstate_counter, 1);
  MQ_TRY(Unit ok, write_dictionary_object(w, n, body));
  (void)ok;
  w.extgstates.push_back(ResourceEntry{name, n});
  return name;
}

// The first draw of an id writes the form object, and later ones just place it. An id without a
// definition draws nothing.
PdfResult<> draw_form_command(ContentCompile& c, const cmd::DrawForm& d) {
  MQ_TRY(std::optional<std::string> name, form_resource_name(c.w, d.resource_id));
  if (!name) return Unit{};
  float sx = 1, sy = 1;
  // The recorded size is that of the written form's bounding box. A form recorded at 100 x 40 and
  // drawn at 200 x 40 gets the factors 2 and 1.
  if (auto it = c.w.form_sizes.find(d.resource_id); it != c.w.form_sizes.end()) {
    sx = scale_factor(d.width, it->second.first);
    sy = scale_factor(d.height, it->second.second);
  }
  // The q and Q pair keeps the placement matrix from reaching the commands that follow.
  c.out += "q\n";
  append_placement(c.out, sx, sy, d.x, flip_box_milli(c.H, d.y, d.height));
  c.out += "/" + *name + " Do\nQ\n";
  return Unit{};
}

// A draw ends in one of three ways: nothing to paint, a raster of its own when the page cuts it,
// or a raster shared with equal draws. For the last two a raster made ahead is tried before
// rasterising here.
PdfResult<> draw_filtered_form_command(ContentCompile& c, const cmd::DrawFilteredForm& d) {
  auto it = c.w.form_definitions.find(d.resource_id);
  if (it == c.w.form_definitions.end()) return Unit{};
  // A copy, so the size and the shared command list stay usable whatever happens to the map entry.
  const FormDefinition def = it->second;
  // Equal forms at equal grid phases (a page of alike shadows) rasterise to
  // equal pixels: rasterise and embed once, place many times.
  auto placed = raster::filtered_form_placement(c.w.page_width, c.w.page_height, d.x, d.y, d.width, d.height,
                                                d.filter, kFallbackDpi);
  if (placed.ok() && !*placed) return Unit{};  // no pixel of the page: no raster
  if (placed.ok() && (*placed)->cut_by_page) {
    // Cut by the page: its own raster, made ahead when it could be.
    const raster::FilteredFormPlacement& p = **placed;
    // The result is not entered in `filter_rasters`: its pixels lack what lies outside the page,
    // and a draw at another position would need them.
    if (std::shared_ptr<PreparedFilterRaster> ready =
            take_prepared(c.w, filter_raster_hash(def.width, def.height, *def.commands, d, p), def, d, p)) {
      if (!ready->raster) return Unit{};
      PreparedImage& made = *ready->raster;
      MQ_TRY(std::optional<std::string> name, prepared_image_name(c, made));
      if (name) place_raster(c, p.origin_x + made.dx, p.origin_y + made.dy, made.width, made.height, *name);
      return Unit{};
    }
  }
  // Reached when the placement failed, or when the page cuts the form and no usable raster was
  // made ahead. A failed placement has no origin to read, so the raster's own absolute corner is
  // used here.
  if (!placed.ok() || (*placed)->cut_by_page) {
    auto r = raster::rasterize_filtered_form(c.w.page_width, c.w.page_height, def.width, def.height, *def.commands,
                                             d.x, d.y, d.width, d.height, d.filter, d.css_shadow, kFallbackDpi,
                                             c.w.registry.get(), c.w.options.text_shaping);
    if (!r.ok()) return err(PdfError{PdfErrorKind::InvalidData, "filtered form rasterization failed: " + r.error().to_string()});
    if (!*r) return Unit{};
    return embed_raster(c, **r, kFilterImagePrefix);
  }
  const raster::FilteredFormPlacement& p = **placed;
  const uint64_t share_key = filter_raster_hash(def.width, def.height, *def.commands, d, p);
  // An entry without an image is a hit too: it records that these inputs paint nothing, which
  // saves rasterising them again.
  for (auto [a, b] = c.w.filter_rasters.equal_range(share_key); a != b; ++a)
    if (same_filter_raster(a->second, def.width, def.height, *def.commands, d, p)) {
      if (const auto& im = a->second.image)
        place_raster(c, p.origin_x + im->dx, p.origin_y + im->dy, im->width, im->height, im->name);
      return Unit{};
    }
  // Made ahead, or made now.
  std::optional<PreparedImage> made;
  if (std::shared_ptr<PreparedFilterRaster> ready = take_prepared(c.w, share_key, def, d, p)) {
    // May be empty although the raster was made, which means the form draws nothing; `made` then
    // stays empty and is recorded as such below.
    made = std::move(ready->raster);
  } else {
    auto r = raster::rasterize_filtered_form(c.w.page_width, c.w.page_height, def.width, def.height, *def.commands,
                                             d.x, d.y, d.width, d.height, d.filter, d.css_shadow, kFallbackDpi,
                                             c.w.registry.get(), c.w.options.text_shaping);
    if (!r.ok()) return err(PdfError{PdfErrorKind::InvalidData, "filtered form rasterization failed: " + r.error().to_string()});
    if (*r) {
      const raster::FallbackRaster& fr = **r;
      // The image is left out at first and encoded only if the key is unknown. When it stays
      // empty, prepared_image_name finds the name by the key and does not touch it.
      made = PreparedImage{raster_image_key(kFilterImagePrefix, fr), std::nullopt, fr.width, fr.height,
                           fr.x - p.origin_x, fr.y - p.origin_y};
      if (!c.w.image_names.contains(made->key)) made->image = encode_rgba_image(fr.width, fr.height, fr.pixels);
    }
  }
  SharedFilterRaster entry = filter_raster_inputs(def.commands, def.width, def.height, d, p);
  if (made) {
    MQ_TRY(std::optional<std::string> name, prepared_image_name(c, *made));
    if (name) {
      place_raster(c, p.origin_x + made->dx, p.origin_y + made->dy, made->width, made->height, *name);
      // The name is moved into the entry, so this has to come after place_raster, which still
      // reads it.
      entry.image = SharedFilterRaster::Image{std::move(*name), made->width, made->height, made->dx, made->dy};
    }
  }
  // Recorded even when there was no image, so that the next equal draw stops at the lookup above.
  c.w.filter_rasters.emplace(share_key, std::move(entry));
  return Unit{};
}

// Guesses which rasters the list will need and starts workers on them. The draws find the entries
// through the writer's map, while the returned handle controls the workers, so the caller has to
// keep it until the list is compiled.
FilterRasterJobs prepare_filtered_rasters(PdfWriter& w, std::span<const canvas::Command> commands, bool is_page) {
  if (is_page) w.prepared_filter_rasters.clear();  // left by draws that resolved otherwise
  size_t draws = 0;
  for (const canvas::Command& k : commands) draws += k.is<cmd::DrawFilteredForm>() ? 1 : 0;
  // With a single draw there is nothing to run in parallel; it makes its own raster.
  if (draws < 2) return {};
  // The definition each draw will find: one registered on this page wins,
  // else the first of this list before the draw, else an earlier page's. A
  // wrong guess costs only the work: draws compare every input.
  struct Job {
    uint64_t hash;
    std::shared_ptr<PreparedFilterRaster> out;
  };
  std::vector<Job> jobs;
  // The surfaces of a page's jobs together, which bounds what waits for its
  // draw (the images, encoded) and what the workers hold at once.
  uint64_t budget = kMaxPreparedPagePixels;
  // Filled while walking the list, so a draw sees only definitions that come before it, and
  // try_emplace keeps the first of a repeated id. The keys view strings inside `commands` and are
  // valid only as long as that list. Isolated definitions are not noted.
  std::unordered_map<std::string_view, const cmd::DefineForm*> local;
  for (const canvas::Command& k : commands) {
    if (const auto* def = k.get_if<cmd::DefineForm>()) {
      local.try_emplace(def->resource_id, def);
      continue;
    }
    const auto* d = k.get_if<cmd::DrawFilteredForm>();
    if (!d) continue;
    std::shared_ptr<const std::vector<canvas::Command>> registered_form;
    const std::vector<canvas::Command>* form = nullptr;
    Pt fw, fh;
    auto registered = w.form_definitions.find(d->resource_id);
    auto mine = local.find(d->resource_id);
    if (registered != w.form_definitions.end() &&
        (registered->second.page_index == w.current_page_index || mine == local.end())) {
      registered_form = registered->second.commands;
      form = registered_form.get();
      fw = registered->second.width;
      fh = registered->second.height;
    } else if (mine != local.end()) {
      form = &mine->second->commands;
      fw = mine->second->width;
      fh = mine->second->height;
    } else {
      continue;
    }
    auto placed = raster::filtered_form_placement(w.page_width, w.page_height, d->x, d->y, d->width, d->height,
                                                  d->filter, kFallbackDpi);
    // Nothing is reported here: the draw itself computes the placement again and either returns
    // the error or paints nothing.
    if (!placed.ok() || !*placed) continue;
    const raster::FilteredFormPlacement& p = **placed;
    // Large surfaces stay with their draws, one at a time.
    const uint64_t pixels = uint64_t(p.width) * p.height;
    // 2048 x 2048 is exactly 2^22 pixels and still accepted. The loop goes on after a refusal,
    // because a smaller surface further on may still fit the budget.
    if (pixels > kMaxPreparedPixels || budget < pixels) continue;
    const uint64_t hash = filter_raster_hash(fw, fh, *form, *d, p);
    bool known = false;
    // Equal work is looked for in three places: rasters already embedded, those prepared by an
    // enclosing or earlier list, and those chosen so far in this one.
    if (!p.cut_by_page) {  // a draw cut by the page has a raster of its own
      for (auto [a, b] = w.filter_rasters.equal_range(hash); a != b && !known; ++a)
        known = same_filter_raster(a->second, fw, fh, *form, *d, p);
      for (auto [a, b] = w.prepared_filter_rasters.equal_range(hash); a != b && !known; ++a)
        known = !a->second->cut && same_filter_raster(a->second->inputs, fw, fh, *form, *d, p);
      // The decrement in the condition lets an unsigned index count down to 0 without wrapping.
      // The hashes are compared first, as the full comparison can walk whole command lists.
      for (size_t j = jobs.size(); j-- > 0 && !known;)
        known = jobs[j].hash == hash && !jobs[j].out->cut &&
                same_filter_raster(jobs[j].out->inputs, fw, fh, *form, *d, p);
    }
    if (known) continue;
    budget -= pixels;
    // A form known only from this list is copied, since the job may outlive the list. It happens
    // after the checks above, so draws that are skipped cost no copy.
    if (!registered_form) registered_form = std::make_shared<const std::vector<canvas::Command>>(*form);
    auto out = std::make_shared<PreparedFilterRaster>();
    out->inputs = filter_raster_inputs(std::move(registered_form), fw, fh, *d, p);
    out->draw = *d;
    out->place = p;
    out->cut = p.cut_by_page;
    jobs.push_back(Job{hash, std::move(out)});
  }
  // A single job would gain nothing; it is dropped here, before it enters the writer's map, and
  // its draw does the work.
  if (jobs.size() < 2) return {};
  // The rasters are made on workers while the content compiles; each draw
  // takes its own when it comes to it (Batch, take_prepared).
  FilterRasterJobs handle;
  handle.batch = std::make_shared<FilterRasterJobs::Batch>();
  FilterRasterJobs::Batch& b = *handle.batch;
  b.context = raster_context(w);
  b.jobs.reserve(jobs.size());
  // The batch and the writer's map both own the job. A draw can thus take it from the map while
  // the batch still lists it, and an entry that no worker reached can still be claimed after the
  // batch is gone.
  for (Job& j : jobs) {
    b.jobs.push_back(j.out);
    w.prepared_filter_rasters.emplace(j.hash, std::move(j.out));
  }
  const size_t workers = std::min(jobs.size(), parallel::current_parallel_threads());
  // With one thread available no worker starts, but the entries stay in the map, and take_prepared
  // makes them on the compiling thread.
  if (workers >= 2) {
    b.workers.reserve(workers);
    for (size_t k = 0; k < workers; ++k) {
      auto t = parallel::NativeThread::spawn([batch = handle.batch] { run_filter_raster_worker(batch); });
      if (!t.ok()) break;  // the draws make what no worker takes
      b.workers.push_back(std::move(t).value());
    }
  }
  return handle;
}

// Two routes. A source containing filtered forms is rasterised together with its mask and placed
// as an image. Otherwise the form stays vector, and just the mask becomes a soft mask in a
// graphics state. A missing source or mask layer draws nothing.
PdfResult<> draw_masked_form_command(ContentCompile& c, const cmd::DrawMaskedForm& d) {
  PdfWriter& w = c.w;
  auto src = w.form_definitions.find(d.resource_id);
  if (src == w.form_definitions.end()) return Unit{};
  const FormDefinition source = src->second;
  std::vector<raster::FallbackMaskLayer> layers;
  layers.reserve(d.layers.size());
  for (const canvas::CompiledMaskLayer& l : d.layers) {
    auto it = w.form_definitions.find(l.resource_id);
    if (it == w.form_definitions.end()) return Unit{};
    layers.push_back({l.resource_id, l.mode, l.composite, *it->second.commands, it->second.width, it->second.height});
  }
  const size_t n = layers.size();
  bool has_filtered = false;
  for (const canvas::Command& k : *source.commands) has_filtered = has_filtered || contains_filtered_form(k);

  if (has_filtered) {
    // The rasteriser gets the page size and the position, and the stored raster carries its
    // absolute corner, so both are in the key, unlike in the key of the soft mask below.
    std::string key = "filtered-mask:" + d.resource_id + ":" + milli_text(w.page_width) + ":" +
                      milli_text(w.page_height) + ":" + milli_text(d.x) + ":" + milli_text(d.y) + ":" +
                      milli_text(d.width) + ":" + milli_text(d.height) + ":300:" + std::to_string(n);
    for (const canvas::CompiledMaskLayer& l : d.layers)
      key += ":" + l.resource_id + ":" + std::string(kModeNames[size_t(l.mode)]) + ":" +
             std::string(kCompositeNames[size_t(l.composite)]);
    auto cached = w.masked_form_rasters.find(key);
    if (cached == w.masked_form_rasters.end()) {
      std::unordered_map<std::string, raster::FallbackFormDefinition> forms;
      // The source may draw other forms by id, so the rasteriser gets the whole table. It borrows
      // the command lists through plain pointers, so the definitions must not change during the
      // call.
      for (const auto& [id, def] : w.form_definitions)
        forms.emplace(id, raster::FallbackFormDefinition{def.commands.get(), def.width, def.height, def.isolated});
      auto r = raster::rasterize_masked_form(w.page_width, w.page_height, source.width, source.height,
                                             *source.commands, layers, forms, d.x, d.y, d.width, d.height,
                                             kFallbackDpi, w.registry.get(), w.options.text_shaping);
      if (!r.ok())
        return err(PdfError{PdfErrorKind::InvalidData,
                            "filtered masked form rasterization failed: " + r.error().to_string()});
      std::optional<FormRaster> stored;
      // An empty result is cached as well, so a repeated draw that paints nothing does not
      // rasterise again.
      if (*r) stored = FormRaster{std::move((*r)->pixels), (*r)->x, (*r)->y, (*r)->width, (*r)->height};
      cached = w.masked_form_rasters.emplace(key, std::move(stored)).first;
    }
    if (!cached->second) return Unit{};
    const FormRaster& fr = *cached->second;
    raster::FallbackRaster view{fr.pixels, fr.x, fr.y, fr.width, fr.height};
    return embed_raster(c, view, "__miraloten_filtered_mask_");
  }

  // Only the soft-mask route is refused as a whole. On the raster route above, embed_encoded_image
  // checks the finished image and refuses it only if it has a soft mask.
  MQ_TRY(Unit allowed, check_transparency_allowed(w, "soft mask"));
  (void)allowed;
  // Built from sizes and layer contents, without ids or position, so different forms of equal size
  // under equal masks share one mask object.
  std::string key = milli_text(source.width) + ":" + milli_text(source.height) + ":" + milli_text(d.width) + ":" +
                    milli_text(d.height) + ":300:" + std::to_string(n);
  for (const raster::FallbackMaskLayer& l : layers)
    key += ":" + std::string(kModeNames[size_t(l.mode)]) + ":" + std::string(kCompositeNames[size_t(l.composite)]) +
           ":" + milli_text(l.width) + ":" + milli_text(l.height) + ":" + commands_hash(l.commands);
  const bool hard = n == 1 && has_hard_color_stop(layers[0].commands);
  key += hard ? ":hard-rows" : ":smooth-rows";

  std::optional<std::string> gs;
  std::optional<std::vector<canvas::Command>> program;
  // Only a single layer whose mode is not Luminance can stay vector, and only if
  // vector_mask_commands finds a program for it. In the other cases the layers are rasterised into
  // coverage values.
  if (n == 1 && layers[0].mode != canvas::MaskMode::Luminance) program = vector_mask_commands(layers[0].commands);
  if (program) {
    // Vector and raster masks share the `soft_mask_states` cache; the prefix keeps their keys
    // apart.
    MQ_TRY(std::optional<std::string> name, write_soft_mask_group(c, "vector:" + key, *program, layers[0].width,
                                                                  layers[0].height, source.width, source.height));
    if (!name) return Unit{};
    gs = std::move(name);
  } else {
    auto cached = w.mask_coverage_rasters.find(key);
    if (cached == w.mask_coverage_rasters.end()) {
      auto r = raster::rasterize_mask_layers(layers, d.width, d.height, kFallbackDpi, w.registry.get(),
                                             w.options.text_shaping);
      if (!r.ok())
        return err(PdfError{PdfErrorKind::InvalidData, "masked form rasterization failed: " + r.error().to_string()});
      std::optional<MaskCoverage> stored;
      if (*r) stored = MaskCoverage{std::move((*r)->values), (*r)->width, (*r)->height};
      cached = w.mask_coverage_rasters.emplace(key, std::move(stored)).first;
    }
    if (!cached->second) return Unit{};
    const MaskCoverage coverage = *cached->second;
    // This key has no prefix, as it is the one `mask_coverage_rasters` uses too; its last part
    // records the `hard` choice, which changes the written group.
    MQ_TRY(std::optional<std::string> name, write_luminosity_mask(c, key, coverage, source.width, source.height, hard));
    if (!name) return Unit{};
    gs = std::move(name);
  }
  const float sx = scale_factor(d.width, source.width), sy = scale_factor(d.height, source.height);
  MQ_TRY(std::optional<std::string> form, form_resource_name(w, d.resource_id));
  if (!form) return Unit{};
  c.out += "q\n";
  append_placement(c.out, sx, sy, d.x, flip_box_milli(c.H, d.y, d.height));
  // The order matters: a soft mask is fixed in the coordinate system in force when gs runs. Coming
  // after the placement matrix, the mask moves and scales with the form; placed before it, the
  // mask would stay at the page's origin.
  c.out += "/" + *gs + " gs\n/" + *form + " Do\nQ\n";
  return Unit{};
}

}  // namespace miraloten::pdf
