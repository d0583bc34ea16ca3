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
#include "crvapi/dynamic/node_view.h"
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

bool IsText(NodeView n) {
  const pugi::xml_node_type t = n.type();
  return t == pugi::node_pcdata || t == pugi::node_cdata;
}
bool IsContent(NodeView n) { return IsText(n) || n.type() == pugi::node_element; }

NodeView NextContent(NodeView n) {
  while (n && !IsContent(n)) n = n.next_sibling();
  return n;
}

// Sets `to` to the element's own character data: every direct text run
// joined, text of deeper elements left out. A value is usually one run,
// shown as it stands.
void SetOwnText(PairText& to, NodeView element, TextReader& read) {
  const char* embedded = element.value();  // text stored in the element by parse_embed_pcdata
  NodeView c = element.first_child();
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
Shape unmarshalTemplateElement(NodeView child, const char*& text) {
  bool have_text = false;
  if (*child.value() != '\0') {
    text = child.value();
    have_text = true;
  }
  NodeView n = NextContent(child.first_child());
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
  thread_local std::vector<NodeView> elements;  // reused by each reading of the thread
  elements.clear();
  for (NodeView n(first); !n.empty(); n = n.next_sibling())
    if (n.IsElement()) elements.push_back(n);
  Reserve(elements.size());
  TextReader read;
  for (const NodeView n : elements) {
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
  // block, and so do the vectors (each element holds its block through an
  // aliasing pointer), so that a template costs two allocations for all its
  // elements. The child elements are listed and classified in one walk (text
  // between them is ignored), then read.
  struct Child {
    NodeView node;
    Shape shape;
    const char* text;  // a pair's value
  };
  thread_local std::vector<Child> children;  // reused by each reading of the thread
  children.clear();
  std::size_t pairs = 0;
  std::size_t vectors = 0;
  for (NodeView c = NodeView(element).first_child(); !c.empty(); c = c.next_sibling()) {
    if (!c.IsElement()) continue;
    const char* text = "";
    const Shape shape = unmarshalTemplateElement(c, text);
    if (shape == Shape::kError) return Error::Plain("unmarshalTemplateElement: start element expected");
    pairs += shape == Shape::kPair;
    vectors += shape == Shape::kVector;
    if (shape != Shape::kNothing) children.push_back({c, shape, text});
  }
  elements_.reserve(elements_.size() + children.size());
  std::shared_ptr<Pair[]> pair_block;
  std::shared_ptr<Vector[]> vector_block;
  if (pairs != 0) pair_block = std::make_shared<Pair[]>(pairs);
  if (vectors != 0) vector_block = std::make_shared<Vector[]>(vectors);
  std::size_t pairs_used = 0;
  std::size_t vectors_used = 0;
  TextReader read;
  for (const Child& c : children) {
    if (c.shape == Shape::kPair) {
      Pair& p = pair_block[pairs_used++];
      read.SetKey(p.key_, c.node.name());
      read.Set(p.Value, c.text);
      elements_.push_back(std::shared_ptr<Element>(pair_block, &p));
    } else {
      Vector& v = vector_block[vectors_used++];
      v.key_ = c.node.name();
      v.ReadPairs(c.node.first_child().node());
      elements_.push_back(std::shared_ptr<Element>(vector_block, &v));
    }
  }
  read.KeepAlive(anchors_);
  return {};
}

}  // namespace crvapi::dynamic
