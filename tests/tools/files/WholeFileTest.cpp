// The tools' output writer: OUT is the new bytes or what it was, never less.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tools/files/WholeFile.h"

namespace {

namespace fs = std::filesystem;

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("whole-file-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const char *name) const { return (folder_ / name).string(); }

  static std::string Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // What the folder holds besides the names given: a temporary left behind.
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), {})); }

  fs::path folder_;
};

TEST_F(WholeFileTest, WritesANewFileWithTheUmasksModeAndLeavesNothingElse) {
  const std::string out = Path("out.bin");
  const mode_t mask = umask(022);
  EXPECT_EQ(tools::WriteWholeFile(out, std::string("\0record", 7)), std::nullopt);
  umask(mask);
  EXPECT_EQ(Contents(out), std::string("\0record", 7));
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(WholeFileTest, ReplacesAnExistingFileKeepingItsMode) {
  const std::string out = Path("out.fd");
  Put(out, "old bytes, longer than the new ones");
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  EXPECT_EQ(tools::WriteWholeFile(out, "new"), std::nullopt);
  EXPECT_EQ(Contents(out), "new");
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(WholeFileTest, WritesThroughALinkToTheFileItNames) {
  const std::string target = Path("target");
  const std::string link = Path("link");
  Put(target, "old");
  fs::create_symlink(target, link);
  EXPECT_EQ(tools::WriteWholeFile(link, "new"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Contents(target), "new");
}

TEST_F(WholeFileTest, RefusesWhatIsNotARegularFileAndLeavesItThere) {
  const std::string directory = Path("folder");
  fs::create_directory(directory);
  for (const std::string &out : {directory, std::string("/dev/null")}) {
    SCOPED_TRACE(out);
    const std::optional<std::string> failure = tools::WriteWholeFile(out, "bytes");
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("not a regular file"), std::string::npos) << *failure;
  }
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(Entries(), 1u);
}

// The child writes past its file-size limit; it reports its failure's text
// through its exit status: 0 when the failure named the limit.
TEST_F(WholeFileTest, AFileSizeLimitLeavesTheOldFileAndNoTemporary) {
  const std::string out = Path("out.fd");
  Put(out, "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::optional<std::string> failure = tools::WriteWholeFile(out, std::string(1 << 16, 'x'));
    _exit(failure && failure->find("File too large") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Contents(out), "old");
  EXPECT_EQ(Entries(), 1u);
}

// SIGTERM while the temporary is being written: the child dies of it, the
// temporary goes with it and OUT keeps its bytes. The child is stopped first
// and signalled only while its temporary is there, so the write cannot end
// between the look and the signal.
TEST_F(WholeFileTest, SigtermDuringTheWriteRemovesTheTemporary) {
  const std::string out = Path("out.fd");
  for (int attempt = 0; attempt < 5; attempt++) {
    Put(out, "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)tools::WriteWholeFile(out, std::string(size_t{1} << 30, 'x'));
      _exit(3);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Entries() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(child, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status) && Entries() == 2) {
      kill(child, SIGTERM);
      kill(child, SIGCONT);
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      EXPECT_EQ(Contents(out), "old");
      EXPECT_EQ(Entries(), 1u);
      return;
    }
    // The write ended before the child stopped: let it finish and try again.
    if (WIFSTOPPED(status)) {
      kill(child, SIGCONT);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
  }
  FAIL() << "the write ended before the signal in every attempt";
}

}  // namespace
