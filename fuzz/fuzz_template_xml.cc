// Fuzzes the template XML reader: any document pugixml accepts, under the
// parse modes record decoders may use, must read without a crash, print, copy
// and answer lookups. The first input byte picks the parse mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <pugixml.hpp>

#include "crvapi/dynamic/dyntemplate.h"

namespace {

using crvapi::dynamic::ElementKind;
using crvapi::dynamic::Template;
using crvapi::dynamic::Vector;

void Exercise(pugi::xml_node node) {
  Template t;
  crvapi::Status s = t.UnmarshalXML(node);
  if (!s.ok()) {
    // A failed read leaves the template empty.
    if (!t.String().empty()) std::abort();
    return;
  }
  std::string text = t.String();
  Template copy = t;
  if (copy.String() != text) std::abort();
  for (const auto& e : t.Elements()) {
    const std::string key = e.Key();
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
