// The property-name dispatcher: the one door through which a declaration's
// value reaches a `SpecifiedValues` record. Custom properties (names that
// begin "--") go to the record's six custom-property maps; each of the 322
// supported names goes to its handler (css/properties/property_handlers.h). Names are
// matched exactly after ASCII lower-casing; there is no generic handling of
// vendor prefixes.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "css/properties/property_handlers.h"
#include "css/properties/specified_values.h"

namespace miraloten::css {

inline constexpr size_t kSupportedPropertyCount = 322;
// Lengths of the supported names.
inline constexpr size_t kMinPropertyNameLength = 3;
inline constexpr size_t kMaxPropertyNameLength = 28;

struct PropertyRow {
  std::string_view name;  // lower case
  PropertyHandler handler;
};

// The table, in its written order.
std::span<const PropertyRow> supported_properties();

// The row of a name (any letter case), or null for a name that is not
// supported (custom properties included).
const PropertyRow* find_property(std::string_view name);

// True when the declaration was accepted. An empty name and a name outside
// the table are refused; a custom property is always accepted.
bool dispatch_property_declaration(std::string_view name, std::string_view value, SpecifiedValues& record);

// The custom-property path of the dispatcher, with the lower-cased name.
void store_custom_property(SpecifiedValues& record, std::string key, std::string_view value);

}  // namespace miraloten::css
