// SPDX-License-Identifier: MIT
#pragma once
// What a module of topics gives the service and gets from it. The service subscribes to every
// handler's filters whenever the broker accepts it, hands each message to the handlers in turn
// until one takes it, and asks them to publish their retained topics again after a reconnect.
// A module that follows the devices also registers as a DeviceObserver with the registry.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Publisher {
  public:
    virtual ~Publisher() = default;
    // Queues a message at QoS 0. Nothing is kept while the broker is away: Republish() after
    // the reconnect sends the retained topics again.
    virtual void Publish(const std::string& topic, std::string_view payload, bool retain) = 0;
    // Subscribes at once while connected (a device that attached later, say); every connect
    // subscribes the handlers' Filters() anyway.
    virtual void Subscribe(const std::string& filter) = 0;
    // Ends a subscription at once while connected.
    virtual void Unsubscribe(const std::string& filter) = 0;
    // Runs `then` once the broker has acknowledged every subscription sent so far, so that
    // what it publishes (an `online`) is never seen before the commands are taken; at once
    // when none waits. While the broker is away it is dropped: the next connect subscribes
    // and publishes everything again (Republish).
    virtual void AfterSubscribed(std::function<void()> then) { then(); }
};

class TopicHandler {
  public:
    virtual ~TopicHandler() = default;
    // The topic filters this module wants, such as "kelvora/+/set".
    virtual std::vector<std::string> Filters() const = 0;
    // A message on one of the subscribed topics: true when it is this module's (it has then
    // answered it, on an error topic if need be), false to offer it to the next module.
    virtual bool Handle(const std::string& topic, std::string_view payload) = 0;
    // True for a topic that carries this module's commands. A command is an event: one that
    // the broker hands over from its store of retained messages (at a subscribe) was sent
    // some time ago and is not carried out; every other retained message (a module's own
    // retained index, say) still reaches Handle.
    virtual bool IsCommand(const std::string& /*topic*/) const { return false; }
    // The broker accepted the connection; its subscriptions are not sent yet, and what the
    // broker hands over from them comes after: forget what an earlier connection heard.
    virtual void Connecting() {}
    // The broker acknowledged the subscriptions (the retained messages they bring may have
    // come already): publish every retained topic again.
    virtual void Republish() {}
    // The service is stopping, the broker still connected: publish what says so.
    virtual void Stopping() {}
    // Once a second, connected or not.
    virtual void EverySecond() {}
};
