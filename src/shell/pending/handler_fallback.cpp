// Stands in for the command handler while src/commands/handler.cpp is not
// part of the build: every own command is reported as not handled.
#include "commands/handler.hpp"

namespace vantorel {

bool command_handler(CommandCall&) { return false; }

}  // namespace vantorel
