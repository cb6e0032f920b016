// How a report record is described once: each field's JSON key and member, and for the records
// read from a panel table, the column that fills it. The SELECT text, the reading of rows and the
// JSON writer all follow from these tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tvo::report {

// Named, because clang-format 14 and 19 space a bare member pointer differently.
template <class Record, class Member>
using MemberPointer = Member Record::*;

// A member written to the JSON text under its key.
template <class Record, class Member>
struct Field {
  std::string_view key;
  MemberPointer<Record, Member> member;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, MemberPointer<Record, Member> member) {
  return {key, member};
}

// A text member filled by a column of the record's panel table and written under its key.
template <class Record>
struct Column {
  std::string_view name;
  std::string_view key;
  MemberPointer<Record, std::string> member;
};

// A panel table whose rows are read one record a row, the columns in select-list order.
template <class Record, std::size_t N>
struct Table {
  std::string_view name;
  std::array<Column<Record>, N> columns;
};

namespace detail {

template <class Record, std::size_t N>
constexpr std::size_t selectLength(const Table<Record, N>& table) {
  std::size_t length = std::string_view("SELECT  FROM ").size() + table.name.size() + 2 * (N - 1);
  for (const Column<Record>& column : table.columns) length += column.name.size();
  return length;
}

template <const auto& table>
inline constexpr auto kSelectText = [] {
  std::array<char, selectLength(table)> text{};
  char* out = text.data();
  const auto put = [&out](std::string_view part) { out = std::copy(part.begin(), part.end(), out); };
  put("SELECT ");
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) put(", ");
    put(table.columns[i].name);
  }
  put(" FROM ");
  put(table.name);
  return text;
}();

}  // namespace detail

// "SELECT <columns> FROM <table>", written out at compile time.
template <const auto& table>
constexpr std::string_view selectText() {
  return {detail::kSelectText<table>.data(), detail::kSelectText<table>.size()};
}

}  // namespace tvo::report
