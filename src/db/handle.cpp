#include "db/handle.h"

#include <errmsg.h>
#include <mysql.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace tvo::db {

core::Error errorOf(st_mysql* connection) {
  unsigned number = mysql_errno(connection);
  const char* message = mysql_error(connection);
  bool fromClient = (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) ||
                    (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR);
  if (number == 0 || fromClient) {
    return core::Error{*message != '\0' ? message : "database client failure without description"};
  }
  int length = std::snprintf(nullptr, 0, "Error %u: %s", number, message);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "Error %u: %s", number, message);
  return core::Error{std::move(text)};
}

QueryResult::QueryResult(st_mysql* connection, st_mysql_res* result) noexcept
    : connection_(connection), result_(result), columns_(result ? mysql_num_fields(result) : 0) {}

QueryResult::QueryResult(QueryResult&& other) noexcept
    : connection_(other.connection_),
      result_(std::exchange(other.result_, nullptr)),
      row_(std::exchange(other.row_, nullptr)),
      lengths_(std::exchange(other.lengths_, nullptr)),
      columns_(std::exchange(other.columns_, 0)) {}

QueryResult& QueryResult::operator=(QueryResult&& other) noexcept {
  if (this != &other) {
    if (result_ != nullptr) mysql_free_result(result_);
    connection_ = other.connection_;
    result_ = std::exchange(other.result_, nullptr);
    row_ = std::exchange(other.row_, nullptr);
    lengths_ = std::exchange(other.lengths_, nullptr);
    columns_ = std::exchange(other.columns_, 0);
  }
  return *this;
}

// Freeing an unfinished streamed result drains its remaining rows, bounded by the read time-out.
QueryResult::~QueryResult() {
  if (result_ != nullptr) mysql_free_result(result_);
}

core::Result<bool> QueryResult::next() {
  if (result_ == nullptr) return false;
  row_ = mysql_fetch_row(result_);
  if (row_ != nullptr) {
    lengths_ = mysql_fetch_lengths(result_);
    return true;
  }
  lengths_ = nullptr;
  if (mysql_errno(connection_) != 0) return errorOf(connection_);
  return false;
}

std::string_view QueryResult::columnName(std::size_t index) const {
  if (index >= columns_) throw std::out_of_range("no result column " + std::to_string(index));
  const MYSQL_FIELD* field = mysql_fetch_field_direct(result_, static_cast<unsigned>(index));
  return {field->name, field->name_length};
}

std::optional<std::string_view> QueryResult::column(std::size_t index) const {
  if (row_ == nullptr) throw std::logic_error("no current row");
  if (index >= columns_) throw std::out_of_range("no result column " + std::to_string(index));
  if (row_[index] == nullptr) return std::nullopt;
  return std::string_view(row_[index], lengths_[index]);
}

Handle::Handle(Handle&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (connection_ != nullptr) mysql_close(connection_);
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}

Handle::~Handle() {
  if (connection_ != nullptr) mysql_close(connection_);
}

core::Result<QueryResult> Handle::query(std::string_view statement) {
  if (mysql_real_query(connection_, statement.data(), statement.size()) != 0) return errorOf(connection_);
  if (mysql_field_count(connection_) == 0) return QueryResult(connection_, nullptr);
  MYSQL_RES* result = mysql_use_result(connection_);
  if (result == nullptr) return errorOf(connection_);
  return QueryResult(connection_, result);
}

}  // namespace tvo::db
