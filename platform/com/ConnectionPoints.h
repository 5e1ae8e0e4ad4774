// SPDX-License-Identifier: MIT
#pragma once
// Connection points: how an object offers outgoing (event) interfaces and how sinks subscribe.

#include <map>
#include <mutex>
#include <vector>

#include "platform/com/Unknown.h"

using DISPID = std::int32_t;

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
    static constexpr InterfaceId<IConnectionPoint> Iid{
        MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}")};

    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;

  protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr InterfaceId<IConnectionPointContainer> Iid{
        MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}")};

    // CONNECT_E_NOCONNECTION when the object has no outgoing interface `iid`.
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

  protected:
    ~IConnectionPointContainer() = default;
};

// What an event sink implements: events arrive by dispatch identifier, as on a dispinterface.
// The event interfaces of this program carry no arguments that any sink reads.
struct IDispatchSink : IUnknown {
    // IDispatch's identifier, which this interface stands for.
    static constexpr InterfaceId<IDispatchSink> Iid{
        MakeGuid("{00020400-0000-0000-C000-000000000046}")};

    virtual HRESULT Invoke(DISPID dispatchId) = 0;

  protected:
    ~IDispatchSink() = default;
};

// A ready connection point for one outgoing interface. Sinks must offer that interface;
// each Advise keeps a reference until its Unadvise.
class ConnectionPoint final : public ComObject<IConnectionPoint> {
  public:
    explicit ConnectionPoint(REFIID eventInterface) : eventInterface_(eventInterface) {}

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

    std::size_t SinkCount() const;
    // Calls every sink with `dispatchId`; the first failure is returned, the rest still called.
    HRESULT Fire(DISPID dispatchId);

  private:
    IID eventInterface_;
    mutable std::mutex mutex_;
    DWORD nextCookie_ = 1;
    std::map<DWORD, ComPtr<IDispatchSink>> sinks_;
};
