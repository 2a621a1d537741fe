// Zip archives of stored entries made in memory, for the document tests and fuzzer; an entry
// may claim flags and a size it does not have.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace telvaris::testing {

inline std::string le(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}

struct ZipPart {
    std::string name;
    std::string content;
    std::uint16_t flags = 0;
    std::uint32_t claimedSize = 0;  // 0: the content's size
};

inline std::string zipOf(const std::vector<ZipPart>& parts) {
    std::string out;
    std::string central;
    for (const ZipPart& p : parts) {
        const auto crc =
            static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(p.content.data()),
                                               static_cast<uInt>(p.content.size())));
        const std::uint32_t size = p.claimedSize != 0 ? p.claimedSize : p.content.size();
        const std::string common = le(20, 2) + le(p.flags, 2) + le(0, 2) + le(0, 4) + le(crc, 4) +
                                   le(p.content.size(), 4) + le(size, 4) + le(p.name.size(), 2) +
                                   le(0, 2);
        central += le(0x02014b50, 4) + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) +
                   le(0, 4) + le(out.size(), 4) + p.name;
        out += le(0x04034b50, 4) + common + p.name + p.content;
    }
    return out + central + le(0x06054b50, 4) + le(0, 4) + le(parts.size(), 2) +
           le(parts.size(), 2) + le(central.size(), 4) + le(out.size(), 4) + le(0, 2);
}

}  // namespace telvaris::testing
