/*
 * Replaces an output file by way of a temporary file and a rename, reads an input file up to a
 * limit, and flushes standard output. The writer shares its temporary file's name and a flag with
 * a signal handler through globals, so a process can run one write at a time. Failures come back
 * as text, and an empty optional means success.
 */
#include "tools/files/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace tools {
namespace {

// The temporary file's name, for the signal handler: a fixed buffer, so that
// the handler calls nothing but unlink, which is async-signal-safe.
char mTemporaryPath[PATH_MAX + 16];
// The handler may run between two statements of the writer, so the flag has the type that is read
// and written whole.
volatile std::sig_atomic_t mTemporaryExists = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs only while a SignalGuard is in place.
void RemoveTemporaryAndDie(int signal) {
  if (mTemporaryExists != 0) {
    (void)unlink(mTemporaryPath);
  }
  // With the default action back, the raised signal ends the process, so its parent sees a death
  // by signal and not an ordinary exit.
  std::signal(signal, SIG_DFL);
  (void)std::raise(signal);
}

// Handlers in place for the length of one write, the old ones put back after.
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      (void)sigaction(kCleanupSignals[i], &action, &old_[i]);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Past the limit write() then fails with EFBIG instead of the process dying.
    (void)sigaction(SIGXFSZ, &ignore, &oldFileSize_);
  }
  // Runs after WriteWholeFile has cleared the flag, so the handler is in place for as long as a
  // temporary file may exist.
  ~SignalGuard() {
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      (void)sigaction(kCleanupSignals[i], &old_[i], nullptr);
    }
    (void)sigaction(SIGXFSZ, &oldFileSize_, nullptr);
  }
  SignalGuard(const SignalGuard &) = delete;
  SignalGuard &operator=(const SignalGuard &) = delete;

 private:
  struct sigaction old_[std::size(kCleanupSignals)]{};
  struct sigaction oldFileSize_ {};
};

std::string Reason(const char *what, int error) { return std::string(what) + ": " + std::strerror(error); }

// "out.bin" gives ".", "/out.bin" gives "/" and "a/b/out.bin" gives "a/b".
std::string Folder(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Leaf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mask can only be read by setting it, hence the second call, which puts it back. A mask of
// 022 gives mode 0644.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// write may take only part of the bytes, so the rest is offered again until none is left.
std::optional<std::string> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Reason("cannot write it", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // EINVAL means that the file system has no sync for this file, which is no loss of data.
  if (fsync(fd) != 0 && errno != EINVAL) {
    return Reason("cannot write it", errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WriteWholeFile(const std::string &given, std::string_view bytes) {
  if (given.empty()) {
    return "no file named";
  }
  // A link to a file is written through: the file it names is replaced.
  std::string path = given;
  struct stat existing {};
  const bool exists = stat(given.c_str(), &existing) == 0;
  if (exists) {
    if (!S_ISREG(existing.st_mode)) {
      return std::string("exists and is not a regular file; name a file, or - for standard output");
    }
    char resolved[PATH_MAX];
    if (realpath(given.c_str(), resolved) != nullptr) {
      path = resolved;
    }
  } else if (errno != ENOENT) {
    // ENOENT is the ordinary case of a new file; another error would stop the write later anyway.
    return Reason("cannot write it", errno);
  }

  // In the same folder, because rename cannot cross file systems: "d/out.bin" is written as
  // "d/.out.bin.XXXXXX".
  const std::string temporary = Folder(path) + "/." + Leaf(path) + ".XXXXXX";
  if (temporary.size() >= sizeof(mTemporaryPath)) {
    return std::string("cannot write it: the name is too long");
  }
  SignalGuard guard;
  std::memcpy(mTemporaryPath, temporary.c_str(), temporary.size() + 1);
  // Set before mkstemp: by the time the file exists its name is in the
  // buffer, so a signal at any point removes it.
  mTemporaryExists = 1;
  const int fd = mkstemp(mTemporaryPath);
  if (fd < 0) {
    mTemporaryExists = 0;
    return Reason("cannot write it", errno);
  }
  std::optional<std::string> failure;
  // mkstemp creates the file with mode 0600, so the final mode has to be set before the rename.
  if (fchmod(fd, exists ? (existing.st_mode & 07777) : NewFileMode()) != 0) {
    failure = Reason("cannot write it", errno);
  }
  if (!failure) {
    failure = WriteAll(fd, bytes);
  }
  // close may report a late write error; the descriptor is closed in either case, and the first
  // failure is the one kept.
  if (close(fd) != 0 && !failure) {
    failure = Reason("cannot write it", errno);
  }
  if (!failure && rename(mTemporaryPath, path.c_str()) != 0) {
    failure = Reason("cannot write it", errno);
  }
  if (failure) {
    (void)unlink(mTemporaryPath);
  }
  // Cleared only after the rename or unlink, when the temporary name is gone.
  mTemporaryExists = 0;
  return failure;
}

std::optional<std::string> ReadWholeFile(const std::string &path, size_t limit, const std::string &what,
                                         std::vector<uint8_t> *bytes) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return "a directory, not " + what;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::string("cannot read it");
  }
  bytes->clear();
  char chunk[65536];
  // The last, short read sets the stream's fail state but still leaves bytes, which gcount tells.
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    bytes->insert(bytes->end(), chunk, chunk + in.gcount());
    if (bytes->size() > limit) {
      return "more than " + std::to_string(limit >> 20) + " MiB, larger than " + what + " can be";
    }
  }
  if (in.bad()) {
    return std::string("cannot read it");
  }
  return std::nullopt;
}

std::optional<std::string> FlushStandardOutput() {
  std::cout.flush();
  // Cleared so that an older error is not given as the reason.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (!std::cout || !flushed || std::ferror(stdout) != 0) {
    const int error = errno;
    return error != 0 ? Reason("cannot write to standard output", error)
                      : std::string("cannot write to standard output");
  }
  return std::nullopt;
}

}  // namespace tools
