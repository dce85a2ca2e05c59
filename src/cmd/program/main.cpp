/*
 * Passes the arguments to Main and returns its result as the exit status.
 */
#include "cmd/program/program.hpp"

int main(int argc, char** argv) { return dorvane::cmd::program::Main(argc, argv); }
