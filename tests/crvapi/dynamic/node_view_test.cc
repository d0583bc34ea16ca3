// NodeView reads every node as the parser's own accessors do, under the
// parse modes that record decoders use.
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "crvapi/dynamic/node_view.h"

namespace crvapi::dynamic {
namespace {

// Walks `n` and `v` side by side: every field must read the same.
void ExpectSameTree(pugi::xml_node n, NodeView v, const std::string& where) {
  for (; n; n = n.next_sibling(), v = v.next_sibling()) {
    ASSERT_FALSE(v.empty()) << where;
    const std::string at = where + "/" + n.name();
    EXPECT_EQ(v.type(), n.type()) << at;
    EXPECT_EQ(v.IsElement(), n.type() == pugi::node_element) << at;
    EXPECT_STREQ(v.name(), n.name()) << at;
    EXPECT_STREQ(v.value(), n.value()) << at;
    // Texts are the document's own bytes, not copies.
    if (*n.name() != '\0') {
      EXPECT_EQ(v.name(), n.name()) << at;
    }
    if (*n.value() != '\0') {
      EXPECT_EQ(v.value(), n.value()) << at;
    }
    EXPECT_EQ(v.node(), n) << at;
    ExpectSameTree(n.first_child(), v.first_child(), at);
  }
  EXPECT_TRUE(v.empty()) << where << ": a node past the last one";
}

TEST(NodeViewTest, ReadsAsTheAccessors) {
  const char* const kDocs[] = {
      "<T/>",
      "<T><CPU>1</CPU><E/><D></D></T>",
      "<T>a<V><A>x<![CDATA[y]]>z<B>deep</B>w</A></V>b</T>",
      "<T a=\"1\"><!--c--><?pi x?><A>&amp;&#65;</A>\n  <B> </B></T>",
      "<?xml version=\"1.0\"?><!DOCTYPE T><T><vé>1</vé></T>",
  };
  const unsigned kModes[] = {
      pugi::parse_default,
      pugi::parse_default | pugi::parse_ws_pcdata,
      pugi::parse_full,
      pugi::parse_default | pugi::parse_embed_pcdata,
  };
  for (const char* xml : kDocs) {
    for (const unsigned mode : kModes) {
      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_string(xml, mode)) << xml;
      ExpectSameTree(doc, NodeView(pugi::xml_node(doc)), std::string(xml) + " mode " + std::to_string(mode));
    }
  }
}

TEST(NodeViewTest, NullNode) {
  const NodeView v;
  EXPECT_TRUE(v.empty());
  EXPECT_FALSE(static_cast<bool>(v));
  EXPECT_EQ(v.type(), pugi::node_null);
  EXPECT_STREQ(v.name(), "");
  EXPECT_STREQ(v.value(), "");
  EXPECT_TRUE(v.first_child().empty());
  EXPECT_TRUE(v.next_sibling().empty());
  EXPECT_TRUE(NodeView(pugi::xml_node()).empty());
}

}  // namespace
}  // namespace crvapi::dynamic
