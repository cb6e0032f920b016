// The report's JSON text byte for byte, an empty panel's form body too: record order, SELECT texts, escaping.
#include "report/json.h"

#include <gtest/gtest.h>

#include <string>

#include "report/data.h"
#include "report/form.h"
#include "report/record_tables.h"

namespace tvo::report {
namespace {

// A run that found no sites, no users and no configuration rows on a host with 2 CPUs,
// 3935 MiB of memory and 24 GiB of disk.
constexpr std::string_view kEmptyPanelJson =
    R"({"server":{"uid":"","cloud":"","cpu":2,"memory":3935,"disk":24,"architecture":"amd64"},)"
    R"("tarvisto":{"version":"","edition":"","domains":[],"users":[]}})";

constexpr std::string_view kEmptyPanelBody =
    "payload=%7B%22server%22%3A%7B%22uid%22%3A%22%22%2C%22cloud%22%3A%22%22%2C%22cpu%22%3A2%2C"
    "%22memory%22%3A3935%2C%22disk%22%3A24%2C%22architecture%22%3A%22amd64%22%7D%2C%22tarvisto"
    "%22%3A%7B%22version%22%3A%22%22%2C%22edition%22%3A%22%22%2C%22domains%22%3A%5B%5D%2C%22use"
    "rs%22%3A%5B%5D%7D%7D";

Data emptyPanel() {
  Data data;
  data.Server.Cpu = 2;
  data.Server.Memory = 3935.0;
  data.Server.Disk = 24;
  data.Server.Architecture = "amd64";
  return data;
}

TEST(ReportText, EmptyPanelGivesTheExactJsonAndBody) {
  const std::string json = encodeJson(emptyPanel());
  EXPECT_EQ(json, kEmptyPanelJson);
  EXPECT_EQ(json.size(), 150u);
  const std::string body = formBody(json);
  EXPECT_EQ(body, kEmptyPanelBody);
  EXPECT_EQ(body.size(), 288u);
}

TEST(ReportText, RecordsKeepFieldOrderAndRowOrder) {
  Data data = emptyPanel();
  data.Server.Uid = "u-1";
  data.Server.Cloud = "hetzner";
  data.Server.Cpu = -1;
  data.Server.Memory = 17592186044415.0;  // the largest whole MiB a 64-bit byte count gives
  data.Server.Disk = 0;
  data.Tarvisto.Version = "2.1";
  data.Tarvisto.Edition = "pro";
  data.Tarvisto.Domains = {{"2021-01-02 03:04:05", "a.example", "8.1", "wordpress"},
                           {"2020-12-31 23:59:59", "b.example", "", ""}};
  data.Tarvisto.Users = {{"2021-01-02 03:04:05", "ann", "Ann", "Lee", "ann@a.example"}};
  EXPECT_EQ(encodeJson(data),
            R"({"server":{"uid":"u-1","cloud":"hetzner","cpu":-1,"memory":17592186044415,"disk":0,)"
            R"("architecture":"amd64"},"tarvisto":{"version":"2.1","edition":"pro","domains":[)"
            R"({"createdAt":"2021-01-02 03:04:05","domainName":"a.example","phpVersion":"8.1",)"
            R"("application":"wordpress"},{"createdAt":"2020-12-31 23:59:59","domainName":"b.example",)"
            R"("phpVersion":"","application":""}],"users":[{"createdAt":"2021-01-02 03:04:05",)"
            R"("userName":"ann","firstName":"Ann","lastName":"Lee","email":"ann@a.example"}]}})");
}

// The panel has always been asked these exact statements; they follow from the record tables.
TEST(ReportText, SelectTextsFollowFromTheRecordTables) {
  EXPECT_EQ(selectText<kDomainTable>(), "SELECT created_at, domain_name, php_version, application FROM domain");
  EXPECT_EQ(selectText<kUserTable>(), "SELECT created_at, user_name, first_name, last_name, email FROM user");
}

TEST(ReportText, MemoryIsWrittenAsPlainDigits) {
  // Shortest-form printing would write 1e+08; the collector expects digits.
  const struct {
    double memory;
    std::string_view text;
  } cases[] = {{0.0, "0"}, {4095.0, "4095"}, {100000000.0, "100000000"}};
  for (const auto& c : cases) {
    Data data;
    data.Server.Memory = c.memory;
    const std::string json = encodeJson(data);
    EXPECT_NE(json.find(std::string(",\"memory\":") + std::string(c.text) + ","), std::string::npos) << json;
  }
}

TEST(ReportText, StringEscaping) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view written;  // between the quotes
  } cases[] = {
      {"plain ASCII and DEL", "az AZ 09 !#$%'()*+,-./:;=?@[]^_`{|}~\x7f", "az AZ 09 !#$%'()*+,-./:;=?@[]^_`{|}~\x7f"},
      {"markup", "a<b&c>d", "a\\u003cb\\u0026c\\u003ed"},
      {"quote and backslash", "\"\\", "\\\"\\\\"},
      {"short escapes", "\n\r\t", "\\n\\r\\t"},
      {"other control bytes", std::string_view("\x00\x01\x08\x0c\x1b\x1f", 6),
       "\\u0000\\u0001\\u0008\\u000c\\u001b\\u001f"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},
      {"neighbours of the separators stay", "\xe2\x80\xa7\xe2\x80\xaa", "\xe2\x80\xa7\xe2\x80\xaa"},
      {"two, three and four bytes kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"U+FFFD kept", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"edges of the ranges kept", "\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {"0xFF", "\xff", "\\ufffd"},
      {"stray continuation", "a\x80z", "a\\ufffdz"},
      {"surrogate, byte by byte", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"overlong two bytes", "\xc0\xaf", "\\ufffd\\ufffd"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
      {"overlong four bytes", "\xf0\x80\x80\xaf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"lead byte past F4", "\xf5\x80", "\\ufffd\\ufffd"},
      {"cut short by a plain byte",
       "\xe2\x82"
       "A",
       "\\ufffd\\ufffdA"},
      {"cut short by the end", "x\xf0\x9f\x98", "x\\ufffd\\ufffd\\ufffd"},
      {"separator cut short", "\xe2\x80", "\\ufffd\\ufffd"},
      {"valid sequence after a broken one", "\xc3\xc3\xa9", "\\ufffd\xc3\xa9"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    appendJsonString(out, c.text);
    EXPECT_EQ(out, "x\"" + std::string(c.written) + "\"") << c.name;
  }
}

}  // namespace
}  // namespace tvo::report
