/*
 * Hands the arguments to query_main, which ends the process itself through _exit.
 */
#include "query/query_command_line.h"

int main(int argc, char** argv) {
  orvane::query_main(argc, argv);
}
