// Two do-nothing members whose addresses stand in many tables of operations.
#pragma once
#include <windows.h>

// Does nothing; for slots that take only their object.
void EmptyMethod(void* self);

// Ignores its one argument (an interface pointer, or a registration flag) and returns S_OK.
HRESULT WINAPI ReturnOkStub(ULONG_PTR ignored);
