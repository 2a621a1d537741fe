// One instruction set's kernels, as the functions of kernels.h reach them: each set is a file of
// its own in this folder, and states once what the processor needs to run it.
#pragma once

#include <span>

#include "core/kernels.h"

namespace telvaris::kernels {

// The kernels of one instruction set. A new kernel is one member here, written in each set.
struct KernelSet {
    const char* name;      // as Highway names its target, or the set's own name
    const char* features;  // the processor features it runs with, as the compiler names them
                           // for its target attribute ("sse2,ssse3"); nullptr: every processor
                           // this build runs on
    decltype(&kernels::encodeBytes) encodeBytes;
    decltype(&kernels::decodeUnlessRaw) decodeUnlessRaw;
    decltype(&kernels::markTriggers) markTriggers;
    decltype(&kernels::expandLetters) expandLetters;
    bool expandsLetters;  // whether expandLetters converts anything (else it returns 0)
    decltype(&kernels::shrinkLetters) shrinkLetters;
    bool shrinksLetters;  // whether shrinkLetters converts anything (else it returns from)
    decltype(&kernels::countByte) countByte;
};

// The sets, each file's own: AVX-512 with VBMI2 (x86 only), Highway's targets this build
// compiles, best first, and the byte-at-a-time set every processor runs.
std::span<const KernelSet* const> vbmi2Kernels();
std::span<const KernelSet* const> highwayKernels();
extern const KernelSet kPortableKernels;

}  // namespace telvaris::kernels
