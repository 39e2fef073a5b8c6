// VideoTransformFilter through a small subclass (NV12 always, packed 4:2:2 unless the input pin
// decided against it) with the test doubles: the planar preference, reconnection while the
// graph runs, the output's buffers, IUpstreamControl both ways and IPinConnection.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include "baseclasses/allocator.h"
#include "filters/video_transform/video_transform_filter.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/doubles/upstream_control_source.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/video_transform/video_transform_test_support.h"

namespace {

constexpr CLSID kProbeClsid = {0x2b1c7d40, 0x55aa, 0x4d0e, {0x8f, 0x21, 0x6a, 0x3c, 0x90, 0x11, 0x7e, 0x42}};
// Compared against the subtypes that MakeVideoType builds, which go through the same FourccSubtype
// call.
const GUID kNv12 = FourccSubtype("NV12");
const GUID kYuy2 = FourccSubtype("YUY2");

// Stands in for a real filter with the least behaviour the base class needs. It does no picture
// work: the overrides only accept or refuse types and count completions, so what the tests observe
// is the negotiation done by the base class and its pins.
class ProbeTransform : public VideoTransformFilter {
 public:
  ProbeTransform() : VideoTransformFilter(L"probe transform", nullptr, kProbeClsid) {}
  HRESULT CheckInputType(const CMediaType* in) override {
    if (in->majortype != MEDIATYPE_Video) return E_INVALIDARG;
    if (in->subtype == kNv12) return S_OK;
    // The flag belongs to the base class and is only read here. While it is 0 the packed type
    // passes; once it is set the same type is refused, which makes the planar preference visible
    // from outside.
    if (in->subtype == kYuy2 && !m_refusePackedInput) return S_OK;
    return E_INVALIDARG;
  }
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    // Exactly one output type is offered, the input pin's current one, so the input has to be
    // connected before the output.
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = m_pInput->CurrentMediaType();
    return S_OK;
  }
  // Pictures wider than 1900 cannot be set.
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override {
    // CheckInputType lets any NV12 width through, so a wide picture fails only at this later step.
    // The unusual code tells a failed set from a plain VFW_E_TYPE_NOT_ACCEPTED: 1888 passes, 2048
    // gets E_OUTOFMEMORY.
    if (direction == PINDIR_INPUT && type->formattype == FORMAT_VideoInfo2 &&
        reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader.biWidth > 1900) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin*) override {
    // Lets a test tell a full connection from a type change on an existing one, which must not
    // raise the count.
    if (direction == PINDIR_INPUT) ++inputCompletions;
    return S_OK;
  }
  // Property pages and persistence play no part in these tests.
  STDMETHODIMP GetPages(CAUUID*) override { return E_NOTIMPL; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  int inputCompletions = 0;
};

// An allocator that grants half the buffer size it is asked for.
class HalvingAllocator : public CMemAllocator {
 public:
  explicit HalvingAllocator(HRESULT* phr) : CMemAllocator(L"halving", nullptr, phr) {}
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    // Works on a copy, so the caller's request keeps the size it asked for. The call itself can
    // succeed with too little memory granted: 518400 bytes become 259200, and only a caller that
    // compares the two notices.
    ALLOCATOR_PROPERTIES half = *request;
    half.cbBuffer /= 2;
    return CMemAllocator::SetProperties(&half, actual);
  }
};

// Puts source, probe and sink into a graph but connects nothing. Each test makes the connections
// it needs, input before output, because the probe's output type comes from its input.
struct ProbeGraph {
  explicit ProbeGraph(std::vector<CMediaType> offered) {
    source = new PushSourceFilter(std::move(offered), {});
    // A reference of the fixture's own, taken before the graph takes one, keeps the raw pointer
    // valid until the destructor gives it back. The other two filters are held the same way.
    source->AddRef();
    probe = new ProbeTransform;
    probe->AddRef();
    sink = new RecordingSinkFilter({});
    sink->AddRef();
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(probe, L"Probe");
    platform.graph->AddFilter(sink, L"Sink");
  }
  ~ProbeGraph() {
    // Streaming has to end before the filters leave the graph. The platform member is destroyed
    // after this body, so the graph is still there for these calls.
    platform.control->Stop();
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(probe);
    platform.graph->RemoveFilter(sink);
    source->Release();
    probe->Release();
    sink->Release();
  }
  // ConnectDirect puts no other filter in between, and the null type leaves the choice to the two
  // pins, so the outcome shows their own negotiation.
  HRESULT ConnectInput() { return platform.graph->ConnectDirect(source->GetPin(0), probe->GetPin(0), nullptr); }
  HRESULT ConnectOutput() { return platform.graph->ConnectDirect(probe->GetPin(1), sink->GetPin(0), nullptr); }

  PlatformGraph platform;
  PushSourceFilter* source;
  ProbeTransform* probe;
  RecordingSinkFilter* sink;
};

// Everything but code and size keeps the defaults of VideoTypeSpec: a VIDEOINFOHEADER2 block,
// empty rectangles and a period of 400000.
VideoTypeSpec Spec(const char* fourcc, LONG w = 720, LONG h = 480) {
  VideoTypeSpec s;
  s.fourcc = fourcc, s.width = w, s.height = h;
  return s;
}

// The upstream order is YUY2 first, so taking the first acceptable type would end up packed.
TEST(VideoTransformInput, PackedTypeOfferedBeforePlanarIsRefusedAndPlanarTaken) {
  ProbeGraph g({MakeVideoType(Spec("YUY2")), MakeVideoType(Spec("NV12"))});
  CMediaType yuy2 = MakeVideoType(Spec("YUY2"));
  // Called on the input pin directly, because a graph connection would go on to the next type and
  // hide this first refusal. The flag stays at 1 afterwards and the pin stays unconnected.
  EXPECT_EQ(g.probe->GetPin(0)->ReceiveConnection(g.source->GetPin(0), &yuy2), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(g.probe->m_refusePackedInput, 1);
  EXPECT_FALSE(g.probe->GetPin(0)->IsConnected());
  ASSERT_EQ(g.ConnectInput(), S_OK);
  EXPECT_EQ(g.probe->GetPin(0)->CurrentMediaType().subtype, kNv12);
  // A new connection decides again.
  ASSERT_EQ(g.platform.graph->Disconnect(g.probe->GetPin(0)), S_OK);
  // IFilterGraph::Disconnect breaks only the pin it is given, so both ends need a call before they
  // can be connected again.
  ASSERT_EQ(g.platform.graph->Disconnect(g.source->GetPin(0)), S_OK);
  ASSERT_EQ(g.ConnectInput(), S_OK);
  EXPECT_EQ(g.probe->GetPin(0)->CurrentMediaType().subtype, kNv12);
}

// With no planar type to wait for, the flag must stay 0; otherwise CheckInputType would refuse the
// only type on offer.
TEST(VideoTransformInput, UpstreamWithOnlyPackedConnectsPacked) {
  ProbeGraph g({MakeVideoType(Spec("YUY2"))});
  ASSERT_EQ(g.ConnectInput(), S_OK);
  EXPECT_EQ(g.probe->GetPin(0)->CurrentMediaType().subtype, kYuy2);
  EXPECT_EQ(g.probe->m_refusePackedInput, 0);
}

TEST(VideoTransformInput, LargerPictureWhileRunningGrowsTheAllocatorWithoutCompleteConnect) {
  ProbeGraph g({MakeVideoType(Spec("NV12"))});
  ASSERT_EQ(g.ConnectInput(), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  // The baseline for the later check: one completion from the ordinary connection, and still one
  // after the type change.
  ASSERT_EQ(g.probe->inputCompletions, 1);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  // 1888 is under the probe's limit of 1900, so this type can be set, yet it is much larger than
  // the 720x480 picture the connection began with.
  CMediaType large = MakeVideoType(Spec("NV12", 1888, 1080));
  auto* input = static_cast<VideoTransformInputPin*>(g.probe->GetPin(0));
  ASSERT_NE(input->InputAllocator(), nullptr);
  // The pin is already connected and the graph is running, so this call changes the type in place,
  // with no disconnection first.
  ASSERT_EQ(input->ReceiveConnection(g.source->GetPin(0), &large), S_OK);
  EXPECT_EQ(g.probe->inputCompletions, 1);
  EXPECT_EQ(Header(input->CurrentMediaType())->biWidth, 1888);
  ALLOCATOR_PROPERTIES props = {};
  ASSERT_EQ(input->InputAllocator()->GetProperties(&props), S_OK);
  // 1888 * 1080 * 3 / 2 is 3058560 bytes, against 518400 for the first picture. Buffers of the old
  // size would not hold the new one.
  EXPECT_GE(props.cbBuffer, 1888 * 1080 * 3 / 2);
  // A type the filter cannot set is refused with its reason, and the type stays.
  CMediaType wide = MakeVideoType(Spec("NV12", 2048, 1080));
  EXPECT_EQ(input->ReceiveConnection(g.source->GetPin(0), &wide), E_OUTOFMEMORY);
  EXPECT_EQ(Header(input->CurrentMediaType())->biWidth, 1888);
  // A type the filter refuses leaves the connection as it was.
  CMediaType rgb = MakeVideoType(Spec("NV12"));
  // Only the subtype is changed and the format block still describes NV12, so CheckInputType
  // refuses it by subtype alone.
  rgb.subtype = MEDIASUBTYPE_RGB24;
  EXPECT_EQ(input->ReceiveConnection(g.source->GetPin(0), &rgb), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(Header(input->CurrentMediaType())->biWidth, 1888);
}

// DecideBufferSize is called directly with allocators made by the test, so each answer can be seen
// without a negotiation between pins.
TEST(VideoTransformOutput, BuffersAreAtLeastFourWithAlignedPrefixAndRefusalsPassOn) {
  ProbeGraph g({MakeVideoType(Spec("NV12"))});
  ASSERT_EQ(g.ConnectInput(), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  HRESULT hr = S_OK;
  CMemAllocator* allocator = new CMemAllocator(L"test", nullptr, &hr);
  // The allocator starts with a reference count of zero; this reference keeps it alive across the
  // calls below.
  allocator->NonDelegatingAddRef();
  // The fields are count, size, alignment and prefix: one buffer of 0 bytes with a prefix of 3.
  // The filter has to raise them to at least 4 buffers of 518400 bytes and a prefix of 16.
  ALLOCATOR_PROPERTIES request = {1, 0, 1, 3};
  ASSERT_EQ(g.probe->DecideBufferSize(allocator, &request), S_OK);
  ALLOCATOR_PROPERTIES props = {};
  allocator->GetProperties(&props);
  EXPECT_GE(props.cBuffers, 4);
  EXPECT_EQ(props.cbPrefix, 16);
  EXPECT_GE(props.cbBuffer, 720 * 480 * 3 / 2);
  // A committed allocator refuses new properties: the refusal is the answer.
  ASSERT_EQ(allocator->Commit(), S_OK);
  // Filled in afresh, because the first call was free to change the structure it was given.
  request = {1, 0, 1, 3};
  EXPECT_EQ(g.probe->DecideBufferSize(allocator, &request), VFW_E_ALREADY_COMMITTED);
  allocator->Decommit();
  allocator->NonDelegatingRelease();
  HalvingAllocator* halving = new HalvingAllocator(&hr);
  halving->NonDelegatingAddRef();
  request = {1, 0, 1, 0};
  // The allocator reports success but grants half the size, so the failure must come from the
  // filter comparing the two. Which code it returns is left open.
  EXPECT_TRUE(FAILED(g.probe->DecideBufferSize(halving, &request)));
  halving->NonDelegatingRelease();
}

// The interface is taken from the probe's output pin, while the calls are read from the source's
// pin on the far side of the input connection. No sink is needed.
TEST(VideoTransformOutput, UpstreamControlPassesUpAndTakesNoRowSink) {
  PlatformGraph platform;
  UpstreamControlSource* source = new UpstreamControlSource(MakeVideoType(Spec("NV12")));
  source->AddRef();
  ProbeTransform* probe = new ProbeTransform;
  probe->AddRef();
  platform.graph->AddFilter(source, L"Source");
  platform.graph->AddFilter(probe, L"Probe");
  ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), probe->GetPin(0), nullptr), S_OK);
  IUpstreamControl* control = nullptr;
  ASSERT_EQ(probe->GetPin(1)->QueryInterface(IID_IUpstreamControl, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(control->Unused3(0, 0), E_NOTIMPL);
  EXPECT_EQ(control->Unused4(0, 0), E_NOTIMPL);
  EXPECT_EQ(control->SetRowSink(nullptr), E_NOTIMPL);
  // In units of 100 ns, 333667 is about 29.97 pictures a second.
  EXPECT_EQ(control->Set(333667, 0), S_OK);
  // Exactly one recorded call shows that Set was passed on once.
  ASSERT_EQ(source->Pin()->calls.size(), 1u);
  EXPECT_EQ(source->Pin()->calls[0].minimumPeriod, 333667u);
  EXPECT_EQ(source->Pin()->calls[0].flag, 0u);
  ULONGLONG period = 0;
  // Starts at a value that was never set, so reading 0 below proves that Get wrote it.
  DWORD flag = 7;
  EXPECT_EQ(control->Get(&period, &flag), S_OK);
  EXPECT_EQ(period, 333667u);
  EXPECT_EQ(flag, 0u);
  // Either result may be left out by passing null.
  EXPECT_EQ(control->Get(nullptr, nullptr), S_OK);
  // Given back while the probe is still in the graph and held by the test.
  control->Release();
  platform.graph->RemoveFilter(source);
  platform.graph->RemoveFilter(probe);
  source->Release();
  probe->Release();
}

// Callers built against the interface reach Set at the sixth slot, after the two unnamed ones.
TEST(UpstreamControlLayout, SetIsTheSixthSlotAndGetTheSeventh) {
  UpstreamControlSource* source = new UpstreamControlSource(MakeVideoType(Spec("NV12")));
  source->AddRef();
  IUpstreamControl* control = nullptr;
  ASSERT_EQ(source->GetPin(0)->QueryInterface(IID_IUpstreamControl, reinterpret_cast<void**>(&control)), S_OK);
  using SetSlot = HRESULT(STDMETHODCALLTYPE*)(void*, ULONGLONG, DWORD);
  using GetSlot = HRESULT(STDMETHODCALLTYPE*)(void*, ULONGLONG*, DWORD*);
  using UnusedSlot = HRESULT(STDMETHODCALLTYPE*)(void*, ULONG_PTR, ULONG_PTR);
  // A COM object begins with the pointer to its method table. Slots 0 to 2 are IUnknown, 3 and 4
  // the unnamed methods, 5 is Set and 6 is Get. Calling through the table passes the object
  // explicitly, as a separately built caller would, so a reordered interface fails here even
  // though it compiles.
  void** table = *reinterpret_cast<void***>(control);
  EXPECT_EQ(reinterpret_cast<UnusedSlot>(table[3])(control, 0, 0), E_NOTIMPL);
  EXPECT_EQ(reinterpret_cast<UnusedSlot>(table[4])(control, 0, 0), E_NOTIMPL);
  EXPECT_EQ(reinterpret_cast<SetSlot>(table[5])(control, 250000, 1), S_OK);
  ASSERT_EQ(source->Pin()->calls.size(), 1u);
  EXPECT_EQ(source->Pin()->calls[0].minimumPeriod, 250000u);
  ULONGLONG period = 0;
  DWORD flag = 0;
  EXPECT_EQ(reinterpret_cast<GetSlot>(table[6])(control, &period, &flag), S_OK);
  EXPECT_EQ(period, 250000u);
  control->Release();
  source->Release();
}

// The pin is used alone, with no graph and no connection.
TEST(VideoTransformInput, PinConnectionEndOfStreamEventAndDisconnect) {
  ProbeTransform* probe = new ProbeTransform;
  probe->AddRef();
  IPinConnection* connection = nullptr;
  ASSERT_EQ(probe->GetPin(0)->QueryInterface(IID_IPinConnection, reinterpret_cast<void**>(&connection)), S_OK);
  // Null withdraws a registered event. With none registered there is nothing to withdraw, hence
  // S_FALSE; after a registration the same call gives S_OK once, then S_FALSE again.
  EXPECT_EQ(connection->NotifyEndOfStream(nullptr), S_FALSE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(connection->NotifyEndOfStream(event), S_OK);
  EXPECT_EQ(connection->NotifyEndOfStream(nullptr), S_OK);
  EXPECT_EQ(connection->NotifyEndOfStream(nullptr), S_FALSE);
  EXPECT_EQ(connection->IsEndPin(), S_OK);
  // An unconnected pin has nothing to break.
  EXPECT_EQ(connection->DynamicDisconnect(), S_FALSE);
  // The registration was withdrawn above before the handle is closed.
  CloseHandle(event);
  connection->Release();
  probe->Release();
}

TEST(VideoGeometry, EmptyTargetUsesTheNarrowerSourceWidthAndTheFullHeight) {
  VideoTypeSpec s = Spec("NV12");
  // 712 - 8 leaves 704 visible columns of a bitmap 720 wide. The target rectangle stays all zero,
  // so it must not be taken as a picture of no size.
  s.source = {8, 0, 712, 480};
  const CMediaType t = MakeVideoType(s);
  VideoGeometry g;
  ASSERT_EQ(VideoTransformFilter::GetVideoGeometry(&t, &g), S_OK);
  EXPECT_EQ(g.visibleWidth, 704);
  EXPECT_EQ(g.visibleHeight, 480);
  EXPECT_EQ(g.bitmapWidth, 720);
  EXPECT_EQ(g.sourceLeft, 8);
  // The second pass uses the older VIDEOINFOHEADER. A negative height marks a top-down bitmap and
  // has to come out as 480 lines.
  s.info2 = false;
  s.height = -480;
  const CMediaType v = MakeVideoType(s);
  ASSERT_EQ(VideoTransformFilter::GetVideoGeometry(&v, &g), S_OK);
  EXPECT_EQ(g.bitmapHeight, 480);
  EXPECT_EQ(g.framePeriod, 400000);
}

}  // namespace
