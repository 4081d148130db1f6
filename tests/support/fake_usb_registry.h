#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/usb_registry_walk.h"

namespace prnctrl::test {

// The registry's USB printer interface class key as a test lays it out, entry by entry: each with
// its subkey name and values at key paths below it, for the Windows listing's walk. Lookups are
// counted so that a test can tell how far a walk went.
class FakeUsbRegistry final : public IUsbInterfaceRegistry {
public:
    // Adds an interface subkey; returns its index.
    size_t Add(const std::u16string& name);
    // Adds a printer interface: "SymbolicLink" in "#" and, unless none, "Linked" in "#\Control".
    size_t AddPrinter(const std::u16string& name, const std::u16string& link,
                      std::optional<uint32_t> linked = 1);
    void SetValue(size_t index, const std::vector<std::u16string>& components,
                  const std::u16string& valueName, RegistryValue value);
    void SetString(size_t index, const std::vector<std::u16string>& components,
                   const std::u16string& valueName, const std::u16string& text,
                   bool terminated = true);
    void SetDword(size_t index, const std::vector<std::u16string>& components,
                  const std::u16string& valueName, uint32_t value);
    void RemoveValue(size_t index, const std::vector<std::u16string>& components,
                     const std::u16string& valueName);
    // Linked value: a number, or none to remove it.
    void SetLinked(size_t index, std::optional<uint32_t> linked);
    // Drops every entry.
    void Clear();

    void FailClassKey(bool fail);
    // EnumInterface at this index fails with Error.
    void FailEnumAt(uint32_t index);

    // How many EnumInterface calls asked for an index, and how many hit the end of the list.
    int Enumerations() const;
    int EndsReached() const;

    bool OpenClassKey() override;
    EnumStatus EnumInterface(uint32_t index, std::u16string& name) override;
    bool QueryValue(const std::vector<std::u16string>& keyPath, const std::u16string& valueName,
                    uint32_t maxBytes, RegistryValue& value) override;

private:
    struct Entry {
        std::u16string name;
        // key path below the interface subkey, joined by '\' → value name → value
        std::map<std::u16string, std::map<std::u16string, RegistryValue>> keys;
    };
    static std::u16string Join(const std::vector<std::u16string>& components, size_t from);

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    bool failClassKey_ = false;
    std::set<uint32_t> failEnum_;
    int enumerations_ = 0;
    int ends_ = 0;
};

// The UTF-16 bytes of text, as a registry string holds them (with its terminator if asked).
std::vector<uint8_t> RegistryString(const std::u16string& text, bool terminated = true);

}  // namespace prnctrl::test
