// The panel database's connection and the results of its statements, each owned by one object.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.h"

struct st_mysql;
struct st_mysql_res;

namespace tvo::db {

// The client library's release calls, for the owners below; a moved-from owner holds nothing.
struct CloseConnection {
  void operator()(st_mysql* connection) const noexcept;
};
struct FreeResult {
  void operator()(st_mysql_res* result) const noexcept;
};

// What a statement gave back. For a SELECT the rows stream from the server as next() asks for
// them; an INSERT has no rows. It borrows its handle's connection, so it must be released
// before the handle: declare it after the handle.
class QueryResult {
 public:
  // Moves to the next row: false at the end, an Error when fetching fails (a lost connection
  // is not the end of the rows).
  core::Result<bool> next();

  // Read by the tests only; the report knows its statements' columns.
  std::size_t columnCount() const noexcept { return columns_; }
  std::string_view columnName(std::size_t index) const;
  // A column of the current row as the server sent it; nothing for NULL.
  std::optional<std::string_view> column(std::size_t index) const;

 private:
  friend class Handle;
  QueryResult(st_mysql* connection, st_mysql_res* result) noexcept;

  st_mysql* connection_;
  std::unique_ptr<st_mysql_res, FreeResult> result_;
  char** row_ = nullptr;
  unsigned long* lengths_ = nullptr;
  std::size_t columns_ = 0;
};

// One connection to the panel database, owned by one job run and closed when it goes away.
class Handle {
 public:
  // Runs one complete statement, INSERT and SELECT alike.
  core::Result<QueryResult> query(std::string_view statement);

 private:
  friend core::Result<Handle> newDB();  // connect.h: the one maker of a handle
  explicit Handle(st_mysql* connection) noexcept : connection_(connection) {}

  std::unique_ptr<st_mysql, CloseConnection> connection_;
};

// The text of the client's last failure: "Error <number>: <message>" for what the server
// reported, the client's own description for failures below the server.
core::Error errorOf(st_mysql* connection);

}  // namespace tvo::db
