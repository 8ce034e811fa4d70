/*
 * Checks how the separately locked parts of AppState behave when a holder leaves normally or by an
 * exception. A lock() result holds either a guard that gives access to the value or a refusal
 * text, so the tests assert has_value() before they reach through the guard. A guard destroyed by
 * unwinding leaves its part refusing later locks, both from the same thread and from a thread
 * already waiting.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace spokewright {
namespace {

TEST(AppStateTest, StartsWithNoSessionAndEveryPartUsable) {
  AppState state;
  auto editor = state.editor_state.lock();
  ASSERT_TRUE(editor.has_value());
  // Two levels are involved: editor is the lock result, *editor is the guard, and the arrow
  // reaches the guarded value, which starts empty.
  EXPECT_FALSE((*editor)->has_value());
  EXPECT_TRUE(state.artwork_index.lock().has_value());
  EXPECT_TRUE(state.asset_index.lock().has_value());
}

TEST(AppStateTest, ChangesMadeUnderTheLockAreKept) {
  AppState state;
  {
    // The braces end this guard before the second lock below, which would otherwise wait for a
    // lock its own thread holds.
    auto editor = state.editor_state.lock();
    ASSERT_TRUE(editor.has_value());
    (*editor)->emplace();
  }
  auto again = state.editor_state.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->has_value());
}

// A holder that unwinds poisons its part for good; the other parts keep working.
TEST(AppStateTest, UnwindingHolderPoisonsOnlyItsPart) {
  struct Case {
    const char* name;
    int part;  // 0 editor, 1 artwork, 2 asset
    std::string_view message;
  };
  const Case cases[] = {
      {"editor", 0, "Editor state is unavailable"},
      {"artwork", 1, "Artwork index is unavailable"},
      {"asset", 2, "Unreal asset index is unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    // The throw destroys g during unwinding, and the catch inside the lambda lets the test go on
    // to look at all three parts.
    auto poison = [&] {
      try {
        if (c.part == 0) {
          auto g = state.editor_state.lock();
          throw std::runtime_error("boom");
        } else if (c.part == 1) {
          auto g = state.artwork_index.lock();
          throw std::runtime_error("boom");
        } else {
          auto g = state.asset_index.lock();
          throw std::runtime_error("boom");
        }
      } catch (const std::runtime_error&) {
      }
    };
    poison();
    auto editor = state.editor_state.lock();
    auto artwork = state.artwork_index.lock();
    auto asset = state.asset_index.lock();
    const bool ok[] = {editor.has_value(), artwork.has_value(), asset.has_value()};
    for (int part = 0; part < 3; ++part) EXPECT_EQ(ok[part], part != c.part) << "part " << part;
    // The error is read from the poisoned part alone, since the other two results hold guards. For
    // part 1, ok is {true, false, true} and artwork carries the text.
    std::string error = c.part == 0 ? editor.error() : c.part == 1 ? artwork.error() : asset.error();
    EXPECT_EQ(error, c.message);
  }
}

TEST(AppStateTest, PoisonStaysAndTheLockIsReleased) {
  AppState state;
  try {
    auto g = state.editor_state.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  for (int i = 0; i < 3; ++i) {
    auto again = state.editor_state.lock();  // would deadlock if the refusal kept the lock
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "Editor state is unavailable");
  }
  EXPECT_TRUE(state.editor_state.poisoned());
}

TEST(AppStateTest, ExceptionHandledInsideTheHolderDoesNotPoison) {
  AppState state;
  {
    auto g = state.editor_state.lock();
    ASSERT_TRUE(g.has_value());
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  // A guard taken while another exception is already in flight poisons only if it unwinds itself.
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    auto g = state.editor_state.lock();
    ASSERT_TRUE(g.has_value());
  }
  EXPECT_FALSE(state.editor_state.poisoned());
  EXPECT_TRUE(state.editor_state.lock().has_value());
}

// A waiter blocked on the lock while the holder unwinds gets the refusal, not the half-changed value.
TEST(AppStateTest, WaiterSeesPoisonSetByTheHolderItWaitedFor) {
  AppState state;
  // Two handshakes fix the order: the waiter starts only after the holder has the lock, and the
  // holder throws only after release is set.
  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    try {
      auto g = state.editor_state.lock();
      holding.set_value();
      release.get_future().wait();
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  });
  holding.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] { return state.editor_state.lock().has_value(); });
  // A timeout here means the waiter has not got past lock() while the holder still owns it.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_FALSE(waiter.get());
  holder.join();
}

}  // namespace
}  // namespace spokewright
