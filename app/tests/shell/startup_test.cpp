/*
 * Checks two parts of startup: the context step runs on a separate thread with a large stack, and
 * the program without a display fails with its own message and status.
 */
#include "platform/shell/startup.hpp"

#include <pthread.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "child_process.hpp"

namespace spokewright::shell {
namespace {

TEST(Startup, ContextStepRunsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  ASSERT_TRUE(run_on_thread_with_stack(kContextThreadStack, [&] {
    pthread_attr_t attr;
    // A failed assertion here leaves only the lambda; `stack` then stays 0 and the size check
    // after the call fails too. The locals are captured by reference, so the call must not return
    // before the step is done.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = pthread_equal(caller, pthread_self()) == 0;
  }));
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Startup, WithoutADisplayTheProgramFailsWithItsMessageAndStatus) {
  const std::string err = ::testing::TempDir() + "spokewright-no-display.stderr.txt";
  const auto result = shell_test::run_child(
      {SPOKEWRIGHT_PROGRAM_PATH}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"ASAN_OPTIONS", "detect_leaks=0"}}, err,
      std::chrono::seconds(60));
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, kStartupFailureStatus);
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("failed to run Spokewright: "), std::string::npos) << text;
}

}  // namespace
}  // namespace spokewright::shell
