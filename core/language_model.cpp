// The detector's model of the languages written in Latin letters, apart from the code that
// reads it (languages.cpp), so that the page's module can leave it out of its first load.
#include <cstdint>

#include "languages.h"

namespace telvaris {
namespace {

#include "detect_languages.inc"

}  // namespace

const std::uint16_t* languageFingerprints() {
    return &kFingerprints[0][0];
}

}  // namespace telvaris
