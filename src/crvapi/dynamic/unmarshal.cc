// Reading templates and vectors from the XML form inside entity records.
//
// Each child element of the template element is one of:
//   <CPU>1</CPU>                  a pair (a CDATA section counts as text)
//   <DISK><ID>0</ID>...</DISK>    a vector, one pair per sub-element; text
//                                 before or between sub-elements is ignored
//   <DESCRIPTION/>                nothing
// A text-only child made of two separate runs (text then CDATA, say) is an
// error. Comments and processing instructions are not content.
#include <memory>
#include <string>
#include <vector>

#include "crvapi/dynamic/dyntemplate.h"

namespace crvapi::dynamic {
namespace {

bool IsText(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }
bool IsContent(pugi::xml_node n) { return IsText(n) || n.type() == pugi::node_element; }

pugi::xml_node NextContent(pugi::xml_node n) {
  while (n && !IsContent(n)) n = n.next_sibling();
  return n;
}

// The element's own character data: every direct text run joined, text of
// deeper elements left out.
std::string OwnText(pugi::xml_node element) {
  std::string out = element.value();  // text stored in the element by parse_embed_pcdata
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
    if (IsText(c)) out += c.value();
  return out;
}

// Appends one pair per sub-element from `first` on.
void ReadPairs(Vector& v, pugi::xml_node first) {
  for (pugi::xml_node n = first; n; n = n.next_sibling())
    if (n.type() == pugi::node_element) {
      // A pair's text cannot be rejected.
      (void)v.AddPair(n.name(), std::string_view(OwnText(n)));
    }
}

// The element that `child` stands for, or null when it adds nothing.
Result<std::shared_ptr<Element>> unmarshalTemplateElement(pugi::xml_node child) {
  std::string text;
  bool have_text = false;
  if (*child.value() != '\0') {
    text = child.value();
    have_text = true;
  }
  pugi::xml_node n = NextContent(child.first_child());
  if (!have_text && n && IsText(n)) {
    text = n.value();
    have_text = true;
    n = NextContent(n.next_sibling());
  }
  if (!n) {
    if (!have_text) return std::shared_ptr<Element>();  // empty element
    return std::shared_ptr<Element>(std::make_shared<Pair>(ToUpper(child.name()), std::move(text)));
  }
  if (have_text && IsText(n)) return Error::Plain("unmarshalTemplateElement: start element expected");
  // `n` is the first sub-element; any leading text is dropped.
  auto v = std::make_shared<Vector>(child.name());
  ReadPairs(*v, n);
  return std::shared_ptr<Element>(std::move(v));
}

}  // namespace

Status Vector::UnmarshalXML(pugi::xml_node element) {
  if (!element) return {};
  key_ = element.name();
  ReadPairs(*this, element.first_child());
  return {};
}

Status Template::UnmarshalXML(pugi::xml_node element) {
  std::vector<std::shared_ptr<Element>> read;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;  // text between children is ignored
    auto e = unmarshalTemplateElement(c);
    if (!e.ok()) return e.error();
    if (*e) read.push_back(std::move(e).value());
  }
  elements_.insert(elements_.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  return {};
}

}  // namespace crvapi::dynamic
