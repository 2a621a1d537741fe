// The detector's model of the languages written in Latin letters, as a module of its own: where
// its table is in the module's memory, and how many 16-bit hashes it holds.
#include "core/languages.h"

#include <emscripten.h>

#include <cstddef>
#include <cstdint>

extern "C" {

EMSCRIPTEN_KEEPALIVE const std::uint16_t* telvaris_language_model() {
    return telvaris::languageFingerprints();
}

EMSCRIPTEN_KEEPALIVE std::size_t telvaris_language_model_hashes() {
    return telvaris::languageModelHashes();
}
}
