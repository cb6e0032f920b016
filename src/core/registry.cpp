// Keeps every scheduled job for the life of the process under an identifier of its own.
#include "core/registry.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

#include "core/ascii.h"

namespace tvo::core {

Result<std::unique_ptr<JobRegistry>> JobRegistry::create(std::size_t capacity, Clock& clock) {
  if (capacity > kMaxJobs) return Error{"job set size overlength"};
  return std::unique_ptr<JobRegistry>(new JobRegistry(clock));
}

ScheduledJob& JobRegistry::every() {
  std::lock_guard guard(lock_);
  if (jobs_.size() >= kMaxJobs) throw std::length_error("pending set is full");
  std::string identifier = makeJobIdentifier();
  // Two registrations within one clock tick would get the same key and one job would be lost.
  while (jobs_.contains(identifier)) identifier = makeJobIdentifier();
  auto job = std::make_unique<ScheduledJob>(identifier, clock_);
  ScheduledJob& registered = *job;
  jobs_.emplace(std::move(identifier), std::move(job));
  return registered;
}

std::size_t JobRegistry::size() {
  std::lock_guard guard(lock_);
  return jobs_.size();
}

std::string makeJobIdentifier() {
  // The process's clock, not a registry's: a simulated one that stands still would give every
  // job the same identifier.
  const std::int64_t now = systemClock().wallNanos();
  char text[40];
  int length = std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(now / kNanosPerSecond),
                             static_cast<long long>(now % kNanosPerSecond));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(text, static_cast<std::size_t>(length), digest, &digestLength, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest of a job identifier failed");
  }
  std::string identifier;
  for (unsigned int i = 0; i < digestLength; ++i) {
    identifier.push_back(kHexDigitsLower[digest[i] >> 4]);
    identifier.push_back(kHexDigitsLower[digest[i] & 0x0f]);
  }
  return identifier;
}

}  // namespace tvo::core
