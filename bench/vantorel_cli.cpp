// vantorel-cli: the batch driver for the peer benchmark (../shared/bench).
//
//   vantorel-cli --quality Q [--width W] [--height H] --format jpg|webp|png --out DIR FILE...
//
// Sends one batch_compress_images call with every FILE through the command
// handler, as the page's Start button does (output folder DIR, keep_ratio
// true, Lanczos3, no overwrite), waits for the reply and exits 0 only when
// every file succeeded. Failed items are listed on standard error. The
// engine's progress lines go to standard output as in the program.
#include <charconv>
#include <cstdio>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/handler.hpp"

namespace {

// Exit codes: 0 when every file succeeded, 1 for any failed item or runtime error, 2 for a bad
// command line.
constexpr int kAllSucceeded = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsage = 2;

constexpr std::string_view kUsageText =
    "usage: vantorel-cli --quality Q [--width W] [--height H] --format jpg|webp|png --out DIR FILE...\n";

struct Settings {
  unsigned quality = 0;
  std::optional<unsigned> width;
  std::optional<unsigned> height;
  std::string format;
  std::string out;
  std::vector<std::string> files;
};

// Accepts only a whole decimal number within max. Example: "80" gives 80, while "80x", "-1" or
// "300" with max 255 give nullopt.
std::optional<unsigned> number(std::string_view text, unsigned max) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// Every argument starting with "--" takes the next argument as its value; others are input files,
// and everything after a bare "--" is a file even if it starts with "--". An unknown option or a
// missing value gives nullopt, which main turns into the usage text.
std::optional<Settings> parse(int argc, char** argv) {
  Settings s;
  bool have_quality = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) s.files.emplace_back(argv[i]);
      break;
    }
    if (!arg.starts_with("--")) {
      s.files.emplace_back(arg);
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (arg == "--quality") {
      auto q = number(value, 255);
      if (!q) return std::nullopt;
      s.quality = *q;
      have_quality = true;
    } else if (arg == "--width" || arg == "--height") {
      auto n = number(value, 0xFFFFFFFFu);
      if (!n) return std::nullopt;
      (arg == "--width" ? s.width : s.height) = n;
    } else if (arg == "--format") {
      s.format = value;
    } else if (arg == "--out") {
      s.out = value;
    } else {
      return std::nullopt;
    }
  }
  // Quality, format and output folder are required; an empty file list is not rejected here.
  if (!have_quality || s.format.empty() || s.out.empty()) return std::nullopt;
  return s;
}

struct Reply {
  bool ok = false;
  std::string payload;
};

int run(const Settings& s) {
  using nlohmann::json;
  json items = json::array();
  // Every item gets the same output folder, DIR.
  for (const auto& file : s.files) items.push_back({{"inputPath", file}, {"outputPath", s.out}});
  // An absent width or height is sent as JSON null.
  const json options = {{"quality", s.quality},
                        {"width", s.width ? json(*s.width) : json(nullptr)},
                        {"height", s.height ? json(*s.height) : json(nullptr)},
                        {"keep_ratio", true},
                        {"format", s.format},
                        {"suffix", ""},
                        {"overwrite", false},
                        {"resize_algorithm", "lanczos3"}};

  // The future blocks the main thread until the reply handle fills the promise.
  std::promise<Reply> promise;
  std::future<Reply> reply = promise.get_future();
  vantorel::CommandCall call{"batch_compress_images", json{{"items", std::move(items)}, {"options", options}},
                             vantorel::ReplyHandle([&promise](bool ok, std::string payload) {
                               promise.set_value({ok, std::move(payload)});
                             })};
  // A false return means no handler took the command, so no reply will come and the program must
  // not wait.
  if (!vantorel::command_handler(call)) {
    std::cerr << "vantorel-cli: batch_compress_images is not handled\n";
    return kSomeFailed;
  }
  const Reply answer = reply.get();
  if (!answer.ok) {
    std::cerr << "vantorel-cli: " << answer.payload << '\n';
    return kSomeFailed;
  }
  // Parsing, at() and get<>() throw on a malformed reply; main catches the exception and exits 1.
  const json result = json::parse(answer.payload);
  const json& results = result.at("results");
  // Results are matched to files by position, in the order the items were sent.
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].at("success").get<bool>()) {
      std::cerr << s.files[i] << ": " << results[i].at("message").get<std::string>() << '\n';
    }
  }
  std::cerr << result.at("message").get<std::string>() << '\n';
  // The reply's overall success flag alone decides the exit code.
  return result.at("success").get<bool>() ? kAllSucceeded : kSomeFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // --version is honoured only as the sole argument.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "vantorel-cli " << VANTOREL_VERSION << '\n';
    return kAllSucceeded;
  }
  const auto settings = parse(argc, argv);
  if (!settings) {
    std::cerr << kUsageText;
    return kUsage;
  }
  // Any exception from run becomes an error message and exit code 1.
  try {
    return run(*settings);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-cli: " << e.what() << '\n';
    return kSomeFailed;
  }
}
