// Reading a whole PDF file: indirect objects, cross-reference sections and
// chains, object streams, document open with whole-file recovery.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "pdfread/lexer.h"

namespace miraloten::pdfread {

// ---- Indirect objects and stream data ----

struct IndirectObject {
  PdfObject object;
  uint32_t number = 0;
  uint16_t generation = 0;
  uint64_t end = 0;
};

// Positions of every "endstream" that a stream without a usable length may end
// at; built once per file so that repeated searches stay linear overall.
class EndstreamIndex {
 public:
  explicit EndstreamIndex(ByteView data);
  // The first qualifying position at or after `start` (see find_endstream).
  std::optional<uint64_t> find(uint64_t start) const;

 private:
  ByteView data_;
  std::vector<uint64_t> positions_;
};

// The indexes of one open: they change no result, only the cost of reading
// many objects of one damaged file.
struct ScanIndexes {
  explicit ScanIndexes(ByteView data) : endstreams(data), strings(data) {}
  EndstreamIndex endstreams;
  LiteralStringIndex strings;
};

PdfResult<uint64_t> read_unsigned_token(PdfLexer& cursor);
PdfResult<IndirectObject> parse_indirect_object(ByteView data, uint64_t offset, std::optional<uint64_t> forced_length,
                                                const ScanIndexes* index = nullptr);
std::optional<uint64_t> find_endstream(ByteView data, uint64_t start);

// ---- Cross-reference sections ----

struct XrefEntry {
  enum class Type : uint8_t { Free, InUse, Compressed };
  Type type = Type::Free;
  uint64_t offset = 0;       // InUse
  uint16_t generation = 0;   // InUse
  uint32_t stream_number = 0;  // Compressed
  uint32_t index = 0;          // Compressed

  static XrefEntry free() { return {}; }
  static XrefEntry in_use(uint64_t offset, uint16_t gen) { return {Type::InUse, offset, gen, 0, 0}; }
  static XrefEntry compressed(uint32_t stream, uint32_t index) { return {Type::Compressed, 0, 0, stream, index}; }
  bool operator==(const XrefEntry&) const = default;
};

using XrefTable = std::map<uint32_t, XrefEntry>;

// Reads the section at `offset` and every older one through Prev (a loop, newest first).
PdfResult<Unit> parse_xref_table(ByteView data, uint64_t offset, XrefTable& table, Dictionary& trailer,
                                 std::set<uint64_t>& visited);
PdfResult<Dictionary> parse_xref_stream(ByteView data, uint64_t offset, XrefTable& section);
void merge_stream_trailer(Dictionary& trailer, const Dictionary& stream_dict);

// ---- Object streams ----

PdfResult<std::vector<std::pair<uint32_t, PdfObject>>> load_object_stream(const PdfStream& stream);
PdfResult<Unit> load_stream_objects(ObjectTable& objects, const XrefTable* table);

// ---- Document open and recovery ----

// The whole file; a failure is an Io error with the system's text.
PdfResult<Bytes> read_pdf_file_bytes(const std::string& path);
PdfResult<PdfDocument> open_pdf_file(const std::string& path);
PdfResult<PdfDocument> open_pdf_document(ByteView data);

struct RescanResult {
  ObjectTable objects;
  std::optional<Dictionary> trailer;
};
RescanResult rescan_pdf_objects(ByteView data);
std::optional<Dictionary> find_trailer_dictionary(ByteView data);
PdfResult<Unit> resolve_indirect_lengths(ByteView data, const XrefTable& table, ObjectTable& objects);

}  // namespace miraloten::pdfread
