// The kernel sets, each a file of its own in this folder that states once what the processor
// needs to run it.
#pragma once

#include <span>

#include "core/kernels.h"

namespace telvaris::kernels {

// The sets, each file's own: AVX-512 with VBMI2 (x86 only), Highway's targets this build
// compiles, best first, and the byte-at-a-time set every processor runs.
std::span<const KernelSet* const> vbmi2Kernels();
std::span<const KernelSet* const> highwayKernels();
extern const KernelSet kPortableKernels;

}  // namespace telvaris::kernels
