// The report's way to the collector: the daily post, and a dry run of its connection.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "report/check_steps.h"

namespace tvo::report {

// Posts the form body to the collector over verified HTTPS, following redirects, within one
// 30-second limit for the whole exchange. Blocks the calling thread. The final response's status
// is not examined and its body is read and dropped; an error means the exchange failed before the
// final response's head arrived, and reads "Post <address>: <cause>". Nothing of the exchange
// escapes as an exception.
core::Status upload(std::string_view collectorUrl, std::string_view formBody);

// The upload's way without the report: resolves (each address tried for a connection is told),
// connects, completes the TLS handshake with the same verification, then sends one HEAD request
// with the upload's headers and no body, and follows redirects as the upload's POST would,
// within the same 30 s limit. Each hop's status line is told; any final status passes, but a
// redirect that would turn the POST into a GET without body fails, since the report would not
// arrive. The TLS close afterwards is given at most a second. No line begins with "Post":
// nothing is posted. Returns how many HEAD requests were sent.
int checkCollector(std::string_view collectorUrl, CheckSteps& steps);

}  // namespace tvo::report
