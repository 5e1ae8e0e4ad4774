// SPDX-License-Identifier: MIT
#include "driver/OleServer.h"

#include "driver/OleError.h"

// The sink is a COM object of its own, which the component holds references to: an IDispatch,
// as the events' dispinterface is. The program has no handlers for the component's events: the
// sink takes them and drops them, and has no type information or names to give.
class TOleServer::EventSink final : public ComObject<WithDispatch<IDispatch>> {
  public:
    explicit EventSink(REFIID eventsId) : eventsId_(eventsId) {}

    HRESULT STDMETHODCALLTYPE Invoke(DISPID /*member*/, REFIID /*reserved*/, LCID /*locale*/,
                                     WORD /*flags*/, DISPPARAMS* /*parameters*/,
                                     VARIANT* /*result*/, EXCEPINFO* /*exception*/,
                                     UINT* /*argumentError*/) override {
        return S_OK;
    }

  protected:
    void* QueryExtraInterface(REFIID iid) override {
        return iid == eventsId_ ? static_cast<IDispatch*>(this) : nullptr;
    }

  private:
    IID eventsId_;
};

TOleServer::TOleServer(REFCLSID classId, REFIID interfaceId, REFIID eventsId)
    : classId_(classId), interfaceId_(interfaceId), eventsId_(eventsId) {}

TOleServer::~TOleServer() {
    Disconnect();
}

void TOleServer::Connect() {
    if (interface_) return;
    ComPtr<IUnknown> server;
    HRESULT found = GetActiveObject(classId_, nullptr, server.ReleaseAndGetAddressOf());
    if (FAILED(found)) {
        SetErrorInfo(0, nullptr);
        OleCheck(CoCreateInstance(classId_, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  IID_IUnknown, server.ReleaseAndGetAddressOfVoid()));
        if (!server) OleCheck(E_NOINTERFACE);  // a creation that succeeded without an object
    }
    Advise(server.Get());
    // What QueryInterface hands back is the asked interface's own table, as COM's rules say: a
    // caller across a component's boundary has nothing else to tell it by.
    ComPtr<IUnknown> held;
    SetErrorInfo(0, nullptr);
    const HRESULT asked = server->QueryInterface(interfaceId_, held.ReleaseAndGetAddressOfVoid());
    if (FAILED(asked) || !held) {
        Unadvise();  // a wrapper left without the interface keeps no subscription either
        OleCheck(FAILED(asked) ? asked : E_NOINTERFACE);
    }
    interface_ = std::move(held);
}

// Also works when nothing is held, so the destructor calls it without asking first.
void TOleServer::Disconnect() {
    Unadvise();
    interface_.Reset();
}

IUnknown* TOleServer::ConnectedInterface() {
    Connect();
    return interface_.Get();
}

void TOleServer::Advise(IUnknown* server) {
    ComPtr<IConnectionPointContainer> container;
    if (FAILED(ComPtr<IUnknown>(server).As(&container))) return;
    ComPtr<IConnectionPoint> point;
    if (FAILED(container->FindConnectionPoint(eventsId_, point.ReleaseAndGetAddressOf())) ||
        !point) {
        return;
    }
    auto sink = MakeComObject<EventSink>(eventsId_);
    DWORD cookie = 0;
    if (FAILED(point->Advise(sink.Get(), &cookie))) return;
    // The fields are filled only once Advise has succeeded, so a set eventsPoint_ means that
    // eventsCookie_ is valid for Unadvise.
    eventsPoint_ = std::move(point);
    eventsCookie_ = cookie;
    sink_ = std::move(sink);
}

void TOleServer::Unadvise() {
    if (eventsPoint_) eventsPoint_->Unadvise(eventsCookie_);
    eventsPoint_.Reset();
    eventsCookie_ = 0;
    sink_.Reset();
}
