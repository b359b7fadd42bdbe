/*
 * Decides which template id each page gets. page_template_names and page_feature_sets scan the
 * Meta commands of the pages into two lists with one entry per page, and resolve_template_bindings
 * pairs those lists by index. A bound feature wins over the page-template name, and the name wins
 * over the default. The first page that is ambiguous or finds no binding ends the whole call with
 * an error, so no partial result comes back. page_template_feature_hits turns the resolutions into
 * report dicts.
 */
#include "finalize/template_binding.h"

#include "canvas/meta.h"
#include "core/text_tools.h"

namespace miraloten::finalize {

using core::OpValue;

std::string_view binding_source_name(BindingSource source) {
  switch (source) {
    case BindingSource::Feature:
      return "feature";
    case BindingSource::PageTemplate:
      return "page_template";
    case BindingSource::Default:
      return "default";
  }
  internal_failure("unknown binding source");
}

std::vector<std::optional<std::string>> page_template_names(const std::vector<canvas::Page>& pages,
                                                            std::string_view marker_key) {
  // A page without a usable marker still gets an entry, nullopt, so that index i keeps meaning
  // page i.
  std::vector<std::optional<std::string>> names;
  names.reserve(pages.size());
  for (const canvas::Page& page : pages) {
    std::optional<std::string> name;
    for (const canvas::Command& c : page.commands) {
      const auto* meta = c.get_if<canvas::cmd::Meta>();
      // Trimming serves the blank test alone. The value is stored as written, so " A " does not
      // match a by_page_template key "A" later.
      if (meta && meta->key == marker_key && !core::trim_unicode_whitespace(meta->value).empty()) {
        name = meta->value;
        break;
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

namespace {

bool feature_enabled(std::string_view value) {
  // Case and outer white space do not matter: " ON " becomes "on" and enables, while "0" or "off"
  // does not. A blank value enables.
  std::string v = core::fold_ascii_lower(core::trim_unicode_whitespace(value));
  return v.empty() || v == "1" || v == "on" || v == "yes" || v == "true";
}

}  // namespace

std::vector<std::set<std::string>> page_feature_sets(const std::vector<canvas::Page>& pages, std::string_view prefix) {
  std::vector<std::set<std::string>> sets;
  sets.reserve(pages.size());
  for (const canvas::Page& page : pages) {
    std::set<std::string> features;
    for (const canvas::Command& c : page.commands) {
      const auto* meta = c.get_if<canvas::cmd::Meta>();
      if (!meta) continue;
      std::string_view key = meta->key;
      if (!key.starts_with(prefix)) continue;
      // The prefix is matched case-sensitively and the rest is trimmed: with "mq.feature.", the
      // key "mq.feature. vip " gives "vip". A key equal to the prefix gives an empty name and is
      // skipped.
      std::string_view name = core::trim_unicode_whitespace(key.substr(prefix.size()));
      if (name.empty()) continue;
      // A disabled Meta is passed over; it does not take back a feature that another Meta on the
      // page has enabled.
      if (!prefix.empty() && !feature_enabled(meta->value)) continue;
      features.emplace(name);
    }
    sets.push_back(std::move(features));
  }
  return sets;
}

namespace {

// ["a", "b"] or {"x", "y"}: each text quoted with backslash escapes.
template <class Texts>
std::string quoted_texts(const Texts& texts, char open, char close) {
  std::string out(1, open);
  bool first = true;
  for (const std::string& t : texts) {
    if (!first) out += ", ";
    first = false;
    core::append_debug_quoted(out, t);
  }
  out += close;
  return out;
}

}  // namespace

core::EngineResult<std::vector<TemplateBindingResolution>> resolve_template_bindings(
    const TemplateBinding& binding, const std::vector<std::optional<std::string>>& names,
    const std::vector<std::set<std::string>>& feature_sets) {
  // Both lists are indexed by the same i below, so unequal lengths must stop here.
  if (names.size() != feature_sets.size())
    return core::invalid_configuration("finalize binding mismatch: page_template_names=" +
                                       std::to_string(names.size()) +
                                       " page_features=" + std::to_string(feature_sets.size()));
  std::vector<TemplateBindingResolution> out;
  out.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::optional<std::string>& name = names[i];
    // The set is already in ascending byte order, so the hits are too.
    std::vector<std::string> hits;
    // Collects distinct template ids, so two features bound to the same id do not conflict. With a
    // and b both bound to T1, hits is [a, b] and ids is {T1}; with b bound to T2, the page is
    // ambiguous.
    std::set<std::string> ids;
    for (const std::string& feature : feature_sets[i]) {
      auto bound = binding.by_feature.find(feature);
      // A feature without a binding is ignored and does not show up in hits, so such a page can
      // still resolve by name or default.
      if (bound == binding.by_feature.end()) continue;
      hits.push_back(feature);
      ids.insert(bound->second);
    }
    if (ids.size() > 1)
      return core::invalid_configuration("ambiguous feature bindings on page " + std::to_string(i + 1) +
                                         ": features=" + quoted_texts(hits, '[', ']') +
                                         " template_ids=" + quoted_texts(ids, '{', '}'));
    if (ids.size() == 1) {
      out.push_back({std::move(hits), *ids.begin(), name, i, BindingSource::Feature});
      continue;
    }
    // A name that has no binding is no error yet; it falls through to the default.
    if (name) {
      auto bound = binding.by_page_template.find(*name);
      if (bound != binding.by_page_template.end()) {
        out.push_back({{}, bound->second, name, i, BindingSource::PageTemplate});
        continue;
      }
    }
    if (binding.default_template_id) {
      out.push_back({{}, *binding.default_template_id, name, i, BindingSource::Default});
      continue;
    }
    // Tells a missing name, None, from one that is present but unbound, such as Some("x").
    std::string shown = "None";
    if (name) {
      shown = "Some(";
      core::append_debug_quoted(shown, *name);
      shown += ")";
    }
    return core::invalid_configuration("no template binding for page " + std::to_string(i + 1) +
                                       " (template_name=" + shown + ")");
  }
  return out;
}

core::EngineResult<std::vector<TemplateBindingResolution>> apply_template_bindings(
    const std::vector<canvas::Page>& pages, const TemplateBinding& binding) {
  return resolve_template_bindings(binding, page_template_names(pages, canvas::markers::PAGE_TEMPLATE),
                                   page_feature_sets(pages, binding.feature_prefix));
}

OpValue page_template_feature_hits(const std::vector<TemplateBindingResolution>& resolutions) {
  OpValue::List list;
  list.reserve(resolutions.size());
  for (const TemplateBindingResolution& r : resolutions) {
    OpValue::Dict d;
    d.reserve(6);
    d.push_back({"page_index", r.page_index});
    d.push_back({"page", r.page_index + 1});
    d.push_back({"page_template_name", r.page_template_name});
    d.push_back({"feature_hits", OpValue::str_list(r.feature_hits)});
    d.push_back({"template_id", r.template_id});
    d.push_back({"source", binding_source_name(r.source)});
    list.emplace_back(std::move(d));
  }
  return list;
}

}  // namespace miraloten::finalize
