// Feature stages: collecting a stage's lookups from the ScriptList and
// FeatureList of GSUB or GPOS, and applying them over the glyph buffer.
#include <algorithm>

#include "font/shaping/shape_stages.h"

namespace miraloten::font {
namespace {

// The Script table for a script tag: the tag itself; for "dev2" then "deva";
// then "DFLT".
std::optional<size_t> find_script(Bytes t, size_t list, uint32_t script) {
  uint16_t count;
  // Checking the whole record array once (6 bytes each: a 4-byte tag and a 2-byte offset) is what
  // allows the unchecked be32 and be16 reads in `find`.
  if (!read_u16(t, list, count) || !fits(t, list + 2, size_t{6} * count)) return std::nullopt;
  auto find = [&](uint32_t want) -> std::optional<size_t> {
    for (size_t i = 0; i < count; ++i) {
      size_t rec = list + 2 + 6 * i;
      if (be32(t, rec) == want) return list + be16(t, rec + 4);
    }
    return std::nullopt;
  };
  if (std::optional<size_t> s = find(script)) return s;
  if (script == tag("dev2")) {
    if (std::optional<size_t> s = find(tag("deva"))) return s;
  }
  // If DFLT is missing too, the empty result makes the stage fail, which is not the same as a
  // stage that has no lookups.
  return find(tag("DFLT"));
}

// A stage's lookups: those the face's plans keep when the context reads
// them, else read into `local`.
const std::optional<std::vector<size_t>>& stage_lookups(const LookupContext& ctx, uint32_t script,
                                                        std::span<const uint32_t> features,
                                                        std::optional<std::vector<size_t>>& local) {
  const TablePlans* plans = ctx.plans();
  // Plans hold offsets into one particular table, so they are used only if the context reads the
  // same bytes at the same address. If stage_lookups has no room and returns null, control falls
  // through to a fresh read.
  if (plans && plans->table().data() == ctx.table().data() && plans->table().size() == ctx.table().size())
    if (const auto* kept = plans->stage_lookups(script, features)) return *kept;
  // The returned reference may point at the caller's `local`, which therefore has to outlive its
  // use.
  local = collect_feature_lookups(ctx.table(), script, features);
  return local;
}

}  // namespace

// Null means that all slots are taken; a pointer to an empty optional means that the table could
// not be read for this stage. Such failures are kept as well, so they are not worked out again.
// Features are compared in order, so the same tags in another order take a slot of their own.
const std::optional<std::vector<size_t>>* TablePlans::stage_lookups(uint32_t script,
                                                                    std::span<const uint32_t> features) const {
  auto same = [&](const StageLookups& e) {
    return e.script == script && std::equal(e.features.begin(), e.features.end(), features.begin(), features.end());
  };
  for (const auto& slot : stages_) {
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // entry. Slots fill from the front, so the first null one ends the search.
    const StageLookups* e = slot.load(std::memory_order_acquire);
    if (!e) break;
    if (same(*e)) return &e->lookups;
  }
  // Reads the table before taking the lock, so that other threads do not wait for it. Two threads
  // may do the same work; the later one finds the entry in the scan below and drops its own.
  auto made = std::make_unique<StageLookups>(
      StageLookups{script, std::vector<uint32_t>(features.begin(), features.end()),
                   collect_feature_lookups(table_, script, features)});
  std::lock_guard<std::mutex> hold(stages_write_);
  for (auto& slot : stages_) {
    // Relaxed order is enough here, because the store below happens under the same mutex.
    const StageLookups* e = slot.load(std::memory_order_relaxed);
    if (e && same(*e)) return &e->lookups;  // another thread kept it meanwhile
    if (!e) {
      const StageLookups* kept = made.get();
      // Ownership is handed over before the pointer is published. The entry itself stays at its
      // address when stages_owned_ grows, so pointers returned earlier remain valid.
      stages_owned_.push_back(std::move(made));
      slot.store(kept, std::memory_order_release);
      return &kept->lookups;
    }
  }
  return nullptr;
}

// Follows script, language system, features and lookups down to the offsets of the Lookup tables.
// An empty optional means a damaged table or unsupported script, while an empty vector means that
// there is nothing to apply.
std::optional<std::vector<size_t>> collect_feature_lookups(Bytes t, uint32_t script,
                                                           std::span<const uint32_t> features) {
  // The three list offsets end at byte 10, and they are read unchecked below.
  if (t.size() < 10) return std::nullopt;
  size_t script_list = be16(t, 4), feature_list = be16(t, 6), lookup_list = be16(t, 8);
  std::optional<size_t> script_table = find_script(t, script_list, script);
  if (!script_table) return std::nullopt;
  uint16_t default_lang, lang_count, lang_off;
  if (!read_u16(t, *script_table, default_lang)) return std::nullopt;
  size_t lang_sys;
  // Without a default language system the first LangSysRecord stands in. Records start at
  // script_table + 4 with a 4-byte tag, so its offset field is at + 8.
  if (default_lang != 0) {
    lang_sys = *script_table + default_lang;
  } else {
    if (!read_u16(t, *script_table + 2, lang_count) || lang_count == 0) return std::nullopt;
    if (!read_u16(t, *script_table + 4 + 4, lang_off)) return std::nullopt;
    lang_sys = *script_table + lang_off;
  }
  uint16_t required, index_count;
  if (!read_u16(t, lang_sys + 2, required) || !read_u16(t, lang_sys + 4, index_count) ||
      !fits(t, lang_sys + 6, size_t{2} * index_count)) {
    return std::nullopt;
  }
  // Every feature index of the language system (the required one first) is
  // checked against the FeatureList when some feature is asked for, and the
  // lookups of those whose tag is asked for are gathered; the result, in
  // lookup-list order without repeats, does not depend on the order in which
  // they are found.
  std::vector<std::pair<uint16_t, size_t>> found;  // (lookup index, offset)
  // With no features asked for, as when the switches remove every tag, the result is an empty
  // list, but the script and language system must still be readable.
  if (!features.empty()) {
    uint16_t feature_count = 0;
    std::optional<uint16_t> lookup_count;
    if (index_count + (required != 0xFFFF) > 0 && !read_u16(t, feature_list, feature_count)) return std::nullopt;
    // Step 0 is the required feature, where 0xFFFF means none, and step k reads index k - 1 of the
    // array. With no required feature and 3 indices, k runs 1 to 3 and reads lang_sys + 6, + 8 and
    // + 10.
    for (size_t k = required != 0xFFFF ? 0 : 1; k <= index_count; ++k) {
      uint16_t fi = k == 0 ? required : be16(t, lang_sys + 6 + 2 * (k - 1));
      if (fi >= feature_count) return std::nullopt;
      size_t rec = feature_list + 2 + 6 * size_t{fi};
      uint32_t ftag;
      uint16_t foff, lcount;
      if (!read_u32(t, rec, ftag) || !read_u16(t, rec + 4, foff)) return std::nullopt;
      if (std::find(features.begin(), features.end(), ftag) == features.end()) continue;
      size_t feature = feature_list + foff;
      if (!read_u16(t, feature + 2, lcount) || !fits(t, feature + 4, size_t{2} * lcount)) return std::nullopt;
      for (size_t j = 0; j < lcount; ++j) {
        uint16_t li = be16(t, feature + 4 + 2 * j);
        // The LookupList is read when the first wanted lookup turns up, so a damaged one does no
        // harm to a stage that has no lookups.
        if (!lookup_count) {
          uint16_t c;
          if (!read_u16(t, lookup_list, c)) return std::nullopt;
          lookup_count = c;
        }
        uint16_t loff;
        if (li >= *lookup_count || !read_u16(t, lookup_list + 2 + 2 * size_t{li}, loff)) return std::nullopt;
        found.emplace_back(li, lookup_list + loff);
      }
    }
  }
  // Lookups must run in LookupList order because each works on the output of those before it. If
  // one feature lists 7, 3 and another 3, the result is 3, 7. Equal indices carry equal offsets,
  // so repeats are neighbours after sorting.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<size_t> out;
  out.reserve(found.size());
  for (const auto& p : found) out.push_back(p.second);
  return out;
}

// Keeps the order of the tags that stay. With ligatures off, the Arabic list mset, liga, clig
// becomes mset alone.
std::vector<uint32_t> filter_switched_features(std::span<const uint32_t> features, bool kerning_enabled,
                                               bool ligatures_enabled) {
  std::vector<uint32_t> out;
  for (uint32_t f : features) {
    if (!kerning_enabled && f == tag("kern")) continue;
    if (!ligatures_enabled && (f == tag("liga") || f == tag("clig"))) continue;
    out.push_back(f);
  }
  return out;
}

// Runs each lookup over the whole buffer before the next begins. The digest in ctx.glyphs() is not
// set here, so it must already cover the buffer's glyphs, or lookups would be passed by wrongly.
// When it returns false, earlier lookups may already have changed `buf`, so the buffer is not
// usable as a result.
bool apply_feature_stage(LookupContext& ctx, uint32_t script, std::span<const uint32_t> features,
                         GlyphBuffer& buf) {
  Bytes gsub = ctx.table();
  std::optional<std::vector<size_t>> local;
  const std::optional<std::vector<size_t>>& lookups = stage_lookups(ctx, script, features, local);
  if (!lookups) return false;
  // A lookup none of whose Coverages meets the buffer's glyphs (the
  // context's digest of them) is passed by whole.
  for (size_t lookup : *lookups) {
    uint16_t type;
    if (!read_u16(gsub, lookup, type)) return false;
    LookupFilter filter(ctx, lookup, false);
    if (!filter.may_apply_to(ctx.glyphs())) continue;
    if (type == 8) {
      // Type 8 is reverse chaining substitution, which runs from the end of the text so that each
      // glyph is matched against lookahead already substituted. Three glyphs are visited as 2, 1,
      // 0, and an empty buffer not at all.
      for (size_t i = buf.size(); i-- > 0;) {
        if (filter.may_have(buf[i].glyph_id) &&
            apply_filtered_lookup(ctx, filter, lookup, false, buf, i) == LookupStatus::Malformed) {
          return false;
        }
      }
    } else {
      // The size is read anew at each step, since a substitution may lengthen or shorten the
      // buffer.
      for (size_t i = 0; i < buf.size(); ++i) {
        if (filter.may_have(buf[i].glyph_id) &&
            apply_filtered_lookup(ctx, filter, lookup, false, buf, i) == LookupStatus::Malformed) {
          return false;
        }
      }
    }
  }
  return true;
}

bool apply_switched_feature_stage(LookupContext& ctx, uint32_t script, std::span<const uint32_t> features,
                                  GlyphBuffer& buf, bool kerning_enabled, bool ligatures_enabled) {
  if (kerning_enabled && ligatures_enabled) return apply_feature_stage(ctx, script, features, buf);
  std::vector<uint32_t> kept = filter_switched_features(features, kerning_enabled, ligatures_enabled);
  return apply_feature_stage(ctx, script, kept, buf);
}

// `test` is asked about the glyph where a match would start, as it stands after the earlier
// lookups; the other glyphs of a matched sequence are not tested here. apply_arabic_stages uses
// this to run each form's feature on the glyphs given that joining form.
bool apply_masked_stage(LookupContext& ctx, uint32_t script, uint32_t feature, GlyphBuffer& buf,
                        const std::function<bool(const ShapingGlyph&)>& test) {
  uint32_t one[1] = {feature};
  std::optional<std::vector<size_t>> local;
  const std::optional<std::vector<size_t>>& lookups = stage_lookups(ctx, script, one, local);
  if (!lookups) return false;
  for (size_t lookup : *lookups) {
    LookupFilter filter(ctx, lookup, false);
    if (!filter.may_apply_to(ctx.glyphs())) continue;
    for (size_t i = 0; i < buf.size(); ++i) {
      if (test(buf[i]) && filter.may_have(buf[i].glyph_id) &&
          apply_filtered_lookup(ctx, filter, lookup, false, buf, i) == LookupStatus::Malformed) {
        return false;
      }
    }
  }
  return true;
}

// Merges the three features into one pass, so that their lookups interleave in LookupList order
// instead of running feature by feature.
bool apply_fraction_stage(LookupContext& ctx, uint32_t script, GlyphBuffer& buf) {
  Bytes gsub = ctx.table();
  const std::pair<uint32_t, uint8_t> features[] = {{tag("frac"), 4}, {tag("numr"), 1}, {tag("dnom"), 2}};
  std::vector<std::pair<size_t, uint8_t>> masked;  // (lookup offset, mask)
  for (const auto& [feature, mask] : features) {
    uint32_t one[1] = {feature};
    std::optional<std::vector<size_t>> local;
    const std::optional<std::vector<size_t>>& lookups = stage_lookups(ctx, script, one, local);
    if (!lookups) return false;
    for (size_t off : *lookups) {
      auto it = std::find_if(masked.begin(), masked.end(), [&](const auto& p) { return p.first == off; });
      if (it != masked.end()) {
        // A lookup shared by features collects their bits: one listed by frac and numr has mask 4
        // | 1 = 5 and runs at glyphs marked with either bit, once per glyph and not once per
        // feature.
        it->second |= mask;
      } else {
        masked.emplace_back(off, mask);
      }
    }
  }
  if (masked.empty()) return true;
  // In LookupList order.
  uint16_t list, count;
  if (!read_u16(gsub, 8, list) || !read_u16(gsub, list, count) || !fits(gsub, list + 2, size_t{2} * count))
    return false;
  bool marked = false;
  for (size_t i = 0; i < buf.size() && !marked; ++i) marked = buf[i].fraction_mask != 0;
  // Comes after the lookups are gathered, so an unreadable table fails the stage even for text
  // without fractions.
  if (!marked) return true;
  for (size_t k = 0; k < count; ++k) {
    // Forms the offset as collect_feature_lookups does, from the start of the LookupList, so the
    // two can be compared directly.
    size_t off = list + be16(gsub, list + 2 + 2 * k);
    auto it = std::find_if(masked.begin(), masked.end(), [&](const auto& p) { return p.first == off; });
    if (it == masked.end()) continue;
    uint8_t mask = it->second;
    LookupFilter filter(ctx, off, false);
    if (!filter.may_apply_to(ctx.glyphs())) continue;
    for (size_t i = 0; i < buf.size(); ++i) {
      if ((buf[i].fraction_mask & mask) &&
          apply_filtered_lookup(ctx, filter, off, false, buf, i) == LookupStatus::Malformed) {
        return false;
      }
    }
  }
  return true;
}

// Turning kerning off removes kern but leaves dist and the mark features. The ligature switch
// changes nothing here, as the list has neither liga nor clig.
bool apply_positioning_stage(LookupContext& ctx, uint32_t script, GlyphBuffer& buf, bool kerning_enabled,
                             bool ligatures_enabled) {
  static const uint32_t kFeatures[] = {tag("kern"), tag("dist"), tag("abvm"), tag("blwm"),
                                       tag("mark"), tag("mkmk"), tag("curs")};
  // Declared outside the block because `features` may view it until the lookups are collected.
  std::vector<uint32_t> filtered;
  std::span<const uint32_t> features = kFeatures;
  if (!kerning_enabled || !ligatures_enabled) {
    filtered = filter_switched_features(kFeatures, kerning_enabled, ligatures_enabled);
    features = filtered;
  }
  std::optional<std::vector<size_t>> local;
  const std::optional<std::vector<size_t>>& lookups = stage_lookups(ctx, script, features, local);
  if (!lookups) return false;
  const size_t n = buf.size();
  // One digest serves the whole loop. It must be set before the first filter is tested, or lookups
  // would be judged by whatever glyphs the context held before.
  ctx.set_glyphs(buffer_digest(buf));  // positioning changes no glyph
  for (size_t lookup : *lookups) {
    LookupFilter filter(ctx, lookup, true);
    if (!filter.may_apply_to(ctx.glyphs())) continue;
    for (size_t i = 0; i < n; ++i) {
      if (filter.may_have(buf[i].glyph_id) &&
          apply_filtered_lookup(ctx, filter, lookup, true, buf, i) == LookupStatus::Malformed) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace miraloten::font
