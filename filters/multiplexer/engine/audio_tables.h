#pragma once
#include <cstdint>

// Code tables of the audio frame headers the Multiplexer reads: MPEG audio (ISO/IEC 11172-3,
// 13818-3), AC-3 (ATSC A/52) and ADTS (ISO/IEC 13818-7).

// Bit rate in kbit/s of an MPEG audio frame header. mpeg1: the ID bit; layer 1-3; index 0-15.
// Index 0 (free format) and 15 (forbidden) answer 0.
uint32_t MpegAudioBitRateKbps(bool mpeg1, uint32_t layer, uint32_t index);

// Sampling frequency of an MPEG audio header's 2-bit index (3 is reserved: 0).
uint32_t MpegAudioSampleRate(bool mpeg1, uint32_t index);

// PCM samples one frame carries: 384 for Layer I, 1152 for Layer II and MPEG-1 Layer III, 576
// for MPEG-2 (lower sampling frequency) Layer III.
uint32_t MpegAudioSamplesPerFrame(bool mpeg1, uint32_t layer);

// Frame length in bytes including the header: Layer I counts in 4-byte slots (padding adds a
// slot), Layers II and III in bytes. 0 when the rate or frequency is not valid.
uint32_t MpegAudioFrameLength(bool mpeg1, uint32_t layer, uint32_t bitRateKbps,
                              uint32_t sampleRate, bool padding);

// AC-3 syncframe size in bytes for fscod 0-2 (48, 44.1, 32 kHz) and frmsizecod 0-37; 0 otherwise.
uint32_t Ac3FrameBytes(uint32_t fscod, uint32_t frmsizecod);

// Nominal AC-3 bit rate in kbit/s of frmsizecod 0-37; 0 otherwise.
uint32_t Ac3NominalKbps(uint32_t frmsizecod);

// AC-3 sampling frequency of fscod 0-2; 0 otherwise.
uint32_t Ac3SampleRate(uint32_t fscod);

// ADTS sampling frequency of index 0-11; 0 otherwise.
uint32_t AdtsSampleRate(uint32_t index);
