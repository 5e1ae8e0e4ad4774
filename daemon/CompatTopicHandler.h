// SPDX-License-Identifier: MIT
#pragma once
// The cmnd/stat/tele aliases on the service: `cmnd/NAME/POWERn` commands bit n-1 of the Kelvora
// NAME; every change of a bit, whoever made it, and every command and query is answered on
// `stat/NAME/POWERn` (retained, every bit after an attach and a reconnect) and
// `stat/NAME/RESULT`; `tele/NAME/LWT` follows the device's availability, retained. Failures go to
// the service's own error topic, PREFIX/NAME/error.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "daemon/CoreTopics.h"
#include "daemon/DeviceRegistry.h"
#include "daemon/TopicHandler.h"

class CompatTopicHandler final : public TopicHandler, public DeviceObserver {
  public:
    CompatTopicHandler(Publisher& publisher, DeviceRegistry& devices, CoreTopics& core);

    // cmnd/NAME/+ for every configured and every attached Kelvora: another tool's devices on
    // the same broker never reach this service.
    std::vector<std::string> Filters() const override;
    bool Handle(const std::string& topic, std::string_view payload) override;
    // Every cmnd/NAME/COMMAND topic.
    bool IsCommand(const std::string& topic) const override;
    void Republish() override;
    void Stopping() override;

    void Attached(const KelvoraView& device) override;
    void Detached(const KelvoraView& device) override;
    void ValueChanged(const KelvoraView& device) override;

  private:
    void Answer(const std::string& name, int bit, bool on);
    void PublishEveryBit(const KelvoraView& device);

    Publisher& publisher_;
    DeviceRegistry& devices_;
    CoreTopics& core_;
    // The value last answered per device name, so that only the bits that changed go out.
    std::map<std::string, std::uint8_t> answered_;
    // The device and bit of each command under way, with how many: the change it brings is
    // answered by the command itself, not again as a change.
    std::map<std::pair<std::string, int>, int> commanded_;
};
