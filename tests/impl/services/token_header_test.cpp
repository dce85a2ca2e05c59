// Every request to the API host carries the account's token header, empty
// when no token is stored.
#include <gtest/gtest.h>

#include "impl/services/customcfg/customcfg.hpp"
#include "impl/services/health/health.hpp"
#include "impl/services/report/report.hpp"
#include "impl/services/statistic/statistic.hpp"
#include "support/raw_capture.hpp"
#include "support/reporting_fixture.hpp"

namespace dorvane::impl::services {
namespace {

namespace http = clients::http;

class TokenHeaderTest : public ::testing::Test, protected testing::ReportingFixture {};

TEST_F(TokenHeaderTest, NoStoredTokenSendsThePresentButEmptyHeader) {
  auto httpc = std::make_shared<http::Client>(std::chrono::seconds(5));
  tmp.Write("report.csv", "Data de envio,Caminho do arquivo,Motivo\n");
  const std::string ok201 = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string ok200 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> call;
    std::string answer;
  } cases[] = {
      {"health", [&](const std::string& url) { (void)health::NewClient(configs, url, httpc).value->Ping(); }, ""},
      {"statistic",
       [&](const std::string& url) {
         Update([&](auto& c) { c.StatisticChecker.Endpoint = url; });
         (void)statistic::NewClient(configs, "", httpc)->Send({});
       },
       ""},
      {"report status",
       [&](const std::string& url) { (void)report::NewClient(configs, httpc, url, tmp.Join("report.csv")).value->ShouldGenerate(); },
       ok200},
      {"report upload",
       [&](const std::string& url) { (void)report::NewClient(configs, httpc, url, tmp.Join("report.csv")).value->UploadReport(); },
       ok201},
      {"remote configuration",
       [&](const std::string& url) {
         auto cfg = Cfg();
         cfg.ConfigChecker.Endpoint = url;
         (void)customcfg::NewClient(httpc)->GetCustom(cfg);
       },
       ok200},
  };
  for (const auto& c : cases) {
    std::string head = c.answer.empty() ? testing::CaptureRequestHead(c.call)
                                        : testing::CaptureRequestHead(c.call, c.answer);
    EXPECT_NE(head.find("\r\nAuthorization-Token:\r\n"), std::string::npos) << c.name << ":\n" << head;
  }
}

}  // namespace
}  // namespace dorvane::impl::services
