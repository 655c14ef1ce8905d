// The record tool's one error: bad input or an output it cannot write. It
// carries where (file, line) and what (message, hint); what() is the whole
// one-line text "file:line: message (hint)" that main prints.
#ifndef TOOLS_ERROR_H_
#define TOOLS_ERROR_H_

#include <stdexcept>
#include <string>

namespace mtrr {

class InputError : public std::runtime_error {
 public:
  InputError(std::string file, unsigned line, std::string message, std::string hint = "");
  // Not about a file (standard output, a terminal).
  explicit InputError(std::string message);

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

[[noreturn]] void Fail(const std::string &file, unsigned line, const std::string &message,
                       const std::string &hint = "");
[[noreturn]] void Fail(const std::string &file, const std::string &message, const std::string &hint = "");

}  // namespace mtrr

#endif  // TOOLS_ERROR_H_
