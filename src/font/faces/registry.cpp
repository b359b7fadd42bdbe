/*
 * Turns font files and bytes into faces, indexes them by normalised family key, and answers
 * lookups by name. Registration flows through make_face, which builds the record, and then
 * index_face, which decides which face each name leads to. Lookups try registered faces first and
 * then system faces, which are loaded on demand for single characters and numbered after the
 * registered ones. System faces are added under a mutex and published through an atomic count, so
 * name lookups read them without locking. Each thread remembers its answers, tied to an epoch that
 * changes when names or system faces are added.
 */
#include "font/faces/registry.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/read_file.h"
#include "core/text_tools.h"
#include "font/faces/system_fonts.h"
#include "font/sfnt/family_key.h"
#include "pdfread/object.h"

namespace miraloten::font {

namespace {

// The whole font file, as the caller named it; false when it cannot be read.
bool read_font_file(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  auto read = core::read_whole_file<std::vector<uint8_t>>(path.native());
  if (!read.ok()) return false;
  out = std::move(read).value();
  return true;
}

// Extension of a font file, ASCII lower case, when valid UTF-8.
std::optional<std::string> font_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().native();
  // The extension still carries its dot here, so a length below 2 means there is none or only a
  // dot.
  if (ext.size() < 2 || !core::is_valid_utf8(ext)) return std::nullopt;
  ext = core::fold_ascii_lower(std::string_view(ext).substr(1));
  if (ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc") return ext;
  return std::nullopt;
}

// Computes value * num / den, with halves rounded away from zero. With den 1000, a product of 1500
// gives 2 and -1500 gives -2. The negative branch negates first because integer division truncates
// toward zero. den must be positive.
int64_t scale_rounded(int64_t value, int64_t num, int64_t den) {
  int64_t p = value * num;
  return p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den);
}

}  // namespace

// Measures how far a face is from upright regular weight; index_face compares ranks to pick the
// face a family name leads to. Weights 400 to 500 keep the default bucket, lighter ones get bucket
// 1 and heavier ones bucket 2. So 300 gives bucket 1 and distance 100, 450 gives distance 50, and
// 700 gives bucket 2 and distance 200.
RegularRank regular_face_rank(const SfntDirectory& tables) {
  RegularRank rank;
  auto os2 = find_sfnt_table(tables, sfnt_tag("OS/2"));
  auto head = find_sfnt_table(tables, sfnt_tag("head"));
  auto post = find_sfnt_table(tables, sfnt_tag("post"));
  // One sign of slant is enough: the italic or oblique selection bits in OS/2, the italic bit of
  // the style field in head, or a nonzero italic angle in post. Each size check covers the field
  // read after it, so a short table counts as no sign.
  bool italic = (os2 && os2->size() >= 64 && (be16(*os2, 62) & 0x0201)) ||
                (head && head->size() >= 46 && (be16(*head, 44) & 0x2)) ||
                (post && post->size() >= 8 && int32_t(be32(*post, 4)) != 0);
  rank.italic = italic ? 1 : 0;
  if (os2 && os2->size() >= 6) {
    uint16_t w = be16(*os2, 4);
    // A weight outside 1 to 1000 is taken as 400, so a face with a meaningless value ranks as
    // regular.
    if (w < 1 || w > 1000) w = 400;
    if (w < 400) {
      rank.weight_bucket = 1;
      rank.weight_distance = uint16_t(400 - w);
    } else if (w > 500) {
      rank.weight_bucket = 2;
      rank.weight_distance = uint16_t(w - 500);
    } else {
      rank.weight_distance = uint16_t(w - 400);
    }
  }
  return rank;
}

// Digest that identifies a font program by its content. Data shorter than the 12-byte header, or
// than the directory the header announces, is hashed whole. Otherwise the label, the total length,
// the header and then each table's tag, length and bytes go in. Record checksums and offsets are
// left out.
audit::Sha256Digest sfnt_cache_key(Bytes bytes) {
  if (bytes.size() < 12) return audit::sha256_digest(bytes.data(), bytes.size());
  uint64_t n = be16(bytes, 4);
  // The directory is 16 bytes per table after the header, so 10 tables need 172 bytes. This check
  // makes the record reads in the loop below stay in range.
  if (!fits(bytes, 0, 12 + 16 * n)) return audit::sha256_digest(bytes.data(), bytes.size());
  audit::Sha256State state = audit::sha256_new();
  static constexpr char kLabel[24] = "miraloten.sfnt-cache.v1";  // with its zero byte
  audit::sha256_update(state, reinterpret_cast<const uint8_t*>(kLabel), sizeof kLabel);
  uint8_t length[8];
  // The length is written most significant byte first, so the key doesn't depend on the machine's
  // byte order.
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(uint64_t(bytes.size()) >> (56 - 8 * i));
  audit::sha256_update(state, length, 8);
  audit::sha256_update(state, bytes.data(), 12);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t rec = 12 + 16 * i;
    audit::sha256_update(state, bytes.data() + rec, 4);       // tag
    audit::sha256_update(state, bytes.data() + rec + 12, 4);  // length
    // The table's bytes: two fonts with equal directories but different
    // glyphs must not share a cached font program.
    uint32_t offset = be32(bytes, rec + 8), len = be32(bytes, rec + 12);
    // A table reaching past the end of the data adds only its tag and length to the key.
    if (fits(bytes, offset, len)) audit::sha256_update(state, bytes.data() + offset, len);
  }
  return audit::sha256_finalize(state);
}

FontRegistry::FontRegistry() : caches_(std::make_unique<Caches>()) {}
FontRegistry::~FontRegistry() = default;
FontRegistry::FontRegistry(FontRegistry&&) noexcept = default;
FontRegistry& FontRegistry::operator=(FontRegistry&&) noexcept = default;

// Numbers start at 1, which leaves 0 free for a registry without caches. Relaxed order is enough
// because only uniqueness matters.
uint64_t FontRegistry::Caches::next_serial() {
  static std::atomic<uint64_t> serial{0};
  return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Tells whether remembered name answers still hold: a different registry, a newly indexed face or
// a newly published system face each changes a part of it. A registry whose caches were moved away
// reports serial 0, which switches the memo off.
FontRegistry::LookupEpoch FontRegistry::lookup_epoch() const {
  if (!caches_) return {0, name_changes_, 0};
  return {caches_->serial, name_changes_, caches_->system_count.load(std::memory_order_acquire)};
}

namespace {

// The answers of find_face_index by name as given, per thread and for one
// registry epoch at a time: text asks for the same few names for every word.
struct NameAnswers {
  // Transparent hashing lets the map be searched with a string_view without building a string
  // first.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  FontRegistry::LookupEpoch epoch;
  std::unordered_map<std::string, std::optional<size_t>, Hash, std::equal_to<>> answers;
  // The last few names answered, compared before the map is hashed: a run
  // of text alternates between a handful of families.
  struct Recent {
    std::string name;
    std::optional<size_t> index;
  };
  std::array<Recent, 4> recent;
  // recent_used counts the filled slots, and recent_next is the slot overwritten next, in a ring.
  size_t recent_used = 0, recent_next = 0;
};

}  // namespace

std::optional<size_t> FontRegistry::find_face_index(std::string_view name) const {
  thread_local NameAnswers memo;
  // Taken before the search: if a system face is published meanwhile, the next call sees another
  // epoch and drops the answer stored under this one.
  const LookupEpoch epoch = lookup_epoch();
  const bool keep = epoch.serial != 0;
  if (keep) {
    if (!(memo.epoch == epoch)) {
      memo.answers.clear();
      memo.recent_used = memo.recent_next = 0;
      memo.epoch = epoch;
    }
    for (size_t k = 0; k < memo.recent_used; ++k)
      if (memo.recent[k].name == name) return memo.recent[k].index;
    if (auto hit = memo.answers.find(name); hit != memo.answers.end()) {
      NameAnswers::Recent& r = memo.recent[memo.recent_next];
      r.name.assign(name);
      r.index = hit->second;
      memo.recent_next = (memo.recent_next + 1) % memo.recent.size();
      // When recent_next wraps to 0 the ring has just been filled, so the count becomes 4. The
      // first insertion gives 1, the fourth gives 4, and a fifth moves recent_next to 1 while the
      // count stays at 4.
      memo.recent_used = std::max(memo.recent_used, memo.recent_next == 0 ? memo.recent.size() : memo.recent_next);
      return hit->second;
    }
  }
  std::string key = font_family_key(name);
  auto it = family_index_.find(key);
  // A registered face wins over a system face with the same key. A miss is remembered as well, as
  // an empty answer.
  const std::optional<size_t> found = it == family_index_.end() ? find_system_face(key) : it->second;
  if (keep) {
    // Bounds the memory of a thread that asks for many names. The recent slots hold their own
    // copies and remain valid for this epoch.
    if (memo.answers.size() >= 512) memo.answers.clear();
    memo.answers.emplace(std::string(name), found);
  }
  return found;
}

// Expects a key already made by font_family_key. The acquire load pairs with the release store in
// system_face_for_char, so the slots below the count are completely written.
std::optional<size_t> FontRegistry::find_system_face(const std::string& key) const {
  const size_t count = caches_ ? caches_->system_count.load(std::memory_order_acquire) : 0;
  for (size_t k = 0; k < count; ++k)
    if (caches_->system_keys[k] == key) return faces_.size() + k;
  return std::nullopt;
}

// Takes an index from find_face_index without checking its upper range. With 5 registered faces,
// index 6 is system slot 1. Registering another face shifts the system indexes, so don't keep one
// across a registration.
const FontFace& FontRegistry::face_at(size_t index) const {
  return index < faces_.size() ? faces_[index] : *caches_->system_faces[index - faces_.size()];
}

const FontFace* FontRegistry::find_face(std::string_view name) const {
  auto index = find_face_index(name);
  return index ? &face_at(*index) : nullptr;
}

namespace {
// Declared ahead because system_face_for_char builds faces before the definition below.
FontFace make_face(std::shared_ptr<const std::vector<uint8_t>> data, const SfntDirectory& tables,
                   std::string_view hint, std::string source, FontSourceKind kind, FaceNames& names);
}  // namespace

// Finds a system font for a non-ASCII character, loads it on first use and returns its name, which
// find_face can then resolve. The mutex serialises loading, and a poisoned mutex counts as no
// font.
std::optional<std::string> FontRegistry::system_face_for_char(uint32_t code_point) const {
  if (!system_fallback_ || code_point < 0x80 || !caches_) return std::nullopt;
  const std::optional<size_t> entry = system_font_for_char(code_point);
  if (!entry) return std::nullopt;
  Caches& c = *caches_;
  core::PoisonMutex::Guard lock(c.system_mutex);
  if (lock.poisoned()) return std::nullopt;
  // An entry tried before is answered from its recorded slot. An empty slot records a failed
  // attempt, so the file isn't read again.
  if (auto it = c.system_slot_of_entry.find(*entry); it != c.system_slot_of_entry.end()) {
    if (!it->second) return std::nullopt;
    return c.system_faces[*it->second]->name;
  }
  std::optional<size_t> slot;
  // Relaxed is enough here because the count is stored only while this mutex is held.
  const size_t count = c.system_count.load(std::memory_order_relaxed);
  if (count < kMaxSystemFaces) {
    const SystemFontEntry& e = system_font_index()[*entry];
    auto data = std::make_shared<std::vector<uint8_t>>();
    bool usable = read_font_file(e.path, *data);
    if (usable && e.collection) {
      // Only the first face of a collection is used. It replaces the collection bytes before the
      // directory is parsed from them.
      auto face0 = extract_collection_face(*data, 0);
      usable = face0.has_value();
      if (usable) *data = std::move(*face0);
    }
    auto tables = parse_sfnt_table_directory(*data, 0);
    if (usable && tables.ok()) {
      const std::string path_text = pdfread::lossy_utf8_string(e.path.native());
      FaceNames names;
      FontFace face = make_face(std::move(data), *tables, path_text, path_text, FontSourceKind::File, names);
      std::string key = font_family_key(face.name);
      // A name a registered face answers to, or one loaded already, would
      // send the run to another face.
      if (!key.empty() && !family_index_.contains(key) && !find_system_face(key)) {
        c.system_faces[count] = std::make_unique<const FontFace>(std::move(face));
        c.system_keys[count] = std::move(key);
        // The count goes up last: readers without the lock look only below it, and storing it
        // earlier would expose a slot whose face or key isn't written yet.
        c.system_count.store(count + 1, std::memory_order_release);
        slot = count;
      }
    }
  }
  // Recorded on failure too, including an unusable file, a name already taken and a full set of
  // slots.
  c.system_slot_of_entry.emplace(*entry, slot);
  if (!slot) return std::nullopt;
  return c.system_faces[*slot]->name;
}

// Enters a face under its exact names and its family names. The first face claims a free family
// key, and a later one takes it over only if its regular rank compares lower. If a bold face comes
// first and a better-ranked regular face follows, the family name moves to the regular one.
void FontRegistry::index_face(size_t index, const FaceNames& names) {
  ++name_changes_;
  std::set<std::string> family_keys;
  for (const std::string& family : names.families)
    if (std::string key = font_family_key(family); !key.empty()) family_keys.insert(std::move(key));

  auto take_exact = [&](const std::string& name) {
    std::string key = font_family_key(name);
    // A name that is also one of this face's family names is left to the family loop, where rank
    // decides instead of order of arrival.
    if (key.empty() || family_keys.count(key)) return;
    if (family_derived_keys_.count(key))
      family_index_[key] = index;  // an exact name beats a family name; the key stays family-derived
    else
      family_index_.emplace(std::move(key), index);  // the first face under an exact name keeps it
  };
  take_exact(names.primary);
  for (const std::string& alias : names.aliases) take_exact(alias);

  for (const std::string& key : family_keys) {
    auto it = family_index_.find(key);
    if (it == family_index_.end()) {
      // Marking the key as family-derived is what lets a later face replace it. A key claimed as
      // an exact name has no mark, and the family loop leaves it alone.
      family_index_.emplace(key, index);
      family_derived_keys_.insert(key);
    } else if (family_derived_keys_.count(key) && faces_[index].regular_rank < faces_[it->second].regular_rank) {
      it->second = index;
    }
  }
}

namespace {

// Builds the face record without registering it. The names go back through the out parameter
// because index_face needs the aliases and families, while the face keeps only the primary name.
FontFace make_face(std::shared_ptr<const std::vector<uint8_t>> data, const SfntDirectory& tables,
                   std::string_view hint, std::string source, FontSourceKind kind, FaceNames& names) {
  names = face_names_from_tables(tables, hint);
  ParsedFaceMetrics parsed = parse_face_metrics(tables);
  FontFace face;
  face.name = names.primary;
  // The digest must be taken before the next line moves the data pointer away.
  face.sfnt_digest = sfnt_cache_key(Bytes(*data));
  face.data = std::move(data);
  face.metrics = std::move(parsed.metrics);
  face.source = std::move(source);
  face.source_kind = kind;
  face.regular_rank = regular_face_rank(tables);
  face.has_cff = parsed.has_cff;
  // Parsed again from the face's own bytes, so the kept directory belongs to the buffer the face
  // holds.
  if (auto dir = parse_sfnt_table_directory(face.bytes(), 0); dir.ok())
    face.tables = std::make_shared<const SfntDirectory>(std::move(*dir));
  return face;
}

}  // namespace

size_t FontRegistry::add_face(std::shared_ptr<const std::vector<uint8_t>> data, const SfntDirectory& tables,
                              std::string_view hint, std::string source, FontSourceKind kind) {
  FaceNames names;
  faces_.push_back(make_face(std::move(data), tables, hint, std::move(source), kind, names));
  size_t index = faces_.size() - 1;
  // Runs after the push because index_face reads the new face's rank from faces_.
  index_face(index, names);
  return index;
}

// Registers one file by path. A file with another extension, an unreadable one or one that doesn't
// parse is skipped without an error, so a directory may hold other files.
void FontRegistry::register_font_file(const std::filesystem::path& path, FontSourceKind kind) {
  auto ext = font_extension(path);
  if (!ext) return;
  auto data = std::make_shared<std::vector<uint8_t>>();
  if (!read_font_file(path, *data)) return;
  std::string path_text = pdfread::lossy_utf8_string(path.native());
  std::string source = path_text;
  if (*ext == "ttc" || *ext == "otc") {
    // The face is selected while data still holds the whole collection. Its number is added to the
    // source, as in "path#2", to tell faces of one file apart.
    uint32_t index = select_collection_face(*data, path_text);
    auto face = extract_collection_face(*data, index);
    if (!face) return;
    *data = std::move(*face);
    source += "#" + std::to_string(index);
  }
  auto tables = parse_sfnt_table_directory(*data, 0);
  if (!tables.ok()) return;
  add_face(std::move(data), *tables, path_text, std::move(source), kind);
}

// Registers a font from memory and returns its primary name. Unlike register_font_file, it
// recognises a collection by its leading tag instead of an extension, and reports bad data as an
// error.
Result<std::string> load_font_collection(FontRegistry& registry, std::vector<uint8_t> bytes, std::string_view name,
                                         FontSourceKind kind) {
  auto data = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  std::string source(name);
  if (data->size() > 3 && be32(*data, 0) == sfnt_tag("ttcf")) {
    uint32_t index = select_collection_face(*data, name);
    auto face = extract_collection_face(*data, index);
    if (!face) return err(Error{"invalid font collection data for " + std::string(name)});
    *data = std::move(*face);
    source += "#" + std::to_string(index);
  }
  auto tables = parse_sfnt_table_directory(*data, 0);
  if (!tables.ok()) return err(Error{"invalid font data for " + std::string(name)});
  size_t index = registry.add_face(std::move(data), *tables, name, std::move(source), kind);
  return registry.faces()[index].name;
}

// Registers directories, then single files, then bundle fonts. The order matters because the first
// face under an exact name keeps it.
Result<Unit> register_engine_fonts(FontRegistry& registry, const std::vector<std::filesystem::path>& directories,
                                   const std::vector<std::filesystem::path>& files,
                                   const std::vector<FontAssetBytes>& bundle_fonts) {
  for (const auto& dir : directories) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    // An error while opening or advancing ends the listing, and the entries collected so far are
    // still registered.
    for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // Directory iteration has no specified order, so sorting keeps the choice between competing
    // faces repeatable.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      std::error_code type_ec;
      if (std::filesystem::is_regular_file(entry, type_ec)) registry.register_font_file(entry, FontSourceKind::Directory);
    }
  }
  for (const auto& file : files) registry.register_font_file(file, FontSourceKind::File);
  for (const auto& asset : bundle_fonts) {
    MQ_TRY(auto name, load_font_collection(registry, asset.bytes, asset.name, FontSourceKind::Bundle));
    (void)name;
  }
  return Unit{};
}

// Scales the face's ascender and descender to the given size, in thousandths of a point. At 12 pt
// with 2048 units per em, an ascender of 1900 gives 11133 and a descender of -500 gives 2930.
// Descent is returned as a positive depth, and a descender above the baseline counts as 0. An
// unknown family or an ascender of 0 or less gives nothing.
std::optional<std::pair<Pt, Pt>> FontRegistry::ascent_descent(std::string_view family, Pt size) const {
  const FontFace* face = find_face(family);
  if (!face || face->metrics.ascender <= 0) return std::nullopt;
  int64_t milli = size.to_milli();
  int64_t upem = face->metrics.units_per_em;
  int64_t ascent = scale_rounded(milli, face->metrics.ascender, upem);
  int64_t descent = scale_rounded(milli, std::max<int64_t>(0, -int64_t(face->metrics.descender)), upem);
  return std::pair{Pt::from_milli(ascent), Pt::from_milli(descent)};
}

// Returns the advance in font units together with the units per em, so the caller can scale it.
// The directory is parsed from the face's bytes on each call.
std::optional<std::pair<uint16_t, uint16_t>> FontRegistry::glyph_advance(std::string_view family,
                                                                         uint16_t glyph) const {
  const FontFace* face = find_face(family);
  if (!face) return std::nullopt;
  auto tables = parse_sfnt_table_directory(face->bytes(), 0);
  if (!tables.ok()) return std::nullopt;
  return std::pair{glyph_advance_units(*tables, glyph), units_per_em_of(*tables)};
}

}  // namespace miraloten::font
