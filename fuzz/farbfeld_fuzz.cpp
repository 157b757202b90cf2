// Fuzz target: the farbfeld decoder on arbitrary bytes.
#include "decode_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorel::fuzz::decode_and_check("ff", data, size);
  return 0;
}
