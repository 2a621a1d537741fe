// JSON as the converter prints it for scripts, on the command line and in the browser.
#pragma once

#include <string>

#include "core/detect.h"

namespace telvaris {

// A string as JSON writes it. Bytes that are no UTF-8 (a file name can hold any) become the
// text \xNN, so the line stays valid JSON and names them all the same.
std::string jsonString(const std::string& text);

// A detection's members, without the braces: "form": "dinamic", "encoding": null, "letters":
// 120, "score": 3.2, "evidence": "...".
std::string detectionFields(const Detection& found);

}  // namespace telvaris
