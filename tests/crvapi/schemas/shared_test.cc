// Permissions text forms, the quota text and the shortest float text.
#include "crvapi/schemas/shared/shared.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "crvapi/schemas/group/group.h"

namespace crvapi::schemas::shared {
namespace {

// The nine ints follow the field order of Permissions, three groups of three, so a call reads like
// the letter text it should give.
Permissions Perm(int ou, int om, int oa, int gu, int gm, int ga, int xu, int xm, int xa) {
  // A brace list refuses to narrow a non-constant int to int8_t, so each flag is cast first.
  auto b = [](int v) { return static_cast<int8_t>(v); };
  return Permissions{b(ou), b(om), b(oa), b(gu), b(gm), b(ga), b(xu), b(xm), b(xa)};
}

// Position alone picks the letter: u, m, a repeat for each group of three, and a zero flag becomes
// a dash. Flags 1,1,0 1,0,0 0,0,0 give "um-", "u--" and "---".
TEST(Permissions, LetterForm) {
  struct Case {
    Permissions p;
    const char* want;
  };
  const Case cases[] = {
      {Perm(1, 1, 0, 1, 0, 0, 0, 0, 0), "um-u-----"},
      {Perm(0, 0, 0, 0, 0, 0, 0, 0, 0), "---------"},
      {Perm(1, 1, 1, 1, 1, 1, 1, 1, 1), "umaumauma"},
      {Perm(0, 0, 1, 0, 1, 0, 1, 0, 1), "--a-m-u-a"},
      // Malformed flags from an answer do not break the text: non-zero is set.
      {Perm(2, 0, -1, 0, 0, 0, 0, 0, 0), "u-a------"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.p.String(), c.want);
}

TEST(Permissions, ArgumentsInRecordOrder) {
  const auto args = Perm(1, 1, 0, 1, 0, 0, 0, 0, 1).ToArgs();
  std::string got;
  // std::to_string sees the int8_t as an int and appends a digit. Appending the int8_t itself
  // would add the raw character with code 0 or 1.
  for (int8_t a : args) got += std::to_string(a);
  EXPECT_EQ(got, "110100001");
}

// The group resource's example: one datastore quota and a VM quota with only
// cpu and memory set (the rest at their -1 default).
TEST(QuotasEncode, GroupResourceExample) {
  Quotas q;
  q.ID = 0;
  q.Datastore.push_back(DatastoreQuota{1, 10, 0, 1000, 0});
  VMQuota vm;
  vm.CPU = 2.5f;
  vm.Memory = 4096;
  // The limits of a fresh VMQuota are 0, as the MEMORY of UsagesLeftOutOnlyWhenZero shows, so
  // every -1 expected in the text has to be assigned here.
  vm.RunningCPU = -1;
  vm.RunningMemory = -1;
  vm.RunningVMs = -1;
  vm.SystemDiskSize = -1;
  vm.VMs = -1;
  q.VM = vm;
  // Zero usages are not treated alike: RUNNING_MEMORY_USED and VMS_USED are written as 0, while
  // CPU_USED, MEMORY_USED, RUNNING_CPU_USED, RUNNING_VMS_USED and SYSTEM_DISK_SIZE_USED vanish.
  EXPECT_EQ(
      Encode(q),
      "<Quotas><ID>0</ID><DATASTORE_QUOTA><DATASTORE><ID>1</ID><IMAGES>10</IMAGES><IMAGES_USED>"
      "0</IMAGES_USED><SIZE>1000</SIZE><SIZE_USED>0</SIZE_USED></DATASTORE></DATASTORE_QUOTA>"
      "<NETWORK_QUOTA></NETWORK_QUOTA><VM_QUOTA><VM><CPU>2.5</CPU><MEMORY>4096</MEMORY>"
      "<RUNNING_CPU>-1</RUNNING_CPU><RUNNING_MEMORY>-1</RUNNING_MEMORY><RUNNING_MEMORY_USED>0"
      "</RUNNING_MEMORY_USED><RUNNING_VMS>-1</RUNNING_VMS><SYSTEM_DISK_SIZE>-1</SYSTEM_DISK_SIZE>"
      "<VMS>-1</VMS><VMS_USED>0</VMS_USED></VM></VM_QUOTA><IMAGE_QUOTA></IMAGE_QUOTA></Quotas>");
}

// An empty list still leaves its open and close tags, whereas an unset VM leaves out the whole
// VM_QUOTA element.
TEST(QuotasEncode, EmptyListsAreWrittenAndAnAbsentVMQuotaIsNot) {
  Quotas q;
  q.ID = 7;
  q.Network.push_back(NetworkQuota{3, -1, 0});
  q.Image.push_back(ImageQuota{5, 2, 0});
  q.Image.push_back(ImageQuota{6, -1, 0});
  EXPECT_EQ(
      Encode(q),
      "<Quotas><ID>7</ID><DATASTORE_QUOTA></DATASTORE_QUOTA><NETWORK_QUOTA><NETWORK><ID>3</ID>"
      "<LEASES>-1</LEASES><LEASES_USED>0</LEASES_USED></NETWORK></NETWORK_QUOTA><IMAGE_QUOTA>"
      "<IMAGE><ID>5</ID><RVMS>2</RVMS><RVMS_USED>0</RVMS_USED></IMAGE><IMAGE><ID>6</ID><RVMS>-1"
      "</RVMS><RVMS_USED>0</RVMS_USED></IMAGE></IMAGE_QUOTA></Quotas>");
}

TEST(QuotasEncode, UsagesLeftOutOnlyWhenZero) {
  Quotas q;
  VMQuota vm;
  vm.CPU = 0.5f;
  vm.CPUUsed = 0.25f;
  vm.MemoryUsed = 512;
  vm.RunningCPUUsed = 1;
  vm.RunningVMsUsed = 2;
  vm.SystemDiskSizeUsed = 100;
  q.VM = vm;
  // The five usages set above now appear, each right after its limit. The two left at zero,
  // RUNNING_MEMORY_USED and VMS_USED, are written all the same.
  EXPECT_EQ(
      Encode(q),
      "<Quotas><ID>0</ID><DATASTORE_QUOTA></DATASTORE_QUOTA><NETWORK_QUOTA></NETWORK_QUOTA>"
      "<VM_QUOTA><VM><CPU>0.5</CPU><CPU_USED>0.25</CPU_USED><MEMORY>0</MEMORY><MEMORY_USED>512"
      "</MEMORY_USED><RUNNING_CPU>0</RUNNING_CPU><RUNNING_CPU_USED>1</RUNNING_CPU_USED>"
      "<RUNNING_MEMORY>0</RUNNING_MEMORY><RUNNING_MEMORY_USED>0</RUNNING_MEMORY_USED>"
      "<RUNNING_VMS>0</RUNNING_VMS><RUNNING_VMS_USED>2</RUNNING_VMS_USED><SYSTEM_DISK_SIZE>0"
      "</SYSTEM_DISK_SIZE><SYSTEM_DISK_SIZE_USED>100</SYSTEM_DISK_SIZE_USED><VMS>0</VMS>"
      "<VMS_USED>0</VMS_USED></VM></VM_QUOTA><IMAGE_QUOTA></IMAGE_QUOTA></Quotas>");
}

TEST(QuotasEncode, DecodesBackToTheSameRecord) {
  Quotas q;
  q.ID = 12;
  q.Datastore.push_back(DatastoreQuota{1, 10, 0, 1000, 0});
  q.Datastore.push_back(DatastoreQuota{2, -1, 0, -1, 0});
  VMQuota vm;
  // This is encoded as 1e+06, so the decoder has to accept exponent form too.
  vm.CPU = 1e6f;
  vm.RunningCPU = 0.1f;
  vm.VMs = 4;
  q.VM = vm;
  const std::string text = Encode(q);
  auto back = DecodeQuotas(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Comparing the second encoding with the first covers all written fields at once, without an
  // equality operator on the records.
  EXPECT_EQ(Encode(*back), text);
  EXPECT_EQ(back->Datastore.size(), 2u);
  EXPECT_EQ(back->VM->RunningCPU, 0.1f);
}

TEST(FormatFloat32, ShortestTextThatReadsBack) {
  struct Case {
    float v;
    const char* want;
  };
  const Case cases[] = {
      {2.5f, "2.5"},
      {-1.0f, "-1"},
      {0.5f, "0.5"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {0.1f, "0.1"},
      {100.0f, "100"},
      {123456.0f, "123456"},
      {999999.0f, "999999"},
      {1e6f, "1e+06"},
      {1234567.0f, "1.234567e+06"},
      {0.0001f, "0.0001"},
      {0.00012f, "0.00012"},
      {0.00001f, "1e-05"},
      {1.5e-5f, "1.5e-05"},
      {3.4028235e38f, "3.4028235e+38"},
      {16777216.0f, "1.6777216e+07"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
      {-std::numeric_limits<float>::infinity(), "-Inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  // Comparing texts lets the NaN row work, since a NaN is unequal to itself as a float.
  for (const Case& c : cases) EXPECT_EQ(FormatFloat32(c.v), c.want) << c.want;
}

}  // namespace
}  // namespace crvapi::schemas::shared
