/*
 * Names assets, checks them by extension or content, describes them as a dictionary, and reads
 * image sources for rendering. The image reader resolves each request through the shared assets
 * and remembers the ids that failed, so that a repeated failure is answered at once and warned
 * about only once. One mutex guards the failed ids and the held warnings, while resolving runs
 * outside it. The PDF side reaches the same reader through a small adapter that turns errors into
 * an empty result.
 */
#include "engine/asset_loading.h"

#include <cstdio>

#include "assets/resolve.h"
#include "core/text_tools.h"
#include "finalize/inspect.h"
#include "finalize/inspection.h"
#include "font/sfnt/names.h"

namespace miraloten::engine {

bool is_remote_asset_source(std::string_view source) {
  // The match is case-sensitive and looks at the prefix alone.
  return source.starts_with("http://") || source.starts_with("https://");
}

std::string default_asset_name(std::string_view source) {
  if (is_remote_asset_source(source)) {
    // The prefix guarantees a "/", so rfind always finds one. A query stays in the name, as in
    // "a.ttf?v=2"; a source ending in "/" leaves an empty tail.
    const std::string_view tail = source.substr(source.rfind('/') + 1);
    return tail.empty() ? std::string("remote_asset") : std::string(tail);
  }
  if (std::optional<std::string_view> last = assets::final_path_component(source)) return std::string(*last);
  return std::string(source);
}

Result<Unit, Error> check_font_extension(std::string_view source) {
  std::string extension;
  if (std::optional<std::string_view> last = assets::final_path_component(source)) {
    const size_t dot = last->rfind('.');
    // A dot at the start begins a name, not an extension: ".ttf" is refused, while "Sans.TTF" is
    // folded to "ttf" and accepted.
    if (dot != std::string_view::npos && dot != 0) extension = core::fold_ascii_lower(last->substr(dot + 1));
  }
  if (extension == "ttf" || extension == "otf" || extension == "ttc" || extension == "otc") return Unit{};
  return err(Error{"unsupported font format (expected .ttf or .otf)"});
}

Result<Unit, Error> check_pdf_asset_bytes(std::string_view bytes) {
  auto inspection = finalize::inspect_pdf_file(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!inspection.ok()) {
    const finalize::PdfInspectError& e = inspection.error();
    // Only parse failures get the prefix; other kinds of failure pass on their own message.
    if (e.kind == finalize::PdfIssueKind::ParseFailed) return err(Error{"invalid pdf data: " + e.message});
    return err(Error{e.message});
  }
  // Tested before the page count, so an encrypted file that also shows no pages is reported as
  // encrypted.
  if (inspection->encrypted) return err(Error{"encrypted pdf assets are not supported"});
  if (inspection->page_count == 0) return err(Error{"invalid pdf data: pdf has no pages"});
  return Unit{};
}

// Only fonts and PDFs are parsed; other kinds pass without a look at their bytes.
Result<Unit, Error> check_asset_bytes(assets::AssetKind kind, std::string_view bytes, std::string_view name) {
  if (kind == assets::AssetKind::Font) {
    const font::Bytes data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!font::read_font_face_names(data, name)) return err(Error{"invalid font data (unable to parse)"});
  } else if (kind == assets::AssetKind::Pdf) {
    return check_pdf_asset_bytes(bytes);
  }
  return Unit{};
}

// An uninspectable PDF fails the whole call, whereas a font whose names cannot be read merely
// lacks the "font" entry.
Result<core::OpValue, Error> asset_info(const assets::Asset& asset) {
  using core::OpValue;
  OpValue::Dict d;
  d.push_back({"name", OpValue(asset.name)});
  d.push_back({"kind", OpValue(std::string(assets::asset_kind_name(asset.kind)))});
  d.push_back({"bytes", OpValue(static_cast<uint64_t>(asset.bytes.size()))});
  d.push_back({"trusted", OpValue(asset.trusted)});
  if (asset.source) d.push_back({"source", OpValue(*asset.source)});
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(asset.bytes.data()), asset.bytes.size());
  if (asset.kind == assets::AssetKind::Pdf) {
    auto inspected = finalize::inspect_pdf_file(bytes);
    if (!inspected.ok()) {
      // Runs the check on the same bytes so that the failure carries the check's wording; the
      // return below serves a check that passes.
      MQ_TRY(Unit checked, check_pdf_asset_bytes(asset.bytes));
      (void)checked;
      return err(Error{inspected.error().to_string()});
    }
    // Encrypted and pageless PDFs that could be inspected are described here, not refused as in
    // check_pdf_asset_bytes.
    const finalize::PdfInspection& inspection = inspected.value();
    const finalize::PdfProfileIdentification& p = inspection.profile;
    auto strings = [](const std::vector<std::string>& texts) {
      OpValue::List list;
      list.reserve(texts.size());
      for (const std::string& t : texts) list.push_back(OpValue(t));
      return OpValue(std::move(list));
    };
    d.push_back({"pdf_version", OpValue(inspection.pdf_version)});
    d.push_back({"page_count", OpValue(inspection.page_count)});
    d.push_back({"encrypted", OpValue(inspection.encrypted)});
    OpValue::Dict profile;
    profile.push_back({"claims", strings(p.claims)});
    profile.push_back({"metadata_present", OpValue(p.metadata_present)});
    profile.push_back({"output_intent_present", OpValue(p.output_intent_present)});
    profile.push_back({"embedded_files_present", OpValue(p.embedded_files_present)});
    profile.push_back({"pdf_declaration_present", OpValue(p.pdf_declaration_present)});
    profile.push_back({"dpart_root_present", OpValue(p.dpart_root_present)});
    profile.push_back({"dpart_present", OpValue(p.dpart_present)});
    profile.push_back({"page_dpart_present", OpValue(p.page_dpart_present)});
    profile.push_back({"pdfvt_dpart_root_node_valid", OpValue(p.pdfvt_dpart_root_node_valid)});
    profile.push_back({"pdfvt_dpart_parent_valid", OpValue(p.pdfvt_dpart_parent_valid)});
    profile.push_back({"pdfvt_dpart_node_name_list_valid", OpValue(p.pdfvt_dpart_node_name_list_valid)});
    profile.push_back({"pdfvt_dpart_leaf_valid", OpValue(p.pdfvt_dpart_leaf_valid)});
    profile.push_back({"pdfvt_dpart_page_range_valid", OpValue(p.pdfvt_dpart_page_range_valid)});
    profile.push_back({"pdfvt_dpart_graph_valid", OpValue(p.pdfvt_dpart_graph_valid)});
    profile.push_back({"seed_blockers", strings(p.seed_blockers)});
    d.push_back({"profile", OpValue(std::move(profile))});
    std::vector<std::string> issues;
    for (finalize::PdfIssueKind kind : finalize::pdf_asset_summary(inspection))
      issues.emplace_back(finalize::pdf_issue_code(kind));
    d.push_back({"composition_supported", OpValue(issues.empty())});
    d.push_back({"composition_issues", strings(issues)});
  } else if (asset.kind == assets::AssetKind::Font) {
    if (auto name = font::read_font_face_names(bytes, asset.name)) d.push_back({"font", OpValue(std::move(*name))});
  }
  return OpValue(std::move(d));
}

Result<std::vector<uint8_t>, Error> ImageSourceReader::read(std::string_view id) const {
  {
    const std::lock_guard lock(mutex_);
    // A known failure is neither resolved nor warned about again, and its caller gets this general
    // text instead of the original reason.
    if (failed_.contains(id)) return err(Error{"image source did not resolve"});
  }
  // Runs unlocked so that a slow lookup does not hold up other threads; two threads may therefore
  // resolve the same id at once. Successes are not remembered, so each call resolves again and
  // returns its own copy of the bytes.
  assets::AssetResolution r = assets::resolve_asset_reference(assets_, id);
  if (r.success) return std::vector<uint8_t>(r.bytes.begin(), r.bytes.end());
  const std::string reason = r.message.value_or("image source did not resolve");
  {
    const std::lock_guard lock(mutex_);
    // The insert fails when another thread recorded the same id since the first check. That thread
    // gives the warning, and this one returns only the error.
    if (!failed_.insert(std::string(id)).second) return err(Error{reason});
  }
  if (warn_) {
    std::string line = missing_image_warning(r.source_uri, reason);
    const std::lock_guard lock(mutex_);
    // Tested under the lock that release_warnings takes, so a line is either held in time for the
    // release or printed after it, never left behind in between.
    if (holding_) {
      held_.push_back(std::move(line));
    } else {
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  return err(Error{reason});
}

void ImageSourceReader::hold_warnings() {
  const std::lock_guard lock(mutex_);
  holding_ = true;
}

void ImageSourceReader::release_warnings() {
  const std::lock_guard lock(mutex_);
  // Held lines come out in the order they were added, and the lock keeps a new warning from
  // printing ahead of them.
  for (const std::string& line : held_) std::fwrite(line.data(), 1, line.size(), stderr);
  held_.clear();
  holding_ = false;
}

std::optional<std::vector<uint8_t>> ImageSourceReader::PdfSeam::read_asset_file(std::string_view id) const {
  auto bytes = owner->read(id);
  // The reason is dropped because the result has no place for it.
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

std::shared_ptr<const pdf::ImageAssetReader> pdf_image_reader(assets::SharedAssets assets) {
  auto reader = std::make_shared<const ImageSourceReader>(std::move(assets), true);
  // Taken before reader is moved from on the next line.
  const pdf::ImageAssetReader* seam = &reader->for_pdf();
  // The aliasing constructor points at the adapter but shares ownership of the whole reader, which
  // keeps the reader alive for as long as the returned pointer.
  return std::shared_ptr<const pdf::ImageAssetReader>(std::move(reader), seam);
}

std::string missing_image_warning(std::string_view reference, std::string_view reason) {
  constexpr size_t kShown = 200;
  std::string line = "[miraloten][assets] image not found: ";
  if (reference.size() > kShown) {
    // Steps back over UTF-8 continuation bytes so that no character is split: if a three-byte
    // character starts at byte 199, byte 200 is a continuation and the cut moves to 199. Index 200
    // is valid, since the reference is longer than that.
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(reference[cut]) & 0xC0) == 0x80) --cut;
    line.append(reference.substr(0, cut));
    line += "...";
  } else {
    line.append(reference);
  }
  line += ": ";
  line.append(reason);
  // One line whatever the document wrote: control characters are shown as "?".
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  // Added after the replacement above, which would have turned it into "?".
  line += '\n';
  return line;
}

}  // namespace miraloten::engine
