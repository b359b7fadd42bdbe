// The asset resolution trace: each distinct "src" of the document's img
// elements resolved once, as a render resolves it, with how it would draw.
#include <map>

#include "core/text_tools.h"
#include "markup/dom_query.h"
#include "markup/html_parser.h"
#include "svg/image.h"
#include "trace/render_traces.h"
#include "trace/text_blocks.h"

namespace miraloten::trace {

using core::OpValue;

// Sources are gathered into a map first, so each distinct string is resolved once however many
// elements repeat it, and the records follow the string order of the sources, not the document.
// With img sources b, a, b the trace holds two records, a with a reference_count of 1 and b with
// 2, while image_reference_count is 3.
OpValue build_asset_resolution_trace(const assets::AssetSet* assets, bool svg_raster_fallback, std::string_view html) {
  std::map<std::string, uint64_t> sources;
  uint64_t references = 0;
  const markup::DomNodeRef document = markup::parse_html_document(html);
  // A failed query leaves the map empty, and the trace is still returned, with zero counts and
  // empty lists.
  if (auto images = markup::query_selector_all(document, "img[src]"); images.ok())
    for (const markup::DomNodeRef& img : images.value())
      if (auto src = markup::get_attribute(img->attributes(), "src")) {
        // The key is the attribute text as read, without normalising, so two spellings of one file
        // are two sources and are resolved separately.
        bump(sources[std::string(*src)]);
        bump(references);
      }

  // Resolved and unresolved add up to the number of distinct sources; raster, vector, rasterized
  // and unsupported add up to resolved alone.
  uint64_t resolved = 0, unresolved = 0, unsupported = 0, raster = 0, vector = 0, rasterized = 0, bundle = 0,
           file_uri = 0, local_path = 0, data_uri = 0;
  OpValue::List list;
  list.reserve(sources.size());
  std::vector<std::string> warnings;
  for (const auto& [source, count] : sources) {
    assets::AssetResolution r = assets::resolve_asset_reference(assets, source);
    // The resolver's own kind stands unless the source resolved to SVG with valid UTF-8 bytes.
    // Only then does the fallback switch matter: with it off, an SVG that needs raster is still
    // reported as vector_svg.
    std::string outcome = r.resolved_kind;
    if (r.success && r.content_kind == "svg" && core::is_valid_utf8(r.bytes))
      outcome = svg_raster_fallback && svg::svg_needs_raster(r.bytes) ? "rasterized_svg" : "vector_svg";
    if (!r.success) {
      bump(unresolved);
      warnings.push_back("unresolved image source: " + r.source_uri);
    } else {
      bump(resolved);
      // Counted on success only, so a failed bundle lookup shows up in unresolved_count and not
      // under its resolver.
      if (r.resolver == "bundle") bump(bundle);
      if (r.resolver == "file_uri") bump(file_uri);
      if (r.resolver == "local_path") bump(local_path);
      if (r.resolver == "data_uri") bump(data_uri);
      // The last branch takes each outcome not named before it, so a resolved source always lands
      // in exactly one of the four counters.
      if (outcome == "vector_svg")
        bump(vector);
      else if (outcome == "raster_image")
        bump(raster);
      else if (outcome == "rasterized_svg")
        bump(rasterized);
      else
        bump(unsupported);
    }
    if (outcome == "unsupported") warnings.push_back("unsupported image payload for source: " + r.source_uri);
    // The outcome and several fields of the resolution are moved out here, so the tests and
    // warnings that read them have to stay above. A missing normalized_uri is written as an empty
    // string, not as null.
    list.push_back(OpValue::Dict{{"source_uri", r.source_uri},
                                 {"normalized_uri", r.normalized_uri.value_or(std::string())},
                                 {"resolver", r.resolver},
                                 {"success", r.success},
                                 {"mime", std::move(r.mime)},
                                 {"content_kind", r.content_kind},
                                 {"render_outcome", std::move(outcome)},
                                 {"asset_name", std::move(r.asset_name)},
                                 {"message", std::move(r.message)},
                                 {"reference_count", count}});
  }
  return OpValue::Dict{{"schema", "miraloten.asset_resolution_trace.v1"},
                       {"schema_version", 1},
                       {"extractor", "html_image_sources"},
                       {"source", "engine_render_time"},
                       {"summary", OpValue::Dict{{"image_reference_count", references},
                                                 {"unique_image_source_count", sources.size()},
                                                 {"resolved_count", resolved},
                                                 {"unresolved_count", unresolved},
                                                 {"unsupported_count", unsupported},
                                                 {"raster_image_count", raster},
                                                 {"vector_svg_count", vector},
                                                 {"rasterized_svg_count", rasterized},
                                                 {"bundle_resolved_count", bundle},
                                                 {"file_uri_resolved_count", file_uri},
                                                 {"local_path_resolved_count", local_path},
                                                 {"data_uri_resolved_count", data_uri}}},
                       {"assets", std::move(list)},
                       {"warnings", OpValue::str_list(std::move(warnings))}};
}

}  // namespace miraloten::trace
