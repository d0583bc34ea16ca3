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
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

// Encoding, for the records that are also written (the quota text). A
// record type provides `void WriteContent(std::string&, const R&)` in its
// namespace, usually one line that calls WriteFields with its table.
void WriteContent(std::string& out, int64_t v);
void WriteContent(std::string& out, float v);  // shortest 32-bit text

// <name>content</name>.
template <class T>
void WriteElement(std::string& out, const char* name, const T& v) {
  out.append("<").append(name).append(">");
  WriteContent(out, v);
  out.append("</").append(name).append(">");
}

template <class R>
struct Field {
  const char* name;   // child element of the record's element
  const char* child;  // for "A>B": the B elements inside each A; nullptr otherwise
  Status (*read)(pugi::xml_node, R&);
  // Writes the field; nullptr for members that are never encoded.
  void (*write)(std::string&, const Field&, const R&) = nullptr;
  bool omit_zero = false;  // a 0 is left out when encoding
};

template <class R, auto Member>
Status Bind(pugi::xml_node node, R& record) {
  return ReadValue(node, record.*Member);
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A list writes <name> around its <child> elements even when it is empty;
// an absent optional writes nothing at all.
template <class R, auto Member>
void Write(std::string& out, const Field<R>& f, const R& record) {
  const auto& v = record.*Member;
  using T = std::remove_cvref_t<decltype(v)>;
  if constexpr (IsVector<T>::value) {
    if (f.child != nullptr) out.append("<").append(f.name).append(">");
    for (const auto& e : v) WriteElement(out, f.child != nullptr ? f.child : f.name, e);
    if (f.child != nullptr) out.append("</").append(f.name).append(">");
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return;
    if (f.child == nullptr) return WriteElement(out, f.name, *v);
    out.append("<").append(f.name).append(">");
    WriteElement(out, f.child, *v);
    out.append("</").append(f.name).append(">");
  } else {
    if constexpr (std::is_arithmetic_v<T>) {
      if (f.omit_zero && v == 0) return;
    }
    WriteElement(out, f.name, v);
  }
}

// One table row: F<R, &R::Name>("NAME"), or F<R, &R::Roles>("ROLES", "ROLE").
template <class R, auto Member>
constexpr Field<R> F(const char* name, const char* child = nullptr) {
  return Field<R>{name, child, &Bind<R, Member>};
}
// A row of an encodable record: read, and written when encoding.
template <class R, auto Member>
constexpr Field<R> FE(const char* name, const char* child = nullptr) {
  return Field<R>{name, child, &Bind<R, Member>, &Write<R, Member>};
}
// An encodable row whose value is left out of the encoding when it is 0.
template <class R, auto Member>
constexpr Field<R> FEZ(const char* name) {
  return Field<R>{name, nullptr, &Bind<R, Member>, &Write<R, Member>, true};
}

// Writes the rows of `fields` in table order.
template <class R>
void WriteFields(std::string& out, std::span<const Field<R>> fields, const R& record) {
  for (const Field<R>& f : fields) {
    if (f.write != nullptr) f.write(out, f, record);
  }
}

// Joins tables, for records made of the fields of other records.
template <class R, std::size_t... N>
constexpr std::array<Field<R>, (N + ...)> Concat(const std::array<Field<R>, N>&... parts) {
  std::array<Field<R>, (N + ...)> out{};
  std::size_t i = 0;
  (
      [&] {
        for (const Field<R>& f : parts) out[i++] = f;
      }(),
      ...);
  return out;
}

// The identity and ownership rows that most entity records start with.
template <class R>
constexpr std::array<Field<R>, 6> OwnerFields() {
  return {
      F<R, &R::ID>("ID"),       F<R, &R::UID>("UID"),     F<R, &R::GID>("GID"),
      F<R, &R::UName>("UNAME"), F<R, &R::GName>("GNAME"), F<R, &R::Name>("NAME"),
  };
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
Result<R> DecodeDocument(std::string_view xml, const char* root, std::span<const Field<R>> fields) {
  ASSIGN_OR_RETURN(auto doc, shared::ParseDocument(xml));
  return DecodeElement<R>(doc->document_element(), root, fields);
}

}  // namespace crvapi::schemas::internal

// Defines the decoders of one record kind in the kind's namespace:
//   Result<Record> Decode<Suffix>(std::string_view xml)
//   Result<Record> Decode<Suffix>Node(pugi::xml_node element)
// `root` is the element name the record names, or nullptr for any name.
#define CRVAPI_SCHEMAS_DECODERS(Suffix, Record, root, table)                         \
  Result<Record> Decode##Suffix(std::string_view xml) {                              \
    return ::crvapi::schemas::internal::DecodeDocument<Record>(xml, root, table);    \
  }                                                                                  \
  Result<Record> Decode##Suffix##Node(pugi::xml_node element) {                      \
    return ::crvapi::schemas::internal::DecodeElement<Record>(element, root, table); \
  }

// Defines WriteContent for an encodable record, in the record's namespace.
#define CRVAPI_SCHEMAS_WRITER(Record, table)                         \
  void WriteContent(std::string& out, const Record& v) {             \
    ::crvapi::schemas::internal::WriteFields<Record>(out, table, v); \
  }

// Defines ReadValue for a record held by another record (a list entry, a
// nested element), in the record's namespace so that lookup finds it.
#define CRVAPI_SCHEMAS_READER(Record, table)                                  \
  Status ReadValue(pugi::xml_node node, Record& out) {                        \
    return ::crvapi::schemas::internal::ReadFields<Record>(node, table, out); \
  }
