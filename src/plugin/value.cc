/*
 * Implements the provider's type system and its values: Type and Value are handles to shared
 * representations that are filled once by a builder and then only read, so copies are cheap.
 * Numbers from text pass through an exact decimal form, which picks an int64, an exact double or
 * canonical text, in that order. The builders coerce elements to the declared type, record whether
 * anything inside is unknown, and collapse duplicates in sets by CompareValues. Convert walks a
 * value and a target type together and reports failures with the attribute path. Comparison,
 * conversion and building depend on each other, so a change to number forms or ordering affects
 * set contents too.
 */
#include "plugin/value.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>


namespace plugin {

// ---------------------------------------------------------------------------
// Decimal numbers (internal): the exact value of a number's decimal text.

namespace {

// sign * digits * 10^exp, digits without leading or trailing zeros (empty = zero).
struct Decimal {
  // False for zero whatever the text's sign, so "-0" and "0" parse to the same fields.
  bool neg = false;
  // Stripping zeros at both ends gives each value a single form: "1500" is "15" with exp 2, and
  // "0.25" is "25" with exp -2. Equality can therefore be tested field by field.
  std::string digits;
  int64_t exp = 0;
};

// Bounds the normalized exponent in both directions; anything beyond is refused as not a number.
constexpr int64_t kMaxDecimalExponent = 100000000;
constexpr int64_t kSaturatedExponent = 1000000000000000;  // 1e15

// Declared ahead for ExactDoubleText, which falls back on it.
std::string ShortestDoubleTextOf(double d);

// Reads an optional sign, digits with an optional point, and an optional exponent. The whole text
// must match, so surrounding spaces, hex and names like "inf" give nullopt.
std::optional<Decimal> ParseDecimal(std::string_view t) {
  Decimal d;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    d.neg = t[i] == '-';
    ++i;
  }
  std::string digits;
  int64_t frac = 0;
  size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') digits += t[i++];
  bool have_int = i > int_start;
  bool have_frac = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    size_t fs = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') digits += t[i++];
    frac = static_cast<int64_t>(i - fs);
    have_frac = frac > 0;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (!have_int && !have_frac) return std::nullopt;
  int64_t e = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) eneg = t[i++] == '-';
    size_t es = i;
    // The bound is the value's exponent, checked below: the text's may be
    // larger by the digits before its point (canonical text puts one there).
    // Saturated here, far beyond any input's length, so that it cannot
    // overflow and still fails that check.
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      const int digit = t[i++] - '0';
      if (e < kSaturatedExponent) e = e * 10 + digit;
    }
    // An exponent mark without digits, as in "1e" or "1e+", is an error.
    if (i == es) return std::nullopt;
    if (eneg) e = -e;
  }
  if (i != t.size()) return std::nullopt;
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    // Zero returns before the exponent bound is tested, so "0e999999999" is a valid zero.
    d.neg = false;
    return d;  // zero
  }
  size_t last = digits.find_last_not_of('0');
  // Moves the point behind the last nonzero digit. For "12.500e3" the digits are "12500", e is 3,
  // frac is 3 and two trailing zeros are dropped, so exp is 3 - 3 + 2 = 2 and the value is 125 *
  // 10^2.
  d.exp = e - frac + static_cast<int64_t>(digits.size() - 1 - last);
  d.digits = digits.substr(lead, last - lead + 1);
  if (d.exp > kMaxDecimalExponent || d.exp < -kMaxDecimalExponent) return std::nullopt;
  return d;
}

std::optional<int64_t> DecimalToInt64(const Decimal& d) {
  if (d.digits.empty()) return 0;
  // A negative exponent means a real fraction, because trailing zeros are already gone. INT64_MAX
  // has 19 digits, so longer numbers cannot fit, and the limit keeps both loops below far from
  // overflowing 128 bits.
  if (d.exp < 0 || static_cast<int64_t>(d.digits.size()) + d.exp > 19) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : d.digits) v = v * 10 + static_cast<unsigned>(c - '0');
  for (int64_t k = 0; k < d.exp; ++k) v *= 10;
  const unsigned __int128 max = static_cast<unsigned __int128>(INT64_MAX);
  if (!d.neg && v > max) return std::nullopt;
  // The negative side reaches one further, to 2^63 for INT64_MIN. The negation below is done in
  // 128 bits because that magnitude does not fit an int64.
  if (d.neg && v > max + 1) return std::nullopt;
  if (d.neg) return static_cast<int64_t>(-static_cast<__int128>(v));
  return static_cast<int64_t>(v);
}

// Canonical text: plain decimal for moderate exponents, else scientific.
std::string DecimalText(const Decimal& d) {
  if (d.digits.empty()) return "0";
  std::string out = d.neg ? "-" : "";
  const int64_t n = static_cast<int64_t>(d.digits.size());
  // Integers of up to 40 digits are written out with their zeros. Fractions are written plainly
  // while at most 20 zeros follow the point before the first digit; the rest turns scientific.
  if (d.exp >= 0 && n + d.exp <= 40) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exp), '0');
  } else if (d.exp < 0 && -d.exp <= n + 20) {
    // Digits "125" with exp -2 give point 1 and "1.25"; digits "5" with exp -3 give point -2 and
    // "0.005".
    int64_t point = n + d.exp;  // digits before the decimal point
    if (point > 0) {
      out += d.digits.substr(0, static_cast<size_t>(point)) + "." +
             d.digits.substr(static_cast<size_t>(point));
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out += d.digits;
    }
  } else {
    out += d.digits.substr(0, 1);
    if (n > 1) out += "." + d.digits.substr(1);
    // The point sits after the first digit, so the exponent grows by the digits behind it: "15"
    // with exp 50 becomes "1.5e51". ParseDecimal reads this back to the same fields.
    out += "e" + std::to_string(d.exp + n - 1);
  }
  return out;
}

// Magnitudes beyond a double's range come back as infinity or zero. The caller looking for an
// exact double rejects both, while big numbers keep the result as their approximation.
double DecimalToNearestDouble(const Decimal& d) {
  std::string text = DecimalText(d);
  return std::strtod(text.c_str(), nullptr);
}

// The double equal to d, if there is one.
std::optional<double> DecimalToExactDouble(const Decimal& d) {
  if (d.digits.empty()) return 0.0;
  // A double's exact decimal expansion has at most 767 significant digits.
  if (d.digits.size() > 770) return std::nullopt;
  double x = DecimalToNearestDouble(d);
  if (!std::isfinite(x) || x == 0) return std::nullopt;
  char buf[900];
  // 801 significant digits are more than any double needs, so this prints the exact value, and the
  // buffer has room for sign, point and exponent.
  int len = std::snprintf(buf, sizeof buf, "%.800e", x);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof buf) return std::nullopt;
  auto back = ParseDecimal(std::string_view(buf, static_cast<size_t>(len)));
  // Both sides are normalized, so equal fields mean equal values. 0.5 survives the trip; for 0.1
  // the nearest double expands to 0.1000000000000000055..., which differs, and there is no exact
  // double.
  if (!back || back->neg != d.neg || back->digits != d.digits || back->exp != d.exp) {
    return std::nullopt;
  }
  return x;
}

// The exact value of a finite double as canonical decimal text (0.5, 0.1000000000000000055511151231257827021181583404541015625).
std::string ExactDoubleText(double x) {
  char buf[900];
  int len = std::snprintf(buf, sizeof buf, "%.800e", x);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof buf) return ShortestDoubleTextOf(x);
  auto d = ParseDecimal(std::string_view(buf, static_cast<size_t>(len)));
  // An infinity prints as a word that ParseDecimal refuses, and so ends in the shortest-text
  // fallback.
  return d ? DecimalText(*d) : ShortestDoubleTextOf(x);
}

// Numeric order of two canonical decimal texts.
int CompareDecimalText(const std::string& a, const std::string& b) {
  auto da = ParseDecimal(a), db = ParseDecimal(b);
  // Text that does not parse is ordered as plain text, which still gives a definite answer.
  if (!da || !db) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  auto sign = [](const Decimal& d) { return d.digits.empty() ? 0 : (d.neg ? -1 : 1); };
  int sa = sign(*da), sb = sign(*db);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  // The sum is the place of the leading digit, so a larger one means a larger magnitude: 1.25 has
  // 3 digits and exp -2, giving 1, and 12 gives 2.
  int64_t ma = static_cast<int64_t>(da->digits.size()) + da->exp;
  int64_t mb = static_cast<int64_t>(db->digits.size()) + db->exp;
  // With the same leading place, text order of the digits is numeric order. 1.2 and 1.25 compare
  // "12" with "125", and the prefix is the smaller.
  int mag = ma < mb ? -1 : (ma > mb ? 1 : da->digits.compare(db->digits));
  mag = mag < 0 ? -1 : (mag > 0 ? 1 : 0);
  // Among negatives the larger magnitude is the smaller number.
  return sa > 0 ? mag : -mag;
}

// Counts open brackets in the raw text and builds nothing, so overly deep input is refused before
// it is parsed. It does not check that brackets match; that is left to the JSON parser.
bool JSONNestingWithin(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string and expose brackets inside
      // it.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::string ShortestDoubleText(double d) {
  // Spelled out because fmt would print "inf".
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return fmt::format("{}", d);
}
std::string ShortestDoubleTextOf(double d) { return ShortestDoubleText(d); }

}  // namespace

// ---------------------------------------------------------------------------
// Type

struct Type::Rep {
  // The kind decides which of the other fields is filled; those that do not belong to it stay
  // empty, which lets equality compare them all.
  Kind kind = Kind::kDynamic;
  std::vector<Type> elems;  // the one element type (list/set/map) or tuple elements
  std::map<std::string, Type> attrs;
};

namespace {

// The four kinds without parameters share one representation each, so building them allocates
// nothing new and comparing them usually ends at the pointer test. The array is not freed, so it
// remains usable during static destruction.
const std::shared_ptr<const Type::Rep>& PrimitiveRep(Type::Kind k) {
  static const auto* reps = [] {
    auto* r = new std::shared_ptr<const Type::Rep>[4];
    // The order must match the indexes returned by the switch below.
    const Type::Kind kinds[4] = {Type::Kind::kDynamic, Type::Kind::kBool, Type::Kind::kNumber,
                                 Type::Kind::kString};
    for (int i = 0; i < 4; ++i) {
      auto rep = std::make_shared<Type::Rep>();
      rep->kind = kinds[i];
      r[i] = rep;
    }
    return r;
  }();
  switch (k) {
    case Type::Kind::kBool: return reps[1];
    case Type::Kind::kNumber: return reps[2];
    case Type::Kind::kString: return reps[3];
    default: return reps[0];
  }
}

// This and the next two functions supply long-lived empty results, so accessors can return a
// reference even when the kind does not match.
const Type& DynamicType() {
  static const Type* t = new Type();
  return *t;
}
const std::map<std::string, Type>& NoAttrs() {
  static const auto* m = new std::map<std::string, Type>();
  return *m;
}
const std::vector<Type>& NoTypes() {
  static const auto* v = new std::vector<Type>();
  return *v;
}

}  // namespace

Type::Type() : rep_(PrimitiveRep(Kind::kDynamic)) {}
Type Type::Bool() { return Type(PrimitiveRep(Kind::kBool)); }
Type Type::Number() { return Type(PrimitiveRep(Kind::kNumber)); }
Type Type::String() { return Type(PrimitiveRep(Kind::kString)); }
Type Type::Dynamic() { return Type(); }

namespace {
std::shared_ptr<Type::Rep> CollectionRep(Type::Kind k, Type elem) {
  auto rep = std::make_shared<Type::Rep>();
  rep->kind = k;
  rep->elems.push_back(std::move(elem));
  return rep;
}
}  // namespace

Type Type::List(Type elem) { return Type(CollectionRep(Kind::kList, std::move(elem))); }
Type Type::Set(Type elem) { return Type(CollectionRep(Kind::kSet, std::move(elem))); }
Type Type::Map(Type elem) { return Type(CollectionRep(Kind::kMap, std::move(elem))); }
Type Type::Object(std::map<std::string, Type> attrs) {
  auto rep = std::make_shared<Rep>();
  rep->kind = Kind::kObject;
  rep->attrs = std::move(attrs);
  return Type(std::move(rep));
}
Type Type::Tuple(std::vector<Type> elems) {
  auto rep = std::make_shared<Rep>();
  rep->kind = Kind::kTuple;
  rep->elems = std::move(elems);
  return Type(std::move(rep));
}

Type::Kind Type::kind() const { return rep_->kind; }
bool Type::IsPrimitive() const {
  return rep_->kind == Kind::kBool || rep_->kind == Kind::kNumber || rep_->kind == Kind::kString;
}
bool Type::IsCollection() const {
  return rep_->kind == Kind::kList || rep_->kind == Kind::kSet || rep_->kind == Kind::kMap;
}
// Asking a type that is not a list, set or map gives dynamic, not a failure.
const Type& Type::element() const {
  return IsCollection() ? rep_->elems[0] : DynamicType();
}
const std::map<std::string, Type>& Type::attributes() const {
  return rep_->kind == Kind::kObject ? rep_->attrs : NoAttrs();
}
const std::vector<Type>& Type::tuple_elements() const {
  return rep_->kind == Kind::kTuple ? rep_->elems : NoTypes();
}

bool Type::operator==(const Type& o) const {
  // Copies share their representation, so this settles the common case without walking nested
  // types.
  if (rep_ == o.rep_) return true;
  if (rep_->kind != o.rep_->kind) return false;
  return rep_->elems == o.rep_->elems && rep_->attrs == o.rep_->attrs;
}

// Primitive types are plain strings and the others arrays led by the kind: list(string) gives
// ["list","string"], and an object gives ["object",{"name":"string"}]. TypeFromJSON reads the same
// form back.
nlohmann::json Type::ToJSON() const {
  switch (kind()) {
    case Kind::kDynamic: return "dynamic";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kList: return nlohmann::json::array({"list", element().ToJSON()});
    case Kind::kSet: return nlohmann::json::array({"set", element().ToJSON()});
    case Kind::kMap: return nlohmann::json::array({"map", element().ToJSON()});
    case Kind::kObject: {
      nlohmann::json attrs = nlohmann::json::object();
      for (const auto& [name, t] : rep_->attrs) attrs[name] = t.ToJSON();
      return nlohmann::json::array({"object", std::move(attrs)});
    }
    case Kind::kTuple: {
      nlohmann::json elems = nlohmann::json::array();
      for (const auto& t : rep_->elems) elems.push_back(t.ToJSON());
      return nlohmann::json::array({"tuple", std::move(elems)});
    }
  }
  return "dynamic";
}

std::string Type::ToJSONString() const {
  // The replace handler turns invalid UTF-8 in attribute names into a substitute character, where
  // the default would throw.
  return ToJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Recursive reader behind both FromJSON entries. Each nested type adds one to depth, and the first
// error ends the read; returning a string here means failure.
base::Result<Type, std::string> TypeFromJSON(const nlohmann::json& j, int depth) {
  if (depth > 64) return std::string("type is nested too deeply");
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "string") return Type::String();
    if (s == "number") return Type::Number();
    if (s == "bool") return Type::Bool();
    if (s == "dynamic") return Type::Dynamic();
    return "invalid primitive type name \"" + s + "\"";
  }
  if (!j.is_array() || j.empty() || !j[0].is_string()) {
    return std::string("a type must be a string or an array starting with a kind name");
  }
  const auto& kind = j[0].get_ref<const std::string&>();
  if (kind == "list" || kind == "set" || kind == "map") {
    if (j.size() != 2) return "the " + kind + " type needs exactly one element type";
    ASSIGN_OR_RETURN(Type elem, TypeFromJSON(j[1], depth + 1));
    if (kind == "list") return Type::List(std::move(elem));
    if (kind == "set") return Type::Set(std::move(elem));
    return Type::Map(std::move(elem));
  }
  if (kind == "object") {
    // An optional third element lists optional attribute names; they carry no
    // meaning for values and are accepted and ignored.
    if (j.size() != 2 && j.size() != 3) return std::string("the object type needs an attribute map");
    if (!j[1].is_object()) return std::string("the object type's attributes must be a JSON object");
    std::map<std::string, Type> attrs;
    for (const auto& [name, at] : j[1].items()) {
      auto t = TypeFromJSON(at, depth + 1);
      // Each object level adds its own name in front, so an error deep inside reads from the
      // outermost attribute inwards.
      if (!t.ok()) return "attribute \"" + name + "\": " + t.error();
      attrs.emplace(name, std::move(t).value());
    }
    if (j.size() == 3 && !j[2].is_array()) {
      return std::string("the object type's optional attributes must be an array");
    }
    return Type::Object(std::move(attrs));
  }
  if (kind == "tuple") {
    if (j.size() != 2 || !j[1].is_array()) return std::string("the tuple type needs an array of element types");
    std::vector<Type> elems;
    for (const auto& et : j[1]) {
      ASSIGN_OR_RETURN(Type t, TypeFromJSON(et, depth + 1));
      elems.push_back(std::move(t));
    }
    return Type::Tuple(std::move(elems));
  }
  return "invalid type kind \"" + kind + "\"";
}

}  // namespace

base::Result<Type, std::string> Type::FromJSON(const nlohmann::json& j) {
  return TypeFromJSON(j, 0);
}

base::Result<Type, std::string> Type::FromJSONString(std::string_view text) {
  // Checked on the text before parsing. Each object level opens both an array and an object, so
  // nested object types use up this limit twice as fast as the depth count in TypeFromJSON.
  if (!JSONNestingWithin(text, 64)) return std::string("type is nested too deeply");
  try {
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::string("type is not valid JSON");
    return FromJSON(j);
  } catch (const std::exception& e) {
    return std::string("type is not valid JSON: ") + e.what();
  }
}

std::string Type::DebugString() const {
  switch (kind()) {
    case Kind::kDynamic: return "dynamic";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kList: return "list(" + element().DebugString() + ")";
    case Kind::kSet: return "set(" + element().DebugString() + ")";
    case Kind::kMap: return "map(" + element().DebugString() + ")";
    case Kind::kObject: {
      std::string s = "object({";
      bool first = true;
      for (const auto& [name, t] : rep_->attrs) {
        if (!first) s += ", ";
        first = false;
        s += name + ": " + t.DebugString();
      }
      return s + "})";
    }
    case Kind::kTuple: {
      std::string s = "tuple([";
      for (size_t i = 0; i < rep_->elems.size(); ++i) {
        if (i) s += ", ";
        s += rep_->elems[i].DebugString();
      }
      return s + "])";
    }
  }
  return "dynamic";
}

// ---------------------------------------------------------------------------
// Value

struct Value::Rep {
  // The declaration order is the sort order in CompareValues: null, then unknown, then known.
  // CompareNumbers likewise uses the order of NumKind, so rearranging either enum changes how
  // values sort.
  enum State : uint8_t { kNull, kUnknown, kKnown };
  enum NumKind : uint8_t { kNoNumber, kInt, kFloat, kText };
  Type type;
  State state = kNull;
  NumKind num = kNoNumber;
  // Settled at construction: false when this value or anything nested in it is unknown.
  // IsWhollyKnown then needs no walk.
  bool wholly_known = true;
  bool b = false;
  int64_t i = 0;
  // For kText this is the nearest double, used for approximate reads and as the first ordering
  // key.
  double d = 0;
  std::string s;  // string value, or the canonical text of a big number
  std::vector<Value> elems;
  std::map<std::string, Value> attrs;
};

namespace {

const std::string& EmptyString() {
  static const auto* s = new std::string();
  return *s;
}
const std::vector<Value>& NoValues() {
  static const auto* v = new std::vector<Value>();
  return *v;
}
const std::map<std::string, Value>& NoEntries() {
  static const auto* m = new std::map<std::string, Value>();
  return *m;
}

std::shared_ptr<Value::Rep> NewRep(Type t, Value::Rep::State st) {
  auto rep = std::make_shared<Value::Rep>();
  rep->type = std::move(t);
  rep->state = st;
  // Null counts as wholly known. Containers lower this flag later from their elements.
  rep->wholly_known = st != Value::Rep::kUnknown;
  return rep;
}

// Converts v to t where the types differ; keeps v when it cannot be converted, so
// that builders never fail (encoders re-check against their type).
Value Coerce(const Value& v, const Type& t) {
  // The type test comes first, so a container whose elements already fit does not convert
  // anything. This also ends the recursion when Convert rebuilds a collection through the
  // builders.
  if (t.kind() == Type::Kind::kDynamic || v.type() == t) return v;
  auto c = Convert(v, t);
  return c.ok() ? std::move(c).value() : v;
}

// The common type of values, or Dynamic when they differ or there are none.
Type CommonType(const std::vector<const Value*>& vs) {
  if (vs.empty()) return Type::Dynamic();
  const Type& first = vs[0]->type();
  for (const Value* v : vs) {
    if (!(v->type() == first)) return Type::Dynamic();
  }
  return first;
}

}  // namespace

// The default value is a null of dynamic type. All such values share one representation, and
// Null(dynamic) returns the same one.
Value::Value() {
  static const auto* null_dynamic = new std::shared_ptr<const Rep>(NewRep(Type(), Rep::kNull));
  rep_ = *null_dynamic;
}

Value Value::Null(Type t) {
  if (t.kind() == Type::Kind::kDynamic) return Value();
  return Value(NewRep(std::move(t), Rep::kNull));
}
Value Value::Unknown(Type t) { return Value(NewRep(std::move(t), Rep::kUnknown)); }

Value Value::Bool(bool b) {
  // Both booleans are built once and shared; the false one relies on the default of b.
  static const auto* t = new std::shared_ptr<const Rep>([] {
    auto r = NewRep(Type::Bool(), Rep::kKnown);
    r->b = true;
    return r;
  }());
  static const auto* f = new std::shared_ptr<const Rep>(NewRep(Type::Bool(), Rep::kKnown));
  return Value(b ? *t : *f);
}

Value Value::Int(int64_t i) {
  auto rep = NewRep(Type::Number(), Rep::kKnown);
  rep->num = Rep::kInt;
  rep->i = i;
  return Value(std::move(rep));
}

Value Value::Float(double d) {
  // Numbers here have no NaN, which also keeps the ordering consistent; it becomes a null number.
  if (std::isnan(d)) return Null(Type::Number());
  // Integral doubles in int64 range are kept as integers (one form per number).
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d) {
    // 3.0 is stored as 3 and -0.0 as 0. The upper bound is strict because 2^63 itself does not
    // fit; infinities fall outside the range and stay floats.
    return Int(static_cast<int64_t>(d));
  }
  auto rep = NewRep(Type::Number(), Rep::kKnown);
  rep->num = Rep::kFloat;
  rep->d = d;
  return Value(std::move(rep));
}

base::Result<Value, std::string> Value::NumberFromText(std::string_view text) {
  auto dec = ParseDecimal(text);
  if (!dec.has_value()) return "\"" + std::string(text.substr(0, 64)) + "\" is not a number";
  // The order of attempts fixes one form per number: "3.0" becomes the integer 3, "0.5" an exact
  // double, and "0.1" stays text because no double equals it. CompareNumbers depends on this.
  if (auto i = DecimalToInt64(*dec)) return Int(*i);
  if (auto d = DecimalToExactDouble(*dec)) return Float(*d);
  auto rep = NewRep(Type::Number(), Rep::kKnown);
  rep->num = Rep::kText;
  rep->s = DecimalText(*dec);
  rep->d = DecimalToNearestDouble(*dec);
  return Value(std::move(rep));
}

Value Value::String(std::string s) {
  auto rep = NewRep(Type::String(), Rep::kKnown);
  rep->s = std::move(s);
  return Value(std::move(rep));
}

// Lets the free helpers below wrap a finished representation in a Value.
struct ValueInternal {
  static Value Make(std::shared_ptr<const Value::Rep> rep) { return Value(std::move(rep)); }
};

namespace {
Value MakeSequence(Type t, std::vector<Value> elems) {
  auto rep = NewRep(std::move(t), Value::Rep::kKnown);
  // Must run before the elements are moved away. Each element already carries its own flag, so one
  // level is enough to learn about unknowns at any depth.
  for (const auto& e : elems) {
    if (!e.IsWhollyKnown()) rep->wholly_known = false;
  }
  rep->elems = std::move(elems);
  return ValueInternal::Make(std::move(rep));
}
Value MakeMapping(Type t, std::map<std::string, Value> entries) {
  auto rep = NewRep(std::move(t), Value::Rep::kKnown);
  for (const auto& [k, e] : entries) {
    if (!e.IsWhollyKnown()) rep->wholly_known = false;
  }
  rep->attrs = std::move(entries);
  return ValueInternal::Make(std::move(rep));
}
}  // namespace

Value Value::List(Type elem, std::vector<Value> elems) {
  // Coerces before elem is moved into the list type below.
  for (auto& e : elems) e = Coerce(e, elem);
  return MakeSequence(Type::List(std::move(elem)), std::move(elems));
}

Value Value::Set(Type elem, std::vector<Value> elems) {
  // Coercion precedes the duplicate search, since values such as 1 and "1" become equal only once
  // both are strings.
  for (auto& e : elems) e = Coerce(e, elem);
  // Collapse duplicates among wholly known elements, keeping first occurrences:
  // sort indexes by value, then mark every later equal one.
  std::vector<size_t> idx;
  for (size_t i = 0; i < elems.size(); ++i) {
    // Two unknown values may turn out different, so an element with anything unknown inside is
    // left out of the comparison and kept.
    if (elems[i].IsWhollyKnown()) idx.push_back(i);
  }
  // Sorting indexes leaves the elements in place, and stability keeps equal ones in their original
  // order, so the earliest is the one that survives.
  std::stable_sort(idx.begin(), idx.end(),
                   [&](size_t a, size_t b) { return CompareValues(elems[a], elems[b]) < 0; });
  std::vector<bool> drop(elems.size(), false);
  for (size_t k = 1; k < idx.size(); ++k) {
    // For [b, a, b] the sorted indexes are 1, 0, 2; the last two are equal, so index 2 is dropped
    // and the result is [b, a], still in input order.
    if (CompareValues(elems[idx[k - 1]], elems[idx[k]]) == 0) drop[idx[k]] = true;
  }
  std::vector<Value> unique;
  unique.reserve(elems.size());
  for (size_t i = 0; i < elems.size(); ++i) {
    if (!drop[i]) unique.push_back(std::move(elems[i]));
  }
  return MakeSequence(Type::Set(std::move(elem)), std::move(unique));
}

Value Value::Map(Type elem, std::map<std::string, Value> entries) {
  for (auto& [k, e] : entries) e = Coerce(e, elem);
  return MakeMapping(Type::Map(std::move(elem)), std::move(entries));
}

Value Value::Object(std::map<std::string, Value> attrs, Type obj_type) {
  // Usual case (decoders, engine): exactly the type's attributes with their types.
  const auto& types = obj_type.attributes();
  if (attrs.size() == types.size()) {
    bool exact = true;
    auto it = attrs.begin();
    // Both maps are sorted by name, so walking them in step compares names and types without
    // lookups.
    for (auto tt = types.begin(); tt != types.end(); ++tt, ++it) {
      if (it->first != tt->first ||
          !(tt->second.kind() == Type::Kind::kDynamic || it->second.type() == tt->second)) {
        exact = false;
        break;
      }
    }
    if (exact) return MakeMapping(std::move(obj_type), std::move(attrs));
  }
  std::map<std::string, Value> out;
  // The result has exactly the type's attributes: missing ones become typed nulls, and entries the
  // type lacks are dropped without an error. ConvertAt therefore checks for extra names itself
  // before coming here.
  for (const auto& [name, at] : obj_type.attributes()) {
    auto it = attrs.find(name);
    if (it == attrs.end()) {
      out.emplace_hint(out.end(), name, Null(at));
    } else {
      out.emplace_hint(out.end(), name, Coerce(it->second, at));
    }
  }
  return MakeMapping(std::move(obj_type), std::move(out));
}

Value Value::Object(std::map<std::string, Value> attrs) {
  std::map<std::string, Type> types;
  for (const auto& [name, v] : attrs) types.emplace_hint(types.end(), name, v.type());
  return MakeMapping(Type::Object(std::move(types)), std::move(attrs));
}

Value Value::Tuple(std::vector<Value> elems) {
  std::vector<Type> types;
  types.reserve(elems.size());
  for (const auto& e : elems) types.push_back(e.type());
  return MakeSequence(Type::Tuple(std::move(types)), std::move(elems));
}

Value Value::List(std::vector<Value> elems) {
  std::vector<const Value*> vs;
  for (const auto& e : elems) vs.push_back(&e);
  // The pointers refer to elems, so the type has to be found before elems is moved. Elements of
  // mixed types give list(dynamic) and each keeps its own type.
  Type t = CommonType(vs);
  return MakeSequence(Type::List(std::move(t)), std::move(elems));
}

Value Value::Map(std::map<std::string, Value> entries) {
  std::vector<const Value*> vs;
  for (const auto& [k, e] : entries) vs.push_back(&e);
  Type t = CommonType(vs);
  return MakeMapping(Type::Map(std::move(t)), std::move(entries));
}

bool Value::IsNull() const { return rep_->state == Rep::kNull; }
// Null is known; only the unknown state answers false here.
bool Value::IsKnown() const { return rep_->state != Rep::kUnknown; }
bool Value::IsWhollyKnown() const { return rep_->wholly_known; }
const Type& Value::type() const { return rep_->type; }

// Null, unknown and non-bool values read as false, as b keeps its default in them.
bool Value::AsBool() const { return rep_->state == Rep::kKnown && rep_->b; }
const std::string& Value::AsString() const {
  if (rep_->state == Rep::kKnown && rep_->type.kind() == Type::Kind::kString) return rep_->s;
  return EmptyString();
}
bool Value::IsNumber() const { return rep_->state == Rep::kKnown && rep_->num != Rep::kNoNumber; }
bool Value::IsInt() const { return rep_->state == Rep::kKnown && rep_->num == Rep::kInt; }
bool Value::IsBigNumber() const { return rep_->state == Rep::kKnown && rep_->num == Rep::kText; }

// Fractions are cut toward zero, so 2.7 gives 2, and values out of range are clamped to the
// nearest int64 limit. Anything that is not a known number gives 0.
int64_t Value::AsInt() const {
  if (rep_->state != Rep::kKnown) return 0;
  switch (rep_->num) {
    case Rep::kInt: return rep_->i;
    case Rep::kFloat:
    case Rep::kText: {
      double d = rep_->d;
      if (std::isnan(d)) return 0;
      // The literal rounds to 2^63 as a double, so the test catches every value for which the cast
      // below would be undefined.
      if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case Rep::kNoNumber: return 0;
  }
  return 0;
}

double Value::AsFloat() const {
  if (rep_->state != Rep::kKnown) return 0;
  switch (rep_->num) {
    // Integers beyond 2^53 may be rounded here; NumberText keeps all their digits.
    case Rep::kInt: return static_cast<double>(rep_->i);
    case Rep::kFloat:
    case Rep::kText: return rep_->d;
    case Rep::kNoNumber: return 0;
  }
  return 0;
}

std::string Value::NumberText() const {
  if (rep_->state != Rep::kKnown) return "";
  switch (rep_->num) {
    case Rep::kInt: return std::to_string(rep_->i);
    // The shortest text that reads back as the same double, so 0.1 prints as "0.1" though the
    // stored value is slightly more. ExactNumberText is for callers that need the full expansion.
    case Rep::kFloat: return ShortestDoubleText(rep_->d);
    case Rep::kText: return rep_->s;
    case Rep::kNoNumber: return "";
  }
  return "";
}

std::string Value::ExactNumberText() const {
  if (rep_->state != Rep::kKnown) return "";
  if (rep_->num == Rep::kFloat && std::isfinite(rep_->d)) {
    // Most doubles met in practice (0.5, 1.25) print exactly in their shortest form.
    std::string shortest = ShortestDoubleText(rep_->d);
    auto back = NumberFromText(shortest);
    // The short text is exact just when it parses back to a float of the same value: "0.5" does,
    // while "0.1" comes back as text and gets the long expansion.
    if (back.ok() && back->rep_->num == Rep::kFloat && back->rep_->d == rep_->d) return shortest;
    return ExactDoubleText(rep_->d);
  }
  return NumberText();
}

const std::vector<Value>& Value::elements() const& {
  return rep_->state == Rep::kKnown ? rep_->elems : NoValues();
}
// On a temporary the elements are returned by copy, since a reference could outlive the
// representation it points into. entries() does the same.
std::vector<Value> Value::elements() && { return static_cast<const Value&>(*this).elements(); }
const std::map<std::string, Value>& Value::entries() const& {
  return rep_->state == Rep::kKnown ? rep_->attrs : NoEntries();
}
std::map<std::string, Value> Value::entries() && { return static_cast<const Value&>(*this).entries(); }
// Maps give nullptr too, even when they hold the key. The pointer leads into the shared
// representation and is valid while some Value holds it.
const Value* Value::Attr(std::string_view name) const {
  if (rep_->state != Rep::kKnown || rep_->type.kind() != Type::Kind::kObject) return nullptr;
  auto it = rep_->attrs.find(std::string(name));
  return it == rep_->attrs.end() ? nullptr : &it->second;
}
size_t Value::size() const {
  if (rep_->state != Rep::kKnown) return 0;
  // A value fills at most one of the two containers, so the sum is its element count.
  return rep_->elems.size() + rep_->attrs.size();
}

namespace {

int Cmp3(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

int CompareNumbers(const Value::Rep& a, const Value::Rep& b) {
  // Order by nearest double, then by form, then exactly within a form. The form of a
  // number is unique (int64, else exact double, else text), so this is a total order
  // whose equality is numeric equality.
  double da = a.num == Value::Rep::kInt ? static_cast<double>(a.i) : a.d;
  double db = b.num == Value::Rep::kInt ? static_cast<double>(b.i) : b.d;
  // 9007199254740992 and 9007199254740993 round to the same double, so this finds them equal and
  // the integer comparison below tells them apart.
  if (int c = Cmp3(da, db)) return c;
  // Float(0.1) and the text number "0.1" share a nearest double but are different numbers; the
  // form keeps them apart, float first.
  if (int c = Cmp3(a.num, b.num)) return c;
  switch (a.num) {
    case Value::Rep::kInt: return Cmp3(a.i, b.i);
    case Value::Rep::kFloat: return 0;
    case Value::Rep::kText: return CompareDecimalText(a.s, b.s);
    default: return 0;
  }
}

int CompareTypes(const Type& a, const Type& b) {
  if (a == b) return 0;
  if (int c = Cmp3(static_cast<int>(a.kind()), static_cast<int>(b.kind()))) return c;
  return a.DebugString().compare(b.DebugString()) < 0 ? -1 : 1;
}

}  // namespace

// Orders by state, then type, then content, so values of different types are unequal even when
// their contents look alike. Set building and operator== both rest on it, which is why it must
// stay a consistent order.
int CompareValues(const Value& a, const Value& b) {
  const Value::Rep& ra = *a.rep_;
  const Value::Rep& rb = *b.rep_;
  if (&ra == &rb) return 0;
  if (int c = Cmp3(ra.state, rb.state)) return c;
  if (int c = CompareTypes(ra.type, rb.type)) return c;
  // Nulls of one type are equal, and so are unknowns of one type. Value::Set keeps unknowns out
  // for that reason.
  if (ra.state != Value::Rep::kKnown) return 0;
  switch (ra.type.kind()) {
    case Type::Kind::kBool: return Cmp3(ra.b, rb.b);
    case Type::Kind::kNumber: return CompareNumbers(ra, rb);
    case Type::Kind::kString: return Cmp3(ra.s.compare(rb.s), 0);
    case Type::Kind::kSet: {
      if (int c = Cmp3(ra.elems.size(), rb.elems.size())) return c;
      // Sets ignore element order, so both sides are sorted before pairing. Pointers are sorted
      // because the shared representations must not change.
      std::vector<const Value*> sa, sb;
      for (const auto& e : ra.elems) sa.push_back(&e);
      for (const auto& e : rb.elems) sb.push_back(&e);
      auto less = [](const Value* x, const Value* y) { return CompareValues(*x, *y) < 0; };
      std::sort(sa.begin(), sa.end(), less);
      std::sort(sb.begin(), sb.end(), less);
      for (size_t i = 0; i < sa.size(); ++i) {
        if (int c = CompareValues(*sa[i], *sb[i])) return c;
      }
      return 0;
    }
    case Type::Kind::kList:
    case Type::Kind::kTuple: {
      // Compared element by element, with a shorter sequence before a longer one it begins. Sets
      // above compare their sizes first instead.
      size_t n = std::min(ra.elems.size(), rb.elems.size());
      for (size_t i = 0; i < n; ++i) {
        if (int c = CompareValues(ra.elems[i], rb.elems[i])) return c;
      }
      return Cmp3(ra.elems.size(), rb.elems.size());
    }
    case Type::Kind::kMap:
    case Type::Kind::kObject: {
      auto ia = ra.attrs.begin(), ib = rb.attrs.begin();
      // Both maps are sorted by key, so the first differing key or value decides, and a map that
      // is a prefix of the other comes first.
      for (; ia != ra.attrs.end() && ib != rb.attrs.end(); ++ia, ++ib) {
        if (int c = Cmp3(ia->first.compare(ib->first), 0)) return c;
        if (int c = CompareValues(ia->second, ib->second)) return c;
      }
      return Cmp3(ra.attrs.size(), rb.attrs.size());
    }
    case Type::Kind::kDynamic: return 0;
  }
  return 0;
}

bool Value::operator==(const Value& o) const { return CompareValues(*this, o) == 0; }

namespace {

void AppendQuoted(std::string& out, const std::string& s) {
  // Goes through the JSON writer for its escaping; invalid UTF-8 is replaced so that debug output
  // cannot throw on it.
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendDebug(std::string& out, const Value& v) {
  if (!v.IsKnown()) {
    out += "<unknown " + v.type().DebugString() + ">";
    return;
  }
  if (v.IsNull()) {
    out += "null";
    return;
  }
  switch (v.type().kind()) {
    case Type::Kind::kBool: out += v.AsBool() ? "true" : "false"; return;
    case Type::Kind::kNumber: out += v.NumberText(); return;
    case Type::Kind::kString: AppendQuoted(out, v.AsString()); return;
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      bool set = v.type().kind() == Type::Kind::kSet;
      out += set ? "set[" : "[";
      bool first = true;
      for (const auto& e : v.elements()) {
        if (!first) out += ", ";
        first = false;
        AppendDebug(out, e);
      }
      out += "]";
      return;
    }
    case Type::Kind::kMap:
    case Type::Kind::kObject: {
      out += "{";
      bool first = true;
      for (const auto& [k, e] : v.entries()) {
        if (!first) out += ", ";
        first = false;
        AppendQuoted(out, k);
        out += ": ";
        AppendDebug(out, e);
      }
      out += "}";
      return;
    }
    case Type::Kind::kDynamic: out += "?"; return;
  }
}

}  // namespace

std::string Value::DebugString() const {
  std::string out;
  AppendDebug(out, *this);
  return out;
}

// ---------------------------------------------------------------------------
// Conversion

namespace {

base::Result<Value, std::string> ConvertAt(const Value& v, const Type& t, const std::string& path,
                                           int depth);

// At the root the path is empty and the message gets no prefix.
std::string At(const std::string& path) { return path.empty() ? "" : path + ": "; }

std::string KindName(const Type& t) {
  switch (t.kind()) {
    case Type::Kind::kDynamic: return "dynamic";
    case Type::Kind::kBool: return "bool";
    case Type::Kind::kNumber: return "number";
    case Type::Kind::kString: return "string";
    case Type::Kind::kList: return "list";
    case Type::Kind::kSet: return "set";
    case Type::Kind::kMap: return "map";
    case Type::Kind::kObject: return "object";
    case Type::Kind::kTuple: return "tuple";
  }
  return "dynamic";
}

base::Result<Value, std::string> ConvertAt(const Value& v, const Type& t, const std::string& path,
                                           int depth) {
  if (t.kind() == Type::Kind::kDynamic || v.type() == t) return v;
  // Null and unknown take on the target type whatever their own kind was, so a null list converts
  // to a null number without an error.
  if (v.IsNull()) return Value::Null(t);
  if (!v.IsKnown()) return Value::Unknown(t);
  // Bounds the recursion; every nested element, entry or attribute adds one.
  if (depth > 128) return At(path) + "value is nested too deeply";
  const Type::Kind from = v.type().kind();
  auto mismatch = [&]() -> base::Result<Value, std::string> {
    return At(path) + KindName(t) + " required, got " + KindName(v.type());
  };
  switch (t.kind()) {
    case Type::Kind::kString:
      // Primitives convert between text and bool or number, but not directly between bool and
      // number, so true is refused where a number is required.
      if (from == Type::Kind::kBool) return Value::String(v.AsBool() ? "true" : "false");
      if (from == Type::Kind::kNumber) return Value::String(v.NumberText());
      return mismatch();
    case Type::Kind::kNumber:
      if (from == Type::Kind::kString) {
        // Uses the number parser of NumberFromText, so " 5" with a space fails, and text without
        // an exact double keeps its full precision.
        auto n = Value::NumberFromText(v.AsString());
        if (!n.ok()) return At(path) + "a number is required";
        return n;
      }
      return mismatch();
    case Type::Kind::kBool:
      if (from == Type::Kind::kString) {
        const std::string& s = v.AsString();
        if (s == "true" || s == "1") return Value::Bool(true);
        if (s == "false" || s == "0") return Value::Bool(false);
        return At(path) + "a bool is required";
      }
      return mismatch();
    case Type::Kind::kList:
    case Type::Kind::kSet: {
      if (from != Type::Kind::kList && from != Type::Kind::kSet && from != Type::Kind::kTuple) {
        return mismatch();
      }
      std::vector<Value> out;
      out.reserve(v.elements().size());
      size_t i = 0;
      for (const auto& e : v.elements()) {
        // The index becomes part of the path, giving messages such as "disk[0].size: a number is
        // required", and the first failing element ends the conversion.
        ASSIGN_OR_RETURN(Value c, ConvertAt(e, t.element(), path + "[" + std::to_string(i++) + "]",
                                            depth + 1));
        out.push_back(std::move(c));
      }
      // Going to a set can shrink the result: the tuple ["1", 1] converted to a set of strings
      // holds a single "1".
      return t.kind() == Type::Kind::kList ? Value::List(t.element(), std::move(out))
                                           : Value::Set(t.element(), std::move(out));
    }
    case Type::Kind::kMap: {
      if (from != Type::Kind::kMap && from != Type::Kind::kObject) return mismatch();
      std::map<std::string, Value> out;
      for (const auto& [k, e] : v.entries()) {
        ASSIGN_OR_RETURN(Value c, ConvertAt(e, t.element(), path + "[\"" + k + "\"]", depth + 1));
        out.emplace_hint(out.end(), k, std::move(c));
      }
      return Value::Map(t.element(), std::move(out));
    }
    case Type::Kind::kObject: {
      if (from != Type::Kind::kMap && from != Type::Kind::kObject) return mismatch();
      // Extra names are refused before anything is converted; missing ones are filled with nulls
      // below.
      for (const auto& [k, e] : v.entries()) {
        if (!t.attributes().count(k)) return At(path) + "unsupported attribute \"" + k + "\"";
      }
      std::map<std::string, Value> out;
      for (const auto& [name, at] : t.attributes()) {
        auto it = v.entries().find(name);
        std::string sub = path.empty() ? name : path + "." + name;
        if (it == v.entries().end()) {
          out.emplace_hint(out.end(), name, Value::Null(at));
        } else {
          ASSIGN_OR_RETURN(Value c, ConvertAt(it->second, at, sub, depth + 1));
          out.emplace_hint(out.end(), name, std::move(c));
        }
      }
      return Value::Object(std::move(out), t);
    }
    case Type::Kind::kTuple: {
      if (from != Type::Kind::kList && from != Type::Kind::kTuple && from != Type::Kind::kSet) {
        return mismatch();
      }
      const auto& types = t.tuple_elements();
      // The length has to match exactly, as each position has its own type. Elements of a set are
      // taken in their stored order.
      if (v.elements().size() != types.size()) {
        return At(path) + "tuple of " + std::to_string(types.size()) + " elements required";
      }
      std::vector<Value> out;
      for (size_t i = 0; i < types.size(); ++i) {
        ASSIGN_OR_RETURN(Value c, ConvertAt(v.elements()[i], types[i],
                                            path + "[" + std::to_string(i) + "]", depth + 1));
        out.push_back(std::move(c));
      }
      return Value::Tuple(std::move(out));
    }
    case Type::Kind::kDynamic: return v;
  }
  return mismatch();
}

}  // namespace

base::Result<Value, std::string> Convert(const Value& v, const Type& t) {
  return ConvertAt(v, t, "", 0);
}

}  // namespace plugin
