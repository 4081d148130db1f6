#include "web/http.h"

#include <cctype>

namespace prnctrl::web {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `plus`: a '+' stands for a space, as in a query.
bool Decode(std::string_view text, std::string& out, bool plus) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (plus && text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            if (i + 2 >= text.size()) return false;
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

template <typename Headers>
const std::string* FindHeader(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (SameWord(key, name)) return &value;
    }
    return nullptr;
}

}  // namespace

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
    size_t semi = value.find(';');
    while (semi != std::string_view::npos) {
        std::string_view rest = value.substr(semi + 1);
        const size_t next = rest.find(';');
        const std::string_view pair = Trim(rest.substr(0, next));
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos && SameWord(Trim(pair.substr(0, eq)), name)) {
            std::string_view v = Trim(pair.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
        semi = next == std::string_view::npos ? next : semi + 1 + next;
    }
    return {};
}

void Response::set_header(std::string name, std::string value) {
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
        handler(req, res);
        done();
    };
}

}  // namespace

void Router::Get(std::string path, Handler handler) {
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
    res.status = 200;
    it->second(req, res, done);
    return true;
}

bool ParseTarget(std::string_view target, std::string& path,
                 std::map<std::string, std::string>& params) {
    params.clear();
    if (target.empty() || target.front() != '/') return false;
    const size_t question = target.find('?');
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
        if (!Decode(pair.substr(0, eq), key, true)) return false;
        if (eq != std::string_view::npos && !Decode(pair.substr(eq + 1), value, true)) return false;
        params.emplace(std::move(key), std::move(value));
    }
    return true;
}

}  // namespace prnctrl::web
