// Boxes composited into forms inside one another at one place: each form
// gets its own id, so none draws itself (the nested canvases restart their
// command counts, which the ids are made from).
#include <gtest/gtest.h>

#include <set>

#include "container_fakes.h"

using namespace miraloten;
using namespace miraloten::layout;
using namespace miraloten::layout::testing;
namespace cmd = miraloten::canvas::cmd;

namespace {

// Ids of every form defined in `commands` and the forms within them, with
// the ids each form's own commands draw.
void collect(const std::vector<canvas::Command>& commands, std::vector<std::string>& defined,
             std::vector<std::pair<std::string, std::string>>& drawn_inside, const std::string& owner) {
  for (const auto& c : commands) {
    if (const auto* f = c.get_if<cmd::DefineIsolatedForm>()) {
      defined.push_back(f->resource_id);
      collect(f->commands, defined, drawn_inside, f->resource_id);
    } else if (const auto* d = c.get_if<cmd::DrawForm>()) {
      drawn_inside.emplace_back(owner, d->resource_id);
    }
  }
}

}  // namespace

TEST(ContainerDraw, NestedCompositedBoxesGetDistinctForms) {
  for (int depth : {2, 3, 6}) {
    FlowableBox inner = kid(10);
    for (int i = 0; i < depth; ++i) {
      auto c = box(kids(std::move(inner)));
      if (i % 2) c->isolation = true; else c->opacity = 0.5f;
      inner = std::move(c);
    }
    Canvas canvas(P(600), P(800));
    inner->draw(canvas, P(10), P(20), P(100), P(500));
    std::vector<std::string> defined;
    std::vector<std::pair<std::string, std::string>> drawn;
    collect(canvas.commands, defined, drawn, "");
    ASSERT_EQ(defined.size(), size_t(depth)) << depth;
    EXPECT_EQ(std::set<std::string>(defined.begin(), defined.end()).size(), defined.size()) << depth;
    // The outermost form keeps its plain id; no form draws itself.
    EXPECT_EQ(defined.front().rfind(depth % 2 ? "composite:0:" : "isolation:0:", 0), 0u) << defined.front();
    for (const auto& [owner, id] : drawn) EXPECT_NE(owner, id) << depth;
  }
}
