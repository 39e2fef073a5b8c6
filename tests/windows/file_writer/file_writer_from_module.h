// The File Writer as a host gets it: from the module's class factory.
#pragma once
#include <windows.h>
#include <dshow.h>

#include "baseclasses/mediatype.h"

// Loads the module (once per process) and creates a File Writer; null on failure.
IBaseFilter* CreateFileWriterFromModule(HRESULT* result = nullptr);

// The Multiplexer's output type, the one the File Writer takes.
CMediaType MultiplexedStreamType();

// The filter's only pin.
IPin* FirstPin(IBaseFilter* filter);
