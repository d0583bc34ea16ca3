// terraform-provider-e2etest: a small provider built on the host framework
// alone, so that end-to-end tests can drive validation paths and a full
// create / read / update / delete / import cycle under the real host without
// a cloud. Objects live as files in the directory named by E2ETEST_STORE.
//
//   provider "e2etest" { endpoint = "..." }   (required; E2ETEST_ENDPOINT default)
//   resource "e2etest_thing" "x" {
//     name = "a"      # required, forces replacement, no spaces
//     size = 10       # optional, 0..100
//     disk { image = "img-1" }  # optional block list; image must start with "img-"
//     serial          # computed
//   }
//   resource "e2etest_plain" "x" { name = "a" }  (no importer)
//   data "e2etest_thing" "x" { name = "a" }   (size, serial computed)
//   resource and data "e2etest_shape": every schema shape (shapes.h)
// endpoint = "print-to-stdout" makes configure write a line to stdout;
// E2ETEST_PRINT_AT_START makes the factory print one before the handshake.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "plugin/provider.h"
#include "plugin/resource_data.h"
#include "plugin/server.h"
#include "shapes.h"

namespace {

std::string StorePath(const std::string& id) {
  const char* dir = std::getenv("E2ETEST_STORE");
  return std::string(dir != nullptr ? dir : "/nonexistent") + "/" + id;
}

plugin::Status WriteObject(const std::string& id, int64_t size) {
  std::ofstream f(StorePath(id), std::ios::trunc);
  if (!(f << size)) return plugin::Error{"cannot write object " + id};
  return {};
}

bool ReadObject(const std::string& id, int64_t* size) {
  std::ifstream f(StorePath(id));
  return static_cast<bool>(f >> *size);
}

plugin::ValidateResult ValidateName(const plugin::Value& v, const std::string& key) {
  plugin::ValidateResult r;
  if (v.AsString().find(' ') != std::string::npos) r.errors.push_back(key + " must not contain spaces");
  return r;
}

plugin::ValidateResult ValidateSize(const plugin::Value& v, const std::string& key) {
  plugin::ValidateResult r;
  if (v.AsInt() < 0 || v.AsInt() > 100) {
    r.errors.push_back("expected " + key + " to be in the range (0 - 100), got " + std::to_string(v.AsInt()));
  }
  return r;
}

plugin::ValidateResult ValidateImage(const plugin::Value& v, const std::string& key) {
  plugin::ValidateResult r;
  if (v.AsString().rfind("img-", 0) != 0) r.errors.push_back(key + " must start with \"img-\"");
  return r;
}

plugin::Schema Attr(plugin::ValueType t) {
  plugin::Schema s;
  s.Type = t;
  return s;
}

plugin::Resource Thing() {
  plugin::Resource r;
  plugin::Schema name = Attr(plugin::ValueType::TypeString);
  name.Required = true;
  name.ForceNew = true;
  name.Description = "Name, also the ID";
  name.ValidateFunc = ValidateName;
  plugin::Schema size = Attr(plugin::ValueType::TypeInt);
  size.Optional = true;
  size.Description = "Size";
  size.ValidateFunc = ValidateSize;
  plugin::Schema serial = Attr(plugin::ValueType::TypeString);
  serial.Computed = true;
  serial.Description = "Serial number given at create";

  auto disk_block = std::make_shared<plugin::Resource>();
  plugin::Schema image = Attr(plugin::ValueType::TypeString);
  image.Required = true;
  image.Description = "Image name";
  image.ValidateFunc = ValidateImage;
  disk_block->Schema = {{"image", image}};
  plugin::Schema disk = Attr(plugin::ValueType::TypeList);
  disk.Optional = true;
  disk.Description = "Disks";
  disk.ElemResource = disk_block;

  r.Schema = {{"name", name}, {"size", size}, {"serial", serial}, {"disk", disk}};
  r.Create = [](plugin::ResourceAccessor& d, const plugin::Meta&) -> plugin::Status {
    std::string id = d.GetString("name");
    if (auto s = WriteObject(id, d.GetInt("size")); !s.ok()) return s;
    d.SetId(id);
    return d.Set("serial", plugin::Value::String("s-" + id));
  };
  r.Read = [](plugin::ResourceAccessor& d, const plugin::Meta&) -> plugin::Status {
    int64_t size = 0;
    if (!ReadObject(d.Id(), &size)) {
      d.SetId("");
      return {};
    }
    if (auto s = d.Set("name", plugin::Value::String(d.Id())); !s.ok()) return s;
    if (auto s = d.Set("serial", plugin::Value::String("s-" + d.Id())); !s.ok()) return s;
    return d.Set("size", plugin::Value::Int(size));
  };
  r.Update = [](plugin::ResourceAccessor& d, const plugin::Meta&) -> plugin::Status {
    return WriteObject(d.Id(), d.GetInt("size"));
  };
  r.Delete = [](plugin::ResourceAccessor& d, const plugin::Meta&) -> plugin::Status {
    std::error_code ec;
    std::filesystem::remove(StorePath(d.Id()), ec);
    return {};
  };
  r.ImportPassthrough = true;
  return r;
}

plugin::Resource ThingData() {
  plugin::Resource r;
  plugin::Schema name = Attr(plugin::ValueType::TypeString);
  name.Required = true;
  name.Description = "Name of the object to read";
  plugin::Schema size = Attr(plugin::ValueType::TypeInt);
  size.Computed = true;
  size.Description = "Size";
  r.Schema = {{"name", name}, {"size", size}};
  r.Read = [](plugin::ResourceAccessor& d, const plugin::Meta&) -> plugin::Status {
    std::string name = d.GetString("name");
    int64_t size = 0;
    if (!ReadObject(name, &size)) return plugin::Error{"object " + name + " not found"};
    d.SetId(name);
    return d.Set("size", plugin::Value::Int(size));
  };
  return r;
}

// A resource without an importer.
plugin::Resource Plain() {
  plugin::Resource r;
  plugin::Schema name = Attr(plugin::ValueType::TypeString);
  name.Required = true;
  name.ForceNew = true;
  name.Description = "Name, also the ID";
  r.Schema = {{"name", name}};
  r.Create = [](plugin::ResourceAccessor& d, const plugin::Meta&) -> plugin::Status {
    d.SetId(d.GetString("name"));
    return {};
  };
  r.Read = [](plugin::ResourceAccessor&, const plugin::Meta&) -> plugin::Status { return {}; };
  r.Delete = [](plugin::ResourceAccessor&, const plugin::Meta&) -> plugin::Status { return {}; };
  return r;
}

plugin::Provider TestProvider() {
  // A banner printed while the definition is built, before the handshake.
  if (std::getenv("E2ETEST_PRINT_AT_START") != nullptr) {
    std::printf("banner printed at start\n");
    std::fflush(stdout);
  }
  plugin::Provider p;
  plugin::Schema endpoint = Attr(plugin::ValueType::TypeString);
  endpoint.Required = true;
  endpoint.DefaultEnv = "E2ETEST_ENDPOINT";
  endpoint.Description = "Where the objects live";
  p.Schema = {{"endpoint", endpoint}};
  p.ResourcesMap = {{"e2etest_thing", Thing()}, {"e2etest_plain", Plain()}, {"e2etest_shape", e2etest::Shape()}};
  p.DataSourcesMap = {{"e2etest_thing", ThingData()}, {"e2etest_shape", e2etest::ShapeData()}};
  p.ConfigureFunc = [](plugin::ResourceAccessor& d) -> plugin::Result<plugin::Meta> {
    // A stray write to stdout, as a careless library might do: it must reach
    // the host through the stdio stream, never the handshake channel.
    if (d.GetString("endpoint") == "print-to-stdout") {
      std::printf("stray output from configure\n");
      std::fflush(stdout);
    }
    return plugin::Meta(d.GetString("endpoint"));
  };
  return p;
}

}  // namespace

int main(int argc, char** argv) { return plugin::Serve(TestProvider, argc, argv); }
