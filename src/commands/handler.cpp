#include "commands/handler.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/records.hpp"
#include "commands/task_pool.hpp"
#include "engine/batch.hpp"
#include "engine/compress.hpp"
#include "engine/failure_text.hpp"
#include "engine/image_info.hpp"
#include "engine/output_paths.hpp"
#include "engine/watermark.hpp"

namespace vantorel {
namespace {

// A command's reply: the result as JSON text, or the error text.
using Outcome = std::expected<std::string, std::string>;

Arg<std::string> text(std::string_view key) { return {key}; }
template <class T>
Arg<T> record(std::string_view key) {
  return {key};
}

// The reply of a command's work: its result record written as JSON, or its
// error text. Work that cannot fail returns the record itself.
template <class R>
Outcome to_outcome(std::expected<R, std::string>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return write_json(*result);
}
template <class R>
Outcome to_outcome(R&& result) {
  return write_json(result);
}

// Reads the arguments in the order given, then runs the work on them.
template <class Work, class... Ts>
Outcome run(const CommandArgs& args, std::string_view command, Work&& work, Arg<Ts>... keys) {
  auto values = read_arguments(args, command, keys...);
  if (!values) return std::unexpected(std::move(values.error()));
  return to_outcome(std::apply(std::forward<Work>(work), std::move(*values)));
}

enum class Runs { AtOnce, AsTask };

struct Command {
  std::string_view name;
  Runs runs;
  Outcome (*answer)(const CommandArgs& args, std::string_view name);
};

// The program's commands, in the order they are told apart: by the length of
// the name, then by its bytes. A command is registered by one row naming its
// engine function and its arguments in reading order; the reply is written
// from the function's result type (a record as JSON, an error text as the
// rejection).
constexpr Command kCommands[] = {
    {"add_watermark", Runs::AsTask,
     [](const CommandArgs& a, std::string_view n) {
       return run(a, n, add_watermark, text("inputPath"), text("outputPath"), record<WatermarkOptions>("options"));
     }},
    {"compress_image", Runs::AsTask,
     [](const CommandArgs& a, std::string_view n) {
       return run(a, n, compress_image, text("inputPath"), text("outputPath"), record<CompressOptions>("options"));
     }},
    {"get_image_info", Runs::AtOnce,
     [](const CommandArgs& a, std::string_view n) { return run(a, n, get_image_info, text("path")); }},
    {"get_output_path", Runs::AtOnce,
     [](const CommandArgs& a, std::string_view n) { return run(a, n, single_output_folder, text("outputPath")); }},
    {"batch_compress_images", Runs::AsTask,
     [](const CommandArgs& a, std::string_view n) {
       return run(a, n, batch_compress_images, record<std::vector<BatchCompressItem>>("items"),
                  record<CompressOptions>("options"));
     }},
    {"compress_with_watermark", Runs::AsTask,
     [](const CommandArgs& a, std::string_view n) {
       return run(a, n, compress_with_watermark, text("inputPath"), text("outputPath"),
                  record<CompressOptions>("compressOptions"), record<WatermarkOptions>("watermarkOptions"));
     }},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

// Runs the command and answers the call. Nothing escapes: a failure that
// was thrown instead of returned still answers the call with a text.
void answer(const Command& command, const CommandArgs& args, const ReplyHandle& reply) noexcept {
  try {
    Outcome outcome = command.answer(args, command.name);
    if (outcome) {
      reply.resolve(std::move(*outcome));
    } else {
      reply.reject(std::move(outcome.error()));
    }
  } catch (const std::exception& e) {
    reply.reject(failure_text(e));
  } catch (...) {
    reply.reject(failure_text(std::exception()));
  }
}

}  // namespace

bool command_handler(CommandCall& call) {
  const Command* command = find_command(call.name);
  if (!command) return false;
  if (command->runs == Runs::AtOnce) {
    answer(*command, call.args, call.reply);
    return true;
  }
  // The whole call moves into a task; its arguments are read there.
  try {
    TaskPool::shared().spawn(
        [command, args = std::move(call.args), reply = call.reply] { answer(*command, args, reply); });
  } catch (const std::exception& e) {
    call.reply.reject(failure_text(e));
  }
  return true;
}

}  // namespace vantorel
