/*
 * Loads the bridge's key from the files folder or makes a new one. A new key is written to a
 * neighbouring file, renamed over the key file and read back, and the text read back is what the
 * caller gets. A stored text that is not exactly 64 lower-case hexadecimal digits counts as no key
 * and is replaced.
 */
#include "web/bridge_key.h"

#include <array>
#include <fstream>
#include <random>
#include <system_error>

namespace prnctrl::web {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeyDigits = 64;

bool IsKey(const std::string& text) {
    if (text.size() != kKeyDigits) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string ReadKey(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // A missing file leaves text empty, which IsKey rejects like any malformed key.
    std::getline(in, text);
    return IsKey(text) ? text : std::string();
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

}  // namespace

std::optional<std::string> LoadOrMakeKey(const FilesFolder& files, std::string& error) {
    const fs::path path = files.root() / FilesFolder::kKeyFile;
    if (std::string key = ReadKey(path); !key.empty()) return key;
    const std::string key = MakeKey();
    fs::path part = path;
    part += ".new";
    std::error_code ec;
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        // Set while the file is still empty; a failure stays in ec for the test after the write.
        fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, ec);
        out << key << '\n';
        // Closing flushes, so the test below also sees a write that fails only then.
        out.close();
        if (!out || ec) {
            fs::remove(part, ec);
            error = "cannot write the bridge's key to " + path.string();
            return std::nullopt;
        }
    }
    fs::rename(part, path, ec);
    if (ec) {
        error = "cannot store the bridge's key in " + path.string() + ": " + ec.message();
        fs::remove(part, ec);
        return std::nullopt;
    }
    // Two bridges starting at once agree on whichever key was stored last.
    std::string stored = ReadKey(path);
    if (stored.empty()) {
        error = "cannot read the bridge's key back from " + path.string();
        return std::nullopt;
    }
    return stored;
}

}  // namespace prnctrl::web
