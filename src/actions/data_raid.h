// Data RAID creation: the swap mirror md10, the data volume md0 and the post-create program.
#pragma once

#include <span>

namespace vesk::actions {

// Builds md10 and md0 at the level named by the first character of raid_type ("J", "0", "1");
// cuts the caller's text to that character. 0 built and post-processed, 1 refused or failed.
unsigned create_data_raid(std::span<char> raid_type);

// 1 when no data volume exists, 0 when md0 has a size of at least 1 block.
unsigned check_no_data_volume();

// Polls /tmp/post_create: 0 on "post create finish" in time, 1 otherwise.
unsigned wait_post_create(unsigned limit_seconds);

}  // namespace vesk::actions
