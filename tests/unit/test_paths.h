#pragma once

// The checkout the unit tests were built from (its tests/data, its fuzz
// corpus), defined by a file the build generates.
const char* miraloten_source_dir();
