// Create functions of the module's twelve classes, called by the class factory.
#pragma once
#include "baseclasses/unknown.h"

// Declares one entry point per COM class plus two registration hooks, so that the class factory
// can build any of them without seeing the class itself. The create functions share the signature
// that the DirectShow base classes' factory templates take: the aggregating outer unknown comes
// in, the new object is returned, and a failure during construction is reported through phr.
CUnknown* CALLBACK CreateFileWriter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateVideoDecoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateVideoEncoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateMultiplexer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateNoiseReductionFilter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateAudioEncoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateVideoScaler(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateVideoRotation(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateMultiplexerPropertyPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateVideoScalerPropertyPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateAudioEncoderPropertyPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CALLBACK CreateVideoEncoderPropertyPage(LPUNKNOWN outer, HRESULT* phr);

// Registration hooks: a non-zero flag registers, 0 unregisters.
HRESULT WINAPI RegisterVideoDecoderExtras(ULONG_PTR registering);
HRESULT WINAPI RegisterAudioEncoder(ULONG_PTR registering);
