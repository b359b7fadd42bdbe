// Template bindings: which template id each rendered page belongs to, from
// the features marked on the page, its page-template name and the default.
// The pages carry both as Meta commands: "mq.page_template" and keys that
// begin with the binding's feature prefix.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "core/engine_error.h"
#include "core/op_value.h"

namespace miraloten::finalize {

inline constexpr std::string_view kDefaultFeaturePrefix = "mq.feature.";

// Texts as the option holds them, untrimmed.
struct TemplateBinding {
  std::string feature_prefix = std::string(kDefaultFeaturePrefix);
  std::optional<std::string> default_template_id;
  std::map<std::string, std::string> by_page_template;
  std::map<std::string, std::string> by_feature;
};

enum class BindingSource : uint8_t { Feature = 0, PageTemplate = 1, Default = 2 };

// "feature", "page_template", "default".
std::string_view binding_source_name(BindingSource source);

struct TemplateBindingResolution {
  std::vector<std::string> feature_hits;  // ascending; empty unless the source is Feature
  std::string template_id;
  std::optional<std::string> page_template_name;
  uint64_t page_index = 0;
  BindingSource source = BindingSource::Default;
};

// One resolution per page, or the first page's invalid-configuration error.
core::EngineResult<std::vector<TemplateBindingResolution>> apply_template_bindings(
    const std::vector<canvas::Page>& pages, const TemplateBinding& binding);

// Per page, the untrimmed value of its first Meta under `marker_key` that is
// not blank.
std::vector<std::optional<std::string>> page_template_names(const std::vector<canvas::Page>& pages,
                                                            std::string_view marker_key);

// Per page, the enabled feature names (trimmed; value blank, 1, on, yes or
// true). An empty prefix takes every non-blank key, whatever its value.
std::vector<std::set<std::string>> page_feature_sets(const std::vector<canvas::Page>& pages, std::string_view prefix);

core::EngineResult<std::vector<TemplateBindingResolution>> resolve_template_bindings(
    const TemplateBinding& binding, const std::vector<std::optional<std::string>>& names,
    const std::vector<std::set<std::string>>& feature_sets);

// One dict per resolution: "page_index", "page", "page_template_name",
// "feature_hits", "template_id", "source".
core::OpValue page_template_feature_hits(const std::vector<TemplateBindingResolution>& resolutions);

}  // namespace miraloten::finalize
