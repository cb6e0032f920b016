// Writes the daily report as JSON text, its strings escaped the way the collector expects.
#pragma once

#include <string>
#include <string_view>

#include "report/data.h"

namespace tvo::report {

// Appends text as a JSON string, quotes included, escaped the way the collector expects:
// markup and control bytes escaped, valid UTF-8 kept, each invalid byte replaced by U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

// The report's JSON text: keys in field order, no whitespace, no line end.
std::string encodeJson(const Data& data);

}  // namespace tvo::report
