#include "command_line.h"

namespace orvane {
int program_main(int, char**) { return 0; }
}  // namespace orvane
