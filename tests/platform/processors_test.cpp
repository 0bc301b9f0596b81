/*
 * Checks how the number of usable processors is found, first in the parsers and then on the
 * running system. The parsers take text, so cgroup quota, path and mount cases need no real
 * cgroup. The last tests query the machine itself, and one narrows the thread's affinity mask for
 * a moment.
 */
#include "platform/processors.h"

#include <optional>
#include <string>

#include <sched.h>

#include <gtest/gtest.h>

namespace brimlet::platform {
namespace {

TEST(CpuMaxLimit, QuotaOverPeriodRoundedUp) {
  struct Row {
    const char* text;
    // Rounding up keeps a fraction of a CPU from becoming zero: 50000 / 100000 gives 1 and 150000
    // / 100000 gives 2. Malformed text and a zero in either field mean no limit.
    std::optional<std::uint32_t> expected;
  } rows[] = {
      {"max 100000\n", std::nullopt},
      {"max", std::nullopt},
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},
      {"100001 100000", 2},
      {"50000 100000\n", 1},
      {"1 100000", 1},
      {"400000 50000", 8},
      {"300000\n", 3},  // the period left out is 100000
      {"0 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"", std::nullopt},
      {"-5 100000", std::nullopt},
      {"12x 100000", std::nullopt},
      {"100000 100000 7", std::nullopt},
      {"99999999999999999999 1", std::nullopt},  // beyond 64 bits
      {"18446744073709551615 1", 0xFFFFFFFFu},   // saturates
  };
  for (const Row& row : rows)
    EXPECT_EQ(cpuMaxLimit(row.text), row.expected) << '"' << row.text << '"';
}

TEST(CgroupV2Path, TheLineOfTheUnifiedHierarchy) {
  struct Row {
    const char* what;
    const char* text;
    // Only the entry with hierarchy 0 and an empty controller list counts, wherever it stands in
    // the text.
    std::optional<std::string> expected;
  } rows[] = {
      {"v2 only", "0::/user.slice/session-3.scope\n", "/user.slice/session-3.scope"},
      {"root", "0::/\n", "/"},
      {"hybrid, v2 last", "4:memory:/a\n1:cpu:/b\n0::/c/d\n", "/c/d"},
      {"v1 only", "4:memory:/a\n1:cpu,cpuacct:/b\n", std::nullopt},
      {"no newline at the end", "1:cpu:/b\n0::/e", "/e"},
      {"empty", "", std::nullopt},
      {"not a path", "0::relative\n", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(cgroupV2Path(row.text), row.expected) << row.what;
}

TEST(CgroupV2Mount, TheMountPointOfTypeCgroup2) {
  // The second line has an optional field, shared:9, before the dash, so the type must be looked
  // for after the dash and not at a fixed position.
  const char* both =
      "30 25 0:26 / /sys/fs/cgroup/cpu rw,nosuid - cgroup cgroup rw,cpu\n"
      "31 25 0:27 / /sys/fs/cgroup/unified rw,nosuid shared:9 - cgroup2 cgroup2 rw\n";
  struct Row {
    const char* what;
    const char* text;
    // A mount at / yields an empty string, so appending a path such as /c/d does not double the
    // slash.
    std::optional<std::string> expected;
  } rows[] = {
      {"v2 at the usual place",
       "29 23 0:25 / /sys/fs/cgroup rw,nosuid,nodev - cgroup2 cgroup2 rw,nsdelegate\n",
       "/sys/fs/cgroup"},
      {"hybrid", both, "/sys/fs/cgroup/unified"},
      {"v1 only", "30 25 0:26 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", std::nullopt},
      {"a bind of a sub-tree is not the root", "40 25 0:27 /sub /mnt/x rw - cgroup2 cgroup2 rw\n",
       std::nullopt},
      {"mounted at /", "40 25 0:27 / / rw - cgroup2 cgroup2 rw\n", ""},
      {"empty", "", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(cgroupV2Mount(row.text), row.expected) << row.what;
}

// The real count follows the affinity mask: never more than the CPUs it allows, and exactly one
// when it allows one.
TEST(UsableProcessorCount, FollowsTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  const std::uint32_t allowed = static_cast<std::uint32_t>(CPU_COUNT(&original));
  const std::uint32_t count = usableProcessorCount();
  EXPECT_GE(count, 1u);
  // Not an equality, since a CPU quota can push the count below the mask.
  EXPECT_LE(count, allowed);

  // CPU 0 may be excluded from the mask, so the first allowed one is searched for.
  int first = 0;
  while (!CPU_ISSET(first, &original))
    ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // An EXPECT, so that a failure still reaches the line that restores the mask for later tests.
  EXPECT_EQ(usableProcessorCount(), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
  // The count must follow the mask back up, which a value cached from the narrowed call would not.
  EXPECT_EQ(usableProcessorCount(), count);
}

TEST(PhysicalMemoryBytes, IsKnownHere) {
  // The floor is 64 MiB; the 64-bit operand keeps the shift in the width of the result.
  EXPECT_GE(physicalMemoryBytes(), std::uint64_t{64} << 20);
}

}  // namespace
}  // namespace brimlet::platform
