// Runs a check once with each instruction set the kernels have on this processor.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/kernels.h"

namespace telvaris::testing {

// Runs check once with each instruction set this processor has for the kernels, so that every
// one of them is tested, then goes back to the best.
template <typename Check>
void withEachKernelSet(Check check) {
    const std::string best = kernels::currentKernels();
    for (const std::string& name : kernels::availableKernels()) {
        SCOPED_TRACE("kernels " + name);
        ASSERT_TRUE(kernels::useKernels(name));
        check();
    }
    EXPECT_TRUE(kernels::useKernels(best));
}

}  // namespace telvaris::testing
