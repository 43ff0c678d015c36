// What a soak says about where its runs came from, so that a merge can tell
// soaks, machines and builds apart: a content hash that is SHA-256, a random
// id per soak, and the vesk a check names in its --help, however the help
// wraps its path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "soak/check_identity.hpp"
#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "soak/content_hash.hpp"
#include "runner/help_text.hpp"
#include "soak/soak_identity.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ContentHash, GivesTheDigestsOfFips180) {
  const struct {
    const char* name;
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a's", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shr::tools::sha256_hex(c.bytes), c.digest);
  }
}

TEST(ContentHash, ReadsAFileAndRefusesWhatIsNone) {
  const shr::common::TempDir dir;
  const fs::path file = dir.path() / "vesk";
  std::ofstream(file) << std::string(200'000, 'a');  // several reads
  EXPECT_EQ(shr::tools::file_sha256(file), shr::tools::sha256_hex(std::string(200'000, 'a')));
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(
      {
        try {
          shr::tools::file_sha256(fifo);
        } catch (const std::runtime_error& error) {
          EXPECT_EQ(std::string(error.what()), fifo.string() + ": not a regular file (a FIFO)");
          throw;
        }
      },
      std::runtime_error);
}

// The check's --help lays the vesk's path out at 80 columns: from about 35
// characters on the path stands on a line of its own.
TEST(CheckIdentity, ReadsTheVeskFromTheHelpHoweverItWraps) {
  const std::string long_path = "/home/builder/work/vesk-" + std::string(120, 'x') + "/target/release/vesk";
  const char* paths[] = {"/v/vesk", "/home/builder/src/vesk/target/release/vesk", "/opt/my tools/bin/vesk"};
  std::vector<std::string> all(std::begin(paths), std::end(paths));
  all.push_back(long_path);
  for (const std::string& path : all) {
    SCOPED_TRACE(path);
    const std::string help = shr::runner::help_text(
        "stream_hook_race", {.about = {"stream_hook_race proves that vesk delivers a message exactly once.",
                                       "The vesk it checks, fixed when it was built: " + path},
                             .readme = "README.md"});
    EXPECT_EQ(shr::tools::vesk_named_in_help(help), path) << help;
  }
  EXPECT_EQ(shr::tools::vesk_named_in_help("Usage: x [FLAG]...\n\nIt checks nothing.\n"), "");
  EXPECT_EQ(shr::tools::vesk_named_in_help("The vesk it checks, fixed when it was built: vesk\n"), "");
}

// A check is asked by its --help; the identity holds both files' content.
TEST(CheckIdentity, NamesTheCheckAndItsVeskByContent) {
  const shr::common::TempDir dir;
  const fs::path vesk = dir.path() / ("a-vesk-built-at-a-path-far-longer-than-one-line-holds-" + std::string(40, 'v'));
  std::ofstream(vesk) << "#!/bin/sh\n";
  const fs::path check = dir.path() / "stream_hook_race";
  std::ofstream(check) << "#!/bin/sh\nprintf '%s\\n' 'Usage: stream_hook_race [FLAG]...' '' "
                          "'The vesk it checks, fixed when it was built:' '" << vesk.string() << "'\n";
  fs::permissions(check, fs::perms::owner_all);
  const shr::tools::CheckIdentity identity = shr::tools::identify_check(check.string());
  EXPECT_EQ(identity.check, "stream_hook_race");
  EXPECT_EQ(identity.check_sha256, shr::tools::sha256_hex(shr::common::read_file(check)));
  EXPECT_EQ(identity.target, vesk.string());
  EXPECT_EQ(identity.target_sha256, shr::tools::sha256_hex("#!/bin/sh\n"));
  // A script's hash covers the script alone, and says so.
  EXPECT_EQ(identity.target_kind, shr::tools::TargetKind::script);
  std::ofstream(vesk, std::ios::trunc) << "\x7f" "ELF the program itself";
  EXPECT_EQ(shr::tools::identify_check(check.string()).target_kind, shr::tools::TargetKind::program);

  const shr::tools::CheckIdentity missing = shr::tools::identify_check((dir.path() / "no-such-check").string());
  EXPECT_EQ(missing.check_sha256, "");
  EXPECT_EQ(missing.target, "");
  EXPECT_EQ(missing.target_sha256, "");
  EXPECT_EQ(missing.target_kind, std::nullopt);
}

TEST(SoakIdentity, EachSoakDrawsAnIdOfItsOwn) {
  const std::string first = shr::tools::new_soak_id();
  const std::string second = shr::tools::new_soak_id();
  EXPECT_TRUE(shr::tools::is_soak_id(first)) << first;
  EXPECT_NE(first, second);
  for (const char* id :
       {"", "0123456789abcdef", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdeg"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(shr::tools::is_soak_id(id));
  }
}

// Containers on one node share the kernel, and so its boot id.
TEST(SoakIdentity, AMachineIsItsBootId) {
  std::string boot_id;
  try {
    boot_id = shr::common::read_file("/proc/sys/kernel/random/boot_id");
  } catch (const std::exception&) {
    GTEST_SKIP() << "this kernel gives no boot id";
  }
  EXPECT_EQ(shr::tools::machine_id() + "\n", boot_id);
}

}  // namespace
