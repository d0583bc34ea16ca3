#include "crvapi/dynamic/node_view.h"

#include <cstring>

namespace crvapi::dynamic::node_view_detail {
namespace {

// Whether the mirror of `n` and of every node below it and after it reads
// as the accessors do.
bool Same(pugi::xml_node n) {
  for (; n; n = n.next_sibling()) {
    const auto* m = reinterpret_cast<const Mirror*>(n.internal_object());
    // An absent text reads as an empty one.
    const bool name_same = m->name != nullptr ? m->name == n.name() : *n.name() == '\0';
    const bool value_same = m->value != nullptr ? m->value == n.value() : *n.value() == '\0';
    if (static_cast<pugi::xml_node_type>(m->header & 15) != n.type() || !name_same || !value_same || m->first_child != static_cast<const void*>(n.first_child().internal_object()) ||
        m->next_sibling != static_cast<const void*>(n.next_sibling().internal_object())) {
      return false;
    }
    if (!Same(n.first_child())) return false;
  }
  return true;
}

}  // namespace

bool MirrorMatches() {
  static const char kSample[] =
      "<r a=\"1\"><K>v</K>t<V><A>1</A><B/><![CDATA[c]]></V><!--n--><?p q?><E></E> <L>x<M>y</M>z</L></r>";
  pugi::xml_document doc;
  const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi;
  if (!doc.load_buffer(kSample, std::strlen(kSample), flags, pugi::encoding_utf8)) return false;
  // The sample holds every kind of node the decoders meet.
  if (!doc.first_child() || !doc.first_child().first_child()) return false;
  return Same(doc);
}

}  // namespace crvapi::dynamic::node_view_detail
