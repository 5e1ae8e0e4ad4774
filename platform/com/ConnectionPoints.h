// SPDX-License-Identifier: MIT
#pragma once
// Connection points: how an object offers outgoing (event) interfaces and how sinks subscribe.
// The interfaces are Windows' (the system's own there), and a ready connection point for
// components.

#include <map>
#include <mutex>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/Unknown.h"

#ifndef _WIN32
struct IConnectionPointContainer;
// Enumerations of connections and of points, which no caller here asks for.
struct IEnumConnections;
struct IEnumConnectionPoints;

// Windows' IConnectionPoint: five methods, in this order.
struct IConnectionPoint : IUnknown {
    static constexpr InterfaceId<IConnectionPoint> Iid{
        MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}")};

    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) = 0;

  protected:
    ~IConnectionPoint() = default;
};

// Windows' IConnectionPointContainer: two methods, in this order.
struct IConnectionPointContainer : IUnknown {
    static constexpr InterfaceId<IConnectionPointContainer> Iid{
        MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}")};

    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    // CONNECT_E_NOCONNECTION when the object has no outgoing interface `iid`.
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

  protected:
    ~IConnectionPointContainer() = default;
};

inline constexpr const IID& IID_IConnectionPoint = IConnectionPoint::Iid;
inline constexpr const IID& IID_IConnectionPointContainer = IConnectionPointContainer::Iid;
#endif

// A ready connection point for one outgoing interface, a dispinterface: sinks must answer for
// that interface with an IDispatch table; each Advise keeps a reference until its Unadvise. It
// does not enumerate its connections (E_NOTIMPL, which callers must accept).
class ConnectionPoint final : public ComObject<IConnectionPoint> {
  public:
    // `container` is the object that offers the point; it must call ContainerGone before it goes.
    ConnectionPoint(REFIID eventInterface, IConnectionPointContainer* container)
        : eventInterface_(eventInterface), container_(container) {}

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

    // The container is going: a caller that still holds the point gets E_UNEXPECTED for it.
    void ContainerGone();
    std::size_t SinkCount() const;
    // Calls every sink's Invoke with `dispatchId` and no arguments; the first failure is
    // returned, the rest still called.
    HRESULT Fire(DISPID dispatchId);

  private:
    IID eventInterface_;
    mutable std::mutex mutex_;
    IConnectionPointContainer* container_;
    DWORD nextCookie_ = 1;
    std::map<DWORD, ComPtr<IDispatch>> sinks_;
};
