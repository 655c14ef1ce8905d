/*
 * Builds the one-line text of an InputError and offers Fail as a shorthand for throwing it.
 */
#include "tools/Error.h"

namespace mtrr {
namespace {

std::string Format(bool hasFile, const std::string &file, unsigned line, const std::string &message,
                   const std::string &hint) {
  std::string text;
  if (hasFile) {
    text = file + (line != 0 ? ":" + std::to_string(line) : "") + ": ";
  }
  text += message;
  if (!hint.empty()) {
    text += " (" + hint + ")";
  }
  return text;
}

}  // namespace

InputError::InputError(std::string file, unsigned line, std::string message, std::string hint)
    : InputError(true, std::move(file), line, std::move(message), std::move(hint)) {}

InputError::InputError(std::string message) : InputError(false, "", 0, std::move(message), "") {}

// The base class is initialised first, so Format reads the strings before they are moved into the
// members.
InputError::InputError(bool hasFile, std::string file, unsigned line, std::string message, std::string hint)
    : std::runtime_error(Format(hasFile, file, line, message, hint)),
      file_(std::move(file)),
      line_(line),
      message_(std::move(message)),
      hint_(std::move(hint)) {}

void Fail(const std::string &file, unsigned line, const std::string &message, const std::string &hint) {
  throw InputError(file, line, message, hint);
}

void Fail(const std::string &file, const std::string &message, const std::string &hint) {
  throw InputError(file, 0, message, hint);
}

}  // namespace mtrr
