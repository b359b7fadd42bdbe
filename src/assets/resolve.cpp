/*
 * Turns an image reference into bytes plus a record of their origin and kind. Control enters at
 * resolve_asset_reference, which tries a data: URI, then the AssetSet index, then the file system,
 * and stops at the first that applies. The set is indexed once in its constructor and only read
 * afterwards, through the same key rules on both sides, so key changes must be made in step. File
 * failures come back as a message inside the resolution, and the small functions at the end read
 * an image source, SVG text or a pixel size out of a finished resolution.
 */
#include "assets/resolve.h"
#include "core/os_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/sniff.h"
#include "core/base64.h"
#include "core/read_file.h"
#include "core/text_tools.h"

namespace miraloten::assets {

namespace {

// Stands in wherever no media type is known: a data: URI that names none, and a bundle asset whose
// source and name have no image extension.
constexpr std::string_view kOctetStream = "application/octet-stream";

// Without c in the text, find gives npos and substr then keeps the whole text, so callers need no
// separate check.
std::string_view cut_at(std::string_view text, char c) { return text.substr(0, text.find(c)); }

// Whether an asset of this kind takes part in lookups: images and SVG
// always, other kinds when their source or name has an image extension.
bool matchable(const Asset& asset) {
  // The declared kind is enough here, whatever the name. Of the other kinds, an Other asset named
  // "logo.png" takes part through its extension, while a Css asset named "main.css" with no source
  // stays out of the index.
  if (asset.kind == AssetKind::Image || asset.kind == AssetKind::Svg) return true;
  if (asset.source && mime_type_for_path(*asset.source)) return true;
  return mime_type_for_path(asset.name).has_value();
}

// Reads a regular file whole, as it was when opened: anything else (a
// device, a pipe, a directory, a socket) is refused without waiting for it,
// and so is a file above the size cap, so that a document naming such a
// path cannot block the render or exhaust memory. Pseudo-files that report
// no size (under /proc) read as empty.
template <class Buffer>
Result<Buffer, Error> read_document_file(std::string_view path) {
  static constexpr core::ReadFileOptions kOptions{.regular_only = true, .size_cap = kMaxAssetFileBytes,
                                                  .non_blocking_open = true};
  auto read = core::read_whole_file<Buffer>(path, kOptions);
  if (read.ok()) return std::move(read).value();
  // The three refusals have fixed texts of their own; only a System failure leaves the switch and
  // takes its text from the error code below.
  switch (const core::ReadFileError e = read.error(); e.kind) {
    case core::ReadFileError::Kind::NulInPath:
      return err(Error{"file name contained an unexpected NUL byte"});
    case core::ReadFileError::Kind::NotRegular:
      return err(Error{"not a regular file"});
    case core::ReadFileError::Kind::TooLarge:
      return err(Error{"file is larger than the asset size limit (" + std::to_string(kMaxAssetFileBytes) + " bytes)"});
    case core::ReadFileError::Kind::System:
      break;
  }
  return err(Error{core::os_error_text(read.error().code)});
}

// Drops every leading mark, not just one. The result is a view into the argument's storage, so
// that storage must outlive it.
std::string_view strip_byte_order_marks(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

}  // namespace

// ---- pieces ----

std::string percent_decode(std::string_view text) {
  // Even without an escape the text passes through utf8_lossy, so each way out of this function
  // yields valid UTF-8.
  if (text.find('%') == std::string_view::npos) return utf8_lossy(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "%41" i + 2 is 2 and the size 3, so it decodes,
    // while a trailing "%4" is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = core::hex_digit_value(static_cast<unsigned char>(text[i + 1]));
      const int lo = core::hex_digit_value(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        // The first digit is the high half: "%2F" gives 2 << 4 | 15, which is 47, the "/"
        // character.
        bytes.push_back(static_cast<char>(hi << 4 | lo));
        // Together with the loop's own step this passes the whole escape, so decoded output is
        // never scanned again: "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Validity can be judged only on the finished bytes, because one character may be spread over
  // several escapes, as in "%C3%A9".
  if (core::is_valid_utf8(bytes)) return bytes;
  return utf8_lossy(bytes);
}

std::optional<DataUri> parse_data_uri(std::string_view text) {
  if (!text.starts_with("data:")) return std::nullopt;
  // The first comma ends the header; later commas belong to the payload. The prefix holds no
  // comma, so the header still begins with "data:".
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = text.substr(0, comma), payload = text.substr(comma + 1);
  std::string_view media = header;
  while (media.starts_with("data:")) media.remove_prefix(5);
  // Parameters go and the bare type stays: "data:image/png;base64" leaves "image/png", and
  // "data:;base64" leaves nothing, which selects the fallback type.
  media = cut_at(media, ';');
  DataUri uri{std::string(media.empty() ? kOctetStream : media), {}};
  if (header.find(";base64") != std::string_view::npos) {
    auto decoded = core::decode_base64(payload);
    // A payload that does not decode yields none rather than an empty DataUri, so
    // resolve_asset_reference goes on to treat the text as an asset name or a path.
    if (!decoded.ok()) return std::nullopt;
    uri.bytes.assign(decoded->begin(), decoded->end());
  } else {
    uri.bytes = percent_decode(payload);
  }
  return uri;
}

std::optional<std::string> file_uri_path(std::string_view text) {
  std::string_view t = core::trim_unicode_whitespace(text);
  if (!t.starts_with("file://")) return std::nullopt;
  std::string_view rest = cut_at(cut_at(t.substr(7), '#'), '?');
  if (rest.empty()) return std::nullopt;
  std::string decoded = percent_decode(rest);
  // Tests the undecoded text: a literal "/" here means the URI has no host and the path is already
  // absolute.
  if (rest.front() == '/') return decoded;
  const size_t skip = decoded.find_first_not_of('/');
  return "/" + (skip == std::string::npos ? std::string() : decoded.substr(skip));
}

// Only ASCII bytes change, so multi-byte UTF-8 characters pass through whole: " Img\Logo.PNG"
// becomes "img/logo.png". AssetSet::find repeats these steps in its own buffer, and the two must
// agree or indexed assets can no longer be found.
std::string normalize_asset_key(std::string_view text) {
  std::string key(core::trim_unicode_whitespace(text));
  for (char& c : key) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The result is a view into text, so a caller that passes a decoded path must keep that string
// alive while using it.
std::optional<std::string_view> final_path_component(std::string_view text) {
  // Walk back over empty and "." components.
  size_t end = text.size();
  while (end > 0) {
    // The loop condition keeps end above 0, so end - 1 cannot wrap. For "img/./" the components
    // seen are the empty one after the last slash, then ".", then "img", which is returned.
    const size_t slash = text.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = text.substr(start, end - start);
    if (!component.empty() && component != ".") {
      // A parent reference ends the search instead of being skipped, since the component before it
      // is not what the path names.
      if (component == "..") return std::nullopt;
      return component;
    }
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return std::nullopt;
}

std::vector<std::string> asset_lookup_keys(std::string_view text) {
  std::vector<std::string> keys;
  const std::string_view t = core::trim_unicode_whitespace(text);
  if (t.empty()) return keys;
  keys.push_back(normalize_asset_key(t));
  if (std::optional<std::string> path = file_uri_path(t)) {
    std::optional<std::string_view> last = final_path_component(*path);
    std::string last_key = last ? normalize_asset_key(*last) : std::string();
    keys.push_back(normalize_asset_key(*path));
    // Paths are lossy UTF-8 already, so a final component is always text.
    if (last) keys.push_back(std::move(last_key));
  } else if (std::optional<std::string_view> last = final_path_component(t)) {
    keys.push_back(normalize_asset_key(*last));
  }
  // Sorting brings equal keys together, which std::unique needs in order to drop them: a bare
  // "logo.png" is its own last component and would otherwise appear twice.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::optional<std::string_view> mime_type_for_path(std::string_view text) {
  const std::string_view cut = cut_at(cut_at(text, '#'), '?');
  // The shortest endings in the table have four characters, so anything shorter cannot match.
  if (cut.size() < 4) return std::nullopt;
  const std::string lower = core::fold_ascii_lower(cut);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},   {".gif", "image/gif"},
      {".webp", "image/webp"}, {".bmp", "image/bmp"},  {".svg", "image/svg+xml"}, {".svgz", "image/svg+xml"},
  };
  // The types returned are views of string literals, so they stay valid after the lower-cased copy
  // is gone. "a.PNG?v=2#x" has been cut to "a.PNG" by now and matches ".png".
  for (const auto& [ending, type] : kTypes)
    if (std::string_view(lower).ends_with(ending)) return type;
  return std::nullopt;
}

// The evidence is taken in order: media type, name, then content. A media type or name that says
// SVG therefore wins over the bytes, even those of a PNG. GIF, WebP and BMP have media types above
// but no signature test here, so they come out as "unknown".
std::string_view classify_asset_content(const std::optional<std::string>& media_type, std::string_view name,
                                        std::string_view bytes) {
  if (media_type && media_type->find("svg") != std::string::npos) return "svg";
  if (core::fold_ascii_lower(name).ends_with(".svg")) return "svg";
  // The two bytes that open a JPEG stream; the size test comes first so that short input is not
  // indexed past its end.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xD8)
    return "raster_image";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "raster_image";
  // Text that begins "<svg" after byte-order marks and white space.
  std::string_view rest = strip_byte_order_marks(bytes);
  while (size_t n = core::white_space_length_at(rest, 0)) rest.remove_prefix(n);
  // The cheap prefix test runs before the scan of all the bytes. Text that opens with something
  // else, such as an XML declaration, is SVG only by its media type or name.
  if (rest.starts_with("<svg") && core::is_valid_utf8(bytes)) return "svg";
  return "unknown";
}

// Keeps payloads out of the resolution's URI fields. The header is rebuilt from the parsed type,
// so other parameters are lost: "data:text/plain;charset=utf-8,hi" becomes
// "data:text/plain,<payload>". Leading white space is not trimmed here, so callers pass trimmed
// text.
std::string redact_asset_reference(std::string_view text) {
  std::optional<DataUri> uri = parse_data_uri(text);
  if (!uri) return std::string(text);
  const bool base64 = text.find(";base64,") != std::string_view::npos;
  return "data:" + uri->media_type + (base64 ? ";base64,<payload>" : ",<payload>");
}

Result<std::vector<uint8_t>, Error> read_asset_file(std::string_view path) {
  return read_document_file<std::vector<uint8_t>>(path);
}

// Reports a failed read in the record itself. After a success resolved_kind is still empty, and
// resolve_asset_reference fills it in with settle_kind.
AssetResolution resolve_local_asset(std::string_view reference, std::string_view path, std::string_view resolver) {
  AssetResolution r;
  r.normalized_uri = utf8_lossy(path);
  r.source_uri = redact_asset_reference(reference);
  r.resolver = resolver;
  auto bytes = read_document_file<std::string>(path);
  if (!bytes.ok()) {
    r.content_kind = "unknown";
    r.resolved_kind = "unresolved";
    // With no content to go by, the type is still guessed from the reference as written; after a
    // successful read the path that was opened is used instead.
    if (auto mime = mime_type_for_path(reference)) r.mime = std::string(*mime);
    r.message = std::move(bytes).error().message;
    return r;
  }
  if (auto mime = mime_type_for_path(path)) r.mime = std::string(*mime);
  // Classification reads the bytes, so it has to come before they are moved into the resolution.
  r.content_kind = classify_asset_content(r.mime, path, *bytes);
  r.bytes = std::move(bytes).value();
  r.success = true;
  return r;
}

// ---- the asset set ----

AssetSet::AssetSet(AssetList assets) : assets_(std::move(assets)) {
  // Fills the index in list order. try_emplace leaves an existing key alone, so of two assets
  // named "Logo.png" and "logo.png" the earlier one keeps the shared key.
  for (size_t i = 0; i < assets_.size(); ++i) {
    const Asset& asset = assets_[i];
    if (!matchable(asset)) continue;
    // The name is indexed only as a whole, while the source below gets all its lookup keys. An
    // asset named "img/logo.png" with no source is thus not found by "logo.png", but one named
    // "logo.png" is found by "x/logo.png".
    first_by_key_.try_emplace(normalize_asset_key(asset.name), i);
    if (asset.source)
      for (std::string& key : asset_lookup_keys(*asset.source)) first_by_key_.try_emplace(std::move(key), i);
  }
}

// The keys of asset_lookup_keys, each normalised into one buffer and looked
// up as it is made: no key list, no sorting.
const Asset* AssetSet::find(std::string_view reference) const {
  if (first_by_key_.empty()) return nullptr;
  const std::string_view t = core::trim_unicode_whitespace(reference);
  if (t.empty()) return nullptr;
  // One past the last position means nothing found; each hit below can only lower it.
  size_t best = assets_.size();
  std::string key;
  key.reserve(t.size());
  const auto probe = [&](std::string_view raw) {
    key.assign(core::trim_unicode_whitespace(raw));
    for (char& c : key) {
      if (c == '\\') c = '/';
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // KeyHash and std::equal_to<> are transparent, so the view is looked up without building a
    // string for it.
    if (auto it = first_by_key_.find(std::string_view(key)); it != first_by_key_.end())
      best = std::min(best, it->second);
  };
  // All keys are probed even after a hit, because the earliest asset wins and not the closest key.
  // With "logo.png" at 0 and "a/logo.png" at 1, the reference "a/logo.png" returns asset 0.
  probe(t);
  if (std::optional<std::string> path = file_uri_path(t)) {
    probe(*path);
    if (std::optional<std::string_view> last = final_path_component(*path)) probe(*last);
  } else if (std::optional<std::string_view> last = final_path_component(t)) {
    probe(*last);
  }
  // The pointer leads into the set's own list, so it must not be used once the set is gone.
  return best < assets_.size() ? &assets_[best] : nullptr;
}

// ---- resolution ----

namespace {

// Derives resolved_kind from success and content_kind, so both must be set first. Content that was
// read but not recognised becomes "unsupported" while success stays true and the bytes are kept.
void settle_kind(AssetResolution& r) {
  if (!r.success) {
    r.resolved_kind = "unresolved";
    return;
  }
  if (r.content_kind == "raster_image") r.resolved_kind = "raster_image";
  else if (r.content_kind == "svg") r.resolved_kind = "vector_svg";
  else r.resolved_kind = "unsupported";
}

}  // namespace

// The first source that applies decides: a bundle match returns even when its content is
// unsupported, and no file is then read. A text that begins "data:" but does not parse goes on
// through the later steps like any other reference.
AssetResolution resolve_asset_reference(const AssetSet* assets, std::string_view reference) {
  const std::string_view t = core::trim_unicode_whitespace(reference);
  AssetResolution r;
  if (t.empty()) {
    r.resolver = "empty";
    r.content_kind = "unknown";
    r.resolved_kind = "unresolved";
    r.message = "image source is empty";
    return r;
  }
  if (std::optional<DataUri> uri = parse_data_uri(t)) {
    r.resolver = "data_uri";
    r.source_uri = redact_asset_reference(t);
    r.normalized_uri = r.source_uri;
    // The media type moves into the record first because the classification on the next line reads
    // it from there; the bytes move only after they have been classified.
    r.mime = std::move(uri->media_type);
    r.content_kind = classify_asset_content(r.mime, t, uri->bytes);
    r.bytes = std::move(uri->bytes);
    r.success = true;
    settle_kind(r);
    return r;
  }
  if (assets) {
    if (const Asset* asset = assets->find(t)) {
      r.resolver = "bundle";
      r.source_uri = std::string(t);
      std::optional<std::string_view> mime;
      // The extension of the source is preferred, and the name is asked only when the source is
      // absent or has no image extension.
      if (asset->source) mime = mime_type_for_path(*asset->source);
      if (!mime) mime = mime_type_for_path(asset->name);
      if (mime) r.mime = std::string(*mime);
      // The kind the caller declared decides; the bytes are sniffed only
      // when it says nothing more precise than "an image".
      r.content_kind = asset->kind == AssetKind::Svg ? "svg" : classify_asset_content(r.mime, asset->name, asset->bytes);
      r.normalized_uri = "bundle://" + asset->name;
      r.asset_name = asset->name;
      // A copy, so the resolution stays usable independently of the asset set.
      r.bytes = asset->bytes;
      r.success = true;
      settle_kind(r);
      return r;
    }
  }
  // The original reference is passed beside the decoded path, so source_uri shows what the
  // document wrote and normalized_uri what was opened.
  if (std::optional<std::string> path = file_uri_path(t)) r = resolve_local_asset(t, *path, "file_uri");
  else r = resolve_local_asset(t, t, "local_path");
  // A failed read already carries "unresolved", so only a success needs settling.
  if (r.success) settle_kind(r);
  return r;
}

std::optional<std::string> resolve_asset_data_uri(const AssetSet* assets, std::string_view reference) {
  return image_source_of(resolve_asset_reference(assets, reference), reference);
}

std::optional<std::string> resolve_asset_image(const AssetSet* assets, std::string_view reference) {
  return svg_text_of(resolve_asset_reference(assets, reference));
}

std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(const AssetSet* assets,
                                                                        std::string_view reference) {
  return raster_size_of(resolve_asset_reference(assets, reference));
}

std::optional<std::string> image_source_of(const AssetResolution& r, std::string_view reference) {
  if (!r.success) return std::nullopt;
  if (r.resolver == "bundle")
    return "data:" + (r.mime ? *r.mime : std::string(kOctetStream)) + ";base64," + core::encode_base64(r.bytes);
  // The record holds only the redacted URI, so the full text must come from the caller, who has to
  // pass the same reference the resolution was made for.
  if (r.resolver == "data_uri") return std::string(core::trim_unicode_whitespace(reference));
  return r.normalized_uri;
}

std::optional<std::string> svg_text_of(const AssetResolution& r) {
  // The kind may rest on a name or media type alone, so the bytes are checked here as well: a
  // gzip-compressed ".svgz" file is classed as "svg" but is not valid UTF-8 and gives none.
  if (!r.success || r.content_kind != "svg" || !core::is_valid_utf8(r.bytes)) return std::nullopt;
  return std::string(strip_byte_order_marks(r.bytes));
}

std::optional<std::pair<uint32_t, uint32_t>> raster_size_of(const AssetResolution& r) {
  if (!r.success || r.content_kind != "raster_image") return std::nullopt;
  // The span only borrows r.bytes. The class "raster_image" rests on the leading signature alone,
  // so the probe can still fail, for example on a truncated header.
  auto size = codec::probe_image_size(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size()));
  // A zero width or height counts as no size, so callers never receive a zero dimension.
  if (!size.ok() || size->first == 0 || size->second == 0) return std::nullopt;
  return *size;
}

}  // namespace miraloten::assets
