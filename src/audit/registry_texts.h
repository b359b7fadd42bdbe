// The three embedded registry texts as compiled in (plain ASCII JSON, line
// feeds, a final line feed). Read them through audit_registry_text, which
// serves the prepared form.
#pragma once

#include <string_view>

namespace miraloten::audit {

extern const std::string_view kAuditRegistryJson;
extern const std::string_view kWcag20aaRegistryJson;
extern const std::string_view kSection508HtmlRegistryJson;

}  // namespace miraloten::audit
