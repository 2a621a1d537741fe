// The byte kernels of every set this processor runs, against the byte-at-a-time set, over every
// length up to a few vectors (the last part of a buffer has code, or masks, of its own) and from
// an odd start.
#include "core/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/kernel_sets.h"

namespace telvaris {
namespace {

using testing::withEachKernelSet;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint64_t>;

constexpr std::size_t kLongest = 200;  // three vectors of 64 and a part

// Random bytes, high ones and the decode scanner's triggers among them.
Bytes randomBytes(std::mt19937& random, std::size_t count) {
    const std::uint8_t common[] = {'<', '>', '?', 'a', 'Z', 0x80, 0xC0, 0xFF, 0x40, 0x7F};
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = random() % 3 == 0 ? common[random() % std::size(common)]
                              : static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// What each kernel gives for one input, as the set in use computes it.
struct Outputs {
    Bytes encoded;
    Bytes decoded;
    Words open, close, question;
    std::size_t count;
};

Outputs runKernels(const Bytes& in, std::size_t offset, const Words& raw) {
    const std::uint8_t* start = in.data() + offset;
    const std::size_t count = in.size() - offset;
    const kernels::KernelSet& set = kernels::inUse();
    Outputs out;
    out.encoded.assign(count + 1, 0xAA);  // one more: nothing is written past count
    set.encodeBytes(start, out.encoded.data(), count);
    out.decoded.assign(count + 1, 0xAA);
    set.decodeUnlessRaw(start, out.decoded.data(), count, raw.data());
    const std::size_t words = (count + 63) / 64;
    out.open.assign(words, ~std::uint64_t{0});  // every bit past count must come out clear
    out.close.assign(words, ~std::uint64_t{0});
    out.question.assign(words, ~std::uint64_t{0});
    set.markTriggers(start, count, out.open.data(), out.close.data(), out.question.data());
    out.count = set.countByte(start, count, '?') + set.countByte(start, count, 0xC0);
    return out;
}

TEST(Kernels, EverySetMatchesTheByteAtATimeSetAtEveryLength) {
    std::mt19937 random(2912);
    const std::string best = kernels::currentKernels();
    for (std::size_t length = 0; length <= kLongest; ++length) {
        const std::size_t offset = length % 3;
        const Bytes in = randomBytes(random, length + offset);
        Words raw(kLongest / 64 + 1);
        std::generate(raw.begin(), raw.end(), [&] { return random() * std::uint64_t{random()}; });
        ASSERT_TRUE(kernels::useKernels("baseline"));
        const Outputs expected = runKernels(in, offset, raw);
        withEachKernelSet([&] {
            SCOPED_TRACE("length " + std::to_string(length));
            const Outputs got = runKernels(in, offset, raw);
            EXPECT_EQ(got.encoded, expected.encoded);
            EXPECT_EQ(got.decoded, expected.decoded);
            EXPECT_EQ(got.open, expected.open);
            EXPECT_EQ(got.close, expected.close);
            EXPECT_EQ(got.question, expected.question);
            EXPECT_EQ(got.count, expected.count);
        });
    }
    EXPECT_TRUE(kernels::useKernels(best));
}

// The byte-at-a-time set runs everywhere and is listed last; the best is in use from the start.
TEST(Kernels, SetsAreListedBestFirstWithTheBaselineLast) {
    const auto names = kernels::availableKernels();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "baseline");
    EXPECT_EQ(kernels::currentKernels(), names.front());
    EXPECT_FALSE(kernels::useKernels("no-such-set"));  // a typo changes nothing
    EXPECT_EQ(kernels::currentKernels(), names.front());
}

}  // namespace
}  // namespace telvaris
