// Queueing messages: what a message may be, and where it may go.
#include <gtest/gtest.h>

#include <filesystem>

#include "vesk_harness.hpp"

namespace vesk_test {
namespace {

// Feeds text to the send command and checks what is accepted. In the fixture's own session a run
// is judged twice: by its exit status and error text, and by a hook-check afterwards, which prints
// the message if it was queued and nothing if it was refused. The limit counts bytes of text,
// after one trailing line feed has been taken off.
constexpr std::size_t limit = 64 * 1024;

class SendTest : public testing::Test {
 protected:
  void SetUp() override {
    vesk.create_session("s");
    // The hook-checks that look into the queue need this id.
    id = vesk.session_id("s");
  }

  TempHome home;
  Vesk vesk{home};
  std::string id;
};

// The input goes to standard input as it stands; delivered leaves out the line feed that the
// hook-check prints after a message.
struct Accepted {
  const char* name;
  std::string input;
  std::string delivered;
};

void PrintTo(const Accepted& test_case, std::ostream* out) { *out << test_case.name; }

class SendAcceptsTest : public SendTest, public testing::WithParamInterface<Accepted> {};

TEST_P(SendAcceptsTest, QueuesTheTextWithoutOneTrailingLineFeed) {
  const Outcome run = vesk.run({"send", "s", "tester"}, GetParam().input);
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(vesk.hook_check(id).out, GetParam().delivered + "\n");
}

// LongestAllowed sends 65537 bytes; the last is the line feed that is dropped, so exactly 65536
// remain and pass. CarriageReturnKept shows that only the line feed goes, not the carriage return
// before it.
INSTANTIATE_TEST_SUITE_P(
    Messages, SendAcceptsTest,
    testing::Values(Accepted{"WithLineFeed", "hello\n", "hello"}, Accepted{"WithoutLineFeed", "hello", "hello"},
                    Accepted{"CarriageReturnKept", "hello\r\n", "hello\r"},
                    Accepted{"LongestAllowed", std::string(limit, 'x') + "\n", std::string(limit, 'x')},
                    Accepted{"LongestAllowedNoLineFeed", std::string(limit, 'y'), std::string(limit, 'y')},
                    Accepted{"Utf8", "grüße ✉\n", "grüße ✉"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct Refused {
  const char* name;
  std::string input;
  const char* complaint;
};

void PrintTo(const Refused& test_case, std::ostream* out) { *out << test_case.name; }

class SendRefusesTest : public SendTest, public testing::WithParamInterface<Refused> {};

TEST_P(SendRefusesTest, FailsClearlyAndQueuesNothing) {
  const Outcome run = vesk.run({"send", "s", "tester"}, GetParam().input);
  EXPECT_EQ(run.status.code, 1);
  EXPECT_NE(run.err.find(GetParam().complaint), std::string::npos) << run.err;
  EXPECT_EQ(vesk.hook_check(id).out, "");
}

// OneByteTooLong sends 65538 bytes and still has 65537 after the line feed is dropped, one over
// the limit. TwoTrailingLineFeeds loses only the last one, so the other remains in the text and is
// refused. OnlyALineFeed has nothing left and counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Messages, SendRefusesTest,
    testing::Values(Refused{"OneByteTooLong", std::string(limit + 1, 'x') + "\n", "longer than 65536 bytes"},
                    Refused{"OneByteTooLongNoLineFeed", std::string(limit + 1, 'x'), "longer than 65536 bytes"},
                    Refused{"FarTooLong", std::string(4 * limit, 'x'), "longer than 65536 bytes"},
                    Refused{"InnerLineFeed", "two\nlines\n", "holds a line feed"},
                    Refused{"TwoTrailingLineFeeds", "text\n\n", "holds a line feed"},
                    Refused{"Empty", "", "empty"}, Refused{"OnlyALineFeed", "\n", "empty"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(SendTest, RefusesAnEmptySenderName) {
  const Outcome run = vesk.run({"send", "s", ""}, "hello\n");
  EXPECT_EQ(run.status.code, 1);
  EXPECT_NE(run.err.find("sender's name is empty"), std::string::npos) << run.err;
  EXPECT_EQ(vesk.hook_check(id).out, "");
}

TEST_F(SendTest, RefusesASessionThatDoesNotExist) {
  const Outcome run = vesk.send("other", "hello");
  EXPECT_EQ(run.status.code, 1);
  EXPECT_NE(run.err.find("no session named \"other\""), std::string::npos) << run.err;
  // A refused send must not create the session as a side effect.
  EXPECT_FALSE(std::filesystem::exists(home.session_dir("other")));
}

}  // namespace
}  // namespace vesk_test
