#include "formats/documents/compound_file.h"

#include <algorithm>
#include <cstring>

#include "formats/documents/zip_archive.h"

namespace telvaris {
namespace {

constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::size_t kHeaderDifat = 109;  // FAT sectors the header lists itself
constexpr std::size_t kMiniSector = 64;
constexpr std::size_t kEntry = 128;

std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
    return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
    }
}

[[noreturn]] void malformed(const std::string& what) {
    throw DocumentError("malformed compound file (an old Office document): " + what);
}

}  // namespace

CompoundFile::CompoundFile(std::string_view bytes) : bytes_(bytes) {
    if (bytes.size() < 512 || bytes.substr(0, 8) != kSignature) {
        malformed("it is shorter than its header");
    }
    header_ = std::string(bytes.substr(0, 512));
    sectorShift_ = u16(bytes, 30);
    if (sectorShift_ != 9 && sectorShift_ != 12) {
        malformed("its sectors are of " + std::to_string(sectorShift_) + " bits, not 9 or 12");
    }
    if (u16(bytes, 32) != 6) {
        malformed("its mini sectors are not of 64 bytes");
    }
    miniCutoff_ = u32(bytes, 56);
    if (miniCutoff_ != 4096) {
        malformed("its mini stream cutoff is not 4096");
    }
    const std::size_t sectorSize = std::size_t{1} << sectorShift_;
    const std::size_t sectors = (bytes.size() + sectorSize - 1) / sectorSize;  // at most
    // The FAT's sectors: the header's 109, then the DIFAT's chain, each sector of which lists
    // as many as it holds but for its last entry, the next DIFAT sector.
    const std::uint32_t fatSectors = u32(bytes, 44);
    if (fatSectors > sectors) {
        malformed("it names more FAT sectors than it has sectors");
    }
    std::vector<std::uint32_t> fatList;
    for (std::size_t i = 0; i < kHeaderDifat && fatList.size() < fatSectors; ++i) {
        fatList.push_back(u32(bytes, 76 + 4 * i));
    }
    std::uint32_t difat = u32(bytes, 68);
    for (std::size_t hops = 0; fatList.size() < fatSectors; ++hops) {
        if (difat == kEndOfChain || difat == kFree || hops > sectors) {
            malformed("its DIFAT lists fewer FAT sectors than it names, or runs in a circle");
        }
        const std::string_view s = sector(difat, true);
        const std::size_t perSector = sectorSize / 4 - 1;
        for (std::size_t i = 0; i < perSector && fatList.size() < fatSectors; ++i) {
            fatList.push_back(u32(s, 4 * i));
        }
        difat = u32(s, 4 * perSector);
    }
    fat_.reserve(fatList.size() * sectorSize / 4);
    for (const std::uint32_t number : fatList) {
        const std::string_view s = sector(number, true);
        for (std::size_t i = 0; i < sectorSize / 4; ++i) {
            fat_.push_back(u32(s, 4 * i));
        }
    }
    // The directory, then the root's mini stream and the mini FAT.
    const std::string directory = readChain(u32(bytes, 48), 0);
    for (std::size_t at = 0; at + kEntry <= directory.size(); at += kEntry) {
        const std::string_view raw = std::string_view(directory).substr(at, kEntry);
        rawEntries_.emplace_back(raw);
        Entry entry;
        entry.type = static_cast<std::uint8_t>(raw[66]);
        const std::size_t nameBytes = std::min<std::size_t>(u16(raw, 64), 64);
        for (std::size_t i = 0; i + 1 < nameBytes; i += 2) {
            if (const char16_t c = u16(raw, i)) {
                entry.name += c;
            }
        }
        entry.left = u32(raw, 68);
        entry.right = u32(raw, 72);
        entry.child = u32(raw, 76);
        entry.start = u32(raw, 116);
        // Version 3 files may leave junk in the size's high half.
        entry.size =
            sectorShift_ == 9 ? u32(raw, 120) : u32(raw, 120) | std::uint64_t{u32(raw, 124)} << 32;
        entries_.push_back(std::move(entry));
    }
    if (entries_.empty() || entries_[0].type != 5) {
        malformed("its directory does not start with the root");
    }
    miniStream_ = readChain(entries_[0].start, entries_[0].size);
    const std::string miniFat = u32(bytes, 64) == 0 ? std::string() : readChain(u32(bytes, 60), 0);
    for (std::size_t at = 0; at + 4 <= miniFat.size(); at += 4) {
        miniFat_.push_back(u32(miniFat, at));
    }
}

std::string_view CompoundFile::sector(std::uint32_t number, bool whole) const {
    const std::size_t size = std::size_t{1} << sectorShift_;
    const std::uint64_t at = (std::uint64_t{number} + 1) << sectorShift_;
    if (number >= kDifatSector || at + size > bytes_.size()) {
        // A stream's last sector cut short is read as far as it goes (a FAT's never).
        if (number < kDifatSector && at < bytes_.size() && !whole) {
            return bytes_.substr(at);
        }
        malformed("sector " + std::to_string(number) + " is past the file's end");
    }
    return bytes_.substr(at, size);
}

std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start,
                                               const std::vector<std::uint32_t>& fat,
                                               const char* what) const {
    std::vector<std::uint32_t> sectors;
    std::vector<bool> seen(fat.size());
    for (std::uint32_t at = start; at != kEndOfChain;) {
        if (at >= fat.size()) {
            malformed(std::string("a chain of ") + what + " reaches sector " + std::to_string(at) +
                      ", which its FAT does not hold");
        }
        if (seen[at]) {
            malformed(std::string("a chain of ") + what + " runs in a circle");
        }
        seen[at] = true;
        sectors.push_back(at);
        at = fat[at];
    }
    return sectors;
}

std::string CompoundFile::readChain(std::uint32_t start, std::uint64_t size) const {
    std::string out;
    if (start >= kDifatSector && size == 0) {
        return out;
    }
    const std::vector<std::uint32_t> sectors = chain(start, fat_, "sectors");
    out.reserve(sectors.size() << sectorShift_);
    for (const std::uint32_t number : sectors) {
        const std::string_view s = sector(number, false);
        out.append(s);
        out.append((std::size_t{1} << sectorShift_) - s.size(), '\0');
    }
    if (size != 0) {
        if (size > out.size()) {
            malformed("a stream of " + std::to_string(size) + " bytes is longer than its " +
                      std::to_string(sectors.size()) + " sectors");
        }
        out.resize(size);
    }
    return out;
}

std::optional<std::uint32_t> CompoundFile::find(std::u16string_view name) const {
    // The root's children are a tree of siblings: walked with the entries met bounded.
    std::vector<std::uint32_t> pending = {entries_[0].child};
    std::vector<bool> seen(entries_.size());
    while (!pending.empty()) {
        const std::uint32_t at = pending.back();
        pending.pop_back();
        if (at >= entries_.size() || seen[at]) {
            continue;
        }
        seen[at] = true;
        const Entry& entry = entries_[at];
        if (entry.type == 2 && entry.name == name) {
            return at;
        }
        pending.push_back(entry.left);
        pending.push_back(entry.right);
    }
    return std::nullopt;
}

std::string CompoundFile::read(std::uint32_t index) const {
    const Entry& entry = entries_.at(index);
    if (entry.type != 2) {
        return {};
    }
    if (entry.size >= miniCutoff_) {
        if (entry.size > bytes_.size()) {
            malformed("a stream is longer than the file");
        }
        return readChain(entry.start, entry.size);
    }
    std::string out;
    if (entry.size == 0) {
        return out;
    }
    for (const std::uint32_t number : chain(entry.start, miniFat_, "mini sectors")) {
        const std::uint64_t at = std::uint64_t{number} * kMiniSector;
        if (at + kMiniSector > miniStream_.size()) {
            malformed("a mini sector is past the mini stream's end");
        }
        out.append(miniStream_, at, kMiniSector);
        if (out.size() >= entry.size) {
            break;
        }
    }
    if (out.size() < entry.size) {
        malformed("a stream of " + std::to_string(entry.size) + " bytes is longer than its chain");
    }
    out.resize(entry.size);
    return out;
}

std::string CompoundFile::rebuilt(
    const std::vector<std::pair<std::uint32_t, std::string>>& replaced) const {
    // Every stream's bytes, the replaced ones new.
    std::vector<std::string> streams(entries_.size());
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        streams[i] = read(i);
    }
    for (const auto& [index, with] : replaced) {
        streams.at(index) = with;
    }
    const std::size_t sectorSize = std::size_t{1} << sectorShift_;
    const auto sectorsOf = [&](std::size_t size) { return (size + sectorSize - 1) / sectorSize; };

    // The small streams packed into the mini stream, each from a mini sector of its own.
    std::string mini;
    std::vector<std::uint32_t> miniFat;
    std::vector<std::uint32_t> starts(entries_.size(), kEndOfChain);
    for (std::uint32_t i = 1; i < entries_.size(); ++i) {
        if (entries_[i].type != 2 || streams[i].empty() || streams[i].size() >= miniCutoff_) {
            continue;
        }
        const std::size_t count = (streams[i].size() + kMiniSector - 1) / kMiniSector;
        starts[i] = static_cast<std::uint32_t>(miniFat.size());
        for (std::size_t k = 0; k < count; ++k) {
            miniFat.push_back(k + 1 < count ? static_cast<std::uint32_t>(miniFat.size() + 1)
                                            : kEndOfChain);
        }
        mini += streams[i];
        mini.resize(miniFat.size() * kMiniSector, '\0');
    }

    // The layout: the large streams, the mini stream, the mini FAT, the directory, then the
    // FAT and the DIFAT, whose own sizes depend on the sectors they list.
    std::string body;
    std::vector<std::uint32_t> fat;
    const auto place = [&](const std::string& data) -> std::uint32_t {
        if (data.empty()) {
            return kEndOfChain;
        }
        const std::size_t count = sectorsOf(data.size());
        const auto first = static_cast<std::uint32_t>(fat.size());
        for (std::size_t k = 0; k < count; ++k) {
            fat.push_back(k + 1 < count ? static_cast<std::uint32_t>(fat.size() + 1) : kEndOfChain);
        }
        body += data;
        body.resize(fat.size() * sectorSize, '\0');
        return first;
    };
    for (std::uint32_t i = 1; i < entries_.size(); ++i) {
        if (entries_[i].type == 2 && streams[i].size() >= miniCutoff_) {
            starts[i] = place(streams[i]);
        }
    }
    starts[0] = place(mini);
    std::string miniFatBytes(miniFat.size() * 4, '\0');
    for (std::size_t k = 0; k < miniFat.size(); ++k) {
        put32(miniFatBytes, 4 * k, miniFat[k]);
    }
    const std::uint32_t miniFatStart = place(miniFatBytes);
    std::string directory;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        std::string raw = rawEntries_[i];
        if (entries_[i].type == 2 || entries_[i].type == 5) {
            const std::uint64_t size = i == 0 ? mini.size() : streams[i].size();
            put32(raw, 116, starts[i]);
            put32(raw, 120, static_cast<std::uint32_t>(size));
            put32(raw, 124, static_cast<std::uint32_t>(size >> 32));
        }
        directory += raw;
    }
    directory.resize(sectorsOf(directory.size()) * sectorSize, '\0');
    const std::uint32_t directoryStart = place(directory);

    const std::size_t perFat = sectorSize / 4;
    const std::size_t perDifat = perFat - 1;
    std::size_t fatCount = 0;
    std::size_t difatCount = 0;
    for (;;) {
        const std::size_t total = fat.size() + fatCount + difatCount;
        const std::size_t needFat = (total + perFat - 1) / perFat;
        const std::size_t needDifat =
            needFat > kHeaderDifat ? (needFat - kHeaderDifat + perDifat - 1) / perDifat : 0;
        if (needFat == fatCount && needDifat == difatCount) {
            break;
        }
        fatCount = needFat;
        difatCount = needDifat;
    }
    const auto fatStart = static_cast<std::uint32_t>(fat.size());
    for (std::size_t k = 0; k < fatCount; ++k) {
        fat.push_back(kFatSector);
    }
    const auto difatStart = static_cast<std::uint32_t>(fat.size());
    for (std::size_t k = 0; k < difatCount; ++k) {
        fat.push_back(kDifatSector);
    }
    fat.resize(fatCount * perFat, kFree);
    std::string fatBytes(fat.size() * 4, '\0');
    for (std::size_t k = 0; k < fat.size(); ++k) {
        put32(fatBytes, 4 * k, fat[k]);
    }
    body += fatBytes;
    std::string difatBytes(difatCount * sectorSize, '\xFF');
    for (std::size_t k = kHeaderDifat; k < fatCount; ++k) {
        const std::size_t at = k - kHeaderDifat;
        put32(difatBytes, (at / perDifat) * sectorSize + (at % perDifat) * 4,
              fatStart + static_cast<std::uint32_t>(k));
    }
    for (std::size_t d = 0; d < difatCount; ++d) {
        put32(difatBytes, d * sectorSize + perDifat * 4,
              d + 1 < difatCount ? difatStart + static_cast<std::uint32_t>(d + 1) : kEndOfChain);
    }
    body += difatBytes;

    std::string header = header_;
    put32(header, 40,
          sectorShift_ == 12 ? static_cast<std::uint32_t>(sectorsOf(directory.size())) : 0);
    put32(header, 44, static_cast<std::uint32_t>(fatCount));
    put32(header, 48, directoryStart);
    put32(header, 60, miniFatStart);
    put32(header, 64, static_cast<std::uint32_t>(sectorsOf(miniFatBytes.size())));
    put32(header, 68, difatCount > 0 ? difatStart : kEndOfChain);
    put32(header, 72, static_cast<std::uint32_t>(difatCount));
    for (std::size_t k = 0; k < kHeaderDifat; ++k) {
        put32(header, 76 + 4 * k, k < fatCount ? fatStart + static_cast<std::uint32_t>(k) : kFree);
    }
    header.resize(sectorSize, '\0');  // a 4096-byte sector's header is padded to it
    return header + body;
}

}  // namespace telvaris
