// SPDX-License-Identifier: MIT
#pragma once
// What every component wrapper shares: finding or creating the component, holding its
// interface, and subscribing to its events for as long as it is held.

#include "platform/com/Com.h"

class TOleServer {
  public:
    TOleServer(const TOleServer&) = delete;
    TOleServer& operator=(const TOleServer&) = delete;
    virtual ~TOleServer();

    // Takes the running instance of the class, else creates one; subscribes to its events
    // (a failure there is ignored: events are optional); then asks for the interface and holds
    // it. Raises EOleSysError when the class can be neither found nor created, or lacks the
    // interface (or answers with no object). Does nothing when the interface is held already.
    void Connect();
    // Unsubscribes and releases the interface.
    void Disconnect();
    bool IsConnected() const { return static_cast<bool>(interface_); }

  protected:
    TOleServer(REFCLSID classId, REFIID interfaceId, REFIID eventsId);

    // The held interface, as QueryInterface handed it out for the interface's identifier,
    // connecting first when none is held.
    IUnknown* ConnectedInterface();

  private:
    class EventSink;

    void Advise(IUnknown* server);
    void Unadvise();

    CLSID classId_;
    IID interfaceId_;
    IID eventsId_;
    ComPtr<IUnknown> interface_;
    ComPtr<IConnectionPoint> eventsPoint_;
    DWORD eventsCookie_ = 0;
    ComPtr<EventSink> sink_;
};
