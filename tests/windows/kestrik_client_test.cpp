// A COM client of the registered Kestrik.dll: what scripts cannot reach. Runs in a prefix where
// the DLL is registered; the help-text cases need the ANSI code page 936 (LC_ALL=zh_CN.UTF-8).
#include <comcat.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "com/com_ptr.h"
#include "com/kestrik.h"
#include "members/member_table.h"

namespace prnctrl {
namespace {

// Relative to HKEY_CLASSES_ROOT. The default value of an InprocServer32 key is the path of the
// DLL, which EntryPointTest reads to load the same module that COM would.
constexpr wchar_t kClassKey[] = L"CLSID\\{D327A134-5988-4A90-A05F-58F5B72140C4}\\InprocServer32";

// Gives each test a single-threaded apartment of its own. Smart pointers that are locals of a test
// body die before TearDown, so their releases still run inside the apartment; a fixture member
// that holds an interface has to be reset before ComTest::TearDown, as TypeLibraryTest does.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override { CoUninitialize(); }

    // Uses EXPECT because the ASSERT macros return without a value and so do not compile here. A
    // failed creation is recorded as a test failure and the caller gets an empty pointer.
    static ComPtr<IPrnCtrl> Create() {
        ComPtr<IPrnCtrl> p;
        EXPECT_EQ(CoCreateInstance(CLSID_PrnCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IPrnCtrl,
                                   reinterpret_cast<void**>(p.Put())),
                  S_OK);
        return p;
    }
    // The template type and the IID have to name the same interface, since the cast to void**
    // hides a mismatch from the compiler. The reference that QueryInterface adds belongs to the
    // returned pointer.
    template <typename T>
    static ComPtr<T> As(IUnknown* from, REFIID iid) {
        ComPtr<T> p;
        EXPECT_EQ(from->QueryInterface(iid, reinterpret_cast<void**>(p.Put())), S_OK);
        return p;
    }
    static ULONG RefCount(IUnknown* p) {
        p->AddRef();
        return p->Release();
    }
};

// A minimal object that counts its references; answers IUnknown and optionally one more IID.
class CountedObject : public IDispatch {
public:
    // With the default IID_NULL the object answers IUnknown alone and refuses even IDispatch, from
    // which it derives; that makes it a plain outer object, site or unsuitable sink. With an extra
    // IID it answers that IID and IDispatch too, which makes it an event sink.
    explicit CountedObject(IID extra = IID_NULL) : extra_(extra) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown ||
            (extra_ != IID_NULL && (iid == extra_ || iid == IID_IDispatch))) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Counts but never deletes, because the tests keep these objects on the stack. A count back at
    // 1 therefore shows that everyone except the test has let go, and it can still be read after
    // the last foreign release.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        ++invokes;
        return S_OK;
    }

    std::atomic<ULONG> refs{1};  // the test's own reference
    // Calls received through IDispatch, the way an event would arrive at a sink; the connection
    // point test expects this to stay 0.
    std::atomic<int> invokes{0};

private:
    IID extra_;
};

// --- Type library --------------------------------------------------------------------------

struct MemberCase {
    std::wstring name;
    DISPID id;
    INVOKEKIND kind;
    std::vector<VARTYPE> params;  // in-parameters
    VARTYPE result;               // [out, retval] type, VT_EMPTY for none
    std::wstring help;
};

// The first call measures and the second one fills. The length is passed explicitly, so no
// terminator is counted: the 6 bytes of two Chinese characters give n = 2 and a string of size 2.
// An empty text makes both calls return 0 and yields an empty string.
std::wstring FromUtf8(std::string_view text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Maps the member table's types to the VARIANT types expected in the type library. The switch has
// no default, so a compiler can warn when a new enumerator is not handled.
VARTYPE VarTypeOf(members::Type type) {
    switch (type) {
        case members::Type::None:
            break;
        case members::Type::U8:
            return VT_UI1;
        case members::Type::U16:
            return VT_UI2;
        case members::Type::U32:
            return VT_UI4;
        case members::Type::I16:
            return VT_I2;
        case members::Type::I32:
            return VT_I4;
        case members::Type::String:
            return VT_BSTR;
        case members::Type::Bytes:
            // Byte data crosses the interface inside a VARIANT, so the type library shows
            // VT_VARIANT and says nothing about the array within.
            return VT_VARIANT;
    }
    // None ends up here. MemberTable stores the value as the result type, and the interface test
    // reads VT_EMPTY as "no retval parameter".
    return VT_EMPTY;
}

// The member table as the type library should describe it.
const std::vector<MemberCase>& MemberTable() {
    // Built once, on the first call, and kept until the process ends, so references to its
    // elements stay valid across tests. The order of kMembers is preserved because
    // MemberTableInInterfaceOrder compares by index.
    static const std::vector<MemberCase> table = [] {
        std::vector<MemberCase> cases;
        for (const members::Member& m : members::kMembers) {
            // The kind starts as INVOKE_FUNC and is replaced below for property reads and writes,
            // so a plain method needs no case of its own.
            MemberCase c{FromUtf8(m.name),    m.dispid,        INVOKE_FUNC, {},
                         VarTypeOf(m.result), FromUtf8(m.help)};
            if (m.kind == members::Kind::Get) c.kind = INVOKE_PROPERTYGET;
            if (m.kind == members::Kind::Put) c.kind = INVOKE_PROPERTYPUT;
            for (const members::Param& p : m) c.params.push_back(VarTypeOf(p.type));
            cases.push_back(std::move(c));
        }
        return cases;
    }();
    return table;
}

// Loads the library by its LIBID and version through the registry, not from a file path, so these
// tests also fail when the registration of the type library is missing or wrong.
class TypeLibraryTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(LoadRegTypeLib(LIBID_KestrikLib, 1, 0, LOCALE_NEUTRAL, library_.Put()), S_OK);
    }
    void TearDown() override {
        // The library goes before the base class calls CoUninitialize; the member itself would be
        // destroyed only after TearDown, when the apartment no longer exists.
        library_.Reset();
        ComTest::TearDown();
    }
    ComPtr<ITypeInfo> Info(REFGUID guid) {
        ComPtr<ITypeInfo> info;
        EXPECT_EQ(library_->GetTypeInfoOfGuid(guid, info.Put()), S_OK);
        return info;
    }
    // Tells two cases apart: "?" means that the lookup failed, an empty string that the item
    // exists without a help text. MEMBERID_NIL asks for the text of the type itself.
    static std::wstring Help(ITypeInfo* info, MEMBERID id) {
        BSTR help = nullptr;
        if (FAILED(info->GetDocumentation(id, nullptr, &help, nullptr, nullptr))) return L"?";
        std::wstring text = help ? help : L"";
        SysFreeString(help);
        return text;
    }
    ComPtr<ITypeLib> library_;
};

TEST_F(TypeLibraryTest, LibraryIsKestrikLibOneZero) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library_->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_KestrikLib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // The library allocated the structure, so it has to be handed back through the same library.
    // The TYPEATTR and FUNCDESC structures in the tests below follow the same rule with their
    // ITypeInfo.
    library_->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    // Index -1 asks for the documentation of the library itself; indexes from 0 up would name its
    // types.
    ASSERT_EQ(library_->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"KestrikLib");
    SysFreeString(name);
}

TEST_F(TypeLibraryTest, InterfaceIsDualOleAutomationNonextensible) {
    // Both halves of the dual interface carry the flags; oleautomation is the vtable half's.
    ComPtr<ITypeInfo> dispatch = Info(IID_IPrnCtrl);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(dispatch->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE),
              TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE);
    dispatch->ReleaseTypeAttr(attr);

    HREFTYPE ref = 0;
    // A lookup by GUID yields the dispatch half of a dual interface. Index -1 is the special value
    // that leads from there to its vtable half, which has the same GUID but typekind
    // TKIND_INTERFACE.
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &ref), S_OK);
    ComPtr<ITypeInfo> vtable;
    ASSERT_EQ(dispatch->GetRefTypeInfo(ref, vtable.Put()), S_OK);
    ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    const WORD flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE;
    EXPECT_EQ(attr->wTypeFlags & flags, flags);
    vtable->ReleaseTypeAttr(attr);
}

TEST_F(TypeLibraryTest, MemberTableInInterfaceOrder) {
    // The vtable side lists the members in interface order after IDispatch's seven.
    ComPtr<ITypeInfo> dispatch = Info(IID_IPrnCtrl);
    HREFTYPE ref = 0;
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &ref), S_OK);
    ComPtr<ITypeInfo> vtable;
    ASSERT_EQ(dispatch->GetRefTypeInfo(ref, vtable.Put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
    ASSERT_EQ(attr->typekind, TKIND_INTERFACE);
    // For a TKIND_INTERFACE the function count leaves out inherited methods, so it can be compared
    // with the member table directly. The ASSERT also keeps the loop below from asking for a
    // function that does not exist.
    ASSERT_EQ(attr->cFuncs, MemberTable().size());
    vtable->ReleaseTypeAttr(attr);

    for (UINT i = 0; i < MemberTable().size(); ++i) {
        const MemberCase& m = MemberTable()[i];
        SCOPED_TRACE(testing::Message() << "member " << i);
        FUNCDESC* f = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(i, &f), S_OK);
        BSTR name = nullptr;
        UINT n = 0;
        // Room for one name fetches just the member's own name; the parameter names would follow
        // it in a larger array.
        vtable->GetNames(f->memid, &name, 1, &n);
        EXPECT_STREQ(name, m.name.c_str());
        SysFreeString(name);
        EXPECT_EQ(f->memid, m.id);
        EXPECT_EQ(f->invkind, m.kind);
        // The offset is in bytes and depends on the pointer size: member 0 sits at 7 * 8 = 56 in a
        // 64-bit build and at 7 * 4 = 28 in a 32-bit one, and member 2 at 72 or 36. A member
        // inserted in the middle moves those after it and breaks clients compiled against the old
        // order.
        EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
        const size_t retval = m.result == VT_EMPTY ? 0 : 1;
        // The return value counts as a last parameter: a member with two inputs and a result has
        // cParams 3, one with two inputs and no result has 2.
        ASSERT_EQ(static_cast<size_t>(f->cParams), m.params.size() + retval);
        for (size_t p = 0; p < m.params.size(); ++p) {
            EXPECT_EQ(f->lprgelemdescParam[p].tdesc.vt, m.params[p]) << "parameter " << p;
            EXPECT_TRUE(f->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FIN);
        }
        if (retval) {
            const ELEMDESC& r = f->lprgelemdescParam[m.params.size()];
            // A retval is passed as a pointer to the caller's variable, so the outer type is
            // VT_PTR and the real type is one level down, in lptdesc.
            ASSERT_EQ(r.tdesc.vt, VT_PTR);
            EXPECT_EQ(r.tdesc.lptdesc->vt, m.result);
            EXPECT_EQ(r.paramdesc.wParamFlags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL),
                      PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
        }
        vtable->ReleaseFuncDesc(f);
    }
}

TEST_F(TypeLibraryTest, EventInterfaceHasIoFinishOnly) {
    ComPtr<ITypeInfo> info = Info(DIID__IPrnCtrlEvents);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr->cFuncs, 1);
    info->ReleaseTypeAttr(attr);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &f), S_OK);
    // Sinks receive the event by this number through Invoke, so the DISPID is as much a part of
    // the contract as the name.
    EXPECT_EQ(f->memid, 1);
    ASSERT_EQ(f->cParams, 1);
    EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, VT_UI4);
    info->ReleaseFuncDesc(f);
    BSTR name = nullptr;
    UINT n = 0;
    info->GetNames(1, &name, 1, &n);
    EXPECT_STREQ(name, L"ioFinish");
    SysFreeString(name);
}

TEST_F(TypeLibraryTest, CoclassNamesDefaultAndSourceInterfaces) {
    ComPtr<ITypeInfo> info = Info(CLSID_PrnCtrl);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
    ASSERT_EQ(attr->cImplTypes, 2);
    info->ReleaseTypeAttr(attr);
    EXPECT_EQ(Help(info.Get(), MEMBERID_NIL), L"PrnCtrl Class");
    // Listed in the order of the coclass declaration, since the loop compares by index. Both
    // entries are defaults: one for the interface clients call, the other, marked as source, for
    // the events the class raises.
    const struct {
        int flags;
        const IID* iid;
    } expected[] = {{IMPLTYPEFLAG_FDEFAULT, &IID_IPrnCtrl},
                    {IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, &DIID__IPrnCtrlEvents}};
    for (UINT i = 0; i < 2; ++i) {
        INT flags = 0;
        ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
        // Compares the whole value, so an additional flag, such as one that hides the interface,
        // fails the test as well.
        EXPECT_EQ(flags, expected[i].flags);
        HREFTYPE ref = 0;
        ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
        ComPtr<ITypeInfo> impl;
        ASSERT_EQ(info->GetRefTypeInfo(ref, impl.Put()), S_OK);
        TYPEATTR* a = nullptr;
        impl->GetTypeAttr(&a);
        EXPECT_TRUE(IsEqualGUID(a->guid, *expected[i].iid));
        impl->ReleaseTypeAttr(a);
    }
}

TEST_F(TypeLibraryTest, HelpTextsReadBackInSimplifiedChinese) {
    // An ASSERT, because under another code page the comparisons below would fail for a reason
    // that has nothing to do with the library.
    ASSERT_EQ(GetACP(), 936u) << "run with LC_ALL=zh_CN.UTF-8: help texts are code page 936";
    BSTR help = nullptr;
    ASSERT_EQ(library_->GetDocumentation(-1, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_STREQ(help, L"Kestrik 1.0 类型库");
    SysFreeString(help);
    EXPECT_EQ(Help(Info(IID_IPrnCtrl).Get(), MEMBERID_NIL), L"IPrnCtrl 接口");
    ComPtr<ITypeInfo> events = Info(DIID__IPrnCtrlEvents);
    EXPECT_EQ(Help(events.Get(), MEMBERID_NIL), L"_IPrnCtrlEvents 接口");
    EXPECT_EQ(Help(events.Get(), 1), L"方法ioFinish");

    ComPtr<ITypeInfo> dispatch = Info(IID_IPrnCtrl);
    for (const MemberCase& m : MemberTable()) {
        EXPECT_EQ(Help(dispatch.Get(), m.id), m.help) << "DISPID " << m.id;
    }
}

// --- Identity, aggregation, error info -----------------------------------------------------

TEST_F(ComTest, AnswersItsInterfacesWithOneIdentity) {
    ComPtr<IPrnCtrl> p = Create();
    ASSERT_TRUE(p);
    ComPtr<IUnknown> identity = As<IUnknown>(p.Get(), IID_IUnknown);
    for (const IID* iid :
         {&IID_IPrnCtrl, &IID_IDispatch, &IID_ISupportErrorInfo, &IID_IConnectionPointContainer,
          &IID_IObjectWithSite, &IID_IProvideClassInfo2, &IID_IProvideClassInfo}) {
        ComPtr<IUnknown> i = As<IUnknown>(p.Get(), *iid);
        ASSERT_TRUE(i);
        // COM compares objects by their IUnknown pointer, so a query for IID_IUnknown has to give
        // the same address from whichever interface it starts. The other interface pointers may
        // differ from one another.
        EXPECT_EQ(As<IUnknown>(i.Get(), IID_IUnknown).Get(), identity.Get());
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(p->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(none.Put())),
              E_NOINTERFACE);
    EXPECT_FALSE(none);
}

TEST_F(ComTest, ErrorInfoIsSupportedForIPrnCtrlOnly) {
    ComPtr<IPrnCtrl> p = Create();
    ComPtr<ISupportErrorInfo> e = As<ISupportErrorInfo>(p.Get(), IID_ISupportErrorInfo);
    const struct {
        const IID* iid;
        HRESULT expected;
    } cases[] = {{&IID_IPrnCtrl, S_OK},
                 {&IID_IDispatch, S_FALSE},
                 {&IID_IUnknown, S_FALSE},
                 {&IID_IConnectionPointContainer, S_FALSE},
                 {&DIID__IPrnCtrlEvents, S_FALSE}};
    // S_FALSE is a success code that means "no" here, so the exact value is compared; SUCCEEDED
    // could not tell the two answers apart.
    for (const auto& c : cases) EXPECT_EQ(e->InterfaceSupportsErrorInfo(*c.iid), c.expected);
}

TEST_F(ComTest, AggregatedControlDelegatesIdentityAndCountsToTheOuterObject) {
    CountedObject outer;
    ComPtr<IUnknown> inner;
    // An aggregated object may only be created through IID_IUnknown. The pointer returned is the
    // inner object's own, non-delegating IUnknown, which controls its lifetime; the interfaces
    // obtained from it delegate to the outer object.
    ASSERT_EQ(CoCreateInstance(CLSID_PrnCtrl, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(inner.Put())),
              S_OK);
    EXPECT_EQ(outer.refs, 1u);  // the inner object holds no reference on the outer one

    IPrnCtrl* p = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IPrnCtrl, reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // counted on the outer object
    IUnknown* identity = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // The query on the inner interface is forwarded to the outer object, so a client that holds p
    // sees one object, the outer one.
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    p->Release();
    EXPECT_EQ(outer.refs, 1u);
    inner.Reset();

    ComPtr<IPrnCtrl> refused;
    // Any first interface other than IUnknown would delegate to the outer object and leave nobody
    // with a handle on the inner one, hence the refusal.
    EXPECT_EQ(CoCreateInstance(CLSID_PrnCtrl, &outer, CLSCTX_INPROC_SERVER, IID_IPrnCtrl,
                               reinterpret_cast<void**>(refused.Put())),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(refused);
}

// --- Connection point ----------------------------------------------------------------------

TEST_F(ComTest, ConnectionPointAdvisesEnumeratesAndUnadvises) {
    ComPtr<IPrnCtrl> p = Create();
    ComPtr<IConnectionPointContainer> c =
        As<IConnectionPointContainer>(p.Get(), IID_IConnectionPointContainer);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(c->FindConnectionPoint(DIID__IPrnCtrlEvents, point.Put()), S_OK);
    IID iid = IID_NULL;
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualGUID(iid, DIID__IPrnCtrlEvents));
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.Put()), S_OK);
    EXPECT_EQ(As<IUnknown>(back.Get(), IID_IUnknown).Get(),
              As<IUnknown>(p.Get(), IID_IUnknown).Get());

    ComPtr<IConnectionPoint> other;
    EXPECT_EQ(c->FindConnectionPoint(IID_IPropertyNotifySink, other.Put()), CONNECT_E_NOCONNECTION);

    CountedObject sink(DIID__IPrnCtrlEvents), sink2(DIID__IPrnCtrlEvents);
    DWORD cookie = 0, cookie2 = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    ASSERT_EQ(point->Advise(&sink2, &cookie2), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_NE(cookie, cookie2);
    // Checks only for more than the test's own reference, because a connection point may hold one
    // or several on a sink.
    EXPECT_GT(sink.refs, 1u);

    // Members run while sinks are connected; none of them raises an event.
    BYTE result = 0;
    ASSERT_EQ(p->put_Timeout(100), S_OK);
    ASSERT_EQ(p->Connect(7, &result), S_OK);
    ASSERT_EQ(p->Disconnect(&result), S_OK);
    // 5000 is the value that the apartment test expects from a new control, so the short timeout
    // used for the calls above is undone.
    ASSERT_EQ(p->put_Timeout(5000), S_OK);
    EXPECT_EQ(sink.invokes, 0);
    EXPECT_EQ(sink2.invokes, 0);

    ComPtr<IEnumConnections> e;
    ASSERT_EQ(point->EnumConnections(e.Put()), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Three are asked for and two exist, so the enumerator delivers both and answers S_FALSE,
    // which means fewer than requested and is not an error.
    EXPECT_EQ(e->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, cookie);
    EXPECT_EQ(data[1].dwCookie, cookie2);
    // Next hands over a reference with each pUnk. Without these releases the checks for a count of
    // 1 below would fail.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
    // An enumerator may hold references on the sinks it lists, so it has to go before the counts
    // are checked.
    e.Reset();

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(sink.refs, 1u);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);

    // A sink that is not an _IPrnCtrlEvents sink cannot connect.
    CountedObject stranger;
    // Starts at 1 so that the check for 0 proves that the failed Advise cleared the cookie.
    DWORD none = 1;
    EXPECT_EQ(point->Advise(&stranger, &none), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(stranger.refs, 1u);

    // Releasing the control releases the sinks still connected.
    point.Reset();
    // Any interface obtained from the control can keep it alive, so these pointers go as well as p
    // before the count of sink2 is checked.
    back.Reset();
    c.Reset();
    p.Reset();
    EXPECT_EQ(sink2.refs, 1u);
    EXPECT_EQ(sink2.invokes, 0);
}

TEST_F(ComTest, ContainerEnumeratesItsOneConnectionPoint) {
    ComPtr<IPrnCtrl> p = Create();
    ComPtr<IConnectionPointContainer> c =
        As<IConnectionPointContainer>(p.Get(), IID_IConnectionPointContainer);
    ComPtr<IEnumConnectionPoints> e;
    ASSERT_EQ(c->EnumConnectionPoints(e.Put()), S_OK);
    IConnectionPoint* points[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(2, points, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    IID iid = IID_NULL;
    points[0]->GetConnectionInterface(&iid);
    EXPECT_TRUE(IsEqualGUID(iid, DIID__IPrnCtrlEvents));
    points[0]->Release();
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    // The first Skip moved past the single connection point, so nothing is left for this one. The
    // enumerator stays at the end, and that is the position the clone has to copy.
    EXPECT_EQ(e->Skip(1), S_FALSE);
    ComPtr<IEnumConnectionPoints> clone;
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    EXPECT_EQ(clone->Next(1, points, nullptr), S_FALSE);  // the clone keeps the position
}

// --- Site and class information ------------------------------------------------------------

TEST_F(ComTest, ObjectWithSiteKeepsAndHandsBackTheSite) {
    ComPtr<IPrnCtrl> p = Create();
    ComPtr<IObjectWithSite> s = As<IObjectWithSite>(p.Get(), IID_IObjectWithSite);
    // A non-null start value makes the check below meaningful: it passes only if the failing
    // GetSite writes null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(s->GetSite(IID_IUnknown, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);

    CountedObject site;
    ASSERT_EQ(s->SetSite(&site), S_OK);
    EXPECT_EQ(site.refs, 2u);
    ASSERT_EQ(s->GetSite(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(static_cast<IDispatch*>(&site)));
    static_cast<IUnknown*>(out)->Release();
    // GetSite asks the site for the interface and returns the site's own answer, which differs
    // from the E_FAIL given when there is no site.
    EXPECT_EQ(s->GetSite(IID_IStream, &out), E_NOINTERFACE);

    ASSERT_EQ(s->SetSite(nullptr), S_OK);
    EXPECT_EQ(site.refs, 1u);
    ASSERT_EQ(s->SetSite(&site), S_OK);
    s.Reset();
    p.Reset();
    EXPECT_EQ(site.refs, 1u);  // released with the control
}

TEST_F(ComTest, ProvideClassInfo2DescribesTheClassAndItsEvents) {
    ComPtr<IPrnCtrl> p = Create();
    ComPtr<IProvideClassInfo2> info = As<IProvideClassInfo2>(p.Get(), IID_IProvideClassInfo2);
    ComPtr<ITypeInfo> cls;
    ASSERT_EQ(info->GetClassInfo(cls.Put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_PrnCtrl));
    cls->ReleaseTypeAttr(attr);
    GUID guid = GUID_NULL;
    ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, DIID__IPrnCtrlEvents));
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID is 1 and the only kind defined, so 2 is a value the control
    // has to refuse.
    EXPECT_EQ(info->GetGUID(2, &guid), E_INVALIDARG);

    ComPtr<IProvideClassInfo> plain = As<IProvideClassInfo>(p.Get(), IID_IProvideClassInfo);
    ComPtr<ITypeInfo> cls2;
    EXPECT_EQ(plain->GetClassInfo(cls2.Put()), S_OK);
}

// --- Entry points --------------------------------------------------------------------------

class EntryPointTest : public ComTest {
protected:
    // Takes its own reference on the module and calls the exports directly. That reference keeps
    // the function pointers valid until TearDown, whatever COM does with the DLL in the meantime.
    void SetUp() override {
        ComTest::SetUp();
        // The DLL that COM loads for the class, found the way COM finds it.
        wchar_t path[MAX_PATH] = {};
        // RegQueryValueW counts in bytes, not characters, so sizeof is the right measure for the
        // wide buffer.
        LONG size = sizeof(path);
        ASSERT_EQ(RegQueryValueW(HKEY_CLASSES_ROOT, kClassKey, path, &size), ERROR_SUCCESS);
        dll_ = LoadLibraryW(path);
        ASSERT_NE(dll_, nullptr);
        can_unload_ = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(dll_, "DllCanUnloadNow")));
        get_class_ = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
            reinterpret_cast<void*>(GetProcAddress(dll_, "DllGetClassObject")));
        ASSERT_NE(can_unload_, nullptr);
        ASSERT_NE(get_class_, nullptr);
    }
    void TearDown() override {
        if (dll_) FreeLibrary(dll_);
        ComTest::TearDown();
    }
    HMODULE dll_ = nullptr;
    HRESULT(WINAPI* can_unload_)() = nullptr;
    HRESULT(WINAPI* get_class_)(REFCLSID, REFIID, void**) = nullptr;
};

TEST_F(EntryPointTest, CanUnloadOnlyWithoutObjectsAndLocks) {
    // Holds only if earlier tests in the same process left no object, lock or open port behind, so
    // a leak elsewhere can show up as a failure here.
    EXPECT_EQ(can_unload_(), S_OK);
    {
        ComPtr<IPrnCtrl> p = Create();
        ComPtr<IPrnCtrl> q = Create();
        EXPECT_EQ(can_unload_(), S_FALSE);
        p.Reset();
        EXPECT_EQ(can_unload_(), S_FALSE);
    }
    EXPECT_EQ(can_unload_(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(get_class_(CLSID_PrnCtrl, IID_IClassFactory, reinterpret_cast<void**>(factory.Put())),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(can_unload_(), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    // The factory pointer is still held at this point: a reference on the class object does not
    // keep the DLL loaded, only an explicit lock does.
    EXPECT_EQ(can_unload_(), S_OK);
}

// Needs a printer on COM1: the suite runs it with PRNCTRL_COM1_PRINTER=1 while prnsim serves.
TEST_F(EntryPointTest, StaysLoadedWhileAPortIsOpen) {
    // With no buffer the call returns the size needed including the terminator, so 0 means that
    // the variable is not set; even an empty value would give 1.
    if (!GetEnvironmentVariableW(L"PRNCTRL_COM1_PRINTER", nullptr, 0)) {
        GTEST_SKIP() << "no printer on COM1";
    }
    {
        // The control is destroyed at the end of this block without a Disconnect, which leaves the
        // port open with no object alive.
        ComPtr<IPrnCtrl> p = Create();
        BYTE result = 0;
        ASSERT_EQ(p->Connect(1, &result), S_OK);
        ASSERT_EQ(result, 3);
    }
    EXPECT_EQ(can_unload_(), S_FALSE);  // no object, but the connection is open
    {
        ComPtr<IPrnCtrl> p = Create();
        BYTE connected = 0;
        ASSERT_EQ(p->get_isConnected(&connected), S_OK);
        EXPECT_EQ(connected, 1);  // the next object finds it
        BYTE result = 9;
        ASSERT_EQ(p->Connect(7, &result), S_OK);  // closes the port
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(can_unload_(), S_OK);
}

TEST_F(EntryPointTest, ClassObjectIsCachedAndOnlyForPrnCtrl) {
    ComPtr<IClassFactory> a, b;
    ASSERT_EQ(get_class_(CLSID_PrnCtrl, IID_IClassFactory, reinterpret_cast<void**>(a.Put())),
              S_OK);
    ASSERT_EQ(get_class_(CLSID_PrnCtrl, IID_IUnknown, reinterpret_cast<void**>(b.Put())), S_OK);
    // Equal addresses for two separate requests show that both were served by one class object.
    EXPECT_EQ(static_cast<IUnknown*>(a.Get()), b.Get());

    void* none = reinterpret_cast<void*>(1);
    // This class belongs to COM itself, so it is a valid CLSID that this DLL does not implement.
    EXPECT_EQ(get_class_(CLSID_StdComponentCategoriesMgr, IID_IClassFactory, &none),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);

    // The merged proxy answers for its class, the IID of IPrnCtrl.
    ComPtr<IUnknown> proxy;
    ASSERT_EQ(get_class_(IID_IPrnCtrl, IID_IPSFactoryBuffer, reinterpret_cast<void**>(proxy.Put())),
              S_OK);
}

// Run by the suite after unregistration, with PRNCTRL_KESTRIK_DLL naming the DLL: the vtable
// still works, dispatch and class information need the registered type library.
TEST_F(ComTest, WithoutRegistrationDispatchAndClassInfoFail) {
    wchar_t path[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"PRNCTRL_KESTRIK_DLL", path, MAX_PATH)) {
        GTEST_SKIP() << "runs after unregistration";
    }
    ITypeLib* registered = nullptr;
    // Guards the precondition: with the type library still registered, the failures expected below
    // could not occur.
    ASSERT_NE(LoadRegTypeLib(LIBID_KestrikLib, 1, 0, LOCALE_NEUTRAL, &registered), S_OK);
    HMODULE dll = LoadLibraryW(path);
    ASSERT_NE(dll, nullptr);
    auto get_class = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    ASSERT_NE(get_class, nullptr);
    {
        // The block ends before FreeLibrary so that the smart pointers release while the DLL is
        // still mapped; a later release would call into code that is gone.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(
            get_class(CLSID_PrnCtrl, IID_IClassFactory, reinterpret_cast<void**>(factory.Put())),
            S_OK);
        ComPtr<IPrnCtrl> p;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrnCtrl, reinterpret_cast<void**>(p.Put())),
                  S_OK);
        ULONG timeout = 0;
        EXPECT_EQ(p->get_Timeout(&timeout), S_OK);
        EXPECT_EQ(timeout, 5000u);

        LPOLESTR name = const_cast<LPOLESTR>(L"Timeout");
        DISPID id = 0;
        EXPECT_TRUE(FAILED(p->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id)));
        ComPtr<ITypeInfo> info;
        EXPECT_TRUE(FAILED(p->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put())));
        ComPtr<IProvideClassInfo2> classInfo =
            As<IProvideClassInfo2>(p.Get(), IID_IProvideClassInfo2);
        ComPtr<ITypeInfo> cls;
        EXPECT_TRUE(FAILED(classInfo->GetClassInfo(cls.Put())));
        GUID guid = GUID_NULL;
        // Succeeds because the GUID of the event interface is a constant that needs no type
        // library, unlike GetClassInfo above.
        EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), S_OK);
    }
    FreeLibrary(dll);
}

// --- Another apartment ---------------------------------------------------------------------

// The control lives in an apartment of its own thread; the test thread calls it through the
// proxy that the DLL carries.
class OtherApartment {
public:
    // A manual-reset event: once set it stays set, so it does not matter whether Run finishes its
    // setup before or after Unmarshal starts to wait.
    OtherApartment() : ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // Started in the body, not in the initializer list, because Run writes thread_id_, stream_
        // and original_, which are declared after thread_ and would not be initialized yet.
        thread_ = std::thread([this] { Run(); });
    }
    ~OtherApartment() {
        if (thread_id_) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        // The join comes before CloseHandle because Run still uses the event. If no quit message
        // was posted, it waits until the time limit in Run ends the loop.
        thread_.join();
        CloseHandle(ready_);
    }
    // The control's IPrnCtrl, marshalled for the calling apartment.
    ComPtr<IPrnCtrl> Unmarshal() {
        ComPtr<IPrnCtrl> p;
        // Waits up to 10 seconds, then returns an empty pointer on a timeout, when the control
        // could not be created or marshalled, or on a second call. The event also orders the
        // threads: stream_ is read only after Run has written it.
        if (WaitForSingleObject(ready_, 10000) != WAIT_OBJECT_0 || !stream_) return p;
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream_, IID_IPrnCtrl,
                                                 reinterpret_cast<void**>(p.Put())),
                  S_OK);
        // The call above released the stream, so the pointer is cleared to keep Run from releasing
        // it again on its way out.
        stream_ = nullptr;
        return p;
    }
    // For comparing addresses only: the pointer belongs to the other apartment and must not be
    // called from this thread.
    IPrnCtrl* original() const { return original_; }

private:
    void Run() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        MSG msg;
        // Peeking makes Windows create the queue. It has to happen before thread_id_ is published,
        // because PostThreadMessageW fails for a thread that has no queue yet.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's message queue
        thread_id_ = GetCurrentThreadId();
        ComPtr<IPrnCtrl> p;
        if (SUCCEEDED(CoCreateInstance(CLSID_PrnCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IPrnCtrl,
                                       reinterpret_cast<void**>(p.Put())))) {
            // Holds no reference of its own; it is valid as long as p lives, which is until Run
            // leaves its loop.
            original_ = p.Get();
            CoMarshalInterThreadInterfaceInStream(IID_IPrnCtrl, p.Get(), &stream_);
        }
        // Signalled on failure too, so that Unmarshal finds a null stream_ at once and does not
        // sit out its 10 seconds.
        SetEvent(ready_);
        // Serve calls until told to quit; the bound keeps a lost quit message from hanging.
        const DWORD end = GetTickCount() + 60000;
        while (GetTickCount() < end) {
            // Calls from other apartments reach a single-threaded apartment as window messages, so
            // the control answers only while this loop pumps. The wait of 100 ms bounds how late
            // the time limit is noticed.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            bool quit = false;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // PeekMessageW returns WM_QUIT like any other message, without the special result
                // of GetMessageW, so it has to be recognized here.
                if (msg.message == WM_QUIT) quit = true;
                DispatchMessageW(&msg);
            }
            if (quit) break;
        }
        // Still set when nobody unmarshalled the interface. Together with the reset of p this has
        // to happen before CoUninitialize, on the thread that owns the control.
        if (stream_) stream_->Release();
        p.Reset();
        CoUninitialize();
    }

    HANDLE ready_;
    std::thread thread_;
    std::atomic<DWORD> thread_id_{0};
    IStream* stream_ = nullptr;
    IPrnCtrl* original_ = nullptr;
};

TEST_F(ComTest, CallFromAnotherApartmentGoesThroughTheProxy) {
    ComPtr<IPrnCtrl> p;
    OtherApartment apartment;
    p = apartment.Unmarshal();
    ASSERT_TRUE(p);
    EXPECT_NE(p.Get(), apartment.original());  // a proxy, not the object

    // The proxy marshals scalars both ways, strings and the status of the call.
    ULONG timeout = 0;
    ASSERT_EQ(p->get_Timeout(&timeout), S_OK);
    EXPECT_EQ(timeout, 5000u);
    ASSERT_EQ(p->put_Timeout(4321), S_OK);
    ASSERT_EQ(p->get_Timeout(&timeout), S_OK);
    EXPECT_EQ(timeout, 4321u);
    ASSERT_EQ(p->put_Timeout(5000), S_OK);
    // A non-null start value that is no real string: the checks below then show that the proxy
    // wrote the pointer, and that the answer is an empty string, not null.
    BSTR info = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(p->getPrnInfo(&info), S_OK);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(SysStringLen(info), 0u);
    SysFreeString(info);
    BYTE connected = 9;
    ASSERT_EQ(p->get_isConnected(&connected), S_OK);
    EXPECT_EQ(connected, 0);
    // Let go while the apartment is still serving, because releasing a proxy can need a call to
    // the thread that owns the object.
    p.Reset();
}

}  // namespace
}  // namespace prnctrl
