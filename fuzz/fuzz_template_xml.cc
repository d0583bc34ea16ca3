// Fuzzes the template XML reader and the text form: any document pugixml
// accepts, under the parse modes record decoders may use, must read without a
// crash, print, copy and answer lookups; and the printed text must read back
// through corvane-sim's template parser as the same pairs and vectors, values
// holding quotes, backslashes, line feeds or brackets included, so that no
// value can add a pair of its own. The first input byte picks the parse mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/dynamic/dyntemplate.h"
#include "sim/template_text.h"

namespace {

using crvapi::dynamic::ElementKind;
using crvapi::dynamic::Template;
using crvapi::dynamic::Vector;

// Keys the text grammar has: a letter or "_", then letters, digits, "_", "-".
bool TextKey(std::string_view k) {
  if (k.empty() || k.size() > 256) return false;
  auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!start(k[0])) return false;
  for (char c : k)
    if (!start(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

// A vector element's pairs as (key, value).
std::vector<std::pair<std::string, std::string>> copy_pairs(const crvapi::dynamic::Element& e) {
  std::vector<std::pair<std::string, std::string>> out;
  if (const auto* v = dynamic_cast<const Vector*>(&e))
    for (const auto& p : v->Pairs()) out.emplace_back(p.Key(), p.Value);
  return out;
}

// The printed text, parsed as the front end parses it, holds exactly the
// template's elements.
void CheckTextRoundTrip(const Template& t, const std::string& text) {
  for (const auto& e : t.Elements()) {
    if (!TextKey(e.Key())) return;
    if (e.Kind() != ElementKind::kPair)
      for (const auto& p : copy_pairs(e))
        if (!TextKey(p.first)) return;
  }
  auto parsed = sim::ParseTemplate(text);
  if (!parsed.ok()) std::abort();
  const auto& elems = parsed->elems;
  if (elems.size() != t.Elements().size()) std::abort();
  size_t i = 0;
  for (const auto& e : t.Elements()) {
    const sim::TplElem& got = elems[i++];
    if (got.key != crvapi::dynamic::ToUpper(e.Key())) std::abort();
    if (e.Kind() == ElementKind::kPair) {
      if (got.is_vector || got.value != dynamic_cast<const crvapi::dynamic::Pair&>(e).Value) std::abort();
    } else {
      const auto want = copy_pairs(e);
      if (!got.is_vector || got.pairs.size() != want.size()) std::abort();
      for (size_t j = 0; j < want.size(); ++j)
        if (got.pairs[j].key != want[j].first || got.pairs[j].value != want[j].second) std::abort();
    }
  }
}

void Exercise(pugi::xml_node node) {
  Template t;
  crvapi::Status s = t.UnmarshalXML(node);
  if (!s.ok()) {
    // A failed read leaves the template empty.
    if (!t.String().empty()) std::abort();
    return;
  }
  std::string text = t.String();
  CheckTextRoundTrip(t, text);
  Template copy = t;
  if (copy.String() != text) std::abort();
  for (const auto& e : t.Elements()) {
    const std::string key(e.Key());
    if (e.Kind() == ElementKind::kPair) {
      if (copy.GetPairs(key).empty()) std::abort();
      (void)copy.GetInt(key);
      (void)copy.GetFloat(key);
    } else {
      auto vecs = copy.GetVectors(key);
      if (vecs.empty()) std::abort();
      for (const Vector* v : vecs)
        for (const auto& p : v->Pairs()) (void)v->GetInts(p.Key());
    }
  }
  for (const auto& e : t.Elements()) {
    if (e.Kind() != ElementKind::kPair) (void)copy.AddPairToVec(e.Key(), "fuzz", 1);
    copy.Del(e.Key());
  }
  if (!copy.String().empty()) std::abort();
  if (t.String() != text) std::abort();
  Vector v;
  (void)v.UnmarshalXML(node);
  (void)v.String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const unsigned kModes[] = {
      pugi::parse_default | pugi::parse_ws_pcdata,
      pugi::parse_default,
      pugi::parse_default | pugi::parse_ws_pcdata_single,
      pugi::parse_default | pugi::parse_embed_pcdata,
      pugi::parse_full,
      pugi::parse_minimal,
  };
  unsigned mode = kModes[data[0] % (sizeof(kModes) / sizeof(kModes[0]))];
  pugi::xml_document doc;
  if (!doc.load_buffer(data + 1, size - 1, mode)) return 0;
  // The document element and each of its children (a record's TEMPLATE and
  // the vectors inside it) stand for the element handed to the reader.
  pugi::xml_node root = doc.document_element();
  Exercise(root);
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) Exercise(c);
  return 0;
}
