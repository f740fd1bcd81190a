#include "platform/shell.hpp"

int main(int argc, char** argv) { return platform::run(argc, argv); }
