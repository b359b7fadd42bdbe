// The objects by which a profiled PDF describes itself: the XMP packet with
// the identification schemas of its profile, the output intent with its ICC
// profile, the PDF/A-4f seed file and the Info dictionary.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pdf/writer/identity.h"
#include "pdf/writer/options.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// "&", "<", ">", the double quote and "'" as entities; everything else copied.
std::string escape_xml_text(std::string_view text);

// The XMP packet; none for the profile none.
std::optional<std::string> write_xmp_packet(PdfProfile profile, PdfVersion version,
                                            const std::optional<std::string>& lang,
                                            const std::optional<std::string>& title, std::string_view timestamp,
                                            const std::optional<DocumentIdentity>& identity);

// The metadata stream object body around the packet, uncompressed.
std::string write_metadata_stream(std::string_view packet);

// The ICC profile as an uncompressed stream with /N.
PdfResult<> write_icc_profile_stream(PdfWriter& writer, uint64_t id, std::span<const uint8_t> icc_profile,
                                     uint8_t n_components);

// The OutputIntent dictionary naming the ICC stream `icc_id`.
std::string write_output_intent(const OutputIntentSettings& intent, uint64_t icc_id, PdfProfile profile);

// The Info dictionary: title, the PDF/X and PDF/VT version keys, dates and producer.
std::string write_info_dictionary(const std::optional<std::string>& title, PdfProfile profile,
                                  const std::optional<DocumentIdentity>& identity);

// The PDF/A-4f seed file: its EmbeddedFile stream body and its Filespec.
std::string write_seed_embedded_file();
std::string write_seed_filespec(uint64_t embedded_file_id);

// What the metadata objects put into the Catalog.
struct MetadataObjects {
  std::optional<uint64_t> metadata_id;
  std::optional<uint64_t> output_intent_id;
  std::optional<std::pair<uint64_t, uint64_t>> embedded_files;  // name tree, file specification
};

// Metadata stream, output intent and seed file, in that order, for every
// profile but none.
PdfResult<MetadataObjects> write_metadata_objects(PdfWriter& writer, const std::optional<DocumentIdentity>& identity);

}  // namespace miraloten::pdf
