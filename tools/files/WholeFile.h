// One writer for every output file of the host tools, whole or not at all,
// and one reader of an input file for firmware-image and make-ffs.
//
// The bytes go to a temporary file beside OUT, which is renamed over OUT
// only once written, flushed and closed. OUT that exists and is not a
// regular file is refused; an existing OUT keeps its mode. The writer never
// removes a file it did not create: on a failure, and on SIGINT, SIGTERM or
// SIGHUP during the write, only its temporary file goes. A file-size limit
// (SIGXFSZ) is a failure like a full disk.
#ifndef TOOLS_FILES_WHOLEFILE_H_
#define TOOLS_FILES_WHOLEFILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Empty when written; otherwise why not, in words ("cannot write it: No
// space left on device"), for the tool's own error, which adds the path.
[[nodiscard]] std::optional<std::string> WriteWholeFile(const std::string &path, std::string_view bytes);

// At most limit bytes of path into *bytes. Empty when read; otherwise why
// not, in words, for the tool's own error, which adds the path: "a
// directory, not " + what, "cannot read it", or "more than N MiB, larger
// than " + what + " can be" (what: "a firmware image").
[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::string &path, size_t limit, const std::string &what,
                                                       std::vector<uint8_t> *bytes);

// Flushes std::cout and stdout; empty when every byte written so far
// reached standard output, otherwise why not.
[[nodiscard]] std::optional<std::string> FlushStandardOutput();

}  // namespace tools

#endif  // TOOLS_FILES_WHOLEFILE_H_
