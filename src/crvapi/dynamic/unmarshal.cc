// Reading templates and vectors from the XML form inside entity records.
//
// Each child element of the template element is one of:
//   <CPU>1</CPU>                  a pair (a CDATA section counts as text)
//   <DISK><ID>0</ID>...</DISK>    a vector, one pair per sub-element; text
//                                 before or between sub-elements is ignored
//   <DESCRIPTION/>                nothing
// A text-only child made of two separate runs (text then CDATA, say) is an
// error. Comments and processing instructions are not content.
#include <cstring>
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
// deeper elements left out. A value is usually one run, made into the
// string directly.
std::string OwnText(pugi::xml_node element) {
  const char* embedded = element.value();  // text stored in the element by parse_embed_pcdata
  pugi::xml_node c = element.first_child();
  if (*embedded == '\0') {
    while (c && !IsText(c)) c = c.next_sibling();
    if (!c) return std::string();
    embedded = c.value();
    c = c.next_sibling();
  }
  std::string out(embedded, std::strlen(embedded));
  for (; c; c = c.next_sibling())
    if (IsText(c)) out.append(c.value());
  return out;
}

std::size_t CountElements(pugi::xml_node first) {
  std::size_t n = 0;
  for (pugi::xml_node c = first; c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++n;
  return n;
}

// What a child of a template element stands for.
enum class Shape { kNothing, kPair, kVector, kError };

// Classifies `child`; for a pair, `text` receives its value.
Shape unmarshalTemplateElement(pugi::xml_node child, std::string& text) {
  bool have_text = false;
  if (*child.value() != '\0') {
    text.assign(child.value());
    have_text = true;
  }
  pugi::xml_node n = NextContent(child.first_child());
  if (!have_text && n && IsText(n)) {
    text.assign(n.value());
    have_text = true;
    n = NextContent(n.next_sibling());
  }
  if (!n) return have_text ? Shape::kPair : Shape::kNothing;
  if (have_text && IsText(n)) return Shape::kError;
  // `n` is the first sub-element; any text around sub-elements is dropped.
  return Shape::kVector;
}

}  // namespace

// One pair per sub-element from `first` on: the name upper-cased, the
// sub-element's own character data as value (what AddPair would make of the
// text, without its intermediate copies).
void Vector::ReadPairs(pugi::xml_node first) {
  Reserve(CountElements(first));
  for (pugi::xml_node n = first; n; n = n.next_sibling())
    if (n.type() == pugi::node_element) {
      Pair* slot = NewSlot();  // an empty pair: its texts are assigned in place
      slot->key_ = ToUpper(n.name());
      slot->Value = OwnText(n);
      pairs_.push_back(slot);
    }
}

Status Vector::UnmarshalXML(pugi::xml_node element) {
  if (!element) return {};
  key_ = element.name();
  ReadPairs(element.first_child());
  return {};
}

Status Template::UnmarshalXML(pugi::xml_node element) {
  // Read elements are appended in place; on an error they are taken off
  // again, so the template is left as it was. The pairs read share one
  // block (each element holds it through an aliasing pointer), so that a
  // template costs one allocation for all its single pairs.
  const std::size_t before = elements_.size();
  const std::size_t children = CountElements(element.first_child());
  elements_.reserve(before + children);
  std::shared_ptr<Pair[]> block;
  std::size_t used = 0;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;  // text between children is ignored
    std::string text;
    switch (unmarshalTemplateElement(c, text)) {
      case Shape::kNothing:
        break;
      case Shape::kPair: {
        if (!block) block = std::make_shared<Pair[]>(children);
        Pair& p = block[used++];
        p = Pair(ToUpper(c.name()), std::move(text));
        elements_.push_back(std::shared_ptr<Element>(block, &p));
        break;
      }
      case Shape::kVector: {
        auto v = std::make_shared<Vector>(c.name());
        v->ReadPairs(c.first_child());
        elements_.push_back(std::move(v));
        break;
      }
      case Shape::kError:
        elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(before), elements_.end());
        return Error::Plain("unmarshalTemplateElement: start element expected");
    }
  }
  return {};
}

}  // namespace crvapi::dynamic
