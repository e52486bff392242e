#include "orvane/version.h"

namespace orvane {

std::string_view version() noexcept {
  return ORVANE_VERSION;  // from the build, which takes it from the project's version
}

}  // namespace orvane
