#pragma once

#include <ocidl.h>
#include <windows.h>

#include <vector>

#include "com/com_ptr.h"

namespace prnctrl {

// The connection point for _IPrnCtrlEvents. It lives inside its control object and shares the
// object's identity and reference count. Sinks are held until they unadvise or the control
// object goes; no member raises ioFinish, so the sinks are only kept and listed.
class CProxy_IPrnCtrlEvents final : public IConnectionPoint {
public:
    // container: the control object's IConnectionPointContainer, which also counts references.
    explicit CProxy_IPrnCtrlEvents(IConnectionPointContainer* container) : container_(container) {}
    CProxy_IPrnCtrlEvents(const CProxy_IPrnCtrlEvents&) = delete;
    CProxy_IPrnCtrlEvents& operator=(const CProxy_IPrnCtrlEvents&) = delete;

    // Drops every sink; the control object calls it as it is destroyed.
    void UnadviseAll();

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return container_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return container_->Release(); }

    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

private:
    struct Connection {
        DWORD cookie;
        ComPtr<IUnknown> sink;
    };

    IConnectionPointContainer* container_;
    std::vector<Connection> connections_;
    DWORD next_cookie_ = 1;
};

// A snapshot enumerator of connection points (the container has one) and of connections.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out);
// On failure the caller keeps the references of connections.
HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA>&& connections, IEnumConnections** out);

}  // namespace prnctrl
