/*
 * Derives document identifiers from hashes. document_instance_ids takes the writer's running
 * SHA-256 state, absorbs the configured fields and finishes a copy for the document id, then adds
 * the timestamp and a label for the instance id. uuid_from_digest turns both digests into text.
 * The timestamp argument therefore affects the instance id but not the document id.
 * fallback_document_id needs no running hash and joins two chained 64-bit FNV values.
 */
#include "pdf/writer/identity.h"

#include "core/fnv.h"

namespace miraloten::pdf {

namespace {

constexpr uint64_t kFallbackStart = 0x0611BAF68FF3836Cull;

// The eight-byte big-endian length keeps field borders distinct: "ab", "c" and "a", "bc" hash
// differently. An empty field still adds its zero length.
void absorb_with_length(audit::Sha256State& s, std::span<const uint8_t> bytes) {
  uint8_t length[8];
  uint64_t n = bytes.size();
  for (int i = 7; i >= 0; --i) {
    length[i] = uint8_t(n & 0xFF);
    n >>= 8;
  }
  audit::sha256_update(s, length, 8);
  audit::sha256_update(s, bytes.data(), bytes.size());
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void append_hex(std::string& out, const uint8_t* bytes, size_t n, const char* digits) {
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
}

// The closing 0xFF separates fields; that byte does not occur in well-formed UTF-8.
uint64_t fnv_field(uint64_t h, std::string_view bytes) { return core::fnv1a_64_byte(core::fnv1a_64_update(h, bytes), 0xFF); }

void append_hex64(std::string& out, uint64_t v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 15]);
}

}  // namespace

// The result holds views, not copies, so the options must outlive it. An absent text and an empty
// one look the same here.
DocumentIdentityFields identity_fields(const PdfWriterOptions& o) {
  DocumentIdentityFields f;
  f.profile_name = core::pdf_profile_info(o.profile).name;
  if (o.lang) f.lang = *o.lang;
  if (o.title) f.title = *o.title;
  if (o.output_intent) {
    f.icc_profile = o.output_intent->icc_profile;
    f.identifier = o.output_intent->identifier;
    if (o.output_intent->info) f.info = *o.output_intent->info;
  }
  return f;
}

std::string uuid_from_digest(const audit::Sha256Digest& digest) {
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = digest[i];
  // Sets the version digit to 8, so 0x3C becomes 0x8C; the next line sets the top two bits to the
  // variant 10, so 0xFF becomes 0xBF.
  b[6] = uint8_t((b[6] & 0x0F) | 0x80);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out = "uuid:";
  append_hex(out, b, 4, kLower);
  out += '-';
  append_hex(out, b + 4, 2, kLower);
  out += '-';
  append_hex(out, b + 6, 2, kLower);
  out += '-';
  append_hex(out, b + 8, 2, kLower);
  out += '-';
  append_hex(out, b + 10, 6, kLower);
  return out;
}

std::optional<DocumentIdentity> document_instance_ids(PdfWriter& w, const DocumentTimestamp& timestamp,
                                                      const DocumentIdentityFields& fields) {
  if (!w.running_hash) return std::nullopt;
  audit::Sha256State state = *w.running_hash;
  // The hash can be taken only once: a second call finds none and returns nullopt.
  w.running_hash.reset();
  // The order of these fields is part of the identity; changing it changes the ids.
  absorb_with_length(state, as_bytes(fields.profile_name));
  absorb_with_length(state, as_bytes(fields.lang));
  absorb_with_length(state, as_bytes(fields.title));
  absorb_with_length(state, fields.icc_profile);
  absorb_with_length(state, as_bytes(fields.identifier));
  absorb_with_length(state, as_bytes(fields.info));
  // The copy is finalized so that state can go on to the instance id.
  audit::Sha256State copy = state;
  const audit::Sha256Digest d1 = audit::sha256_finalize(copy);
  audit::sha256_update(state, timestamp);
  audit::sha256_update(state, std::string_view("miraloten-pdf-instance-v1"));
  const audit::Sha256Digest d2 = audit::sha256_finalize(state);

  DocumentIdentity id;
  id.timestamp = timestamp;
  id.document_id = uuid_from_digest(d1);
  id.instance_id = uuid_from_digest(d2);
  // These are the digest's own bytes, without the version and variant bits that instance_id
  // carries.
  append_hex(id.id_hex, d2.data(), 16, "0123456789ABCDEF");
  return id;
}

std::string fallback_document_id(PdfProfile profile, PdfVersion version, const std::optional<std::string>& lang,
                                 const std::optional<std::string>& title, uint64_t page_count,
                                 uint64_t highest_object_id, uint64_t xref_offset) {
  uint64_t h = kFallbackStart;
  h = fnv_field(h, core::pdf_profile_info(profile).name);
  h = fnv_field(h, core::pdf_version_text(version));
  if (lang) h = fnv_field(h, *lang);
  if (title) h = fnv_field(h, *title);
  // Numbers are hashed as decimal text, so the machine's byte order has no influence.
  h = fnv_field(h, std::to_string(page_count));
  h = fnv_field(h, std::to_string(highest_object_id));
  h = fnv_field(h, std::to_string(xref_offset));
  const uint64_t h1 = h;
  const uint64_t h2 = fnv_field(h1, "secondary");
  std::string out;
  out.reserve(32);
  append_hex64(out, h1);
  append_hex64(out, h2);
  return out;
}

}  // namespace miraloten::pdf
