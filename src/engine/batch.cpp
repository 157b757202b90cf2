#include "engine/batch.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>

#include "common/ascii.hpp"
#include "engine/compress.hpp"
#include "engine/console.hpp"
#include "engine/encode.hpp"
#include "engine/failure_text.hpp"
#include "engine/output_paths.hpp"
#include "engine/utf8.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// The batch's target size: a lone width or height keeps the other side (or
// follows the ratio with keep_ratio), and keep_ratio never enlarges.
ImageSize batch_target_size(ImageSize decoded, const CompressOptions& options) {
  if (!options.width && !options.height) return decoded;
  const std::uint32_t tw = options.width.value_or(decoded.width);
  const std::uint32_t th = options.height.value_or(decoded.height);
  if (!options.keep_ratio) return {tw, th};
  const auto ow = static_cast<float>(decoded.width);
  const auto oh = static_cast<float>(decoded.height);
  const float r = fit_ratio(static_cast<float>(tw) / ow, static_cast<float>(th) / oh);
  if (r >= 1.0f) return decoded;
  return {scaled_side(ow, r), scaled_side(oh, r)};
}

// The extension the batch's format rule compares: lower-cased, or "jpg"
// when the input has none or it is not UTF-8. Only "png" and "webp" select
// anything, and no character outside ASCII lower-cases to an ASCII letter
// other than the Kelvin sign's "k", so lower-casing ASCII alone decides
// exactly as full Unicode lower-casing would.
std::string batch_extension(const fs::path& input) {
  std::string ext = extension_text(input);
  if (ext.empty() || !is_valid_utf8(ext)) return "jpg";
  return ascii_lowercase(ext);
}

CompressResult failed(std::string message) {
  CompressResult result;
  result.message = std::move(message);
  return result;
}

// One item, never throwing: every failure becomes a failed result.
CompressResult run_item(const BatchCompressItem& item, const CompressOptions& options,
                        OutputClaims& claims) noexcept {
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
                                                               const CompressOptions& options,
                                                               OutputClaims& claims) {
  const fs::path input(input_path);

  // Decode, then resize when the batch's size rule asks for another size.
  // The decoded image is handed over to the resize, so it is released as
  // soon as the smaller one exists.
  auto decoded = open_image(input);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const ImageSize target = batch_target_size({decoded->width, decoded->height}, options);
  auto image = resize_to(std::move(*decoded), target, filter_from_name(options.resize_algorithm));
  if (!image) return std::unexpected(std::move(image.error()));

  const OutputFormat format = output_format_for(options.format, batch_extension(input));
  const std::string name = compressed_file_name(file_stem(input), timestamp_now(), options.quality,
                                                size_tag(options.width, options.height), extension_of(format));

  const fs::path folder = batch_item_folder(output_folder);
  write_stdout_line(msg::fill(msg::kBatchUsingFolder, quoted_text(folder.native())));
  if (auto created = create_batch_item_folder(folder); !created) return std::unexpected(std::move(created.error()));

  const fs::path output = join_output(folder.native(), name);
  const std::string output_text = path_to_text(output);
  write_stdout_line(msg::fill(msg::kBatchFinalPath, output_text));

  // Items of one batch that meet at one file (same name, same folder however
  // spelled): the first to publish wins, the others fail as for a file that
  // was there before, with or without `overwrite`. The early check saves
  // their encode; the publish decides, atomically with giving the file its
  // name, for items that meet there meanwhile.
  if (options.overwrite ? claims.holds(output) : file_length(output).has_value()) {
    return std::unexpected(msg::fill(msg::kOutputExists, output_text));
  }

  const std::uint64_t original_size = file_length(input).value_or(0);
  const Publish publish = (options.overwrite ? Publish::Replace : Publish::NoReplace).claimed_in(claims);
  if (auto written = encode_to_file(*image, format, options.quality, output, publish); !written) {
    return std::unexpected(std::move(written.error()));
  }

  CompressResult result;
  result.success = true;
  result.message = msg::kItemSucceeded;
  result.original_size = original_size;
  result.compressed_size = file_length(output).value_or(0);
  result.output_path = output_text;
  return result;
}

BatchCompressResult batch_compress_images(const std::vector<BatchCompressItem>& items,
                                          const CompressOptions& options) {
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
