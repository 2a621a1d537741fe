/*
 * Reads a zip archive held in memory and writes a new one from its entries. The ZipArchive
 * constructor finds the end record, walks the central directory and refuses an inconsistent
 * archive, so that read() and ZipWriter can use an entry's offsets without checking them again.
 * ZipWriter builds the entries and their directory records side by side, by copy() for bytes left
 * as they are and replace() for new content. finish() comes last and joins the two; an entry given
 * to neither is absent from the result.
 */
#include "formats/documents/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "formats/documents/little_endian.h"

namespace telvaris {
namespace {

// Stored with the low byte first, 0x04034b50 is the bytes 50 4b 03 04: the letters PK and the kind
// of record.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::size_t kLocalSize = 30;    // a local header without its name and extra field
constexpr std::size_t kCentralSize = 46;  // a central record without its variable fields
constexpr std::size_t kEndSize = 22;      // the end record without its comment
// Bits of an entry's flags. The second says that a data descriptor follows the data.
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kDescriptor = 0x0008;

[[noreturn]] void malformed(const std::string& what) {
    throw DocumentError("malformed zip archive: " + what);
}

// Starts from zlib's initial value and feeds each piece into the last result, which gives the same
// CRC as one call over everything. Empty input gives 0.
std::uint32_t crcOf(std::string_view bytes) {
    uLong crc = ::crc32(0, nullptr, 0);
    // zlib takes a uInt at a time.
    for (std::size_t at = 0; at < bytes.size(); at += std::numeric_limits<uInt>::max() / 2) {
        const std::size_t n =
            std::min<std::size_t>(bytes.size() - at, std::numeric_limits<uInt>::max() / 2);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(crc);
}

// Raw deflate, as zip stores it.
std::string deflateRaw(std::string_view content) {
    z_stream z{};
    // Negative window bits leave out zlib's own header and trailer, which zip does not store.
    if (::deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw DocumentError("cannot start compressing");
    }
    // deflateBound() gives room for the worst case, so one call with Z_FINISH can complete the
    // stream.
    std::string out(::deflateBound(&z, static_cast<uLong>(content.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = ::deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    ::deflateEnd(&z);
    // Checked after deflateEnd(), so that zlib's state is freed before the throw.
    if (status != Z_STREAM_END) {
        throw DocumentError("cannot compress a part");
    }
    return out;
}

}  // namespace

ZipArchive::ZipArchive(std::string_view bytes, ZipLimits limits) : bytes_(bytes), limits_(limits) {
    if (bytes.size() < kEndSize) {
        malformed("too short");
    }
    // The end record is the last signature that leaves room for its comment.
    std::size_t at = bytes.size() - kEndSize;
    // The comment's length is a 16-bit field, so the record starts at most 65535 bytes before the
    // last possible place. For 100000 bytes the search runs from 99978 down to 34443.
    const std::size_t lowest = at > 0xFFFF ? at - 0xFFFF : 0;
    while (!(get32(bytes, at) == kEndSignature &&
             at + kEndSize + get16(bytes, at + 20) <= bytes.size())) {
        // Tested before the step down, as at would wrap below 0 when lowest is 0.
        if (at == lowest) {
            malformed("no end of central directory");
        }
        --at;
    }
    endRecord_ = at;
    const std::uint16_t count = get16(bytes, at + 10);
    const std::uint32_t directorySize = get32(bytes, at + 12);
    const std::uint32_t directory = get32(bytes, at + 16);
    // A field of all ones means that the real value stands in a Zip64 record.
    if (count == 0xFFFF || directory == 0xFFFFFFFF || directorySize == 0xFFFFFFFF) {
        throw DocumentError("the zip archive uses Zip64, which is not supported");
    }
    if (get16(bytes, at + 4) != 0 || get16(bytes, at + 8) != count) {
        malformed("split over several disks");
    }
    // Added in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 and pass.
    if (std::uint64_t{directory} + directorySize > at) {
        malformed("the central directory lies outside the archive");
    }
    std::size_t record = directory;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (record + kCentralSize > at || get32(bytes, record) != kCentralSignature) {
            malformed("a broken central directory record");
        }
        ZipEntry e;
        e.flags = get16(bytes, record + 8);
        e.method = get16(bytes, record + 10);
        // The CRC and sizes come from the central record, because a local header may hold zeros
        // when a data descriptor follows.
        e.crc = get32(bytes, record + 16);
        e.compressed = get32(bytes, record + 20);
        e.size = get32(bytes, record + 24);
        const std::size_t nameLength = get16(bytes, record + 28);
        const std::size_t variable =
            nameLength + get16(bytes, record + 30) + get16(bytes, record + 32);
        e.local = get32(bytes, record + 42);
        e.central = record;
        e.centralLength = kCentralSize + variable;
        if (record + e.centralLength > at) {
            malformed("a broken central directory record");
        }
        e.name.assign(bytes.substr(record + kCentralSize, nameLength));
        if (e.compressed == 0xFFFFFFFF || e.size == 0xFFFFFFFF || e.local == 0xFFFFFFFF) {
            throw DocumentError("the zip archive uses Zip64, which is not supported");
        }
        // One encrypted entry refuses the whole archive on opening, whether or not it would be
        // read.
        if ((e.flags & kEncrypted) != 0) {
            throw DocumentError("the document is encrypted (password-protected): " + e.name);
        }
        if (e.local + kLocalSize > directory || get32(bytes, e.local) != kLocalSignature) {
            malformed("no local header for " + e.name);
        }
        // The local header's own name and extra lengths are used, as its extra field may differ
        // from the central one. A header at 0 with a 5-byte name and no extra field puts the data
        // at 35.
        e.data = e.local + kLocalSize + get16(bytes, e.local + 26) + get16(bytes, e.local + 28);
        // The first test keeps directory - e.data from wrapping in the second.
        if (e.data > directory || e.compressed > directory - e.data) {
            malformed("the data of " + e.name + " lies outside the archive");
        }
        e.end = e.data + e.compressed;
        // A descriptor is a CRC and two sizes, 12 bytes, with an optional signature of 4 before
        // them. Data ending at 135 thus gives an end of 147 or 151, and copy() takes the
        // descriptor along.
        if ((e.flags & kDescriptor) != 0) {
            const bool signature =
                e.end + 4 <= directory && get32(bytes, e.end) == kDescriptorSignature;
            e.end += signature ? 16 : 12;
            if (e.end > directory) {
                malformed("the data descriptor of " + e.name + " lies outside the archive");
            }
        }
        entries_.push_back(std::move(e));
        // Read from the stored entry, as e has been moved from.
        record += entries_.back().centralLength;
    }
    // Each name is one entry's: of two, a reader would see one and the converter write the
    // other over with it.
    std::unordered_set<std::string_view> names;
    // The set holds views of the names in entries_, which must not change while it is in use.
    for (const ZipEntry& e : entries_) {
        if (!names.insert(e.name).second) {
            malformed("two entries are named " + e.name);
        }
    }
    // Each entry's bytes are its own: entries that share data would each be copied in full, so
    // a small archive of overlapping entries could become gigabytes.
    std::vector<const ZipEntry*> byPlace;
    byPlace.reserve(entries_.size());
    for (const ZipEntry& e : entries_) {
        byPlace.push_back(&e);
    }
    std::stable_sort(byPlace.begin(), byPlace.end(),
                     [](const ZipEntry* a, const ZipEntry* b) { return a->local < b->local; });
    for (std::size_t i = 1; i < byPlace.size(); ++i) {
        // Comparing neighbours is enough: once sorted, each entry that passes ends after the one
        // before it. Starting exactly at the previous end is allowed, and so are gaps.
        if (byPlace[i]->local < byPlace[i - 1]->end) {
            malformed(byPlace[i]->name + " overlaps " + byPlace[i - 1]->name);
        }
    }
}

// Compares names exactly, case included, and gives nullptr when none matches. The pointer leads
// into entries_.
const ZipEntry* ZipArchive::find(std::string_view name) const {
    for (const ZipEntry& e : entries_) {
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

// The limits are applied to the claimed size before anything is allocated, and the expansion below
// then holds the data to that claim.
std::string ZipArchive::read(const ZipEntry& entry) {
    if (entry.size > limits_.entry) {
        throw DocumentError(entry.name + " expands to more than " +
                            std::to_string(limits_.entry >> 20) + " MiB");
    }
    // Small entries may compress as well as they like; the ratio counts only above 1 MiB. Taking
    // at least 1 for the compressed size avoids a division by zero.
    if (entry.size > (std::uint64_t{1} << 20) &&
        entry.size / std::max<std::uint64_t>(entry.compressed, 1) > limits_.ratio) {
        throw DocumentError(
            entry.name + " expands " +
            std::to_string(entry.size / std::max<std::uint64_t>(entry.compressed, 1)) +
            " times: a zip bomb?");
    }
    // Adds up over all calls, so reading an entry twice counts twice, and a read that fails later
    // has still been counted.
    expanded_ += entry.size;
    if (expanded_ > limits_.total) {
        throw DocumentError("the document's parts expand to more than " +
                            std::to_string(limits_.total >> 20) + " MiB");
    }
    const std::string_view data = bytes_.substr(entry.data, entry.compressed);
    std::string out;
    if (entry.method == 0) {
        if (entry.compressed != entry.size) {
            malformed("the sizes of " + entry.name + " differ");
        }
        out.assign(data);
    } else if (entry.method == 8) {
        // One byte more than the size it claims, to see a lie.
        out.assign(entry.size + 1, '\0');
        z_stream z{};
        if (::inflateInit2(&z, -15) != Z_OK) {
            throw DocumentError("cannot start expanding " + entry.name);
        }
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int status = ::inflate(&z, Z_FINISH);
        const std::uint64_t got = z.total_out;
        ::inflateEnd(&z);
        if (status != Z_STREAM_END || got != entry.size) {
            malformed(entry.name + " is corrupt");
        }
        out.resize(got);
    } else {
        throw DocumentError(entry.name + " is compressed by method " +
                            std::to_string(entry.method) + ", which is not supported");
    }
    // Applies to stored and deflated entries alike, over the expanded bytes.
    if (crcOf(out) != entry.crc) {
        malformed(entry.name + " fails its CRC check");
    }
    return out;
}

// Takes local header, data and any descriptor as they stand, without expanding them. The entry
// must come from the archive this writer reads from, since its offsets are applied to that
// archive's bytes.
void ZipWriter::copy(const ZipEntry& entry) {
    const std::size_t offset = out_.size();
    out_.append(from_.bytes().substr(entry.local, entry.end - entry.local));
    const std::size_t record = central_.size();
    central_.append(from_.bytes().substr(entry.central, entry.centralLength));
    // Only the entry's place has changed. An offset too large for 32 bits cannot get out, because
    // finish() refuses an output of that size.
    put32(central_, record + 42, static_cast<std::uint32_t>(offset));
    ++count_;
}

void ZipWriter::replace(const ZipEntry& entry, std::string_view content) {
    // A stored entry stays stored and any other is deflated. The string deflated has to live to
    // the end of the method, as data may point into it.
    const std::string deflated = entry.method == 0 ? std::string() : deflateRaw(content);
    const std::string_view data = entry.method == 0 ? content : std::string_view(deflated);
    // The limit itself is refused too, as 0xFFFFFFFF in these fields is the Zip64 mark.
    if (data.size() >= 0xFFFFFFFF || content.size() >= 0xFFFFFFFF || out_.size() >= 0xFFFFFFFF) {
        throw DocumentError("the converted document would need Zip64");
    }
    const std::uint32_t crc = crcOf(content);
    // The new sizes go into the local header, so the flag must be cleared or a reader would look
    // for a descriptor after the data.
    const std::uint16_t flags = static_cast<std::uint16_t>(entry.flags & ~kDescriptor);
    const std::uint16_t method = entry.method == 0 ? 0 : 8;
    const std::size_t offset = out_.size();
    // The old local header with the new sizes, and no data descriptor after the data.
    out_.append(from_.bytes().substr(entry.local, entry.data - entry.local));
    put16(out_, offset + 6, flags);
    put16(out_, offset + 8, method);
    put32(out_, offset + 14, crc);
    put32(out_, offset + 18, static_cast<std::uint32_t>(data.size()));
    put32(out_, offset + 22, static_cast<std::uint32_t>(content.size()));
    out_.append(data);
    const std::size_t record = central_.size();
    central_.append(from_.bytes().substr(entry.central, entry.centralLength));
    // The same values as in the local header, at the central record's own offsets; the two must
    // agree.
    put16(central_, record + 8, flags);
    put16(central_, record + 10, method);
    put32(central_, record + 16, crc);
    put32(central_, record + 20, static_cast<std::uint32_t>(data.size()));
    put32(central_, record + 24, static_cast<std::uint32_t>(content.size()));
    put32(central_, record + 42, static_cast<std::uint32_t>(offset));
    ++count_;
}

std::string ZipWriter::finish() {
    const std::size_t directory = out_.size();
    // Covers both the directory's offset and its size, each of which must fit below the Zip64
    // mark.
    if (directory + central_.size() >= 0xFFFFFFFF) {
        throw DocumentError("the converted document would need Zip64");
    }
    out_.append(central_);
    const std::size_t end = out_.size();
    out_.append(from_.tail());
    // The same count goes in twice, for this disk and for the whole archive. It fits 16 bits as
    // long as each entry is written at most once, since the constructor refuses a count of 0xFFFF.
    put16(out_, end + 8, static_cast<std::uint16_t>(count_));
    put16(out_, end + 10, static_cast<std::uint16_t>(count_));
    put32(out_, end + 12, static_cast<std::uint32_t>(central_.size()));
    put32(out_, end + 16, static_cast<std::uint32_t>(directory));
    // A member is not moved on return by itself, and this saves copying the whole archive. The
    // writer's output is gone afterwards, so finish() can be called only once.
    return std::move(out_);
}

}  // namespace telvaris
