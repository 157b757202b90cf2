#pragma once

#include <expected>
#include <string>
#include <vector>

#include "engine/file_write.hpp"
#include "engine/records.hpp"

namespace vantorel {

// One batch item: compress_to_output as a batch item (kBatchItem), with the
// batch's size, format, folder and overwrite rules. Error: the item's message
// text.
std::expected<CompressResult, std::string> compress_image_sync(const std::string& input_path,
                                                               const std::string& output_folder,
                                                               const CompressOptions& options);
// The same for an item of a batch whose items share `claims`: an item never
// writes to an output path (folder however spelled, and name) that another
// item of the batch wrote, also with `overwrite`; it fails as if the file had
// been there before.
std::expected<CompressResult, std::string> compress_image_sync(const std::string& input_path,
                                                               const std::string& output_folder,
                                                               const CompressOptions& options, OutputClaims& claims);

// batch_compress_images: every item through compress_image_sync on the
// process-wide pool, results in item order. Never fails.
BatchCompressResult batch_compress_images(const std::vector<BatchCompressItem>& items, const CompressOptions& options);

}  // namespace vantorel
