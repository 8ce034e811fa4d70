// The BitKnit decoder under the shared body of the model-keeping codecs; the seeds are BitKnit streams of the tests.
#include "../common/stateful_codec_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return stateful_codec_fuzz::run(data, size);
}
