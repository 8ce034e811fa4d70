// The Leviathan chunk loop under the shared Kraken-family fuzz body (decoder type 12).
#include "../common/lz_quantum_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return lz_quantum_fuzz::run(data, size, 12, oodle::decode_leviathan_quantum);
}
