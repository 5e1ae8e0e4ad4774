// SPDX-License-Identifier: MIT
#pragma once
// The runtime's process services: per-thread initialisation, class registration and creation,
// and the table of running objects; on Windows the system's. Here class registration stands in
// for the system registry.

#include <atomic>
#include <functional>

#include "platform/com/Unknown.h"

#ifndef _WIN32
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD ACTIVEOBJECT_STRONG = 0;

struct IClassFactory : IUnknown {
    static constexpr InterfaceId<IClassFactory> Iid{
        MakeGuid("{00000001-0000-0000-C000-000000000046}")};

    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                                     void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

  protected:
    ~IClassFactory() = default;
};

// Initialises the runtime for the calling thread: S_OK the first time, S_FALSE when the thread
// is initialised already. Each successful call needs its CoUninitialize.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
bool CoIsInitializedOnThisThread();

// Class registration stands in for the system registry: process-wide, as an installed component
// is visible to every program thread. The runtime keeps a reference to the factory.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags,
                              DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// Creates an object of a registered class and asks it for `iid`.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// The running object table: at most one object per class, found again by GetActiveObject.
HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie);
HRESULT RevokeActiveObject(DWORD cookie, void* reserved);
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** object);
#endif

// A class factory made from a function, for components registered by the program itself and for
// a component library's DllGetClassObject. `create` returns a new object holding one reference,
// or nullptr with `*failure` set.
using CreateObjectFunction = std::function<IUnknown*(HRESULT* failure)>;
ComPtr<IClassFactory> MakeClassFactory(CreateObjectFunction create);

// The LockServer locks that the process's factories hold now: a component library may not be
// unloaded while there are any.
long ServerLockCount();
