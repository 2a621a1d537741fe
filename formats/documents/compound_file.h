// The OLE compound file, the container of old Word, Excel and PowerPoint files: a file of
// sectors chained by a FAT (its own sectors listed by the DIFAT), small streams in the 64-byte
// sectors of a mini stream chained by the mini FAT, and a directory of storages and streams.
// Read whole from memory; every chain is followed with its length bounded, so a cyclic chain,
// one through a sector past the file's end, or a stream longer than its chain is refused with
// a DocumentError. Written anew with some streams replaced: every other stream's bytes, and
// every directory entry's name, class, times and place in the tree, as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvaris {

class CompoundFile {
public:
    struct Entry {
        std::u16string name;
        std::uint8_t type = 0;  // 0 unused, 1 storage, 2 stream, 5 the root
        std::uint32_t left = kNone, right = kNone, child = kNone;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // Throws DocumentError when the header, the FAT, the DIFAT, the mini FAT or the directory
    // is malformed.
    explicit CompoundFile(std::string_view bytes);

    const std::vector<Entry>& entries() const { return entries_; }
    // The entry of a stream in the root storage (not in a storage inside it), by its name.
    std::optional<std::uint32_t> find(std::u16string_view name) const;
    // A stream's bytes. Throws DocumentError when its chain is malformed.
    std::string read(std::uint32_t entry) const;

    // The file written anew, each replaced stream (by entry) with its new bytes. Throws
    // DocumentError when a stream that is kept cannot be read.
    std::string rebuilt(const std::vector<std::pair<std::uint32_t, std::string>>& replaced) const;

private:
    std::vector<std::uint32_t> chain(std::uint32_t start, const std::vector<std::uint32_t>& fat,
                                     const char* what) const;
    std::string readChain(std::uint32_t start, std::uint64_t size) const;
    // A sector's bytes; unless whole, the file's last sector as far as it goes.
    std::string_view sector(std::uint32_t number, bool whole) const;

    std::string_view bytes_;
    std::string header_;  // the header's 512 bytes as read
    std::uint32_t sectorShift_ = 9;
    std::uint32_t miniCutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    std::string miniStream_;
    std::vector<Entry> entries_;
    std::vector<std::string> rawEntries_;  // each entry's 128 bytes as read
};

}  // namespace telvaris
