/*
 * Builds the text of an InputError and folds several errors into one. Each public constructor
 * hands runtime_error its finished text, made by Format for a single error or by Joined for a
 * list, and keeps the parts for the accessors. ErrorList collects errors through Add, and Throw
 * raises whatever was kept.
 */
#include "tools/text/Error.h"

#include <algorithm>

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

// The base is initialized before the members, so Format reads the strings before the moves below
// empty them.
InputError::InputError(bool hasFile, std::string file, unsigned line, std::string message, std::string hint)
    : std::runtime_error(Format(hasFile, file, line, message, hint)),
      file_(std::move(file)),
      line_(line),
      message_(std::move(message)),
      hint_(std::move(hint)) {}

namespace {

std::string Joined(const std::vector<InputError> &errors, const std::string &trailer) {
  std::string text;
  for (const InputError &error : errors) {
    text += (text.empty() ? "" : "\n") + std::string(error.what());
  }
  return trailer.empty() ? text : text + "\n" + trailer;
}

}  // namespace

// The accessors answer for the first error in the list, so the order the caller passes matters.
InputError::InputError(const std::vector<InputError> &errors, const std::string &trailer)
    : std::runtime_error(Joined(errors, trailer)),
      file_(errors.empty() ? "" : errors[0].file()),
      line_(errors.empty() ? 0 : errors[0].line()),
      message_(errors.empty() ? trailer : errors[0].message()),
      hint_(errors.empty() ? "" : errors[0].hint()) {}

void ErrorList::Add(const InputError &error) {
  if (errors_.size() < kMaxReported) {
    errors_.push_back(error);
  } else {
    more_++;
  }
}

void ErrorList::Throw() const {
  if (errors_.size() == 1) {
    throw errors_[0];
  }
  if (!errors_.empty()) {
    // Throw is const, so a copy is sorted; the stable sort keeps errors of the same line in the
    // order they were added.
    std::vector<InputError> sorted = errors_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const InputError &a, const InputError &b) { return a.line() < b.line(); });
    const std::string file = sorted[0].file();
    // With 23 errors added, the first 20 to arrive are listed and the trailer counts 3 more.
    throw InputError(sorted, more_ == 0 ? "" : file + ": and " + std::to_string(more_) + " more bad lines");
  }
}

void Fail(const std::string &file, unsigned line, const std::string &message, const std::string &hint) {
  throw InputError(file, line, message, hint);
}

void Fail(const std::string &file, const std::string &message, const std::string &hint) {
  throw InputError(file, 0, message, hint);
}

}  // namespace mtrr
