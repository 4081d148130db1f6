#include "web/bridge_key.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

#include "platform/owner_only.h"

namespace prnctrl::web {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeyDigits = 64;
// A key file holds the key and a line end; anything much larger is no key file.
constexpr size_t kKeyFileLimit = 4096;
// How long a bridge that finds another one making the key waits for it to be stored.
constexpr auto kOtherMakerWait = std::chrono::seconds(2);

bool IsKey(const std::string& text) {
    if (text.size() != kKeyDigits) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string MakeKey() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string key;
    for (size_t i = 0; i < kKeyDigits / 8; ++i) {
        const uint32_t bits = random();
        // Takes eight digits from each 32-bit draw, highest first: 0x1a2b3c4d gives "1a2b3c4d",
        // and 64 / 8 = 8 draws fill the key.
        for (int shift = 28; shift >= 0; shift -= 4) key += kHex[(bits >> shift) & 15];
    }
    return key;
}

// What is wrong with a key file, and how to mend it.
std::string Refusal(const fs::path& path, const OwnerOnlyRead& r) {
    const std::string file = "the bridge's key file " + path.string();
    const std::string remake = "; remove it, and prnctl serve makes a new key";
    switch (r.problem) {
        case OwnerOnlyProblem::SymbolicLink:
            return file + " is a symbolic link" + remake;
        case OwnerOnlyProblem::NotRegular:
            return file + " is not a regular file" + remake;
        case OwnerOnlyProblem::OtherOwner:
            return file + " belongs to another user" + remake;
        case OwnerOnlyProblem::OthersMayUse: {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(r.mode));
            return file + " may be read or written by other users (mode " + mode +
                   "); make it its owner's alone: chmod 600 " + path.string() +
                   " (or remove it for a new key)";
        }
        case OwnerOnlyProblem::TooLarge:
            return file + " is larger than a key file (" + std::to_string(r.size) + " bytes)" +
                   remake;
        case OwnerOnlyProblem::Unreadable:
            return "cannot read " + file + ": " + r.detail;
        case OwnerOnlyProblem::None:
        case OwnerOnlyProblem::Missing:
            break;
    }
    return file + " cannot be used";
}

enum class Found : uint8_t { Key, None, Refused };

// The key stored at path: Key with it, None when there is none to use (no file, or a file of
// this user's that holds no key and may be replaced), Refused with the reason.
Found StoredKey(const fs::path& path, std::string& key, std::string& error) {
    const OwnerOnlyRead r = ReadOwnerOnlyFile(path, kKeyFileLimit);
    if (r.problem == OwnerOnlyProblem::Missing) return Found::None;
    if (r.problem != OwnerOnlyProblem::None) {
        error = Refusal(path, r);
        return Found::Refused;
    }
    const std::string line = r.content.substr(0, r.content.find('\n'));
    if (!IsKey(line)) return Found::None;
    key = line;
    return Found::Key;
}

}  // namespace

std::optional<std::string> LoadOrMakeKey(const FilesFolder& files, std::string& error) {
    const fs::path path = files.root() / FilesFolder::kKeyFile;
    std::string key;
    switch (StoredKey(path, key, error)) {
        case Found::Key:
            return key;
        case Found::Refused:
            return std::nullopt;
        case Found::None:
            break;
    }
    fs::path part = path;
    part += ".new";
    const std::string made = MakeKey();
    for (int attempt = 0;; ++attempt) {
        std::string why;
        const OwnerOnlyCreate created = CreateOwnerOnlyFile(part, made + "\n", why);
        if (created == OwnerOnlyCreate::Created) break;
        if (created == OwnerOnlyCreate::Failed) {
            error = "cannot write the bridge's key to " + part.string() + ": " + why;
            return std::nullopt;
        }
        // Something is there already: another bridge making its key now (a regular file),
        // which is waited for, or what one left behind, or a link, which is removed (the link
        // itself, never what it leads to).
        std::error_code kind;
        const bool maker = fs::is_regular_file(fs::symlink_status(part, kind));
        const auto until = std::chrono::steady_clock::now() + kOtherMakerWait;
        while (maker && attempt == 0 && std::chrono::steady_clock::now() < until) {
            switch (StoredKey(path, key, error)) {
                case Found::Key:
                    return key;
                case Found::Refused:
                    return std::nullopt;
                case Found::None:
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::error_code ec;
        fs::remove(part, ec);
        if (attempt > 0 || ec) {
            error = "cannot write the bridge's key: " + part.string() +
                    " is in the way; remove it and start again";
            return std::nullopt;
        }
    }
    // Where there is no key file yet, the new one is linked into place, which fails when
    // another bridge stored its key first: both then take that one. A key file that holds no
    // key is replaced.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        fs::create_hard_link(part, path, ec);
        if (!ec || ec == std::errc::file_exists) fs::remove(part, ec);
    }
    if (fs::exists(fs::symlink_status(part, ec))) {
        fs::rename(part, path, ec);
        if (ec) {
            error = "cannot store the bridge's key in " + path.string() + ": " + ec.message();
            fs::remove(part, ec);
            return std::nullopt;
        }
    }
    switch (StoredKey(path, key, error)) {
        case Found::Key:
            return key;
        case Found::Refused:
            return std::nullopt;
        case Found::None:
            break;
    }
    error = "cannot read the bridge's key back from " + path.string();
    return std::nullopt;
}

}  // namespace prnctrl::web
