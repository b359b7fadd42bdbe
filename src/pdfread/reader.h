// Reading a whole PDF file: indirect objects, cross-reference sections and
// chains, object streams, document open with whole-file recovery.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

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
  EndstreamIndex(ByteView data, const LineEndIndex& line_ends);
  // The first qualifying position at or after `start` (see find_endstream).
  std::optional<uint64_t> find(uint64_t start) const;

 private:
  ByteView data_;
  const LineEndIndex& line_ends_;
  std::vector<uint64_t> positions_;
};

struct ScanIndexes;

// Whether the reads of the whole-file rescan and of the trailer search
// succeed, and where they end, found without building anything: exactly the
// outcomes of parse_indirect_object (no forced length), PdfLexer::parse_object
// and PdfLexer::parse_dictionary with the indexes. Reads that start at
// different places fall into step after a comment, a string or a container
// that held one; the outcomes from such points are remembered, so that any
// number of overlapping reads of one file costs about one pass over it. The
// rescan then builds only the objects that will read.
class ObjectRecognizer {
 public:
  explicit ObjectRecognizer(const ScanIndexes& index);
  std::optional<uint64_t> indirect_object_end(uint64_t pos);
  std::optional<uint64_t> object_end(uint64_t pos, uint32_t depth);
  // PdfLexer::parse_dictionary(depth) after skipping white space and comments from `pos`.
  std::optional<uint64_t> dictionary_end(uint64_t pos, uint32_t depth);

  // The outcome of one read.
  struct Item {
    bool ok = false;
    bool in_step = false;  // passed a point where reads from elsewhere fall into step
    bool dictionary = false;
    bool integer = false;  // an Integer object, `value`
    uint8_t length = 0;    // a dictionary's Length entry: 0 none, 1 an Integer (`length_value`), 2 another object
    int64_t value = 0;
    int64_t length_value = 0;
    uint64_t end = 0;
  };

 private:
  enum State : uint8_t { kHeaderGen, kHeaderObj, kObject, kArrayItem, kDictKey, kRefGen, kDictionary };
  Item object(uint64_t pos, uint32_t depth);
  Item object_at(uint64_t pos, uint32_t depth);
  Item number(uint64_t pos);
  Item ref_tail(uint64_t pos);
  Item container_rest(uint64_t pos, uint32_t depth, bool dictionary);
  Item after_number(uint64_t pos);
  Item after_generation(uint64_t pos);
  Item indirect_tail(const Item& object);
  uint64_t skip(uint64_t pos, bool& comment) const;
  template <class F>
  Item remembered(uint64_t pos, State state, uint32_t depth, F compute);

  const ScanIndexes& index_;
  ByteView data_;
  std::unordered_map<uint64_t, Item> memo_;
  struct Pending {
    uint64_t key;
    uint64_t lengths_seen;
  };
  std::vector<Pending> pending_;
};

// The indexes of one open: they change no result, only the cost of reading
// many objects of one damaged file.
struct ScanIndexes {
  explicit ScanIndexes(ByteView data) : line_ends(data), endstreams(data, line_ends), strings(data), data(data) {}
  ScanIndexes(const ScanIndexes&) = delete;
  LineEndIndex line_ends;
  EndstreamIndex endstreams;
  LiteralStringIndex strings;
  mutable SkipMemo skips;
  ByteView data;
  // Built on first use: only the rescan and the trailer search need it.
  ObjectRecognizer& recognizer() const {
    if (!recognizer_) recognizer_ = std::make_unique<ObjectRecognizer>(*this);
    return *recognizer_;
  }
  // A cursor at `pos` that uses the indexes.
  PdfLexer lexer(uint64_t pos) const {
    PdfLexer lx(data, pos);
    lx.strings = &strings;
    lx.line_ends = &line_ends;
    lx.skips = &skips;
    return lx;
  }

 private:
  mutable std::unique_ptr<ObjectRecognizer> recognizer_;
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

// Reads the section at `offset` and every older one through Prev (newest
// first); a Prev leading back to a section already read fails.
PdfResult<Unit> parse_xref_table(ByteView data, uint64_t offset, XrefTable& table, Dictionary& trailer,
                                 std::set<uint64_t>& visited);
PdfResult<Dictionary> parse_xref_stream(ByteView data, uint64_t offset, XrefTable& section);
void merge_stream_trailer(Dictionary& trailer, const Dictionary& stream_dict);

// ---- Object streams ----

PdfResult<std::vector<std::pair<uint32_t, PdfObject>>> load_object_stream(const PdfStream& stream);
PdfResult<Unit> load_stream_objects(ObjectTable& objects, const XrefTable* table);

// ---- Document open and recovery ----

// The whole file; a failure is an Io error with the system's text and the
// quoted path. A name holding a NUL byte is refused, never cut short.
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
