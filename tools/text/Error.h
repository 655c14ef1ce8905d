// The record tool's one error: bad input or an output it cannot write. It
// carries where (file, line) and what (message, hint); what() is the whole
// one-line text "file:line: message (hint)" that main prints.
#ifndef TOOLS_TEXT_ERROR_H_
#define TOOLS_TEXT_ERROR_H_

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace mtrr {

class InputError : public std::runtime_error {
 public:
  InputError(std::string file, unsigned line, std::string message, std::string hint = "");
  // Not about a file (standard output, a terminal).
  explicit InputError(std::string message);
  // Several errors as one: what() has one line for each.
  explicit InputError(const std::vector<InputError> &errors, const std::string &trailer);

  const std::string &file() const { return file_; }
  unsigned line() const { return line_; }  // 0: the file as a whole
  const std::string &message() const { return message_; }
  const std::string &hint() const { return hint_; }

 private:
  InputError(bool hasFile, std::string file, unsigned line, std::string message, std::string hint);

  std::string file_;
  unsigned line_;
  std::string message_;
  std::string hint_;
};

// Gathers the errors of a file's lines so that one run reports them all, up
// to kMaxReported; Throw() raises one InputError whose text has a line each.
class ErrorList {
 public:
  static constexpr size_t kMaxReported = 20;

  // Runs step, keeping the InputError it throws; false when it threw.
  template <typename Step>
  bool Try(Step &&step) {
    try {
      step();
      return true;
    } catch (const InputError &error) {
      Add(error);
      return false;
    }
  }
  void Add(const InputError &error);
  bool empty() const { return errors_.empty(); }
  // Throws when any error was kept, in line order (the file's own first).
  void Throw() const;

 private:
  std::vector<InputError> errors_;
  size_t more_ = 0;
};

[[noreturn]] void Fail(const std::string &file, unsigned line, const std::string &message,
                       const std::string &hint = "");
[[noreturn]] void Fail(const std::string &file, const std::string &message, const std::string &hint = "");

}  // namespace mtrr

#endif  // TOOLS_TEXT_ERROR_H_
