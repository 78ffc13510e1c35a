// The stand-in's COM objects: reference counted as COM asks, and counted while alive so that the
// test can see every object the program was handed released by the time it ends.
#pragma once

#include <atomic>

#include <windows.h>

#include <unknwn.h>

namespace webview2_standin {

// Objects alive now; each change is reported to the relay.
void object_created();
void object_destroyed();

// Implements IUnknown for one interface over `Defaults` (the generated E_NOTIMPL class of that
// interface). A new object holds one reference, its creator's.
template <class Defaults>
class Counted : public Defaults {
public:
    explicit Counted(const IID& iid) : iid_(iid) { object_created(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    virtual ~Counted() { object_destroyed(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(requested, IID_IUnknown) || IsEqualIID(requested, iid_)) {
            *object = static_cast<Defaults*>(this);
            this->AddRef();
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

private:
    const IID iid_;
    std::atomic<ULONG> references_{1};
};

// One COM reference, held.
template <class T>
class Held {
public:
    Held() = default;
    explicit Held(T* object, bool add_reference = true) : object_(object) {
        if (object_ && add_reference) object_->AddRef();
    }
    Held(const Held& other) : Held(other.object_) {}
    Held& operator=(Held other) {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Held() {
        if (object_) object_->Release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands a new reference to an out-parameter.
    HRESULT copy_to(T** out) const {
        if (!out) return E_POINTER;
        *out = object_;
        if (object_) object_->AddRef();
        return S_OK;
    }

private:
    T* object_ = nullptr;
};

}  // namespace webview2_standin
