#include "core/log.h"

int main() {
  tvo::core::logInfo("placeholder");
  return 0;
}
