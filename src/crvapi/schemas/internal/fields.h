// Binding of XML elements to record fields, shared by every record decoder.
// A record's decoder is a table of `Field` rows (element name, optional child
// name for "A>B" paths, and the reader of the member); `ReadFields` walks the
// element's children once and dispatches each to its row. Internal to the
// schemas library: nothing here appears in a public signature.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/xml.h"

namespace crvapi::schemas::internal {

// An error about `node`, naming it by its path from the document root
// ("VM>TEMPLATE>CPU"): "XML decoding: element <path>: <what>".
Error ElementError(pugi::xml_node node, std::string_view what);

// Scalar readers: the element's own character data (text and CDATA runs
// joined; text of deeper elements is not included).
Status ReadValue(pugi::xml_node node, std::string& out);
// Integers: the text trimmed of white space, decimal, in the field's width.
// An element without any character data gives 0; anything else that does not
// parse (including text that is only white space) is an error.
Status ReadValue(pugi::xml_node node, int64_t& out);
Status ReadValue(pugi::xml_node node, int8_t& out);
// A decimal floating-point text, read as a 32-bit float, same empty rule.
Status ReadValue(pugi::xml_node node, float& out);

// Templates and template wrappers read themselves.
template <class T>
concept SelfReading = requires(T& t, pugi::xml_node n) {
  { t.UnmarshalXML(n) } -> std::same_as<Status>;
};
template <SelfReading T>
Status ReadValue(pugi::xml_node node, T& out) {
  return out.UnmarshalXML(node);
}

// An optional field gets a value as soon as its element is present; a second
// element of the same name decodes into the same value.
template <class T>
Status ReadValue(pugi::xml_node node, std::optional<T>& out) {
  if (!out) out.emplace();
  return ReadValue(node, *out);
}
// A list field collects one entry per matching element, in document order.
template <class T>
Status ReadValue(pugi::xml_node node, std::vector<T>& out) {
  out.emplace_back();
  return ReadValue(node, out.back());
}
// Record types provide `Status ReadValue(pugi::xml_node, R&)` in their own
// namespace (found by argument-dependent lookup), usually one line that calls
// ReadFields with the record's table.

template <class R>
struct Field {
  const char* name;   // child element of the record's element
  const char* child;  // for "A>B": the B elements inside each A; nullptr otherwise
  Status (*read)(pugi::xml_node, R&);
};

template <class R, auto Member>
Status Bind(pugi::xml_node node, R& record) {
  return ReadValue(node, record.*Member);
}

// One table row: F<R, &R::Name>("NAME"), or F<R, &R::Roles>("ROLES", "ROLE").
template <class R, auto Member>
constexpr Field<R> F(const char* name, const char* child = nullptr) {
  return Field<R>{name, child, &Bind<R, Member>};
}

// Joins tables, for records made of the fields of other records.
template <class R, std::size_t N, std::size_t M>
constexpr std::array<Field<R>, N + M> Concat(const std::array<Field<R>, N>& a,
                                             const std::array<Field<R>, M>& b) {
  std::array<Field<R>, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}

// Decodes the children of `element` into `record` through `fields`. Children
// that no row names are ignored. Linear in the children: the search for a
// row starts where the previous match was, and documents list their elements
// in table order.
template <class R>
Status ReadFields(pugi::xml_node element, std::span<const Field<R>> fields, R& record) {
  const std::size_t n = fields.size();
  std::size_t at = 0;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* name = c.name();
    std::size_t i = at;
    std::size_t tried = 0;
    while (tried < n && std::strcmp(fields[i].name, name) != 0) {
      i = i + 1 == n ? 0 : i + 1;
      ++tried;
    }
    if (tried == n) continue;
    at = i;
    const Field<R>& f = fields[i];
    if (f.child == nullptr) {
      RETURN_IF_ERROR(f.read(c, record));
      continue;
    }
    for (pugi::xml_node g = c.child(f.child); g; g = g.next_sibling(f.child)) {
      RETURN_IF_ERROR(f.read(g, record));
    }
  }
  return {};
}

// The root check of records that name their element.
Status CheckName(pugi::xml_node element, const char* expected);

// Decodes a record from its element: the name check, then the table.
template <class R>
Result<R> DecodeElement(pugi::xml_node element, const char* root,
                        std::span<const Field<R>> fields) {
  if (root != nullptr) RETURN_IF_ERROR(CheckName(element, root));
  R record{};
  RETURN_IF_ERROR(ReadFields(element, fields, record));
  return record;
}

// Decodes a record from a whole document.
template <class R>
Result<R> DecodeDocument(std::string_view xml, const char* root,
                         std::span<const Field<R>> fields) {
  ASSIGN_OR_RETURN(auto doc, shared::ParseDocument(xml));
  return DecodeElement<R>(doc->document_element(), root, fields);
}

}  // namespace crvapi::schemas::internal

// Defines the decoders of one record kind in the kind's namespace:
//   Result<Record> Decode<Suffix>(std::string_view xml)
//   Result<Record> Decode<Suffix>Node(pugi::xml_node element)
// `root` is the element name the record names, or nullptr for any name.
#define CRVAPI_SCHEMAS_DECODERS(Suffix, Record, root, table)                            \
  Result<Record> Decode##Suffix(std::string_view xml) {                                 \
    return ::crvapi::schemas::internal::DecodeDocument<Record>(xml, root, table);       \
  }                                                                                     \
  Result<Record> Decode##Suffix##Node(pugi::xml_node element) {                         \
    return ::crvapi::schemas::internal::DecodeElement<Record>(element, root, table);    \
  }

// Defines ReadValue for a record held by another record (a list entry, a
// nested element), in the record's namespace so that lookup finds it.
#define CRVAPI_SCHEMAS_READER(Record, table)                                   \
  Status ReadValue(pugi::xml_node node, Record& out) {                         \
    return ::crvapi::schemas::internal::ReadFields<Record>(node, table, out);  \
  }
