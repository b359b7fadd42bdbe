// Content-derived document identifiers: the document and instance ids of
// PDF/X-4 and PDF/VT-1 output, taken from the running SHA-256 of the bytes
// written, and the fallback trailer identifier of the other outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audit/sha256.h"
#include "pdf/writer/pdf_time.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf {

struct DocumentIdentity {
  DocumentTimestamp timestamp;
  std::string document_id;  // "uuid:" + 8-4-4-4-12 lower-case hex
  std::string instance_id;  // same form
  std::string id_hex;       // 32 upper-case hex digits
};

// What the identity covers besides the bytes: texts as configured, empty
// when absent.
struct DocumentIdentityFields {
  std::string_view profile_name;
  std::string_view lang;
  std::string_view title;
  std::span<const uint8_t> icc_profile;
  std::string_view identifier;
  std::string_view info;
};

// The fields of the writer's options.
DocumentIdentityFields identity_fields(const PdfWriterOptions& options);

// Takes the running hash out of the writer (none without one): every byte
// written after this is outside the identity.
std::optional<DocumentIdentity> document_instance_ids(PdfWriter& writer, const DocumentTimestamp& timestamp,
                                                      const DocumentIdentityFields& fields);

// Bytes 0-15 of the digest as a version-8 UUID: "uuid:xxxxxxxx-...".
std::string uuid_from_digest(const audit::Sha256Digest& digest);

// 64-bit FNV-1a from a start state of its own over the profile, version,
// language and title (when set), page count, highest object number and
// cross-reference offset, then once more over "secondary": 32 upper-case
// hex digits.
std::string fallback_document_id(PdfProfile profile, PdfVersion version, const std::optional<std::string>& lang,
                                 const std::optional<std::string>& title, uint64_t page_count,
                                 uint64_t highest_object_id, uint64_t xref_offset);

}  // namespace miraloten::pdf
