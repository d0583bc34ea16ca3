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
#include <string_view>
#include <vector>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/dynamic/upper.h"

namespace crvapi::dynamic {

// Sets the texts of one reading: views of the answer of the thread's
// AnswerScope where the bytes lie inside it, copies otherwise; the owner
// then keeps the answer alive (KeepAlive). Every text given is a whole name
// or value of the parsed document, which the parser ends with a NUL byte.
class TextReader {
 public:
  TextReader() {
    if (const AnswerScope* scope = AnswerScope::Current(); scope != nullptr) {
      scope_ = scope;
      lo_ = scope->bytes().data();
      hi_ = lo_ + scope->bytes().size();
    }
  }

  // Sets `to` to the `n` bytes at `text`: a view of the answer where they
  // lie inside it, a copy otherwise.
  void Set(PairText& to, const char* text, std::size_t n) {
    if (n != 0 && text >= lo_ && text < hi_ && n <= static_cast<std::size_t>(hi_ - text)) {
      viewed_ = true;
      to.SetView(std::string_view(text, n));
    } else {
      to = std::string_view(text, n);
    }
  }
  void Set(PairText& to, const char* text) { Set(to, text, std::strlen(text)); }
  // Sets `to` to the key of the element named `name`: the name upper-cased;
  // a name that is upper-case already (the usual one) is kept as it stands.
  void SetKey(PairText& to, const char* name) {
    const std::string_view n(name);
    if (HasLowerOrHigh(n)) {
      to = ToUpper(n);
    } else {
      Set(to, n.data(), n.size());
    }
  }
  // Takes the answer into `anchors` when a text of this reading shows it.
  void KeepAlive(Anchors& anchors) const {
    if (viewed_) anchors.Add(scope_->anchor());
  }

 private:
  const AnswerScope* scope_ = nullptr;
  const char* lo_ = nullptr;  // the scope's bytes: [lo_, hi_)
  const char* hi_ = nullptr;
  bool viewed_ = false;
};

namespace {

bool IsText(pugi::xml_node n) {
  const pugi::xml_node_type t = n.type();
  return t == pugi::node_pcdata || t == pugi::node_cdata;
}
bool IsContent(pugi::xml_node n) { return IsText(n) || n.type() == pugi::node_element; }

pugi::xml_node NextContent(pugi::xml_node n) {
  while (n && !IsContent(n)) n = n.next_sibling();
  return n;
}

// Sets `to` to the element's own character data: every direct text run
// joined, text of deeper elements left out. A value is usually one run,
// shown as it stands.
void SetOwnText(PairText& to, pugi::xml_node element, TextReader& read) {
  const char* embedded = element.value();  // text stored in the element by parse_embed_pcdata
  pugi::xml_node c = element.first_child();
  if (*embedded == '\0') {
    while (!c.empty() && !IsText(c)) c = c.next_sibling();
    if (c.empty()) {
      to = std::string_view();
      return;
    }
    embedded = c.value();
    c = c.next_sibling();
  }
  // The usual value is that one run: nothing, or no other run, follows.
  while (!c.empty() && !IsText(c)) c = c.next_sibling();
  if (c.empty()) return read.Set(to, embedded);
  std::string out(embedded);
  for (; !c.empty(); c = c.next_sibling())
    if (IsText(c)) out.append(c.value());
  to = out;
}

// What a child of a template element stands for.
enum class Shape { kNothing, kPair, kVector, kError };

// Classifies `child`; for a pair, `text` receives its value (its one run).
Shape unmarshalTemplateElement(pugi::xml_node child, const char*& text) {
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
  if (!n) return have_text ? Shape::kPair : Shape::kNothing;
  if (have_text && IsText(n)) return Shape::kError;
  // `n` is the first sub-element; any text around sub-elements is dropped.
  return Shape::kVector;
}

}  // namespace

// One pair per sub-element from `first` on: the name upper-cased, the
// sub-element's own character data as value (what AddPair would make of the
// text, without its copies).
void Vector::ReadPairs(pugi::xml_node first) {
  // The sub-elements are listed in one walk and then read, so that the room
  // for their pairs is known without a second walk over the children.
  thread_local std::vector<pugi::xml_node> elements;  // reused by each reading of the thread
  elements.clear();
  for (pugi::xml_node n = first; !n.empty(); n = n.next_sibling())
    if (n.type() == pugi::node_element) elements.push_back(n);
  Reserve(elements.size());
  TextReader read;
  for (const pugi::xml_node n : elements) {
    // An empty pair, its texts set in place: the next slot of the newest
    // block (Reserve made the room), or a freed one first.
    Pair* slot = free_.empty() && used_ < capacity_ ? &current_[used_++] : NewSlot();
    read.SetKey(slot->key_, n.name());
    SetOwnText(slot->Value, n, read);
    pairs_.push_back(slot);
  }
  read.KeepAlive(anchors_);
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
  // The child elements are listed in one walk (text between them is
  // ignored), then read.
  thread_local std::vector<pugi::xml_node> children;  // reused by each reading of the thread
  children.clear();
  for (pugi::xml_node c = element.first_child(); !c.empty(); c = c.next_sibling())
    if (c.type() == pugi::node_element) children.push_back(c);
  const std::size_t before = elements_.size();
  elements_.reserve(before + children.size());
  std::shared_ptr<Pair[]> block;
  std::size_t used = 0;
  TextReader read;
  for (const pugi::xml_node c : children) {
    const char* text = "";
    switch (unmarshalTemplateElement(c, text)) {
      case Shape::kNothing:
        break;
      case Shape::kPair: {
        if (!block) block = std::make_shared<Pair[]>(children.size());
        Pair& p = block[used++];
        read.SetKey(p.key_, c.name());
        read.Set(p.Value, text);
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
  read.KeepAlive(anchors_);
  return {};
}

}  // namespace crvapi::dynamic
