#pragma once

// printf-style text (at most 1023 characters) to the debugger output on Windows, to standard
// error elsewhere. No line end is added.
void DebugPrint(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
