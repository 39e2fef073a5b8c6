/*
 * Formats into a local buffer; vsnprintf cuts longer text and still terminates it.
 */
#include <cstdarg>
#include <cstdio>

#include "module/portable/debug_print.h"

void DebugPrint(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fputs(text, stderr);
}
