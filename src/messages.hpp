// Every fixed text the native side gives: command errors, console lines,
// shell refusals. Patterns use fmt's "{}" placeholders; fill them with
// vantorel::msg::fill(). Nothing else in the code spells one of these texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vantorel::msg {

// Formats at run time, since fmt::runtime turns off fmt's compile-time check of the pattern. A
// pattern with more {} than arguments throws fmt::format_error when filled, and extra arguments
// are ignored. A literal brace in any pattern here would have to be written doubled.
template <class... Args>
std::string fill(std::string_view pattern, Args&&... args) {
  return fmt::format(fmt::runtime(pattern), std::forward<Args>(args)...);
}

// ---- Record reading (the JSON boundary) ----
inline constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
// Like kInvalidType, this takes the found description first and the expected one second. For
// example, fill(kInvalidType, fill(kFoundInteger, 5), kExpectString) gives "invalid type: integer
// `5`, expected a string".
inline constexpr std::string_view kInvalidValue = "invalid value: {}, expected {}";
// The pattern supplies the backticks itself, so the caller passes the bare field name.
inline constexpr std::string_view kMissingField = "missing field `{}`";
// Takes a count and then an expectation. kStructWithElements can supply the expectation:
// fill(kStructWithElements, kStructCompressOptions, 3) gives "struct CompressOptions with 3
// elements".
inline constexpr std::string_view kInvalidLength = "invalid length {}, expected {}";
// Has no placeholder, so filling it returns the text unchanged.
inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kStructWithElements = "{} with {} elements";
// Descriptions of an expected type.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
// The integer expectations are bare type names with no article, unlike "a string", so the result
// reads "expected u8".
inline constexpr std::string_view kExpectU8 = "u8";
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectI32 = "i32";
inline constexpr std::string_view kExpectSequence = "a sequence";
// Struct names fill the first placeholder of kStructWithElements.
inline constexpr std::string_view kStructCompressOptions = "struct CompressOptions";
inline constexpr std::string_view kStructBatchCompressItem = "struct BatchCompressItem";
inline constexpr std::string_view kStructWatermarkOptions = "struct WatermarkOptions";
// Descriptions of a value found.
inline constexpr std::string_view kFoundNull = "null";
// fmt writes a bool as a word, so fill(kFoundBool, true) gives "boolean `true`".
inline constexpr std::string_view kFoundBool = "boolean `{}`";
inline constexpr std::string_view kFoundInteger = "integer `{}`";
inline constexpr std::string_view kFoundFloat = "floating point `{}`";
// Unlike its neighbours, this pattern adds no backticks, so the value appears exactly as the
// caller passes it, quotes included.
inline constexpr std::string_view kFoundString = "string {}";
// The sequence, map and byte-array descriptions have no placeholder and are used as they stand.
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundBytes = "byte array";

// ---- Command handler and shell ----
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
// The literal continues on the next line. It takes the command first, then the key.
inline constexpr std::string_view kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
// Takes the command, then the missing key, in the same order as kBytesPayload.
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
inline constexpr std::string_view kCommandNotFound = "Command {} not found";
// Arguments nested deeper than the bridge takes (command name, the bound).
inline constexpr std::string_view kArgsTooDeep =
    "invalid args for command `{}`: arrays and objects nested deeper than {} levels";
// Each shell refusal takes one value: the command, path or URL refused.
inline constexpr std::string_view kNotAllowedByAcl = "Command {} not allowed by ACL";
inline constexpr std::string_view kForbiddenPath = "forbidden path: {}";
inline constexpr std::string_view kUrlNotAllowed = "Not allowed to open url {}";
// A command that ended in an unexpected failure instead of its own result.
inline constexpr std::string_view kOutOfMemory = "内存不足";
// Takes the text of the unexpected failure. kOutOfMemory above has no placeholder.
inline constexpr std::string_view kInternalError = "内部错误: {}";
// The shell's plugins (dialog, file system, opener).
inline constexpr std::string_view kStructOpenDialogOptions = "struct OpenDialogOptions";
inline constexpr std::string_view kStructDialogFilter = "struct DialogFilter";
// Takes the path, then the cause. kFsReadFailed and kFsReadDirFailed use the same order.
inline constexpr std::string_view kFsOpenFailed = "failed to open file at path: {} with error: {}";
// The cause is fixed inside the text, so only the path is passed.
inline constexpr std::string_view kFsNotAFile = "failed to read file at path: {} with error: not a regular file";
inline constexpr std::string_view kFsReadFailed = "failed to read file at path: {} with error: {}";
inline constexpr std::string_view kFsReadDirFailed = "failed to read directory at path: {} with error: {}";
inline constexpr std::string_view kRevealFailed = "failed to reveal {} in the file manager: {}";
// Has no placeholder; it stands alone, unlike kRevealFailed, which takes the path and then the
// cause.
inline constexpr std::string_view kRevealNothing = "no path to reveal";
inline constexpr std::string_view kOpenUrlFailed = "failed to open url {}: {}";

// ---- Output folders and names ----
inline constexpr std::string_view kDefaultFolderName = "Compressed";
// A relative path with a forward slash and no placeholder.
inline constexpr std::string_view kFallbackFolder = "vantorel/output";
inline constexpr std::string_view kCreateTempFolderFailed = "无法创建临时输出目录: {}";
// Causes after kCreateTempFolderFailed: a folder of the fallback folder's
// path that another user could have put there (its path).
inline constexpr std::string_view kFolderIsLink = "{} is a symbolic link";
// Like kFolderIsLink, takes only the folder's path.
inline constexpr std::string_view kFolderOfAnotherUser = "{} belongs to another user";
inline constexpr std::string_view kCreateFolderFailed = "无法创建输出目录: {}";
inline constexpr std::string_view kFolderFallbackWarning = "警告: 无法创建输出目录 '{}': {}，将使用临时目录";
// Five values: the first four are joined by underscores with a literal Q before the third, and the
// fifth follows a dot.
inline constexpr std::string_view kCompressedName = "{}_{}_Q{}_{}.{}";
inline constexpr std::string_view kWatermarkedName = "{}_watermarked_{}.{}";
// Holds strftime-style % conversions, not fmt placeholders, so fill would leave it unchanged. Its
// output is 15 characters: 8 digits, an underscore, then 6 digits.
inline constexpr std::string_view kTimestampFormat = "%Y%m%d_%H%M%S";
inline constexpr std::string_view kStemFallback = "output";
// fill(kSizeTagBoth, 800, 600) gives "800x600", fill(kSizeTagWidth, 800) gives "w800", and
// kSizeTagHeight gives "h600" the same way.
inline constexpr std::string_view kSizeTagBoth = "{}x{}";
inline constexpr std::string_view kSizeTagWidth = "w{}";
inline constexpr std::string_view kSizeTagHeight = "h{}";
inline constexpr std::string_view kSizeTagOriginal = "original";

// ---- Single-image compression ----
inline constexpr std::string_view kSavedTo = "已保存到: {}";
// Each lead text here takes one value (a path or a cause), except kResizedImageFailed, which has
// none.
inline constexpr std::string_view kReadFileFailed = "无法读取文件: {}";
inline constexpr std::string_view kOpenImageFailed = "无法打开图片: {}";
inline constexpr std::string_view kResizeSourceFailed = "创建源图像失败: {}";
inline constexpr std::string_view kResizeFailed = "调整尺寸失败: {}";
inline constexpr std::string_view kResizedImageFailed = "无法创建调整后的图像";
inline constexpr std::string_view kJpegCompressFailed = "JPEG 压缩失败: {}";
inline constexpr std::string_view kWriteJpegFailed = "无法写入 JPEG 文件: {}";
inline constexpr std::string_view kWebpEncodeFailed = "WebP 编码失败: {}";
inline constexpr std::string_view kWriteWebpFailed = "无法写入 WebP 文件: {}";
inline constexpr std::string_view kCreateOutputFailed = "无法创建输出文件: {}";
inline constexpr std::string_view kEncodeFailed = "编码失败: {}";
inline constexpr std::string_view kReadOutputFailed = "无法读取输出文件: {}";
// Causes given by the encoders themselves (after the lead texts above).
inline constexpr std::string_view kJpegQualityRange = "quality {} is outside 1 to 100";
// Takes the width, then the height, as kPngBadSize does.
inline constexpr std::string_view kJpegTooLarge = "an image of {}x{} pixels is too large";
inline constexpr std::string_view kWebpBadQuality = "invalid configuration: quality {} is outside 0 to 100";
inline constexpr std::string_view kWebpVersionMismatch = "library version mismatch";
inline constexpr std::string_view kPngFloatSamples = "PNG cannot store 32-bit float samples";
inline constexpr std::string_view kPngBadSize = "PNG cannot store an image of {}x{} pixels";
inline constexpr std::string_view kPngWriterUnavailable = "cannot create the PNG writer";
inline constexpr std::string_view kPngFilterNeedsZlib = "adaptive row filters need the zlib writer";
// Takes the target width, the target height and then the byte limit.
inline constexpr std::string_view kResizeTargetOverLimit = "a target of {}x{} pixels needs more than {} bytes";

// ---- Pixel memory (causes inside the texts above and below) ----
inline constexpr std::string_view kAllocateFailed = "cannot allocate {} bytes";
// Takes the width, then the height, like the other size texts.
inline constexpr std::string_view kImageSizeOverflow = "image of {}x{} is too large";

// ---- Resizer (the causes inside the resize texts above) ----
inline constexpr std::string_view kResizeSourceEmpty = "the source image is empty ({}x{})";
// The resizer causes take the width and height of the source or destination, and sometimes a
// stride.
inline constexpr std::string_view kResizeSourceNoData = "the source image has no pixel data";
inline constexpr std::string_view kResizeSourceType = "the source image has an unknown pixel type ({})";
inline constexpr std::string_view kResizeSourceStride = "the source row stride {} is shorter than a row of {} bytes";
inline constexpr std::string_view kResizeSourceTooLarge =
    "the source image of {}x{} with row stride {} does not fit in memory";
inline constexpr std::string_view kResizeTargetNoData = "the destination image has no pixel data";
inline constexpr std::string_view kResizeTargetStride =
    "the destination row stride {} is shorter than a row of {} bytes";
inline constexpr std::string_view kResizeTargetTooLarge =
    "the destination image of {}x{} with row stride {} does not fit in memory";
// Four numbers: the source width and height, then the target width and height.
inline constexpr std::string_view kResizeOutOfMemory = "cannot allocate the resize buffers for {}x{} -> {}x{}";

// ---- Decoding: the cause that follows kOpenImageFailed ----
inline constexpr std::string_view kUnsupportedFormat = "unsupported image format: {}";
// Begins with the same text as kUnsupportedFormat but takes no value.
inline constexpr std::string_view kNoExtension = "unsupported image format: the file name has no extension";
inline constexpr std::string_view kNotRegularFile = "not a regular file";
// Takes the bytes read so far, then the size the file had.
inline constexpr std::string_view kFileShrank = "the file ended after {} of its {} bytes while it was read";
// The 512 MiB limit is part of the text, not a placeholder, so a change to the limit must also
// change this text.
inline constexpr std::string_view kImageTooLarge = "image of {}x{} pixels exceeds the 512 MiB memory limit";
inline constexpr std::string_view kImageEmpty = "{} image has no pixels";
// These take a kFormat name. For example, fill(kTruncatedData, kFormatPng) gives "truncated PNG
// data".
inline constexpr std::string_view kTruncatedData = "truncated {} data";
inline constexpr std::string_view kInvalidHeader = "invalid {} header";
// Like the memory limit above, the count of 500 scans is fixed text.
inline constexpr std::string_view kJpegTooManyScans = "Progressive JPEG image has more than 500 scans";
inline constexpr std::string_view kInvalidData = "invalid {} data";
// Takes a format name and then a description. fill(kUnsupportedPixelFormat, kFormatPnm,
// fill(kPnmDepth, 5)) gives "unsupported PNM pixel format: DEPTH 5".
inline constexpr std::string_view kUnsupportedPixelFormat = "unsupported {} pixel format: {}";
inline constexpr std::string_view kUnsupportedFeature = "unsupported {} feature";
inline constexpr std::string_view kNoImageInFile = "{} file holds no image";
inline constexpr std::string_view kDecodeOutOfMemory = "out of memory";
inline constexpr std::string_view kDecodeUnexpected = "the decoder failed unexpectedly";
// The pixel formats named inside kUnsupportedPixelFormat.
inline constexpr std::string_view kDdsPixelFormat = "flags {:#x}, {} bits";
inline constexpr std::string_view kIcoPixelFormat = "{} bits per pixel, compression {}";
inline constexpr std::string_view kPnmDepth = "DEPTH {}";
// Format names inside the causes above.
inline constexpr std::string_view kFormatJpeg = "JPEG";
inline constexpr std::string_view kFormatPng = "PNG";
inline constexpr std::string_view kFormatGif = "GIF";
inline constexpr std::string_view kFormatWebp = "WebP";
inline constexpr std::string_view kFormatTiff = "TIFF";
inline constexpr std::string_view kFormatTga = "TGA";
inline constexpr std::string_view kFormatBmp = "BMP";
inline constexpr std::string_view kFormatHdr = "Radiance HDR";
inline constexpr std::string_view kFormatExr = "OpenEXR";
inline constexpr std::string_view kFormatQoi = "QOI";
inline constexpr std::string_view kFormatPnm = "PNM";
inline constexpr std::string_view kFormatIco = "ICO";
inline constexpr std::string_view kFormatDds = "DDS";
// Written in lower case, unlike the other format names.
inline constexpr std::string_view kFormatFarbfeld = "farbfeld";

// ---- Batch ----
inline constexpr std::string_view kBatchStart = "开始批量压缩 {} 个文件";
// Each batch line takes one value, except kBatchDone, which takes two counts, and kItemSucceeded,
// which takes none.
inline constexpr std::string_view kBatchUsingFolder = "[DEBUG] 使用输出路径: {}";
inline constexpr std::string_view kBatchFinalPath = "[DEBUG] 最终输出路径: {}";
inline constexpr std::string_view kOutputExists = "输出文件已存在: {}";
inline constexpr std::string_view kBatchDone = "批量压缩完成: 成功 {}, 失败 {}";
inline constexpr std::string_view kItemSucceeded = "压缩成功";

// ---- Watermarks ----
inline constexpr std::string_view kLoadFontFailed = "无法加载字体: {}";
// An English cause that fills the placeholder of kLoadFontFailed.
inline constexpr std::string_view kFontNotScalable = "face has no scalable outlines";
// Has no placeholder.
inline constexpr std::string_view kWatermarkPathEmpty = "图片水印路径不能为空";
inline constexpr std::string_view kOpenWatermarkFailed = "无法打开水印图片: {}";
inline constexpr std::string_view kWatermarkSourceFailed = "创建水印源图像失败: {}";
inline constexpr std::string_view kWatermarkResizeFailed = "调整水印尺寸失败: {}";
inline constexpr std::string_view kWatermarkAdded = "水印已添加: {}";
// Limits of the overlays: text size, canvas and resized overlay.
inline constexpr std::string_view kWatermarkTextSizeTooLarge = "水印文字过大: 字号 {} 超过上限 {}";
// Three values: width, height, and the limit in MiB. kMaxWatermarkOverlayBytes is 256 << 20 bytes,
// which is 256 MiB.
inline constexpr std::string_view kWatermarkOverlayTooLarge = "水印过大: {} × {} 像素超过 {} MiB 的上限";
// Takes a cause such as the text of kAllocateFailed.
inline constexpr std::string_view kWatermarkOutOfMemory = "无法为水印分配内存: {}";

// ---- Start-up ----
inline constexpr std::string_view kContextThreadName = "builds the generated app context";
// "8MiB" is fixed text. It matches kContextStackSize in app.cpp, which fills this text with
// strerror of the failing call.
inline constexpr std::string_view kThreadCreateFailed = "unable to create thread with 8MiB stack: {}";
inline constexpr std::string_view kContextFailed = "the generated application context failed during creation";
// Why it failed, on the line before kContextFailed.
inline constexpr std::string_view kContextFailedCause = "vantorel: {}";
// Test builds only: the failure VANTOREL_TEST_FAIL_START=context asks for.
inline constexpr std::string_view kTestHookContextFailure = "context build failure requested by the test hook";
// Takes the error that the shell's run returned.
inline constexpr std::string_view kRunFailed = "error while running the vantorel application: {}";
// Why the window could not be shown (inside kRunFailed).
inline constexpr std::string_view kShellNoWindow = "the configuration has no window";
// These causes have no placeholder and can stand as the value inside kRunFailed.
inline constexpr std::string_view kShellNoPageAssets = "the context has no page assets";
inline constexpr std::string_view kGtkInitFailed = "failed to initialize GTK: cannot open the display";
inline constexpr std::string_view kWebContextFailed = "failed to create the web context";
inline constexpr std::string_view kWebViewFailed = "failed to create the web view";
inline constexpr std::string_view kWindowFailed = "failed to create the window";
// A background job of the shell threw (its exception's text); a GLib warning.
inline constexpr std::string_view kBackgroundJobFailed = "vantorel: background job failed: {}";
// The web process that showed the page ended (the reason); the page is loaded
// again at once, or after the given seconds when it fell over again too soon.
inline constexpr std::string_view kWebProcessGoneReload =
    "vantorel: the page's web process ended ({}); reloading the page";
// Takes the reason, then the wait in seconds.
inline constexpr std::string_view kWebProcessGoneReloadLater =
    "vantorel: the page's web process ended ({}); reloading the page in {} s";
// The reload that waited is due.
inline constexpr std::string_view kReloadingPage = "vantorel: reloading the page";
// Shown in the window in place of the page while the page waits to be loaded again.
inline constexpr std::string_view kPageDownNotice = "页面已停止响应，稍后将自动重新加载";
// The reason texts that fill the first placeholder of the two kWebProcessGone texts.
inline constexpr std::string_view kWebProcessCrashed = "crashed";
inline constexpr std::string_view kWebProcessOutOfMemory = "exceeded its memory limit";
inline constexpr std::string_view kWebProcessTerminated = "terminated";

// ---- Application context (why the compiled context cannot be built) ----
inline constexpr std::string_view kContextDevServer = "development server: {}";
// Each of these takes the cause found in that part of the context.
inline constexpr std::string_view kContextVersion = "version: {}";
inline constexpr std::string_view kContextAccessTable = "access table: {}";
// The text places the version between double quotes.
inline constexpr std::string_view kInvalidSemver = "invalid semantic version \"{}\"";
inline constexpr std::string_view kInvalidUrl = "invalid URL \"{}\": {}";
// Reasons inside kInvalidUrl.
inline constexpr std::string_view kUrlControlCharacter = "whitespace or control character";
// These reasons fill the second placeholder of kInvalidUrl.
inline constexpr std::string_view kUrlMissingScheme = "missing scheme";
inline constexpr std::string_view kUrlInvalidScheme = "invalid scheme";
inline constexpr std::string_view kUrlUnclosedIpv6 = "unclosed IPv6 address";
inline constexpr std::string_view kUrlInvalidHost = "invalid host";
inline constexpr std::string_view kUrlInvalidPort = "invalid port";
inline constexpr std::string_view kUrlMissingHost = "missing host";
// Each glob error places the pattern between double quotes.
inline constexpr std::string_view kGlobDanglingEscape = "invalid glob pattern \"{}\": dangling escape";
inline constexpr std::string_view kGlobReversedRange = "invalid glob pattern \"{}\": reversed range";
inline constexpr std::string_view kGlobUnclosedClass = "invalid glob pattern \"{}\": unclosed class";
// Takes the capability, then the permission.
inline constexpr std::string_view kUnqualifiedPermission = "capability {} names unqualified permission {}";
// Like kUnknownPermission, takes two parts that the pattern joins with a colon.
inline constexpr std::string_view kPermissionsTooDeep = "permission groups nest too deep at {}:{}";
inline constexpr std::string_view kUnknownCatalogue = "unknown permission catalogue {}";
inline constexpr std::string_view kUnknownPermission = "unknown permission {}:{}";

// ---- Automation (a test driver's drops on the window) ----
inline constexpr std::string_view kDropSocketFailed = "cannot listen for drops on {}: {}";
// The drop socket's replies: "ok", or "error: " followed by a cause.
inline constexpr std::string_view kDropTaken = "ok";
inline constexpr std::string_view kDropRefused = "error: {}";
inline constexpr std::string_view kDropNotAnObject = "not a JSON object";
inline constexpr std::string_view kAutomationNoRequest =
    "neither a text `drop`, a text `listeners`, a `notice` question, a `reload` \"now\" nor a `file_dialog` question";
// Answers of the requests that only a test build takes.
inline constexpr std::string_view kAutomationTestBuildOnly = "only a test build answers this request";
// Has no placeholder. kDropBadPosition takes a field name and shows it in backticks.
inline constexpr std::string_view kNoReloadWaiting = "no reload of the page is waiting";
inline constexpr std::string_view kDropBadPosition = "`{}` is not a number";

// ---- Developer tools ----
inline constexpr std::string_view kCmdUsage =
    "usage: vantorel-cmd NAME JSON-ARGS\n"
    "       vantorel-cmd NAME -        (the JSON arguments from standard input)\n"
    "Runs one command through the command handler and prints its reply (exit 0)\n"
    "or its error text (exit 1); exit 2 when the command is not handled, 3 on a\n"
    "usage error or arguments that are not JSON.\n";
// Takes the parser's error text. kCmdFailed takes a command's error text.
inline constexpr std::string_view kCmdBadJson = "vantorel-cmd: the arguments are not JSON: {}";
inline constexpr std::string_view kCmdFailed = "vantorel-cmd: {}";

}  // namespace vantorel::msg
