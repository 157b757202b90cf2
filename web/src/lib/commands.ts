// The program's own native commands, one typed function each, with the
// records that cross the bridge. Keys keep the native names and order: the
// arguments are written as JSON in the order built here. Each call resolves
// with the command's reply record, or rejects with the command's error text.
// Plugin commands (dialog, file system, opener, events) live in ./ipc.

import { invoke } from "./ipc";

/**
 * The compression options of one call. An absent width or height (left out of
 * the JSON) and null both mean no size. `format` "jpg"/"jpeg", "png" or "webp";
 * any other text (the page's "original") follows the input's extension.
 * `resize_algorithm` "bilinear", any other text a Lanczos3 filter.
 */
export interface CompressOptions {
  quality: number;
  width?: number | null;
  height?: number | null;
  keep_ratio: boolean;
  format: string;
  suffix: string;
  overwrite: boolean;
  resize_algorithm: string;
}

/** One batch entry: the image file and its output folder ("" selects the default). */
export interface BatchCompressItem {
  inputPath: string;
  outputPath: string;
}

/** The outcome of one compression; sizes in bytes of the input and the written file. */
export interface CompressResult {
  success: boolean;
  message: string;
  original_size: number;
  compressed_size: number;
  output_path: string;
}

/** The outcome of a batch: one result per item, in item order. */
export interface BatchCompressResult {
  success: boolean;
  results: CompressResult[];
  message: string;
}

/** The watermark options of one call; every key is required. */
export interface WatermarkOptions {
  watermark_type: string;
  text_content: string;
  text_font: string;
  text_size: number;
  /** A number sign and six hexadecimal digits. */
  text_color: string;
  text_opacity: number;
  image_path: string;
  /** Percent. */
  image_scale: number;
  image_opacity: number;
  /** One of the nine grid names, "topLeft" to "bottomRight". */
  position: string;
  rotation: number;
  margin: number;
}

/** The outcome of one watermark run. */
export interface WatermarkResult {
  success: boolean;
  message: string;
  output_path: string;
}

/** The reply of get_image_info; width and height are null for a file that does not decode. */
export interface ImageInfoReply {
  height: number | null;
  path: string;
  size: number;
  width: number | null;
}

/** Compresses one image into the folder outputPath ("" selects the default). */
export function compressImage(
  inputPath: string,
  outputPath: string,
  options: CompressOptions,
): Promise<CompressResult> {
  return invoke<CompressResult>("compress_image", { inputPath, outputPath, options });
}

/** Compresses every item with the same options; a failed item is a failed result, not an error. */
export function batchCompressImages(
  items: BatchCompressItem[],
  options: CompressOptions,
): Promise<BatchCompressResult> {
  return invoke<BatchCompressResult>("batch_compress_images", { items, options });
}

/** Stamps a watermark onto one image. */
export function addWatermark(
  inputPath: string,
  outputPath: string,
  options: WatermarkOptions,
): Promise<WatermarkResult> {
  return invoke<WatermarkResult>("add_watermark", { inputPath, outputPath, options });
}

/** Compresses one image, then stamps the compressed file. */
export function compressWithWatermark(
  inputPath: string,
  outputPath: string,
  compressOptions: CompressOptions,
  watermarkOptions: WatermarkOptions,
): Promise<CompressResult> {
  return invoke<CompressResult>("compress_with_watermark", {
    inputPath,
    outputPath,
    compressOptions,
    watermarkOptions,
  });
}

/** The resolved output folder, created if missing ("" gives the default folder). */
export function getOutputPath(outputPath: string): Promise<string> {
  return invoke<string>("get_output_path", { outputPath });
}

/** The size and, when the file decodes, the pixel dimensions of one image. */
export function getImageInfo(path: string): Promise<ImageInfoReply> {
  return invoke<ImageInfoReply>("get_image_info", { path });
}
