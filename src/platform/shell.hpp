#pragma once
// The desktop shell on GTK 3 + WebKitGTK: windows from the built-in configuration, the page scheme, the
// command bridge host and events to pages.

namespace platform {

// The run function: builds and runs the application. Returns the exit code.
int run(int argc, char** argv);

}  // namespace platform
