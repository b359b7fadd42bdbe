// Builders whose full form lives elsewhere, in a first form that keeps
// every text: table sections and grids through the block builder's child
// path. Each is replaced by its full builder.
#include "html/walk/story.h"
#include "html/walk/story_walk.h"

namespace miraloten::html {

using namespace walk;

std::vector<LayoutItem> compile_table_section(ElementCompile& e, const style::StyleContext& styles,
                                              Ancestors& ancestors, CompileContext& ctx,
                                              const StoryOptions& options) {
  return block_child_path(e, styles, ancestors, ctx, options, std::nullopt);
}

}  // namespace miraloten::html
