// Temporary file families: exclusive creation, removal by the owner, and
// removal by the handler of a terminating signal.
#include "platform/temp_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/mapped_file.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

size_t EntryCount(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(TempFiles, CreatesExclusivelyAndRemovesWhatWasNotRenamed) {
  velk::test_support::TempDir dir;
  std::string victim = dir.path() + "/victim";
  std::ofstream(victim) << "untouched";
  std::string err;
  {
    TempFiles temps;
    ASSERT_TRUE(temps.Open(dir.path(), ".test-", &err)) << err;
    // A link planted under the next name is neither followed nor removed.
    fs::create_symlink(victim, temps.Path(0));
    size_t index = 0;
    EXPECT_EQ(temps.Create(&index, &err), nullptr);
    fs::remove(temps.Path(0));
    for (int i = 0; i < 3; ++i) {
      std::FILE* f = temps.Create(&index, &err);
      ASSERT_NE(f, nullptr) << err;
      EXPECT_EQ(index, static_cast<size_t>(i));
      std::fputs("data", f);
      std::fclose(f);
    }
    EXPECT_EQ(fs::path(temps.Path(1)).filename().string().rfind(".test-", 0), 0u);
    fs::rename(temps.Path(1), dir.path() + "/KEPT");
    EXPECT_EQ(EntryCount(dir.path()), 4u);
  }
  EXPECT_EQ(EntryCount(dir.path()), 2u);
  EXPECT_TRUE(fs::exists(dir.path() + "/KEPT"));
  std::ifstream in(victim);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "untouched");
}

// The child makes two files and is ended by the signal; the files go with it.
void CreateAndRaise(const std::string& dir, int sig) {
  TempFiles temps;
  std::string err;
  if (!temps.Open(dir, ".test-", &err)) std::_Exit(3);
  size_t index = 0;
  for (int i = 0; i < 2; ++i) {
    std::FILE* f = temps.Create(&index, &err);
    if (f == nullptr) std::_Exit(4);
    std::fclose(f);
  }
  std::raise(sig);
  std::_Exit(5);
}

// The child is forked, not started anew: one started anew would run the
// test from its start, in a directory of its own, and leave this one empty
// whatever it did.
TEST(TempFilesDeathTest, ATerminatingSignalRemovesThem) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    velk::test_support::TempDir dir;
    EXPECT_EXIT(CreateAndRaise(dir.path(), sig), ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(EntryCount(dir.path()), 0u);
  }
}

// A mapped file cut short under its mapping: reading past its new end
// faults, and the files go as with the other signals.
void CreateAndReadPastAMappedEnd(const std::string& dir) {
  TempFiles temps;
  std::string err;
  if (!temps.Open(dir, ".test-", &err)) std::_Exit(3);
  size_t index = 0;
  std::FILE* f = temps.Create(&index, &err);
  if (f == nullptr) std::_Exit(4);
  std::fclose(f);
  const std::string mapped = dir + "/../mapped-" + std::to_string(getpid());
  velk::test_support::WriteFileText(mapped, std::string(8192, 'm'));
  ReadMapping mapping;
  if (!mapping.Open(mapped, &err)) std::_Exit(5);
  if (truncate(mapped.c_str(), 0) != 0) std::_Exit(6);
  unlink(mapped.c_str());
  volatile unsigned char c = mapping.Data()[4096];
  (void)c;
  std::_Exit(7);
}

TEST(TempFilesDeathTest, AFaultOnAMappedFileCutShortRemovesThem) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct sigaction now {};
  sigaction(SIGBUS, nullptr, &now);
  if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) {
    // A caught signal is left to its catcher, as the sanitizers catch this one.
    GTEST_SKIP() << "SIGBUS is caught already (a sanitizer's handler): the files stay to it";
  }
  velk::test_support::TempDir dir;
  const std::string inner = dir.path() + "/temps";
  fs::create_directory(inner);
  EXPECT_EXIT(CreateAndReadPastAMappedEnd(inner), ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_EQ(EntryCount(inner), 0u);
}

}  // namespace
}  // namespace velk::platform
