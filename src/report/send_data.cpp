// The pause, the body built with the JSON text dropped early, the upload, and the heap handed back.
#include "report/send_data.h"

#include <chrono>
#include <string>
#include <thread>

#include "core/heap.h"
#include "core/random.h"
#include "report/form.h"
#include "report/gather.h"
#include "report/upload.h"

namespace tvo::report {
namespace {

// The report as the collector takes it. The JSON text is gone on return, so that it and the
// body, each tens of megabytes for a large panel, are never both held during the upload.
core::Result<std::string> reportBody() {
  TVO_TRY_ASSIGN(const std::string json, gatherReport());
  // The records the text was made from are freed but still resident, tens of megabytes of small
  // chunks; handed back first, they do not stand beside the text and the body at the peak.
  core::returnFreedMemory();
  return formBody(json);
}

core::Status postReport() {
  TVO_TRY_ASSIGN(const std::string body, reportBody());
  return upload(collectorAddress(), body);
}

}  // namespace

std::string_view collectorAddress() { return TVO_COLLECTOR_URL; }

core::Status sendData() {
  // Spreads the servers of a fleet over ten minutes instead of all posting at 08:08:00.
  std::this_thread::sleep_for(std::chrono::seconds(core::randomNumber(3, 600)));
  const core::Status sent = postReport();
  // The report's tens of megabytes of rows and texts are free now, but the heap would keep them
  // resident for the rest of the day.
  core::returnFreedMemory();
  return sent;
}

}  // namespace tvo::report
