#include "report/send_data.h"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "core/heap.h"
#include "core/log.h"
#include "core/random.h"
#include "report/form.h"
#include "report/gather.h"
#include "report/upload.h"

namespace tvo::report {
namespace {

constexpr std::string_view kCollectorUrl = TVO_COLLECTOR_URL;

void postReport() {
  // The JSON text dies at the end of this statement, once the body holds its encoding.
  const std::string body = formBody(core::orFatal(gatherReport()));
  core::orFatal(upload(kCollectorUrl, body));
}

}  // namespace

void sendData() {
  // Spreads the servers of a fleet over ten minutes instead of all posting at 08:08:00.
  std::this_thread::sleep_for(std::chrono::seconds(core::randomNumber(3, 600)));
  postReport();
  // The report's tens of megabytes of rows and texts are free now, but the heap would keep them
  // resident for the rest of the day.
  core::returnFreedMemory();
}

}  // namespace tvo::report
