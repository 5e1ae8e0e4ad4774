// SPDX-License-Identifier: MIT
#include "platform/com/ConnectionPoints.h"

// Keeps the event sinks subscribed to one outgoing interface and calls them when an event fires.
// Advise files a sink under a cookie, Unadvise takes it out again by that cookie, and Fire calls
// those present when it starts. The mutex guards the sink table, the cookie counter and the
// container pointer, but is not held while sinks are invoked. The container pointer is not
// counted, so ContainerGone must clear it before the container dies.
HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = eventInterface_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    // Held across AddRef, so ContainerGone cannot clear the pointer between the test and the call.
    std::lock_guard lock(mutex_);
    *container = container_;
    if (!container_) return E_UNEXPECTED;
    container_->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    void* asked = nullptr;
    if (FAILED(sink->QueryInterface(eventInterface_, &asked)) || !asked) {
        return CONNECT_E_CANNOTCONNECT;
    }
    // A dispinterface's table is IDispatch's.
    ComPtr<IDispatch> events;
    // Attach takes over the reference that QueryInterface returned, without adding another.
    events.Attach(static_cast<IDispatch*>(asked));
    std::lock_guard lock(mutex_);
    *cookie = nextCookie_++;
    // The same sink may be advised twice; it then has two cookies and gets two calls per event.
    sinks_.emplace(*cookie, std::move(events));
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    ComPtr<IDispatch> released;  // released outside the lock: the sink may call back in
    {
        std::lock_guard lock(mutex_);
        const auto entry = sinks_.find(cookie);
        if (entry == sinks_.end()) return CONNECT_E_NOCONNECTION;
        released = std::move(entry->second);
        sinks_.erase(entry);
    }
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (!connections) return E_POINTER;
    *connections = nullptr;
    return E_NOTIMPL;
}

void ConnectionPoint::ContainerGone() {
    std::lock_guard lock(mutex_);
    container_ = nullptr;
}

std::size_t ConnectionPoint::SinkCount() const {
    std::lock_guard lock(mutex_);
    return sinks_.size();
}

HRESULT ConnectionPoint::Fire(DISPID dispatchId) {
    // Copies hold references, so a sink may call Unadvise from within Invoke without deadlock and
    // stays alive until the loop ends. One removed meanwhile by another sink is still called this
    // time.
    std::vector<ComPtr<IDispatch>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [cookie, sink] : sinks_)
            targets.push_back(sink);
    }
    HRESULT first = S_OK;
    for (const auto& sink : targets) {
        DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
        const HRESULT hr = sink->Invoke(dispatchId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                        &noArguments, nullptr, nullptr, nullptr);
        // With results S_OK, E_FAIL, E_POINTER the caller gets E_FAIL.
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}
