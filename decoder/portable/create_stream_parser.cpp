/*
 * Allocates the parser for a codec kind and hands it to the caller: 4 gives H.264, 3 MPEG-4 and
 * any other value MPEG-2.
 */
#include <new>

#include "decoder/h264/h264_stream_parser.h"
#include "decoder/portable/mpeg2_stream_parser.h"
#include "decoder/portable/mpeg4_stream_parser.h"

bool CreateStreamParser(StreamParser** parser, int32_t codecKind) {
  if (!parser) return false;
  *parser = nullptr;
  if (codecKind == 4) {
    *parser = new (std::nothrow) H264StreamParser();
  } else if (codecKind == 3) {
    *parser = new (std::nothrow) Mpeg4StreamParser();
  } else {
    *parser = new (std::nothrow) Mpeg2StreamParser();
  }
  // The non-throwing new gives null when memory runs out, which becomes false here.
  return *parser != nullptr;
}
