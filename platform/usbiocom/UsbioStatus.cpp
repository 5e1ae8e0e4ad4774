#include "platform/usbiocom/UsbioStatus.h"

#include <cstdio>

#include <libusb.h>

StatusCode StatusFromLibusbResult(int libusbResult) {
    if (libusbResult >= 0) return UsbioStatusSuccess;
    switch (libusbResult) {
        case LIBUSB_ERROR_ACCESS:
            return UsbioStatusAccessDenied;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return UsbioStatusDeviceGone;
        case LIBUSB_ERROR_PIPE:
            return UsbioStatusRequestStalled;
        case LIBUSB_ERROR_TIMEOUT:
            return UsbioStatusTimeout;
        case LIBUSB_ERROR_BUSY:
            return UsbioStatusDeviceBusy;
        case LIBUSB_ERROR_INVALID_PARAM:
            return UsbioStatusInvalidParameter;
        case LIBUSB_ERROR_OVERFLOW:
            return UsbioStatusOverflow;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return UsbioStatusNotSupported;
        case LIBUSB_ERROR_NO_MEM:
            return UsbioStatusOutOfMemory;
        // An interrupted wait, libusb's catch-all and any code newer than this table: the
        // transfer failed on the way, which is what an I/O error tells the user.
        case LIBUSB_ERROR_IO:
        case LIBUSB_ERROR_INTERRUPTED:
        case LIBUSB_ERROR_OTHER:
        default:
            return UsbioStatusIoError;
    }
}

std::string StatusTextFor(StatusCode status) {
    switch (status) {
        case UsbioStatusSuccess:
            return "Success.";
        case StatusComponentMissing:
            return "The USB driver component could not be reached, so no device can be opened. "
                   "Reinstall the program.";
        case StatusNoDevices:
            return "No USB device was found on this computer. Plug in the Kelvora and open it "
                   "again.";
        case StatusDeviceNotFound:
            return "No Kelvora (vendor 16C0, product 05DC) was found among the USB devices. Plug "
                   "it in and open it again. If it is plugged in, this user may not be allowed to "
                   "open it: copy the udev rule 70-kelvora.rules to /etc/udev/rules.d, run "
                   "\"sudo udevadm control --reload\", then unplug and re-plug the device.";
        case UsbioStatusAccessDenied:
            return "Access to the USB device was denied. Copy the udev rule 70-kelvora.rules to "
                   "/etc/udev/rules.d, run \"sudo udevadm control --reload\", then unplug and "
                   "re-plug the device and open it again.";
        case UsbioStatusDeviceGone:
            return "The USB device is gone: it was unplugged or reset. Plug it in and open it "
                   "again.";
        case UsbioStatusRequestStalled:
            return "The USB device rejected the request (stall).";
        case UsbioStatusTimeout:
            return "The USB device did not answer in time. Check the cable, or unplug and re-plug "
                   "the device and open it again.";
        case UsbioStatusDeviceBusy:
            return "The USB device is busy: another driver or program holds it. Close that "
                   "program and try again.";
        case UsbioStatusIoError:
            return "The request to the USB device failed on the way (input/output error). Check "
                   "the cable and try again.";
        case UsbioStatusNoDeviceAttached:
            return "No USB device is open. Open the device first.";
        case UsbioStatusIndexOutsideList:
            return "There is no USB device with that number in the last device list. List the "
                   "devices again.";
        case UsbioStatusArrayUnusable:
            return "The byte array or byte count of the request cannot be used (a count from 0 "
                   "to 4096 is needed).";
        case UsbioStatusInvalidParameter:
            return "A parameter of the USB request is out of range; the request was not sent.";
        case UsbioStatusShortAnswer:
            return "The USB device answered fewer bytes than asked for.";
        case UsbioStatusOverflow:
            return "The USB device sent more bytes than asked for.";
        case UsbioStatusNotSupported:
            return "This USB operation is not supported on this computer.";
        case UsbioStatusOutOfMemory:
            return "Not enough memory for the USB request. Close other programs and try again.";
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "Unknown status 0x%08X.",
                          static_cast<unsigned>(status));
            return text;
        }
    }
}
