// Differential check of the lookup by name's raw text scan against the XML
// parser: whatever the scan claims to handle must be a document the parser
// reads without error, with the same number of entities of that NAME.
// Input: one byte giving the name's length (mod 16), the name, the pool text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "crvapi/internal/name_scan.h"
#include "crvapi/schemas/shared/xml.h"

namespace {

// The first direct NAME child's text (character data and CDATA joined).
bool NameIs(pugi::xml_node entity, std::string_view want) {
  for (pugi::xml_node f = entity.first_child(); f; f = f.next_sibling()) {
    if (f.type() != pugi::node_element || std::strcmp(f.name(), "NAME") != 0) continue;
    std::string text;
    for (pugi::xml_node c : f.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    }
    return text == want;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(data[0] % 16, size - 1);
  std::string_view name(reinterpret_cast<const char*>(data) + 1, n);
  std::string xml(reinterpret_cast<const char*>(data) + 1 + n, size - 1 - n);

  const crvapi::internal::NameScan scan = crvapi::internal::ScanPoolForName(xml, "VM_POOL", "VM", name);
  if (!scan.handled) return 0;

  pugi::xml_document doc;
  std::string copy = xml;
  if (!doc.load_buffer_inplace(copy.data(), copy.size(), crvapi::schemas::shared::kParseFlags,
                               pugi::encoding_utf8)) {
    std::abort();  // the scan handled a text the parser rejects
  }
  pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "VM_POOL") != 0) return 0;
  int count = 0;
  for (pugi::xml_node e : root.children("VM")) {
    if (NameIs(e, name)) ++count;
  }
  if (std::min(count, 2) != scan.matches) std::abort();
  return 0;
}
