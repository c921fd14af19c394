// Streams over global memory blocks.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "winsys/com.h"
#include "winsys/winerror.h"

const IID IID_ISequentialStream = {
    0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
const IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

class MemoryStream final : public IStream {
public:
    MemoryStream(HGLOBAL block, bool release) : block_(block), release_(release) {
        data_ = static_cast<unsigned char*>(GlobalLock(block));
        size_ = GlobalSize(block);
    }
    ~MemoryStream() {
        GlobalUnlock(block_);
        if (release_) GlobalFree(block_);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IStream && riid != IID_ISequentialStream)
            return E_NOINTERFACE;
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (!pv && cb) return STG_E_INVALIDFUNCTION;
        const size_t n = position_ < size_ ? std::min<size_t>(cb, size_ - position_) : 0;
        if (n) std::memcpy(pv, data_ + position_, n);
        position_ += n;
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (!pv && cb) return STG_E_INVALIDFUNCTION;
        if (position_ + cb > size_ && !Grow(position_ + cb)) return STG_E_MEDIUMFULL;
        if (cb) std::memcpy(data_ + position_, pv, cb);
        position_ += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* newPosition) override {
        long long base;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = static_cast<long long>(position_);
                break;
            case STREAM_SEEK_END:
                base = static_cast<long long>(size_);
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        const long long to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<size_t>(to);
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > size_ && !Grow(static_cast<size_t>(size.QuadPart)))
            return STG_E_MEDIUMFULL;
        size_ = static_cast<size_t>(size.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (!stat) return STG_E_INVALIDFUNCTION;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    // Past the block's end the stream goes on in memory of its own.
    bool Grow(size_t size) {
        if (size > (size_t{1} << 31)) return false;
        try {
            if (data_ != own_.data()) own_.assign(data_, data_ + size_);
            own_.resize(size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        data_ = own_.data();
        size_ = size;
        return true;
    }

    HGLOBAL block_;
    bool release_;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;
    std::vector<unsigned char> own_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    if (!hGlobal) hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!hGlobal) return E_OUTOFMEMORY;
    *ppstm = new (std::nothrow) MemoryStream(hGlobal, fDeleteOnRelease != FALSE);
    return *ppstm ? S_OK : E_OUTOFMEMORY;
}
