#pragma once
#include <cstdint>

// Divides a numerator and denominator by their greatest common divisor, each keeping its sign;
// 0/0 stays as it is and 0/d becomes 0/1.
void ReduceFraction(int32_t* numerator, int32_t* denominator);
