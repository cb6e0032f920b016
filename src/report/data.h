#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvo::report {

// The daily inventory. Fields stand in the order of their JSON keys; text fields carry the
// bytes exactly as the panel database delivered them.

struct Server {
  std::string Uid;
  std::string Cloud;
  std::int64_t Cpu = 0;
  double Memory = 0;  // whole MiB
  std::int64_t Disk = 0;  // whole GiB
  std::string Architecture;
};

struct Domain {
  std::string CreatedAt;
  std::string DomainName;
  std::string PhpVersion;
  std::string Application;
};

struct User {
  std::string CreatedAt;
  std::string UserName;
  std::string FirstName;
  std::string LastName;
  std::string Email;
};

struct Tarvisto {
  std::string Version;
  std::string Edition;
  std::vector<Domain> Domains;
  std::vector<User> Users;
};

// The members share their types' names, so the types are named qualified here.
struct Data {
  report::Server Server;
  report::Tarvisto Tarvisto;
};

}  // namespace tvo::report
