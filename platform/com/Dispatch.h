// SPDX-License-Identifier: MIT
#pragma once
// IDispatch, the late-bound half of a dual interface and the table that event sinks implement,
// and the answers of an object to it: from its type information where it has one, else the
// refusals of an object that offers late binding to nobody.

#include "platform/com/Unknown.h"

#ifndef _WIN32
using DISPID = LONG;
using LPOLESTR = char16_t*;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;

// Arguments and results travel in VARIANTs, which nothing here reads: the events carry none.
struct tagVARIANT;
using VARIANT = tagVARIANT;
using VARIANTARG = VARIANT;
struct tagEXCEPINFO;
using EXCEPINFO = tagEXCEPINFO;
struct ITypeInfo;

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Windows' IDispatch: four methods after IUnknown's three, in this order.
struct IDispatch : IUnknown {
    static constexpr InterfaceId<IDispatch> Iid{MakeGuid("{00020400-0000-0000-C000-000000000046}")};

    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count,
                                                    LCID locale, DISPID* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID reserved, LCID locale,
                                             WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                             EXCEPINFO* exception, UINT* argumentError) = 0;

  protected:
    ~IDispatch() = default;
};

inline constexpr const IID& IID_IDispatch = IDispatch::Iid;
#endif

// IDispatch's answers for one interface of an object. With the interface's type information
// (on Windows, from the component's type library) names and calls go through it to the
// interface's table; without, the object reports no type information and knows no names.
class DispatchAnswers {
  public:
    DispatchAnswers() = default;
    DispatchAnswers(const DispatchAnswers&) = delete;
    DispatchAnswers& operator=(const DispatchAnswers&) = delete;
    ~DispatchAnswers();

    // From now on answers from `info` (a reference is taken), which describes the interface at
    // `self`; nullptr answers without.
    void Describe(ITypeInfo* info, void* self);

    HRESULT GetTypeInfoCount(UINT* count) const;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) const;
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
    HRESULT Invoke(DISPID member, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) const;

  private:
    ITypeInfo* info_ = nullptr;
    void* self_ = nullptr;
};

// An interface derived from IDispatch with IDispatch's four methods answered by DispatchAnswers:
// a ComObject lists WithDispatch<Interface> in place of Interface, and answers for Interface.
template <typename Interface>
class WithDispatch : public Interface {
  public:
    using ImplementedInterface = Interface;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        return dispatch_.GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return dispatch_.GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID /*reserved*/, LPOLESTR* names, UINT count,
                                            LCID /*locale*/, DISPID* ids) override {
        return dispatch_.GetIDsOfNames(names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID /*reserved*/, LCID /*locale*/,
                                     WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argumentError) override {
        return dispatch_.Invoke(member, flags, parameters, result, exception, argumentError);
    }

  protected:
    WithDispatch() = default;
    ~WithDispatch() = default;
    // Without type information until an object describes itself.
    DispatchAnswers& DispatchFor() { return dispatch_; }

  private:
    DispatchAnswers dispatch_;
};
