// Document timestamps: the one configured UTC time that every date of a
// PDF is written with, so that equal input gives equal bytes. Shared by the
// writer and by PDF inspection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace miraloten::pdf {

// Exactly 20 ASCII characters "YYYY-MM-DDTHH:MM:SSZ", in UTC.
using DocumentTimestamp = std::string;

// "current" (the wall clock, whole seconds), "source-date-epoch" (the
// environment variable SOURCE_DATE_EPOCH) or a valid "YYYY-MM-DDTHH:MM:SSZ"
// (years 0001 to 9999), taken exactly as given. The error is the bare
// message; engine configuration adds its own prefix.
Result<DocumentTimestamp, Error> parse_document_timestamp(std::string_view text);

// Seconds since 1970-01-01T00:00:00Z; years up to 9999.
Result<DocumentTimestamp, Error> timestamp_from_unix_seconds(uint64_t seconds);

// SOURCE_DATE_EPOCH, read on every call: decimal digits only.
Result<DocumentTimestamp, Error> source_date_epoch_timestamp();

// "1970-01-01T00:00:00Z".
DocumentTimestamp default_document_timestamp();

// "D:" + the timestamp's digits + "Z": "2024-03-05T06:07:08Z" gives
// "D:20240305060708Z".
std::string format_pdf_date(std::string_view timestamp);

}  // namespace miraloten::pdf
