/*
 * Hands the process's arguments to program_main and returns its result as the exit status.
 */
#include "program/command_line.h"

int main(int argc, char** argv) {
  return orvane::program_main(argc, argv);
}
