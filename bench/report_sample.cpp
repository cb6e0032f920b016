// Made-up panel rows for the report benchmarks: sizes like a real panel's, some names outside ASCII.
#include "report_sample.h"

#include <string>

namespace tvo::bench {
namespace {

// Makes sample rows from nothing but their index, so a given index yields the same row on every
// call. createdAt supplies the timestamp for sites and users alike. samplePanel collects rows from
// index 0 upwards into one report, next to fixed server and version values.
std::string createdAt(std::size_t index) {
  char text[20];
  // The day stops at 28, so the date exists in every month; index 61 gives 2015-02-06 13:01:01.
  std::snprintf(text, sizeof text, "20%02zu-%02zu-%02zu %02zu:%02zu:%02zu", 10 + index % 14, 1 + index % 12,
                1 + index % 28, index % 24, index % 60, (index / 60) % 60);
  return text;
}

}  // namespace

report::Domain sampleDomain(std::size_t index) {
  const std::string number = std::to_string(index);
  static const char* const kApplications[] = {"wordpress", "joomla", "", "nextcloud"};
  // Index 6 gets PHP 8.1 (6 % 3 is 0) and the empty application (6 % 4 is 2).
  return {createdAt(index), "site" + number + ".example.com", index % 3 == 0 ? "8.1" : "7.4", kApplications[index % 4]};
}

report::User sampleUser(std::size_t index) {
  const std::string number = std::to_string(index);
  return {createdAt(index), "user" + number, index % 10 == 0 ? "Ren\xc3\xa9" : "Anna", "M\xc3\xbcller-" + number,
          "user" + number + "@mail.example.com"};
}

report::Data samplePanel(std::size_t sites, std::size_t users) {
  report::Data data;
  data.Server = {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "hetzner", 2, 3935.0, 24, "amd64"};
  data.Tarvisto.Version = "2.4.1";
  data.Tarvisto.Edition = "business";
  data.Tarvisto.Domains.reserve(sites);
  for (std::size_t i = 0; i < sites; ++i) data.Tarvisto.Domains.push_back(sampleDomain(i));
  data.Tarvisto.Users.reserve(users);
  for (std::size_t i = 0; i < users; ++i) data.Tarvisto.Users.push_back(sampleUser(i));
  return data;
}

}  // namespace tvo::bench
