// The H.264 parser and decoder on arbitrary bytes, fed in pieces and decoded to the end.
#include "fuzz/stream_parser_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzStreamParser(data, size, 4);
}
