/*
 * Hands the process to the relay and returns its exit status.
 */
#include "proxy.hpp"

int main() { return corvane_proxy::main(); }
