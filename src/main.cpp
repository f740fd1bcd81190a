#include "base/no_dumps.hpp"
#include "platform/shell.hpp"

int main(int argc, char** argv) {
    // Before anything is read or a web process started: they inherit the core limit.
    no_dumps::apply();
    return platform::run(argc, argv);
}
