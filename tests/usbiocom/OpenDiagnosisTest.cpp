// SPDX-License-Identifier: MIT
// Why an open found no Kelvora: the component tells it by what its last walk over the listed
// devices saw, in the short text and in the full one of its detail interface.

#include "tests/usbiocom/ComponentFixture.h"

#include "platform/usbiocom/contract/IUSBIOStatusDetail.h"

using kelvora::vdev::Faults;

namespace {

// Each scene puts devices on the virtual bus, lets an attach by ids fail, and then compares the
// component's explanation of "not found" with the text for the expected finding. The explanation
// depends on state left by the last walk, so the attach has to come before the texts are asked
// for. Both the short text and the detail interface are checked against the same finding. The
// closing test shows that listing the devices again discards that state.
struct Scene {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> devices;
    Faults kelvoraFaults;
    unsigned timeoutMs = 5000;
    OpenFinding finding;
};

class OpenDiagnosisTest : public ComponentTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(OpenDiagnosisTest, NotFoundIsExplainedByWhatTheWalkSaw) {
    for (const auto& [vendor, product] : GetParam().devices) {
        // The faults go to the Kelvora alone. Other devices stay healthy, so an Unreadable finding
        // can't be caused by one of them.
        const bool kelvora = vendor == KelvoraVendor && product == KelvoraProduct;
        bus_.AddDevice(vendor, product, kelvora ? GetParam().kelvoraFaults : Faults{});
    }
    UsbioOptions options;
    // The timeout is handed over when the component is made, so it has to be set before
    // MakeComponent.
    options.requestTimeoutMs = GetParam().timeoutMs;
    auto component = MakeComponent(options);
    ASSERT_EQ(AttachById(*component.Get(), KelvoraVendor, KelvoraProduct), -1);

    EXPECT_EQ(Text(*component.Get(), StatusDeviceNotFound),
              StatusTextFor(StatusDeviceNotFound, GetParam().finding));
    ComPtr<IUSBIOStatusDetail> detail;
    // The detail text lives on a separate interface, reached by querying the component's main one;
    // S_OK here also shows that the component offers it.
    ASSERT_EQ(ComPtr<IUSBIOInterface3>(component.Get()).As(&detail), S_OK);
    BStr full;
    ASSERT_EQ(detail->StatusDetail(StatusDeviceNotFound, full.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(full.Narrow(), StatusDetailFor(StatusDeviceNotFound, GetParam().finding));
    // Other codes keep their one text whatever the walk saw.
    EXPECT_EQ(Text(*component.Get(), UsbioStatusTimeout), StatusTextFor(UsbioStatusTimeout));
}

// The ids 0x05DC, 0x16C0 are the Kelvora's with vendor and product swapped, so a mixed-up
// comparison would show. A descriptor of 8 bytes ends just before the ids, which start at offset
// 8. In the slow scene the answer takes 400 ms against a timeout of 50 ms. The last three scenes
// thus have a Kelvora on the bus that can't be identified by reading it.
INSTANTIATE_TEST_SUITE_P(Walks, OpenDiagnosisTest,
                         ::testing::Values(Scene{"OtherDevicesOnly",
                                                 {{0x1234, 0x5678}, {0x05DC, 0x16C0}},
                                                 {},
                                                 5000,
                                                 OpenFinding::NoMatch},
                                           Scene{
                                               "KelvoraGoneAtTheDescriptorRead",
                                               {{0x1234, 0x5678}, {KelvoraVendor, KelvoraProduct}},
                                               Faults{.unplugAtDescriptorRead = true},
                                               5000,
                                               OpenFinding::Unreadable},
                                           Scene{"KelvoraWithAShortDescriptor",
                                                 {{KelvoraVendor, KelvoraProduct}},
                                                 Faults{.descriptorLength = 8},
                                                 5000,
                                                 OpenFinding::Unreadable},
                                           Scene{"KelvoraTooSlowToAnswer",
                                                 {{KelvoraVendor, KelvoraProduct}},
                                                 Faults{.delayMs = 400},
                                                 50,
                                                 OpenFinding::Unreadable}),
                         [](const auto& scene) { return std::string(scene.param.name); });

TEST_F(ComponentTest, ANewListForgetsWhatTheLastWalkSaw) {
    // This fault makes the device vanish during the attach, which gives the walk an Unreadable
    // finding to remember and leaves the bus empty for the second list.
    bus_.AddDevice(KelvoraVendor, KelvoraProduct, Faults{.unplugAtDescriptorRead = true});
    auto component = MakeComponent();
    ASSERT_EQ(AttachById(*component.Get(), KelvoraVendor, KelvoraProduct), -1);
    ASSERT_EQ(Text(*component.Get(), StatusDeviceNotFound),
              StatusTextFor(StatusDeviceNotFound, OpenFinding::Unreadable));
    EXPECT_EQ(List(*component.Get()), 0) << "the Kelvora is gone from the bus";
    EXPECT_EQ(Text(*component.Get(), StatusDeviceNotFound),
              StatusTextFor(StatusDeviceNotFound, OpenFinding::NoMatch));
}

}  // namespace
