// Where the three ways of writing an image part. compress_image writes a
// single output, each item of batch_compress_images a batch item, add_watermark
// a watermark output (compress_with_watermark: a single output, then a
// watermark output of it). All three decode the input, size the image, choose
// the output format, name the file, resolve its folder, write it and reply;
// each field of OutputPolicy is one point where they differ, and the three
// policies at the end can be read side by side.
#pragma once

#include <string_view>

#include "messages.hpp"

namespace vantorel {

// How the requested `width` and `height` become the size written.
enum class SizeRule {
  // The decoded size; the options are not looked at.
  Decoded,
  // target_size: both sides given are taken as they are, or with keep_ratio
  // scaled together to fit, enlarging too; a lone side scales the other by
  // its ratio, whatever keep_ratio says.
  Proportional,
  // per_side_target_size: a side given replaces its side, a side not given
  // stays; with keep_ratio both scale together to fit inside them, never
  // enlarging.
  PerSide,
};

// How the input's extension is compared when the output format follows it
// (the `format` option names none of "jpg", "jpeg", "png", "webp").
enum class ExtensionCase {
  AsStored,    // "png" and "webp" exactly: photo.PNG becomes JPEG
  LowerCased,  // ASCII lower-cased first: photo.PNG stays PNG
};

// The output folder (output_paths.hpp). Each expands a leading "~/" from
// HOME; they differ in the default and in a folder that cannot be created.
enum class FolderRule {
  SingleOutput,     // single_output_folder: default ~/Compressed; warning, then the temporary fallback
  WatermarkOutput,  // watermark_output_folder: default the temporary fallback; the fallback, silently
  BatchItem,        // batch_item_folder: default ~/Compressed; the item fails, no fallback
};

// The output file's name (output_paths.hpp).
enum class NameTemplate {
  Compressed,   // compressed_file_name: "{stem}_{time}_Q{quality}_{size tag}.{ext}"
  Watermarked,  // watermarked_file_name: "{stem}_watermarked_{time}.{ext}"
};

// An output file of that name that exists already.
enum class ExistingOutput {
  Replace,                // replaced
  RefuseUnlessOverwrite,  // "输出文件已存在: {}" unless the `overwrite` option is set
};

// The input's and the output's length in bytes (`original_size`,
// `compressed_size`) when their metadata cannot be read.
enum class UnreadableSize {
  Fails,  // the call fails ("无法读取文件: {}", "无法读取输出文件: {}"); the input's is read first
  Zero,   // 0 is reported; the input's is read only once the output is known to be free
};

struct OutputPolicy {
  SizeRule size;                     // the size written
  ExtensionCase extension;           // the extension the output format may follow
  FolderRule folder;                 // the output folder, its default and its failure
  NameTemplate name;                 // the output file's name
  ExistingOutput existing;           // an output file that is there already
  UnreadableSize unreadable_size;    // input and output lengths that cannot be read
  std::string_view success_message;  // the reply's message; "{}", where it has one, is the output path
  bool prints_paths;  // "[DEBUG] 使用输出路径: {}" and "[DEBUG] 最终输出路径: {}" on standard output
};

// compress_image (and the first half of compress_with_watermark).
inline constexpr OutputPolicy kSingleOutput{
    .size = SizeRule::Proportional,
    .extension = ExtensionCase::AsStored,
    .folder = FolderRule::SingleOutput,
    .name = NameTemplate::Compressed,
    .existing = ExistingOutput::Replace,
    .unreadable_size = UnreadableSize::Fails,
    .success_message = msg::kSavedTo,
    .prints_paths = false,
};

// add_watermark (and the second half of compress_with_watermark). Its options
// name no format: the input's extension alone chooses it. Its own reply
// carries no lengths; compress_with_watermark's reply reads the watermarked
// file's.
inline constexpr OutputPolicy kWatermarkOutput{
    .size = SizeRule::Decoded,
    .extension = ExtensionCase::AsStored,
    .folder = FolderRule::WatermarkOutput,
    .name = NameTemplate::Watermarked,
    .existing = ExistingOutput::Replace,
    .unreadable_size = UnreadableSize::Fails,
    .success_message = msg::kWatermarkAdded,
    .prints_paths = false,
};

// Each item of batch_compress_images (compress_image_sync).
inline constexpr OutputPolicy kBatchItem{
    .size = SizeRule::PerSide,
    .extension = ExtensionCase::LowerCased,
    .folder = FolderRule::BatchItem,
    .name = NameTemplate::Compressed,
    .existing = ExistingOutput::RefuseUnlessOverwrite,
    .unreadable_size = UnreadableSize::Zero,
    .success_message = msg::kItemSucceeded,
    .prints_paths = true,
};

}  // namespace vantorel
