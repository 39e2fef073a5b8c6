#include <new>

#include "decoder/portable/mpeg2_stream_parser.h"

bool CreateStreamParser(StreamParser** parser, int32_t codecKind) {
  if (!parser) return false;
  *parser = nullptr;
  // The MPEG-4 part 2 and H.264 parsers are not built yet.
  if (codecKind == 3 || codecKind == 4) return false;
  *parser = new (std::nothrow) Mpeg2StreamParser();
  return *parser != nullptr;
}
