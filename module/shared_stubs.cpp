/*
 * Supplies an empty method and a hook that reports success.
 */
#include "include/com/shared_stubs.h"

void EmptyMethod(void*) {}

HRESULT WINAPI ReturnOkStub(ULONG_PTR) { return S_OK; }
