// Statements on the panel database and what they give back.
#include "db/handle.h"

#include <errmsg.h>
#include <mysql.h>

#include <stdexcept>
#include <string>

#include "core/format.h"

namespace tvo::db {

core::Error errorOf(st_mysql* connection) {
  unsigned number = mysql_errno(connection);
  const char* message = mysql_error(connection);
  // The client numbers its own failures in these two ranges: 2013, a lost connection, gives the
  // bare message, while the server's 1045 gives "Error 1045: ...".
  bool fromClient =
      (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) || (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR);
  if (number == 0 || fromClient) {
    return core::Error{*message != '\0' ? message : "database client failure without description"};
  }
  return core::Error{core::formatText("Error %u: %s", number, message)};
}

// Freeing an unfinished streamed result drains its remaining rows, bounded by the read time-out.
void FreeResult::operator()(st_mysql_res* result) const noexcept { mysql_free_result(result); }

void CloseConnection::operator()(st_mysql* connection) const noexcept { mysql_close(connection); }

// Takes ownership of result but only borrows connection; a null result means zero columns, so
// every columnName index throws.
QueryResult::QueryResult(st_mysql* connection, st_mysql_res* result) noexcept
    : connection_(connection), result_(result), columns_(result ? mysql_num_fields(result) : 0) {}

core::Result<bool> QueryResult::next() {
  if (result_ == nullptr) return false;
  row_ = mysql_fetch_row(result_.get());
  if (row_ != nullptr) {
    lengths_ = mysql_fetch_lengths(result_.get());
    return true;
  }
  lengths_ = nullptr;
  // A null row means either the end or a failed fetch; only the connection's error number tells
  // them apart.
  if (mysql_errno(connection_) != 0) return errorOf(connection_);
  return false;
}

std::string_view QueryResult::columnName(std::size_t index) const {
  if (index >= columns_) throw std::out_of_range("no result column " + std::to_string(index));
  const MYSQL_FIELD* field = mysql_fetch_field_direct(result_.get(), static_cast<unsigned>(index));
  return {field->name, field->name_length};
}

std::optional<std::string_view> QueryResult::column(std::size_t index) const {
  if (row_ == nullptr) throw std::logic_error("no current row");
  if (index >= columns_) throw std::out_of_range("no result column " + std::to_string(index));
  if (row_[index] == nullptr) return std::nullopt;
  // The length comes from the library, so zero bytes inside a value survive; the view points into
  // the current row's buffer and must not be used after the following next().
  return std::string_view(row_[index], lengths_[index]);
}

core::Result<QueryResult> Handle::query(std::string_view statement) {
  st_mysql* connection = connection_.get();
  if (mysql_real_query(connection, statement.data(), statement.size()) != 0) return errorOf(connection);
  // No columns means the statement produced no result set, so a null result below is a real
  // failure.
  if (mysql_field_count(connection) == 0) return QueryResult(connection, nullptr);
  // Rows stay on the connection until fetched, so this result must be read to its end or released
  // before the next query.
  MYSQL_RES* result = mysql_use_result(connection);
  if (result == nullptr) return errorOf(connection);
  return QueryResult(connection, result);
}

}  // namespace tvo::db
