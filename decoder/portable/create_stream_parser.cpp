#include "decoder/portable/stream_parser.h"

bool CreateStreamParser(StreamParser** parser, int32_t codecKind) {
  if (!parser) return false;
  *parser = nullptr;
  return false;
}
