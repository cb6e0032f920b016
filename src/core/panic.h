// The last resort for faults that nothing handles: a panic line and the call chain, then status 2, no core.
#pragma once

#include <string_view>

namespace tvo::core {

// Ends the process with status 2: "panic: <message>", a blank line and the call chain that led
// here on standard error. Never aborts, so no core is dumped.
[[noreturn]] void panic(std::string_view message);

// Makes a fault that nothing catches (in main or in any task) end the process through panic
// instead of abort.
void installFaultHandler();

// The message of the exception being handled; for use inside a catch block.
std::string_view currentFaultMessage();

}  // namespace tvo::core
