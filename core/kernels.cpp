// The choice of a kernel set: the best that this processor runs, made once at the start. Each set
// lives in kernels/, one file per instruction set, and states there what it needs of the
// processor; here it is checked.
#include "kernels.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "kernels/set.h"

namespace telvaris::kernels {
namespace {

#if defined(__x86_64__)
// Whether the processor has a feature, by the name a target attribute gives it; false for a
// name not listed here.
bool hasFeature(std::string_view name) {
    struct Feature {
        std::string_view name;
        bool (*has)();
    };
    // __builtin_cpu_supports takes only a literal: one row for each name a set asks for.
    static constexpr Feature kFeatures[] = {
        {"sse2", [] { return __builtin_cpu_supports("sse2") != 0; }},
        {"ssse3", [] { return __builtin_cpu_supports("ssse3") != 0; }},
        {"sse4.1", [] { return __builtin_cpu_supports("sse4.1") != 0; }},
        {"sse4.2", [] { return __builtin_cpu_supports("sse4.2") != 0; }},
        {"pclmul", [] { return __builtin_cpu_supports("pclmul") != 0; }},
        {"aes", [] { return __builtin_cpu_supports("aes") != 0; }},
        {"popcnt", [] { return __builtin_cpu_supports("popcnt") != 0; }},
        {"avx", [] { return __builtin_cpu_supports("avx") != 0; }},
        {"avx2", [] { return __builtin_cpu_supports("avx2") != 0; }},
        {"bmi", [] { return __builtin_cpu_supports("bmi") != 0; }},
        {"bmi2", [] { return __builtin_cpu_supports("bmi2") != 0; }},
        {"fma", [] { return __builtin_cpu_supports("fma") != 0; }},
#if defined(__clang__) && __clang_major__ < 15
        {"f16c", [] { return true; }},  // before AVX2 in every processor; clang 14 cannot ask
#else
        {"f16c", [] { return __builtin_cpu_supports("f16c") != 0; }},
#endif
        {"avx512f", [] { return __builtin_cpu_supports("avx512f") != 0; }},
        {"avx512vl", [] { return __builtin_cpu_supports("avx512vl") != 0; }},
        {"avx512dq", [] { return __builtin_cpu_supports("avx512dq") != 0; }},
        {"avx512bw", [] { return __builtin_cpu_supports("avx512bw") != 0; }},
        {"avx512vbmi", [] { return __builtin_cpu_supports("avx512vbmi") != 0; }},
        {"avx512vbmi2", [] { return __builtin_cpu_supports("avx512vbmi2") != 0; }},
    };
    const auto* feature = std::find_if(std::begin(kFeatures), std::end(kFeatures),
                                       [&](const Feature& f) { return f.name == name; });
    return feature != std::end(kFeatures) && feature->has();
}
#else
bool hasFeature(std::string_view) {
    return false;  // no way to ask yet: only what the build assumes runs
}
#endif

// Whether this processor runs a set: it has every feature of the set's list.
bool runs(const KernelSet& set) {
    if (set.features == nullptr) {
        return true;
    }
    for (std::string_view rest = set.features; !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        if (!hasFeature(rest.substr(0, comma))) {
            return false;
        }
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    return true;
}

struct Runnable {
    std::string name;  // the set's name in lower case, as tests and benchmarks ask for it
    const KernelSet* set;
};

// The sets this processor runs, best first: AVX-512 with VBMI2, Highway's targets, the
// portable set, which is always last.
const std::vector<Runnable>& runnable() {
    static const std::vector<Runnable> sets = [] {
#if defined(__x86_64__)
        __builtin_cpu_init();  // may run before the C library's own constructors
#endif
        std::vector<Runnable> found;
        const auto add = [&](const KernelSet* set) {
            if (runs(*set)) {
                std::string name = set->name;
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                found.push_back({std::move(name), set});
            }
        };
        for (const auto& sets : {vbmi2Kernels(), highwayKernels()}) {
            std::for_each(sets.begin(), sets.end(), add);
        }
        add(&kPortableKernels);
        return found;
    }();
    return sets;
}

const KernelSet* current = runnable().front().set;  // the best; tests may pick another

}  // namespace

std::vector<std::string> availableKernels() {
    std::vector<std::string> names;
    for (const Runnable& set : runnable()) {
        names.push_back(set.name);
    }
    return names;
}

std::string currentKernels() {
    for (const Runnable& set : runnable()) {
        if (set.set == current) {
            return set.name;
        }
    }
    return {};
}

bool useKernels(const std::string& name) {
    for (const Runnable& set : runnable()) {
        if (set.name == name) {
            current = set.set;
            return true;
        }
    }
    return false;
}

const KernelSet& inUse() {
    return *current;
}

}  // namespace telvaris::kernels
