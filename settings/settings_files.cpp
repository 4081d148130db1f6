#include "settings/settings_files.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "members/member_table.h"
#include "platform/file_system.h"

namespace prnctrl {

namespace {

// Bytes moved to or from a file at a time.
constexpr uint32_t kChunkBytes = 0x10000;

// Writes the first units code units of text as UTF-16 little-endian. False when the file does
// not take them all.
bool WriteUnits(IWritableFile& file, const std::u16string& text, size_t units) {
    std::vector<uint8_t> chunk;
    chunk.reserve(kChunkBytes);
    for (size_t done = 0; done < units;) {
        // Counted in units of two bytes, so a full chunk is 32768 units and fits the reserved
        // 65536 bytes.
        const size_t n = std::min<size_t>(units - done, kChunkBytes / 2);
        chunk.clear();
        for (size_t i = 0; i < n; ++i) {
            const char16_t unit = text[done + i];
            chunk.push_back(static_cast<uint8_t>(unit & 0xFF));
            chunk.push_back(static_cast<uint8_t>(unit >> 8));
        }
        for (size_t offset = 0; offset < chunk.size();) {
            uint32_t written = 0;
            const uint32_t left = static_cast<uint32_t>(chunk.size() - offset);
            // A write may take only part of the chunk, and the loop goes on from offset. Success
            // with zero bytes written counts as failure, since the loop would otherwise never end.
            if (!file.Write(chunk.data() + offset, left, written) || written == 0) return false;
            offset += written;
        }
        done += n;
    }
    return true;
}

// Reads up to size bytes as UTF-16 little-endian code units; an odd last byte is dropped. A file
// that ends sooner gives what it held. Nullopt when a read fails or the text cannot be held.
std::optional<std::u16string> ReadUnits(IReadableFile& file, uint64_t size) {
    try {
        std::u16string text;
        text.reserve(static_cast<size_t>(size / 2));
        std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(size, kChunkBytes)) + 1);
        uint64_t done = 0;
        bool low = true;  // the next byte is the low half of a unit
        // Both variables outlive a single read because a read may end in the middle of a unit:
        // 0x41 at the end of one read and 0x00 at the start of the next still give 0x0041.
        uint8_t lowByte = 0;
        while (done < size) {
            const uint32_t want =
                static_cast<uint32_t>(std::min<uint64_t>(size - done, kChunkBytes));
            uint32_t got = 0;
            if (!file.Read(chunk.data(), want, got)) return std::nullopt;
            // The file ended before its reported size; without this exit done would stop growing
            // and the loop would not finish.
            if (got == 0) break;
            for (uint32_t i = 0; i < got; ++i) {
                if (low) {
                    lowByte = chunk[i];
                } else {
                    text.push_back(static_cast<char16_t>(lowByte | (chunk[i] << 8)));
                }
                low = !low;
            }
            done += got;
        }
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        // reserve throws this when the unit count is more than a string can ever hold.
        return std::nullopt;
    }
}

}  // namespace

SettingsFileWrite WriteSettingsFile(IFileSystem& files, const std::u16string& path,
                                    const std::u16string& text, size_t units) {
    std::unique_ptr<IReplacementFile> file = files.CreateReplacement(path);
    if (!file) return SettingsFileWrite::NotCreated;
    // The count is capped at the text's length, so WriteUnits cannot index past its end. Commit is
    // reached only after every unit has been written.
    if (!WriteUnits(*file, text, std::min(units, text.size())) || !file->Commit()) {
        return SettingsFileWrite::NotWritten;
    }
    return SettingsFileWrite::Written;
}

SettingsFileRead ReadSettingsFile(IFileSystem& files, const std::u16string& path,
                                  std::u16string& text) {
    std::unique_ptr<IReadableFile> file = files.OpenExisting(path, FileSharing::Read);
    if (!file) return SettingsFileRead::NotOpened;
    uint64_t size = 0;
    // The limit is checked before ReadUnits reserves memory according to this size.
    if (!file->Size(size) || size > kMaxSettingsFileBytes) return SettingsFileRead::Failed;
    std::optional<std::u16string> units = ReadUnits(*file, size);
    if (!units) return SettingsFileRead::Failed;
    // The caller's text is replaced only here, so a failed open or read leaves it as it was.
    text = std::move(*units);
    return SettingsFileRead::Read;
}

const FileDialogRequest& ExportDialog() {
    // Built on the first call and kept, so the returned reference stays valid for later use.
    static const FileDialogRequest request{
        FileDialogKind::Save, u"cfg(*.cfg)", u"*.cfg", u"cfg",
        kOfnExtensionDifferent | kOfnPathMustExist | kOfnFileMustExist};
    return request;
}

const FileDialogRequest& ImportDialog() {
    static const FileDialogRequest request{FileDialogKind::Open, u"cfg(*.cfg)", u"*.cfg", u"",
                                           kOfnPathMustExist | kOfnFileMustExist};
    return request;
}

const FileDialogRequest& DownloadFileDialog() {
    static const FileDialogRequest request{FileDialogKind::Open, u"mot(*.mot)", u"*.mot", u"",
                                           kOfnPathMustExist | kOfnFileMustExist};
    return request;
}

HResult CPrnCtrl::FileSize(const std::optional<std::u16string>& path, uint32_t& pVal) {
    pVal = 0;
    return Guarded([&] {
        if (!path) return kSOk;
        std::unique_ptr<IReadableFile> file =
            module_.platform.files.OpenExisting(*path, FileSharing::None);
        uint64_t size = 0;
        // The low 32 bits of the size.
        if (file && file->Size(size)) pVal = static_cast<uint32_t>(size);
        return kSOk;
    });
}

HResult CPrnCtrl::Export(const std::optional<std::u16string>& edsDat, int32_t datLng,
                         uint8_t& reDat) {
    reDat = members::kExportCancelled;
    return Guarded([&] {
        static const std::u16string kNoText;
        const std::u16string& text = edsDat ? *edsDat : kNoText;
        // A count the text cannot give: nothing is shown and nothing is written.
        if (datLng < 0 || static_cast<size_t>(datLng) > text.size()) return kSOk;
        const std::optional<std::u16string> path = module_.platform.dialogs.Show(ExportDialog());
        if (!path) return kSOk;
        reDat = members::kExportNotWritten;
        const SettingsFileWrite written =
            WriteSettingsFile(module_.platform.files, *path, text, static_cast<size_t>(datLng));
        if (written == SettingsFileWrite::Written) reDat = members::kExportWritten;
        return kSOk;
    });
}

HResult CPrnCtrl::Import(std::optional<std::u16string>& reDat) {
    reDat.reset();
    return Guarded([&] {
        const std::optional<std::u16string> path = module_.platform.dialogs.Show(ImportDialog());
        if (!path) return kSOk;
        std::u16string text;
        // A file that does not open looks to the caller like a cancelled dialog, kSOk without
        // text; only a failure after opening gives kSFalse.
        switch (ReadSettingsFile(module_.platform.files, *path, text)) {
            case SettingsFileRead::NotOpened:
                return kSOk;
            case SettingsFileRead::Failed:
                return kSFalse;
            case SettingsFileRead::Read:
                break;
        }
        // An empty file arrives here as an empty string, which differs from the nullopt of a
        // cancelled dialog.
        reDat = std::move(text);
        return kSOk;
    });
}

HResult CPrnCtrl::GetDownLoadFile(std::optional<std::u16string>& reDat) {
    reDat.reset();
    return Guarded([&] {
        const std::optional<std::u16string> path =
            module_.platform.dialogs.Show(DownloadFileDialog());
        if (!path) return kSOk;
        // Opened only to prove that the image can be read.
        if (!module_.platform.files.OpenExisting(*path, FileSharing::Read)) return kSOk;
        try {
            // The caller gets the path, not the content. Copying it may allocate, and running out
            // of memory is answered with kSFalse.
            reDat = *path;
        } catch (const std::bad_alloc&) {
            return kSFalse;
        }
        return kSOk;
    });
}

}  // namespace prnctrl
