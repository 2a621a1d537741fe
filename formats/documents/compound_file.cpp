/*
 * Parses a sector-chained container held in memory into its allocation tables and a flat list of
 * directory entries, then serves streams from it by entry index. The constructor has to go in
 * order, since each step reads through the one before: header, list of FAT sectors, FAT,
 * directory, mini stream, mini FAT. Reading then picks the FAT or the mini FAT by the stream's
 * size. Rebuilding reuses the same checks, plans every sector number first, and writes the sectors
 * out in exactly the order they were numbered.
 */
#include "formats/documents/compound_file.h"

#include <algorithm>
#include <cstring>

#include "formats/documents/little_endian.h"
#include "formats/documents/zip_archive.h"

namespace telvaris {
namespace {

constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
// The four values from kDifatSector up are marks in the tables, never sector numbers, so a single
// comparison with kDifatSector tells the two apart.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
// The list starts at byte 76 of the header, so 109 entries of 4 bytes end exactly at byte 512.
constexpr std::size_t kHeaderDifat = 109;  // FAT sectors the header lists itself
constexpr std::size_t kMiniSector = 64;
constexpr std::size_t kEntry = 128;

[[noreturn]] void malformed(const std::string& what) {
    throw DocumentError("malformed compound file (an old Office document): " + what);
}

}  // namespace

// Keeps only a view of the bytes, so the caller's buffer must outlive every later read or rebuild.
// The header, directory entries and mini stream are copied out.
CompoundFile::CompoundFile(std::string_view bytes) : bytes_(bytes) {
    if (bytes.size() < 512 || bytes.substr(0, 8) != kSignature) {
        malformed("it is shorter than its header");
    }
    header_ = std::string(bytes.substr(0, 512));
    // The sector size is stored as a power of two: 9 means 512 bytes, 12 means 4096. All later
    // offsets are shifts by it, so anything else is refused before it is used.
    sectorShift_ = get16(bytes, 30);
    if (sectorShift_ != 9 && sectorShift_ != 12) {
        malformed("its sectors are of " + std::to_string(sectorShift_) + " bits, not 9 or 12");
    }
    if (get16(bytes, 32) != 6) {
        malformed("its mini sectors are not of 64 bytes");
    }
    miniCutoff_ = get32(bytes, 56);
    if (miniCutoff_ != 4096) {
        malformed("its mini stream cutoff is not 4096");
    }
    const std::size_t sectorSize = std::size_t{1} << sectorShift_;
    const std::size_t sectors = (bytes.size() + sectorSize - 1) / sectorSize;  // at most
    // The FAT's sectors: the header's 109, then the DIFAT's chain, each sector of which lists
    // as many as it holds but for its last entry, the next DIFAT sector.
    const std::uint32_t fatSectors = get32(bytes, 44);
    // Bounds the list built below by the file's real size, so a huge count in a damaged header
    // cannot make it grow without end.
    if (fatSectors > sectors) {
        malformed("it names more FAT sectors than it has sectors");
    }
    std::vector<std::uint32_t> fatList;
    for (std::size_t i = 0; i < kHeaderDifat && fatList.size() < fatSectors; ++i) {
        fatList.push_back(get32(bytes, 76 + 4 * i));
    }
    std::uint32_t difat = get32(bytes, 68);
    for (std::size_t hops = 0; fatList.size() < fatSectors; ++hops) {
        // The hop count stops a DIFAT chain that loops: a chain without repeats cannot have more
        // links than the file has sectors.
        if (difat == kEndOfChain || difat == kFree || hops > sectors) {
            malformed("its DIFAT lists fewer FAT sectors than it names, or runs in a circle");
        }
        const std::string_view s = sector(difat, true);
        // With 512-byte sectors this is 127 FAT sector numbers, and the 128th value, at byte 508,
        // is the link to the next DIFAT sector.
        const std::size_t perSector = sectorSize / 4 - 1;
        for (std::size_t i = 0; i < perSector && fatList.size() < fatSectors; ++i) {
            fatList.push_back(get32(s, 4 * i));
        }
        difat = get32(s, 4 * perSector);
    }
    fat_.reserve(fatList.size() * sectorSize / 4);
    for (const std::uint32_t number : fatList) {
        // A FAT sector must be complete. Sectors are joined in list order, so the index into fat_
        // is the sector number whose successor it holds.
        const std::string_view s = sector(number, true);
        for (std::size_t i = 0; i < sectorSize / 4; ++i) {
            fat_.push_back(get32(s, 4 * i));
        }
    }
    // The directory, then the root's mini stream and the mini FAT.
    const std::string directory = readChain(get32(bytes, 48), 0);
    for (std::size_t at = 0; at + kEntry <= directory.size(); at += kEntry) {
        const std::string_view raw = std::string_view(directory).substr(at, kEntry);
        // Unused entries are kept too, because left, right and child refer to entries by position.
        // rawEntries_ and entries_ therefore stay index for index the same.
        rawEntries_.emplace_back(raw);
        Entry entry;
        entry.type = static_cast<std::uint8_t>(raw[66]);
        // The length is in bytes and is clamped to the 64-byte name field, so a bad length cannot
        // run into the fields after it. Zero units, the terminator among them, are left out of the
        // name.
        const std::size_t nameBytes = std::min<std::size_t>(get16(raw, 64), 64);
        for (std::size_t i = 0; i + 1 < nameBytes; i += 2) {
            if (const char16_t c = get16(raw, i)) {
                entry.name += c;
            }
        }
        entry.left = get32(raw, 68);
        entry.right = get32(raw, 72);
        entry.child = get32(raw, 76);
        entry.start = get32(raw, 116);
        // Version 3 files may leave junk in the size's high half.
        entry.size = sectorShift_ == 9 ? get32(raw, 120)
                                       : get32(raw, 120) | std::uint64_t{get32(raw, 124)} << 32;
        entries_.push_back(std::move(entry));
    }
    // find and rebuilt both use entry 0 as the root without checking again, so this has to hold
    // for every object constructed.
    if (entries_.empty() || entries_[0].type != 5) {
        malformed("its directory does not start with the root");
    }
    // The root's own start and size describe the mini stream, which is read through the ordinary
    // FAT.
    miniStream_ = readChain(entries_[0].start, entries_[0].size);
    const std::string miniFat =
        get32(bytes, 64) == 0 ? std::string() : readChain(get32(bytes, 60), 0);
    for (std::size_t at = 0; at + 4 <= miniFat.size(); at += 4) {
        miniFat_.push_back(get32(miniFat, at));
    }
}

std::string_view CompoundFile::sector(std::uint32_t number, bool whole) const {
    const std::size_t size = std::size_t{1} << sectorShift_;
    // Sector 0 follows the header, which takes up one sector's room: with 512-byte sectors, sector
    // 0 is at byte 512 and sector 3 at 2048. The sum is done in 64 bits so that a large number
    // cannot wrap round to a valid offset.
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

// Returns the numbers in chain order, for whichever table is passed. Each sector may appear once,
// so the result is never longer than the table. A start of kEndOfChain gives an empty chain.
std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start,
                                               const std::vector<std::uint32_t>& fat,
                                               const char* what) const {
    std::vector<std::uint32_t> sectors;
    std::vector<bool> seen(fat.size());
    for (std::uint32_t at = start; at != kEndOfChain;) {
        // Also catches the special marks: a chain that runs into a free or FAT-owned sector
        // carries a value far beyond the table's size.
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

// A size of 0 means the length is not known, and the whole chain is returned in full sectors, as
// for the directory and the mini FAT. Any other size trims the result to exactly that many bytes.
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
        // Fills up a last sector cut short by the file's end, so that each sector adds a full
        // sector's length and the size check below counts whole sectors.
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

// Compares names exactly, case included, and does not follow child links, which is what keeps
// streams of inner storages out. Returns nothing when no stream matches.
std::optional<std::uint32_t> CompoundFile::find(std::u16string_view name) const {
    // The root's children are a tree of siblings: walked with the entries met bounded.
    std::vector<std::uint32_t> pending = {entries_[0].child};
    std::vector<bool> seen(entries_.size());
    while (!pending.empty()) {
        const std::uint32_t at = pending.back();
        pending.pop_back();
        // Absent siblings are kNone, which is past any entry, so they are dropped here with
        // damaged links. The seen marks end the walk if the links form a loop.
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

// An entry that is not a stream gives an empty string; an index past the entries throws
// std::out_of_range.
std::string CompoundFile::read(std::uint32_t index) const {
    const Entry& entry = entries_.at(index);
    if (entry.type != 2) {
        return {};
    }
    // The size alone decides where a stream lives: 4096 bytes or more in ordinary sectors, fewer
    // in the mini stream. rebuilt must use the same cutoff, or its streams would be looked up in
    // the wrong table.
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
        // Stops copying once enough bytes are there: a stream of 100 bytes takes two mini sectors,
        // 128 bytes, and is trimmed to 100 below.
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
    std::vector<std::pair<std::uint32_t, std::string>> replaced) const {
    // Every stream's bytes, the replaced ones new (taken, not copied). A large stream kept is
    // not read: its sectors, checked here, are copied straight into the file written.
    std::vector<std::string> streams(entries_.size());
    std::vector<bool> isReplaced(entries_.size());
    for (auto& [index, with] : replaced) {
        // at() refuses an unknown entry before isReplaced is touched. If an entry is listed twice,
        // the last one wins.
        streams.at(index) = std::move(with);
        isReplaced[index] = true;
    }
    std::vector<std::vector<std::uint32_t>> keptSectors(entries_.size());
    std::vector<std::uint64_t> sizes(entries_.size());
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (!isReplaced[i] && entry.type == 2 && entry.size >= miniCutoff_) {
            if (entry.size > bytes_.size()) {
                malformed("a stream is longer than the file");
            }
            keptSectors[i] = chain(entry.start, fat_, "sectors");
            // Reads nothing useful, but throws for a sector outside the file now, before any
            // output is built.
            for (const std::uint32_t number : keptSectors[i]) {
                (void)sector(number, false);
            }
            if (entry.size > keptSectors[i].size() << sectorShift_) {
                malformed("a stream of " + std::to_string(entry.size) +
                          " bytes is longer than its " + std::to_string(keptSectors[i].size()) +
                          " sectors");
            }
            sizes[i] = entry.size;
            continue;
        }
        if (!isReplaced[i]) {
            streams[i] = read(i);
        }
        sizes[i] = streams[i].size();
    }
    const std::size_t sectorSize = std::size_t{1} << sectorShift_;
    const auto sectorsOf = [&](std::size_t size) { return (size + sectorSize - 1) / sectorSize; };

    // The small streams packed into the mini stream, each from a mini sector of its own.
    std::string mini;
    std::vector<std::uint32_t> miniFat;
    // Streams left without sectors, the empty ones, keep kEndOfChain as their start.
    std::vector<std::uint32_t> starts(entries_.size(), kEndOfChain);
    for (std::uint32_t i = 1; i < entries_.size(); ++i) {
        // Placement goes by the new size, so a stream replaced by a longer one can move from the
        // mini stream to ordinary sectors, or the other way.
        if (entries_[i].type != 2 || sizes[i] == 0 || sizes[i] >= miniCutoff_) {
            continue;
        }
        const std::size_t count = (streams[i].size() + kMiniSector - 1) / kMiniSector;
        starts[i] = static_cast<std::uint32_t>(miniFat.size());
        for (std::size_t k = 0; k < count; ++k) {
            // The entry being added has index miniFat.size(), so its successor is that plus one. A
            // 100-byte stream placed first gives the entries 1, kEndOfChain.
            miniFat.push_back(k + 1 < count ? static_cast<std::uint32_t>(miniFat.size() + 1)
                                            : kEndOfChain);
        }
        mini += streams[i];
        mini.resize(miniFat.size() * kMiniSector, '\0');
    }

    // The layout: the large streams, the mini stream, the mini FAT, the directory, then the
    // FAT and the DIFAT, whose own sizes depend on the sectors they list.
    // Laid out first, by size; written after, once, into a file of the size that makes.
    std::vector<std::uint32_t> fat;
    std::vector<std::uint32_t> largeOrder;  // the large streams, as they are placed
    // Reserves consecutive sectors and returns the first. A sector's number is its index in fat,
    // so the calls must come in the order the parts are written. With 512-byte sectors, 5000 bytes
    // placed first take 10 sectors: entries 1 to 9, then kEndOfChain.
    const auto place = [&](std::uint64_t size) -> std::uint32_t {
        if (size == 0) {
            return kEndOfChain;
        }
        const std::size_t count = sectorsOf(size);
        const auto first = static_cast<std::uint32_t>(fat.size());
        for (std::size_t k = 0; k < count; ++k) {
            fat.push_back(k + 1 < count ? static_cast<std::uint32_t>(fat.size() + 1) : kEndOfChain);
        }
        return first;
    };
    for (std::uint32_t i = 1; i < entries_.size(); ++i) {
        if (entries_[i].type == 2 && sizes[i] >= miniCutoff_) {
            starts[i] = place(sizes[i]);
            largeOrder.push_back(i);
        }
    }
    starts[0] = place(mini.size());
    std::string miniFatBytes(miniFat.size() * 4, '\0');
    for (std::size_t k = 0; k < miniFat.size(); ++k) {
        put32(miniFatBytes, 4 * k, miniFat[k]);
    }
    const std::uint32_t miniFatStart = place(miniFatBytes.size());
    std::string directory;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        std::string raw = rawEntries_[i];
        // Only start and size change, and only for streams and the root; the other bytes go back
        // as read. The root gets the size of the new mini stream.
        if (entries_[i].type == 2 || entries_[i].type == 5) {
            const std::uint64_t size = i == 0 ? mini.size() : sizes[i];
            put32(raw, 116, starts[i]);
            put32(raw, 120, static_cast<std::uint32_t>(size));
            put32(raw, 124, static_cast<std::uint32_t>(size >> 32));
        }
        directory += raw;
    }
    directory.resize(sectorsOf(directory.size()) * sectorSize, '\0');
    const std::uint32_t directoryStart = place(directory.size());
    const std::size_t placed = fat.size();

    const std::size_t perFat = sectorSize / 4;
    const std::size_t perDifat = perFat - 1;
    std::size_t fatCount = 0;
    std::size_t difatCount = 0;
    // The FAT must also describe its own sectors and the DIFAT's, so the counts are recomputed
    // until they settle. With 128 placed sectors of 512 bytes, one FAT sector makes 129, which
    // needs two; two make 130, which two still cover.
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
    // Marks the unused tail of the last FAT sector as free, and makes the table fill whole
    // sectors, so it needs no padding when written.
    fat.resize(fatCount * perFat, kFree);
    std::string fatBytes(fat.size() * 4, '\0');
    for (std::size_t k = 0; k < fat.size(); ++k) {
        put32(fatBytes, 4 * k, fat[k]);
    }
    // Filled with 0xFF bytes so that slots left unused read as kFree.
    std::string difatBytes(difatCount * sectorSize, '\xFF');
    for (std::size_t k = kHeaderDifat; k < fatCount; ++k) {
        const std::size_t at = k - kHeaderDifat;
        // With 512-byte sectors, FAT sector 109 goes to slot 0 of the first DIFAT sector, and FAT
        // sector 236 to slot 0 of the second, since each holds 127.
        put32(difatBytes, (at / perDifat) * sectorSize + (at % perDifat) * 4,
              fatStart + static_cast<std::uint32_t>(k));
    }
    for (std::size_t d = 0; d < difatCount; ++d) {
        put32(difatBytes, d * sectorSize + perDifat * 4,
              d + 1 < difatCount ? difatStart + static_cast<std::uint32_t>(d + 1) : kEndOfChain);
    }

    std::string out = header_;
    // The directory's sector count is written only for 4096-byte sectors; the format requires 0
    // here with 512-byte ones.
    put32(out, 40,
          sectorShift_ == 12 ? static_cast<std::uint32_t>(sectorsOf(directory.size())) : 0);
    put32(out, 44, static_cast<std::uint32_t>(fatCount));
    put32(out, 48, directoryStart);
    put32(out, 60, miniFatStart);
    put32(out, 64, static_cast<std::uint32_t>(sectorsOf(miniFatBytes.size())));
    put32(out, 68, difatCount > 0 ? difatStart : kEndOfChain);
    put32(out, 72, static_cast<std::uint32_t>(difatCount));
    for (std::size_t k = 0; k < kHeaderDifat; ++k) {
        put32(out, 76 + 4 * k, k < fatCount ? fatStart + static_cast<std::uint32_t>(k) : kFree);
    }
    out.reserve(sectorSize + placed * sectorSize + fatBytes.size() + difatBytes.size());
    out.resize(sectorSize, '\0');  // a 4096-byte sector's header is padded to it
    // Each placed part from a sector of its own, in the order placed.
    const auto padded = [&]() { out.resize(sectorsOf(out.size()) * sectorSize, '\0'); };
    for (const std::uint32_t i : largeOrder) {
        // A kept large stream has at least one sector, having passed the size check above, so an
        // empty list means the stream was replaced and its bytes are in streams.
        if (keptSectors[i].empty()) {
            out += streams[i];
            // Frees the copied stream at once, so that large replacements are not held twice until
            // the end.
            streams[i] = std::string();
        } else {
            std::uint64_t left = sizes[i];
            for (const std::uint32_t number : keptSectors[i]) {
                if (left == 0) {
                    break;
                }
                const std::string_view s = sector(number, false);
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, sectorSize));
                out.append(s.substr(0, std::min(take, s.size())));
                // Zeros stand in for what a cut-short last sector lacks, as in readChain, so the
                // stream keeps its stated size.
                out.append(take - std::min(take, s.size()), '\0');
                left -= take;
            }
        }
        padded();
    }
    // The same order as the place calls above. An empty part adds no bytes and no padding,
    // matching the sectors it was not given.
    for (const std::string* part : {&mini, &miniFatBytes, &directory}) {
        out += *part;
        padded();
    }
    out += fatBytes;
    out += difatBytes;
    return out;
}

}  // namespace telvaris
