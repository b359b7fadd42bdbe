// Shared pieces of the text painting and inline layout tests: lengths, the
// preview faces in a registry, and readers of recorded commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/canvas.h"
#include "font/faces/base14.h"
#include "font/faces/registry.h"
#include "layout/points.h"
#include "layout/text/paragraph.h"

namespace miraloten::layout::text_test {

using test_points::pt;
using test_points::pts;

// A registry holding the preview face standing in for `base14` under `name`.
inline std::shared_ptr<font::FontRegistry> preview_registry(
    std::vector<std::pair<std::string, std::string>> faces = {{"Helvetica", "Sans"}}) {
  auto r = std::make_shared<font::FontRegistry>();
  for (const auto& [base14, name] : faces) {
    const auto preview = font::normalize_font_name(base14);
    EXPECT_TRUE(preview.has_value()) << base14;
    if (!preview) continue;
    std::vector<uint8_t> bytes(preview->bytes.begin(), preview->bytes.end());
    EXPECT_TRUE(font::load_font_collection(*r, std::move(bytes), name, font::FontSourceKind::Bundle).ok()) << name;
  }
  return r;
}

inline style::SharedText shared_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

template <class T>
std::vector<T> commands_of(const std::vector<canvas::Command>& commands) {
  std::vector<T> out;
  for (const auto& c : commands)
    if (const T* v = c.template get_if<T>()) out.push_back(*v);
  return out;
}

template <class T>
std::vector<T> commands_of(const canvas::Canvas& canvas) {
  return commands_of<T>(canvas.commands);
}

// The debug names of the commands, in order.
inline std::vector<std::string> command_names(const std::vector<canvas::Command>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.emplace_back(canvas::command_name(c));
  return out;
}

inline canvas::Canvas page() { return canvas::Canvas(pt(600), pt(800)); }

}  // namespace miraloten::layout::text_test
