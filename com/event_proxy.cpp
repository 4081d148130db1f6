/*
 * Keeps the event sinks of a control object and lets clients list them. Advise stores a sink under
 * a new cookie, and Unadvise drops it by that cookie. EnumConnections copies the list into a heap
 * enumerator, so later changes to the list do not affect an enumeration under way. A new
 * enumerator starts with one reference, which belongs to the caller, and releases its items when
 * it is destroyed.
 */
#include "com/event_proxy.h"

#include <olectl.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "com/kestrik.h"
#include "com/kestrik_module.h"

namespace prnctrl {

namespace {

// How an enumerator copies its items out: each copy holds a reference of its own.
void CopyItem(IConnectionPoint* const& from, IConnectionPoint** to) {
    *to = from;
    from->AddRef();
}
void CopyItem(const CONNECTDATA& from, CONNECTDATA* to) {
    *to = from;
    from.pUnk->AddRef();
}
void ReleaseItem(IConnectionPoint* item) {
    item->Release();
}
void ReleaseItem(CONNECTDATA& item) {
    item.pUnk->Release();
}

// A snapshot enumerator over items that each hold a reference. It keeps the DLL loaded while
// it lives, since a client may hold it past the control object.
template <typename Interface, typename Item>
class Enumerator final : public Interface {
public:
    // Takes over one reference per item. The creator adds them beforehand or straight after
    // construction, since the destructor releases every item.
    explicit Enumerator(std::vector<Item> items, size_t position = 0)
        : items_(std::move(items)), position_(position) {
        TheKestrikModule.Lock();
    }
    Enumerator(const Enumerator&) = delete;
    Enumerator& operator=(const Enumerator&) = delete;
    ~Enumerator() {
        for (Item& item : items_) ReleaseItem(item);
        TheKestrikModule.Unlock();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == __uuidof(Interface)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        // Kept in a local because refs_ is gone after the delete.
        const ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override {
        // By the COM contract fetched may be null only when exactly one item is asked for.
        if (!out || (count != 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && position_ < items_.size()) {
            CopyItem(items_[position_++], &out[n++]);
        }
        if (fetched) *fetched = n;
        // With 3 items and position_ at 2, Next(2) copies one item, sets fetched to 1 and returns
        // S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        const size_t left = items_.size() - position_;
        // Clamped so that position_ never passes the end and left cannot wrap below zero: at
        // position 1 of 3, Skip(5) moves to 3 and returns S_FALSE.
        position_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Interface** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        try {
            // The vector and the clone are both allocated before the first AddRef, so a bad_alloc
            // leaves no reference to undo. The clone continues from the current position, not from
            // the start.
            std::vector<Item> copy(items_.size());
            auto* clone = new Enumerator(std::move(copy), position_);
            for (size_t i = 0; i < items_.size(); ++i) CopyItem(items_[i], &clone->items_[i]);
            *out = clone;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    std::atomic<ULONG> refs_{1};
    std::vector<Item> items_;
    size_t position_;
};

using ConnectionPointEnumerator = Enumerator<IEnumConnectionPoints, IConnectionPoint*>;
using ConnectionEnumerator = Enumerator<IEnumConnections, CONNECTDATA>;

}  // namespace

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out) {
    *out = nullptr;
    try {
        // Both allocations come before the AddRef, so a failure leaves the count of point as it
        // was.
        std::vector<IConnectionPoint*> items{point};
        *out = new ConnectionPointEnumerator(std::move(items));
        point->AddRef();  // the enumerator's reference
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA>&& connections, IEnumConnections** out) {
    *out = nullptr;
    // Allocation comes before the move, so on failure the caller still holds its references.
    auto* e = new (std::nothrow) ConnectionEnumerator(std::move(connections));
    if (!e) return E_OUTOFMEMORY;
    *out = e;
    return S_OK;
}

void CProxy_IPrnCtrlEvents::UnadviseAll() {
    // Released outside the list: a sink's Release may call back into this object.
    std::vector<Connection> gone;
    gone.swap(connections_);
}

STDMETHODIMP CProxy_IPrnCtrlEvents::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CProxy_IPrnCtrlEvents::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = DIID__IPrnCtrlEvents;
    return S_OK;
}

STDMETHODIMP CProxy_IPrnCtrlEvents::GetConnectionPointContainer(
    IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    *container = container_;
    container_->AddRef();
    return S_OK;
}

STDMETHODIMP CProxy_IPrnCtrlEvents::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IUnknown> events;
    // The pointer kept is the one the sink returns for the event interface, with the reference
    // that came with it. Any refusal is reported as CONNECT_E_CANNOTCONNECT.
    if (FAILED(
            sink->QueryInterface(DIID__IPrnCtrlEvents, reinterpret_cast<void**>(events.Put())))) {
        return CONNECT_E_CANNOTCONNECT;
    }
    try {
        // The cookie is handed out and advanced only after this succeeds; on bad_alloc the sink's
        // reference is released and *cookie stays 0.
        connections_.push_back({next_cookie_, std::move(events)});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *cookie = next_cookie_++;
    if (next_cookie_ == 0) next_cookie_ = 1;  // 0 is never a cookie
    return S_OK;
}

STDMETHODIMP CProxy_IPrnCtrlEvents::Unadvise(DWORD cookie) {
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [cookie](const Connection& c) { return c.cookie == cookie; });
    if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
    // Moved out before the erase, so the sink's Release runs on return, when the entry is gone and
    // a call back into this object finds the list intact.
    ComPtr<IUnknown> sink = std::move(it->sink);
    connections_.erase(it);
    return S_OK;
}

STDMETHODIMP CProxy_IPrnCtrlEvents::EnumConnections(IEnumConnections** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<CONNECTDATA> list;
    try {
        // Reserved up front so that push_back in the loop cannot throw and leak references already
        // added.
        list.reserve(connections_.size());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (const Connection& c : connections_) {
        c.sink->AddRef();
        list.push_back({c.sink.Get(), c.cookie});
    }
    HRESULT hr = CreateConnectionEnumerator(std::move(list), out);
    if (FAILED(hr)) {
        // A failed call has not moved from list, so it still holds the references added above.
        for (CONNECTDATA& c : list) c.pUnk->Release();
    }
    return hr;
}

}  // namespace prnctrl
