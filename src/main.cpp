#include "memory.hpp"
#include "platform/shell.hpp"

int main(int argc, char** argv) {
    memory::tune_allocator();
    return platform::run(argc, argv);
}
