#include <new>

#include "decoder/portable/mpeg2_stream_parser.h"
#include "decoder/portable/mpeg4_stream_parser.h"

bool CreateStreamParser(StreamParser** parser, int32_t codecKind) {
  if (!parser) return false;
  *parser = nullptr;
  // The H.264 parser is not built yet.
  if (codecKind == 4) return false;
  if (codecKind == 3) {
    *parser = new (std::nothrow) Mpeg4StreamParser();
  } else {
    *parser = new (std::nothrow) Mpeg2StreamParser();
  }
  return *parser != nullptr;
}
