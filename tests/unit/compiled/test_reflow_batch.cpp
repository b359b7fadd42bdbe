// The reflow batch: its workers and window, records written in order,
// a page size off by more than 0.01 pt, cancellation and a worker failure.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compiled/compiled_document.h"
#include "compiled/reflow_batch.h"
#include "engine/engine.h"
#include "parallel/parallel.h"
#include "pdf/writer/writer.h"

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

struct Batch {
  std::vector<std::vector<std::string>> columns;  // slot order: body, name
  std::vector<const std::vector<std::string>*> views() const {
    std::vector<const std::vector<std::string>*> out;
    for (const auto& c : columns) out.push_back(&c);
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
  const Batch batch = records(12);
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
  const std::string pdf(one.begin(), one.end());
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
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
    auto written = mqc::write_reflow_record(writer.value(), 0, std::move(record));
    if (c.error) {
      ASSERT_FALSE(written.ok()) << c.wider_milli;
      EXPECT_EQ(written.error().to_string(), c.error);
    } else {
      EXPECT_TRUE(written.ok()) << c.wider_milli;
    }
  }
}

TEST(ReflowBatch, RefusedRecordAndCancellation) {
  const auto doc = compile_reflow_doc(kDoc);
  Batch bad = records(5);
  bad.columns[0][3] = "<p data-miraloten-compiler-binding-root=\"0\">x</p>";
  auto refused = run(doc, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "invalid configuration: trusted HTML binding content must not use the reserved "
            "data-miraloten-compiler-binding-root attribute");

  auto token = std::make_shared<std::atomic<bool>>(true);
  auto before = run(doc, records(3), token);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().to_string(), "operation cancelled");

  // Set while the batch runs.
  auto running = std::make_shared<std::atomic<bool>>(false);
  std::thread setter([running] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running->store(true);
  });
  auto during = run(doc, records(400), running);
  setter.join();
  ASSERT_FALSE(during.ok());
  EXPECT_EQ(during.error().to_string(), "operation cancelled");
}
