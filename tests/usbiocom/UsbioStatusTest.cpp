// The libusb-error table and the texts: one own code for each failure, a text for every code.

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <libusb.h>

#include "platform/usbiocom/UsbioStatus.h"

TEST(UsbioStatus, EveryLibusbResultMapsToItsStatus) {
    struct Case {
        int libusb;
        StatusCode status;
    };
    for (const Case& c :
         {Case{LIBUSB_SUCCESS, UsbioStatusSuccess}, Case{18, UsbioStatusSuccess},
          Case{LIBUSB_ERROR_IO, UsbioStatusIoError},
          Case{LIBUSB_ERROR_INVALID_PARAM, UsbioStatusInvalidParameter},
          Case{LIBUSB_ERROR_ACCESS, UsbioStatusAccessDenied},
          Case{LIBUSB_ERROR_NO_DEVICE, UsbioStatusDeviceGone},
          Case{LIBUSB_ERROR_NOT_FOUND, UsbioStatusDeviceGone},
          Case{LIBUSB_ERROR_BUSY, UsbioStatusDeviceBusy},
          Case{LIBUSB_ERROR_TIMEOUT, UsbioStatusTimeout},
          Case{LIBUSB_ERROR_OVERFLOW, UsbioStatusOverflow},
          Case{LIBUSB_ERROR_PIPE, UsbioStatusRequestStalled},
          Case{LIBUSB_ERROR_INTERRUPTED, UsbioStatusIoError},
          Case{LIBUSB_ERROR_NO_MEM, UsbioStatusOutOfMemory},
          Case{LIBUSB_ERROR_NOT_SUPPORTED, UsbioStatusNotSupported},
          Case{LIBUSB_ERROR_OTHER, UsbioStatusIoError}, Case{-50, UsbioStatusIoError}}) {
        EXPECT_EQ(StatusFromLibusbResult(c.libusb), c.status) << libusb_error_name(c.libusb);
    }
}

TEST(UsbioStatus, OwnCodesLieInTheirRangeAndEachHasItsOwnText) {
    // Every failure that a libusb result becomes lies in the range walked below.
    for (int libusb = LIBUSB_ERROR_OTHER; libusb < 0; ++libusb) {
        const StatusCode status = StatusFromLibusbResult(libusb);
        EXPECT_TRUE(status >= UsbioStatusFirst && status <= UsbioStatusLast) << libusb;
    }
    static_assert(UsbioStatusFirst >= 0xE0002001u && UsbioStatusLast <= 0xE00020FFu);
    std::set<std::string> texts;
    for (StatusCode code = UsbioStatusFirst; code <= UsbioStatusLast; ++code) {
        const std::string text = StatusTextFor(code);
        EXPECT_EQ(text.find("Unknown status"), std::string::npos) << std::hex << code;
        EXPECT_TRUE(texts.insert(text).second) << "two codes share: " << text;
    }
    EXPECT_EQ(texts.size(), 14u) << "one code for each distinct failure";
}

TEST(UsbioStatus, ProgramsOwnCodesAndSuccessHaveTextsForTheUser) {
    EXPECT_EQ(StatusTextFor(0), "Success.");
    EXPECT_NE(StatusTextFor(0xE0001000).find("component could not be reached"), std::string::npos);
    EXPECT_NE(StatusTextFor(0xE000100A).find("No USB device was found"), std::string::npos);
    const std::string notFound = StatusTextFor(0xE0000006);
    EXPECT_NE(notFound.find("vendor 16C0, product 05DC"), std::string::npos) << notFound;
    EXPECT_NE(notFound.find(UsbioUdevRuleName), std::string::npos) << notFound;
}

TEST(UsbioStatus, UnknownCodesShowTheirValueInHex) {
    EXPECT_EQ(StatusTextFor(0x00000001), "Unknown status 0x00000001.");
    EXPECT_EQ(StatusTextFor(0xE0002000), "Unknown status 0xE0002000.");
    EXPECT_EQ(StatusTextFor(UsbioStatusLast + 1), "Unknown status 0xE000200F.");
    EXPECT_EQ(StatusTextFor(0xFFFFFFFF), "Unknown status 0xFFFFFFFF.");
}

TEST(UsbioStatus, AccessDeniedTellsHowToInstallTheRuleThatIsShipped) {
    const std::string text = StatusTextFor(UsbioStatusAccessDenied);
    for (const char* step :
         {"70-kelvora.rules", "/etc/udev/rules.d", "sudo udevadm control --reload", "re-plug"}) {
        EXPECT_NE(text.find(step), std::string::npos) << step << " missing from: " << text;
    }
    std::ifstream rule(KELVORA_UDEV_RULE_FILE);
    ASSERT_TRUE(rule) << "the text names a rule that packaging/ does not ship";
    EXPECT_NE(std::string(KELVORA_UDEV_RULE_FILE).find(UsbioUdevRuleName), std::string::npos);
    std::stringstream content;
    content << rule.rdbuf();
    EXPECT_NE(content.str().find("ATTR{idVendor}==\"16c0\", ATTR{idProduct}==\"05dc\""),
              std::string::npos);
    EXPECT_NE(content.str().find("TAG+=\"uaccess\""), std::string::npos);
    EXPECT_EQ(content.str().find("MODE"), std::string::npos) << "access for the desktop user only";
}
