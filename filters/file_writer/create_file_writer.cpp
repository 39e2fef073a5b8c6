#include <new>

#include "filters/file_writer/file_writer_filter.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateFileWriter(LPUNKNOWN outer, HRESULT* phr) {
  // Without memory the result is left alone: the class factory then answers E_OUTOFMEMORY.
  return new (std::nothrow) FileWriterFilter(outer, phr);
}
