#include "ZemThreadName.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <thread>

#include "ThreadNames.h"

namespace {

struct FitCase {
  const char* given;
  const char* fitted;
};

// Googletest calls this to show a case in its output; null is replaced because streaming a null
// char pointer is undefined.
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << '"' << (c.given != nullptr ? c.given : "(null)") << '"';
}

class ZemFitThreadNameTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(ZemFitThreadNameTest, CutsTo15BytesOnACharacterBoundary) {
  // One byte beyond the longest name, for the terminator.
  char out[kZemThreadNameMax + 1];
  ZemFitThreadName(GetParam().given, out);
  EXPECT_STREQ(out, GetParam().fitted);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ZemFitThreadNameTest,
    ::testing::Values(FitCase{"WebM reader", "WebM reader"},
                      FitCase{"fifteen bytes!!", "fifteen bytes!!"},
                      FitCase{"sixteen bytes!!!", "sixteen bytes!!"},
                      FitCase{"a name far longer than the kernel keeps", "a name far long"},
                      FitCase{"", ""}, FitCase{nullptr, ""},
                      // Two-byte "é" whole at bytes 14-15, cut at 15-16.
                      FitCase{"thirteen byte\xc3\xa9", "thirteen byte\xc3\xa9"},
                      FitCase{"fourteen bytes\xc3\xa9", "fourteen bytes"},
                      // Three-byte "€" over the cut: it goes as a whole.
                      FitCase{"thirteen byte\xe2\x82\xac", "thirteen byte"}));

struct SeenName {
  std::string own;   // pthread_getname_np
  std::string comm;  // what top -H and profilers read
};

// Names a new thread `first`, then `second`, and reads its name both ways.
SeenName NameAThread(const char* first, const char* second) {
  // Filled in by the thread and read only after join, which orders the accesses, so no lock is
  // needed.
  SeenName seen;
  std::thread thread([&] {
    ZemSetCurrentThreadName(first);
    ZemSetCurrentThreadName(second);
    char own[64] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    seen.own = own;
    // Looked up by the thread itself, while its id still exists in the kernel.
    seen.comm = test::ThreadName(static_cast<pid_t>(syscall(SYS_gettid)));
  });
  thread.join();
  return seen;
}

TEST(ZemSetCurrentThreadNameTest, TheKernelShowsTheNameCutTo15Bytes) {
  SeenName seen = NameAThread("WaveOut device", "Player deleter of a long name");
  // "Player deleter" takes 14 bytes, so the space after it is the 15th and stays.
  EXPECT_EQ(seen.own, "Player deleter ");
  EXPECT_EQ(seen.comm, "Player deleter ");
}

TEST(ZemSetCurrentThreadNameTest, AnEmptyOrNullNameKeepsTheCurrentOne) {
  // The cast gives both elements the type const char*; with a bare nullptr the list's type could
  // not be deduced.
  for (const char* none : {"", static_cast<const char*>(nullptr)}) {
    SeenName seen = NameAThread("Host audio", none);
    EXPECT_EQ(seen.own, "Host audio");
    EXPECT_EQ(seen.comm, "Host audio");
  }
}

}  // namespace
