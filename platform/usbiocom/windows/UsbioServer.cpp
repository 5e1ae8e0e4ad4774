// SPDX-License-Identifier: MIT
// usbiocom.dll: the component as Windows' in-process COM server. regsvr32 registers the class
// (its DLL, apartment threading) and the type library inside the DLL; the system's COM then makes
// instances through DllGetClassObject, and the dual interface's IDispatch answers from that type
// library.

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/com/Com.h"
#include "platform/usbiocom/UsbioComponent.h"

namespace {

HMODULE thisLibrary = nullptr;

std::wstring LibraryPath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(thisLibrary, path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

std::wstring Wide(const std::string& text) {
    const OleString wide = NarrowToWide(text);
    return {wide.begin(), wide.end()};
}

// The class's key under HKEY_CLASSES_ROOT.
std::wstring ClassKey() {
    return L"CLSID\\" + Wide(GuidToString(CLSID_USBIOInterface3));
}

bool SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(), bytes) ==
           ERROR_SUCCESS;
}

// The type library inside this DLL; REGKIND_REGISTER also registers it (and the dual interface's
// marshalling through it).
HRESULT LoadOwnTypeLibrary(REGKIND kind, ITypeLib** library) {
    const std::wstring path = LibraryPath();
    if (path.empty()) return E_UNEXPECTED;
    return LoadTypeLibEx(path.c_str(), kind, library);
}

// Gives the instances the interface's type information, once per process, for IDispatch.
void DescribeInstances() {
    static std::once_flag described;
    std::call_once(described, [] {
        ComPtr<ITypeLib> library;
        if (FAILED(LoadOwnTypeLibrary(REGKIND_NONE, library.ReleaseAndGetAddressOf()))) return;
        ITypeInfo* info = nullptr;
        // Kept for the life of the process: instances refer to it until the DLL goes.
        if (SUCCEEDED(library->GetTypeInfoOfGuid(IID_IUSBIOInterface3, &info))) {
            UsbioComponent::UseTypeInfo(info);
        }
    });
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        thisLibrary = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID interfaceId, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (classId != CLSID_USBIOInterface3) return CLASS_E_CLASSNOTAVAILABLE;
    DescribeInstances();
    auto factory = MakeClassFactory([](HRESULT* failure) -> IUnknown* {
        ComPtr<UsbioComponent> made = UsbioComponent::Create({}, failure);
        return made ? static_cast<IUSBIOInterface3*>(made.Detach()) : nullptr;
    });
    return factory->QueryInterface(interfaceId, object);
}

STDAPI DllCanUnloadNow() {
    return UsbioComponent::LiveInstances() == 0 && ServerLockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    const std::wstring path = LibraryPath();
    const std::wstring key = ClassKey();
    if (path.empty() || !SetValue(key, nullptr, L"USBIOCOM") ||
        !SetValue(key + L"\\InprocServer32", nullptr, path) ||
        !SetValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment")) {
        return SELFREG_E_CLASS;
    }
    ComPtr<ITypeLib> library;
    if (FAILED(LoadOwnTypeLibrary(REGKIND_REGISTER, library.ReleaseAndGetAddressOf()))) {
        return SELFREG_E_TYPELIB;
    }
    TLIBATTR* attributes = nullptr;
    if (FAILED(library->GetLibAttr(&attributes))) return SELFREG_E_TYPELIB;
    const bool noted = SetValue(key + L"\\TypeLib", nullptr, Wide(GuidToString(attributes->guid)));
    library->ReleaseTLibAttr(attributes);
    return noted ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
    HRESULT result = S_OK;
    ComPtr<ITypeLib> library;
    if (SUCCEEDED(LoadOwnTypeLibrary(REGKIND_NONE, library.ReleaseAndGetAddressOf()))) {
        TLIBATTR* attributes = nullptr;
        if (SUCCEEDED(library->GetLibAttr(&attributes))) {
            const HRESULT removed =
                UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum,
                                  attributes->wMinorVerNum, attributes->lcid, attributes->syskind);
            // A type library that was not registered is not a failure of its removal.
            if (FAILED(removed) && removed != TYPE_E_REGISTRYACCESS &&
                removed != TYPE_E_CANTLOADLIBRARY) {
                result = SELFREG_E_TYPELIB;
            }
            library->ReleaseTLibAttr(attributes);
        }
    }
    const LSTATUS deleted = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) result = SELFREG_E_CLASS;
    return result;
}
