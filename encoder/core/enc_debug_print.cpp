/*
 * Formats a debug message and sends it to the installed hook, or to DebugPrint without one.
 */
#include "encoder/core/enc_debug_print.h"

#include <cstdarg>
#include <cstdio>

#include "module/portable/debug_print.h"

namespace {
EncDebugHook g_hook = nullptr;
}

EncDebugHook SetEncDebugHook(EncDebugHook hook) {
  EncDebugHook previous = g_hook;
  g_hook = hook;
  return previous;
}

void EncDebugPrint(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters and stay terminated.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (g_hook) {
    g_hook(text);
  } else {
    DebugPrint("%s", text);
  }
}
