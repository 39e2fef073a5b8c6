// WMA version 2 stream geometry: the block of N coefficients, the block alignment, the exponent
// band edges, and the configurations a decoder reads as this encoder writes them.
#pragma once
#include <cstdint>

constexpr int kWmaMaxBands = 25;

// N (512 up to 16000 Hz, 1024 up to 22050 Hz, 2048 above) and, through blockAlign, the bytes
// of one frame: the frame's bits rounded to the nearest, then up to whole bytes, at least 2.
// 0 for both when the rate or the bit rate is not positive.
int WmaFrameSize(int sampleRate, int bitRate, int* blockAlign);

// bps = bit rate / (channels x rate); bps1 = bps, times 1.6 with two channels.
float WmaBitsPerSample(int sampleRate, int bitRate, int channels);
float WmaStereoBitsPerSample(int sampleRate, int bitRate, int channels);

// True when a decoder would expect noise-coding fields in every frame, which this encoder never
// writes: it normalises the rate (at least 44100, 22050, 16000, 11025 or 8000 Hz become that
// rate) and codes noise below 22050 Hz, at 22050 Hz below bps1 1.16, at 44100 Hz below bps1
// 0.61, at 8000 Hz up to bps 0.75 and below 8000 Hz always.
bool WmaDecoderExpectsNoiseCoding(int sampleRate, int bitRate, int channels);

// The exponent band edges as a decoder computes them: for each of the 25 critical frequencies
// f, 4 x floor((2N f + 2 rate) / (4 rate)), at most N, appended when above the last edge,
// stopping at the first edge that reaches N. edges[0] = 0, edges[count] = N; returns count.
int BuildWmaExponentBands(int sampleRate, int n, int* edges);

// The WAVEFORMATEX of a WMA 2 stream (little-endian, kWmaFormatBytes): tag 0x161, the channels,
// the rate, bit rate / 8 bytes per second, the block align, 16 bits, cbSize 10, then the
// samples per block N (u32), the encode options 1 (u16: exponents by the variable-length code,
// no bit reservoir, one block per frame) and the super-block align (u32) = the block align.
constexpr int kWmaFormatBytes = 28;
void BuildWmaFormatBlock(int sampleRate, int channels, int bitRate, uint8_t* out);
