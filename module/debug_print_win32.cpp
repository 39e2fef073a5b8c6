#include <windows.h>

#include <cstdarg>

#include "module/portable/debug_print.h"

void DebugPrint(const char* format, ...) {
  // wvsprintfA writes at most 1024 characters and has no floating-point conversions.
  char text[1025];
  va_list args;
  va_start(args, format);
  wvsprintfA(text, format, args);
  va_end(args);
  text[1024] = '\0';
  OutputDebugStringA(text);
}
