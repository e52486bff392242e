/*
 * Hands the process's arguments to pack_main and returns its status.
 */
#include "pack/pack_command.h"

int main(int argc, char** argv) {
  return orvane::pack_main(argc, argv);
}
