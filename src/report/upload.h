// The report's way to the collector: the daily post, and a dry run of its connection.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tvo::report {

// Posts the form body to the collector over verified HTTPS, following redirects, within one
// 30-second limit for the whole exchange. Blocks the calling thread. The final response's status
// is not examined and its body is read and dropped; an error means the exchange failed before the
// final response's head arrived, and reads "Post <address>: <cause>". Nothing of the exchange
// escapes as an exception.
core::Status upload(std::string_view collectorUrl, std::string_view formBody);

// Receives one line describing a step that passed.
using StepReport = std::function<void(const std::string& line)>;

// The first request's way as upload() takes it: resolves, connects and completes the TLS
// handshake with the same verification and the same limit, then closes without sending a
// request. An error has upload()'s text.
core::Status checkCollector(std::string_view collectorUrl, const StepReport& step);

}  // namespace tvo::report
