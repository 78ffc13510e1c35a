// WebView2 reports completions and events to COM objects the caller implements; the SDK's
// helper for writing them (WRL) is not part of mingw. One small template does it: a
// reference-counted object that answers QueryInterface for IUnknown and its one interface and
// hands Invoke's arguments to a function.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include <windows.h>

namespace kestrune::shell::win32 {

template <class Interface, class... Arguments>
class ComHandler final : public Interface {
public:
    using Function = std::function<HRESULT(Arguments...)>;

    // The caller gets the one reference: pass it to the API and Release() it afterwards.
    static ComHandler* make(const IID& iid, Function function) { return new ComHandler(iid, std::move(function)); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(requested, IID_IUnknown) || IsEqualIID(requested, iid_)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return function_(arguments...); }

private:
    ComHandler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

    const IID iid_;
    const Function function_;
    std::atomic<ULONG> references_{1};
};

// Owns one COM reference.
template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* adopted) : object_(adopted) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    void reset(T* adopted = nullptr) {
        if (object_) object_->Release();
        object_ = adopted;
    }
    // For an out-parameter: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &object_;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace kestrune::shell::win32
