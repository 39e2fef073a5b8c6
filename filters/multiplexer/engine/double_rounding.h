#pragma once

// The engine's clock, time stamps and buffer model are double arithmetic whose results must be
// the same in every build, so that one recording gives the same bytes everywhere. The i686
// build computes on the x87 unit, which keeps 64-bit mantissas between steps; while a scope
// lives, the unit rounds every result to a double's 53 bits, as the SSE2 unit of the x86-64
// build does. Elsewhere the scope does nothing.
#if defined(_WIN32) && defined(__i386__) && !defined(__SSE2_MATH__)
#include <float.h>

class DoubleRoundingScope {
 public:
  DoubleRoundingScope() : saved_(_controlfp(0, 0) & _MCW_PC) { _controlfp(_PC_53, _MCW_PC); }
  ~DoubleRoundingScope() { _controlfp(saved_, _MCW_PC); }
  DoubleRoundingScope(const DoubleRoundingScope&) = delete;
  DoubleRoundingScope& operator=(const DoubleRoundingScope&) = delete;

 private:
  unsigned int saved_;
};
#else
class DoubleRoundingScope {
 public:
  DoubleRoundingScope() {}
};
#endif
