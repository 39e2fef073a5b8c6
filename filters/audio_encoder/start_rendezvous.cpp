/*
 * Runs the blocking ReportStartTime call on a thread of its own and leaves the answer in m_time.
 * The object starts with its caller's reference and Begin adds the thread's, so whichever lets go
 * last deletes it. Begin also takes the references on the sync, the owner and the module that the
 * thread gives back at its end.
 */
#include "filters/audio_encoder/start_rendezvous.h"

#include <new>

StartRendezvous::StartRendezvous(IMuxInputSync* sync, REFERENCE_TIME start, IUnknown* owner,
                                 StartAgreedListener* listener)
    : m_sync(sync), m_owner(owner), m_listener(listener), m_time(start),
      m_agreed(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

StartRendezvous::~StartRendezvous() {
  if (m_agreed) CloseHandle(m_agreed);
}

StartRendezvous* StartRendezvous::Begin(IMuxInputSync* sync, REFERENCE_TIME start, IUnknown* owner,
                                        StartAgreedListener* listener) {
  StartRendezvous* r = new (std::nothrow) StartRendezvous(sync, start, owner, listener);
  if (r == nullptr) return nullptr;
  if (r->m_agreed == nullptr) {
    r->Release();
    return nullptr;
  }
  // The module stays loaded while the thread runs its code, also after the filter has gone.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&StartRendezvous::ThreadProc), &module)) {
    r->Release();
    return nullptr;
  }
  sync->AddRef();
  owner->AddRef();
  r->AddRef();  // the thread's
  DWORD id;
  HANDLE thread = CreateThread(nullptr, 0, &StartRendezvous::ThreadProc, r, 0, &id);
  if (thread == nullptr) {
    sync->Release();
    owner->Release();
    // The first Release undoes the thread's reference, the second the one from construction, which
    // deletes the object and closes its event.
    r->Release();
    r->Release();
    FreeLibrary(module);
    return nullptr;
  }
  CloseHandle(thread);
  return r;
}

void StartRendezvous::AddRef() { InterlockedIncrement(&m_refs); }

void StartRendezvous::Release() {
  if (InterlockedDecrement(&m_refs) == 0) delete this;
}

bool StartRendezvous::WaitAgreed(DWORD milliseconds) const {
  return WaitForSingleObject(m_agreed, milliseconds) == WAIT_OBJECT_0;
}

DWORD WINAPI StartRendezvous::ThreadProc(LPVOID self) {
  StartRendezvous* r = static_cast<StartRendezvous*>(self);
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&StartRendezvous::ThreadProc), &module);
  REFERENCE_TIME time = r->m_time;
  // Returns when the video has started, its stream has ended, or the Multiplexer stops.
  r->m_sync->ReportStartTime(&time);
  // Stored before SetEvent, so once WaitAgreed answers true CommonStart holds the agreed time. The
  // event is manual-reset and stays set for later waits.
  r->m_time = time;
  SetEvent(r->m_agreed);
  r->m_listener->OnStartAgreed(r);
  r->m_sync->Release();
  // Let go only after the callback, because the owner keeps the listener alive.
  r->m_owner->Release();
  r->Release();
  // Frees and exits in one call: after a plain FreeLibrary the code to return to could already be
  // unmapped.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}
