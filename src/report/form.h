// The upload's form body: the report's JSON text, form-encoded behind "payload=".
#pragma once

#include <string>
#include <string_view>

namespace tvo::report {

// The upload's form body: "payload=" and the JSON text in form encoding (letters, digits and
// "-_.~" kept, space as "+", every other byte as %XX in upper case).
std::string formBody(std::string_view json);

}  // namespace tvo::report
