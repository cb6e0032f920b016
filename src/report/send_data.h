#pragma once

namespace tvo::report {

// The daily job: a random pause of 3 to 599 s, then the report is gathered and posted to the
// collector compiled in for the deployment. Any error ends the process through logFatal.
void sendData();

}  // namespace tvo::report
