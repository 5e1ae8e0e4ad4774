// SPDX-License-Identifier: MIT
#include "platform/com/ConnectionPoints.h"

// Keeps the sinks subscribed to one event interface in a map from cookie to sink: Advise adds,
// Unadvise removes, and Fire calls them in the order of their cookies. The mutex guards the map
// but is not held while Fire calls out, so a sink may subscribe or unsubscribe from inside its
// Invoke.
HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = eventInterface_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    void* asked = nullptr;
    if (FAILED(sink->QueryInterface(eventInterface_, &asked)) || !asked) {
        return CONNECT_E_CANNOTCONNECT;
    }
    ComPtr<IDispatchSink> events;
    // Takes over the reference that QueryInterface added. The cast relies on the sink having
    // answered with its IDispatchSink pointer, as TOleServer's sink does.
    events.Attach(static_cast<IDispatchSink*>(asked));
    std::lock_guard lock(mutex_);
    *cookie = nextCookie_++;
    sinks_.emplace(*cookie, std::move(events));
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    ComPtr<IDispatchSink> released;  // released outside the lock: the sink may call back in
    {
        std::lock_guard lock(mutex_);
        const auto entry = sinks_.find(cookie);
        if (entry == sinks_.end()) return CONNECT_E_NOCONNECTION;
        released = std::move(entry->second);
        sinks_.erase(entry);
    }
    return S_OK;
}

std::size_t ConnectionPoint::SinkCount() const {
    std::lock_guard lock(mutex_);
    return sinks_.size();
}

HRESULT ConnectionPoint::Fire(DISPID dispatchId) {
    // The copies hold references, so a sink unsubscribed during the round stays alive and may
    // still get this event.
    std::vector<ComPtr<IDispatchSink>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [cookie, sink] : sinks_)
            targets.push_back(sink);
    }
    HRESULT first = S_OK;
    for (const auto& sink : targets) {
        const HRESULT hr = sink->Invoke(dispatchId);
        // Results of S_OK, E_FAIL and E_ABORT, in that order, give E_FAIL.
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}
