// The Audio Encoder's side of the start-time rendezvous with the Multiplexer, on a thread of its
// own. IMuxInputSync::ReportStartTime blocks until the video start is known; a source that
// delivers audio and video from one thread could then never deliver that video. Here the call
// waits on this thread instead, while the streaming thread keeps the audio and goes on.
#pragma once
#include <windows.h>

#include "include/com/mux_interfaces.h"

// Told on the rendezvous thread once the start is agreed.
class StartRendezvous;
class StartAgreedListener {
 public:
  virtual void OnStartAgreed(StartRendezvous* rendezvous) = 0;

 protected:
  ~StartAgreedListener() = default;
};

class StartRendezvous {
 public:
  // Starts the thread that reports `start` through `sync`; null when no thread can be had. The
  // thread holds `sync`, `owner` (which keeps `listener` alive) and the module until it ends.
  static StartRendezvous* Begin(IMuxInputSync* sync, REFERENCE_TIME start, IUnknown* owner,
                                StartAgreedListener* listener);
  void AddRef();
  void Release();

  // Waits up to `milliseconds` for the answer; true once the start is agreed.
  bool WaitAgreed(DWORD milliseconds) const;
  // The common start; valid once agreed.
  REFERENCE_TIME CommonStart() const { return m_time; }

 private:
  StartRendezvous(IMuxInputSync* sync, REFERENCE_TIME start, IUnknown* owner, StartAgreedListener* listener);
  ~StartRendezvous();
  static DWORD WINAPI ThreadProc(LPVOID self);

  volatile LONG m_refs = 1;
  IMuxInputSync* m_sync;
  IUnknown* m_owner;
  StartAgreedListener* m_listener;
  REFERENCE_TIME m_time;
  HANDLE m_agreed;
};
