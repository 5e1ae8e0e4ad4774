// SPDX-License-Identifier: MIT
// The wrapper's connection rules and how component failures become exceptions.

#include <gtest/gtest.h>

#include "driver/OleError.h"
#include "driver/USBIOCOMLib_TLB.h"
#include "tests/support/FakeComponent.h"

using namespace kelvora::testing;

namespace {

// Runs the TUSBIOInterface3 wrapper against a scripted component and reads back from the script
// what the wrapper made, called, subscribed and let go. A test sets up the script and puts a
// component in place, as a registered class or as a running object, before its link first
// connects, because the lookup happens then. Failures are judged by the code and text of the
// EOleSysError that reaches the caller. Tests that count releases end the link's scope first, so
// that its destructor has run.
class ComponentWrapper : public ::testing::Test {
  protected:
    // Declared first and so destroyed last: COM stays initialised until the script and every link
    // and registration local to a test body are gone.
    ComInitialised com;
    FakeComponentScript script;
};

TEST_F(ComponentWrapper, EveryOperationConnectsFirstAndDestructionUnsubscribesAndReleases) {
    FakeComponentRegistration registration(script);
    {
        // The inner block ends the link while the registration still stands, so the counts read
        // after it show the work of the link's destructor alone.
        TUSBIOInterface3 link;
        EXPECT_FALSE(link.IsConnected());
        BStr guid("{00000000-0000-0000-0000-000000000000}");
        LONG count = -1;
        link.ListDevices(guid.Get(), &count);
        EXPECT_TRUE(link.IsConnected());
        EXPECT_EQ(script.instancesMade, 1);
        EXPECT_EQ(script.sinksAdvised, 1);
        link.DetachDevice();
        EXPECT_EQ(script.instancesMade, 1) << "a held interface is used again";
    }
    EXPECT_EQ(script.sinksUnadvised, 1);
    EXPECT_EQ(script.instancesAlive, 0);
}

TEST_F(ComponentWrapper, TheRunningInstanceIsPreferredOverANewOne) {
    FakeComponentRegistration registration(script);
    ComPtr<IUnknown> running;
    // This call makes instance #1. A count still at 1 after the link's call, which is logged under
    // "#1", proves that the link took the running object and created none.
    ASSERT_EQ(CoCreateInstance(CLSID_USBIOInterface3, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               running.ReleaseAndGetAddressOfVoid()),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(
        RegisterActiveObject(running.Get(), CLSID_USBIOInterface3, ACTIVEOBJECT_STRONG, &cookie),
        S_OK);

    TUSBIOInterface3 link;
    link.Connect();
    link.DetachDevice();
    EXPECT_EQ(script.instancesMade, 1);
    EXPECT_EQ(script.calls, std::vector<std::string>{"#1 DetachDevice"});
    // A strong registration keeps its own reference to the object, and a later link in this
    // process would find it as the running instance if it stayed.
    RevokeActiveObject(cookie, nullptr);
}

TEST_F(ComponentWrapper, TheFullTextComesFromTheDetailInterfaceWhenThereIsOne) {
    FakeComponentRegistration registration(script);
    TUSBIOInterface3 link;
    BStr text;
    EXPECT_TRUE(link.StatusDetail(0xE0002004, text.ReleaseAndGetAddressOf()));
    EXPECT_EQ(text.Narrow(), DefaultStatusDetail(0xE0002004));
    EXPECT_EQ(script.CallsOf("StatusDetail"),
              std::vector<std::string>{"#1 StatusDetail(0xE0002004)"});

    // The link is already connected and has just had a detail text, so the false expected here
    // means that the earlier success is not relied on.
    script.offerStatusDetail = false;
    EXPECT_FALSE(link.StatusDetail(0, text.ReleaseAndGetAddressOf())) << "an older component";
    EXPECT_EQ(text.Get(), nullptr);

    script.offerStatusDetail = true;
    // An interface that is absent gives false, while one that is present but fails raises; callers
    // can tell the two apart.
    script.failures["StatusDetail"] = {E_FAIL, "the detail failed"};
    try {
        link.StatusDetail(0, text.ReleaseAndGetAddressOf());
        ADD_FAILURE() << "a failed call must raise";
    } catch (const EOleSysError& error) {
        EXPECT_STREQ(error.what(), "the detail failed");
        EXPECT_EQ(error.ErrorCode(), E_FAIL);
    }
}

TEST_F(ComponentWrapper, MissingEventsAreNoObstacle) {
    script.offerEvents = false;
    FakeComponentRegistration registration(script);
    TUSBIOInterface3 link;
    link.Connect();
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(script.sinksAdvised, 0);
}

TEST_F(ComponentWrapper, ConnectRaisesWhenTheClassOrItsInterfaceIsMissing) {
    {
        // Nothing is registered yet, so the failure comes from looking up the class itself.
        TUSBIOInterface3 link;
        try {
            link.Connect();
            FAIL() << "connected without a registered class";
        } catch (const EOleSysError& error) {
            EXPECT_EQ(error.ErrorCode(), REGDB_E_CLASSNOTREG);
            EXPECT_STREQ(error.what(), "Class not registered");
        }
        EXPECT_FALSE(link.IsConnected());
    }
    // Now the class can be created and only the question for its interface fails, which gives a
    // different code.
    FakeComponentRegistration registration(script,
                                           FakeComponentRegistration::Offer::WithoutInterface);
    TUSBIOInterface3 link;
    try {
        link.Connect();
        FAIL() << "connected without the interface";
    } catch (const EOleSysError& error) {
        EXPECT_EQ(error.ErrorCode(), E_NOINTERFACE);
        EXPECT_STREQ(error.what(), "No such interface supported");
    }
    EXPECT_FALSE(link.IsConnected());
    // The counts are compared with each other, not with zero: subscribing before the refusal is
    // allowed as long as it is undone.
    EXPECT_EQ(script.sinksAdvised, script.sinksUnadvised) << "no subscription is left behind";
    // The link is still in scope here, so the failed Connect itself must have released the
    // instance.
    EXPECT_EQ(script.instancesAlive, 0);
}

// A component that answers for IUSBIOInterface3 with success and no object, against the rules
// of QueryInterface; any other question it answers as an error info object.
class NoObjectComponent final : public ComObject<IErrorInfo> {
  public:
    // The counter is held by reference and must outlive the component; the test declares it first
    // for that reason.
    explicit NoObjectComponent(int& calls) : calls_(calls) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUSBIOInterface3) return ComObject::QueryInterface(iid, object);
        *object = nullptr;
        // A caller that checks only the result code would take this for a connection and go on
        // with a null pointer.
        return S_OK;
    }
    HRESULT GetGUID(GUID* /*guid*/) override { return Called(); }
    HRESULT GetSource(BSTR* /*source*/) override { return Called(); }
    HRESULT GetDescription(BSTR* /*description*/) override { return Called(); }
    HRESULT GetHelpFile(BSTR* /*helpFile*/) override { return Called(); }
    HRESULT GetHelpContext(DWORD* /*helpContext*/) override { return Called(); }

  private:
    // Every IErrorInfo method ends here, so a call made through the wrong interface's method table
    // shows up as a count instead of passing unseen.
    HRESULT Called() {
        ++calls_;
        return S_OK;
    }
    int& calls_;
};

TEST_F(ComponentWrapper, AComponentAnsweringWithNoObjectIsRefusedNotCalled) {
    int calls = 0;
    const auto impostor = MakeComObject<NoObjectComponent>(calls);
    DWORD cookie = 0;
    ASSERT_EQ(
        RegisterActiveObject(impostor.Get(), CLSID_USBIOInterface3, ACTIVEOBJECT_STRONG, &cookie),
        S_OK);
    {
        TUSBIOInterface3 link;
        // Refused at the connection, where the open tells a missing component.
        EXPECT_THROW(link.Connect(), EOleSysError);
        EXPECT_FALSE(link.IsConnected());
        // DetachDevice connects by itself, so the second round shows that the first refusal left
        // no half-made connection behind that would be used as if it were good.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                link.DetachDevice();
                ADD_FAILURE() << "called a component that lacks the interface";
            } catch (const EOleSysError& error) {
                EXPECT_EQ(error.ErrorCode(), E_NOINTERFACE);
            }
            EXPECT_FALSE(link.IsConnected());
        }
    }
    // Read after the block, so the link's destructor is covered as well as its calls.
    EXPECT_EQ(calls, 0);
    RevokeActiveObject(cookie, nullptr);
}

struct FailureCase {
    HRESULT code;
    // What the component reports along with the code; when empty, the message has to be derived
    // from the code.
    std::string description;
    std::string message;
};

class FailureMessages : public ComponentWrapper,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureMessages, CarryTheCodeAndTheBestTextThereIs) {
    script.failures["AttachDevice"] = {GetParam().code, GetParam().description};
    FakeComponentRegistration registration(script);
    TUSBIOInterface3 link;
    StatusCode status = 0;
    try {
        link.AttachDevice(0, &status);
        FAIL() << "the failure did not raise";
    } catch (const EOleSysError& error) {
        EXPECT_EQ(error.ErrorCode(), GetParam().code);
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

// The cases go down the order of preference. A description from the component wins; without one, a
// code with a known text gives that text, as E_INVALIDARG does; any other code is written as eight
// lower-case hex digits, so 0x8BADF00D becomes "OLE error 8badf00d".
INSTANTIATE_TEST_SUITE_P(
    ComponentWrapper, FailureMessages,
    ::testing::Values(FailureCase{E_POINTER, "the status pointer is missing",
                                  "the status pointer is missing"},
                      FailureCase{E_INVALIDARG, "", "The parameter is incorrect"},
                      FailureCase{MakeHResult(0x8BADF00D), "", "OLE error 8badf00d"},
                      FailureCase{MakeHResult(0x80040005), "", "OLE error 80040005"}));

TEST_F(ComponentWrapper, StaleErrorInfoIsNotTakenForTheNextFailure) {
    // Leaves a text that belongs to no call of the link. The detach then fails without a
    // description, so its message must come from E_INVALIDARG.
    ReportError(E_FAIL, "elsewhere", "an old story");
    script.failures["DetachDevice"] = {E_INVALIDARG, ""};
    FakeComponentRegistration registration(script);
    TUSBIOInterface3 link;
    try {
        link.DetachDevice();
        FAIL();
    } catch (const EOleSysError& error) {
        EXPECT_STREQ(error.what(), "The parameter is incorrect");
    }
}

}  // namespace
