// The mount table reader and the volume of a folder on this machine.
#include <gtest/gtest.h>

#include "Platform/Volumes/Volumes.h"

namespace ondrel {
namespace {

TEST(VolumesTest, ReadsTheMountTable) {
  // The type and source follow the lone "-", and the optional tags before it vary in number (one,
  // two or none here), so the type has no fixed position. The last three lines are dropped: too
  // few fields, a device number that is not numeric, and no "-".
  const std::vector<Mount> mounts = Volumes::parseMountInfo(
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "40 35 0:52 / /media/My\\040Disk\\134x rw shared:3 unbindable - fuse.sshfs me@host:/srv rw\n"
      "41 35 0:53 / /net rw - nfs4 server:/export rw\n"
      "garbage line\n"
      "42 35 x:1 / /bad rw - ext4 /dev/sdb rw\n"
      "43 35 8:1 / /no-type rw\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0], (Mount{98, 0, "/mnt1", "/mnt/parent", "ext3", "/dev/root"}));
  // The table writes special characters as octal escapes: "\040" is a space and "\134" a
  // backslash.
  EXPECT_EQ(mounts[1].mountPoint, "/media/My Disk\\x");
  EXPECT_EQ(mounts[1].type, "fuse.sshfs");
  EXPECT_TRUE(Volumes::isNetworkType(mounts[1].type));
  EXPECT_TRUE(Volumes::isNetworkType(mounts[2].type));
  EXPECT_FALSE(Volumes::isNetworkType(mounts[0].type));
  EXPECT_TRUE(Volumes::isNetworkMagic(0x6969));
  // The top bit of this 32-bit value is set, so it is passed as a positive 64-bit number, not a
  // sign-extended one.
  EXPECT_TRUE(Volumes::isNetworkMagic(static_cast<std::int64_t>(0xFF534D42u)));
  EXPECT_FALSE(Volumes::isNetworkMagic(0xEF53));
}

TEST(VolumesTest, TheVolumeOfAFolderHereIsLocalWithAnIdentity) {
  const std::optional<Volume> volume = Volumes::volumeOf("/tmp");
  ASSERT_TRUE(volume);
  EXPECT_TRUE(volume->uuid);
  EXPECT_FALSE(Volumes::volumeOf("/does/not/exist"));
  EXPECT_FALSE(Volumes::resolveBookmark(std::vector<std::uint8_t>{}));
  const auto mark = Volumes::bookmark("/tmp");
  ASSERT_TRUE(mark);
  EXPECT_EQ(Volumes::resolveBookmark(*mark), std::optional<std::string>("/tmp"));
}

}  // namespace
}  // namespace ondrel
