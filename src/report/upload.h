#pragma once

#include <string_view>

#include "core/result.h"

namespace tvo::report {

// Posts the form body to the collector over verified HTTPS, following redirects, within one
// 30-second limit for the whole exchange. Blocks the calling thread. The final response's status
// is not examined and its body is read and dropped; an error means the exchange failed before the
// final response's head arrived, and reads "Post <address>: <cause>".
core::Status upload(std::string_view collectorUrl, std::string_view formBody);

}  // namespace tvo::report
