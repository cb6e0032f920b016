// The daily inventory's records, each with the one table that says how it is read and written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "report/record_tables.h"

namespace tvo::report {

// Fields stand in the order of their JSON keys; text fields carry the bytes exactly as the panel
// database delivered them.

struct Server {
  std::string Uid;
  std::string Cloud;
  std::int64_t Cpu = 0;
  double Memory = 0;      // whole MiB
  std::int64_t Disk = 0;  // whole GiB
  std::string Architecture;
};

inline constexpr std::tuple kServerFields{field("uid", &Server::Uid),   field("cloud", &Server::Cloud),
                                          field("cpu", &Server::Cpu),   field("memory", &Server::Memory),
                                          field("disk", &Server::Disk), field("architecture", &Server::Architecture)};

struct Domain {
  std::string CreatedAt;
  std::string DomainName;
  std::string PhpVersion;
  std::string Application;
};

inline constexpr Table<Domain, 4> kDomainTable{"domain",
                                               {{{"created_at", "createdAt", &Domain::CreatedAt},
                                                 {"domain_name", "domainName", &Domain::DomainName},
                                                 {"php_version", "phpVersion", &Domain::PhpVersion},
                                                 {"application", "application", &Domain::Application}}}};

struct User {
  std::string CreatedAt;
  std::string UserName;
  std::string FirstName;
  std::string LastName;
  std::string Email;
};

inline constexpr Table<User, 5> kUserTable{"user",
                                           {{{"created_at", "createdAt", &User::CreatedAt},
                                             {"user_name", "userName", &User::UserName},
                                             {"first_name", "firstName", &User::FirstName},
                                             {"last_name", "lastName", &User::LastName},
                                             {"email", "email", &User::Email}}}};

struct Tarvisto {
  std::string Version;
  std::string Edition;
  std::vector<Domain> Domains;
  std::vector<User> Users;
};

inline constexpr std::tuple kTarvistoFields{field("version", &Tarvisto::Version), field("edition", &Tarvisto::Edition),
                                            field("domains", &Tarvisto::Domains), field("users", &Tarvisto::Users)};

// The members share their types' names, so the types are named qualified here.
struct Data {
  report::Server Server;
  report::Tarvisto Tarvisto;
};

inline constexpr std::tuple kDataFields{field("server", &Data::Server), field("tarvisto", &Data::Tarvisto)};

// The table of each record, for the code that handles any of them alike.
constexpr const auto& fieldsOf(const Server&) { return kServerFields; }
constexpr const auto& fieldsOf(const Domain&) { return kDomainTable.columns; }
constexpr const auto& fieldsOf(const User&) { return kUserTable.columns; }
constexpr const auto& fieldsOf(const Tarvisto&) { return kTarvistoFields; }
constexpr const auto& fieldsOf(const Data&) { return kDataFields; }

}  // namespace tvo::report
