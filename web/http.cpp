/*
 * Holds the text work between the connection and the routes: splitting and decoding targets,
 * looking up headers, parameters and cookies, judging how a body is framed, and matching a request
 * to its handler. The server first fills a Request through ParseTarget and BodyFramingRefusal;
 * only then do the lookups and the Router have something to work on. Lookups by header name go
 * through SameWord, and where a name occurs twice the first value wins. The router stores both
 * kinds of handler in one form, so that its caller deals only with `done`.
 */
#include "web/http.h"

#include <algorithm>
#include <cctype>

#include "platform/hex_digit.h"

namespace prnctrl::web {

namespace {

// `plus`: a '+' stands for a space, as in a query.
bool Decode(std::string_view text, std::string& out, bool plus) {
    // A false return leaves `out` with what was decoded so far, so callers must not use it then.
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (plus && text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // Both digits must lie inside the text: "%4" has size 2 and fails, while "%41" gives 4
            // * 16 + 1 = 65, 'A'.
            if (i + 2 >= text.size()) return false;
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            // Together with the loop's own step this passes the whole escape, so its result is not
            // decoded again: "%2541" becomes "%41".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return true;
}

bool IsTokenChar(char c) {
    // The cast matters: isalnum is undefined for a negative char, which a byte over 127 can be.
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

template <typename Headers>
const std::string* FindHeader(const Headers& headers, std::string_view name) {
    // The pointer goes into the list itself and holds only until the list changes.
    for (const auto& [key, value] : headers) {
        if (SameWord(key, name)) return &value;
    }
    return nullptr;
}

// Walks the parameters of a header value, handing each (name, value) to `take` until it returns
// true; false when the parameters are not well-formed before that.
template <typename Take>
bool WalkParams(std::string_view value, Take take) {
    const auto skipSpace = [&](size_t& i) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    };
    // Past the type ("form-data", "multipart/form-data"), which is a token and holds no quote.
    size_t i = value.find(';');
    // Each round starts with i on a ';'. Without one i is npos and the loop never runs, so a value
    // without parameters counts as well-formed.
    while (i < value.size()) {
        ++i;  // the ';'
        skipSpace(i);
        if (i == value.size()) break;
        if (value[i] == ';') continue;  // an empty parameter
        const size_t keyStart = i;
        while (i < value.size() && IsTokenChar(value[i])) ++i;
        const std::string_view key = value.substr(keyStart, i - keyStart);
        skipSpace(i);
        // The end is tested before value[i] is read, as a key may be the last thing in the value.
        if (key.empty() || i == value.size() || value[i] != '=') return false;
        ++i;
        skipSpace(i);
        std::string text;
        if (i < value.size() && value[i] == '"') {
            bool closed = false;
            // The loop head has no step since the body advances i itself, by two for an escape:
            // "a\"b;c" in quotes yields a"b;c, with neither the quote nor the ';' ending it.
            for (++i; i < value.size() && !closed;) {
                char c = value[i++];
                if (c == '"') {
                    closed = true;
                    continue;
                }
                if (c == '\\') {
                    if (i == value.size()) return false;
                    c = value[i++];
                }
                text += c;
            }
            if (!closed) return false;
            skipSpace(i);
            // Leaves i on a ';' or at the end, as the outer loop expects; other text after the
            // closing quote is an error.
            if (i < value.size() && value[i] != ';') return false;
        } else {
            // A token as the grammar wants it; a boundary of other characters left unquoted is
            // taken up to the next ';' all the same, as senders do write them.
            const size_t end = std::min(value.find(';', i), value.size());
            text = std::string(Trim(value.substr(i, end - i)));
            if (text.find('"') != std::string::npos) return false;
            i = end;
        }
        // An empty value, as in "name=", is handed over too. Once `take` is satisfied the rest of
        // the value is not looked at.
        if (take(key, std::move(text))) return true;
    }
    return true;
}

}  // namespace

std::optional<std::string> FindHeaderParam(std::string_view value, std::string_view name) {
    std::optional<std::string> found;
    // The walk's own result is not needed: `found` stays empty when the walk breaks off before the
    // name.
    WalkParams(value, [&](std::string_view key, std::string text) {
        if (SameWord(key, name)) found = std::move(text);
        return found.has_value();
    });
    return found;
}

bool HeaderParamsWellFormed(std::string_view value) {
    // Never satisfied, so the walk has to reach the end or the first error.
    return WalkParams(value, [](std::string_view, const std::string&) { return false; });
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool Request::has_header(std::string_view name) const {
    return FindHeader(headers, name);
}

std::string Request::get_header_value(std::string_view name) const {
    const std::string* value = FindHeader(headers, name);
    return value ? *value : std::string();
}

std::string Request::get_param_value(const std::string& name) const {
    const auto it = params.find(name);
    // A missing parameter and an empty one look alike here; has_param tells them apart.
    return it == params.end() ? std::string() : it->second;
}

std::string Request::cookie(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (!SameWord(key, "Cookie")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t semi = rest.find(';');
            const std::string_view pair = Trim(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            const size_t eq = pair.find('=');
            // Cookie names, unlike header names, compare with letter case. Only the first '='
            // splits, so "k=x=y" gives "x=y", and quotes in the value are kept.
            if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
                return std::string(pair.substr(eq + 1));
            }
        }
    }
    return {};
}

std::string MediaType(const Request& req) {
    const std::string value = req.get_header_value("Content-Type");
    std::string type(Trim(std::string_view(value).substr(0, value.find(';'))));
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

std::string HeaderParam(std::string_view value, std::string_view name) {
    return FindHeaderParam(value, name).value_or(std::string());
}

std::optional<FramingRefusal> BodyFramingRefusal(const Request& req, unsigned version) {
    // Views into the request's headers, gathered across all Transfer-Encoding lines in their
    // order, as if they were one list.
    std::vector<std::string_view> codings;
    bool announced = false;
    for (const auto& [key, value] : req.headers) {
        if (!SameWord(key, "Transfer-Encoding")) continue;
        announced = true;
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view coding = Trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            // Empty list items are dropped, so a header with no coding at all is still announced
            // and is refused further down.
            if (!coding.empty()) codings.push_back(coding);
        }
    }
    if (!announced) return std::nullopt;
    if (version < 11) {
        return FramingRefusal{400, "an HTTP/1.0 request may not carry Transfer-Encoding"};
    }
    if (req.has_header("Content-Length")) {
        return FramingRefusal{400,
                              "a request carries Content-Length or Transfer-Encoding, not both"};
    }
    // "chunked, gzip" ends here; "gzip, chunked" passes and gets the 501 below.
    if (codings.empty() || !SameWord(codings.back(), "chunked")) {
        return FramingRefusal{400,
                              "the last transfer coding must be chunked, or the body's end is not "
                              "known"};
    }
    // The check above ensures at least one coding, so end() - 1 is valid.
    const auto others = std::vector<std::string_view>(codings.begin(), codings.end() - 1);
    if (std::any_of(others.begin(), others.end(),
                    [](std::string_view c) { return SameWord(c, "chunked"); })) {
        return FramingRefusal{400, "a body is chunked once, not twice"};
    }
    if (!others.empty()) {
        // Shown cut short, so that the answer stays small whatever the head held.
        return FramingRefusal{501, "the bridge takes no transfer coding but chunked, not " +
                                       std::string(others.front().substr(0, 64))};
    }
    return std::nullopt;
}

void Response::set_header(std::string name, std::string value) {
    // Replaces rather than adds, so a later call overrides an earlier one; the first spelling of
    // the name is kept.
    for (auto& [key, old] : headers) {
        if (SameWord(key, name)) {
            old = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

void Response::set_content(std::string content, std::string type) {
    body = std::move(content);
    set_header("Content-Type", std::move(type));
}

bool Response::has_header(std::string_view name) const {
    return FindHeader(headers, name);
}

std::string Response::get_header_value(std::string_view name) const {
    const std::string* value = FindHeader(headers, name);
    return value ? *value : std::string();
}

namespace {

LaterHandler AnswersAtOnce(Handler handler) {
    return [handler = std::move(handler)](const Request& req, Response& res, Done done) {
        // If the handler throws, `done` is not called; the exception reaches the session, which
        // answers 500 itself.
        handler(req, res);
        done();
    };
}

}  // namespace

void Router::Get(std::string path, Handler handler) {
    // Registering the same method and path again replaces the earlier handler.
    routes_[{"GET", std::move(path)}] = AnswersAtOnce(std::move(handler));
}

void Router::Post(std::string path, Handler handler) {
    routes_[{"POST", std::move(path)}] = AnswersAtOnce(std::move(handler));
}

void Router::PostLater(std::string path, LaterHandler handler) {
    routes_[{"POST", std::move(path)}] = std::move(handler);
}

bool Router::Route(const Request& req, Response& res, const Done& done) const {
    const auto it = routes_.find({req.method, req.path});
    if (it == routes_.end()) return false;
    // A Response starts as 404, so a route that sets no status answers 200. When no route matches,
    // `res` is left as it was.
    res.status = 200;
    it->second(req, res, done);
    return true;
}

bool ParseTarget(std::string_view target, std::string& path,
                 std::map<std::string, std::string>& params) {
    params.clear();
    if (target.empty() || target.front() != '/') return false;
    const size_t question = target.find('?');
    // The '?' is found before decoding, so "%3F" stays part of the path, and a '+' there is a
    // plain plus. A NUL can only be looked for afterwards, since "%00" makes one.
    if (!Decode(target.substr(0, question), path, false) || path.find('\0') != std::string::npos) {
        return false;
    }
    if (question == std::string_view::npos) return true;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string key;
        std::string value;
        // Pairs are split before they are decoded: "a=1%262&b" gives a = "1&2" and b = "".
        if (!Decode(pair.substr(0, eq), key, true)) return false;
        if (eq != std::string_view::npos && !Decode(pair.substr(eq + 1), value, true)) return false;
        // emplace keeps the entry already there, so "name=a&name=b" gives "a".
        params.emplace(std::move(key), std::move(value));
    }
    return true;
}

}  // namespace prnctrl::web
