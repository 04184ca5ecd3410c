// Fuzz target for the actions that read status files and command outputs: the RAID build monitor
// (/tmp/mds), the post-create wait (/tmp/post_create), the firmware message wait
// (/tmp/upgrade/message), the data RAID creation (/proc/partitions, /proc/scsi/scsi, /proc/mdstat
// and the two monitors after it), the factory mode and the factory MAC read-back.
//
// A status file changes while the daemon waits: part k is the file's content at the k-th look (a
// missing part removes the file). Every wait ends within its time limit plus one look, answers 0
// or 1, and leaves no file open.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/data_raid.h"
#include "actions/disk_format.h"
#include "actions/factory_mac.h"
#include "actions/scripts.h"
#include "file_input.h"
#include "support/fake_platform.h"

namespace vesk::fuzz {
namespace {

using test::fake;

constexpr unsigned kLook = 5;  // seconds between two looks of every monitor

// Hands out the parts from `first` on, one per look: each call writes the next one to `path`, or
// removes the file once the parts run out.
struct Sequence {
  const FileInput* input;
  std::size_t next;
  std::string path;

  void step() {
    if (input->has(next)) {
      fake().write_file(path, std::string(input->parts[next]));
    } else {
      fake().remove(path);
    }
    ++next;
  }
};

// The RAID build monitor: the command that fills /tmp/mds writes the next part.
void raid_build(const FileInput& input) {
  for (const char* name : {"md11", "md0"}) {
    const unsigned limit = name[2] == '1' ? 30 : 10000;
    fake().reset_in_place();
    auto sequence = std::make_shared<Sequence>(Sequence{&input, 0, "/tmp/mds"});
    fake().on_command_prefix("cat /proc/mdstat|sed", {"", [sequence] { sequence->step(); }});
    const unsigned result = vesk::actions::wait_raid_build(name, limit);
    check(result <= 1);
    check(fake().clock() <= limit + kLook);
  }
}

// The post-create and firmware waits: the file changes at each sleep.
template <typename Wait>
void status_wait(const FileInput& input, const char* path, unsigned limit, Wait wait) {
  auto sequence = std::make_shared<Sequence>(Sequence{&input, 0, path});
  fake().on_sleep([sequence](unsigned long) { sequence->step(); });
  const unsigned result = wait(limit);
  check(result <= 1);
  check(fake().clock() <= limit + kLook);
}

// The data RAID creation. Parts: the RAID type, /proc/partitions, /proc/scsi/scsi, /proc/mdstat,
// /tmp/post_create, then /tmp/mds at each look from part 5 on (the waits themselves get their
// changing files in the cases above).
void data_raid(const FileInput& input) {
  write_part(input, 1, "/proc/partitions");
  write_part(input, 2, "/proc/scsi/scsi");
  write_part(input, 3, "/proc/mdstat");
  write_part(input, 4, "/tmp/post_create");
  write_marker(input.flag(0), "/app/bin/post_create");
  auto mds = std::make_shared<Sequence>(Sequence{&input, 5, "/tmp/mds"});
  fake().on_command_prefix("cat /proc/mdstat|sed", {"", [mds] { mds->step(); }});

  // The type exactly as long as the part: an empty part is an empty span.
  std::vector<char> type(input.part(0).begin(), input.part(0).end());
  const unsigned result = vesk::actions::create_data_raid(type);
  check(result <= 1);
  if (!type.empty()) {
    check(type.size() < 2 || type[1] == '\0');  // cut to its first character
  }
  bool created = false;
  for (const auto& command : fake().command_texts()) {
    created = created || command.find("/app/bin/post_create") == 0;
  }
  // Success means the arrays were built and the post-create program ran, for a known level.
  if (result == 0) {
    check(created);
    check(type[0] == 'J' || type[0] == '0' || type[0] == '1');
  }
}

void factory_mode(const FileInput& input) {
  fake().on_command_prefix("/bin/cat /proc/vantor_io", {std::string(input.part(0)), nullptr});
  const unsigned mode = vesk::actions::get_factory_mode();
  check(mode == (input.part(0).substr(0, 2) == "ON" ? 1U : 0U));
}

// Whether the text is a MAC text of an address an interface can own: not all zeros, and not a
// group address (the lowest bit of the first byte set; the broadcast address is one).
bool ownable_mac_text(const char* text) {
  if (!vesk::actions::is_mac_text(text)) {
    return false;
  }
  unsigned octets[6] = {};
  if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &octets[0], &octets[1], &octets[2], &octets[3],
                  &octets[4], &octets[5]) != 6) {
    return false;
  }
  unsigned ored = 0;
  for (const unsigned octet : octets) {
    ored |= octet;
  }
  return ored != 0 && (octets[0] & 1U) == 0;
}

// Parts: the MAC text (up to its first NUL, as it stands in a request cell), the read-back.
void factory_mac(const FileInput& input) {
  const std::string mac(input.part(0));
  const std::string read_back(input.part(1));
  fake().on_command_prefix("/bin/fw_printenv", {read_back, nullptr});
  const unsigned result = vesk::actions::program_factory_mac(mac.c_str());
  const bool valid = ownable_mac_text(mac.c_str());
  bool written = false;
  bool powered_off = false;
  for (const auto& command : fake().command_texts()) {
    if (command.rfind("/bin/fw_setenv", 0) == 0) {
      // Only a well-formed MAC text of an ownable address reaches the shell, and unchanged.
      check(valid && command == "/bin/fw_setenv ethaddr " + std::string(mac.c_str()));
      written = true;
    }
    powered_off = powered_off || command.find("poweroff") != std::string::npos;
  }
  check(written == valid);
  check(powered_off == (result == 1));
  if (result == 1) {
    // Confirmed only by a read-back that starts with the very text written.
    check(read_back.compare(0, 17, mac.c_str(), 17) == 0);
  }
}

}  // namespace

// C linkage: the one entry libFuzzer (or the replay program) calls, declared in this namespace
// so that the target's own helpers need no qualification.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FileInput input = split_input(data, size);
  begin_input();
  const FdWatch descriptors;
  try {
    switch (input.choice() % 6) {
      case 0:
        raid_build(input);
        break;
      case 1:
        status_wait(input, "/tmp/post_create", 50, vesk::actions::wait_post_create);
        break;
      case 2:
        status_wait(input, "/tmp/upgrade/message", 100, vesk::actions::wait_upgrade_message);
        break;
      case 3:
        data_raid(input);
        break;
      case 4:
        factory_mode(input);
        break;
      default:
        factory_mac(input);
        break;
    }
  } catch (const vesk::test::DaemonExit& exit) {
    // Only the data RAID creation may end the daemon: a required /proc file is missing.
    check(input.choice() % 6 == 3 && exit.status == 1);
    check(!input.has(1) || !input.has(2) || !input.has(3));
  }
  descriptors.check_no_leak();
  return 0;
}

}  // namespace vesk::fuzz
