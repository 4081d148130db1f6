#include "cli/eds_command.h"

#include <fstream>
#include <ostream>
#include <span>
#include <vector>

#include "control/codecs.h"
#include "platform/utf.h"
#include "settings/reset_table.h"
#include "settings/settings_record.h"

namespace prnctrl::cli {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
constexpr int kExitBadInput = 2;

// setEDS's results.
constexpr uint8_t kNoVerdict = 0;
constexpr uint8_t kTaken = 2;

constexpr size_t kDigitsPerByte = 3;
// getEDS's decimal form begins with the byte count as six digits, which setEDS does not take.
constexpr size_t kDecimalCountPrefix = 6;
// The longest text setEDS counts through.
constexpr size_t kMaxDigits = 0xFFFF;

const char* FormName(EdsForm form) {
    switch (form) {
        case EdsForm::Decimal:
            return "decimal text";
        case EdsForm::Hex:
            return "hex text";
        case EdsForm::Text:
            return "plain text";
        case EdsForm::Bytes:
            return "bytes";
    }
    return "";
}

std::string Plural(size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// The answer in the form asked; nullopt when a codec found no memory.
std::optional<std::string> Render(const std::vector<uint8_t>& bytes, EdsForm form) {
    std::optional<std::u16string> text;
    switch (form) {
        case EdsForm::Decimal:
            text = BytesToDecimalText(bytes);
            if (text) text->erase(0, kDecimalCountPrefix);
            break;
        case EdsForm::Hex:
            text = BytesToHexText(bytes);
            break;
        case EdsForm::Text:
            text = BytesToPlainText(bytes);
            break;
        case EdsForm::Bytes:
            return std::string(bytes.begin(), bytes.end());
    }
    if (!text) return std::nullopt;
    return Utf16ToUtf8(*text);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::optional<EdsForm> ParseEdsForm(std::string_view name) {
    if (name == "decimal") return EdsForm::Decimal;
    if (name == "hex") return EdsForm::Hex;
    if (name == "text") return EdsForm::Text;
    if (name == "bytes") return EdsForm::Bytes;
    return std::nullopt;
}

int EdsRead(CPrnCtrl& ctrl, uint8_t command, EdsForm form,
            const std::optional<std::string>& outputPath, std::ostream& out, std::ostream& err) {
    std::optional<std::vector<uint8_t>> bytes;
    if (ctrl.getEDSVal(command, bytes) != kSOk || !bytes) {
        err << "prnctl: the printer did not answer command " << int{command}
            << " (no reply, a wrong echo, or a reply cut short)\n";
        return kExitRefused;
    }
    const std::optional<std::string> rendered = Render(*bytes, form);
    if (!rendered) {
        err << "prnctl: out of memory for the answer of command " << int{command} << "\n";
        return kExitRefused;
    }
    const std::string verdict =
        "command " + std::to_string(command) + " answered " + Plural(bytes->size(), "byte");
    if (!outputPath) {
        out << *rendered;
        if (form != EdsForm::Bytes) out << '\n';
        out.flush();
        err << "prnctl: " << verdict << "\n";
        return kExitDone;
    }
    std::ofstream file(*outputPath, std::ios::binary | std::ios::trunc);
    file << *rendered;
    file.close();
    if (!file) {
        err << "prnctl: cannot write '" << *outputPath << "'\n";
        return kExitBadInput;
    }
    out << verdict << ", saved as " << FormName(form) << " in " << *outputPath << "\n";
    return kExitDone;
}

EdsText CheckEdsText(const std::string& contents, const std::string& name) {
    EdsText result;
    size_t line = 1;
    size_t column = 0;
    // Where the byte being read began, for a message about it.
    size_t byteLine = 1;
    size_t byteColumn = 1;
    unsigned value = 0;
    auto fail = [&](std::string error) {
        result.digits.clear();
        result.error = std::move(error);
        return result;
    };
    for (char c : contents) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (IsBlank(c)) continue;
        if (c < '0' || c > '9') {
            return fail(name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": '" +
                        std::string(1, c) +
                        "' is not a digit: a settings text holds three digits per byte");
        }
        if (result.digits.size() % kDigitsPerByte == 0) {
            byteLine = line;
            byteColumn = column;
            value = 0;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        result.digits.push_back(static_cast<char16_t>(c));
        if (result.digits.size() % kDigitsPerByte == 0 && value > 255) {
            const std::string digits = Utf16ToUtf8(result.digits.substr(result.digits.size() - 3));
            return fail(name + ":" + std::to_string(byteLine) + ":" + std::to_string(byteColumn) +
                        ": " + digits + " is above 255");
        }
        if (result.digits.size() > kMaxDigits) {
            return fail(name + ": more than " + std::to_string(kMaxDigits) +
                        " digits: a settings block holds at most " +
                        Plural(kMaxDigits / kDigitsPerByte, "byte"));
        }
    }
    const size_t n = result.digits.size();
    if (n % kDigitsPerByte != 0) {
        return fail(name + ": " + Plural(n, "digit") +
                    " is not a whole number of bytes: each byte is three digits");
    }
    if (n / kDigitsPerByte <= SettingsRecord::kHeaderSize) {
        return fail(name + ": " + Plural(n / kDigitsPerByte, "byte") +
                    " is no settings block: it needs the " +
                    std::to_string(SettingsRecord::kHeaderSize) +
                    "-byte header and at least one data byte");
    }
    return result;
}

int EdsWrite(CPrnCtrl& ctrl, const std::u16string& digits, std::ostream& out, std::ostream& err) {
    uint8_t result = kNoVerdict;
    const HResult status = ctrl.setEDS(digits, static_cast<int32_t>(digits.size()), result);
    const std::string block =
        "the settings block (" + Plural(digits.size() / kDigitsPerByte, "byte") + ")";
    if (status != kSOk) {
        err << "prnctl: out of memory for " << block << "\n";
        return kExitRefused;
    }
    switch (result) {
        case kTaken:
            out << "the printer took " << block << "\n";
            return kExitDone;
        case kNoVerdict:
            err << "prnctl: the printer did not answer " << block << " (or it could not be sent)\n";
            return kExitRefused;
        default:
            err << "prnctl: the printer refused " << block << "\n";
            return kExitRefused;
    }
}

int EdsReset(CPrnCtrl& ctrl, int32_t index, std::ostream& out, std::ostream& err) {
    uint8_t result = kNoVerdict;
    ctrl.resetEDS(index, result);
    const std::string reset =
        "reset " + std::to_string(index) + " (command " +
        std::to_string(index >= 0 && index < EdsResetCount() ? kResetTable[index] : 0) + ")";
    switch (result) {
        case kTaken:
            out << "the printer carried out " << reset << "\n";
            return kExitDone;
        case kNoVerdict:
            err << "prnctl: the printer did not answer " << reset << "\n";
            return kExitRefused;
        default:
            err << "prnctl: the printer refused " << reset << "\n";
            return kExitRefused;
    }
}

int32_t EdsResetCount() {
    return static_cast<int32_t>(kResetTable.size());
}

}  // namespace prnctrl::cli
