// Parsing of the cloud's answer documents, shared by every record decoder and
// by callers that walk a pool themselves (the lookup by name). A parsed
// document owns its own copy of the text; nodes are valid while it lives.
// Documents are not synchronised: one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"

namespace crvapi::schemas::shared {

// The parse flags of every answer: CDATA sections, entity escapes and line-end
// normalisation, and white-space-only text runs kept as nodes (a text field
// keeps its character data unchanged, and the template reader tells a value
// written as several runs from a vector). No DOCTYPE processing and no
// external entities exist in the parser at all.
inline constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;

// Parses `xml` with kParseFlags. The text is copied once, into the document.
// Fails with "XML decoding: syntax error at offset N: <reason>" (no document
// element counts as a syntax error).
Result<std::unique_ptr<pugi::xml_document>> ParseDocument(std::string_view xml);
// The same into `doc`, parsing `xml` where it stands (its bytes are
// overwritten, and the document's texts point into them).
Status ParseDocumentInPlace(pugi::xml_document& doc, std::string& xml);

// Calls `visit` with each child element of the root of `xml`, in document
// order, and stops at the first error, which it returns. The root must be
// named `root` ("XML decoding: expected element <root>, found <name>").
// Children are parsed one at a time, so memory holds a single child's tree:
// the way to walk a large pool (for example to find an entity by name). A
// visited node lives until `visit` returns; its parent stands in for the root
// (same name, no attributes). Falls back to one whole-document parse for
// shapes the splitter leaves to the parser (a DOCTYPE, a NUL byte, ...).
Status ForEachChild(std::string_view xml, const char* root,
                    const std::function<Status(pugi::xml_node)>& visit);

// The element's own character data: its text and CDATA runs joined, without
// the text of deeper elements. The rule of every text field of a record.
std::string ElementText(pugi::xml_node element);

}  // namespace crvapi::schemas::shared
