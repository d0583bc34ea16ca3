// The in-memory model of a cloud template: an ordered list of single pairs
// (KEY="value") and named vectors of pairs (KEY=[ A="1", B="2" ]), printed as
// the template text the cloud accepts and read from the XML form that entity
// records carry.
//
// Ownership and lifetime: a Template owns its elements and a Vector owns its
// pairs; copying either deep-copies. The lookups hand out raw pointers into
// the owner (GetPair, GetPairs, GetVector, GetVectors): such a pointer stays
// valid until that element (pair) is removed with Del, or the owner is
// destroyed or assigned to. Adding elements never invalidates it. Callers may
// change a pair's Value in place through it.
// A TypedVector is a handle on a vector node that may be shared with a
// template (AddTypedVector, ShareVectors): the handle keeps the node alive on
// its own, so it never dangles, and changes through it show in the template.
//
// Texts read from an answer may point into it instead of being copied (see
// AnswerScope): the template or vector that holds such texts keeps the answer
// alive, and a copy of a single Pair or PairText has bytes of its own, so no
// text ever outlives what it points into.
//
// Not synchronised: one thread builds and reads a template at a time; a
// template that no thread changes may be read by any number of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"

namespace crvapi::dynamic {

// Upper-cases UTF-8 text by simple case mapping (ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters); other code points and bytes that
// are not valid UTF-8 are kept unchanged.
std::string ToUpper(std::string_view text);

// The shortest text that reads back to `v`, in exponent form ("1e+06",
// "1.5e-05") when |v| >= 1e6 or |v| < 1e-4, in fixed form otherwise ("0.5",
// "2", "123456.7").
std::string ShortestFloat(double v);

// Standard base64 (RFC 4648 alphabet, padded with '=').
std::string Base64Encode(std::string_view bytes);

// Appends a value as it goes between the quotes of a pair's text form: `\`
// as `\\` and `"` as `\"`, every other byte (line feeds, `]`, `,`) as it is,
// so that no value can end its quotes early and add pairs of its own.
void AppendQuotedValue(std::string& out, std::string_view value);

// The value of a pair before it becomes text. Accepted kinds: text (std::string,
// std::string_view, const char*), signed and unsigned integers, float and
// double. Every other kind (bool, characters, long double, enumerations,
// anything else) constructs a rejected value, so that MakePair reports
// "MakePair: Unexpected type" at run time.
class Value {
 public:
  template <class T>
  Value(const T& v) : v_(Convert(v)) {}  // NOLINT: implicit by design

  bool rejected() const { return v_.index() == 0; }
  // The value's text: unchanged text, decimal integers, floats with six
  // decimals ("0.500000"). Empty for a rejected value.
  std::string Text() const;

 private:
  struct Rejected {};
  using Rep = std::variant<Rejected, std::string, std::int64_t, std::uint64_t, float, double>;

  template <class T>
  static Rep Convert(const T& v) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool> || std::is_same_v<U, char> || std::is_same_v<U, wchar_t> ||
                  std::is_same_v<U, char8_t> || std::is_same_v<U, char16_t> ||
                  std::is_same_v<U, char32_t> || std::is_same_v<U, std::nullptr_t>) {
      return Rejected{};
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
      return static_cast<std::int64_t>(v);
    } else if constexpr (std::is_integral_v<U>) {
      return static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
      return v;
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
      return v == nullptr ? std::string() : std::string(v);
    } else if constexpr (std::is_array_v<U> && std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(v));
    } else if constexpr (!std::is_pointer_v<U> && std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(v));
    } else {
      return Rejected{};
    }
  }

  Rep v_;
};

class NodeView;  // node_view.h

enum class ElementKind {
  kPair,
  kVector,       // a plain vector: what GetVectors and its users find
  kTypedVector,  // a vector added through a typed record (Disk, NIC, ...)
};

// The text of a pair's key or value: bytes of its own, or bytes of an answer
// that the pair's owner (a Vector or Template) keeps alive, never changed
// while it lives. Reads like a std::string_view; assigning gives it bytes of
// its own. A copy always has bytes of its own; only the owners copy views,
// together with what keeps them alive.
class PairText {
 public:
  PairText() = default;
  PairText(std::string_view text) { Own(text); }  // NOLINT: implicit, like std::string
  PairText(const std::string& text) : PairText(std::string_view(text)) {}  // NOLINT
  PairText(const char* text) : PairText(std::string_view(text)) {}         // NOLINT
  PairText(const PairText& other) : PairText(other.view()) {}
  PairText(PairText&& other) noexcept;
  PairText& operator=(const PairText& other);
  PairText& operator=(PairText&& other) noexcept;
  PairText& operator=(std::string_view text);
  PairText& operator=(const std::string& text) { return *this = std::string_view(text); }
  PairText& operator=(const char* text) { return *this = std::string_view(text); }
  ~PairText() { Release(); }

  std::string_view view() const { return {p_, n_}; }
  operator std::string_view() const { return view(); }  // NOLINT: implicit by design
  std::string str() const { return std::string(p_, n_); }
  operator std::string() const { return str(); }  // NOLINT: implicit by design
  const char* data() const { return p_; }
  // The text followed by a NUL byte: bytes of its own end with one, and a
  // view shows a whole text of the parsed answer, which the parser ended so.
  const char* c_str() const { return p_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

  friend bool operator==(const PairText& a, std::string_view b) { return a.view() == b; }

 private:
  friend class Pair;
  friend class TextReader;  // makes the views of a reading (unmarshal.cc)

  // Shows `text` without a copy: valid while its bytes are; a NUL byte must
  // follow it (see c_str).
  void SetView(std::string_view text) {
    Release();
    p_ = text.empty() ? "" : text.data();
    n_ = text.size();
    owned_ = false;
  }
  // `other`'s text, for an owner that keeps what it points into alive: a
  // view stays a view.
  void ShareFrom(const PairText& other) {
    if (other.owned_) {
      *this = other.view();
    } else {
      SetView(other.view());
    }
  }
  void Own(std::string_view text);
  void Release() {
    if (owned_) delete[] p_;
  }

  const char* p_ = "";
  std::size_t n_ = 0;
  bool owned_ = false;  // p_ is ours (new[]), NUL-terminated
};

std::ostream& operator<<(std::ostream& out, const PairText& text);

// While an AnswerScope lives, the template readers of its thread
// (Template::UnmarshalXML, Vector::UnmarshalXML) keep texts that lie inside
// `bytes` as views instead of copying them, and the template or vector that
// holds such views keeps `anchor` alive. Texts outside `bytes` are copied as
// always. The bytes that a reader has read must not change for as long as
// `anchor` lives. Scopes nest; the innermost one counts.
class AnswerScope {
 public:
  AnswerScope(std::shared_ptr<const void> anchor, std::string_view bytes);
  ~AnswerScope();
  AnswerScope(const AnswerScope&) = delete;
  AnswerScope& operator=(const AnswerScope&) = delete;

  // The innermost scope of this thread, or nullptr.
  static const AnswerScope* Current();
  const std::shared_ptr<const void>& anchor() const { return anchor_; }
  std::string_view bytes() const { return bytes_; }

 private:
  const AnswerScope* previous_;
  std::shared_ptr<const void> anchor_;
  std::string_view bytes_;
};

// What keeps the answers alive that an owner's texts point into: usually
// one, held without an allocation of its own.
class Anchors {
 public:
  void Add(const std::shared_ptr<const void>& anchor) {
    if (!anchor || anchor == first_) return;
    if (!first_) {
      first_ = anchor;
    } else if (more_.empty() || more_.back() != anchor) {
      more_.push_back(anchor);
    }
  }

 private:
  std::shared_ptr<const void> first_;
  std::vector<std::shared_ptr<const void>> more_;
};

// Everything a template holds.
class Element {
 public:
  virtual ~Element() = default;
  virtual ElementKind Kind() const = 0;
  virtual std::string_view Key() const = 0;
  // The element's template text (see Template::String).
  virtual std::string String() const = 0;
  virtual std::unique_ptr<Element> Clone() const = 0;

 protected:
  Element() = default;
  Element(const Element&) = default;
  Element& operator=(const Element&) = default;
};

// One KEY="value" pair. The key is stored as given: MakePair and every adding
// path upper-case it before they construct the pair. A copy (or a pair moved
// from) has texts of its own.
class Pair final : public Element {
 public:
  Pair() = default;
  Pair(std::string_view key, std::string_view value) : Value(value), key_(key) {}
  Pair(const Pair&) = default;
  Pair& operator=(const Pair&) = default;
  Pair(Pair&&) noexcept = default;
  Pair& operator=(Pair&&) noexcept = default;

  ElementKind Kind() const override { return ElementKind::kPair; }
  std::string_view Key() const override { return key_.view(); }
  // KEY="value", with `\` and `"` in the value written as `\\` and `\"`
  // (AppendQuotedValue); line feeds and every other byte as they are.
  std::string String() const override;
  std::unique_ptr<Element> Clone() const override;

  PairText Value;  // changeable in place

 private:
  friend class Vector;    // fills pairs in place while reading
  friend class Template;

  // `other`'s texts, views kept: for an owner that keeps their bytes alive.
  void ShareFrom(const Pair& other) {
    Value.ShareFrom(other.Value);
    key_.ShareFrom(other.key_);
  }

  PairText key_;
};

// A pair with the key upper-cased and the value as text, or the error
// "MakePair: Unexpected type" for a rejected value.
Result<Pair> MakePair(std::string_view key, const Value& value);

// Iterates a list of owned elements as references.
template <class T, class Ptr>
class PtrRange {
 public:
  using Base = typename std::vector<Ptr>::const_iterator;
  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(Base it) : it_(it) {}
    T& operator*() const { return **it_; }
    T* operator->() const { return &**it_; }
    iterator& operator++() { ++it_; return *this; }
    iterator operator++(int) { iterator t = *this; ++it_; return t; }
    bool operator==(const iterator& o) const { return it_ == o.it_; }
   private:
    Base it_;
  };
  PtrRange(Base b, Base e) : b_(b), e_(e) {}
  iterator begin() const { return iterator(b_); }
  iterator end() const { return iterator(e_); }
  std::size_t size() const { return static_cast<std::size_t>(e_ - b_); }
  bool empty() const { return b_ == e_; }

 private:
  Base b_, e_;
};

// A key and an ordered list of pairs. The key is stored unchanged and
// upper-cased only when printed. Lookups compare keys exactly; their error
// texts begin with "Template", like the template's own.
class Vector : public Element {
 public:
  Vector() = default;
  explicit Vector(std::string key, ElementKind kind = ElementKind::kVector);
  Vector(const Vector& other);
  Vector& operator=(const Vector& other);
  Vector(Vector&& other) noexcept;
  Vector& operator=(Vector&& other) noexcept;

  // kVector, or kTypedVector for a vector made as a typed record.
  ElementKind Kind() const override { return kind_; }
  std::string_view Key() const override { return key_; }
  void SetKey(std::string key) { key_ = std::move(key); }
  // KEY=[\n    A="1",\n    B="2" ]  with KEY upper-cased; no final line feed.
  std::string String() const override;
  std::unique_ptr<Element> Clone() const override;

  PtrRange<Pair, Pair*> Pairs() const { return {pairs_.begin(), pairs_.end()}; }

  std::vector<Pair*> GetPairs(std::string_view key);
  std::vector<const Pair*> GetPairs(std::string_view key) const;
  // Errors "Template GetPair: key %s not found" / "Template GetPair: multiple key %s found".
  Result<Pair*> GetPair(std::string_view key);
  Result<const Pair*> GetPair(std::string_view key) const;
  Result<std::string> GetStr(std::string_view key) const;
  std::vector<std::string> GetStrs(std::string_view key) const;
  // Decimal signed 64-bit value; the lookup's or the parser's error (callers
  // that want the -1 of a failure use ValueOr(r, -1)).
  Result<std::int64_t> GetInt(std::string_view key) const;
  // Values that do not parse are skipped.
  std::vector<std::int64_t> GetInts(std::string_view key) const;
  Result<double> GetFloat(std::string_view key) const;
  // Appends a pair made by MakePair; "AddPair: MakePair: Unexpected type" for
  // a rejected value, and nothing is added.
  Status AddPair(std::string_view key, const Value& value);
  // Removes every pair with the key, keeping the order of the rest.
  void Del(std::string_view key);

  // Reads a vector from `element`: the key becomes the element's name, and
  // each sub-element appends one pair (name upper-cased, the sub-element's own
  // character data as value). Pairs already held are kept.
  Status UnmarshalXML(pugi::xml_node element);

 private:
  friend class Template;  // reads vectors of its XML form in place

  // Pairs live in blocks owned by the vector, so that reading a vector costs
  // one allocation for all its pairs; a block never moves, which keeps Pair*
  // stable. Slots of removed pairs are reused by later additions.
  // Room for `n` more pairs without another allocation.
  void Reserve(std::size_t n);
  // A slot for a new pair (empty), from the free slots or the newest block.
  Pair* NewSlot();
  void Append(Pair pair);
  // Appends the pairs of the sub-elements from `first` on (see UnmarshalXML).
  void ReadPairs(pugi::xml_node first);
  // Reads the `n` sub-elements at `elements` into a vector that holds no
  // pairs yet, into the `n` slots at `slots`, which lie in `block` (shared
  // with the other vectors and pairs of a template that is being read).
  void ReadPairsInto(const NodeView* elements, std::size_t n, std::shared_ptr<Pair[]> block,
                     Pair* slots);

  std::string key_;
  ElementKind kind_ = ElementKind::kVector;
  Anchors anchors_;                             // what the pairs' views point into
  std::vector<Pair*> pairs_;                    // the pairs, in order
  std::unique_ptr<Pair[]> block_;                // storage of the first slots
  std::shared_ptr<Pair[]> shared_block_;        // holds the slots given by ReadPairsInto
  std::vector<std::unique_ptr<Pair[]>> blocks_;  // storage of the later ones
  Pair* current_ = nullptr;                     // the newest block
  std::vector<Pair*> free_;                     // slots of removed pairs
  std::size_t used_ = 0;                        // slots handed out in the newest block
  std::size_t capacity_ = 0;                    // slots in the newest block
};

// A handle on a vector node, the common part of the typed vector records
// (Disk, NIC, SchedAction, Rule, AddressRange). A default-constructed handle
// owns a new empty typed vector; handles from a template share its node, so
// copies of a handle share the same pairs. Every vector operation forwards.
class TypedVector {
 public:
  TypedVector();
  explicit TypedVector(std::shared_ptr<Vector> vector);

  Vector& vector() { return *v_; }
  const Vector& vector() const { return *v_; }

  ElementKind Kind() const { return v_->Kind(); }
  std::string_view Key() const { return v_->Key(); }
  std::string String() const { return v_->String(); }
  PtrRange<Pair, Pair*> Pairs() const { return v_->Pairs(); }
  std::vector<Pair*> GetPairs(std::string_view key) { return v_->GetPairs(key); }
  std::vector<const Pair*> GetPairs(std::string_view key) const { return std::as_const(*v_).GetPairs(key); }
  Result<Pair*> GetPair(std::string_view key) { return v_->GetPair(key); }
  Result<const Pair*> GetPair(std::string_view key) const { return std::as_const(*v_).GetPair(key); }
  Result<std::string> GetStr(std::string_view key) const { return v_->GetStr(key); }
  std::vector<std::string> GetStrs(std::string_view key) const { return v_->GetStrs(key); }
  Result<std::int64_t> GetInt(std::string_view key) const { return v_->GetInt(key); }
  std::vector<std::int64_t> GetInts(std::string_view key) const { return v_->GetInts(key); }
  Result<double> GetFloat(std::string_view key) const { return v_->GetFloat(key); }
  Status AddPair(std::string_view key, const Value& value) { return v_->AddPair(key, value); }
  void Del(std::string_view key) { v_->Del(key); }
  Status UnmarshalXML(pugi::xml_node element) { return v_->UnmarshalXML(element); }

 private:
  std::shared_ptr<Vector> v_;  // never null
};

// The template: an ordered list of elements; several may share a key.
class Template {
 public:
  Template() = default;
  Template(const Template& other);
  Template& operator=(const Template& other);
  Template(Template&&) noexcept = default;
  Template& operator=(Template&&) noexcept = default;

  // The elements' texts joined by single line feeds; empty for no elements.
  std::string String() const;

  PtrRange<const Element, std::shared_ptr<Element>> Elements() const {
    return {elements_.begin(), elements_.end()};
  }

  // Every Pair element with the key, in order.
  std::vector<Pair*> GetPairs(std::string_view key);
  std::vector<const Pair*> GetPairs(std::string_view key) const;
  // Errors "Template GetPair: key %s not found" / "Template GetPair: multiple key %s found".
  Result<Pair*> GetPair(std::string_view key);
  Result<const Pair*> GetPair(std::string_view key) const;
  // Every plain Vector element with the key, in order (typed vectors are skipped).
  std::vector<Vector*> GetVectors(std::string_view key);
  std::vector<const Vector*> GetVectors(std::string_view key) const;
  // Errors "Template GetVector: key %s not found" / "Template GetVector: multiple key %s found".
  Result<Vector*> GetVector(std::string_view key);
  Result<const Vector*> GetVector(std::string_view key) const;
  // Handles sharing the plain vectors with the key (what GetVectors finds).
  std::vector<TypedVector> ShareVectors(std::string_view key) const;

  Result<std::string> GetStr(std::string_view key) const;
  std::vector<std::string> GetStrs(std::string_view key) const;
  Result<std::int64_t> GetInt(std::string_view key) const;
  std::vector<std::int64_t> GetInts(std::string_view key) const;
  Result<double> GetFloat(std::string_view key) const;
  // The value of pair `key` in the single plain vector `vector_key`.
  Result<std::string> GetStrFromVec(std::string_view vector_key, std::string_view key) const;

  // Appends a pair made by MakePair; "AddPair: MakePair: Unexpected type".
  Status AddPair(std::string_view key, const Value& value);
  // Adds a pair to the single plain vector with `vector_key`, appending a new
  // one (key unchanged) when there is none. Several: "Can't add pair to vector:
  // multiple entries with key %s" and nothing changes. A rejected value leaves
  // a newly made vector in place, empty.
  Status AddPairToVec(std::string_view vector_key, std::string_view key, const Value& value);
  // Appends a new empty plain vector with the key unchanged.
  Vector& AddVector(std::string_view key);
  // Appends a new empty typed vector with the key unchanged.
  TypedVector AddTypedVector(std::string_view key);
  // Removes every element of any kind whose Key equals `key`.
  void Del(std::string_view key);

  // Appends the content of `element` (a TEMPLATE, USER_TEMPLATE, ... node):
  // each child element becomes a pair (text only), a plain vector (it has
  // sub-elements) or nothing (empty). A child holding two separate text runs
  // and no sub-element fails with "unmarshalTemplateElement: start element
  // expected" and the template is left as it was.
  // Works on documents parsed with or without pugi::parse_ws_pcdata (the
  // indentation between sub-elements is ignored either way). Parse with
  // pugi::parse_default | pugi::parse_ws_pcdata to keep values that are only
  // white space: without it such a value reads as an empty element and adds
  // nothing. parse_trim_pcdata would change values; don't use it. Text that
  // parse_embed_pcdata stores in the element itself is read as its first run.
  Status UnmarshalXML(pugi::xml_node element);

 private:
  std::vector<std::shared_ptr<Element>> elements_;  // shared with TypedVector handles
  Anchors anchors_;                                  // what the single pairs' views point into
};

// The value of `r`, or `fallback` when it holds an error (the -1 of a failed
// numeric getter).
template <class T>
T ValueOr(const Result<T>& r, std::type_identity_t<T> fallback) {
  return r.ok() ? r.value() : fallback;
}

}  // namespace crvapi::dynamic
