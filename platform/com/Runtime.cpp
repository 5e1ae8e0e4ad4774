// SPDX-License-Identifier: MIT
#include "platform/com/Runtime.h"

#include <map>
#include <mutex>

namespace {

// Creates component objects through class factories and, off Windows, keeps the process's tables
// of registered classes and running objects. CoCreateInstance looks up a factory by class and lets
// it create the object; MakeClassFactory wraps a plain function as such a factory. Both tables
// share one mutex and one cookie counter, while initialisation is counted per thread and must come
// before creating or looking up objects. This count of server locks is shared by all factories
// made here.
std::atomic<long> serverLocks{0};

class FunctionClassFactory final : public ComObject<IClassFactory> {
  public:
    explicit FunctionClassFactory(CreateObjectFunction create) : create_(std::move(create)) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // Stands if the function returns nullptr without setting a code; a success code beside
        // nullptr is turned into E_FAIL too.
        HRESULT failure = E_FAIL;
        ComPtr<IUnknown> made;
        made.Attach(create_(&failure));
        if (!made) return FAILED(failure) ? failure : E_FAIL;
        // On success the caller gets its own reference and the one in `made` is dropped on return.
        // If the object lacks `iid`, dropping that reference leaves nothing of ours holding it.
        return made->QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ++serverLocks;
        else if (serverLocks > 0)
            --serverLocks;
        return S_OK;
    }

  private:
    CreateObjectFunction create_;
};

}  // namespace

ComPtr<IClassFactory> MakeClassFactory(CreateObjectFunction create) {
    return MakeComObject<FunctionClassFactory>(std::move(create));
}

long ServerLockCount() {
    return serverLocks.load();
}

#ifndef _WIN32
namespace {

// Two CoInitialize calls return S_OK, then S_FALSE, and leave 2 here; the thread stays initialised
// until two CoUninitialize calls bring it back to 0.
thread_local unsigned initialisations = 0;

struct Registration {
    CLSID clsid;
    ComPtr<IUnknown> object;
};

// One counter numbers both tables, so a class cookie passed to RevokeActiveObject finds no entry
// and gives E_INVALIDARG instead of removing a running object.
struct Registry {
    std::mutex mutex;
    DWORD nextCookie = 1;
    std::map<DWORD, Registration> classes;
    std::map<DWORD, Registration> running;
};

// Built on first use, which makes it usable from the initialisers of other static objects.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// The caller must hold the registry's mutex. Nothing stops a class being registered twice; the map
// is ordered by cookie, so with cookies 3 and 7 for one class the entry under 3 is found until it
// is revoked.
ComPtr<IUnknown> Find(const std::map<DWORD, Registration>& table, REFCLSID clsid) {
    for (const auto& [cookie, registration] : table) {
        if (registration.clsid == clsid) return registration.object;
    }
    return nullptr;
}

// `table` must be one of the registry's own maps, as the registry's mutex is what guards it.
// Callers form the reference without the lock, but its contents are touched under it.
HRESULT Register(std::map<DWORD, Registration>& table, IUnknown* object, REFCLSID clsid,
                 DWORD* cookie) {
    if (!object || !cookie) return E_POINTER;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    *cookie = registry.nextCookie++;
    table.emplace(*cookie, Registration{clsid, ComPtr<IUnknown>(object)});
    return S_OK;
}

HRESULT Revoke(std::map<DWORD, Registration>& table, DWORD cookie) {
    ComPtr<IUnknown> released;  // released after the lock is dropped: its destructor may call back
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        const auto entry = table.find(cookie);
        if (entry == table.end()) return E_INVALIDARG;
        released = std::move(entry->second.object);
        table.erase(entry);
    }
    return S_OK;
}

}  // namespace

HRESULT CoInitialize(void* /*reserved*/) {
    return initialisations++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // A surplus call is ignored; the unsigned count would otherwise wrap and make the thread look
    // initialised.
    if (initialisations > 0) --initialisations;
}

bool CoIsInitializedOnThisThread() {
    return initialisations > 0;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD /*context*/, DWORD /*flags*/,
                              DWORD* cookie) {
    return Register(TheRegistry().classes, factory, clsid, cookie);
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    return Revoke(TheRegistry().classes, cookie);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD /*context*/, REFIID iid,
                         void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!CoIsInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
    // The lock covers the lookup alone. The factory runs component code that may register or
    // create classes itself, which would deadlock on this non-recursive mutex. The reference held
    // here keeps the factory alive if it is revoked meanwhile.
    ComPtr<IUnknown> registered;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        registered = Find(registry.classes, clsid);
    }
    if (!registered) return REGDB_E_CLASSNOTREG;
    ComPtr<IClassFactory> factory;
    // Registration accepts any IUnknown, so an object that is no class factory first shows up
    // here, as an unregistered class.
    if (FAILED(registered.As(&factory))) return REGDB_E_CLASSNOTREG;
    return factory->CreateInstance(outer, iid, object);
}

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD /*flags*/, DWORD* cookie) {
    return Register(TheRegistry().running, object, clsid, cookie);
}

HRESULT RevokeActiveObject(DWORD cookie, void* /*reserved*/) {
    return Revoke(TheRegistry().running, cookie);
}

HRESULT GetActiveObject(REFCLSID clsid, void* /*reserved*/, IUnknown** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!CoIsInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    ComPtr<IUnknown> running = Find(registry.running, clsid);
    if (!running) return MK_E_UNAVAILABLE;
    *object = running.Detach();
    return S_OK;
}

#endif
