// Debug text of the encoder core. Callers print only when the parameters' quiet word is 0,
// except the range messages of the parameter checks, which are always printed.
#pragma once

void EncDebugPrint(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Tests watch the messages through this hook; with a hook installed the text goes to it
// instead of the debugger output. Returns the previous hook.
using EncDebugHook = void (*)(const char* text);
EncDebugHook SetEncDebugHook(EncDebugHook hook);
