/*
 * Turns member functions of CPrnCtrl into a table of entries that can be listed, looked up by name
 * and called with a vector of arguments. Bind reads a function's signature at compile time, with
 * In giving the kind and conversion of each input and Out those of the result; Make packs both
 * into a Member whose call has one common shape. BuildTable lists the entries, and the lookups
 * below scan that one table, built on first use. Arguments must match a member's params in number,
 * kind and range before its call runs, because the conversions do not check them again.
 */
#include "cli/members.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace prnctrl::cli {

namespace {

// How each argument type of a member is made from a checked argument.
template <typename T>
struct In;

// An Arg carries integers of each width as int64_t, so From narrows without a range check: 70000
// for a uint16_t parameter would arrive as 4464. An Arg that holds a string instead makes std::get
// throw std::bad_variant_access.
template <typename Int, ArgKind K>
struct IntIn {
    static constexpr ArgKind kKind = K;
    using Storage = Int;
    static Int From(const Arg& a) { return static_cast<Int>(std::get<int64_t>(a)); }
};
template <>
struct In<uint8_t> : IntIn<uint8_t, ArgKind::U8> {};
template <>
struct In<uint16_t> : IntIn<uint16_t, ArgKind::U16> {};
template <>
struct In<uint32_t> : IntIn<uint32_t, ArgKind::U32> {};
template <>
struct In<int16_t> : IntIn<int16_t, ArgKind::I16> {};
template <>
struct In<int32_t> : IntIn<int32_t, ArgKind::I32> {};
// The key is the parameter type exactly as the signature spells it, reference included. Storage
// drops the reference, so that Invoke owns a string for the parameter to bind to.
template <>
struct In<const std::optional<std::u16string>&> {
    static constexpr ArgKind kKind = ArgKind::String;
    using Storage = std::optional<std::u16string>;
    static Storage From(const Arg& a) { return std::get<std::optional<std::u16string>>(a); }
};

// How each result type becomes a value.
template <typename T>
struct Out;

template <typename Int>
struct IntOut {
    // The last branch takes whatever the others did not name, so a new integer type in Out needs
    // its own branch here or it is shown as "i32".
    static constexpr std::string_view Name() {
        return std::is_same_v<Int, uint8_t>    ? "u8"
               : std::is_same_v<Int, uint16_t> ? "u16"
               : std::is_same_v<Int, uint32_t> ? "u32"
               : std::is_same_v<Int, int16_t>  ? "i16"
                                               : "i32";
    }
    // int64_t holds the full range of all five types, so a uint32_t of 4294967295 stays positive.
    static Value ToValue(Int v) { return static_cast<int64_t>(v); }
};
template <>
struct Out<uint8_t> : IntOut<uint8_t> {};
template <>
struct Out<uint16_t> : IntOut<uint16_t> {};
template <>
struct Out<uint32_t> : IntOut<uint32_t> {};
template <>
struct Out<int16_t> : IntOut<int16_t> {};
template <>
struct Out<int32_t> : IntOut<int32_t> {};
template <>
struct Out<std::optional<std::u16string>> {
    static constexpr std::string_view Name() { return "string"; }
    static Value ToValue(const std::optional<std::u16string>& v) { return v; }
};
template <>
struct Out<std::vector<uint8_t>> {
    static constexpr std::string_view Name() { return "bytes"; }
    static Value ToValue(const std::vector<uint8_t>& v) { return v; }
};
template <>
struct Out<std::optional<std::vector<uint8_t>>> {
    static constexpr std::string_view Name() { return "bytes"; }
    // No bytes read as "none", like no string.
    static Value ToValue(const std::optional<std::vector<uint8_t>>& v) {
        // An empty but present vector stays a byte array; just the missing one turns into the
        // missing string.
        if (v) return *v;
        return std::optional<std::u16string>();
    }
};

// Finds the last type of a parameter list by dropping one from the front at a time: <uint8_t,
// int16_t, uint32_t&> ends at uint32_t&. An empty list gives void, which kIsOut rejects, so a
// member without parameters needs no special case.
template <typename... A>
struct Last {
    using type = void;
};
template <typename T>
struct Last<T> {
    using type = T;
};
template <typename T, typename... R>
struct Last<T, R...> {
    using type = typename Last<R...>::type;
};

// The const test separates results from string inputs: uint32_t& is a result, while const
// std::optional<std::u16string>& is also an lvalue reference but stays an input.
template <typename T>
constexpr bool kIsOut =
    std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>;

// A member function of CPrnCtrl taken apart: its inputs in order and, when its last parameter
// is a non-const reference, its result.
template <auto Fn>
struct Bind;

// Matches non-const members that return HResult; another shape leaves Bind undefined and stops the
// build at its table row.
template <typename... A, HResult (CPrnCtrl::*Fn)(A...)>
struct Bind<Fn> {
    using Args = std::tuple<A...>;
    using LastArg = typename Last<A...>::type;
    static constexpr bool kHasOut = kIsOut<LastArg>;
    // Just the last parameter can be the result. A non-const reference further forward counts as
    // an input and fails to compile, as In has no specialization for it.
    static constexpr size_t kInputs = kHasOut ? sizeof...(A) - 1 : sizeof...(A);

    template <size_t... I>
    static std::vector<ArgKind> Kinds(std::index_sequence<I...>) {
        // Args serves as a list of types to index here; no tuple of that type is created.
        return {In<std::tuple_element_t<I, Args>>::kKind...};
    }
    static std::vector<ArgKind> Kinds() { return Kinds(std::make_index_sequence<kInputs>{}); }

    // The empty name marks a member without a result, and Signature then leaves out the arrow.
    static std::string_view ResultName() {
        if constexpr (kHasOut) {
            return Out<std::remove_reference_t<LastArg>>::Name();
        } else {
            return "";
        }
    }

    // Expects at least kInputs elements in args, since args[I] is not bounds-checked. The
    // converted inputs live in a tuple until the member returns, which keeps its reference
    // parameters valid during the call.
    template <size_t... I>
    static CallResult Invoke(CPrnCtrl& ctrl, const std::vector<Arg>& args,
                             std::index_sequence<I...>) {
        std::tuple<typename In<std::tuple_element_t<I, Args>>::Storage...> inputs{
            In<std::tuple_element_t<I, Args>>::From(args[I])...};
        if constexpr (kHasOut) {
            // Value-initialized, so a member that fails before it writes its result yields 0, no
            // string or no bytes instead of an indeterminate value. The result is converted
            // whatever the status is.
            std::remove_reference_t<LastArg> out{};
            const HResult status = (ctrl.*Fn)(std::get<I>(inputs)..., out);
            return {status, Out<std::remove_reference_t<LastArg>>::ToValue(out)};
        } else {
            (void)inputs;
            return {(ctrl.*Fn)(std::get<I>(inputs)...), NoResult{}};
        }
    }
    static CallResult Invoke(CPrnCtrl& ctrl, const std::vector<Arg>& args) {
        return Invoke(ctrl, args, std::make_index_sequence<kInputs>{});
    }
};

// Pairs names with inputs by position; the result parameter gets no name. An input without a name
// is called "value", and surplus names are dropped. The names are kept as views, so they must
// outlive the table, as string literals do.
template <auto Fn>
Member Make(std::string_view name, MemberKind kind, std::vector<std::string_view> names) {
    const std::vector<ArgKind> kinds = Bind<Fn>::Kinds();
    std::vector<Param> params;
    for (size_t i = 0; i < kinds.size(); ++i) {
        params.push_back({i < names.size() ? names[i] : std::string_view("value"), kinds[i]});
    }
    // Fn is a template argument, so the lambda captures nothing and each row gets its own
    // instantiation.
    return Member{
        name, kind, std::move(params), Bind<Fn>::ResultName(),
        [](CPrnCtrl& ctrl, const std::vector<Arg>& args) { return Bind<Fn>::Invoke(ctrl, args); }};
}

template <auto Fn>
Member Method(std::string_view name, std::vector<std::string_view> names = {}) {
    return Make<Fn>(name, MemberKind::Method, std::move(names));
}

template <auto Fn>
Member Get(std::string_view name) {
    return Make<Fn>(name, MemberKind::Get, {});
}

// Signature reads the first parameter of a Put entry, so the setter must have an input.
template <auto Fn>
Member Put(std::string_view name) {
    return Make<Fn>(name, MemberKind::Put, {"value"});
}

// A property that can be read and written takes two rows with the same name, told apart by kind;
// isConnected and updateState have just the Get row. The kinds come from the signatures, but the
// names are written by hand and must follow the parameter order.
std::vector<Member> BuildTable() {
    using C = CPrnCtrl;
    std::vector<Member> t;
    t.push_back(Get<&C::get_Port>("Port"));
    t.push_back(Put<&C::put_Port>("Port"));
    t.push_back(Get<&C::get_Timeout>("Timeout"));
    t.push_back(Put<&C::put_Timeout>("Timeout"));
    t.push_back(Method<&C::Connect>("Connect", {"portType"}));
    t.push_back(Method<&C::Disconnect>("Disconnect"));
    t.push_back(Get<&C::get_PID>("PID"));
    t.push_back(Put<&C::put_PID>("PID"));
    t.push_back(Get<&C::get_VID>("VID"));
    t.push_back(Put<&C::put_VID>("VID"));
    t.push_back(Get<&C::get_isConnected>("isConnected"));
    t.push_back(Method<&C::getEDS>("getEDS", {"retLen", "modidx"}));
    t.push_back(Method<&C::getPrnInfo>("getPrnInfo"));
    t.push_back(Method<&C::setEDS>("setEDS", {"edsDat", "datLng"}));
    t.push_back(Method<&C::resetEDS>("resetEDS", {"cmdIdx"}));
    t.push_back(Method<&C::dotTest>("dotTest", {"datStr"}));
    t.push_back(Method<&C::dotCheck>("dotCheck"));
    t.push_back(Method<&C::dotSet>("dotSet", {"datVal"}));
    t.push_back(Method<&C::restartDev>("restartDev"));
    t.push_back(Method<&C::FileSize>("FileSize", {"path"}));
    t.push_back(Method<&C::Export>("Export", {"edsDat", "datLng"}));
    t.push_back(Method<&C::Import>("Import"));
    t.push_back(Method<&C::GetDownLoadFile>("GetDownLoadFile"));
    t.push_back(Method<&C::openLogFile>("openLogFile", {"path"}));
    t.push_back(Method<&C::saveLogFile>("saveLogFile"));
    t.push_back(Method<&C::closeLogfile>("closeLogfile"));
    t.push_back(Method<&C::getEDSVal>("getEDSVal", {"cmdIdx"}));
    t.push_back(Get<&C::get_LPTMode>("LPTMode"));
    t.push_back(Put<&C::put_LPTMode>("LPTMode"));
    t.push_back(Get<&C::get_LPTPortIdx>("LPTPortIdx"));
    t.push_back(Put<&C::put_LPTPortIdx>("LPTPortIdx"));
    t.push_back(Get<&C::get_exitRestart>("exitRestart"));
    t.push_back(Put<&C::put_exitRestart>("exitRestart"));
    t.push_back(Method<&C::devTest>("devTest", {"testIdx"}));
    t.push_back(Get<&C::get_baud>("baud"));
    t.push_back(Put<&C::put_baud>("baud"));
    t.push_back(Method<&C::setMAC>("setMAC", {"datStr", "p"}));
    t.push_back(Get<&C::get_initDevice>("initDevice"));
    t.push_back(Put<&C::put_initDevice>("initDevice"));
    t.push_back(Method<&C::setDevVal>("setDevVal", {"cmdIdx", "dataStr"}));
    t.push_back(Method<&C::devTestEx>("devTestEx", {"cmdIdx", "testStr"}));
    t.push_back(Method<&C::devTestEx4>("devTestEx4", {"cmdIdx", "testStr"}));
    t.push_back(Method<&C::getExchgTblInfo>("getExchgTblInfo", {"emulType", "itemIdx"}));
    t.push_back(
        Method<&C::setExchgTblInfo>("setExchgTblInfo", {"emulType", "itemIdx", "dataStr"}));
    t.push_back(Get<&C::get_ioMode>("ioMode"));
    t.push_back(Put<&C::put_ioMode>("ioMode"));
    t.push_back(Method<&C::updateVersion>("updateVersion", {"path"}));
    t.push_back(Get<&C::get_updateState>("updateState"));
    return t;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal would read past the end of a
    // shorter b. The casts keep bytes above 127 from reaching std::tolower as negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The table is never changed after it is built, so the pointers and views that the lookups return
// stay valid while the program runs.
const std::vector<Member>& MemberTable() {
    static const std::vector<Member> table = BuildTable();
    return table;
}

// Matches case exactly. Null means an unknown name or the wrong direction, such as a write to
// isConnected; IsMemberName tells the two apart.
const Member* FindMember(std::string_view name, bool write) {
    for (const Member& m : MemberTable()) {
        if (m.name != name) continue;
        // With write set, "Port" passes over its Get row and returns the Put row; otherwise a Get
        // or a Method row fits.
        if (write ? m.kind == MemberKind::Put : m.kind != MemberKind::Put) return &m;
    }
    return nullptr;
}

bool IsMemberName(std::string_view name) {
    return std::any_of(MemberTable().begin(), MemberTable().end(),
                       [&](const Member& m) { return m.name == name; });
}

// Gives the table's spelling for a name that differs at most in case, "timeout" giving "Timeout",
// or an empty view when none fits.
std::string_view SimilarMemberName(std::string_view name) {
    for (const Member& m : MemberTable()) {
        if (SameIgnoringCase(m.name, name)) return m.name;
    }
    return {};
}

// A write shows the kind of its value after "Timeout = "; other members list name:kind for each
// input, then the result if there is one.
std::string Signature(const Member& member) {
    std::string s(member.name);
    if (member.kind == MemberKind::Put) {
        return s + " = " + std::string(KindName(member.params.at(0).kind));
    }
    for (const Param& p : member.params) {
        s += ' ';
        s += p.name;
        s += ':';
        s += KindName(p.kind);
    }
    if (!member.result.empty()) {
        s += " -> ";
        s += member.result;
    }
    return s;
}

}  // namespace prnctrl::cli
