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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/dynamic/node_view.h"
#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/xml.h"

namespace crvapi::schemas::internal {

// The result of one read step: success, or the error. Unlike crvapi::Status,
// success holds no error value at all, so the hot path allocates nothing.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;
  Outcome(Error e) : e_(std::move(e)) {}  // NOLINT: implicit, like Status
  template <class G>
  Outcome(base::Unexpected<G> u) : e_(std::move(u.error)) {}  // NOLINT
  bool ok() const { return !e_.has_value(); }
  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

// An error about `node`, naming it by its path from the document root
// ("VM>TEMPLATE>CPU"): "XML decoding: element <path>: <what>".
Error ElementError(pugi::xml_node node, std::string_view what);

// Scalar readers: the element's own character data (text and CDATA runs
// joined; text of deeper elements is not included).
Outcome ReadValue(pugi::xml_node node, std::string& out);
// Integers: the text trimmed of white space, decimal, in the field's width.
// An element without any character data gives 0; anything else that does not
// parse (including text that is only white space) is an error.
Outcome ReadValue(pugi::xml_node node, int64_t& out);
Outcome ReadValue(pugi::xml_node node, int8_t& out);
// A decimal floating-point text, read as a 32-bit float, same empty rule.
Outcome ReadValue(pugi::xml_node node, float& out);

// Templates and template wrappers read themselves.
template <class T>
concept SelfReading = requires(T& t, pugi::xml_node n) {
  { t.UnmarshalXML(n) } -> std::same_as<Status>;
};
template <SelfReading T>
Outcome ReadValue(pugi::xml_node node, T& out) {
  Status s = out.UnmarshalXML(node);
  if (!s.ok()) return std::move(s).error();
  return {};
}

// An optional field gets a value as soon as its element is present; a second
// element of the same name decodes into the same value.
template <class T>
Outcome ReadValue(pugi::xml_node node, std::optional<T>& out) {
  if (!out) out.emplace();
  return ReadValue(node, *out);
}
// A list field collects one entry per matching element, in document order.
template <class T>
Outcome ReadValue(pugi::xml_node node, std::vector<T>& out) {
  out.emplace_back();
  return ReadValue(node, out.back());
}
// Record types provide `Outcome ReadValue(pugi::xml_node, R&)` in their own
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
  Outcome (*read)(pugi::xml_node, R&);
  // Writes the field; nullptr for members that are never encoded.
  void (*write)(std::string&, const Field&, const R&) = nullptr;
  bool omit_zero = false;  // a 0 is left out when encoding
  // For list members: makes room for that many entries (a pool knows the
  // number of its children before it decodes the first); nullptr otherwise.
  void (*reserve)(R&, std::size_t) = nullptr;
};

template <class R, auto Member>
Outcome Bind(pugi::xml_node node, R& record) {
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

template <class R, auto Member>
void Reserve(R& record, std::size_t n) {
  (record.*Member).reserve(n);
}
template <class R, auto Member>
constexpr void (*ReserveOf())(R&, std::size_t) {
  using T = std::remove_cvref_t<decltype(std::declval<R&>().*Member)>;
  if constexpr (IsVector<T>::value) {
    return &Reserve<R, Member>;
  } else {
    return nullptr;
  }
}

// One table row: F<R, &R::Name>("NAME"), or F<R, &R::Roles>("ROLES", "ROLE").
template <class R, auto Member>
constexpr Field<R> F(const char* name, const char* child = nullptr) {
  return Field<R>{name, child, &Bind<R, Member>, nullptr, false, ReserveOf<R, Member>()};
}
// A row of an encodable record: read, and written when encoding.
template <class R, auto Member>
constexpr Field<R> FE(const char* name, const char* child = nullptr) {
  return Field<R>{name, child, &Bind<R, Member>, &Write<R, Member>, false, ReserveOf<R, Member>()};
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

// Decodes one child `c` of a record's element through its row; `at` is the
// row where the search starts and is left at the matching row.
template <class R>
Outcome ReadChild(pugi::xml_node c, std::span<const Field<R>> fields, R& record, std::size_t& at) {
  const std::size_t n = fields.size();
  const char* name = dynamic::NodeView(c).name();
  std::size_t i = at;
  std::size_t tried = 0;
  while (tried < n && std::strcmp(fields[i].name, name) != 0) {
    i = i + 1 == n ? 0 : i + 1;
    ++tried;
  }
  if (tried == n) return {};
  at = i;
  const Field<R>& f = fields[i];
  if (f.child == nullptr) return f.read(c, record);
  for (pugi::xml_node g = c.child(f.child); g; g = g.next_sibling(f.child)) {
    RETURN_IF_ERROR(f.read(g, record));
  }
  return {};
}

// Decodes the children of `element` into `record` through `fields`. Children
// that no row names are ignored. Linear in the children: the search for a
// row starts where the previous match was, and documents list their elements
// in table order.
template <class R>
Outcome ReadFields(pugi::xml_node element, std::span<const Field<R>> fields, R& record) {
  std::size_t at = 0;
  for (dynamic::NodeView c = dynamic::NodeView(element).first_child(); c; c = c.next_sibling()) {
    if (c.IsElement()) RETURN_IF_ERROR(ReadChild(c.node(), fields, record, at));
  }
  return {};
}

// The root check of records that name their element.
Outcome CheckName(pugi::xml_node element, const char* expected);

// Decodes a record from its element: the name check, then the table.
template <class R>
Result<R> DecodeElement(pugi::xml_node element, const char* root,
                        std::span<const Field<R>> fields) {
  if (root != nullptr) RETURN_IF_ERROR(CheckName(element, root));
  R record{};
  RETURN_IF_ERROR(ReadFields(element, fields, record));
  return record;
}

// Visits each child element of the root of `xml` (which must be named
// `root`) in document order, one child parsed at a time (see walk.cc).
// `count`, when given, learns the number of child elements first.
Outcome WalkChildren(std::string_view xml, const char* root,
                     const std::function<Outcome(pugi::xml_node)>& visit,
                     const std::function<void(std::size_t)>& count = {});
// The same over text that the walk may overwrite: each child is parsed where
// it stands, without a copy; the text is garbage afterwards.
Outcome WalkChildrenInPlace(std::string& xml, const char* root,
                            const std::function<Outcome(pugi::xml_node)>& visit,
                            const std::function<void(std::size_t)>& count = {});

// Room for every child in a pool whose table is a single list.
template <class P>
void ReservePool(P& pool, std::span<const Field<P>> fields, std::size_t children) {
  if (fields.size() == 1 && fields[0].child == nullptr && fields[0].reserve != nullptr) {
    fields[0].reserve(pool, children);
  }
}

// Decodes a pool from its text, one child at a time: memory holds the pool
// record and a single child's tree, not a tree of the whole answer.
template <class P>
Result<P> DecodePoolText(std::string_view xml, const char* root,
                         std::span<const Field<P>> fields) {
  P pool{};
  std::size_t at = 0;
  RETURN_IF_ERROR(WalkChildren(
      xml, root, [&](pugi::xml_node child) { return ReadChild(child, fields, pool, at); },
      [&](std::size_t n) { ReservePool(pool, fields, n); }));
  return pool;
}
// The same, parsing `xml` in place (it is overwritten).
template <class P>
Result<P> DecodePoolTextInPlace(std::string& xml, const char* root,
                                std::span<const Field<P>> fields) {
  P pool{};
  std::size_t at = 0;
  RETURN_IF_ERROR(WalkChildrenInPlace(
      xml, root, [&](pugi::xml_node child) { return ReadChild(child, fields, pool, at); },
      [&](std::size_t n) { ReservePool(pool, fields, n); }));
  return pool;
}

// The same over an answer kept by the records: while it decodes, the
// template readers may point into `*xml` (see dynamic::AnswerScope).
template <class P>
Result<P> DecodePoolTextShared(const std::shared_ptr<std::string>& xml, const char* root,
                               std::span<const Field<P>> fields) {
  if (!xml) return Error::Plain("XML decoding: no answer");
  const dynamic::AnswerScope scope(xml, *xml);
  return DecodePoolTextInPlace<P>(*xml, root, fields);
}

// Decodes a record from a whole document: parsed in place in a copy of
// `xml` that the record's template texts point into and keep alive (see
// dynamic::AnswerScope); a record without such texts lets it go.
template <class R>
Result<R> DecodeDocument(std::string_view xml, const char* root, std::span<const Field<R>> fields) {
  auto answer = std::make_shared<std::string>(xml);
  pugi::xml_document doc;
  if (Status parsed = shared::ParseDocumentInPlace(doc, *answer); !parsed.ok()) {
    // The error as a parse of the text itself words it (an in-place parse
    // counts the offset at the end of the text one lower).
    Result<std::unique_ptr<pugi::xml_document>> again = shared::ParseDocument(xml);
    return again.ok() ? std::move(parsed).error() : std::move(again).error();
  }
  const dynamic::AnswerScope scope(answer, *answer);
  return DecodeElement<R>(doc.document_element(), root, fields);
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

// Defines the decoders of a pool: DecodePool (the text, one child at a time),
// DecodePoolInPlace (the same over text it may overwrite, without copying
// any of it), DecodePoolShared (the same over an answer the records keep, so
// that template texts need no copy) and DecodePoolNode (an element of a
// parsed document).
#define CRVAPI_SCHEMAS_POOL_DECODERS(Pool, root, table)                            \
  Result<Pool> DecodePool(std::string_view xml) {                                  \
    return ::crvapi::schemas::internal::DecodePoolText<Pool>(xml, root, table);    \
  }                                                                                \
  Result<Pool> DecodePoolInPlace(std::string& xml) {                               \
    return ::crvapi::schemas::internal::DecodePoolTextInPlace<Pool>(xml, root, table); \
  }                                                                                \
  Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml) {                \
    return ::crvapi::schemas::internal::DecodePoolTextShared<Pool>(xml, root, table); \
  }                                                                                \
  Result<Pool> DecodePoolNode(pugi::xml_node element) {                            \
    return ::crvapi::schemas::internal::DecodeElement<Pool>(element, root, table); \
  }

// Defines WriteContent for an encodable record, in the record's namespace.
#define CRVAPI_SCHEMAS_WRITER(Record, table)                         \
  void WriteContent(std::string& out, const Record& v) {             \
    ::crvapi::schemas::internal::WriteFields<Record>(out, table, v); \
  }

// Defines ReadValue for a record held by another record (a list entry, a
// nested element), in the record's namespace so that lookup finds it.
#define CRVAPI_SCHEMAS_READER(Record, table)                                  \
  ::crvapi::schemas::internal::Outcome ReadValue(pugi::xml_node node, Record& out) {                        \
    return ::crvapi::schemas::internal::ReadFields<Record>(node, table, out); \
  }
