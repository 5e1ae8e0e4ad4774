// SPDX-License-Identifier: MIT
#pragma once
// Reference-counted interfaces: IUnknown, a smart pointer for them, and a base for objects that
// implement them.

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/ComResult.h"
#include "platform/com/Guid.h"

// An interface's identifier, tagged with the interface that declares it. Every interface
// declares its own as `static constexpr InterfaceId<Itself> Iid{...}`; one that forgot would
// otherwise answer for its base's identifier and lose its own identity.
template <typename Interface>
struct InterfaceId : IID {};

template <typename Interface>
concept DeclaresItsOwnIid =
    std::is_same_v<std::remove_cvref_t<decltype(Interface::Iid)>, InterfaceId<Interface>>;

// An implementation of an interface's methods that an object lists in place of the interface
// itself (WithDispatch): it answers for the interface it implements.
template <typename Implementation>
concept ImplementsAnInterface = requires {
    typename Implementation::ImplementedInterface;
};

#ifdef _WIN32
// The system's interfaces carry their identifiers as the compiler's __uuidof knows them.
template <typename Interface>
concept KnownInterface = DeclaresItsOwnIid<Interface> || ImplementsAnInterface<Interface> ||
    std::is_base_of_v<IUnknown, Interface>;

template <typename Interface>
inline const IID& uuidof() {
    if constexpr (ImplementsAnInterface<Interface>) {
        return uuidof<typename Interface::ImplementedInterface>();
    } else if constexpr (DeclaresItsOwnIid<Interface>) {
        return Interface::Iid;
    } else {
        static_assert(std::is_base_of_v<IUnknown, Interface>, "not an interface");
        return __uuidof(Interface);
    }
}
#else
template <typename Interface>
concept KnownInterface = DeclaresItsOwnIid<Interface> || ImplementsAnInterface<Interface>;

// The identifier of `Interface`; the build fails for an interface without its own.
template <typename Interface>
constexpr const IID& uuidof() {
    if constexpr (ImplementsAnInterface<Interface>) {
        return uuidof<typename Interface::ImplementedInterface>();
    } else {
        static_assert(DeclaresItsOwnIid<Interface>,
                      "the interface must declare its own Iid as InterfaceId<itself>");
        return Interface::Iid;
    }
}

// Windows' IUnknown: the three methods every interface's table starts with.
struct IUnknown {
    static constexpr InterfaceId<IUnknown> Iid{MakeGuid("{00000000-0000-0000-C000-000000000046}")};

    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

  protected:
    ~IUnknown() = default;
};

inline constexpr const IID& IID_IUnknown = IUnknown::Iid;
#endif

// Holds one reference to an interface; copies add a reference, destruction releases it.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on `pointer`.
    explicit ComPtr(T* pointer) : pointer_(pointer) {
        if (pointer_) pointer_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.pointer_) {}
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    // From a pointer to a derived class or implementing object: the reference moves over.
    template <typename U,
              typename = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    ComPtr(ComPtr<U> other) : pointer_(other.Detach()) {}
    ComPtr& operator=(const ComPtr& other) {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // Releases what it holds and hands out the slot for an out-parameter.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &pointer_;
    }
    void** ReleaseAndGetAddressOfVoid() {
        // QueryInterface's out-parameter is void**, as in COM.
        return reinterpret_cast<void**>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
            ReleaseAndGetAddressOf());
    }

    void Reset() {
        if (T* old = std::exchange(pointer_, nullptr)) old->Release();
    }
    // Takes over a reference that the caller already owns.
    void Attach(T* pointer) {
        Reset();
        pointer_ = pointer;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(pointer_, nullptr); }
    void Swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

    template <typename U>
    HRESULT As(ComPtr<U>* other) const {
        if (!pointer_) return E_POINTER;
        return pointer_->QueryInterface(uuidof<U>(), other->ReleaseAndGetAddressOfVoid());
    }

  private:
    T* pointer_ = nullptr;
};

// Base of a class that implements the interfaces `Interfaces...` (each derived from IUnknown).
// Objects are made with `new`, start with one reference and delete themselves at the last Release.
template <typename... Interfaces>
class ComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0);
    static_assert((KnownInterface<Interfaces> && ...),
                  "every implemented interface must declare its own Iid");

  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            ((iid == uuidof<Interfaces>() && !*object
                  ? void(*object = static_cast<Interfaces*>(this))
                  : void()),
             ...);
            if (!*object) *object = QueryExtraInterface(iid);
        }
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;

    // Further interfaces an object answers for, such as the bases of its interfaces.
    virtual void* QueryExtraInterface(REFIID /*iid*/) { return nullptr; }

  private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<ULONG> references_{1};
};

// Makes a ComObject-derived object and hands its first reference to a smart pointer.
template <typename T, typename... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    ComPtr<T> object;
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}
