// A generator of large virtual machine pool answers ("VM_POOL"), as the cloud
// sends them for a pool listing with full templates: compact XML, template
// values in CDATA sections, about 5 KB per machine. Deterministic: the same
// count gives the same text. Header-only, for benchmarks.
#pragma once

#include <cstddef>
#include <string>

namespace corvane_bench {

namespace vm_pool_gen_detail {

// The value is written without escaping, so it must not contain "<" or "&". Within this generator
// only Num calls it, with digits and a sign.
inline void Tag(std::string& out, const char* name, const std::string& value) {
  out.append("<").append(name).append(">").append(value).append("</").append(name).append(">");
}
inline void Num(std::string& out, const char* name, long long value) {
  Tag(out, name, std::to_string(value));
}
// Markup characters may stand in the value as they are, but it must not contain "]]>", which would
// end the section early.
inline void CData(std::string& out, const char* name, const std::string& value) {
  out.append("<").append(name).append("><![CDATA[").append(value).append("]]></").append(name).append(">");
}

// Appends one machine to the text. What varies depends on i alone, which keeps the output
// repeatable; the order of the appends is the order of the elements in the document.
inline void Machine(std::string& out, int i) {
  const std::string id = std::to_string(i);
  // The low 24 bits of i fill the last three parts of the address: i = 9999 gives 10.0.39.15.
  // Addresses stay distinct for the first 16,777,216 machines.
  const std::string ip = "10." + std::to_string((i >> 16) & 255) + "." +
                         std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
  out.append("<VM>");
  Num(out, "ID", i);
  // UID and UNAME use the same remainder, as do GID and GNAME, so a number always goes with the
  // same name: i = 9 gives UID 4 with user-2, and GID 1 with group-0.
  Num(out, "UID", 2 + i % 7);
  Num(out, "GID", 1 + i % 3);
  CData(out, "UNAME", "user-" + std::to_string(i % 7));
  CData(out, "GNAME", "group-" + std::to_string(i % 3));
  // The benchmark of the lookup by name depends on this exact form: it asks for "vm-" plus the
  // last ID, and it searches the text for the whole CDATA element of vm-0 to replace it.
  CData(out, "NAME", "vm-" + id);
  out.append("<PERMISSIONS><OWNER_U>1</OWNER_U><OWNER_M>1</OWNER_M><OWNER_A>0</OWNER_A>"
             "<GROUP_U>1</GROUP_U><GROUP_M>0</GROUP_M><GROUP_A>0</GROUP_A><OTHER_U>0</OTHER_U>"
             "<OTHER_M>0</OTHER_M><OTHER_A>0</OTHER_A></PERMISSIONS>");
  Num(out, "LAST_POLL", 1702000000 + i);
  Num(out, "STATE", 3);
  Num(out, "LCM_STATE", 3);
  Num(out, "PREV_STATE", 3);
  Num(out, "PREV_LCM_STATE", 3);
  Num(out, "RESCHED", 0);
  Num(out, "STIME", 1701000000 + i);
  Num(out, "ETIME", 0);
  CData(out, "DEPLOY_ID", "one-" + id);
  out.append("<MONITORING>");
  CData(out, "CPU", std::to_string(i % 100) + ".5");
  // The LL suffixes make the sum a long long, so the product with i cannot overflow an int.
  CData(out, "DISKRDBYTES", std::to_string(1000000LL + i * 37LL));
  CData(out, "DISKRDIOPS", std::to_string(5000 + i));
  CData(out, "DISKWRBYTES", std::to_string(2000000LL + i * 41LL));
  CData(out, "DISKWRIOPS", std::to_string(7000 + i));
  // A second ID element, nested below the machine's own and written as CDATA instead of plain
  // digits.
  CData(out, "ID", id);
  CData(out, "MEMORY", std::to_string(524288 + i % 1024));
  CData(out, "NETRX", std::to_string(123456789LL + i));
  CData(out, "NETTX", std::to_string(987654321LL + i));
  CData(out, "TIMESTAMP", std::to_string(1702000000 + i));
  out.append("</MONITORING>");
  out.append("<TEMPLATE>");
  CData(out, "AUTOMATIC_DS_REQUIREMENTS", "(\"CLUSTERS/ID\" @> 0)");
  CData(out, "AUTOMATIC_NIC_REQUIREMENTS", "(\"CLUSTERS/ID\" @> 0)");
  // The bare "&" and ">" are well-formed here only because the value is inside a CDATA section.
  CData(out, "AUTOMATIC_REQUIREMENTS", "(CLUSTER_ID = 0) & !(PUBLIC_CLOUD = YES) & !(PIN_POLICY = PINNED)");
  out.append("<CONTEXT>");
  CData(out, "DISK_ID", "1");
  CData(out, "ETH0_DNS", "10.0.0.1");
  CData(out, "ETH0_GATEWAY", "10.0.0.1");
  CData(out, "ETH0_IP", ip);
  CData(out, "ETH0_MAC", "02:00:0a:00:00:01");
  CData(out, "ETH0_MASK", "255.255.0.0");
  CData(out, "ETH0_NETWORK", "10.0.0.0");
  CData(out, "NETWORK", "YES");
  CData(out, "SET_HOSTNAME", "vm-" + id);
  CData(out, "SSH_PUBLIC_KEY",
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGk2p3bm9uZS1leGFtcGxlLWtleS1mb3ItYmVuY2g user@host");
  CData(out, "TARGET", "hda");
  out.append("</CONTEXT>");
  CData(out, "CPU", "1");
  // Two disks that differ in a few values: d = 0 gives image 7, size 2048 and target vda, while d
  // = 1 gives image 8, size 4096 and target vdb.
  for (int d = 0; d < 2; ++d) {
    out.append("<DISK>");
    CData(out, "ALLOW_ORPHANS", "YES");
    CData(out, "CLONE", "YES");
    CData(out, "CLONE_TARGET", "SYSTEM");
    CData(out, "CLUSTER_ID", "0");
    CData(out, "DATASTORE", "default");
    CData(out, "DATASTORE_ID", "1");
    CData(out, "DEV_PREFIX", "vd");
    CData(out, "DISK_ID", std::to_string(d));
    CData(out, "DISK_SNAPSHOT_TOTAL_SIZE", "0");
    CData(out, "DISK_TYPE", "FILE");
    CData(out, "DRIVER", "qcow2");
    CData(out, "IMAGE", "debian-12-" + std::to_string(d));
    CData(out, "IMAGE_ID", std::to_string(7 + d));
    CData(out, "IMAGE_STATE", "2");
    CData(out, "LN_TARGET", "NONE");
    CData(out, "READONLY", "NO");
    CData(out, "SAVE", "NO");
    CData(out, "SIZE", std::to_string(2048 * (d + 1)));
    // Two numbers per machine keep each source path unique: machine 3 gets 100006 and 100007.
    CData(out, "SOURCE", "/var/lib/datastores/1/" + std::to_string(100000 + i * 2 + d));
    CData(out, "TARGET", d == 0 ? "vda" : "vdb");
    CData(out, "TM_MAD", "ssh");
    CData(out, "TYPE", "FILE");
    out.append("</DISK>");
  }
  out.append("<GRAPHICS>");
  CData(out, "LISTEN", "0.0.0.0");
  // The remainder keeps the port at 55899 or below, within the valid range for any machine count.
  CData(out, "PORT", std::to_string(5900 + i % 50000));
  CData(out, "TYPE", "VNC");
  out.append("</GRAPHICS>");
  CData(out, "MEMORY", "1024");
  out.append("<NIC>");
  CData(out, "AR_ID", "0");
  CData(out, "BRIDGE", "br0");
  CData(out, "BRIDGE_TYPE", "linux");
  CData(out, "CLUSTER_ID", "0");
  CData(out, "IP", ip);
  CData(out, "MAC", "02:00:0a:00:00:01");
  CData(out, "MODEL", "virtio");
  // A NAME nested inside the machine's template, with the same value in each machine; it is not
  // the name that a lookup of "vm-<ID>" should match.
  CData(out, "NAME", "NIC0");
  CData(out, "NETWORK", "private");
  CData(out, "NETWORK_ID", "3");
  CData(out, "NIC_ID", "0");
  CData(out, "SECURITY_GROUPS", "0");
  CData(out, "TARGET", "one-" + id + "-0");
  CData(out, "VN_MAD", "bridge");
  out.append("</NIC>");
  out.append("<OS>");
  CData(out, "ARCH", "x86_64");
  CData(out, "BOOT", "disk0");
  out.append("</OS>");
  CData(out, "TEMPLATE_ID", "9");
  CData(out, "TM_MAD_SYSTEM", "ssh");
  CData(out, "VCPU", "2");
  CData(out, "VMID", id);
  out.append("</TEMPLATE>");
  out.append("<USER_TEMPLATE>");
  CData(out, "DESCRIPTION", "Benchmark machine " + id);
  CData(out, "ENV", i % 2 ? "prod" : "staging");
  CData(out, "TEAM", "team-" + std::to_string(i % 10));
  out.append("</USER_TEMPLATE>");
  out.append("<HISTORY_RECORDS><HISTORY>");
  Num(out, "OID", i);
  Num(out, "SEQ", 0);
  CData(out, "HOSTNAME", "node-" + std::to_string(i % 40));
  Num(out, "HID", i % 40);
  Num(out, "CID", 0);
  // The history times follow from the machine's own STIME: for i = 5 that is 1701000005, this one
  // is 1701000015, and PETIME and RSTIME are both 1701000025.
  Num(out, "STIME", 1701000010 + i);
  Num(out, "ETIME", 0);
  CData(out, "VM_MAD", "kvm");
  CData(out, "TM_MAD", "ssh");
  Num(out, "DS_ID", 0);
  Num(out, "PSTIME", 1701000010 + i);
  Num(out, "PETIME", 1701000020 + i);
  Num(out, "RSTIME", 1701000020 + i);
  Num(out, "RETIME", 0);
  Num(out, "ESTIME", 0);
  Num(out, "EETIME", 0);
  Num(out, "ACTION", 0);
  Num(out, "UID", -1);
  Num(out, "GID", -1);
  CData(out, "REQUEST_ID", "-1");
  out.append("</HISTORY></HISTORY_RECORDS>");
  out.append("</VM>");
}

}  // namespace vm_pool_gen_detail

// The text of a "VM_POOL" answer with `machines` machines (IDs 0..n-1, names
// "vm-<ID>").
inline std::string GenerateVMPool(int machines) {
  // The count must not be negative, since the cast below would turn it into a huge size. Zero
  // gives an empty VM_POOL element.
  std::string out;
  // Reserves about the final size to avoid repeated regrowth and copying of a text of many
  // megabytes: 1,000 machines reserve 4,800,032 bytes. It is an estimate, not a limit. The cast
  // comes before the product, which would overflow an int above 447,392 machines.
  out.reserve(static_cast<std::size_t>(machines) * 4800 + 32);
  out.append("<VM_POOL>");
  // IDs rise in document order, so the highest ID is the last machine in the text. The lookup
  // benchmark relies on this to walk the whole pool.
  for (int i = 0; i < machines; ++i) vm_pool_gen_detail::Machine(out, i);
  out.append("</VM_POOL>");
  return out;
}

}  // namespace corvane_bench
