// The reflow batch: its workers and window, records written in order (also
// when stalled records are laid out again), a page size off by more than
// 0.01 pt, cancellation; the flow programs: keys,
// value runs, one compile per key at a time, capped variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compiled/compiled_document.h"
#include "compiled/flow_pages.h"
#include "compiled/flow_program.h"
#include "compiled/reflow_batch.h"
#include "engine/engine.h"
#include "parallel/parallel.h"
#include "pdf/writer/writer.h"
#include "temp_log.h"

namespace mq = miraloten;
namespace mqc = miraloten::compiled;
using mqc::CompiledFlowCompression;

namespace {

mqc::CompiledDocumentRef compile_reflow_doc(const std::string& html, const std::string& css = "") {
  auto engine = mq::engine::PdfEngine::build({});
  EXPECT_TRUE(engine.ok());
  auto document = mqc::compile_pdf_document(engine.value(), html, css);
  EXPECT_TRUE(document.ok());
  return document.value();
}

const char* kDoc = "<html><body><h1>Hello {{name}}</h1><div data-mq-bind-html=\"body\"></div></body></html>";

// The records' texts, editable in place; views() gives them as the renderer
// takes them.
struct Batch {
  std::vector<std::vector<std::string>> columns;  // slot order: body, name
  struct Views {
    std::vector<mqc::BindingColumn> columns;
    std::vector<const mqc::BindingColumn*> pointers;
    operator std::span<const mqc::BindingColumn* const>() const { return pointers; }
  };
  Views views() const {
    Views out;
    out.columns.reserve(columns.size());
    for (const auto& c : columns) out.pointers.push_back(&out.columns.emplace_back(c));
    return out;
  }
};

Batch records(size_t n) {
  Batch b;
  b.columns.resize(2);
  for (size_t i = 0; i < n; ++i) {
    b.columns[0].push_back("<p>record " + std::to_string(i) + "</p>");
    b.columns[1].push_back("N" + std::to_string(i));
  }
  return b;
}

mq::core::EngineResult<std::vector<uint8_t>> run(const mqc::CompiledDocumentRef& doc, const Batch& batch,
                                                 const mqc::CancellationToken& token = nullptr) {
  auto program = mqc::compiled_reflow_program(*doc);
  EXPECT_TRUE(program.ok());
  std::vector<uint8_t> bytes;
  const auto views = batch.views();
  auto written = mqc::render_compiled_reflow_batch(*doc, *program.value(), batch.columns[0].size(), views,
                                                        CompiledFlowCompression::Throughput,
                                                        mq::pdf::PdfSink::memory(bytes), token);
  if (!written.ok()) return mq::err(std::move(written).error());
  EXPECT_EQ(written.value(), bytes.size());
  return bytes;
}

// A batch whose record binds HTML holding the reserved root attribute is
// refused with the record's error.
void expect_reserved_root_refused(const mq::core::EngineResult<std::vector<uint8_t>>& refused) {
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "invalid configuration: trusted HTML binding content must not use the reserved "
            "data-miraloten-compiler-binding-root attribute");
}

}  // namespace

TEST(ReflowBatch, WorkersWindowAndFirstJobs) {
  struct Case {
    uint64_t records;
    size_t budget, workers, capacity;
  };
  for (const Case& c : std::vector<Case>{{100, 8, 8, 32}, {1, 8, 1, 4}, {0, 8, 1, 1}, {3, 1, 1, 4}, {1000, 100, 100, 256}}) {
    const mqc::ReflowBatchShape shape = mqc::reflow_batch_shape(c.records, c.budget);
    EXPECT_EQ(shape.workers, c.workers) << c.records << " " << c.budget;
    EXPECT_EQ(shape.capacity, c.capacity) << c.records << " " << c.budget;
  }
  mq::parallel::detail::Restore<size_t> budget(mq::parallel::detail::parallel_thread_budget(), 8);
  const mqc::ReflowBatchPlan plan = mqc::plan_reflow_batch(100);
  EXPECT_EQ(plan.shape.workers, 8u);
  EXPECT_EQ(plan.shape.capacity, 32u);
  ASSERT_EQ(plan.first_jobs.size(), 32u);
  for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(plan.first_jobs[i], i);
}

TEST(ReflowBatch, RecordsInOrderWhateverTheThreads) {
  const auto doc = compile_reflow_doc(kDoc);
  // More records than either window (4 and 16 slots): slots are reused.
  const Batch batch = records(40);
  std::vector<uint8_t> one, four;
  {
    mq::parallel::detail::Restore<size_t> budget(mq::parallel::detail::parallel_thread_budget(), 1);
    auto r = run(doc, batch);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    one = r.value();
  }
  {
    mq::parallel::detail::Restore<size_t> budget(mq::parallel::detail::parallel_thread_budget(), 4);
    auto r = run(doc, batch);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    four = r.value();
  }
  EXPECT_EQ(one, four);
  {
    // From the last batch's programs, every page spliced and compressed by
    // the calling thread, the only one.
    mq::parallel::detail::Restore<size_t> budget(mq::parallel::detail::parallel_thread_budget(), 1);
    auto r = run(doc, batch);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r.value(), one);
  }
  const std::string pdf(one.begin(), one.end());
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
}

TEST(ReflowBatch, PagesPastTheWritersFlushWhateverTheThreads) {
  // More pages than the writer queues before it writes them (512): the
  // buffers of pages written go back to the workers for later pages.
  const auto doc = compile_reflow_doc(kDoc);
  const Batch batch = records(600);
  std::vector<std::vector<uint8_t>> outputs;
  for (size_t threads : {1, 4, 4}) {
    mq::parallel::detail::Restore<size_t> budget(mq::parallel::detail::parallel_thread_budget(), threads);
    auto r = run(doc, batch);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    outputs.push_back(std::move(r).value());
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
}

TEST(ReflowBatch, RecordsOfStalledWorkersLaidOutAgainWriteTheSameBytes) {
  // Four times as many workers as processors: workers lose their processor
  // while the window is full, and idle ones lay their records out again
  // (the first copy finished is written, the other released), including the
  // record that fails.
  const auto doc = compile_reflow_doc(kDoc);
  Batch batch = records(600);
  const size_t crowded = std::max<size_t>(4 * std::thread::hardware_concurrency(), 16);
  std::vector<uint8_t> one;
  {
    mq::parallel::detail::Restore<size_t> budget(mq::parallel::detail::parallel_thread_budget(), 1);
    auto r = run(doc, batch);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    one = std::move(r).value();
  }
  mq::parallel::detail::Restore<size_t> budget(mq::parallel::detail::parallel_thread_budget(), crowded);
  for (int round = 0; round < 3; ++round) {
    auto r = run(doc, batch);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r.value(), one) << round;
  }
  batch.columns[0][450] = "<p data-miraloten-compiler-binding-root=\"0\">x</p>";
  expect_reserved_root_refused(run(doc, batch));
}

TEST(ReflowBatch, RecordPageSizeWithinAHundredthOfAPoint) {
  struct Case {
    int64_t wider_milli;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {0, nullptr},
           {5, nullptr},
           {10, nullptr},
           {11, "io error: mixed page sizes are not supported in a single PDF stream"},
           {20, "io error: mixed page sizes are not supported in a single PDF stream"},
           {-20, "io error: mixed page sizes are not supported in a single PDF stream"}}) {
    std::vector<uint8_t> bytes;
    auto writer = mq::pdf::begin_pdf_output(mq::pdf::PdfSink::memory(bytes), mq::Pt::from_points(300),
                                            mq::Pt::from_points(400), std::nullopt, {});
    ASSERT_TRUE(writer.ok());
    mq::canvas::Document record;
    record.page_size = {mq::Pt::from_milli(300000 + c.wider_milli), mq::Pt::from_points(400)};
    record.pages.push_back({{mq::canvas::cmd::DrawRect{mq::Pt::from_points(1), mq::Pt::from_points(1),
                                                       mq::Pt::from_points(5), mq::Pt::from_points(5)}}});
    auto program = std::make_shared<mqc::FlowProgram>();
    program->prototype = std::make_shared<const mq::canvas::Document>(std::move(record));
    mqc::FlowInstance instance;
    instance.program = program;
    instance.overrides.resize(1);
    mqc::FlowPageWriter state{writer.value(), std::make_shared<mq::pdf::PaintProgramCache>()};
    auto written = mqc::write_compiled_flow_record(state, 0, instance);
    if (c.error) {
      ASSERT_FALSE(written.ok()) << c.wider_milli;
      EXPECT_EQ(written.error().to_string(), c.error);
    } else {
      EXPECT_TRUE(written.ok()) << c.wider_milli;
    }
  }
}

TEST(ReflowBatch, RefusedRecordAndCancellation) {
  // The calling thread alone, and four workers (the calling thread one of
  // them, the records written by the threads that publish them).
  for (size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    mq::parallel::detail::Restore<size_t> budget(mq::parallel::detail::parallel_thread_budget(), threads);
    const auto doc = compile_reflow_doc(kDoc);
    Batch bad = records(40);
    bad.columns[0][3] = "<p data-miraloten-compiler-binding-root=\"0\">x</p>";
    bad.columns[0][35] = "<p data-miraloten-compiler-binding-root=\"0\">x</p>";
    expect_reserved_root_refused(run(doc, bad));

    auto token = std::make_shared<std::atomic<bool>>(true);
    auto before = run(doc, records(3), token);
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.error().to_string(), "operation cancelled");

    // Set while the batch runs (records of a structure each: laid out each).
    // Far more records than any machine lays out before the token is set, so
    // that the batch is still running then however fast it goes.
    constexpr size_t kSlow = 17'576;
    Batch slow = records(kSlow);
    for (size_t i = 0; i < kSlow; ++i)
      slow.columns[0][i] =
          std::string("<p>") + char('a' + i % 26) + char('a' + i / 26 % 26) + char('a' + i / 676 % 26) + "</p>";
    auto running = std::make_shared<std::atomic<bool>>(false);
    std::thread setter([running] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      running->store(true);
    });
    auto during = run(doc, slow, running);
    setter.join();
    ASSERT_FALSE(during.ok());
    EXPECT_EQ(during.error().to_string(), "operation cancelled");
  }
}

TEST(FlowProgram, KeysAndRunsOfBoundValues) {
  struct Case {
    const char* value;
    const char* key;
    std::vector<std::string> runs;
  };
  const std::vector<Case> cases = {
      {"Total: $1,234.50", "Total: $#|", {"Total: $1,234.50"}},
      {"Total: $99", "Total: $#|", {"Total: $99"}},
      {"<h2>Due 3 May</h2>", "<h2>Due # May</h2>|", {"Due 3 May"}},
      {"<td class=c2>7</td>", "<td class=c2>#</td>|", {"7"}},
      {"", "|", {}},
      {"a<!-- 5 --> b &amp; 6", "a<!-- 5 --> b &amp; #|", {"a", " b & 6"}},
      {"x <b", "x <b|", {"x "}},
      {"x <!-- open", "x <!-- open|", {"x "}},
      {"2 > 1", "# > #|", {"2 > 1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mqc::flow_structure_key(c.value), c.key) << c.value;
    EXPECT_EQ(mqc::flow_value_runs(c.value), c.runs) << c.value;
  }
  std::string key;
  mqc::append_flow_key_slot(key, 2, "body", 7);
  EXPECT_EQ(key, "2:4:body7:");
  mqc::append_flow_key_slot(key, 10, "r\u00e9", 1);
  EXPECT_EQ(key, "2:4:body7:10:3:r\u00e91:");
}

TEST(FlowProgram, IdenticalRecordsReuseOneLayoutAndWorkersCompileAKeyOnce) {
  const auto doc = compile_reflow_doc(kDoc);
  auto program = mqc::compiled_reflow_program(*doc);
  ASSERT_TRUE(program.ok());
  Batch same;
  same.columns = {std::vector<std::string>(8, "<p>same <b>body</b></p>"), std::vector<std::string>(8, "Ann")};
  const auto views = same.views();
  TempLog log;
  // Two workers miss the same key at once: one compiles, the other waits
  // and then takes the new variant.
  std::vector<mq::core::EngineResult<mqc::FlowInstance>> results(2, mq::err(mq::core::EngineError{}));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      mqc::WorkerDom dom = mqc::clone_compiled_dom(program.value()->dom);
      mqc::GlyphUseMap glyphs;
      results[t] = mqc::compile_flow_program(*program.value(), t, dom, glyphs, views, log.log);
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(results[0].ok() && results[1].ok());
  EXPECT_EQ(results[0].value().program, results[1].value().program);
  EXPECT_NE(results[0].value().cache_hit, results[1].value().cache_hit);
  const std::string text = log.text();
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\"cache_miss\":1"), 1u) << text;
  EXPECT_EQ(count("\"cache_hit\":1"), 1u) << text;

  // Records whose texts fit the lines of the layout reuse it, patched.
  Batch names = records(6);
  for (auto& body : names.columns[0]) body = "<p>same <b>body</b></p>";
  const auto name_views = names.views();
  mqc::WorkerDom dom = mqc::clone_compiled_dom(program.value()->dom);
  mqc::GlyphUseMap glyphs;
  for (uint64_t r = 0; r < 6; ++r) {
    auto instance = mqc::compile_flow_program(*program.value(), r, dom, glyphs, name_views, nullptr);
    ASSERT_TRUE(instance.ok());
    EXPECT_TRUE(instance.value().cache_hit);
    ASSERT_EQ(instance.value().overrides.size(), 1u);
    ASSERT_FALSE(instance.value().overrides[0].empty());
    EXPECT_EQ(instance.value().overrides[0][0].text, "Hello N" + std::to_string(r));
  }
  // A value drawn otherwise than it stands (white space collapsed) is
  // never patched: each new value adds a variant, and the variants of a
  // key stay capped however many records never reuse one.
  Batch differ = records(40);
  for (size_t i = 0; i < 40; ++i) differ.columns[0][i] = "<p>same  body " + std::to_string(i) + "</p>";
  const auto differ_views = differ.views();
  for (uint64_t r = 0; r < 40; ++r) {
    auto instance = mqc::compile_flow_program(*program.value(), r, dom, glyphs, differ_views, nullptr);
    ASSERT_TRUE(instance.ok());
    EXPECT_FALSE(instance.value().cache_hit);
  }
  const mqc::FlowCaches& caches = *program.value()->flow_caches;
  ASSERT_EQ(caches.program_slots.size(), 2u);
  size_t largest = 0;
  for (const auto& [key, slot] : caches.program_slots) largest = std::max(largest, slot->programs.size());
  EXPECT_EQ(largest, mqc::kMaxFlowVariants);
  // Records of a new structure each (letters, not digits): a key each, and
  // the layouts kept in all stay capped.
  Batch shapes = records(mqc::kMaxFlowCachedPrograms + 20);
  for (size_t i = 0; i < shapes.columns[0].size(); ++i)
    shapes.columns[0][i] = std::string("<p>") + char('a' + i % 26) + char('a' + i / 26 % 26) + "</p>";
  const auto shape_views = shapes.views();
  for (uint64_t r = 0; r < shapes.columns[0].size(); ++r)
    ASSERT_TRUE(mqc::compile_flow_program(*program.value(), r, dom, glyphs, shape_views, nullptr).ok());
  size_t kept = 0;
  for (const auto& [key, slot] : caches.program_slots) kept += slot->programs.size();
  EXPECT_EQ(kept, mqc::kMaxFlowCachedPrograms);
  EXPECT_GT(caches.program_slots.size(), mqc::kMaxFlowCachedPrograms);

  // The same batch written through the cache gives the bytes of a fresh
  // compiled document, whose records are all laid out anew.
  auto again = run(doc, differ);
  auto fresh = run(compile_reflow_doc(kDoc), differ);
  ASSERT_TRUE(again.ok() && fresh.ok());
  EXPECT_EQ(again.value(), fresh.value());
}
