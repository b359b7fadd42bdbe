/*
 * Tests the PDF writer at byte level, from the header and object framing to stream compression,
 * profile-specific keys and the running hash, and then the sinks that carry the bytes out. Most
 * tests start a writer on a memory buffer, write a few objects and compare the text. The header
 * takes 15 bytes, so the first object starts at offset 15 and comparisons often cut there. The
 * sink tests write whole documents and use the memory sink's output as the reference.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "audit/sha256.h"
#include "codec/flate.h"
#include "helpers.h"

using namespace miraloten;
using namespace miraloten::pdf;
using namespace miraloten::pdf::testing;

// A profile can override the configured version: Pdfx4 configured as 2.0 still writes 1.6, and
// Pdfa4 configured as 1.6 writes 2.0. With no profile the configured version is used.
TEST(PdfWriterCore, HeaderOfTheWrittenVersion) {
  using core::PdfVersion;
  struct Case {
    PdfProfile profile;
    PdfVersion configured;
    const char* line;
  } cases[] = {
      {PdfProfile::None, PdfVersion::V1_7, "%PDF-1.7\n"},  {PdfProfile::None, PdfVersion::V1_6, "%PDF-1.6\n"},
      {PdfProfile::None, PdfVersion::V2_0, "%PDF-2.0\n"},  {PdfProfile::Pdfx4, PdfVersion::V2_0, "%PDF-1.6\n"},
      {PdfProfile::Pdfvt1, PdfVersion::V2_0, "%PDF-1.6\n"}, {PdfProfile::Pdfa4, PdfVersion::V1_6, "%PDF-2.0\n"},
      {PdfProfile::Pdfua1, PdfVersion::V1_7, "%PDF-1.7\n"}, {PdfProfile::Pdfa2b, PdfVersion::V2_0, "%PDF-1.7\n"},
  };
  for (const auto& c : cases) {
    PdfWriterOptions o = options_for(c.profile);
    o.version = c.configured;
    Bytes out;
    PdfWriter w = fresh_writer(out, o);
    // The second line is a comment of four bytes above 127, which marks the file as binary for
    // tools that would otherwise treat it as text. It adds 6 bytes to the 9 of the version line,
    // giving 15.
    EXPECT_EQ(text_of(out), std::string(c.line) + "%\xE2\xE3\xCF\xD3\n") << core::pdf_profile_info(c.profile).name;
    EXPECT_EQ(w.bytes_written, 15u);
    EXPECT_EQ(w.options.version, core::output_pdf_version(c.profile, c.configured));
    const bool vt = c.profile == PdfProfile::Pdfvt1;
    EXPECT_EQ(w.next_object_id, vt ? 6u : 4u);
    // One slot for each number from 0 up to the next free ID, all zero until an object is written.
    // Pdfvt1 starts with two more slots because objects 4 and 5 are already set aside for its
    // DPart root and root node.
    EXPECT_EQ(w.xref_offsets, std::vector<uint64_t>(vt ? 6 : 4, 0));
    EXPECT_EQ(w.dpart_root_id, vt ? std::optional<uint64_t>(4) : std::nullopt);
    EXPECT_EQ(w.dpart_root_node_id, vt ? std::optional<uint64_t>(5) : std::nullopt);
    EXPECT_EQ(w.running_hash.has_value(), c.profile == PdfProfile::Pdfx4 || vt);
  }
}

// The profile contract is checked before the header goes out, so a refused configuration leaves
// the caller's output empty.
TEST(PdfWriterCore, FailedChecksWriteNothing) {
  Bytes out;
  PdfWriterOptions o = options_for(PdfProfile::Pdfx4);
  o.title.reset();
  auto r = begin_pdf_output(PdfSink::memory(out), kA4Width, kA4Height, all_fonts(), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "PDF_PROFILE_CONTRACT_VIOLATION: pdfx4: requires non-empty document title");
  EXPECT_TRUE(out.empty());
}

// Whitespace around the given dictionary text is trimmed, and a blank one leaves no stray space.
// /Length is added last and counts only the data, not the newline before endstream.
TEST(PdfWriterCore, ObjectFraming) {
  const Bytes twelve = bytes_of("0123456789ab");
  struct Case {
    const char* dict;
    const char* head;
  } cases[] = {
      {"", "7 0 obj\n<< /Length 12 >>\nstream\n"},
      {" \t\n ", "7 0 obj\n<< /Length 12 >>\nstream\n"},
      {" /Type /XObject /Subtype /Form ", "7 0 obj\n<< /Type /XObject /Subtype /Form /Length 12 >>\nstream\n"},
  };
  for (const auto& c : cases) {
    Bytes out;
    PdfWriter w = fresh_writer(out, options_for(PdfProfile::None));
    // Grows the table from 4 slots to 8, so that object 7 has a slot in which its offset can be
    // recorded.
    reserve_object_ids(w, 4);
    ASSERT_TRUE(write_indirect_object(w, 7, c.dict, twelve).ok());
    EXPECT_EQ(text_of(out).substr(15), std::string(c.head) + "0123456789ab\nendstream\nendobj\n");
    EXPECT_EQ(w.xref_offsets[7], 15u);
    EXPECT_EQ(w.bytes_written, out.size());
  }
  Bytes out;
  PdfWriter w = fresh_writer(out, options_for(PdfProfile::None));
  ASSERT_TRUE(write_dictionary_object(w, 2, "<< /A 1 >>").ok());
  // A number beyond the table is written but not recorded.
  ASSERT_TRUE(write_dictionary_object(w, 99, "null").ok());
  EXPECT_EQ(text_of(out).substr(15), "2 0 obj\n<< /A 1 >>\nendobj\n99 0 obj\nnull\nendobj\n");
  // Object 2 is recorded at 15, right after the header. Object 99 leaves the table at four slots,
  // so an ID must be reserved first if its offset is to be kept.
  EXPECT_EQ(w.xref_offsets, (std::vector<uint64_t>{0, 0, 15, 0}));
}

// The threshold is inclusive: 100 bytes are compressed at a threshold of 100 but not at 101.
// Turning compression off wins even over a threshold of 0.
TEST(PdfWriterCore, StreamCompressionFollowsTheOptions) {
  const Bytes data(100, 'a');
  struct Case {
    bool compress;
    uint64_t threshold;
    bool deflated;
  } cases[] = {{true, 100, true}, {true, 101, false}, {false, 0, false}, {true, 0, true}};
  for (const auto& c : cases) {
    PdfWriterOptions o;
    o.compress_streams = c.compress;
    o.compress_threshold = c.threshold;
    Bytes out;
    PdfWriter w = fresh_writer(out, o);
    ASSERT_TRUE(write_stream_object(w, 5, " /Type /Foo ", data).ok());
    std::string_view text = text_of(out).substr(15);
    // The expected bytes come from the same codec call, so the test pins which settings the writer
    // uses and that /Length is the encoded size, not the raw one.
    const Bytes expected_data = c.deflated ? codec::deflate_zlib_parallel(data, 64) : data;
    std::string head = "5 0 obj\n<< /Type /Foo" + std::string(c.deflated ? " /Filter /FlateDecode" : "") +
                       " /Length " + std::to_string(expected_data.size()) + " >>\nstream\n";
    EXPECT_EQ(text, head + std::string(text_of(expected_data)) + "\nendstream\nendobj\n") << c.threshold;
    // The raw count is the size before compression whether or not the stream is deflated; the
    // encoded count equals it when the stream is stored as it is.
    EXPECT_EQ(w.stats.content_stream_raw_bytes, 100u);
    EXPECT_EQ(w.stats.content_stream_encoded_bytes, expected_data.size());
    EXPECT_EQ(w.stats.content_stream_compressed, c.deflated ? 1u : 0u);
  }
  // An empty dictionary gets the filter alone.
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});
  ASSERT_TRUE(write_stream_object(w, 5, "  ", data).ok());
  EXPECT_NE(text_of(out).find("<< /Filter /FlateDecode /Length "), std::string_view::npos);
}

// For Pdfvt1, images and forms get a scope and an encapsulated flag. The flag is true only in the
// row for an image with the RelativeColorimetric intent and no soft mask; adding /SMask or
// changing the intent turns it false, and the form has it false. Metadata streams get neither key,
// nor do images under Pdfx4.
TEST(PdfWriterCore, PdfVtImageKeys) {
  struct Case {
    PdfProfile profile;
    const char* dict;
    const char* suffix;  // what the written dictionary ends with before /Length
  } cases[] = {
      {PdfProfile::Pdfvt1, "/Type /XObject /Subtype /Image /Width 1 /Intent /RelativeColorimetric",
       "/Intent /RelativeColorimetric /GTS_Scope /File /GTS_Encapsulated true"},
      {PdfProfile::Pdfvt1, "/Type /XObject /Subtype /Image /Intent /RelativeColorimetric /SMask 9 0 R",
       "/SMask 9 0 R /GTS_Scope /File /GTS_Encapsulated false"},
      {PdfProfile::Pdfvt1, "/Type /XObject /Subtype /Image /Intent /Perceptual",
       "/Intent /Perceptual /GTS_Scope /File /GTS_Encapsulated false"},
      {PdfProfile::Pdfvt1, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]",
       "/BBox [0 0 1 1] /GTS_Scope /File /GTS_Encapsulated false"},
      {PdfProfile::Pdfvt1, "/Type /Metadata /Subtype /XML", "/Type /Metadata /Subtype /XML"},
      {PdfProfile::Pdfx4, "/Type /XObject /Subtype /Image /Intent /RelativeColorimetric",
       "/Intent /RelativeColorimetric"},
  };
  for (const auto& c : cases) {
    Bytes out;
    PdfWriter w = fresh_writer(out, options_for(c.profile));
    ASSERT_TRUE(write_indirect_object(w, 9, c.dict, bytes_of("x")).ok());
    // Because the suffix must be followed directly by /Length, this also proves that no key was
    // added in the rows that expect none.
    EXPECT_NE(text_of(out).find(std::string(c.suffix) + " /Length 1 >>"), std::string_view::npos) << c.dict;
  }
}

// Returns the first ID of a consecutive run: asking for 3 gives 4, 5 and 6 and leaves 7 as the
// next. The offset table grows with the run. Asking for 0 only reports the next ID.
TEST(PdfWriterCore, ReserveObjectIds) {
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});
  EXPECT_EQ(reserve_object_ids(w, 3), 4u);
  EXPECT_EQ(w.next_object_id, 7u);
  EXPECT_EQ(w.xref_offsets, std::vector<uint64_t>(7, 0));
  EXPECT_EQ(reserve_object_ids(w, 0), 7u);
  EXPECT_EQ(w.next_object_id, 7u);
}

TEST(PdfWriterCore, RunningHashCoversEveryByte) {
  Bytes out;
  PdfWriter w = fresh_writer(out, options_for(PdfProfile::Pdfx4));
  ASSERT_TRUE(write_dictionary_object(w, 4, "<< >>").ok());
  ASSERT_TRUE(write_stream_object(w, 5, "", bytes_of("q Q")).ok());
  // Finalizing works on a copy, so the writer's own hash state stays as it was. The digest must
  // cover the header too, which was written before the test's first object.
  audit::Sha256State s = *w.running_hash;
  EXPECT_EQ(audit::sha256_finalize(s), audit::sha256_digest(text_of(out)));
}

// The first two writes total 3000 bytes and stay under 4096, the third crosses that size, and the
// last is far larger than it, so small, spilling and oversized writes are all covered.
TEST(PdfSinks, StreamSinkWritesWholeBuffersAndRetriesInterrupts) {
  const std::string payload(100000, 'x');
  ScriptedOutput output(SIZE_MAX, 777, /*interrupt=*/true);
  PdfSink sink = PdfSink::stream(output, 4096);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink.write(std::string_view(payload).substr(0, 1000 * (i + 1))).ok());
  ASSERT_TRUE(sink.write(payload).ok());
  // Bytes may still be held in the sink, so the count below is complete only after a flush. A
  // total of 106000 means that interrupted writes neither lost nor repeated bytes.
  ASSERT_TRUE(sink.flush().ok());
  EXPECT_EQ(output.taken.size(), 1000u + 2000u + 3000u + 100000u);
}

TEST(PdfSinks, RefusingOutputEndsTheFile) {
  // The memory sink's bytes are the reference.
  canvas::Document doc = a4_document(300);
  PdfWriterOptions o;
  const Bytes whole = write_pdf(doc, o);
  // The limits stop the output at the very start, one byte short of the full header, inside the
  // body, and one byte before the end. The last case shows that a failure on the final byte is
  // still reported.
  for (size_t limit : {size_t(0), size_t(14), size_t(5000), whole.size() - 1}) {
    ScriptedOutput output(limit, 1 << 20, false);
    PathCompiler compiler;
    auto r = write_pdf_output(doc, all_fonts(), o, PdfSink::stream(output, 4096), compiler);
    ASSERT_FALSE(r.ok()) << limit;
    EXPECT_EQ(r.error().message, "failed to write whole buffer");
    EXPECT_EQ(r.error().kind, PdfErrorKind::Io);
    EXPECT_EQ(output.taken.size(), limit);
    // What was accepted must be an exact prefix of the reference, which relies on two runs over
    // the same document and options giving identical bytes.
    EXPECT_EQ(text_of(output.taken), text_of(whole).substr(0, limit));
    // The refusing write is the last one: nothing is tried after it.
    EXPECT_EQ(output.calls_after_refusal, 0u);
  }
}

TEST(PdfSinks, FileAndMemorySinksWriteTheSameBytes) {
  canvas::Document doc = a4_document(700);
  for (PdfProfile p : {PdfProfile::None, PdfProfile::Pdfx4, PdfProfile::Pdfua1}) {
    PdfWriterOptions o = options_for(p);
    o.compress_streams = true;
    const Bytes memory = write_pdf(doc, o);
    // mkstemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/mq_pdf_sink_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FdOutput output(fd);
    PathCompiler compiler;
    auto r = write_pdf_output(doc, all_fonts(), o, PdfSink::stream(output), compiler);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, memory.size());
    // Ten spare bytes let the read return more than expected if the file is too long, so an equal
    // count proves that the lengths match.
    Bytes file(memory.size() + 10);
    ASSERT_EQ(pread(fd, file.data(), file.size(), 0), ssize_t(memory.size()));
    file.resize(memory.size());
    EXPECT_EQ(file, memory);
    close(fd);
    unlink(path);
  }
  // A bad descriptor's own error is returned as the system words it.
  FdOutput bad(-1);
  // 64 bytes don't fit in a 16-byte buffer, so the write reaches the descriptor at once and the
  // error shows up without a flush.
  PdfSink sink = PdfSink::stream(bad, 16);
  auto r = sink.write(std::string(64, 'x'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Bad file descriptor");
}
