#include "engine/batch.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

#include "engine/compress.hpp"
#include "engine/console.hpp"
#include "engine/failure_text.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

CompressResult failed(std::string message) {
  CompressResult result;
  result.message = std::move(message);
  return result;
}

// One item, never throwing: every failure becomes a failed result.
CompressResult run_item(const BatchCompressItem& item, const CompressOptions& options, OutputClaims& claims) noexcept {
  try {
    auto result = compress_image_sync(item.input_path, item.output_path, options, claims);
    if (result) return std::move(*result);
    return failed(std::move(result.error()));
  } catch (const std::exception& e) {
    return failed(failure_text(e));
  } catch (...) {
    return failed(unknown_failure_text());
  }
}

}  // namespace

std::expected<CompressResult, std::string> compress_image_sync(const std::string& input_path,
                                                               const std::string& output_folder,
                                                               const CompressOptions& options) {
  OutputClaims claims;
  return compress_image_sync(input_path, output_folder, options, claims);
}

std::expected<CompressResult, std::string> compress_image_sync(const std::string& input_path,
                                                               const std::string& output_folder,
                                                               const CompressOptions& options, OutputClaims& claims) {
  return compress_to_output(input_path, output_folder, options, kBatchItem, &claims);
}

BatchCompressResult batch_compress_images(const std::vector<BatchCompressItem>& items, const CompressOptions& options) {
  write_stdout_line(msg::fill(msg::kBatchStart, items.size()));

  BatchCompressResult batch;
  batch.results.resize(items.size());
  const std::size_t count = items.size();
  // Which items have their result; read only after the pool is done.
  const auto done = std::make_unique<std::atomic<bool>[]>(count);

  // Largest files first, each pool thread taking the next one as it comes
  // free: a large photo started last would keep one thread busy while the
  // others idle. The calling thread works along and returns when every item
  // is done.
  std::vector<std::size_t> order(count);
  {
    std::vector<std::uint64_t> sizes(count);
    for (std::size_t i = 0; i < count; ++i) {
      order[i] = i;
      sizes[i] = file_length(items[i].input_path).value_or(0);
    }
    std::ranges::stable_sort(order, std::ranges::greater{}, [&](std::size_t i) { return sizes[i]; });
  }
  OutputClaims claims;  // the files this batch's items have written
  std::atomic<std::size_t> next{0};
  const auto workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  try {
    tbb::parallel_for(
        std::size_t{0}, std::min(count, workers),
        [&](std::size_t) {
          for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            const std::size_t i = order[k];
            batch.results[i] = run_item(items[i], options, claims);
            done[i].store(true, std::memory_order_relaxed);
          }
        },
        tbb::simple_partitioner());
  } catch (...) {
    // The pool itself failed (it could not start its threads, say): the
    // items it did not reach run here, one after the other.
    for (std::size_t i = 0; i < count; ++i) {
      if (!done[i].load(std::memory_order_relaxed)) batch.results[i] = run_item(items[i], options, claims);
    }
  }

  const auto succeeded =
      static_cast<std::size_t>(std::ranges::count_if(batch.results, [](const CompressResult& r) { return r.success; }));
  batch.success = succeeded == count;
  batch.message = msg::fill(msg::kBatchDone, succeeded, count - succeeded);
  return batch;
}

}  // namespace vantorel
