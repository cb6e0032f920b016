// Fills a throwaway panel database with a large sample panel.
#include "panel_fill.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "report_sample.h"

namespace tvo::bench {
namespace {

// Turns sample rows into SQL text and loads them into the panel's database in batches. fillPanel
// walks the row indexes, appendRow adds each row to one of the batch's two INSERT statements, and
// one query call sends both. The configuration rows follow once, after the last batch.
constexpr std::size_t kRowsPerInsert = 2000;

// One row of a multi-row INSERT; the sample texts hold no quote.
void appendRow(std::string& statement, bool first, std::initializer_list<std::string_view> values) {
  statement.append(first ? "(" : ",(");
  for (std::string_view value : values) {
    // A finished value ends in a quote, so a bracket at the end means the row has no value yet and
    // needs no comma.
    if (statement.back() != '(') statement.push_back(',');
    statement.append("'").append(value).append("'");
  }
  statement.push_back(')');
}

}  // namespace

void fillPanel(const test::MariaDb& panel, std::size_t rows) {
  for (std::size_t first = 0; first < rows; first += kRowsPerInsert) {
    std::string domains = "INSERT INTO domain (created_at, domain_name, php_version, application) VALUES ";
    std::string users = "INSERT INTO user (created_at, user_name, first_name, last_name, email) VALUES ";
    // With 4500 rows the batches start at 0, 2000 and 4000, and the last stops at 4500.
    for (std::size_t i = first; i < std::min(rows, first + kRowsPerInsert); ++i) {
      const report::Domain d = sampleDomain(i);
      appendRow(domains, i == first, {d.CreatedAt, d.DomainName, d.PhpVersion, d.Application});
      const report::User u = sampleUser(i);
      appendRow(users, i == first, {u.CreatedAt, u.UserName, u.FirstName, u.LastName, u.Email});
    }
    // The character set is named first because the sample names hold UTF-8 bytes outside ASCII.
    panel.query("SET NAMES utf8mb4;" + domains + ";" + users);
  }
  panel.query(
      "INSERT INTO config (name, value) VALUES ('server_uid', '3f2504e0-4f89-11d3-9a0c-0305e82c3301'), "
      "('cloud', 'hetzner'), ('version', '2.4.1'), ('edition', 'business')");
}

}  // namespace tvo::bench
