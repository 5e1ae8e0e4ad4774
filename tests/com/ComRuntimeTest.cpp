// SPDX-License-Identifier: MIT
// The runtime's rules where a fault would hide: identifiers, reference counts, creation,
// running objects, connection points, arrays, wide strings and error info.

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/Com.h"

namespace {

// Drives the COM runtime with small test objects and checks result codes, reference counts and
// what is left in output arguments after a failure. Tests on the ComRuntime fixture run between
// CoInitialize and CoUninitialize; the GUID, result, array, string and error info tests need
// neither. Thing counts its live instances in thingsAlive, which the fixture zeroes before a test
// and checks afterwards, so a leaked reference fails the test that leaked it. The creation and
// running object tests share ThingClass, so they revoke their registrations before they end.
struct ITestThing : IUnknown {
    static constexpr InterfaceId<ITestThing> Iid{
        MakeGuid("{11111111-2222-3333-4444-555555555555}")};
    virtual int Value() = 0;

  protected:
    // Protected and not virtual: nobody can delete through an interface pointer, so Release stays
    // the way to give an object up.
    ~ITestThing() = default;
};

// A second interface beside ITestThing gives Thing two IUnknown bases, which the identity test
// needs.
struct ITestOther : IUnknown {
    static constexpr InterfaceId<ITestOther> Iid{
        MakeGuid("{66666666-7777-8888-9999-AAAAAAAAAAAA}")};
    virtual int Other() = 0;

  protected:
    ~ITestOther() = default;
};

// An interface that forgot its identifier: it would answer for its base's. uuidof and ComObject
// refuse it at compile time.
struct IForgotItsIid : ITestThing {
  protected:
    ~IForgotItsIid() = default;
};
static_assert(!DeclaresItsOwnIid<IForgotItsIid>);
static_assert(DeclaresItsOwnIid<ITestThing> && DeclaresItsOwnIid<IUnknown>);
static_assert(DeclaresItsOwnIid<IDispatch> && !(uuidof<IDispatch>() == IID_IUnknown),
              "the event sinks' table has an identity of its own");

// A plain int is enough: Things are made and destroyed on the test's own thread, and the one
// creation tried from another thread is expected to be refused.
int thingsAlive = 0;

// Value and Other return opposite signs, so a call that went through the wrong interface would
// give a visibly wrong number.
class Thing final : public ComObject<ITestThing, ITestOther> {
  public:
    explicit Thing(int value = 7) : value_(value) { ++thingsAlive; }
    // A default copy would skip the increment but still run the decrement, and thingsAlive would
    // drift below the true number.
    Thing(const Thing&) = delete;
    Thing& operator=(const Thing&) = delete;
    ~Thing() override { --thingsAlive; }
    int Value() override { return value_; }
    int Other() override { return -value_; }

  private:
    int value_;
};

constexpr CLSID ThingClass = MakeGuid("{0F0F0F0F-1234-5678-9ABC-DEF012345678}");

class ComRuntime : public ::testing::Test {
  protected:
    // S_OK, not S_FALSE, is required: S_FALSE would mean that an earlier test left this thread
    // initialised.
    void SetUp() override {
        thingsAlive = 0;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    // The test body's local pointers are already destroyed when this runs, so a count above zero
    // means a reference that nobody released.
    void TearDown() override {
        CoUninitialize();
        EXPECT_EQ(thingsAlive, 0) << "an object outlived its last reference";
    }
};

TEST(Guid, ParsesAndPrintsTheBracedForm) {
    const auto guid = GuidFromString("{325ddf96-938c-11d3-9e34-0080c82727f4}");
    ASSERT_TRUE(guid);
    EXPECT_EQ(guid->Data1, 0x325ddf96u);
    EXPECT_EQ(guid->Data2, 0x938c);
    EXPECT_EQ(guid->Data3, 0x11d3);
    // Data4 holds the last two groups byte by byte in text order, so its first byte is 9e from the
    // fourth group and its last is f4 from the end of the text.
    EXPECT_EQ(guid->Data4[0], 0x9e);
    EXPECT_EQ(guid->Data4[7], 0xf4);
    EXPECT_EQ(GuidToString(*guid), "{325DDF96-938C-11D3-9E34-0080C82727F4}");
    EXPECT_EQ(GuidFromString(GuidToString(*guid)), guid) << "either case parses to the same GUID";
}

TEST(Guid, RejectsEverythingButTheBracedForm) {
    // Each text breaks one rule: empty, no braces, a digit short, a digit over, a wrong separator,
    // a digit that is not hexadecimal, round brackets. The last has the right length and only a
    // hyphen moved by one place, so a length check alone would let it through.
    for (const char* text :
         {"", "325ddf96-938c-11d3-9e34-0080c82727f4", "{325ddf96-938c-11d3-9e34-0080c82727f}",
          "{325ddf96-938c-11d3-9e34-0080c82727f44}", "{325ddf96x938c-11d3-9e34-0080c82727f4}",
          "{325ddf96-938c-11d3-9e34-0080c82727g4}", "(325ddf96-938c-11d3-9e34-0080c82727f4)",
          "{325ddf9-6938c-11d3-9e34-0080c82727f4}"}) {
        EXPECT_FALSE(GuidFromString(text)) << text;
    }
}

TEST(Result, SuccessAndFailureFollowTheSign) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    // S_FALSE is 1: not negative, so it counts as success although it is not S_OK. Code that
    // compares with S_OK would treat it as a failure.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(FAILED(REGDB_E_CLASSNOTREG));
    EXPECT_EQ(SystemMessageForResult(REGDB_E_CLASSNOTREG), "Class not registered");
    EXPECT_EQ(SystemMessageForResult(MakeHResult(0x8BADF00D)), "") << "unknown codes have no text";
}

TEST_F(ComRuntime, SmartPointerCountsReferences) {
    ComPtr<Thing> thing = MakeComObject<Thing>();
    {
        const ComPtr<Thing> copy = thing;  // NOLINT(performance-unnecessary-copy-initialization)
        // One reference is held by thing and one by copy, so this AddRef returns 3. It has to be
        // paired with a Release, or the object would outlive the test.
        EXPECT_EQ(thing->AddRef(), 3u);
        thing->Release();
    }
    // The copy gave its reference back at the end of its scope: one is left, and this call makes
    // it two.
    EXPECT_EQ(thing->AddRef(), 2u);
    thing->Release();
    // A move hands the reference over without counting, so resetting moved alone must destroy the
    // object.
    ComPtr<Thing> moved = std::move(thing);
    EXPECT_FALSE(thing);  // NOLINT(bugprone-use-after-move): a moved-from pointer holds nothing
    EXPECT_EQ(thingsAlive, 1);
    moved.Reset();
    EXPECT_EQ(thingsAlive, 0);
}

TEST_F(ComRuntime, QueryInterfaceGivesEachInterfaceAndOneIdentity) {
    ComPtr<Thing> thing = MakeComObject<Thing>(5);
    ComPtr<ITestOther> other;
    ASSERT_EQ(thing.As(&other), S_OK);
    EXPECT_EQ(other->Other(), -5);
    // The two IUnknown bases lie at different addresses, yet a query for IUnknown has to give the
    // same pointer whichever interface is asked. Callers compare these pointers to learn whether
    // they hold the same object.
    ComPtr<IUnknown> identityA;
    ComPtr<IUnknown> identityB;
    ASSERT_EQ(thing.As(&identityA), S_OK);
    ASSERT_EQ(other.As(&identityB), S_OK);
    EXPECT_EQ(identityA.Get(), identityB.Get());

    int someObject = 0;
    // Starts as a valid address, so that the null seen afterwards must have been written by the
    // failed query.
    void* none = &someObject;
    EXPECT_EQ(thing->QueryInterface(MakeGuid("{00000000-0000-0000-0000-000000000001}"), &none),
              E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(thing->QueryInterface(ITestThing::Iid, nullptr), E_POINTER);
}

TEST_F(ComRuntime, CreationNeedsInitialisationARegisteredClassAndTheInterface) {
    // S_FALSE is still a success and has to be balanced by its own CoUninitialize; the fixture's
    // initialisation then remains in force for the rest of the test.
    HRESULT again = CoInitialize(nullptr);
    EXPECT_EQ(again, S_FALSE) << "a second initialisation on the thread";
    CoUninitialize();

    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(ThingClass, nullptr, CLSCTX_INPROC_SERVER, ITestThing::Iid, &object),
              REGDB_E_CLASSNOTREG);

    DWORD cookie = 0;
    // The cast chooses one of Thing's two IUnknown bases; a direct conversion to IUnknown would be
    // ambiguous and not compile.
    auto factory = MakeClassFactory(
        [](HRESULT*) -> IUnknown* { return static_cast<ITestThing*>(new Thing(3)); });
    ASSERT_EQ(CoRegisterClassObject(ThingClass, factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);

    ComPtr<ITestThing> thing;
    ASSERT_EQ(CoCreateInstance(ThingClass, nullptr, CLSCTX_INPROC_SERVER, ITestThing::Iid,
                               thing.ReleaseAndGetAddressOfVoid()),
              S_OK);
    EXPECT_EQ(thing->Value(), 3);
    // The factory makes a Thing before the interface is refused. That second object has to be
    // released again, so the count stays at the one held by thing.
    EXPECT_EQ(
        CoCreateInstance(ThingClass, nullptr, CLSCTX_INPROC_SERVER, IConnectionPoint::Iid, &object),
        E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(thingsAlive, 1) << "the object made for a refused interface is gone";

    // Initialisation belongs to a thread: the class is registered, but this thread never called
    // CoInitialize. The join ends the thread before the registration is revoked.
    std::thread([] {
        void* elsewhere = nullptr;
        EXPECT_EQ(CoCreateInstance(ThingClass, nullptr, CLSCTX_INPROC_SERVER, ITestThing::Iid,
                                   &elsewhere),
                  CO_E_NOTINITIALIZED);
    }).join();

    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoCreateInstance(ThingClass, nullptr, CLSCTX_INPROC_SERVER, ITestThing::Iid, &object),
              REGDB_E_CLASSNOTREG);
    // A cookie is good for one revocation.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
}

TEST_F(ComRuntime, FailingFactoryPassesItsReasonOn) {
    DWORD cookie = 0;
    // The maker returns null and leaves its reason in failure, which CoCreateInstance must return
    // in place of a general code.
    auto factory = MakeClassFactory([](HRESULT* failure) -> IUnknown* {
        *failure = E_ACCESSDENIED;
        return nullptr;
    });
    CoRegisterClassObject(ThingClass, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                          &cookie);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(ThingClass, nullptr, CLSCTX_INPROC_SERVER, ITestThing::Iid, &object),
              E_ACCESSDENIED);
    // Another test begins by expecting ThingClass to be unregistered, so the registration must not
    // stay behind.
    CoRevokeClassObject(cookie);
}

TEST_F(ComRuntime, RunningObjectIsFoundUntilRevoked) {
    IUnknown* found = nullptr;
    EXPECT_EQ(GetActiveObject(ThingClass, nullptr, &found), MK_E_UNAVAILABLE);
    EXPECT_EQ(found, nullptr);

    ComPtr<Thing> running = MakeComObject<Thing>(11);
    DWORD cookie = 0;
    ASSERT_EQ(RegisterActiveObject(static_cast<ITestThing*>(running.Get()), ThingClass,
                                   ACTIVEOBJECT_STRONG, &cookie),
              S_OK);
    ASSERT_EQ(GetActiveObject(ThingClass, nullptr, &found), S_OK);
    ComPtr<IUnknown> held;
    // Attach takes over the reference that came with found. Adding another here would leave one
    // too many, and TearDown would report the object.
    held.Attach(found);
    ComPtr<ITestThing> thing;
    ASSERT_EQ(held.As(&thing), S_OK);
    EXPECT_EQ(thing->Value(), 11);

    ASSERT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
    // The object is still alive through running and held, but it can no longer be found: the
    // lookup follows the registration, not the object's life.
    EXPECT_EQ(GetActiveObject(ThingClass, nullptr, &found), MK_E_UNAVAILABLE);
}

struct IThingEvents : IDispatch {
    static constexpr InterfaceId<IThingEvents> Iid{
        MakeGuid("{ABABABAB-0000-1111-2222-333333333333}")};

  protected:
    ~IThingEvents() = default;
};

class Sink final : public ComObject<WithDispatch<IThingEvents>> {
  public:
    HRESULT Invoke(DISPID id, REFIID /*reserved*/, LCID /*locale*/, WORD flags,
                   DISPPARAMS* parameters, VARIANT* /*result*/, EXCEPINFO* /*exception*/,
                   UINT* /*argumentError*/) override {
        last = id;
        lastFlags = flags;
        lastArgumentCount = parameters ? parameters->cArgs : 99;
        return S_OK;
    }
    DISPID last = 0;
    WORD lastFlags = 0;
    UINT lastArgumentCount = 99;
};

TEST_F(ComRuntime, ConnectionPointHoldsSinksFromAdviseToUnadvise) {
    auto point = MakeComObject<ConnectionPoint>(IThingEvents::Iid, nullptr);
    auto sink = MakeComObject<Sink>();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(sink->AddRef(), 3u) << "the point keeps a reference while advised";
    sink->Release();

    EXPECT_EQ(point->Fire(4), S_OK);
    EXPECT_EQ(sink->last, 4);
    EXPECT_EQ(sink->lastFlags, DISPATCH_METHOD);
    EXPECT_EQ(sink->lastArgumentCount, 0u);

    EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->SinkCount(), 0u);
    EXPECT_EQ(sink->AddRef(), 2u) << "the reference is dropped at Unadvise";
    sink->Release();
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);

    ComPtr<Thing> notASink = MakeComObject<Thing>();
    EXPECT_EQ(point->Advise(static_cast<ITestThing*>(notASink.Get()), &cookie),
              CONNECT_E_CANNOTCONNECT);
    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IThingEvents::Iid);
}

TEST(SafeArray, KeepsWithinItsBoundsAndCountsLiveArrays) {
    const std::size_t before = SafeArrayLiveCount();
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayLiveCount(), before + 1);
    EXPECT_EQ(SafeArrayElementCount(array), 4u);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(upper, 3);

    std::uint8_t value = 0xA5;
    for (LONG index : {LONG{0}, LONG{3}}) {
        EXPECT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
        std::uint8_t read = 0;
        EXPECT_EQ(SafeArrayGetElement(array, &index, &read), S_OK);
        EXPECT_EQ(read, 0xA5);
    }
    for (LONG index : {LONG{-1}, LONG{4}, LONG{1000}}) {
        std::uint8_t read = 0x11;
        EXPECT_EQ(SafeArrayGetElement(array, &index, &read), DISP_E_BADINDEX) << index;
        EXPECT_EQ(read, 0x11) << "nothing is written for an index outside the bounds";
        EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX) << index;
    }
    LONG middle = 1;
    std::uint8_t fresh = 0xFF;
    SafeArrayGetElement(array, &middle, &fresh);
    EXPECT_EQ(fresh, 0) << "new arrays start zeroed";

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(SafeArrayLiveCount(), before);
}

TEST(SafeArray, EmptyArrayHasNoElementZeroAndOnlyBytesWithLowerBoundZeroExist) {
    // No elements is a valid array, not a null one, but even index 0 is then out of bounds.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_NE(empty, nullptr);
    LONG zero = 0;
    std::uint8_t read = 0;
    EXPECT_EQ(SafeArrayGetElement(empty, &zero, &read), DISP_E_BADINDEX);
    SafeArrayDestroy(empty);
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 1, 4), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VARTYPE{3}, 0, 4), nullptr);
    EXPECT_EQ(SafeArrayGetElement(nullptr, &zero, &read), E_INVALIDARG);
}

TEST(WideString, RoundTripsTextAndCountsLiveStrings) {
    const std::size_t before = SysStringLiveCount();
    // Covers the empty text and characters of one, two, three and four UTF-8 bytes; the last needs
    // a surrogate pair in the wide form.
    for (const std::string text :
         {"", "Open Kelvora", "Gr\u00FC\u00DFe", "\xE2\x82\xAC 5", "\xF0\x9F\x94\x8C plug"}) {
        BSTR wide = SysAllocStringFromUtf8(text);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(BstrToNarrow(wide), text);
        SysFreeString(wide);
    }
    BSTR counted = SysAllocStringFromUtf8("\xF0\x9F\x94\x8C");
    EXPECT_EQ(SysStringLen(counted), 2u) << "a character outside the basic plane takes two units";
    EXPECT_EQ(SysStringLiveCount(), before + 1);
    SysFreeString(counted);
    EXPECT_EQ(SysStringLiveCount(), before);
    EXPECT_EQ(BstrToNarrow(nullptr), "");
}

TEST(WideString, MalformedTextIsReplacedNotDropped) {
    // The literal is split because a hexadecimal escape takes every hex digit that follows, so the
    // b would become part of it.
    EXPECT_EQ(NarrowToWide("a\xFF"
                           "b"),
              u"a\uFFFDb");
    EXPECT_EQ(NarrowToWide("\xC3"), u"\uFFFD") << "a cut sequence";
    // Two bad bytes give two replacement characters, not one for the pair.
    EXPECT_EQ(NarrowToWide("\xC0\xAF"), u"\uFFFD\uFFFD") << "an overlong form";
    // A surrogate without its partner has no UTF-8 form, so this direction puts a question mark in
    // its place.
    const char16_t lone[] = {u'x', 0xD800, u'y'};
    EXPECT_EQ(WideToNarrow(lone, 3), "x?y");
}

TEST(ErrorInfo, BelongsToTheThreadAndIsReadOnce) {
    IErrorInfo* info = nullptr;
    // Relies on no earlier test having left error info unread on this thread.
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    EXPECT_EQ(info, nullptr);

    // ReportError returns the code it was given, so a failing method can record the error and
    // return it in one statement.
    EXPECT_EQ(ReportError(E_POINTER, "Component", "the count pointer is missing"), E_POINTER);
    std::thread([] {
        IErrorInfo* other = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE) << "another thread sees none";
    }).join();

    // The other thread's attempt did not use up this thread's error info.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    ComPtr<IErrorInfo> held;
    held.Attach(info);
    BStr description;
    BStr source;
    ASSERT_EQ(held->GetDescription(description.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(held->GetSource(source.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(description.Narrow(), "the count pointer is missing");
    EXPECT_EQ(source.Narrow(), "Component");
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << "reading it cleared it";
}

}  // namespace
