// The extension module prnctrl._prnctrl, which the package prnctrl re-exports: the control as
// prnctrl.Control, its members expanded from the member table, with prnctl's choices of printer
// as keyword arguments, and what the idiomatic layer (prnctrl.Printer) asks of the host beside
// the members.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "control/hresult.h"
#include "control/prn_ctrl.h"
#include "firmware/update_stop.h"
#include "host/connect_failure.h"
#include "host/exchange_tables.h"
#include "members/member_list.h"
#include "members/member_signature.h"
#include "members/member_table.h"
#include "members/member_words.h"
#include "platform/stop_signals.h"
#include "prnctrl/version.h"
#include "python/convert.h"
#include "python/session.h"

namespace prnctrl::python {

namespace {

using members::Kind;
using members::Member;

// The rate a serial Connect tries second.
constexpr uint32_t kRetryBaud = 38400;

// prnctrl.UpdateProgress: an int (updateState itself, so that code which compares the value goes
// on working) with the rest of the update's look as attributes.
const char kUpdateProgressClass[] = R"py(
class UpdateProgress(int):
    """The firmware update in one look, as Control.update_progress and the
    'updateState' events give it. Its int value is updateState; besides it:

    phase       'idle', 'sending', 'awaitingVerdict', 'restarting' or 'ended'
    ending      'none' until the update has ended, then 'accepted', 'refused',
                'noVerdict', 'failed' or 'stopped'
    sent_bytes  the bytes of the image that went out
    image_size  the image's size in bytes
    restarted   the printer took the image and was restarted
    text        where the update is, or how it ended, in the words prnctl uses
    active      from the start until the update has closed the port
    """

    _FIELDS = ("phase", "ending", "sent_bytes", "image_size", "restarted", "text")

    def __new__(cls, update_state, phase, ending, sent_bytes, image_size, restarted, text):
        self = super().__new__(cls, update_state)
        values = (phase, ending, sent_bytes, image_size, restarted, text)
        self.__dict__.update(zip(cls._FIELDS, values))
        return self

    def __setattr__(self, name, value):
        raise AttributeError("UpdateProgress is read-only")

    def __getnewargs__(self):
        return (int(self),) + tuple(self.__dict__[f] for f in self._FIELDS)

    @property
    def update_state(self):
        return int(self)

    @property
    def active(self):
        return self.phase not in ("idle", "ended")

    def __repr__(self):
        fields = ", ".join(f"{f}={self.__dict__[f]!r}" for f in self._FIELDS)
        return f"UpdateProgress({int(self)}, {fields})"
)py";

// The Python form of one look at the update.
py::object ProgressToPython(const UpdateProgress& p) {
    // The class is created by py::exec while the module loads, so it is fetched from the loaded
    // module at each call, and no Python object has to be kept in a C++ static. The caller must
    // hold the GIL.
    const py::object type = py::module_::import("prnctrl._prnctrl").attr("UpdateProgress");
    const std::string_view phase = UpdatePhaseName(p.phase);
    const std::string_view ending = UpdateEndingName(p.ending);
    // The order is that of UpdateProgress.__new__ after cls: update_state first, then the names in
    // _FIELDS. A field added on one side has to be added on the other at the same position.
    return type(p.updateState, py::str(phase.data(), phase.size()),
                py::str(ending.data(), ending.size()), p.sentBytes, p.imageSize, p.restarted,
                UpdateWords(p));
}

// What on_event calls: held by the control and by each event the event thread hands on.
struct Callback {
    // Empty while nobody wants events. OnEvent replaces it and Deliver copies it, both with the
    // GIL held, which is the only lock it has.
    py::object fn;
    ~Callback() {
        if (!fn) return;
        // Dropped by the event thread after the last event: it takes the GIL to let go.
        if (!Py_IsInitialized()) {
            // Without an interpreter the reference count must not be touched, so the pointer is
            // given up without a decrement.
            fn.release();
            return;
        }
        py::gil_scoped_acquire gil;
        // The reference is dropped here, inside the GIL's scope. The member's own destructor runs
        // after gil is gone and then finds nothing left to release.
        fn = py::object();
    }
};

// Exchange tables as the package hands them over: (id, data as hex, items each as a sequence of
// the ten fields as hex), as prnctl's tables command holds them.
std::vector<host::ExchangeTable> TablesArg(py::handle tables) {
    // Checks the shape and the Python types only; the hex strings go on as they were given. Python
    // errors from iterating or from a wrong type pass straight through to the caller.
    std::vector<host::ExchangeTable> list;
    for (py::handle t : tables) {
        const py::sequence table = py::reinterpret_borrow<py::sequence>(t);
        if (py::len(table) != 3) throw py::value_error("a table is (id, data, items)");
        host::ExchangeTable et;
        // The cast also refuses an id outside -32768 to 32767.
        et.id = table[0].cast<int16_t>();
        et.data = table[1].cast<std::string>();
        for (py::handle i : table[2]) {
            const py::sequence item = py::reinterpret_borrow<py::sequence>(i);
            // Checked before the copy, because fields has a fixed size and the loop below reads
            // exactly that many entries of the item.
            if (py::len(item) != host::kItemFieldCount) {
                throw py::value_error("an item has " + std::to_string(host::kItemFieldCount) +
                                      " fields");
            }
            host::ItemFields fields;
            for (size_t k = 0; k < fields.size(); ++k) fields[k] = item[k].cast<std::string>();
            et.items.push_back(std::move(fields));
        }
        list.push_back(std::move(et));
    }
    return list;
}

class Control;
// The controls not yet closed, so that the interpreter's exit closes them before it tears
// itself down (their event threads need the GIL). Changed only with the GIL held.
std::set<Control*>& OpenControls() {
    static std::set<Control*> open;
    return open;
}

// The object behind prnctrl.Control. It owns one Session and sends work on the CPrnCtrl to it
// through Session::Call. The pattern is the same throughout: touch Python objects with the GIL
// held, release it for the part that can block, and take it back to build the result. Blocking
// with the GIL held would stop the event thread in Deliver, and with it anything that waits for
// that thread.
class Control {
public:
    explicit Control(const PrinterChoice& choice) : callback_(std::make_shared<Callback>()) {
        try {
            // nogil ends with the try block, so even when Session's constructor throws, the GIL is
            // held again before the handler sets the Python error.
            py::gil_scoped_release nogil;
            session_ = std::make_unique<Session>(choice);
        } catch (const std::runtime_error& e) {
            // What the session reports as a runtime_error while it is being set up reaches Python
            // as OSError with the same text.
            PyErr_SetString(PyExc_OSError, e.what());
            throw py::error_already_set();
        }
        // Last, so that a control whose construction failed never enters the set.
        OpenControls().insert(this);
    }
    ~Control() {
        // After Close this finds nothing to erase, which std::set allows.
        OpenControls().erase(this);
        py::gil_scoped_release nogil;
        // Reset by hand, since the members would otherwise go with the GIL held and callback_
        // before session_. This way the session ends first, without the GIL, and callback_ is
        // released after the GIL is back.
        session_.reset();
    }
    // OpenControls keeps the address of this object, so it must neither be copied nor move.
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // The gate for the calls that need an open session: after Close they raise ClosedError here.
    // Repr and PortType go to session_ directly and still work on a closed control.
    Session& session() {
        if (session_->closed()) throw ClosedError();
        return *session_;
    }

    void Close() {
        // Out of the set first, while the GIL still guards it, so that the exit handler does not
        // close this control again.
        OpenControls().erase(this);
        py::gil_scoped_release nogil;
        session_->Close();
    }

    void OnEvent(py::object fn) {
        if (!fn.is_none() && !PyCallable_Check(fn.ptr())) {
            throw py::type_error(std::string("on_event: fn must be callable or None, not ") +
                                 Py_TYPE(fn.ptr())->tp_name);
        }
        // The sink reads fn at each event, so exchanging it here is enough to redirect events that
        // are already waiting. None leaves it empty, and Deliver then drops what arrives.
        callback_->fn = fn.is_none() ? py::object() : fn;
        // The session gets its sink once, with the first real function. Clearing or changing the
        // function later does not need the session, so that also works after Close.
        if (!callback_->fn || sinkSet_) return;
        Session& s = session();
        // The sink holds the shared Callback rather than this, so the event thread never reaches
        // into a Control that is being destroyed.
        std::shared_ptr<Callback> cb = callback_;
        {
            py::gil_scoped_release nogil;
            s.SetEventSink([cb](const Event& e) { Deliver(*cb, e); });
        }
        // Set only after SetEventSink has returned: if that throws, the next on_event tries again.
        sinkSet_ = true;
    }

    py::object UpdateProgressNow() {
        Session& s = session();
        UpdateProgress p;
        {
            // p is filled without the GIL and turned into a Python object only after this scope
            // has ended.
            py::gil_scoped_release nogil;
            p = s.Call([](CPrnCtrl& c) { return c.GetUpdateProgress(); });
        }
        return ProgressToPython(p);
    }

    // With no printer chosen, the port type a COM front end would pass: USB, then LPT1.
    int PortType() const {
        // A negative value means that no single port type belongs to the choice.
        const int t = session_->PortType();
        return t < 0 ? members::kConnectUsbThenLpt1 : t;
    }

    // Connect on the printer chosen, and when no printer answered, why, in prnctl's words:
    // "cannot be opened: no such device", "no answer at 9600 baud, nor at 38400 baud".
    py::tuple ConnectWithReason() {
        // Connect and the search for the reason run inside one Call, so the reason describes this
        // attempt and not one made by another thread in between. Only C++ values are filled there;
        // the tuple is built once the GIL is back.
        Session& s = session();
        uint8_t result = members::kConnectResultNone;
        std::string reason;
        {
            py::gil_scoped_release nogil;
            s.Call([&](CPrnCtrl& c) {
                const PrinterChoice& choice = s.choice();
                const uint32_t portType = choice.PortType().value_or(members::kConnectUsbThenLpt1);
                uint32_t baud = 0;
                // Read before Connect, because a serial Connect goes on to a second rate and the
                // text has to name the one it started with.
                c.get_baud(baud);
                const HResult hr = c.Connect(portType, result);
                // A printer answered, so reason stays empty and becomes None in the tuple.
                if (result != members::kConnectResultNone) return hr;
                // With no printer chosen, Connect tried more than one kind of port, so the failure
                // is looked for on any of them.
                const Transport t =
                    choice.transport == Transport::None ? Transport::Any : choice.transport;
                // Empty when the device could be opened; then the printer simply did not answer,
                // and the text below says so.
                reason = host::OpenFailure(c, choice, t);
                if (!reason.empty()) return hr;
                reason = "no answer";
                if (portType == members::kConnectSerial) {
                    // A control set to 9600 gives "no answer at 9600 baud, nor at 38400 baud". One
                    // already set to 38400 names that rate once, since the second try used the
                    // same one.
                    reason += baud != kRetryBaud
                                  ? " at " + std::to_string(baud) + " baud, nor at 38400 baud"
                                  : " at 38400 baud";
                }
                return hr;
            });
        }
        return py::make_tuple(result, reason.empty() ? py::object(py::none()) : py::str(reason));
    }

    // How the last read from the printer ended ("complete", "timedOut", "lineFailed",
    // "cancelled", "noPort"; "none" before the first), and the count of reads so far.
    py::tuple LastRead() {
        Session& s = session();
        ConnectionState state;
        {
            py::gil_scoped_release nogil;
            // The way the read ended and the count come from one snapshot, so a caller who
            // compares counts can tell whether a new read took place.
            state = s.Call([](CPrnCtrl& c) { return c.GetConnectionState(); });
        }
        // Indexed by state.lastRead, so the order here has to follow the values of that enum.
        const char* names[] = {"none", "complete", "timedOut", "lineFailed", "cancelled", "noPort"};
        return py::make_tuple(names[static_cast<size_t>(state.lastRead)], state.reads);
    }

    // The printer's exchange tables, read as prnctl's tables command reads them: (outcome,
    // tables), each table (id, data hex, items as lists of ten hex fields).
    py::tuple ReadTables() {
        Session& s = session();
        host::TablesReading reading;
        {
            py::gil_scoped_release nogil;
            // The whole reading is collected as C++ strings without the GIL, and the Python lists
            // are built from it afterwards.
            reading = s.Call([](CPrnCtrl& c) { return host::ReadTables(c); });
        }
        // Indexed by reading.outcome: the order has to follow that enum. The tables go out beside
        // each outcome, so the caller must look at the outcome before relying on them.
        const char* outcomes[] = {"read", "noImage", "notListed", "itemMissing"};
        py::list tables;
        for (const host::ExchangeTable& t : reading.tables) {
            py::list items;
            for (const host::ItemFields& item : t.items) {
                py::list fields;
                for (const std::string& f : item) fields.append(py::str(f));
                items.append(fields);
            }
            tables.append(py::make_tuple(t.id, py::str(t.data), items));
        }
        return py::make_tuple(outcomes[static_cast<size_t>(reading.outcome)], tables);
    }

    // Builds the image of these tables (as ReadTables gives them) or of a tables text (str, as
    // prnctl's tables command reads it) and writes it to the printer: (setExchgTblInfo's result,
    // why nothing was sent). remove: tells the printer to delete its tables instead.
    py::tuple WriteTables(py::object source, bool remove) {
        Session& s = session();
        host::TablesFile file;
        // A str is parsed as a tables text, anything else is iterated as (id, data, items). With
        // remove set, source is not looked at, so any value will do.
        if (!remove && PyUnicode_Check(source.ptr())) {
            file = host::ParseTablesText(std::string(py::str(source)), "the tables text");
        } else if (!remove) {
            file = host::StepsOfTables(TablesArg(source));
        }
        // A source that cannot be used ends here with (None, reason), before the control is called
        // at all.
        if (!file.error.empty()) return py::make_tuple(py::none(), py::str(file.error));
        uint8_t result = members::kTablesRefused;
        std::string refusal;
        {
            py::gil_scoped_release nogil;
            // Building and writing share one Call, so no other thread's member can change the
            // built image between the two steps. The 0 each path returns only satisfies Call and
            // is not used.
            s.Call([&](CPrnCtrl& c) {
                if (remove) {
                    result = host::DeleteTables(c);
                    return 0;
                }
                const host::BuildRefusal refused = host::BuildTables(c, file.steps);
                // The build refused the tables: the reason is carried out of the lambda and
                // nothing is written.
                if (!refused.reason.empty()) {
                    refusal = refused.reason;
                    return 0;
                }
                result = host::WriteBuiltTables(c);
                return 0;
            });
        }
        // Exactly one half of the pair is set: a refusal gives (None, reason), while a write or a
        // deletion gives (result, None).
        if (!refusal.empty()) return py::make_tuple(py::none(), py::str(refusal));
        return py::make_tuple(result, py::none());
    }

    // Stops a running update in order and waits for its thread.
    void StopUpdate() {
        Session& s = session();
        // The wait for the update's thread can be long, and the update's events need the GIL to
        // reach Python meanwhile.
        py::gil_scoped_release nogil;
        s.Call([](CPrnCtrl& c) {
            c.StopUpdate();
            return 0;
        });
    }

    std::string Repr() const {
        // Written as the call that would make such a control, for example
        // prnctrl.Control(sim='usb', log='a.log'), with " (closed)" behind it after Close.
        const PrinterChoice& o = session_->choice();
        std::string args;
        auto add = [&](const std::string& a) { args += (args.empty() ? "" : ", ") + a; };
        auto quoted = [](const std::string& s) { return std::string(py::repr(py::str(s))); };
        // Indexed by the transport, so the order has to follow that enum. The entries are already
        // Python source, hence the quotes inside them.
        const char* kinds[] = {"", "True", "'serial'", "'parallel'", "'usb'"};
        if (o.sim) add(std::string("sim=") + kinds[static_cast<int>(o.transport)]);
        if (!o.sim && o.transport == Transport::Serial) add("serial=" + quoted(o.devicePath));
        if (!o.sim && o.transport == Transport::Parallel) add("parallel=" + quoted(o.devicePath));
        if (!o.sim && o.transport == Transport::Usb) {
            // Tests whether both identifiers were given, not whether they differ from zero. They
            // are printed in decimal: '1a2b:0c3d' comes back as usb=(6699, 3133).
            if (o.vid && o.pid) {
                add("usb=(" + std::to_string(*o.vid) + ", " + std::to_string(*o.pid) + ")");
            } else {
                add("usb=True");
            }
        }
        if (o.log) add("log=" + quoted(*o.log));
        return "prnctrl.Control(" + args + ")" + (session_->closed() ? " (closed)" : "");
    }

private:
    // Runs on the session's event thread, which holds no GIL when it arrives. Being static and
    // given only the Callback, it does not depend on the Control being alive.
    static void Deliver(Callback& cb, const Event& e) {
        py::gil_scoped_acquire gil;
        // A copy of its own, because fn may call on_event and replace cb.fn while it runs. It is
        // declared after gil, so it is released before the GIL is.
        const py::object fn = cb.fn;
        if (!fn) return;
        // Building the value is inside the try as well, so an error in LogText or ProgressToPython
        // is reported in the same way as one raised by fn.
        try {
            switch (e.kind) {
                case Event::Kind::Log:
                    fn("log", LogText(e.text));
                    break;
                case Event::Kind::Connection:
                    fn("connection", e.value);
                    break;
                case Event::Kind::UpdateState:
                    fn("updateState", ProgressToPython(e.update));
                    break;
                case Event::Kind::Lost:
                    fn("lost", e.value);
                    break;
            }
        } catch (py::error_already_set& err) {
            // As for an exception in a thread's target: reported, and the events go on.
            err.discard_as_unraisable(fn);
        }
    }

    // Set by the constructor and kept after Close, so that the choice can still be read; only the
    // destructor lets it go.
    std::unique_ptr<Session> session_;
    // Shared with the sink given to the session, so whichever of the two lets go last destroys it.
    std::shared_ptr<Callback> callback_;
    // True once the session has the sink. It is never cleared: on_event(None) only empties
    // Callback::fn.
    bool sinkSet_ = false;
};

// A member's failure of its own (no member but getEDSVal reports one) is its result; only the
// status codes that say the call itself went wrong become exceptions.
void CheckStatus(HResult hr, const Member& row) {
    // Only negative values are failures; positive ones count as success, as is usual for an
    // HRESULT.
    if (hr >= 0) return;
    // pybind11 turns bad_alloc into Python's MemoryError.
    if (hr == kEOutOfMemory) throw std::bad_alloc();
    char code[16];
    // Printed as unsigned so that the code appears in its usual form: -2147467259 becomes
    // 0x80004005. Ten characters and the terminator fit the buffer.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
    throw std::runtime_error(std::string(row.name) + " failed with " + code);
}

// The file name a kTakesPath member takes first: one that no file can have is refused, as
// prnctl refuses it, before the member would make a file of another name.
template <typename T>
void CheckPath(const T& path, const Member& row) {
    // The flag kTakesPath is tested at run time, so this template is compiled for the first
    // parameter of every member that has one. For a type other than the optional string the body
    // is empty.
    if constexpr (std::is_same_v<T, std::optional<std::u16string>>) {
        // None means no string, and it is left to the member to deal with.
        if (!path) return;
        const std::string_view problem = members::PathProblem(*path);
        if (!problem.empty()) {
            throw py::value_error(std::string(row.name) + ": " + std::string(row.params[0].name) +
                                  ": " + std::string(problem));
        }
    }
}

// Turns a pack of indices into as many py::object parameters: the indices 0 and 1 give a function
// taking (Control&, py::object, py::object). The arguments are taken as plain objects so that Arg
// does the conversion and its texts name the member and the parameter.
template <size_t>
using Object = py::object;

// The Python function of one row: converts and checks the arguments with the GIL held, calls
// the member without it, one call at a time, and converts the result.
template <auto Fn>
struct Binding {
    using S = members::MemberSignature<Fn>;
    static constexpr size_t kInputs = S::kInputs;
    template <size_t I>
    using In = typename S::template Input<I>;

    template <size_t... I>
    static auto Function(const Member& row, std::index_sequence<I...>) {
        static_assert(sizeof...(I) <= members::kMaxParams);
        // The lambda outlives this call and keeps only the pointer, so row must live as long as
        // the Python function. Binder passes rows of the static member table.
        const Member* r = &row;
        return [r](Control& self, Object<I>... a) -> py::object {
            // First of all, so that a closed control says so whatever the arguments are.
            Session& s = self.session();
            // Braces evaluate from left to right, so with two bad arguments the first one is
            // reported. The conversion needs Python and is finished before the GIL is released.
            const typename S::Inputs in{Arg<In<I>>(a, ArgPlace{r->name, r->params[I].name})...};
            // std::get<0> does not compile for an empty tuple, so members without parameters have
            // to skip this at compile time.
            if constexpr (sizeof...(I) > 0) {
                if (r->Has(members::kTakesPath)) CheckPath(std::get<0>(in), *r);
            }
            HResult hr = kSOk;
            if constexpr (S::kHasResult) {
                // Starts as zero or empty. CheckStatus throws before out is converted, so what a
                // failed call left in it never reaches Python.
                typename S::Result out{};
                {
                    // The release covers the wait for another thread's call as well as the member
                    // itself. The lambda may touch only in, out and the control, no Python
                    // objects.
                    py::gil_scoped_release nogil;
                    hr = s.Call([&](CPrnCtrl& c) { return S::Call(c, in, out); });
                }
                CheckStatus(hr, *r);
                return ToPython(out);
            } else {
                {
                    py::gil_scoped_release nogil;
                    hr = s.Call([&](CPrnCtrl& c) { return S::Call(c, in); });
                }
                CheckStatus(hr, *r);
                return py::none();
            }
        };
    }

    static auto Function(const Member& row) {
        return Function(row, std::make_index_sequence<kInputs>{});
    }
};

// The member table's words of a row, with the Python module's names of the types.
std::string Explained(const Member& row) {
    // TypeText puts the integer ranges into the text, which the shorter PythonType in the
    // signature lines leaves out.
    return members::ExplainRow(row, TypeText, 76);
}

std::string TailText(const Member& row) {
    return "The type library's help string: " + std::string(row.help) + "\nDISPID " +
           std::to_string(row.dispid) + ".";
}

// Opens with the text signature Python reads for inspect.signature ("Connect(self, /,
// portType)\n--\n\n"), then the signature with the member table's types and its words.
std::string MethodDoc(const Member& row) {
    // Two signatures grow side by side. For Connect with one U32 parameter and a U8 result,
    // signature ends as "Connect(self, /, portType" and head as "Connect(portType: int) -> int".
    std::string signature = std::string(row.name) + "(self, /";
    std::string head = std::string(row.name) + "(";
    for (const members::Param& p : row) {
        // Only head needs the test for the first parameter; in signature each name follows self
        // and takes a comma.
        if (&p != row.begin()) head += ", ";
        signature += ", " + std::string(p.name);
        head += std::string(p.name) + ": " + std::string(PythonType(p.type));
    }
    head += ") -> " + std::string(PythonType(row.result));
    // The marker line "--" ends the part that Python cuts off as __text_signature__, so it must
    // follow the closing bracket directly.
    return signature + ")\n--\n\n" + head + "\n\n" + Explained(row) + "\n\n" + TailText(row);
}

// A property: its read's words, then its write's.
std::string PropertyDoc(const Member& get, const Member* put) {
    // put is null for a read-only property, which is also what the first line then says.
    std::string doc = std::string(get.name) + ": " + std::string(PythonType(get.result)) +
                      (put ? ", read and write" : ", read-only") + "\n\n" + Explained(get);
    if (put) {
        doc += "\n\n" + std::string(put->name) + " = " + std::string(put->params[0].name) + ":\n" +
               Explained(*put);
    }
    return doc + "\n\n" + TailText(get);
}

// Collects the rows as the list expands, then puts them on the class: methods at once, each
// property once both its halves are known.
class Binder {
public:
    explicit Binder(py::class_<Control>& cls) : cls_(cls) {}

    // Row I of the member table, called through Fn, which must take exactly the row's types.
    template <auto Fn, size_t I>
    void Row() {
        // These checks run while compiling: a row whose types differ from those of the CPrnCtrl
        // member stops the build instead of misreading arguments at run time.
        static_assert(I < members::kMembers.size());
        constexpr const Member& row = members::kMembers[I];
        static_assert(members::MemberSignature<Fn>::Matches(row),
                      "the CPrnCtrl member takes other types than the member table's row");
        using B = Binding<Fn>;
        // A method is complete with its one row. Get and Put rows only fill their half of a
        // property, in either order, and DefineProperties puts them together.
        switch (row.kind) {
            case Kind::Method:
                DefineMethod(row, B::Function(row), std::make_index_sequence<B::kInputs>{});
                break;
            case Kind::Get:
                Half(row).get = py::cpp_function(B::Function(row), py::is_method(cls_));
                Half(row).getRow = &row;
                break;
            case Kind::Put:
                Half(row).put = py::cpp_function(B::Function(row), py::is_method(cls_));
                Half(row).putRow = &row;
                break;
        }
    }

    // To be called once, after the last row: a property whose other half came later would be
    // defined without it.
    void DefineProperties() {
        for (Property& p : properties_) {
            // Each property needs a Get row, since getRow is dereferenced here; putRow may be
            // null. The string is stored in docs_ first because the pointer passed to pybind11 has
            // to outlive this loop.
            docs_.push_back(PropertyDoc(*p.getRow, p.putRow));
            const py::cpp_function& get = p.get;
            const py::cpp_function& put = p.put;  // none for a read-only property
            // The name is passed as a C string, so names in the member table have to end in a
            // null.
            cls_.def_property(p.getRow->name.data(), get, put, docs_.back().c_str());
        }
    }

private:
    // Both rows of one property, joined by name. A half whose row pointer is null has not been
    // seen.
    struct Property {
        std::string_view name;
        const Member* getRow = nullptr;
        const Member* putRow = nullptr;
        py::cpp_function get;
        py::cpp_function put;
    };

    // Finds the property by its name or starts a new one, so the Get and the Put row of the same
    // name share an entry. push_back on a deque leaves references to earlier entries valid.
    Property& Half(const Member& row) {
        for (Property& p : properties_) {
            if (p.name == row.name) return p;
        }
        Property p;
        p.name = row.name;
        properties_.push_back(std::move(p));
        return properties_.back();
    }

    template <typename F, size_t... I>
    void DefineMethod(const Member& row, F&& f, std::index_sequence<I...>) {
        // A deque does not move its strings when it grows, so the pointers already handed out stay
        // good. In a vector, short strings would move with their characters.
        docs_.push_back(MethodDoc(row));
        // The pack gives one py::arg per parameter, so members can be called with the table's
        // names as keywords: c.Connect(portType=1).
        cls_.def(row.name.data(), std::forward<F>(f), py::arg(row.params[I].name.data())...,
                 docs_.back().c_str());
    }

    py::class_<Control>& cls_;
    std::deque<Property> properties_;
    // Docstrings live as long as the module.
    static inline std::deque<std::string> docs_;
};

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Method:
            return "method";
        case Kind::Get:
            return "get";
        case Kind::Put:
            return "put";
    }
    return "";
}

// The table's empty texts stand for "none given" and show up in Python as None. The length is
// passed along, so the view need not end in a null.
py::object OptionalStr(std::string_view text) {
    if (text.empty()) return py::none();
    return py::str(text.data(), text.size());
}

// A piece's codes as prnctrl.Code tuples.
py::tuple CodeTuples(const py::object& code, std::span<const members::Code> codes) {
    // The tuple is sized beforehand and filled by index, so i has to reach codes.size() exactly,
    // as one pass over the span does.
    py::tuple out(codes.size());
    size_t i = 0;
    for (const members::Code& c : codes) {
        // The values follow the field order of the Code namedtuple: first, last, name, outcome,
        // meaning. A code without a name, or without an outcome name, has None there.
        out[i++] =
            code(c.first, c.last, OptionalStr(c.name), OptionalStr(members::OutcomeName(c.outcome)),
                 py::str(c.meaning.data(), c.meaning.size()));
    }
    return out;
}

// prnctrl.MEMBERS: the member table as Python sees it, with its words.
py::tuple MemberTuple(py::module_& m) {
    // The types are made at load with collections.namedtuple, so Python code can read a row by
    // field name or unpack it like a tuple.
    const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    const py::object row = namedtuple("Member",
                                      "name kind dispid params result flags help does "
                                      "param_meanings result_meaning param_codes result_codes");
    // namedtuple would otherwise record the module it was called from. pickle looks the type up
    // under this name, so the package prnctrl has to offer Member, and Code likewise.
    row.attr("__module__") = "prnctrl";
    m.attr("Member") = row;
    const py::object code = namedtuple("Code", "first last name outcome meaning");
    code.attr("__module__") = "prnctrl";
    m.attr("Code") = code;
    // One entry per row of the member table, in its order, so a property that can be written has
    // two entries, one of kind "get" and one of kind "put".
    py::tuple out(members::kMembers.size());
    size_t i = 0;
    for (const Member& r : members::kMembers) {
        py::tuple params(r.paramCount);
        size_t k = 0;
        for (const members::Param& p : r) {
            params[k++] = py::make_tuple(py::str(p.name.data(), p.name.size()),
                                         py::str(members::TypeName(p.type).data()));
        }
        py::list flags;
        if (r.Has(members::kTakesPath)) flags.append("takes_path");
        if (r.Has(members::kOpensDialog)) flags.append("opens_dialog");
        if (r.Has(members::kRefusedInUpdate)) flags.append("refused_in_update");
        const std::string_view result = members::TypeName(r.result);
        // The explanations are kept apart from the row. words.params is read by the same index as
        // the row's parameters, which keeps meanings and params in step.
        const members::Words& words = members::WordsOf(r);
        py::tuple meanings(r.paramCount);
        py::tuple paramCodes(r.paramCount);
        for (size_t p = 0; p < r.paramCount; ++p) {
            meanings[p] = py::str(words.params[p].data(), words.params[p].size());
            paramCodes[p] = CodeTuples(code, members::ParamCodes(r, p));
        }
        // Positional, in the order of the field names given to namedtuple above: a new field must
        // be added at the same place in both. A member without a result has None for result and
        // result_meaning.
        out[i++] = row(py::str(r.name.data(), r.name.size()), KindName(r.kind), r.dispid, params,
                       result.empty() ? py::object(py::none()) : py::str(result.data()),
                       py::tuple(flags), py::str(r.help.data(), r.help.size()),
                       py::str(words.does.data(), words.does.size()), meanings,
                       result.empty() ? py::object(py::none()) : OptionalStr(words.result),
                       paramCodes, CodeTuples(code, members::ResultCodes(r)));
    }
    return out;
}

std::string PathArg(py::handle value, const char* name) {
    // Checked before os.fspath so that the message can name the keyword. bytes is refused here,
    // being neither a str nor an object with __fspath__.
    if (!PyUnicode_Check(value.ptr()) && !PyObject_HasAttrString(value.ptr(), "__fspath__")) {
        throw py::type_error(std::string("Control: ") + name + " must be a path (str), not " +
                             Py_TYPE(value.ptr())->tp_name);
    }
    const py::object path = py::module_::import("os").attr("fspath")(value);
    // __fspath__ may also return bytes, which os.fspath lets through.
    if (!PyUnicode_Check(path.ptr())) {
        throw py::type_error(std::string("Control: ") + name + " must be a path (str)");
    }
    // Through UTF-16, where a lone surrogate stays one and can be told.
    const std::optional<std::u16string> wide = StringArg(path, ArgPlace{"Control", name});
    // wide always holds a value, because StringArg gives nullopt only for None and path is a str
    // by now.
    const std::string_view problem = members::PathProblem(*wide);
    if (!problem.empty()) {
        throw py::value_error(std::string("Control: ") + name + ": " + std::string(problem));
    }
    // The conversion to UTF-8 comes after the check, since UTF-8 has no form for a lone surrogate
    // and the error would then be an encoding error instead of the text about the path.
    std::string text = py::str(path);
    if (text.empty()) throw py::value_error(std::string("Control: ") + name + " is empty");
    return text;
}

// The cast cannot lose anything, as IntArg has already refused what lies outside 0 to 65535. For
// 70000 the text is "Control: usb VID must be 0 to 65535 (unsigned 16-bit), got 70000".
uint16_t UsbId(py::handle value, const char* which) {
    return static_cast<uint16_t>(
        IntArg(value, ArgPlace{"Control", which}, 0, 65535, members::Type::U16));
}

// prnctl's --sim, --serial, --parallel, --usb and --log as keyword arguments, with rules of
// their own: sim brings its own printers beside no other choice, and one printer at a time.
PrinterChoice ParseChoice(py::object sim, py::object serial, py::object parallel, py::object usb,
                          py::object log) {
    PrinterChoice o;
    // The keywords in use, in the order serial, parallel, usb. The rules about combinations are
    // applied at the end from this list, so an argument that is bad in itself is reported before a
    // clash.
    std::vector<std::string> chosen;
    // Only a real bool counts: sim=1 falls through to the TypeError. sim=False and sim=None both
    // leave the simulation off.
    if (PyBool_Check(sim.ptr())) {
        o.sim = sim.cast<bool>();
        if (o.sim) o.transport = Transport::Any;
    } else if (PyUnicode_Check(sim.ptr())) {
        o.sim = true;
        // None is the answer for a word it does not know, so '' or 'lpt' ends in the ValueError
        // below.
        o.transport = host::ParseSimKind(std::string(py::str(sim)));
        if (o.transport == Transport::None) {
            throw py::value_error("Control: sim must be True, 'serial', 'parallel' or 'usb', got " +
                                  std::string(py::repr(sim)));
        }
    } else if (!sim.is_none()) {
        throw py::type_error(std::string("Control: sim must be bool or str, not ") +
                             Py_TYPE(sim.ptr())->tp_name);
    }
    if (!serial.is_none()) {
        o.devicePath = PathArg(serial, "serial");
        o.transport = Transport::Serial;
        chosen.push_back("serial=");
    }
    if (!parallel.is_none()) {
        o.devicePath = PathArg(parallel, "parallel");
        o.transport = Transport::Parallel;
        chosen.push_back("parallel=");
    }
    // usb=False means the same as leaving it out. Every other value, 0 included, is taken as a
    // choice and has to pass one of the forms below.
    if (!usb.is_none() && !(PyBool_Check(usb.ptr()) && !usb.cast<bool>())) {
        chosen.push_back("usb=");
        o.transport = Transport::Usb;
        // True sets the transport and leaves both identifiers unset, so that no filter applies.
        if (PyBool_Check(usb.ptr())) {
            // Any USB printer.
        } else if (PyUnicode_Check(usb.ptr())) {
            const std::optional<host::UsbChoice> ids =
                host::ParseUsbChoice(std::string(py::str(usb)));
            if (!ids) {
                throw py::value_error(
                    "Control: usb must be 'VID:PID' or 'VID:PID:SERIAL', the identifiers in hex "
                    "(1a2b:0c3d), got " +
                    std::string(py::repr(usb)));
            }
            o.vid = ids->ids.vid;
            o.pid = ids->ids.pid;
            o.usbSerial = ids->serial;
        } else if (PyTuple_Check(usb.ptr()) && py::len(usb) == 2) {
            const py::tuple ids = py::reinterpret_borrow<py::tuple>(usb);
            o.vid = UsbId(ids[0], "usb VID");
            o.pid = UsbId(ids[1], "usb PID");
        } else {
            throw py::type_error(
                std::string("Control: usb must be True, 'VID:PID' or (vid, pid), not ") +
                Py_TYPE(usb.ptr())->tp_name);
        }
    }
    // The branches above may have overwritten the simulated transport by now. That does no harm,
    // because this check rejects the whole combination.
    if (o.sim && !chosen.empty()) {
        throw py::value_error(
            "Control: sim brings its own printers: use sim='serial', "
            "sim='parallel' or sim='usb' in place of " +
            chosen.front());
    }
    // The transport holds the last choice at this point, so more than one must not get past here.
    // serial= together with usb= gives "Control: serial= cannot go with usb=: one printer at a
    // time".
    if (chosen.size() > 1) {
        throw py::value_error("Control: " + chosen[0] + " cannot go with " + chosen[1] +
                              ": one printer at a time");
    }
    // Independent of the printer: a log goes with each of the choices and also with none.
    if (!log.is_none()) o.log = PathArg(log, "log");
    return o;
}

const char kClassDoc[] =
    "One printer control object: every member of IPrnCtrl under its own name.\n"
    "\n"
    "Properties are Python properties (c.Timeout = 1500), methods are methods\n"
    "(c.Connect(1)); results come as the members give them. A member's own failure\n"
    "is its result. Arguments of the wrong type raise TypeError, values outside a\n"
    "parameter's width ValueError.\n"
    "\n"
    "Control(sim=True | 'serial' | 'parallel' | 'usb')  the built-in simulated printers\n"
    "Control(serial='/dev/ttyUSB0')    COM1 is this device, for this control alone\n"
    "Control(parallel='/dev/parport0') LPT1 is this device, for this control alone\n"
    "Control(usb=True | 'VID:PID' | (vid, pid))  a USB printer, with these identifiers\n"
    "Control(log='prnctrl.log')        openLogFile first; saved and closed by close()\n"
    "\n"
    "port_type is the Connect port type of the printer chosen (None for none).\n"
    "on_event(fn) calls fn(kind, value) on a thread of the module's own for each\n"
    "'log' text (while a log file is open), 'connection' change (isConnected) and\n"
    "'updateState' change (an UpdateProgress: updateState with the update's phase\n"
    "and ending), and 'lost' with the count of events dropped before the next one\n"
    "when more than 1024 waited for fn. update_progress is the update in one look,\n"
    "an UpdateProgress.\n"
    "close() (or the end of a with block) waits for a running update, closes the\n"
    "port and the log. Members run one at a time; blocking calls release the GIL.";

}  // namespace

}  // namespace prnctrl::python

// Runs once when the module is first imported. The class must exist before Binder adds members to
// it, and all rows must be in before DefineProperties. A C++ or Python exception on the way makes
// the import fail.
PYBIND11_MODULE(_prnctrl, m) {
    using namespace prnctrl;
    using namespace prnctrl::python;

    // The docstrings carry their own signature line, with the member table's types.
    py::options options;
    // Applies to the definitions made while options is in scope, that is, for the rest of this
    // function.
    options.disable_function_signatures();

    m.doc() =
        "The printer control component as a Python extension: prnctrl.Control and what\n"
        "prnctrl.Printer stands on. Import prnctrl, not this module.";
    m.attr("__version__") = PRNCTRL_VERSION;

    py::class_<Control> cls(m, "Control", kClassDoc);
    cls.attr("__module__") = "prnctrl";
    cls.def(py::init([](py::object sim, py::object serial, py::object parallel, py::object usb,
                        py::object log) {
                // ParseChoice finishes before the Control is made, so bad arguments raise without
                // a session having been started.
                return std::make_unique<Control>(ParseChoice(sim, serial, parallel, usb, log));
            }),
            py::kw_only(), py::arg("sim") = false, py::arg("serial") = py::none(),
            py::arg("parallel") = py::none(), py::arg("usb") = py::none(),
            py::arg("log") = py::none(),
            "Control(*, sim=False, serial=None, parallel=None, usb=None, log=None)\n\n"
            "A control on the printer the arguments choose (see the class).");

    // Binder keeps a reference to cls and is used only within this function; its docs_ are static
    // and stay.
    Binder binder(cls);
// Makes one Binder::Row call out of each row of the list. The index is found by name and kind
// while compiling, because it is a template argument, so a property's get and put rows resolve to
// different indices.
#define PRNCTRL_PYTHON_ROW(kind, name, dispid, flags, help, pieces, does) \
    binder.Row<&CPrnCtrl::PRNCTRL_MEMBER_FUNCTION(kind, name),            \
               members::RowIndex(#name, Kind::kind)>();
    PRNCTRL_MEMBERS(PRNCTRL_PYTHON_ROW, PRNCTRL_MEMBER_IN, PRNCTRL_MEMBER_OUT)
#undef PRNCTRL_PYTHON_ROW
    binder.DefineProperties();

    cls.def("on_event", &Control::OnEvent, py::arg("fn"),
            "on_event(fn: Optional[Callable[[str, int | str], object]]) -> None\n\n"
            "Calls fn(kind, value) for each event, on a thread of the module's own:\n"
            "('log', text) for each piece of text the log takes (while a log file is open),\n"
            "('connection', isConnected) when it changes, and ('updateState', progress)\n"
            "when updateState, the update's phase or its ending changes, the update\n"
            "thread's changes included: progress is an UpdateProgress, an int equal to\n"
            "updateState. At most 1024 events wait for fn: past that the oldest are\n"
            "dropped, and ('lost', count) comes before the next one. fn may call the\n"
            "control; an exception in it is reported as unraisable and the events go on.\n"
            "None stops the calls.");
    cls.def("close", &Control::Close,
            "close() -> None\n\n"
            "Waits for a running firmware update, closes the port and saves and closes the\n"
            "log of log=. Members called afterwards raise RuntimeError.");
    cls.def_property_readonly(
        "update_progress", &Control::UpdateProgressNow,
        "update_progress: UpdateProgress, read-only\n\n"
        "The firmware update in one look: updateState (the int value), its\n"
        "phase ('sending', 'awaitingVerdict', 'restarting', 'ended'), how it\n"
        "ended ('accepted', 'refused', 'noVerdict', 'failed', 'stopped'), the\n"
        "bytes sent of the image's size and its words, as prnctl shows them.");
    cls.def_property_readonly("port_type", &Control::PortType,
                              "port_type: int, read-only\n\n"
                              "The Connect port type (Connect's portType) of the printer\n"
                              "chosen; 0 (USB, then LPT1) for sim=True and when none was chosen.");
    cls.def("_connect", &Control::ConnectWithReason,
            "_connect() -> tuple[int, Optional[str]]\n\n"
            "Connect on the printer chosen: its result, and why no printer answered.");
    cls.def("_last_read", &Control::LastRead,
            "_last_read() -> tuple[str, int]\n\n"
            "How the last read from the printer ended ('none', 'complete', 'timedOut',\n"
            "'lineFailed', 'cancelled', 'noPort') and the count of reads so far.");
    cls.def("_read_tables", &Control::ReadTables,
            "_read_tables() -> tuple[str, list[tuple[int, str, list[list[str]]]]]\n\n"
            "The printer's exchange tables, as prnctl's tables command reads them.");
    cls.def("_write_tables", &Control::WriteTables, py::arg("source"), py::arg("remove"),
            "_write_tables(source, remove) -> tuple[Optional[int], Optional[str]]\n\n"
            "Builds and writes exchange tables: setExchgTblInfo's result, or why not.");
    cls.def("_stop_update", &Control::StopUpdate,
            "_stop_update() -> None\n\n"
            "Stops a running firmware update in order and waits for its thread.");
    // Takes the plain object and returns it, so the name after "as" is the very object the with
    // statement was given.
    cls.def("__enter__", [](py::object self) { return self; });
    // Returns None, so an exception from the with block goes on after the control has been closed.
    // The exception details passed in are ignored.
    cls.def("__exit__", [](Control& self, py::args) { self.Close(); });
    cls.def("__repr__", &Control::Repr);

    m.attr("MEMBERS") = MemberTuple(m);

    // prnctl's rule for a stop signal during an update, and its words.
    m.def(
        "_update_signal_action",
        [](int code, bool warned, bool stopping) {
            // Warn and StopUpdate return their words from inside the switch; EndNow leaves it and
            // shares the final "end".
            switch (OnUpdateSignal(code, warned, stopping)) {
                case UpdateSignalAction::Warn:
                    return "warn";
                case UpdateSignalAction::StopUpdate:
                    return "stop";
                case UpdateSignalAction::EndNow:
                    break;
            }
            return "end";
        },
        py::arg("code"), py::arg("warned"), py::arg("stopping"),
        "_update_signal_action(code: int, warned: bool, stopping: bool) -> str\n\n"
        "What a stop signal with this exit code does to a running update: 'warn',\n"
        "'stop' or 'end'.");
    m.attr("_UPDATE_GOES_ON_WARNING") = py::str(kUpdateGoesOnWarning);
    m.attr("_STOPPING_UPDATE") = py::str(kStoppingUpdate);
    m.attr("_INTERRUPT_STOP_CODE") = py::int_(kInterruptStopCode);
    // The fields of an exchange-table item, as prnctl's tables command names them: (name,
    // former name, fewest bytes, most bytes, largest value or 0, what it holds).
    py::tuple fields(host::kItemFieldCount);
    // The order is that of kItemFields, which is also the order of the ten hex strings in an item,
    // so Python code can pair the two by index.
    for (size_t i = 0; i < host::kItemFieldCount; ++i) {
        const host::ItemField& f = host::kItemFields[i];
        fields[i] =
            py::make_tuple(f.name, f.formerName, f.minBytes, f.maxBytes, f.maxValue, f.hint);
    }
    m.attr("_ITEM_FIELDS") = fields;
    m.def(
        "_tables_text",
        [](py::object tables, bool raw) { return host::TablesText(TablesArg(tables), raw); },
        py::arg("tables"), py::arg("raw"),
        "_tables_text(tables, raw) -> str\n\n"
        "The tables as the text prnctl's tables command prints and reads.");
    // Running in the module's own namespace makes the class an attribute of the module, where
    // ProgressToPython looks for it, and gives it the module's name as its __module__.
    py::exec(kUpdateProgressClass, m.attr("__dict__"));

    // Before the interpreter tears itself down, while the event threads can still take the GIL.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        // A copy, because Close erases the control from the set, which would invalidate the
        // iterator of a loop over the set itself.
        const std::set<Control*> open = OpenControls();
        for (Control* c : open) c->Close();
    }));
}
