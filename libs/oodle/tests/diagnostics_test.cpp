// The debug records: the trace of a decode and the description texts of its failures.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "oodle/oodle.hpp"
#include "oodle_test/stream_builder.hpp"
#include "quantum_context.hpp"

namespace oodle {
namespace {

using oodle_test::Bytes;
using oodle_test::StreamBuilder;

// Routes spdlog's default logger into a ring buffer at debug level for the test's lifetime.
class DebugRecords : public testing::Test {
 protected:
  // Each test gets a logger of its own, set up here and dropped in TearDown.
  void SetUp() override {
    // The logger in place is kept so that TearDown can put it back; otherwise later tests would go
    // on logging into this fixture's ring.
    previous_ = spdlog::default_logger();
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // The pattern keeps the message text alone, without time or level, so that a record can be
    // compared as a whole string.
    sink_->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("records", sink_);
    // A new logger starts at info level, which would drop the debug records before they reach the
    // sink.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  void TearDown() override { spdlog::set_default_logger(previous_); }
  // Returns the records held since the last call, oldest first, and puts a fresh sink in place, so
  // the next call sees only what follows. The fresh sink needs its pattern set again.
  std::vector<std::string> take() {
    auto records = sink_->last_formatted();
    for (std::string& record : records)
      if (!record.empty() && record.back() == '\n') record.pop_back();
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink_->set_pattern("%v");
    spdlog::default_logger()->sinks() = {sink_};
    return records;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST_F(DebugRecords, TraceOfADecode) {
  Bytes output(16);
  ASSERT_EQ(oodle_decompress(StreamBuilder().block(oodle_test::kKraken).fill(65).bytes(), output), 16u);
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "oodle: reading to buf with size 16",
                        "oodle: Parsed header BlockHeader { decoder_type: Kraken, restart_decoder: false, "
                        "uncompressed: false, use_checksums: false }",
                        "oodle: Parsed quantum Memset { value: 65 }",
                        "oodle: Set block to 65",
                        "oodle: Output filled. Wrote 16 bytes",
                    }));
}

TEST_F(DebugRecords, FailureTexts) {
  const Bytes data = oodle_test::counting(0x4000);
  // The numbers in the texts follow from the stream bytes: 0x0D, 0x06 prints as 60D, second byte
  // on top, while 0x0B, 0xFF, 0xFF is 0x0BFFFF = 786431, first byte on top. In the last case
  // 0x4000 = 16384 bytes are stored and the match distance is one more.
  const std::pair<Bytes, std::string> cases[] = {
      {{0x0D, 0x06}, "oodle: Invalid header 60D"},
      {{0x0C, 0x7F}, "oodle: Unknown decoder type 7F"},
      {{0x0C, 0x05, 0xFF, 0xFF}, "oodle: unexpected match type 65535"},
      {{0x0C, 0x06, 0x0B, 0xFF, 0xFF}, "oodle: Invalid header data 786431"},
      {StreamBuilder().block(oodle_test::kLzna).stored(data).whole_match(0x4001).bytes(),
       "oodle: Distance 16385 invalid - only 16384 bytes buffered"},
  };
  for (const auto& [stream, text] : cases) {
    Bytes output(0x8000);
    EXPECT_EQ(oodle_decompress(stream, output), 0u);
    const auto records = take();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), text);
  }
  Bytes out(10);
  QuantumContext context{.output = out};
  // 6 and 5 add up to 11, one more than the 10 bytes of output.
  EXPECT_FALSE(copy_match(context, 6, 0, 5));
  EXPECT_EQ(take(), std::vector<std::string>{"oodle: Expected 11 <= 10"});
  EXPECT_FALSE(expect_eq(3, 4));
  EXPECT_EQ(take(), std::vector<std::string>{"oodle: Expected 3 == 4"});
}

TEST(DebugRecordsOff, NothingIsFormatted) {
  // At the default level the records are off; a decode still works and fails the same way.
  ASSERT_FALSE(spdlog::should_log(spdlog::level::debug));
  Bytes output(4);
  EXPECT_EQ(oodle_decompress(Bytes{0x0C, 0x7F}, output), 0u);
}

}  // namespace
}  // namespace oodle
