// The XML-RPC wire form of the cloud API: the encoding of a method call and
// the decoding of an answer into a `Response`. Pure functions over texts, safe
// to call from any thread; they keep nothing after they return.
//
// Call document (no white space between the pieces):
//   <?xml version="1.0" encoding="UTF-8"?><methodCall><methodName>M</methodName>
//   <params><param><value>V</value></param>...</params></methodCall>
// with V per argument kind: <string>escaped text</string>, <int>-5</int> for
// signed integers, <i4>5</i4> for unsigned ones, <boolean>1</boolean> or 0,
// <double>shortest fixed form</double>, <array><data>values</data></array>,
// <struct><member><name>k</name>value</member>...</struct>; a null argument is
// <value/> alone. Texts escape & < > " ' as &amp; &lt; &gt; &quot; &apos; and
// tab, line feed and carriage return as &#x9; &#xA; &#xD;; bytes that are not
// valid UTF-8 and characters that XML 1.0 cannot carry become U+FFFD.
//
// Answer: a method response whose first `value` element (in document order)
// holds an array (success flag, body text or integer, error code, ...), or a
// fault carrying a struct with faultCode and faultString.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crvapi/client.h"
#include "crvapi/errors/errors.h"

namespace crvapi {

// The call document for `method` with `params` in order (the caller puts the
// token first). Fails only for a double that is not finite, with a plain
// error "xmlrpc encode error: ...".
Result<std::string> EncodeCall(std::string_view method, const std::vector<Arg>& params);

// Decodes the body of a 2xx HTTP answer. `head` is the answer's status and
// header (its Body is ignored); it is attached to every ClientError returned.
// Errors: ClientError RESPONSE_XMLRPC_FAULT, RESPONSE_XMLRPC_PARSE or
// RESPONSE_CRV_PARSE, or a ResponseError when the success flag is false.
//
// The body is parsed in place and the returned Response's body text reuses the
// body's own storage, so decoding copies no part of the document. Because of
// that the attached HTTP answer carries the body only for fault answers
// (which are read from a copy); for the other decoding errors its Body is empty.
Result<Response> DecodeAnswer(std::string body, errors::HTTPResponse head = {});

}  // namespace crvapi
