#pragma once
// How every program's process starts.

namespace orvane {

// Opens any of standard input, output and error that is not open onto the null device (aborting
// if that fails), so that a stream closed at start takes what is written to it silently, and
// ignores SIGPIPE and SIGXFSZ, so a vanished reader or a file-size limit shows up as a failed
// write.
void prepare_process() noexcept;

}  // namespace orvane
