// The seeking pass-through: every IMediaSeeking and IMediaPosition call reaches the pin
// connected to the filter's input pin with its arguments, and comes back with that pin's result
// and values; an unconnected input or an upstream pin without the interface gives the
// documented errors; references to upstream are given back; aggregation by the output pin.
#include <gtest/gtest.h>

#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <dshow.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <string>

#include "baseclasses/pos_pass_thru.h"

namespace {

// A success code no real call returns, so that forwarding of the upstream result shows.
const HRESULT kUpstreamResult = MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x1234);

// The upstream pin's seeking interfaces: records the last call and answers with fixed values.
class SeekingRecorder : public IMediaSeeking, public IMediaPosition {
 public:
  // The two flags are read on each query, so a test can withdraw an interface from a recorder
  // already in use. The casts matter because each base has its own vtable and a caller must get
  // the matching one.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking && offersSeeking) {
      *ppv = static_cast<IMediaSeeking*>(this);
    } else if (riid == IID_IMediaPosition && offersPosition) {
      *ppv = static_cast<IMediaPosition*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // Only counts. The recorder lives on the stack or inside the fixture, so Release must not delete
  // it, and a count of 0 at the end means that each reference taken was given back.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* p) override { *p = 0x1234; return Record("GetCapabilities"); }
  // The argument goes both ways, so the incoming value is stored before it is masked: 0xABCD is
  // recorded and 0xCD goes back to the caller.
  STDMETHODIMP CheckCapabilities(DWORD* p) override {
    dw[0] = *p;
    *p &= 0xFF;
    return Record("CheckCapabilities");
  }
  // The GUID is copied, not pointed to, so that the check can still read it after the call has
  // returned.
  STDMETHODIMP IsFormatSupported(const GUID* f) override { guid[0] = *f; return Record("IsFormatSupported"); }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_SAMPLE;
    return Record("QueryPreferredFormat");
  }
  STDMETHODIMP GetTimeFormat(GUID* f) override { *f = TIME_FORMAT_FRAME; return Record("GetTimeFormat"); }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { guid[0] = *f; return Record("IsUsingTimeFormat"); }
  STDMETHODIMP SetTimeFormat(const GUID* f) override { guid[0] = *f; return Record("SetTimeFormat"); }
  STDMETHODIMP GetDuration(LONGLONG* p) override { *p = 1111; return Record("GetDuration"); }
  STDMETHODIMP GetStopPosition(LONGLONG* p) override { *p = 2222; return Record("GetStopPosition"); }
  STDMETHODIMP GetCurrentPosition(LONGLONG* p) override { *p = 3333; return Record("GetCurrentPosition"); }
  // The target format goes to slot 0 and the source format to slot 1, so a pass-through that
  // swapped them would be noticed. Doubling the source gives a result that depends on the
  // argument: 21 comes back as 42.
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override {
    guid[0] = *targetFormat;
    guid[1] = *sourceFormat;
    ll[0] = source;
    *target = 2 * source;
    return Record("ConvertTimeFormat");
  }
  // A null pointer is recorded as -1, which keeps an absent position apart from a position of 0.
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                            DWORD stopFlags) override {
    ll[0] = current ? *current : -1;
    ll[1] = stop ? *stop : -1;
    dw[0] = currentFlags;
    dw[1] = stopFlags;
    return Record("SetPositions");
  }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current) *current = 4444;
    if (stop) *stop = 5555;
    return Record("GetPositions");
  }
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    if (earliest) *earliest = 6666;
    if (latest) *latest = 7777;
    return Record("GetAvailable");
  }
  STDMETHODIMP SetRate(double rate) override { d = rate; return Record("SetRate"); }
  STDMETHODIMP GetRate(double* rate) override { *rate = 1.5; return Record("GetRate"); }
  STDMETHODIMP GetPreroll(LONGLONG* p) override { *p = 8888; return Record("GetPreroll"); }

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  // The IDispatch methods exist because IMediaPosition derives from that interface. They bypass
  // Record, so they leave the call count and the last method name alone.
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IMediaPosition
  STDMETHODIMP get_Duration(REFTIME* t) override { *t = 12.5; return Record("get_Duration"); }
  STDMETHODIMP put_CurrentPosition(REFTIME t) override { d = t; return Record("put_CurrentPosition"); }
  STDMETHODIMP get_CurrentPosition(REFTIME* t) override { *t = 3.25; return Record("get_CurrentPosition"); }
  STDMETHODIMP get_StopTime(REFTIME* t) override { *t = 9.75; return Record("get_StopTime"); }
  STDMETHODIMP put_StopTime(REFTIME t) override { d = t; return Record("put_StopTime"); }
  STDMETHODIMP get_PrerollTime(REFTIME* t) override { *t = 0.5; return Record("get_PrerollTime"); }
  STDMETHODIMP put_PrerollTime(REFTIME t) override { d = t; return Record("put_PrerollTime"); }
  STDMETHODIMP put_Rate(double rate) override { d = rate; return Record("put_Rate"); }
  STDMETHODIMP get_Rate(double* rate) override { *rate = 2.0; return Record("get_Rate"); }
  // The two answers differ, so a pass-through that mixed up the forward and backward calls would
  // return the wrong one.
  STDMETHODIMP CanSeekForward(LONG* can) override { *can = OATRUE; return Record("CanSeekForward"); }
  STDMETHODIMP CanSeekBackward(LONG* can) override { *can = OAFALSE; return Record("CanSeekBackward"); }

  std::string last;
  int calls = 0;
  // Returned by every method that goes through Record. Setting it to a failure changes only the
  // return code; the out values are still written.
  HRESULT result = kUpstreamResult;
  bool offersSeeking = true;
  bool offersPosition = true;
  LONG refs = 0;
  // These argument slots, like the ones below, are overwritten by later calls and never cleared in
  // between, so they have to be checked right after the call of interest.
  LONGLONG ll[2] = {};
  DWORD dw[2] = {};
  double d = 0;
  GUID guid[2] = {};

 private:
  // Return path shared by the recorded methods. The count shows a call that was dropped or sent
  // twice, which the name alone could not.
  HRESULT Record(const char* method) {
    last = method;
    calls++;
    return result;
  }
};

// A pin that only knows what it is connected to; its other interfaces come from `extra`.
class FakePin : public IPin {
 public:
  // Both pointers are borrowed without AddRef. The objects must outlive the pin, and the counts
  // checked by the tests start from 0 instead of including references held by the fakes.
  FakePin(IUnknown* extra, IPin* connectedTo) : m_extra(extra), m_connectedTo(connectedTo) {}

  // The pin answers for itself only as IUnknown and IPin. Other requests go to the extra object,
  // so a seeking interface obtained through this pin is counted on the recorder, and the tests
  // have to check both counters.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *ppv = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    if (m_extra) return m_extra->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }

  // Hands out a counted reference, as COM requires. The caller must release it, and a missing
  // Release leaves the peer pin's count above 0 when the fixture is torn down.
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    if (m_connectedTo == nullptr) {
      *pin = nullptr;
      return VFW_E_NOT_CONNECTED;
    }
    m_connectedTo->AddRef();
    *pin = m_connectedTo;
    return S_OK;
  }
  // From here on the methods only complete the abstract IPin interface; the tests rely on nothing
  // but ConnectedTo and QueryInterface.
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
  STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
  STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

  LONG refs = 0;

 private:
  IUnknown* m_extra;
  IPin* m_connectedTo;
};

// A filter that keeps the position of the samples it has seen.
class PassThruWithOwnTime : public CPosPassThru {
 public:
  PassThruWithOwnTime(HRESULT* phr, IPin* pin) : CPosPassThru(L"own time", nullptr, phr, pin) {}
  // The end time is optional and may be null. 777 differs from the 3333 that the recorder gives
  // for the current position, so the value shows which of the two answered.
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override {
    *start = 777;
    if (end) *end = 778;
    return S_OK;
  }
};

// The graph under test: upstream output pin (with the recorder) -> our input pin, and the
// pass-through on that input pin.
class PosPassThru : public testing::Test {
 protected:
  // The members are initialised before this body runs, so the pass-through gets an input pin that
  // is already connected to the upstream one.
  PosPassThru() { Make(new CPosPassThru(L"pass-through", nullptr, &createResult, &input)); }
  // Runs after each test on this fixture, so each of them also checks for leaked references. The
  // releases have to come first, since the pass-through may give back what it holds only when it
  // is deleted.
  ~PosPassThru() override {
    position->Release();
    seeking->Release();  // the last reference: deletes the pass-through
    // Every reference taken on the upstream pin and its interfaces was given back.
    EXPECT_EQ(upstreamPin.refs, 0);
    EXPECT_EQ(upstream.refs, 0);
    EXPECT_EQ(input.refs, 0);
  }

  // A new pass-through starts with a reference count of 0, so the two queries give it its only two
  // references. The raw passThru pointer adds none and is not valid once both interfaces have been
  // released.
  void Make(CPosPassThru* made) {
    passThru = made;
    EXPECT_EQ(passThru->NonDelegatingQueryInterface(IID_IMediaSeeking,
                                                    reinterpret_cast<void**>(&seeking)),
              S_OK);
    EXPECT_EQ(passThru->NonDelegatingQueryInterface(IID_IMediaPosition,
                                                    reinterpret_cast<void**>(&position)),
              S_OK);
  }

  SeekingRecorder upstream;
  // The cast picks one base explicitly, because the recorder inherits IUnknown along two paths and
  // a direct conversion would be ambiguous.
  FakePin upstreamPin{static_cast<IMediaSeeking*>(&upstream), nullptr};
  FakePin input{nullptr, &upstreamPin};
  HRESULT createResult = S_OK;
  CPosPassThru* passThru = nullptr;
  IMediaSeeking* seeking = nullptr;
  IMediaPosition* position = nullptr;
};

// One row of the tables below. The lambdas capture nothing, so they convert to plain function
// pointers. The label starts with the method's name and may go on after a space to tell two cases
// of one method apart.
struct ForwardCase {
  const char* method;
  // Makes the call, checks the values that came back; returns the call's result.
  HRESULT (*call)(IMediaSeeking*, IMediaPosition*);
  // Checks the arguments the upstream pin received.
  void (*check)(const SeekingRecorder&);
};

// For methods that only return values, where the upstream pin has no incoming argument to compare.
void NoArguments(const SeekingRecorder&) {}

// Each call gets both interfaces, although the rows here use only the first, so that one helper
// can run this table and the next. Locals start from a value the recorder does not return, which
// exposes an out argument that was left untouched.
const ForwardCase kSeekingCases[] = {
    {"GetCapabilities",
     [](IMediaSeeking* s, IMediaPosition*) {
       DWORD caps = 0;
       HRESULT hr = s->GetCapabilities(&caps);
       EXPECT_EQ(caps, 0x1234u);
       return hr;
     },
     NoArguments},
    {"CheckCapabilities",
     [](IMediaSeeking* s, IMediaPosition*) {
       // Checks both directions: the full 0xABCD must arrive upstream, and the caller must see the
       // 0xCD left after masking.
       DWORD caps = 0xABCD;
       HRESULT hr = s->CheckCapabilities(&caps);
       EXPECT_EQ(caps, 0xCDu);
       return hr;
     },
     [](const SeekingRecorder& r) { EXPECT_EQ(r.dw[0], 0xABCDu); }},
    {"IsFormatSupported",
     [](IMediaSeeking* s, IMediaPosition*) { return s->IsFormatSupported(&TIME_FORMAT_FIELD); },
     [](const SeekingRecorder& r) { EXPECT_TRUE(IsEqualGUID(r.guid[0], TIME_FORMAT_FIELD)); }},
    {"QueryPreferredFormat",
     [](IMediaSeeking* s, IMediaPosition*) {
       GUID format = GUID_NULL;
       HRESULT hr = s->QueryPreferredFormat(&format);
       EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_SAMPLE));
       return hr;
     },
     NoArguments},
    {"GetTimeFormat",
     [](IMediaSeeking* s, IMediaPosition*) {
       GUID format = GUID_NULL;
       HRESULT hr = s->GetTimeFormat(&format);
       EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_FRAME));
       return hr;
     },
     NoArguments},
    {"IsUsingTimeFormat",
     [](IMediaSeeking* s, IMediaPosition*) { return s->IsUsingTimeFormat(&TIME_FORMAT_BYTE); },
     [](const SeekingRecorder& r) { EXPECT_TRUE(IsEqualGUID(r.guid[0], TIME_FORMAT_BYTE)); }},
    {"SetTimeFormat",
     [](IMediaSeeking* s, IMediaPosition*) { return s->SetTimeFormat(&TIME_FORMAT_FRAME); },
     [](const SeekingRecorder& r) { EXPECT_TRUE(IsEqualGUID(r.guid[0], TIME_FORMAT_FRAME)); }},
    {"GetDuration",
     [](IMediaSeeking* s, IMediaPosition*) {
       LONGLONG value = 0;
       HRESULT hr = s->GetDuration(&value);
       EXPECT_EQ(value, 1111);
       return hr;
     },
     NoArguments},
    {"GetStopPosition",
     [](IMediaSeeking* s, IMediaPosition*) {
       LONGLONG value = 0;
       HRESULT hr = s->GetStopPosition(&value);
       EXPECT_EQ(value, 2222);
       return hr;
     },
     NoArguments},
    {"GetCurrentPosition",
     [](IMediaSeeking* s, IMediaPosition*) {
       LONGLONG value = 0;
       HRESULT hr = s->GetCurrentPosition(&value);
       EXPECT_EQ(value, 3333);
       return hr;
     },
     NoArguments},
    {"ConvertTimeFormat",
     [](IMediaSeeking* s, IMediaPosition*) {
       LONGLONG target = 0;
       HRESULT hr = s->ConvertTimeFormat(&target, &TIME_FORMAT_FRAME, 21,
                                         &TIME_FORMAT_MEDIA_TIME);
       EXPECT_EQ(target, 42);
       return hr;
     },
     [](const SeekingRecorder& r) {
       EXPECT_TRUE(IsEqualGUID(r.guid[0], TIME_FORMAT_FRAME));
       EXPECT_TRUE(IsEqualGUID(r.guid[1], TIME_FORMAT_MEDIA_TIME));
       EXPECT_EQ(r.ll[0], 21);
     }},
    {"SetPositions",
     [](IMediaSeeking* s, IMediaPosition*) {
       // One second and five seconds in 100 ns units. The two flag words differ too, so an
       // exchange of the current and stop arguments cannot pass unnoticed.
       LONGLONG current = 10000000, stop = 50000000;
       return s->SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                              &stop, AM_SEEKING_AbsolutePositioning);
     },
     [](const SeekingRecorder& r) {
       EXPECT_EQ(r.ll[0], 10000000);
       EXPECT_EQ(r.ll[1], 50000000);
       EXPECT_EQ(r.dw[0],
                 static_cast<DWORD>(AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame));
       EXPECT_EQ(r.dw[1], static_cast<DWORD>(AM_SEEKING_AbsolutePositioning));
     }},
    {"SetPositions without a stop",
     [](IMediaSeeking* s, IMediaPosition*) {
       // The null stop pointer has to arrive as null, seen here as -1. A pass-through that put a
       // local zero in its place would record 0.
       LONGLONG current = 7;
       return s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                              AM_SEEKING_NoPositioning);
     },
     [](const SeekingRecorder& r) {
       EXPECT_EQ(r.ll[0], 7);
       EXPECT_EQ(r.ll[1], -1);
       EXPECT_EQ(r.dw[1], static_cast<DWORD>(AM_SEEKING_NoPositioning));
     }},
    {"GetPositions",
     [](IMediaSeeking* s, IMediaPosition*) {
       LONGLONG current = 0, stop = 0;
       HRESULT hr = s->GetPositions(&current, &stop);
       EXPECT_EQ(current, 4444);
       EXPECT_EQ(stop, 5555);
       return hr;
     },
     NoArguments},
    {"GetAvailable",
     [](IMediaSeeking* s, IMediaPosition*) {
       LONGLONG earliest = 0, latest = 0;
       HRESULT hr = s->GetAvailable(&earliest, &latest);
       EXPECT_EQ(earliest, 6666);
       EXPECT_EQ(latest, 7777);
       return hr;
     },
     NoArguments},
    {"SetRate", [](IMediaSeeking* s, IMediaPosition*) { return s->SetRate(-0.25); },
     [](const SeekingRecorder& r) { EXPECT_EQ(r.d, -0.25); }},
    {"GetRate",
     [](IMediaSeeking* s, IMediaPosition*) {
       double rate = 0;
       HRESULT hr = s->GetRate(&rate);
       EXPECT_EQ(rate, 1.5);
       return hr;
     },
     NoArguments},
    {"GetPreroll",
     [](IMediaSeeking* s, IMediaPosition*) {
       LONGLONG value = 0;
       HRESULT hr = s->GetPreroll(&value);
       EXPECT_EQ(value, 8888);
       return hr;
     },
     NoArguments},
};

// The doubles here, such as 12.5, 3.25 and 0.125, are exact in binary, so they can be compared
// with EXPECT_EQ and no tolerance.
const ForwardCase kPositionCases[] = {
    {"get_Duration",
     [](IMediaSeeking*, IMediaPosition* p) {
       REFTIME t = 0;
       HRESULT hr = p->get_Duration(&t);
       EXPECT_EQ(t, 12.5);
       return hr;
     },
     NoArguments},
    {"put_CurrentPosition", [](IMediaSeeking*, IMediaPosition* p) { return p->put_CurrentPosition(4.5); },
     [](const SeekingRecorder& r) { EXPECT_EQ(r.d, 4.5); }},
    {"get_CurrentPosition",
     [](IMediaSeeking*, IMediaPosition* p) {
       REFTIME t = 0;
       HRESULT hr = p->get_CurrentPosition(&t);
       EXPECT_EQ(t, 3.25);
       return hr;
     },
     NoArguments},
    {"get_StopTime",
     [](IMediaSeeking*, IMediaPosition* p) {
       REFTIME t = 0;
       HRESULT hr = p->get_StopTime(&t);
       EXPECT_EQ(t, 9.75);
       return hr;
     },
     NoArguments},
    {"put_StopTime", [](IMediaSeeking*, IMediaPosition* p) { return p->put_StopTime(60.0); },
     [](const SeekingRecorder& r) { EXPECT_EQ(r.d, 60.0); }},
    {"get_PrerollTime",
     [](IMediaSeeking*, IMediaPosition* p) {
       REFTIME t = 0;
       HRESULT hr = p->get_PrerollTime(&t);
       EXPECT_EQ(t, 0.5);
       return hr;
     },
     NoArguments},
    {"put_PrerollTime", [](IMediaSeeking*, IMediaPosition* p) { return p->put_PrerollTime(0.125); },
     [](const SeekingRecorder& r) { EXPECT_EQ(r.d, 0.125); }},
    {"put_Rate", [](IMediaSeeking*, IMediaPosition* p) { return p->put_Rate(2.5); },
     [](const SeekingRecorder& r) { EXPECT_EQ(r.d, 2.5); }},
    {"get_Rate",
     [](IMediaSeeking*, IMediaPosition* p) {
       double rate = 0;
       HRESULT hr = p->get_Rate(&rate);
       EXPECT_EQ(rate, 2.0);
       return hr;
     },
     NoArguments},
    {"CanSeekForward",
     [](IMediaSeeking*, IMediaPosition* p) {
       // Starts at 5 because that is neither OATRUE (-1) nor OAFALSE (0), so a flag that was never
       // written fails the check.
       LONG can = 5;
       HRESULT hr = p->CanSeekForward(&can);
       EXPECT_EQ(can, OATRUE);
       return hr;
     },
     NoArguments},
    {"CanSeekBackward",
     [](IMediaSeeking*, IMediaPosition* p) {
       LONG can = 5;
       HRESULT hr = p->CanSeekBackward(&can);
       EXPECT_EQ(can, OAFALSE);
       return hr;
     },
     NoArguments},
};

// Cuts the label at its first space: "SetPositions without a stop" becomes "SetPositions". Without
// a space, find returns npos and substr keeps the whole label.
std::string MethodName(const char* label) {
  std::string name = label;
  return name.substr(0, name.find(' '));
}

// Runs one row and checks the result, the number of upstream calls, the method reached and its
// arguments. The recorder is shared by all rows of a loop, so the count is compared with its value
// just before the call.
void ExpectForwarded(const ForwardCase& c, IMediaSeeking* seeking, IMediaPosition* position,
                     SeekingRecorder& upstream) {
  SCOPED_TRACE(c.method);
  const int callsBefore = upstream.calls;
  EXPECT_EQ(c.call(seeking, position), upstream.result);
  EXPECT_EQ(upstream.calls, callsBefore + 1);
  EXPECT_EQ(upstream.last, MethodName(c.method));
  c.check(upstream);
}

TEST_F(PosPassThru, PassesEverySeekingCallUpstream) {
  EXPECT_EQ(createResult, S_OK);
  for (const ForwardCase& c : kSeekingCases) ExpectForwarded(c, seeking, position, upstream);
}

TEST_F(PosPassThru, PassesEveryPositionCallUpstream) {
  for (const ForwardCase& c : kPositionCases) ExpectForwarded(c, seeking, position, upstream);
}

// The rows check their out values here too, and the recorder fills them in even when it fails. The
// pass-through must therefore hand back both the failure code and the values as they came.
TEST_F(PosPassThru, ReturnsUpstreamFailuresUnchanged) {
  for (HRESULT failure : {E_FAIL, VFW_E_WRONG_STATE, E_INVALIDARG}) {
    upstream.result = failure;
    for (const ForwardCase& c : kSeekingCases) ExpectForwarded(c, seeking, position, upstream);
    for (const ForwardCase& c : kPositionCases) ExpectForwarded(c, seeking, position, upstream);
  }
}

// Uses a second pass-through on a pin of its own, because the fixture's input is connected. The
// two interfaces hold its only references, so releasing both deletes it before the pin's count is
// checked.
TEST_F(PosPassThru, AnswersNotConnectedWhileTheInputIsUnconnected) {
  FakePin unconnected{nullptr, nullptr};
  HRESULT hr = S_OK;
  auto* lonely = new CPosPassThru(L"unconnected", nullptr, &hr, &unconnected);
  ASSERT_EQ(hr, S_OK);
  IMediaSeeking* s = nullptr;
  IMediaPosition* p = nullptr;
  ASSERT_EQ(lonely->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)), S_OK);
  ASSERT_EQ(lonely->NonDelegatingQueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&p)), S_OK);
  LONGLONG value = 0;
  LONGLONG current = 1;
  REFTIME t = 0;
  LONG can = 0;
  // The out pointers in these calls are valid, so the error can come only from the missing
  // connection and not from an argument check.
  EXPECT_EQ(s->GetDuration(&value), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(s->GetCurrentPosition(&value), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(s->SetRate(1.0), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(p->get_Duration(&t), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(p->put_CurrentPosition(0), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(p->CanSeekForward(&can), VFW_E_NOT_CONNECTED);
  p->Release();
  s->Release();
  EXPECT_EQ(unconnected.refs, 0);
}

// The interface is withdrawn while the same pass-through stays in use, which works only if it is
// looked up again for each call. The upstream pin's E_NOINTERFACE must come out as E_NOTIMPL.
TEST_F(PosPassThru, AnswersNotImplementedWhenUpstreamLacksTheInterface) {
  upstream.offersSeeking = false;
  LONGLONG value = 0;
  EXPECT_EQ(seeking->GetDuration(&value), E_NOTIMPL);
  EXPECT_EQ(seeking->SetRate(1.0), E_NOTIMPL);
  REFTIME t = 0;
  EXPECT_EQ(position->get_Duration(&t), upstream.result);  // IMediaPosition is still there

  // The roles are swapped to show that neither interface depends on the other being present.
  upstream.offersSeeking = true;
  upstream.offersPosition = false;
  EXPECT_EQ(position->get_Duration(&t), E_NOTIMPL);
  EXPECT_EQ(position->put_Rate(1.0), E_NOTIMPL);
  EXPECT_EQ(seeking->GetDuration(&value), upstream.result);
}

// The pass-through has to check these pointers itself, since the recorder writes through most of
// them unconditionally. Each test gets a new fixture, so a count of 0 means that none of these
// calls went upstream.
TEST_F(PosPassThru, RefusesNullOutArgumentsWithoutAskingUpstream) {
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetCapabilities(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetCurrentPosition(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetRate(nullptr), E_POINTER);
  EXPECT_EQ(seeking->ConvertTimeFormat(nullptr, &TIME_FORMAT_FRAME, 1, &TIME_FORMAT_MEDIA_TIME), E_POINTER);
  EXPECT_EQ(position->get_Duration(nullptr), E_POINTER);
  EXPECT_EQ(position->CanSeekBackward(nullptr), E_POINTER);
  EXPECT_EQ(upstream.calls, 0);
}

TEST_F(PosPassThru, CurrentPositionPrefersTheFiltersOwnTime) {
  HRESULT hr = S_OK;
  // A second pass-through on the fixture's input pin, so both would reach the same recorder. The
  // query below takes its only reference.
  auto* ownTime = new PassThruWithOwnTime(&hr, &input);
  IMediaSeeking* s = nullptr;
  ASSERT_EQ(ownTime->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)), S_OK);
  LONGLONG current = 0;
  // Plain S_OK, not the upstream marker code, together with the unchanged call count, shows that
  // the answer came from GetMediaTime.
  EXPECT_EQ(s->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 777);
  EXPECT_EQ(upstream.calls, 0);
  // Everything else still goes upstream.
  LONGLONG duration = 0;
  EXPECT_EQ(s->GetDuration(&duration), upstream.result);
  EXPECT_EQ(duration, 1111);
  s->Release();
}

TEST_F(PosPassThru, OffersItsInterfacesAndNoTypeInformation) {
  // Each successful query adds a reference, which is released at once. The cast from void* works
  // because the vtable of any COM interface begins with the IUnknown methods.
  for (const IID* iid : {&IID_IUnknown, &IID_IMediaSeeking, &IID_IMediaPosition, &IID_IDispatch}) {
    void* itf = nullptr;
    EXPECT_EQ(seeking->QueryInterface(*iid, &itf), S_OK);
    ASSERT_NE(itf, nullptr);
    static_cast<IUnknown*>(itf)->Release();
  }
  // Starts as a non-null dummy that is never dereferenced, to show that a refused query clears the
  // pointer as COM requires.
  void* itf = reinterpret_cast<void*>(1);
  EXPECT_EQ(seeking->QueryInterface(IID_IMediaFilter, &itf), E_NOINTERFACE);
  EXPECT_EQ(itf, nullptr);

  // A type information count of 0 tells automation clients that there is none, which agrees with
  // the E_NOTIMPL answers that follow.
  UINT count = 9;
  EXPECT_EQ(position->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(position->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_EQ(info, nullptr);
  // A writable array, because GetIDsOfNames takes non-const string pointers and a literal could
  // not be passed directly.
  OLECHAR name[] = L"Duration";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(position->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_NOTIMPL);
}

// A constructor cannot return an error, so it is reported through hr while the object still
// exists. The caller has to release it, and until then its calls must fail in an orderly way.
TEST(PosPassThruCreation, NullPinIsReported) {
  HRESULT hr = S_OK;
  auto* passThru = new CPosPassThru(L"no pin", nullptr, &hr, nullptr);
  EXPECT_EQ(hr, E_POINTER);
  // Takes a reference of the test's own, so the object outlives the release of s and is deleted by
  // the final NonDelegatingRelease.
  passThru->NonDelegatingAddRef();
  IMediaSeeking* s = nullptr;
  ASSERT_EQ(passThru->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)), S_OK);
  LONGLONG value = 0;
  EXPECT_EQ(s->GetDuration(&value), VFW_E_NOT_CONNECTED);
  s->Release();
  passThru->NonDelegatingRelease();
}

// The output pin that hands the pass-through's interfaces out as its own.
class CountingOuter : public IUnknown {
 public:
  // Refuses every interface but notes the one asked for. The refusal is what proves delegation,
  // since the pass-through itself would have answered the IMediaPosition query with success.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    asked = riid;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  LONG refs = 0;
  IID asked = IID_NULL;
};

TEST(PosPassThruAggregation, DelegatesToTheOuterObject) {
  SeekingRecorder upstream;
  FakePin upstreamPin{static_cast<IMediaSeeking*>(&upstream), nullptr};
  FakePin input{nullptr, &upstreamPin};
  CountingOuter outer;
  HRESULT hr = S_OK;
  // With an outer object, the ordinary IUnknown methods on handed-out interfaces go to that
  // object. Only the NonDelegating ones still act on the pass-through's own count.
  auto* passThru = new CPosPassThru(L"aggregated", &outer, &hr, &input);
  passThru->NonDelegatingAddRef();  // the outer object's reference on the inner one

  IMediaSeeking* s = nullptr;
  ASSERT_EQ(passThru->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)), S_OK);
  EXPECT_EQ(outer.refs, 1);  // references on a handed-out interface count on the outer object
  void* itf = nullptr;
  EXPECT_EQ(s->QueryInterface(IID_IMediaPosition, &itf), E_NOINTERFACE);  // the outer decides
  EXPECT_TRUE(IsEqualIID(outer.asked, IID_IMediaPosition));
  // Aggregation redirects only the IUnknown methods; the seeking call itself still goes through
  // the input pin to the recorder.
  LONGLONG duration = 0;
  EXPECT_EQ(s->GetDuration(&duration), upstream.result);
  EXPECT_EQ(duration, 1111);
  // This lowers the outer object's count and leaves the pass-through alive. It is deleted by the
  // NonDelegatingRelease below, after which the upstream counts must be back at 0.
  s->Release();
  EXPECT_EQ(outer.refs, 0);
  passThru->NonDelegatingRelease();
  EXPECT_EQ(upstreamPin.refs, 0);
  EXPECT_EQ(upstream.refs, 0);
}

}  // namespace
