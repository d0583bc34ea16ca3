// A pool decoded over an answer it keeps (DecodePoolShared): template texts
// point into the answer, every record or template that holds such a text
// keeps the answer alive, and nothing read from it dangles or changes it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "crvapi/schemas/acl/acl.h"
#include "crvapi/schemas/vm/vm.h"

namespace crvapi::schemas {
namespace {

// Machine 1 has single pairs (one with an escape, one with a lower-case
// name), a vector with a value in two runs, and a user template. Machine 2
// holds a closing tag of its own name in a comment: the walk's first cut of
// it is early, and the rest of the answer is read again from a copy.
const char kPool[] =
    "<VM_POOL>"
    "<VM><ID>1</ID><NAME>one</NAME><TEMPLATE>"
    "<CPU><![CDATA[1.5]]></CPU><MEMORY>1024</MEMORY><NOTE>a &amp; b</NOTE><cpu_model_x>host</cpu_model_x>"
    "<DISK><IMAGE_ID>7</IMAGE_ID><SOURCE>/var/<![CDATA[lib]]></SOURCE></DISK>"
    "</TEMPLATE><USER_TEMPLATE><ENV>prod</ENV></USER_TEMPLATE></VM>"
    "<VM><ID>2</ID><NAME>two</NAME><!-- </VM> <VM> --><TEMPLATE><CPU>2</CPU></TEMPLATE></VM>"
    "<VM><ID>3</ID><NAME>three</NAME><TEMPLATE><CPU>3</CPU>"
    "<NIC><NETWORK>private</NETWORK></NIC></TEMPLATE></VM>"
    "</VM_POOL>";
// The same with a machine between whose NAME holds a closing tag of the pool
// in CDATA: the walk leaves such an answer to one parse of a copy.
const char kCopiedPool[] =
    "<VM_POOL>"
    "<VM><ID>1</ID><NAME>one</NAME><TEMPLATE>"
    "<CPU><![CDATA[1.5]]></CPU><MEMORY>1024</MEMORY><NOTE>a &amp; b</NOTE><cpu_model_x>host</cpu_model_x>"
    "<DISK><IMAGE_ID>7</IMAGE_ID><SOURCE>/var/<![CDATA[lib]]></SOURCE></DISK>"
    "</TEMPLATE><USER_TEMPLATE><ENV>prod</ENV></USER_TEMPLATE></VM>"
    "<VM><ID>2</ID><NAME><![CDATA[</VM>]]></NAME><TEMPLATE><CPU>2</CPU></TEMPLATE></VM>"
    "<VM><ID>3</ID><NAME>three</NAME><TEMPLATE><CPU>3</CPU>"
    "<NIC><NETWORK>private</NETWORK></NIC></TEMPLATE></VM>"
    "</VM_POOL>";

struct Decoded {
  vm::Pool pool;
  std::weak_ptr<std::string> answer;  // expires when nothing keeps the answer
};

Decoded DecodeShared(const std::string& xml) {
  auto answer = std::make_shared<std::string>(xml);
  std::weak_ptr<std::string> weak = answer;
  Result<vm::Pool> pool = vm::DecodePoolShared(std::move(answer));
  EXPECT_TRUE(pool.ok()) << pool.error().message();
  return {pool.ok() ? std::move(pool).value() : vm::Pool{}, weak};
}

std::string Str(const Result<std::string>& r) { return r.ok() ? r.value() : "<" + r.error().message() + ">"; }

// What the tests read of a machine: every text kind the template holds.
std::string Print(const vm::VM& m) {
  std::string out = std::to_string(m.ID) + " " + m.Name + ":";
  for (const char* key : {"CPU", "MEMORY", "NOTE", "CPU_MODEL_X"}) {
    auto p = m.Template.GetPairs(key);
    if (!p.empty()) out += " " + std::string(key) + "=" + p.back()->Value.str();
  }
  for (const char* vec : {"DISK", "NIC"}) {
    for (const dynamic::Vector* v : m.Template.GetVectors(vec)) {
      out += " " + std::string(vec) + "[";
      for (const dynamic::Pair& p : v->Pairs()) out += std::string(p.Key()) + "=" + p.Value.str() + ";";
      out += "]";
    }
  }
  if (auto env = m.UserTemplate.GetPairs("ENV"); !env.empty()) out += " ENV=" + env.back()->Value.str();
  return out;
}

const char* const kMachine1 = "1 one: CPU=1.5 MEMORY=1024 NOTE=a & b CPU_MODEL_X=host DISK[IMAGE_ID=7;SOURCE=/var/lib;] ENV=prod";
const char* const kMachine3 = "3 three: CPU=3 NIC[NETWORK=private;]";

TEST(SharedAnswer, RecordsKeepTheAnswerAliveAndOutliveThePool) {
  Decoded d = DecodeShared(kPool);
  ASSERT_EQ(d.pool.VMs.size(), 3u);
  EXPECT_FALSE(d.answer.expired()) << "the template texts point into the answer";
  EXPECT_EQ(Print(d.pool.VMs[0]), kMachine1);
  EXPECT_EQ(Print(d.pool.VMs[1]), "2 two: CPU=2");
  EXPECT_EQ(Print(d.pool.VMs[2]), kMachine3);

  // A copy of a record, a template and a vector handle each outlive the
  // pool, and keep the answer alive as long as they live.
  vm::VM first = d.pool.VMs[0];
  vm::Template last = d.pool.VMs[2].Template;
  std::vector<shared::Disk> disks = d.pool.VMs[0].Template.GetDisks();
  d.pool = vm::Pool{};
  EXPECT_FALSE(d.answer.expired());
  EXPECT_EQ(Print(first), kMachine1);
  EXPECT_EQ(Str(last.Get("CPU")), "3");
  EXPECT_EQ(Str(last.GetVector("NIC").value()->GetStr("NETWORK")), "private");
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(Str(disks[0].GetStr("SOURCE")), "/var/lib");

  // A single pair or text taken out has bytes of its own.
  const dynamic::Pair cpu = *first.Template.GetPair("CPU").value();
  const dynamic::PairText memory = first.Template.GetPair("MEMORY").value()->Value;
  first = vm::VM{};
  last = vm::Template{};
  disks.clear();
  EXPECT_TRUE(d.answer.expired()) << "nothing that points into the answer is left";
  EXPECT_EQ(cpu.Key(), "CPU");
  EXPECT_EQ(cpu.Value, "1.5");
  EXPECT_EQ(memory, "1024");
  EXPECT_EQ(cpu.String(), "CPU=\"1.5\"");
}

TEST(SharedAnswer, AnAnswerLeftToTheWholeParseIsCopied) {
  Decoded d = DecodeShared(kCopiedPool);
  ASSERT_EQ(d.pool.VMs.size(), 3u);
  EXPECT_TRUE(d.answer.expired());
  EXPECT_EQ(Print(d.pool.VMs[0]), kMachine1);
  EXPECT_EQ(d.pool.VMs[1].Name, "</VM>");
  EXPECT_EQ(Print(d.pool.VMs[2]), kMachine3);
}

TEST(SharedAnswer, AChangedCopyLeavesTheSharedRecordAsItWas) {
  Decoded d = DecodeShared(kPool);
  const std::shared_ptr<const vm::Pool> shared = std::make_shared<const vm::Pool>(std::move(d.pool));
  ASSERT_EQ(shared->VMs.size(), 3u);
  vm::VM copy = shared->VMs[0];
  copy.Template.GetPair("CPU").value()->Value = "4";
  copy.Template.CPU(8);  // the CPU setter changes the single CPU pair in place
  copy.Template.GetVectors("DISK").front()->GetPair("IMAGE_ID").value()->Value = "9";
  copy.Template.Del("NOTE");
  EXPECT_EQ(Str(copy.Template.Get("CPU")), "8");
  EXPECT_EQ(Str(copy.Template.GetVector("DISK").value()->GetStr("IMAGE_ID")), "9");
  EXPECT_EQ(Print(shared->VMs[0]), kMachine1);
}

TEST(SharedAnswer, SameRecordsAsTheDecodeThatCopies) {
  for (const char* xml : {kPool, kCopiedPool}) {
    Decoded d = DecodeShared(xml);
    std::string text = xml;
    Result<vm::Pool> copied = vm::DecodePoolInPlace(text);
    ASSERT_TRUE(copied.ok()) << copied.error().message();
    ASSERT_EQ(copied->VMs.size(), d.pool.VMs.size());
    for (std::size_t i = 0; i < d.pool.VMs.size(); ++i) {
      EXPECT_EQ(Print(d.pool.VMs[i]), Print(copied->VMs[i])) << xml;
      EXPECT_EQ(d.pool.VMs[i].Template.String(), copied->VMs[i].Template.String()) << xml;
      EXPECT_EQ(d.pool.VMs[i].UserTemplate.String(), copied->VMs[i].UserTemplate.String()) << xml;
    }
  }
}

TEST(SharedAnswer, ARecordDecodedFromATextNeedsNothingOfTheText) {
  std::string text =
      "<VM><ID>7</ID><NAME>seven</NAME><TEMPLATE><CPU>2</CPU><DISK><SOURCE>/d</SOURCE></DISK></TEMPLATE>"
      "<USER_TEMPLATE><ENV>test</ENV></USER_TEMPLATE></VM>";
  Result<vm::VM> decoded = vm::Decode(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  text.assign(text.size(), '#');  // the caller's text changes, then goes
  text = std::string();
  vm::VM copy = *decoded;
  decoded = vm::VM{};
  EXPECT_EQ(Print(copy), "7 seven: CPU=2 DISK[SOURCE=/d;] ENV=test");
}

TEST(SharedAnswer, APoolWithoutTemplateTextsLetsTheAnswerGo) {
  auto answer = std::make_shared<std::string>(
      "<ACL_POOL><ACL><ID>0</ID><USER>4294967297</USER><RESOURCE>8589934593</RESOURCE>"
      "<RIGHTS>1</RIGHTS><ZONE>4294967296</ZONE><STRING>#1 VM/#1 USE #0</STRING></ACL></ACL_POOL>");
  std::weak_ptr<std::string> weak = answer;
  Result<acl::Pool> pool = acl::DecodePoolShared(std::move(answer));
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  EXPECT_EQ(pool->ACLs.size(), 1u);
  EXPECT_TRUE(weak.expired());
}

TEST(SharedAnswer, ErrorsAreThoseOfTheInPlaceDecode) {
  const std::string cases[] = {
      "<VM_POOL><VM><ID>x</ID></VM></VM_POOL>",
      "<VM_POOL><VM><ID>1</ID><TEMPLATE><A>1</A>",
      "<OTHER/>",
      "",
  };
  for (const std::string& xml : cases) {
    std::string text = xml;
    const Result<vm::Pool> in_place = vm::DecodePoolInPlace(text);
    const Result<vm::Pool> shared = vm::DecodePoolShared(std::make_shared<std::string>(xml));
    ASSERT_FALSE(in_place.ok()) << xml;
    ASSERT_FALSE(shared.ok()) << xml;
    EXPECT_EQ(shared.error().message(), in_place.error().message()) << xml;
  }
  EXPECT_FALSE(vm::DecodePoolShared(nullptr).ok());
}

}  // namespace
}  // namespace crvapi::schemas
