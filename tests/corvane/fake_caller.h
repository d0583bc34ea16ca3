// A hand-written RPCCaller for the provider's unit tests: it records every
// call as one line ("crv.image.chown(7, -1, 0)") and answers from a queue of
// canned results, or with success and the body integer 0 when the queue is
// empty. Not synchronised: one test thread at a time.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/client.h"
#include "crvapi/controller.h"

namespace corvane::testing {

class FakeCaller : public crvapi::RPCCaller {
 public:
  crvapi::Result<crvapi::Response> Call(std::string_view method, std::vector<crvapi::Arg> args) const override {
    std::string line = std::string(method) + "(";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) line += ", ";
      line += Print(args[i]);
    }
    calls_.push_back(line + ")");
    if (auto it = always_.find(std::string(method)); it != always_.end()) return crvapi::Response(it->second, 0);
    if (answers_.empty()) return crvapi::Response("", 0);
    crvapi::Result<crvapi::Response> r = answers_.front();
    answers_.pop_front();
    return r;
  }

  void AnswerBody(std::string body) { answers_.push_back(crvapi::Response(std::move(body), 0)); }
  void AnswerInt(int64_t v) { answers_.push_back(crvapi::Response("", v)); }
  void AnswerError(crvapi::Error e) { answers_.push_back(std::move(e)); }
  // Answers every call of `method` with `body`, outside the queue (the pool
  // listing a create makes before its call, say).
  void AnswerAlways(std::string method, std::string body) { always_[std::move(method)] = std::move(body); }

  // The calls so far, one per line.
  std::string Calls() const {
    std::string s;
    for (const std::string& c : calls_) s += c + "\n";
    return s;
  }

 private:
  // A create token is random: its value prints as T, so that one expected
  // text matches every run.
  static std::string MaskTokens(std::string text) {
    static const std::string kKey = "CORVANE_CREATE_TOKEN=\"";
    for (size_t p = text.find(kKey); p != std::string::npos; p = text.find(kKey, p + 1)) {
      const size_t from = p + kKey.size(), to = text.find('"', from);
      if (to != std::string::npos && to - from == 32) text.replace(from, 32, "T");
    }
    return text;
  }

  static std::string Print(const crvapi::Arg& a) {
    using K = crvapi::Arg::Kind;
    switch (a.kind()) {
      case K::kNull: return "nil";
      case K::kString: return "\"" + MaskTokens(a.str()) + "\"";
      case K::kInt: return std::to_string(a.int_value());
      case K::kUInt: return "u" + std::to_string(a.uint_value());
      case K::kBool: return a.bool_value() ? "true" : "false";
      case K::kDouble: return std::to_string(a.double_value());
      case K::kList: {
        std::string s = "[";
        for (size_t i = 0; i < a.list().size(); ++i) s += (i ? ", " : "") + Print(a.list()[i]);
        return s + "]";
      }
      case K::kMap: return "{...}";
    }
    return "?";
  }

  mutable std::vector<std::string> calls_;
  mutable std::deque<crvapi::Result<crvapi::Response>> answers_;
  std::map<std::string, std::string> always_;
};

// A Controller over a fake, and the fake to script it.
struct FakeCloud {
  std::shared_ptr<FakeCaller> caller = std::make_shared<FakeCaller>();
  crvapi::Controller controller{caller};
};

// The HTTP 404 answer of a name lookup, as the client reports it.
inline crvapi::Error HTTP404() {
  crvapi::errors::ClientError ce;
  ce.Code = crvapi::errors::ClientErrCode::RESPONSE_HTTP;
  ce.Msg = "HTTP status 404";
  auto resp = std::make_shared<crvapi::errors::HTTPResponse>();
  resp->StatusCode = 404;
  ce.HttpResp = resp;
  return crvapi::Error(ce);
}

inline crvapi::Error CloudRefusal(crvapi::errors::CrvErrCode code, std::string msg) {
  crvapi::errors::ResponseError re;
  re.Code = code;
  re.Msg = std::move(msg);
  return crvapi::Error(re);
}

}  // namespace corvane::testing
