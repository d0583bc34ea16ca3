// The template model: pairs, vectors, templates and their text form.
#include "crvapi/dynamic/dyntemplate.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

namespace crvapi::dynamic {
namespace {

// The first argument names the lookup, as in "Template GetPair: key CPU not found". Lookups inside
// a Vector share this wording, so the word Template does not tell where the key was searched.
Error NotFound(std::string_view what, std::string_view key) {
  return Error::Plain("Template " + std::string(what) + ": key " + std::string(key) + " not found");
}
Error Multiple(std::string_view what, std::string_view key) {
  return Error::Plain("Template " + std::string(what) + ": multiple key " + std::string(key) + " found");
}

// Quotes the text as it was given, sign included: "12x" yields parsing "12x": invalid syntax. Any
// code other than out of range is reported as invalid syntax.
Error ParseError(std::string_view text, std::errc ec) {
  std::string msg = "parsing \"" + std::string(text) + "\": ";
  msg += (ec == std::errc::result_out_of_range) ? "value out of range" : "invalid syntax";
  return Error::Plain(std::move(msg));
}

// A decimal signed 64-bit integer with an optional sign, nothing around it.
Result<std::int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars accepts no leading plus, so one is dropped: "+5" parses as 5. "+-5" keeps its
  // plus and a lone "+" stays whole, so both fail as invalid syntax.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty()) return ParseError(text, std::errc::invalid_argument);
  if (ec != std::errc()) return ParseError(text, ec);
  // from_chars stops at the first character it cannot use: "12x" gives 12 with ptr at the x. The
  // number counts only when the whole text was used up.
  if (ptr != digits.data() + digits.size()) return ParseError(text, std::errc::invalid_argument);
  return v;
}

// Keeps ParseInt's rules for the sign and for trailing characters. The general format of
// std::from_chars applies, so "1.5e3" gives 1500, "inf" and "nan" are accepted, and the decimal
// point is a dot in every locale.
Result<double> ParseFloat(std::string_view text) {
  std::string_view digits = text;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty()) return ParseError(text, std::errc::invalid_argument);
  if (ec != std::errc()) return ParseError(text, ec);
  if (ptr != digits.data() + digits.size()) return ParseError(text, std::errc::invalid_argument);
  return v;
}

// The shared lookups of a list of pair pointers.
template <class P>
Result<P*> Single(const std::vector<P*>& found, std::string_view key) {
  // A repeated key is an error of its own, so callers never get an arbitrary first match. Use
  // GetPairs where duplicates are expected.
  if (found.empty()) return NotFound("GetPair", key);
  if (found.size() > 1) return Multiple("GetPair", key);
  return found.front();
}

// Takes the result of a GetPair call, const or not. A missing or repeated key comes back as the
// lookup's own error, and the value is parsed only when exactly one pair was found.
template <class Lookup>
Result<std::int64_t> IntOf(const Lookup& pair) {
  if (!pair.ok()) return pair.error();
  return ParseInt((*pair)->Value);
}
template <class Lookup>
Result<double> FloatOf(const Lookup& pair) {
  if (!pair.ok()) return pair.error();
  return ParseFloat((*pair)->Value);
}

// Values that are no integers are skipped without an error: "1", "x", "3" give {1, 3}. Positions
// in the result therefore need not match those of the pairs.
std::vector<std::int64_t> IntsOf(const std::vector<const Pair*>& pairs) {
  std::vector<std::int64_t> out;
  for (const Pair* p : pairs) {
    auto v = ParseInt(p->Value);
    if (v.ok()) out.push_back(*v);
  }
  return out;
}

}  // namespace

// ---- PairText ----

void PairText::Own(std::string_view text) {
  // Own does not release what p_ held before, so callers use it on a fresh object. An empty text
  // points at a literal and is marked as not owned, which saves an allocation and leaves nothing
  // to free.
  if (text.empty()) {
    p_ = "";
    n_ = 0;
    owned_ = false;
    return;
  }
  char* bytes = new char[text.size() + 1];
  std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  p_ = bytes;
  n_ = text.size();
  owned_ = true;
}

PairText::PairText(PairText&& other) noexcept {
  // Owned bytes change hands without a copy, and the source falls back to the empty literal so
  // that the bytes have one owner. A moved-from view keeps its text.
  if (other.owned_) {
    p_ = std::exchange(other.p_, "");
    n_ = std::exchange(other.n_, 0);
    owned_ = std::exchange(other.owned_, false);
  } else {
    Own(other.view());  // a view leaves its owner only as a copy
  }
}

PairText& PairText::operator=(const PairText& other) {
  // Goes through the string_view assignment, so this text gets bytes of its own even when the
  // source is a view into memory that may not live as long.
  if (this != &other) *this = other.view();
  return *this;
}

PairText& PairText::operator=(PairText&& other) noexcept {
  if (this == &other) return *this;
  if (!other.owned_) return *this = other.view();
  Release();
  p_ = std::exchange(other.p_, "");
  n_ = std::exchange(other.n_, 0);
  owned_ = std::exchange(other.owned_, false);
  return *this;
}

PairText& PairText::operator=(std::string_view text) {
  // `text` may lie inside this text's own bytes: copy before releasing them.
  PairText fresh(text);
  Release();
  // Leaves `fresh` empty, or its destructor would free the bytes this text has just taken over.
  p_ = std::exchange(fresh.p_, "");
  n_ = std::exchange(fresh.n_, 0);
  owned_ = std::exchange(fresh.owned_, false);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const PairText& text) { return out << text.view(); }

// ---- AnswerScope ----

namespace {
// The innermost live scope of this thread, or null when there is none. Scopes of other threads are
// not visible here.
thread_local const AnswerScope* g_scope = nullptr;
}  // namespace

// Saves the enclosing scope before taking its place, so scopes form a stack. They must be
// destroyed on the thread that made them and in reverse order, or g_scope would end up pointing at
// a dead scope. The bytes are not copied: the caller must see that they stay valid while the scope
// is in use.
AnswerScope::AnswerScope(std::shared_ptr<const void> anchor, std::string_view bytes)
    : previous_(g_scope), anchor_(std::move(anchor)), bytes_(bytes) {
  g_scope = this;
}

AnswerScope::~AnswerScope() { g_scope = previous_; }

const AnswerScope* AnswerScope::Current() { return g_scope; }

// ---- Pair ----

std::string Pair::String() const {
  std::string out;
  // The 3 covers the equals sign and two quotes: CPU="2" is 3 + 1 + 3 = 7 characters. It is only
  // an estimate, since quoting may lengthen the value.
  out.reserve(key_.size() + Value.size() + 3);
  out += key_;
  out += "=\"";
  AppendQuotedValue(out, Value);
  out += '"';
  return out;
}

std::unique_ptr<Element> Pair::Clone() const { return std::make_unique<Pair>(*this); }

// Keys are stored in upper case, so a pair made with "cpu" is found later as "CPU".
Result<Pair> MakePair(std::string_view key, const Value& value) {
  if (value.rejected()) return Error::Plain("MakePair: Unexpected type");
  return Pair(ToUpper(key), value.Text());
}

// ---- Vector ----

Vector::Vector(std::string key, ElementKind kind) : key_(std::move(key)), kind_(kind) {}

Vector::Vector(const Vector& other)
    : Element(other), key_(other.key_), kind_(other.kind_), anchors_(other.anchors_) {
  // One block is sized for all the pairs, so NewSlot need not grow during the loop. Slots freed in
  // the source are not carried over, because only pairs_ is walked.
  Reserve(other.pairs_.size());
  for (const Pair* p : other.pairs_) {
    Pair* slot = NewSlot();
    slot->ShareFrom(*p);  // the copy keeps the same answers alive
    pairs_.push_back(slot);
  }
}

Vector& Vector::operator=(const Vector& other) {
  if (this != &other) {
    // The copy is complete before this vector changes, so an exception while copying leaves the
    // old contents in place.
    Vector copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Only the ownership of the blocks moves; the pairs stay where they are in memory. Pair pointers
// handed out earlier stay valid and now belong to the new vector.
Vector::Vector(Vector&& other) noexcept
    : Element(other),
      key_(std::move(other.key_)),
      kind_(other.kind_),
      anchors_(std::move(other.anchors_)),
      pairs_(std::move(other.pairs_)),
      block_(std::move(other.block_)),
      shared_block_(std::move(other.shared_block_)),
      blocks_(std::move(other.blocks_)),
      current_(std::exchange(other.current_, nullptr)),
      free_(std::move(other.free_)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {
  // The source must keep no pointer into blocks it no longer owns. With these lists empty and its
  // counters at zero, its next addition allocates a new block.
  other.pairs_.clear();
  other.blocks_.clear();
  other.free_.clear();
}

Vector& Vector::operator=(Vector&& other) noexcept {
  if (this != &other) {
    key_ = std::move(other.key_);
    kind_ = other.kind_;
    anchors_ = std::move(other.anchors_);
    pairs_ = std::move(other.pairs_);
    block_ = std::move(other.block_);
    shared_block_ = std::move(other.shared_block_);
    blocks_ = std::move(other.blocks_);
    current_ = std::exchange(other.current_, nullptr);
    free_ = std::move(other.free_);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    other.pairs_.clear();
    other.blocks_.clear();
    other.free_.clear();
  }
  return *this;
}

// Makes room for n more pairs without moving existing ones, since GetPair hands out pointers to
// them. With one freed slot, a full block and n = 3, the new block gets 2 slots, as NewSlot uses
// up the freed slot first.
void Vector::Reserve(std::size_t n) {
  pairs_.reserve(pairs_.size() + n);
  const std::size_t spare = free_.size() + (capacity_ - used_);
  if (n <= spare) return;
  // Slots left in the current block stay unused: the new block is the one
  // handed out from now on.
  const std::size_t size = n - free_.size();
  auto block = std::make_unique<Pair[]>(size);
  current_ = block.get();
  if (!block_) {
    block_ = std::move(block);
  } else {
    blocks_.push_back(std::move(block));
  }
  used_ = 0;
  capacity_ = size;
}

Pair* Vector::NewSlot() {
  if (!free_.empty()) {
    Pair* p = free_.back();
    free_.pop_back();
    return p;
  }
  // Growth is by half the current number of pairs, but at least 4: a vector with 6 pairs gets 4
  // more slots, one with 20 gets 10. This keeps the number of blocks small for long vectors.
  if (used_ == capacity_) Reserve(std::max<std::size_t>(4, pairs_.size() / 2));
  return &current_[used_++];
}

void Vector::Append(Pair pair) {
  Pair* slot = NewSlot();
  *slot = std::move(pair);
  pairs_.push_back(slot);
}

// Two pairs print as NIC=[, then A="1", and B="2" ] on indented lines of their own. The comma goes
// only between pairs, and an empty vector still prints both brackets.
std::string Vector::String() const {
  std::string out = ToUpper(key_);
  out += "=[\n";
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    out += "    ";
    out += pairs_[i]->String();
    if (i + 1 < pairs_.size()) out += ",\n";
  }
  out += " ]";
  return out;
}

std::unique_ptr<Element> Vector::Clone() const { return std::make_unique<Vector>(*this); }

std::vector<Pair*> Vector::GetPairs(std::string_view key) {
  std::vector<Pair*> out;
  for (Pair* p : pairs_)
    if (p->Key() == key) out.push_back(p);
  return out;
}

std::vector<const Pair*> Vector::GetPairs(std::string_view key) const {
  std::vector<const Pair*> out;
  for (const Pair* p : pairs_)
    if (p->Key() == key) out.push_back(p);
  return out;
}

Result<Pair*> Vector::GetPair(std::string_view key) { return Single(GetPairs(key), key); }
Result<const Pair*> Vector::GetPair(std::string_view key) const { return Single(GetPairs(key), key); }

Result<std::string> Vector::GetStr(std::string_view key) const {
  auto p = GetPair(key);
  if (!p.ok()) return p.error();
  return (*p)->Value.str();
}

std::vector<std::string> Vector::GetStrs(std::string_view key) const {
  std::vector<std::string> out;
  for (const Pair* p : GetPairs(key)) out.push_back(p->Value.str());
  return out;
}

Result<std::int64_t> Vector::GetInt(std::string_view key) const { return IntOf(GetPair(key)); }
std::vector<std::int64_t> Vector::GetInts(std::string_view key) const { return IntsOf(GetPairs(key)); }
Result<double> Vector::GetFloat(std::string_view key) const { return FloatOf(GetPair(key)); }

Status Vector::AddPair(std::string_view key, const Value& value) {
  // A rejected value adds nothing, and the message shows the path it took: "AddPair: MakePair:
  // Unexpected type".
  auto pair = MakePair(key, value);
  if (!pair.ok()) return Error::Plain("AddPair: " + pair.error().message());
  Append(std::move(pair).value());
  return {};
}

void Vector::Del(std::string_view key) {
  // Removes every pair with the key; no match is not an error. Pointers to a removed pair must be
  // dropped: they show an empty pair at first and may show an unrelated one once NewSlot reuses
  // the slot.
  std::erase_if(pairs_, [&](Pair* p) {
    if (p->Key() != key) return false;
    *p = Pair();  // frees the texts now; the slot is reused by a later addition
    free_.push_back(p);
    return true;
  });
}

// ---- TypedVector ----

TypedVector::TypedVector() : v_(std::make_shared<Vector>(std::string(), ElementKind::kTypedVector)) {}

TypedVector::TypedVector(std::shared_ptr<Vector> vector) : v_(std::move(vector)) {
  // A null pointer is replaced by an empty vector without a key, so a newly built handle can be
  // used without a check.
  if (!v_) v_ = std::make_shared<Vector>(std::string(), ElementKind::kTypedVector);
}

// ---- Template ----

Template::Template(const Template& other) : anchors_(other.anchors_) {
  // The copy keeps the same answers alive, so views stay views: the single
  // pairs share one new block, each vector copies its own.
  elements_.reserve(other.elements_.size());
  // Counted first because the block of pairs cannot grow later. Pairs and vectors are still
  // appended in their original order, which String depends on.
  std::size_t pairs = 0;
  for (const auto& e : other.elements_) pairs += e->Kind() == ElementKind::kPair;
  std::shared_ptr<Pair[]> block;
  std::size_t used = 0;
  for (const auto& e : other.elements_) {
    if (e->Kind() != ElementKind::kPair) {
      elements_.push_back(std::make_shared<Vector>(static_cast<const Vector&>(*e)));
      continue;
    }
    if (!block) block = std::make_shared<Pair[]>(pairs);
    Pair& p = block[used++];
    p.ShareFrom(static_cast<const Pair&>(*e));
    // This pointer refers to one pair but shares ownership of the whole block. The block is freed
    // once the last of its pairs is gone, so deleting one pair frees no memory by itself.
    elements_.push_back(std::shared_ptr<Element>(block, &p));
  }
}

Template& Template::operator=(const Template& other) {
  if (this != &other) {
    Template copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::string Template::String() const {
  std::string out;
  // Newlines go between elements only, so the text has none at its end and an empty template gives
  // an empty string.
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) out += '\n';
    out += elements_[i]->String();
  }
  return out;
}

// Looks only at pairs on the top level. Those inside vectors are reached through GetVector or
// GetStrFromVec.
std::vector<Pair*> Template::GetPairs(std::string_view key) {
  std::vector<Pair*> out;
  for (auto& e : elements_)
    if (e->Kind() == ElementKind::kPair && e->Key() == key) out.push_back(static_cast<Pair*>(e.get()));
  return out;
}

std::vector<const Pair*> Template::GetPairs(std::string_view key) const {
  std::vector<const Pair*> out;
  for (const auto& e : elements_)
    if (e->Kind() == ElementKind::kPair && e->Key() == key) out.push_back(static_cast<const Pair*>(e.get()));
  return out;
}

Result<Pair*> Template::GetPair(std::string_view key) { return Single(GetPairs(key), key); }
Result<const Pair*> Template::GetPair(std::string_view key) const { return Single(GetPairs(key), key); }

// Only plain vectors count: one added by AddTypedVector has another kind and is not found here.
std::vector<Vector*> Template::GetVectors(std::string_view key) {
  std::vector<Vector*> out;
  for (auto& e : elements_)
    if (e->Kind() == ElementKind::kVector && e->Key() == key) out.push_back(static_cast<Vector*>(e.get()));
  return out;
}

std::vector<const Vector*> Template::GetVectors(std::string_view key) const {
  std::vector<const Vector*> out;
  for (const auto& e : elements_)
    if (e->Kind() == ElementKind::kVector && e->Key() == key)
      out.push_back(static_cast<const Vector*>(e.get()));
  return out;
}

namespace {
template <class V>
Result<V*> SingleVector(const std::vector<V*>& found, std::string_view key) {
  if (found.empty()) return NotFound("GetVector", key);
  if (found.size() > 1) return Multiple("GetVector", key);
  return found.front();
}
}  // namespace

Result<Vector*> Template::GetVector(std::string_view key) { return SingleVector(GetVectors(key), key); }
Result<const Vector*> Template::GetVector(std::string_view key) const {
  return SingleVector(GetVectors(key), key);
}

// The handles share the template's own vectors, not copies. A change through a handle shows in the
// template, even though this method is const, and a handle keeps its vector alive after Del.
std::vector<TypedVector> Template::ShareVectors(std::string_view key) const {
  std::vector<TypedVector> out;
  for (const auto& e : elements_)
    if (e->Kind() == ElementKind::kVector && e->Key() == key)
      out.emplace_back(std::static_pointer_cast<Vector>(e));
  return out;
}

Result<std::string> Template::GetStr(std::string_view key) const {
  auto p = GetPair(key);
  if (!p.ok()) return p.error();
  return (*p)->Value.str();
}

std::vector<std::string> Template::GetStrs(std::string_view key) const {
  std::vector<std::string> out;
  for (const Pair* p : GetPairs(key)) out.push_back(p->Value.str());
  return out;
}

Result<std::int64_t> Template::GetInt(std::string_view key) const { return IntOf(GetPair(key)); }
std::vector<std::int64_t> Template::GetInts(std::string_view key) const { return IntsOf(GetPairs(key)); }
Result<double> Template::GetFloat(std::string_view key) const { return FloatOf(GetPair(key)); }

Result<std::string> Template::GetStrFromVec(std::string_view vector_key, std::string_view key) const {
  auto v = GetVector(vector_key);
  // The two failures can be told apart: a vector that is missing or repeated reports GetVector, a
  // pair inside it reports GetPair.
  if (!v.ok()) return v.error();
  return (*v)->GetStr(key);
}

Status Template::AddPair(std::string_view key, const Value& value) {
  auto pair = MakePair(key, value);
  if (!pair.ok()) return Error::Plain("AddPair: " + pair.error().message());
  elements_.push_back(std::make_shared<Pair>(std::move(pair).value()));
  return {};
}

Status Template::AddPairToVec(std::string_view vector_key, std::string_view key, const Value& value) {
  auto found = GetVectors(vector_key);
  // With several vectors under the key there is no telling which one is meant, so nothing is
  // added.
  if (found.size() > 1)
    return Error::Plain("Can't add pair to vector: multiple entries with key " + std::string(vector_key));
  Vector* v = found.empty() ? &AddVector(vector_key) : found.front();
  return v->AddPair(key, value);
}

// The key is kept in the case given; only String turns it to upper case. The returned reference
// stays valid while elements_ grows, because the list holds pointers, but not after the vector is
// deleted from the template.
Vector& Template::AddVector(std::string_view key) {
  auto v = std::make_shared<Vector>(std::string(key));
  Vector& ref = *v;
  elements_.push_back(std::move(v));
  return ref;
}

TypedVector Template::AddTypedVector(std::string_view key) {
  auto v = std::make_shared<Vector>(std::string(key), ElementKind::kTypedVector);
  // The list and the returned handle own the same vector, so pairs added through the handle later
  // appear in the template's text.
  elements_.push_back(v);
  return TypedVector(std::move(v));
}

// Removes pairs and vectors of every kind alike, unlike the lookups, which each look for one kind.
void Template::Del(std::string_view key) {
  std::erase_if(elements_, [&](const std::shared_ptr<Element>& e) { return e->Key() == key; });
}

}  // namespace crvapi::dynamic
