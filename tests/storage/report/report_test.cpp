/*
 * Checks that report constructors turn an error into the reason shown to the user, and that a
 * network error is still recognised after being wrapped.
 */
#include "storage/report/report.hpp"

#include <gtest/gtest.h>

#include "storage/statistic/statistic.hpp"

namespace dorvane::storage::report {
namespace {

TEST(ReportTest, ConstructorsPickTheReason) {
  struct Case {
    Report got;
    std::string reason;
  };
  // An error the constructor does not map falls back to the read permission reason, as
  // ErrXMLTooBig does when given to NewZIPReport.
  const Case cases[] = {
      {NewXMLReport("a.xml", "", ErrUnsupportedXML),
       "O arquivo XML n\u00e3o \u00e9 um documento v\u00e1lido: campo raiz '' n\u00e3o foi reconhecido"},
      {NewXMLReport("a.xml", "html", ErrUnsupportedXML),
       "O arquivo XML n\u00e3o \u00e9 um documento v\u00e1lido: campo raiz 'html' n\u00e3o foi reconhecido"},
      {NewXMLReport("a.xml", "x", ErrXMLTooBig), "O tamanho do arquivo XML excedeu o limite previsto (2MB)"},
      {NewXMLReport("a.xml", "x", errors::New("Unsupported XML")), ReasonNoReadPermission},  // identity, not text
      {NewZIPReport("a.zip", ErrZIPTooBig), "O tamanho do arquivo ZIP excedeu o limite previsto (50MB)"},
      {NewZIPReport("a.zip", ErrXMLTooBig),
       "O arquivo arquivo n\u00e3o pode ser processado, pois n\u00e3o possui permiss\u00e3o de leitura"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.Reason, c.reason);
  // The time is set even when the error is empty.
  EXPECT_FALSE(NewZIPReport("a.zip", {}).Datetime.IsZero());
}

TEST(StatisticTest, NetworkErrorIsRecognisedThroughWrapping) {
  error net = statistic::NewNetworkError("connection refused");
  // Two layers of errors::E surround the network error, so the check has to follow the whole
  // chain.
  EXPECT_TRUE(statistic::IsNetworkError(errors::E(errors::Op("a.B"), errors::E(errors::Op("c.D"), net))));
  // The same text without a network error inside does not count.
  EXPECT_FALSE(statistic::IsNetworkError(errors::E(errors::Op("a.B"), "connection refused")));
  EXPECT_FALSE(statistic::IsNetworkError({}));
}

}  // namespace
}  // namespace dorvane::storage::report
