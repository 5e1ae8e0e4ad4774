// SPDX-License-Identifier: MIT
#include "platform/usbiocom/LibusbLibrary.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/com/Com.h"
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
// The library, loaded from the component's own folder first, so that the DLL installed beside it
// is the one found; the handle, or nullptr with the system's reason.
HMODULE LoadBesideComponent(const char* name, std::string* failure) {
    HMODULE component = nullptr;
    wchar_t folder[MAX_PATH] = {};
    // The module that holds this function: the component's DLL, or the program it is built into.
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(  // NOLINT: the flag makes it an address
                &LoadBesideComponent),
            &component) &&
        GetModuleFileNameW(component, folder, MAX_PATH) > 0) {
        std::wstring path(folder);
        path.resize(path.find_last_of(L"\\/") + 1);
        const OleString wideName = NarrowToWide(name);
        path.append(wideName.begin(), wideName.end());
        if (HMODULE beside = LoadLibraryExW(path.c_str(), nullptr, 0)) return beside;
    }
    const OleString wideName = NarrowToWide(name);
    if (HMODULE found = LoadLibraryW(wideName.c_str())) return found;
    const DWORD error = GetLastError();
    *failure = name + std::string(" could not be loaded: ") +
               SystemMessageForResult(HRESULT_FROM_WIN32(error));
    return nullptr;
}

HMODULE loadedLibrary = nullptr;

template <typename Call>
bool Resolve(const char* symbol, Call* call, std::string* failure) {
    FARPROC found = GetProcAddress(loadedLibrary, symbol);
    if (!found) {
        *failure = std::string("has no ") + symbol;
        return false;
    }
    // GetProcAddress gives every call as FARPROC.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    *call = reinterpret_cast<Call>(reinterpret_cast<void*>(found));
    return true;
}
#else
template <typename Call>
bool Resolve(const char* symbol, Call* call, std::string* failure) {
    // RTLD_DEFAULT searches the program, then what was preloaded, then the libraries loaded
    // globally: the order in which a linked program finds its calls.
    void* found = dlsym(RTLD_DEFAULT, symbol);
    if (!found) {
        *failure = std::string("has no ") + symbol;
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives calls as void*
    *call = reinterpret_cast<Call>(found);
    return true;
}
#endif

}  // namespace

LoadedLibusb LoadLibusbLibrary(const char* name) {
    LoadedLibusb loaded;
#ifdef _WIN32
    // Never freed, as sessions end at any time.
    loadedLibrary = LoadBesideComponent(name, &loaded.failure);
    if (!loadedLibrary) return loaded;
#else
    // Global, so that RTLD_DEFAULT finds its calls; never closed, as sessions end at any time.
    if (!dlopen(name, RTLD_NOW | RTLD_GLOBAL)) {
        const char* reason = dlerror();
        loaded.failure = reason ? reason : std::string(name) + " could not be loaded";
        return loaded;
    }
#endif
    LibusbLibrary* calls = &loaded.calls;
    // Every call found, or the first that is missing named.
    bool complete = true;
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage,bugprone-macro-parentheses): a statement
#define KELVORA_LIBUSB_RESOLVE(member, function) \
    complete = complete && Resolve(#function, &calls->member, &loaded.failure);
    KELVORA_LIBUSB_CALLS(KELVORA_LIBUSB_RESOLVE)
#undef KELVORA_LIBUSB_RESOLVE
    if (!complete) {
        loaded.calls = {};
        loaded.failure = std::string(name) + " " + loaded.failure;
        return loaded;
    }
    loaded.loaded = true;
    return loaded;
}

const LoadedLibusb& LibusbLoader::Get() {
    // Every libusb call of the component asks; once loaded, the answer takes no lock.
    if (ready_.load(std::memory_order_acquire)) return loaded_;
    std::lock_guard lock(mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
        loaded_ = LoadLibusbLibrary(name_);
        ready_.store(loaded_.loaded, std::memory_order_release);
    }
    return loaded_;
}

const LoadedLibusb& Libusb() {
    static LibusbLoader process(LibusbLibraryName);
    return process.Get();
}

const LibusbLibrary& LibusbCalls() {
    return Libusb().calls;
}
