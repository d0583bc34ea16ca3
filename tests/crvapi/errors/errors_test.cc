/*
 * Checks how failures of a call are named, worded and told apart. A numeric code is turned into a
 * name by String, the name goes into the text built by Error(), and the record is then held in an
 * Error that callers can wrap and query. Client errors may carry an HTTP response and a cause,
 * while errors answered by the server carry a code and a message. Codes without a name and texts
 * that are too long have rules of their own, tested here at their limits.
 */
#include "crvapi/errors/errors.h"

#include <gtest/gtest.h>

namespace crvapi::errors {
namespace {

TEST(ClientErrCode, NamesAndUnknownValues) {
  EXPECT_EQ(String(ClientErrCode::REQUEST_BUILD), "REQUEST_BUILD");
  EXPECT_EQ(String(ClientErrCode::RESPONSE_CRV_PARSE), "RESPONSE_CRV_PARSE");
  // The cast makes a value that no enumerator names; String answers it with an empty text instead
  // of failing.
  EXPECT_EQ(String(static_cast<ClientErrCode>(9)), "");
}

TEST(CrvErrCode, NamesAndUnknownValues) {
  // The named codes are 0 and powers of two from 256 to 32768, so a small number such as 3 falls
  // between them and has no name.
  struct Case { int code; const char* name; };
  const Case cases[] = {{0, "SUCCESS"},       {256, "AUTHENTICATION"}, {512, "AUTHORIZATION"},
                        {1024, "NO_EXISTS"},  {2048, "ACTION"},        {4096, "XML_RPC_API"},
                        {8192, "INTERNAL"},   {16384, "ALLOCATE"},     {32768, "LOCKED"},
                        {3, ""}};
  for (const Case& c : cases) EXPECT_EQ(String(static_cast<CrvErrCode>(c.code)), c.name) << c.code;
}

TEST(ClientError, TextWithAndWithoutCause) {
  ClientError plain{ClientErrCode::RESPONSE_HTTP, "http status code: 404", nullptr, nullptr};
  EXPECT_EQ(plain.Error(), "CRVAPI client error [RESPONSE_HTTP]: http status code: 404");
  // The last two fields are the HTTP response and the cause. A cause adds ": " and its own message
  // at the end of the text.
  ClientError caused{ClientErrCode::REQUEST_HTTP, "http make request", nullptr,
                     std::make_shared<const Error>(Error::Plain("connection refused"))};
  EXPECT_EQ(caused.Error(), "CRVAPI client error [REQUEST_HTTP]: http make request: connection refused");
  ASSERT_NE(caused.Cause(), nullptr);
  EXPECT_EQ(caused.Cause()->message(), "connection refused");
}

TEST(ClientError, TextOfACallNamesTheMethodAndTheEndpoint) {
  ClientError status{ClientErrCode::RESPONSE_HTTP, "HTTP status 500", nullptr, nullptr};
  // Once the method and endpoint are set, they replace the "CRVAPI client error [...]" opening,
  // and the name of the code no longer appears in the text. A cause is still added at the end.
  status.Method = "crv.acl.addrule";
  status.Endpoint = "http://127.0.0.1:2633/RPC2";
  EXPECT_EQ(status.Error(), "[crv.acl.addrule] http://127.0.0.1:2633/RPC2: HTTP status 500");
  ClientError caused{ClientErrCode::REQUEST_HTTP, "http make request", nullptr,
                     std::make_shared<const Error>(Error::Plain("connection refused"))};
  caused.Method = "crv.vm.info";
  caused.Endpoint = "https://cloud.example:2634/RPC2";
  EXPECT_EQ(caused.Error(), "[crv.vm.info] https://cloud.example:2634/RPC2: http make request: connection refused");
}

TEST(ResponseError, Text) {
  EXPECT_EQ((ResponseError{CrvErrCode::NO_EXISTS, "gone"}).Error(), "Corvane error [NO_EXISTS]: gone");
  // A code without a name shows its number, so that the user can look it up.
  EXPECT_EQ((ResponseError{static_cast<CrvErrCode>(3), "odd"}).Error(), "Corvane error [unknown code 3]: odd");
  // The largest int and, below, -1 show that the number is printed as a signed value. An empty
  // message still leaves the colon and blank in place.
  EXPECT_EQ((ResponseError{static_cast<CrvErrCode>(2147483647), ""}).Error(),
            "Corvane error [unknown code 2147483647]: ");
  EXPECT_EQ((ResponseError{static_cast<CrvErrCode>(-1), "x"}).Error(), "Corvane error [unknown code -1]: x");
  // The number is put in by Error(); String itself stays empty for the same code.
  EXPECT_EQ(String(static_cast<CrvErrCode>(3)), "");
}

TEST(Shortened, CutsLongTextsAtACharacterBoundaryAndSaysHowMuch) {
  EXPECT_EQ(Shortened("short", 10), "short");
  // A text of exactly the limit is left whole; cutting starts one byte later.
  EXPECT_EQ(Shortened("0123456789", 10), "0123456789");
  EXPECT_EQ(Shortened("0123456789abc", 10), "0123456789... [3 more bytes not shown, 13 in all]");
  // "\xE2\x82\xAC" (the euro sign) across the limit is kept out whole.
  EXPECT_EQ(Shortened("12345678\xE2\x82\xAC", 10), "12345678... [3 more bytes not shown, 11 in all]");
}

TEST(Error, KindsSurviveWrapping) {
  auto http = std::make_shared<HTTPResponse>();
  http->StatusCode = 404;
  Error e = ClientError{ClientErrCode::RESPONSE_HTTP, "http status code: 404", http, nullptr};
  // Wrap takes the whole new message, so the caller has to include the old one itself. Kind and
  // HTTP response come along from e, and the status can still be asked for afterwards.
  Error wrapped = e.Wrap("reading image: " + e.message());
  EXPECT_EQ(wrapped.kind(), Error::Kind::kClient);
  EXPECT_TRUE(wrapped.IsHTTPStatus(404));
  EXPECT_FALSE(wrapped.IsHTTPStatus(500));
  EXPECT_EQ(wrapped.message(), "reading image: CRVAPI client error [RESPONSE_HTTP]: http status code: 404");

  Error r = ResponseError{CrvErrCode::NO_EXISTS, "[crv.image.info] Error getting image [12]."};
  EXPECT_TRUE(r.IsCrvCode(CrvErrCode::NO_EXISTS));
  // An error answered by the server is not matched by an HTTP status.
  EXPECT_FALSE(r.IsHTTPStatus(404));
  EXPECT_EQ(Error::Plain("x").kind(), Error::Kind::kPlain);
  // The result is null for an error of another kind, so it must be tested before use.
  EXPECT_EQ(Error::Plain("x").AsResponseError(), nullptr);
}

}  // namespace
}  // namespace crvapi::errors
