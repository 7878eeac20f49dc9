// How a chunked answer is cut into chunks: a provider's small writes are gathered into one
// chunk, and a write of no bytes sends what came before it as a chunk at once, so a listing's
// first screen leaves before the rest of the folder is sorted.
#include <gtest/gtest.h>

#include <string>

#include "http/response_writer.h"

namespace tlv::server::testing {
namespace {

TEST(ResponseStream, SmallWritesGatherIntoAChunkAndAnEmptyWriteSendsItAtOnce) {
  httplib::Request req;
  req.method = "GET";
  auto res = std::make_shared<httplib::Response>();
  int calls = 0;
  res->set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
    switch (calls++) {
      case 0:
        return sink.write("first", 5) && sink.write(nullptr, 0);
      case 1:
        return sink.write("second", 6);
      case 2:
        return sink.write("third", 5);
      default:
        sink.done();
        return true;
    }
  });
  ResponseStream stream(req, res, /*keep_alive=*/true);
  std::string out;
  ASSERT_TRUE(stream.next(out));
  ASSERT_NE(out.find("\r\n\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "5\r\nfirst\r\n");
  EXPECT_EQ(calls, 1);  // nothing more was asked of the provider before the chunk left

  std::string rest, piece;
  while (stream.next(piece) && !piece.empty()) rest += piece;
  EXPECT_EQ(rest, "b\r\nsecondthird\r\n0\r\n\r\n");
}

}  // namespace
}  // namespace tlv::server::testing
