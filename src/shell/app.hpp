// The program's start routine.
#pragma once

namespace vantorel {

// Assembles the shell (opener, dialog and file-system plugins, the command
// handler), builds the application context on its own thread and runs the
// window until it is closed. Returns only then; every start-up failure ends
// the process with exit status 101 and a message on standard error.
// `--automation` lets WebKitWebDriver drive the window; with it,
// `--automation-drop-socket=PATH` lets a test driver drop files on the window
// through that Unix socket.
void run(int argc, char** argv);

}  // namespace vantorel
