// Internal to the client: reads of parsed XML nodes without a call per read.
//
// The parser's node accessors (name, value, type, first_child,
// next_sibling) are out-of-line functions, and a record decode makes
// several per child. A NodeView reads the node's fields itself, through a
// mirror of the parser's node layout, when a check made once per process
// finds that the mirror reads every field of a small parsed document as the
// accessors do; otherwise (a parser built with another layout) it calls the
// accessors, so the results never differ.
#pragma once

#include <cstdint>

#include <pugixml.hpp>

namespace crvapi::dynamic {

namespace node_view_detail {

// The parser's node: a header whose low four bits are the node type, the
// name and value texts (null when absent), and the links.
struct Mirror {
  std::uintptr_t header;
  char* name;
  char* value;
  Mirror* parent;
  Mirror* first_child;
  Mirror* prev_sibling_c;
  Mirror* next_sibling;
  void* first_attribute;
};

// Whether Mirror reads nodes as the accessors do.
bool MirrorMatches();
// MirrorMatches(), found once at start-up; false (the accessors) before.
inline const bool kMirrorMatches = MirrorMatches();

}  // namespace node_view_detail

class NodeView {
 public:
  NodeView() = default;
  explicit NodeView(pugi::xml_node n) : n_(reinterpret_cast<Mirror*>(n.internal_object())) {}

  explicit operator bool() const { return n_ != nullptr; }
  bool empty() const { return n_ == nullptr; }
  pugi::xml_node node() const { return pugi::xml_node(reinterpret_cast<pugi::xml_node_struct*>(n_)); }

  pugi::xml_node_type type() const {
    if (!Fast()) return node().type();
    return n_ == nullptr ? pugi::node_null : static_cast<pugi::xml_node_type>(n_->header & 15);
  }
  bool IsElement() const { return type() == pugi::node_element; }
  const char* name() const {
    if (!Fast()) return node().name();
    return n_ != nullptr && n_->name != nullptr ? n_->name : "";
  }
  const char* value() const {
    if (!Fast()) return node().value();
    return n_ != nullptr && n_->value != nullptr ? n_->value : "";
  }
  NodeView first_child() const {
    if (!Fast()) return NodeView(node().first_child());
    return NodeView(n_ == nullptr ? nullptr : n_->first_child);
  }
  NodeView next_sibling() const {
    if (!Fast()) return NodeView(node().next_sibling());
    return NodeView(n_ == nullptr ? nullptr : n_->next_sibling);
  }

 private:
  using Mirror = node_view_detail::Mirror;
  explicit NodeView(Mirror* n) : n_(n) {}
  static bool Fast() { return node_view_detail::kMirrorMatches; }

  Mirror* n_ = nullptr;
};

}  // namespace crvapi::dynamic
