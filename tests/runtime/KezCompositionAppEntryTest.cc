// The application executable's own usage and licence texts, found through its application folder.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "KezRuntimeMainTestSupport.h"

namespace {

TEST(AppEntry, HelpPrintsTheFourUsageLines) {
  kez_test::Subprocess p = kez_test::run({KEZ_TEST_APP, "--help"}, {"KEZ_FRAMEWORK_PATH", "KEZ_RUNNER_FRAMEWORK_PATH"});
  EXPECT_EQ(0, p.exitCode());
  // The usage line repeats the program path just as it was given on the command line.
  EXPECT_EQ(std::string("Usage: ") + KEZ_TEST_APP +
                " [options]\n"
                "Options:\n"
                "  --help                                   Display this information.\n"
                "  --kez-licenses                           Display license information.\n",
            p.out);
}

TEST(AppEntry, LicencesListTheApplicationFolder) {
  std::string expected = "This composition may include software licensed under the following terms:\n\n";
  bool any = false;
  DIR *dir = opendir(KEZ_TEST_LICENSES_DIR);
  ASSERT_NE(nullptr, dir);
  while (dirent *e = readdir(dir)) {
    // Skips "." and ".." along with hidden files.
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string(KEZ_TEST_LICENSES_DIR) + "/" + e->d_name);
    std::stringstream body;
    body << in.rdbuf();
    // Entries are added in the order readdir returns them, without sorting, so the comparison
    // relies on the application walking the same folder in that same order.
    expected += "=== " + std::string(e->d_name) + " " + std::string(53, '=') + "\n\n" + body.str() + "\n\n\n";
    any = true;
  }
  closedir(dir);
  // With an empty folder the opening sentence alone would match and the test would prove nothing,
  // so at least one licence file is required.
  EXPECT_TRUE(any) << "the build copies the linked libraries' licences";
  kez_test::Subprocess p =
      kez_test::run({KEZ_TEST_APP, "--kez-licenses"}, {"KEZ_FRAMEWORK_PATH", "KEZ_RUNNER_FRAMEWORK_PATH"});
  EXPECT_EQ(0, p.exitCode());
  EXPECT_EQ(expected, p.out);
}

}  // namespace
