// What platform/folders.h promises, held to on every system alike (natively and under Wine):
// fixed folders are full paths, and the user's temporary folder is never a relative one.
#include "platform/env.h"
#include "platform/folders.h"
#include "support/fixture.h"

namespace {

class FoldersContract : public test_support::EnvTest {};

TEST_F(FoldersContract, FixedFoldersAreFullPathsAndARelativeTempIsNone) {
  const auto system = platform::system_temp_folders();
  ASSERT_FALSE(system.empty());
  for (const auto& folder : system) EXPECT_TRUE(folder.is_absolute()) << folder;
  EXPECT_TRUE(platform::all_users_start_menu().is_absolute());

  // The fixture points TEMP at its own folder.
  EXPECT_EQ(platform::user_temp_folder(), dir_ / "temp");
  env_.set("TEMP", "relative");
  EXPECT_EQ(platform::user_temp_folder(), std::nullopt);
  env_.unset("TEMP");
  EXPECT_EQ(platform::user_temp_folder(), std::nullopt);
}

}  // namespace
