// The health endpoint's entry point for the agent: serve port 8181, never take the jobs down with it.
#pragma once

namespace tvo::health {

// Serves the health check on port 8181 of every local address and blocks while it does. When
// the port cannot be bound, or serving fails later, it returns without a word: the jobs go on.
void listen();

}  // namespace tvo::health
