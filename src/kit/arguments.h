#pragma once
// The one check every program makes of its arguments before it reads any: UTF-8 text.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// The index of the first argument (0: the program's name) that is not well-formed UTF-8.
std::optional<std::size_t> first_argument_not_utf8(std::span<const std::string_view> args) noexcept;

// What every program says of it: "argument N is not valid UTF-8 text".
std::string describe_argument_not_utf8(std::size_t index);

}  // namespace orvane
