// corvane-docs: rewrites the generated parts of the documentation pages (the
// argument and attribute lists, from the provider's schema; the examples and
// import commands, from examples/). scripts/docs.sh builds and runs it; the
// docs tests fail while a page differs from what this would write.
//   corvane-docs SOURCE_DIR           rewrite the pages that differ
//   corvane-docs --check SOURCE_DIR   list them, change nothing (exit 1 if any)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "corvane/docs_pages.h"
#include "corvane/provider.h"

namespace {

bool Read(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (a == "--check") {
      check = true;
    } else if (a == "-h" || a == "--help") {
      std::printf("usage: %s [--check] SOURCE_DIR\n", argv[0]);
      return 0;
    } else if (root.empty()) {
      root = a;
    } else {
      std::fprintf(stderr, "corvane-docs: unexpected argument %s\nusage: %s [--check] SOURCE_DIR\n", argv[i], argv[0]);
      return 2;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: %s [--check] SOURCE_DIR\n", argv[0]);
    return 2;
  }
  int failed = 0, changed = 0;
  for (const corvane::docs::Page& page : corvane::docs::Pages(corvane::Provider())) {
    std::string text, example, import_sh;
    if (!Read(root + "/" + page.path, &text)) {
      std::fprintf(stderr, "corvane-docs: cannot read %s\n", page.path.c_str());
      ++failed;
      continue;
    }
    if (!page.example.empty() && !Read(root + "/" + page.example, &example)) {
      std::fprintf(stderr, "corvane-docs: %s: no example %s\n", page.path.c_str(), page.example.c_str());
      ++failed;
    }
    if (!page.import_sh.empty() && !Read(root + "/" + page.import_sh, &import_sh)) {
      std::fprintf(stderr, "corvane-docs: %s: no import commands %s\n", page.path.c_str(), page.import_sh.c_str());
      ++failed;
    }
    auto updated = corvane::docs::UpdatePage(text, {page.schema, example, import_sh, page.description});
    if (!updated.ok()) {
      std::fprintf(stderr, "corvane-docs: %s: %s\n", page.path.c_str(), updated.error().c_str());
      ++failed;
      continue;
    }
    if (*updated == text) continue;
    ++changed;
    if (check) {
      std::printf("%s: out of date\n", page.path.c_str());
      continue;
    }
    std::ofstream(root + "/" + page.path, std::ios::binary | std::ios::trunc) << *updated;
    std::printf("%s: rewritten\n", page.path.c_str());
  }
  if (failed > 0) return 1;
  return check && changed > 0 ? 1 : 0;
}
