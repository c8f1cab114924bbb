// A host that never comes back from a progress callback, as hosts do that
// raise an exception of their own language there: the test jumps out of the
// callback with longjmp, past the plug-in's frames. The call's lock, its
// temporary files and its open files are let go of by the next call into
// the plug-in, which then works on the same archive without waiting.
#include "plugin/wcx/host_call.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <string>
#include <thread>
#include <vector>

#include "plugin/archive/testing/test_data.h"
#include "plugin/wcx/exports.h"
#include "testkit/files.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define QARV_LEAK_CHECKS 1
#endif
#endif

namespace qarvtc {
namespace {

// What the frames that the host jumps past hold stays allocated, as in a
// host that does so; the leak checks pass over what they allocate on the
// host's thread, and still see what the plug-in's own threads keep.
void PassOverLeaks(bool pass_over) {
#ifdef QARV_LEAK_CHECKS
  if (pass_over) {
    __lsan_disable();
  } else {
    __lsan_enable();
  }
#else
  (void)pass_over;
#endif
}

std::jmp_buf g_escape;
int g_reports = 0;

// The host's callbacks: one that jumps out past the plug-in, one that goes on.
int WINAPI JumpOut(char*, int) { std::longjmp(g_escape, 1); }
int WINAPI GoOn(char*, int) {
  ++g_reports;
  return 1;
}
// Goes on, after calling into the plug-in from inside the callback.
int WINAPI CallInThenGoOn(char*, int) {
  GetPackerCaps();
  return GoOn(nullptr, 0);
}

// What one test works with: a source folder with a file large enough for
// several reports while it is packed, and an archive beside it.
class AbandonedCall : public testing::Test {
 protected:
  void SetUp() override {
    testkit::MakeDir(src_);
    testkit::WriteFile(src_ + "big.bin", testdata::RandomBytes(5 << 20, 7));
    testkit::WriteFile(src_ + "small.txt", "small");
    SetProcessDataProc(nullptr, GoOn);
    ASSERT_EQ(0, Pack("small.txt"));
  }
  void TearDown() override { SetProcessDataProc(nullptr, nullptr); }

  int Pack(const std::string& name) {
    std::string list = name + std::string(2, '\0');
    return PackFiles(archive_.data(), nullptr, src_.data(), list.data(), 0);
  }

  // Opens the archive and reads its first entry: *target is where it goes
  // below dest.
  HANDLE OpenFirst(const std::string& dest, tProcessDataProc progress, std::string* target) {
    std::string name = archive_;
    tOpenArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = PK_OM_EXTRACT;
    HANDLE h = OpenArchive(&open);
    EXPECT_NE(h, nullptr) << open.OpenResult;
    if (!h) return h;
    SetProcessDataProc(h, progress);
    tHeaderData header{};
    EXPECT_EQ(0, ReadHeader(h, &header));
    *target = dest + header.FileName;
    return h;
  }

  // Nothing but the archive and what it was made from: no lock, no
  // temporary file.
  void ExpectNothingLeftBeside() {
    EXPECT_EQ((std::vector<std::string>{"a.qarv", "src"}), testkit::ListDir(dir_.path()));
  }

  testkit::TempDir dir_;
  std::string src_ = dir_ / "src/";
  std::string archive_ = dir_ / "a.qarv";
  // Members, not locals: locals changed after setjmp are unknown after the
  // jump.
  HANDLE abandoned_ = nullptr;
  std::string target_;
};

TEST_F(AbandonedCall, PackLeftInACallbackHoldsNothingAtTheNextCall) {
  SetProcessDataProc(nullptr, JumpOut);
  PassOverLeaks(true);
  if (setjmp(g_escape) == 0) {
    Pack("big.bin");
    FAIL() << "the callback did not jump out";
  }
  PassOverLeaks(false);
  SetProcessDataProc(nullptr, GoOn);
  // Waiting for the lock of the call that is gone would end in E_ECREATE.
  EXPECT_EQ(0, Pack("big.bin"));
  ExpectNothingLeftBeside();
}

// Extracting a large file (through a temporary file, on workers) and a small
// one (read whole first, then written) alike.
TEST_F(AbandonedCall, ExtractionLeftInACallbackLeavesNoFileBehind) {
  for (const char* first : {"big.bin", "small.txt"}) {
    SCOPED_TRACE(first);
    SetProcessDataProc(nullptr, GoOn);
    ASSERT_EQ(0, Pack(first));  // the one packed last is the first entry
    const std::string dest = dir_ / ("out-" + std::string(first) + "/");
    testkit::MakeDir(dest);
    abandoned_ = OpenFirst(dest, JumpOut, &target_);
    PassOverLeaks(true);
    if (setjmp(g_escape) == 0) {
      ProcessFile(abandoned_, PK_EXTRACT, nullptr, target_.data());
      FAIL() << "the callback did not jump out";
    }
    PassOverLeaks(false);
    EXPECT_EQ(0, CloseArchive(abandoned_));
    EXPECT_EQ(std::vector<std::string>{}, testkit::ListDir(dest)) << "a file half made";
    // The archive is no longer open: it can be replaced.
    EXPECT_EQ(0, Pack(first));
    HANDLE again = OpenFirst(dest, GoOn, &target_);
    EXPECT_EQ(0, ProcessFile(again, PK_EXTRACT, nullptr, target_.data()));
    EXPECT_EQ(0, CloseArchive(again));
    EXPECT_TRUE(testkit::ReadFile(src_ + first) == testkit::ReadFile(dest + first));
  }
}

// A host thread that ends after jumping out of the callback: the next call,
// from another thread, finds the call abandoned.
TEST_F(AbandonedCall, PackLeftByAThreadThatEndedHoldsNothing) {
  SetProcessDataProc(nullptr, JumpOut);
  std::thread host([this] {
    PassOverLeaks(true);
    if (setjmp(g_escape) == 0) Pack("big.bin");
  });
  host.join();
  SetProcessDataProc(nullptr, GoOn);
  EXPECT_EQ(0, Pack("big.bin"));
  ExpectNothingLeftBeside();
}

// A call into the plug-in from inside a callback is no sign that the call
// was abandoned: the pack goes on and succeeds.
TEST_F(AbandonedCall, CallsFromInsideACallbackLeaveTheCallBe) {
  SetProcessDataProc(nullptr, CallInThenGoOn);
  g_reports = 0;
  EXPECT_EQ(0, Pack("big.bin"));
  EXPECT_GT(g_reports, 1);
  ExpectNothingLeftBeside();
}

}  // namespace
}  // namespace qarvtc
