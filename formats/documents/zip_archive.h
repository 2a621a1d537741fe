// The zip container of office documents, read from and written to memory: entries found through
// the central directory, inflated within limits, and a new archive in which every entry that is
// not rewritten keeps its bytes exactly (its local header, its compressed data, its central
// record), only moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvaris {

// A document that cannot be read or written as it is: malformed, encrypted, too large.
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A well-formed document of a kind the reader does not convert (an old Word document of Word 6
// or 95, a fast-saved one), which another program may: kind says which ("a Word 6 or Word 95
// document"), what() says so and what to do.
class DocumentNotConverted : public DocumentError {
public:
    DocumentNotConverted(std::string kind, const std::string& advice)
        : DocumentError(kind + ", which is not converted here: " + advice),
          kind_(std::move(kind)) {}
    const std::string& kind() const { return kind_; }

private:
    std::string kind_;
};

// What an archive may expand to before it is taken for a zip bomb.
struct ZipLimits {
    std::uint64_t entry = std::uint64_t{256} << 20;  // bytes one entry may expand to
    std::uint64_t total = std::uint64_t{1} << 30;    // bytes all entries read may expand to
    std::uint64_t ratio = 1000;                      // expanded : compressed, beyond 1 MiB
};

struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;        // bit 0: encrypted; bit 3: sizes in a data descriptor
    std::uint16_t method = 0;       // 0 stored, 8 deflated
    std::uint32_t crc = 0;          // of the expanded bytes
    std::uint64_t compressed = 0;   // the data's bytes in the archive
    std::uint64_t size = 0;         // the expanded bytes
    std::size_t local = 0;          // where its local header starts
    std::size_t data = 0;           // where its compressed data starts
    std::size_t end = 0;            // where its record ends (after any data descriptor)
    std::size_t central = 0;        // where its central directory record starts
    std::size_t centralLength = 0;  // that record's bytes
};

class ZipArchive {
public:
    // Reads the central directory of bytes, which must outlive the archive. Throws
    // DocumentError when it is no zip, is malformed, uses Zip64 or is encrypted.
    explicit ZipArchive(std::string_view bytes, ZipLimits limits = {});

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The entry of that name, or null.
    const ZipEntry* find(std::string_view name) const;
    // The entry's expanded bytes, checked against its size and CRC. Throws DocumentError past
    // the limits, on a method other than stored or deflated, or on corrupt data.
    std::string read(const ZipEntry& entry);

    std::string_view bytes() const { return bytes_; }
    // The archive comment's bytes and the end record, as they stand.
    std::string_view tail() const { return bytes_.substr(endRecord_); }

private:
    std::string_view bytes_;
    ZipLimits limits_;
    std::uint64_t expanded_ = 0;  // bytes read so far, for the total limit
    std::size_t endRecord_ = 0;   // where the end of central directory record starts
    std::vector<ZipEntry> entries_;
};

// A new archive made of the entries of an old one, in their order: each copied as it is or
// given new content.
class ZipWriter {
public:
    explicit ZipWriter(const ZipArchive& from) : from_(from) {}

    // Copies the entry's local header, data and data descriptor, byte for byte.
    void copy(const ZipEntry& entry);
    // Writes the entry with new content, compressed as it was (stored stays stored).
    void replace(const ZipEntry& entry, std::string_view content);
    // The archive: the entries, their central records, the old end record updated.
    std::string finish();

private:
    const ZipArchive& from_;
    std::string out_;
    std::string central_;  // the central records so far
    std::size_t count_ = 0;
};

}  // namespace telvaris
