// Line splitting of the server's output and the relay to the host's streams.
#include "output_relay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace tlv::host {
namespace {

using Lines = std::vector<std::string>;

// Each chunk is passed to the splitter in a call of its own, as if it came from a separate read of
// the pipe.
struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  Lines lines;  // the unterminated rest, if any, comes last
  // CTest lists the case by its name rather than by its bytes.
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class SplitLines : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLines, EndsLinesAtLfOrCr) {
  // One splitter takes all chunks of a case, because it has to remember how the last one ended:
  // after "a\r", the "\n" that opens the next chunk belongs to the same line end and adds no empty
  // line.
  LineSplitter splitter;
  Lines got;
  for (const auto& chunk : GetParam().chunks)
    for (auto& line : splitter.feed(chunk)) got.push_back(line);
  // Gives a rest only when the text did not finish with a line end. For "a\nb\n" there is none, so
  // no empty third line appears.
  if (auto rest = splitter.finish()) got.push_back(*rest);
  EXPECT_EQ(got, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLines,
    testing::Values(SplitCase{"lf", {"a\nb\n"}, {"a", "b"}},
                    SplitCase{"cr", {"a\rb\r"}, {"a", "b"}},
                    SplitCase{"crlf_is_one_end", {"a\r\nb\r\n"}, {"a", "b"}},
                    SplitCase{"crlf_split_across_reads", {"a\r", "\nb\n"}, {"a", "b"}},
                    SplitCase{"empty_lines_kept", {"\n\na\n"}, {"", "", "a"}},
                    SplitCase{"lf_cr_is_two_ends", {"a\n\rb"}, {"a", "", "b"}},
                    SplitCase{
                        "line_across_reads", {"he", "llo", "\nwor", "ld"}, {"hello", "world"}},
                    SplitCase{"no_output", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Returns once every write end of the pipe is closed, or on a read error. It also closes fd, so
// the caller must not use it again.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

TEST(RelayLines, CopiesEachStreamToItsOwnAndDropsLinesThatAreNotUtf8) {
  int server_out[2], server_err[2], host_out[2], host_err[2];
  ASSERT_EQ(pipe(server_out), 0);
  ASSERT_EQ(pipe(server_err), 0);
  ASSERT_EQ(pipe(host_out), 0);
  ASSERT_EQ(pipe(host_err), 0);
  std::string last_error_line;
  // The relay runs until both server pipes end. Closing the host's write ends afterwards is what
  // lets the two read_all() calls finish.
  std::thread relay([&] {
    last_error_line = relay_lines(server_out[0], server_err[0], host_out[1], host_err[1]);
    close(host_out[1]);
    close(host_err[1]);
  });
  // The bytes FF and FE never occur in UTF-8, so that line is dropped while its neighbours pass.
  std::string out_text = "listening on 7866\r\nbad \xff\xfe line\nünïcode\nno end";
  // E2 82 is a three-byte sequence cut short by the line end, and the lone CR before it already
  // ends the warning.
  std::string err_text = "warning: x\rhalf \xe2\x82\n";
  ASSERT_EQ(write(server_out[1], out_text.data(), out_text.size()), ssize_t(out_text.size()));
  ASSERT_EQ(write(server_err[1], err_text.data(), err_text.size()), ssize_t(err_text.size()));
  // With the write ends closed, the relay sees the end of both streams and hands on the
  // unterminated "no end".
  close(server_out[1]);
  close(server_err[1]);
  std::string host_stdout, host_stderr;
  // Both host streams are drained at once, so that neither pipe can fill up and block the relay.
  std::thread err_reader([&] { host_stderr = read_all(host_err[0]); });
  host_stdout = read_all(host_out[0]);
  err_reader.join();
  // The relay thread writes last_error_line, so it may be read only after this join.
  relay.join();
  // CRLF arrives as a plain LF, and the unterminated last line gains one.
  EXPECT_EQ(host_stdout, "listening on 7866\nünïcode\nno end\n");
  EXPECT_EQ(host_stderr, "warning: x\n");
  EXPECT_EQ(last_error_line, "warning: x");  // the dropped half line does not replace it
}

}  // namespace
}  // namespace tlv::host
