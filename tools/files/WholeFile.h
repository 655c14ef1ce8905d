// One writer for every output file of the host tools: whole or not at all.
//
// The bytes go to a temporary file beside OUT, which is renamed over OUT
// only once written, flushed and closed. OUT that exists and is not a
// regular file is refused; an existing OUT keeps its mode. The writer never
// removes a file it did not create: on a failure, and on SIGINT, SIGTERM or
// SIGHUP during the write, only its temporary file goes. A file-size limit
// (SIGXFSZ) is a failure like a full disk.
#ifndef TOOLS_FILES_WHOLEFILE_H_
#define TOOLS_FILES_WHOLEFILE_H_

#include <optional>
#include <string>
#include <string_view>

namespace tools {

// Empty when written; otherwise why not, in words ("cannot write it: No
// space left on device"), for the tool's own error, which adds the path.
[[nodiscard]] std::optional<std::string> WriteWholeFile(const std::string &path, std::string_view bytes);

// Flushes std::cout and stdout; empty when every byte written so far
// reached standard output, otherwise why not.
[[nodiscard]] std::optional<std::string> FlushStandardOutput();

}  // namespace tools

#endif  // TOOLS_FILES_WHOLEFILE_H_
