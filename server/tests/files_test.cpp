// /files and /file over real HTTP: the FileEntry fields, compressed listings, bad input, byte
// ranges of a video, content types and the download headers, caching, and the paths access
// control refuses.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <regex>

#include "fs/content_encoding.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;

// Starts a real test server and checks what its file routes answer over HTTP, from status and
// headers to JSON fields and body bytes. Each fixture owns its server, so a test changes files in
// that server's tree first and then asks for them through the URL helpers here. Listings are
// searched by name with this function, which gives a null JSON value when no entry matches, so a
// test can also assert that a name is absent. Two tests of pure choice or decoding need no server,
// or use their own: the encoding table calls the picker directly, and the last test starts a
// server that indexes the tree first.
nlohmann::json entry_named(const nlohmann::json& listing, const std::string& name) {
  for (const auto& e : listing["files"]) {
    if (e["name"] == name) return e;
  }
  return nullptr;
}

// Escapes the folder so that a character such as "&" in a path cannot end the parameter; callers
// append "&sort=" and the like after it. The result has no "/tolvane" prefix, which tests using
// their own client or a raw request put in front themselves.
std::string files_url(const std::string& folder) {
  return "/files?folder_path=" + url_encode(folder);
}

// Only the path is escaped. `extra` goes in as it stands, so it must begin with "&" and escape its
// own values; the disposition test relies on this to send ready-made sequences such as "%0D%0A".
std::string file_url(const fs::path& file, const std::string& extra = "") {
  return "/file?path=" + url_encode(file.string()) + extra;
}

class FilesHttp : public ::testing::Test {
 protected:
  TestServer server_;
};

TEST_F(FilesHttp, ListsEveryChildWithItsFileEntryFields) {
  auto listing = json_of(server_.get(files_url(server_.tree().string())));
  // A set makes the comparison independent of listing order, but it would also hide a name listed
  // twice.
  std::set<std::string> names;
  for (const auto& e : listing["files"]) names.insert(e["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"a.png", "a.txt", "b.jpg", "clip.mp4", "notes.html",
                                          "sub", "empty"}));

  const auto png = entry_named(listing, "a.png");
  EXPECT_EQ(png["fullpath"], (server_.tree() / "a.png").string());
  EXPECT_EQ(png["type"], "file");
  EXPECT_EQ(png["bytes"], fs::file_size(server_.tree() / "a.png"));
  // No folder has been registered for scanning on this server; the test at the end of the file
  // covers the true case.
  EXPECT_EQ(png["is_under_scanned_path"], false);
  const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  // `regex_match` has to cover the whole string, so a fraction of a second or a time zone after
  // the seconds would fail.
  EXPECT_TRUE(std::regex_match(png["date"].get<std::string>(), date)) << png["date"];
  EXPECT_TRUE(std::regex_match(png["created_time"].get<std::string>(), date));

  const auto clip = entry_named(listing, "clip.mp4");
  // The clip is 4096 bytes, and 4096 / 1024 gives 4.0.
  EXPECT_EQ(clip["size"], "4.0 KB");
  const auto sub = entry_named(listing, "sub");
  EXPECT_EQ(sub["type"], "dir");
  EXPECT_EQ(sub["size"], "-");
  EXPECT_EQ(sub["bytes"], 0);
}

// Inflates in a single call, so the output buffer of 1 MiB must hold the whole body: a larger or a
// truncated one does not reach Z_STREAM_END and fails the expectation.
std::string gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is the largest window and the added 16 makes zlib accept the gzip wrapper only, so a zlib
  // or raw deflate body sent under the name gzip fails.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// `size` goes in as the buffer's capacity and comes back as the decoded length, which then trims
// the string. The one-shot decoder needs a complete stream that fits in 1 MiB, so a cut-off answer
// is reported as a failure.
std::string unbrotli(const std::string& in) {
  std::string out(1 << 20, '\0');
  std::size_t size = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(in.size(), reinterpret_cast<const std::uint8_t*>(in.data()),
                                    &size, reinterpret_cast<std::uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

TEST(ContentEncoding, PickedFromAcceptEncoding) {
  using files::Encoding;
  // Brotli wins over gzip whatever the order in the header, and deflate alone is never a reason to
  // pick an encoding. A weight of zero rules a coding out, and so does a weight that is not a
  // number, as "br;q=bogus, gzip" falls to gzip. A coding named outright overrides "*": in "*;q=0,
  // gzip" the wildcard refuses the rest but gzip stays usable.
  const std::pair<const char*, Encoding> rows[] = {
      {"", Encoding::kIdentity},
      {"gzip, deflate, br", Encoding::kBrotli},
      {"gzip, deflate", Encoding::kGzip},
      {"GZIP", Encoding::kGzip},
      {"br;q=0, gzip", Encoding::kGzip},
      {"br; q=0.0, gzip;q=0", Encoding::kIdentity},
      {"*", Encoding::kBrotli},
      {"*;q=0, gzip", Encoding::kGzip},
      {"identity", Encoding::kIdentity},
      {"deflate, x-gzip", Encoding::kGzip},
      {"br;q=bogus, gzip", Encoding::kGzip},
  };
  for (const auto& [header, expected] : rows) {
    EXPECT_EQ(files::pick_encoding(header), expected) << header;
  }
}

TEST_F(FilesHttp, ListingsAreCompressedWhenTheClientAcceptsIt) {
  // Enough entries for several pieces of the chunked answer.
  fs::path big = server_.tree() / "big";
  fs::create_directories(big);
  for (int i = 0; i < 2500; ++i) std::ofstream(big / ("file_" + std::to_string(i) + ".png")) << i;
  auto client = server_.client();
  // Otherwise the client would decode the body itself, and the decoders below would be handed
  // plain JSON.
  client->set_decompress(false);
  const std::string url = "/tolvane" + files_url(big.string());
  // This uncompressed answer is the reference for both the size and the content of the compressed
  // ones.
  auto plain = client->Get(url);
  ASSERT_TRUE(plain && plain->status == 200);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  const auto expected = json_of(plain);
  ASSERT_EQ(expected["files"].size(), 2500u);

  struct Row {
    const char* accept;
    const char* encoding;
    std::string (*decode)(const std::string&);
  };
  for (const Row& row :
       {Row{"gzip, deflate, br", "br", unbrotli}, Row{"gzip, deflate", "gzip", gunzip}}) {
    auto res = client->Get(url, {{"Accept-Encoding", row.accept}});
    ASSERT_TRUE(res) << row.accept;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), row.encoding);
    // Without Vary, a cache could hand a compressed listing to a client that never accepted that
    // encoding.
    EXPECT_EQ(res->get_header_value("Vary").find("Accept-Encoding") != std::string::npos, true);
    // Entries repeat the same keys and folder path, so they shrink well: a plain body of 400,000
    // bytes would have to come to less than 100,000.
    EXPECT_LT(res->body.size(), plain->body.size() / 4) << row.accept;
    // With exceptions off, a body that is not JSON parses to a discarded value, which equals
    // nothing, so the row fails with its label instead of throwing.
    EXPECT_EQ(nlohmann::json::parse(row.decode(res->body), nullptr, false), expected) << row.accept;
  }
  // Errors are found before anything is sent, so they keep their status.
  auto missing =
      client->Get("/tolvane" + files_url((big / "nope").string()), {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(FilesHttp, DateIsTheLocalModificationTime) {
  const fs::path file = server_.tree() / "a.png";
  // The first element is the access time, left alone by UTIME_OMIT; the second is the modification
  // time, filled in below.
  struct timespec times[2] = {{0, UTIME_OMIT}, {}};
  std::tm tm{};
  tm.tm_year = 2023 - 1900;
  // Months count from 0, so 4 is May.
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 10;
  // Lets mktime find out whether summer time applies. Left at 0, a zone with summer time in May
  // would read 10:00 as standard time, and the listing would show 11:00.
  tm.tm_isdst = -1;
  times[1].tv_sec = std::mktime(&tm);
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto listing = json_of(server_.get(files_url(server_.tree().string())));
  EXPECT_EQ(entry_named(listing, "a.png")["date"], "2023-05-01 10:00:00");
}

TEST_F(FilesHttp, ListingsComeInTheOrderTheClientNames) {
  // Names that a byte order gets wrong (letter case, digit runs), times and sizes that disagree
  // with the name order, and two files of the same second for the name tie-break.
  const fs::path dir = server_.tree() / "empty";
  struct File {
    const char* name;
    int size;
    std::time_t mtime;
  };
  // By time the order is img10, then a and B together at 2000, then img2; by size it is img10 (5),
  // B (10), a (20), img2 (30). Neither matches the name order, so sorting by the wrong key shows.
  const File made[] = {
      {"img10.png", 5, 1000}, {"img2.png", 30, 3000}, {"B.png", 10, 2000}, {"a.png", 20, 2000}};
  for (const File& f : made) {
    write_file(dir / f.name, std::string(f.size, 'x'));
    struct timespec times[2] = {{0, UTIME_OMIT}, {f.mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / f.name).c_str(), times, 0), 0);
  }
  fs::create_directory(dir / "zfolder");

  // The folder leads in every order, descending ones included. Digit runs compare as numbers, so
  // img2 comes before img10, and letter case does not split a from B. The tie at 2000 stays a
  // before B in date-desc as well: only the date is reversed, not the name tie-break.
  struct Row {
    const char* sort;
    std::vector<std::string> names;
  } rows[] = {
      {"name-asc", {"zfolder", "a.png", "B.png", "img2.png", "img10.png"}},
      {"name-desc", {"zfolder", "img10.png", "img2.png", "B.png", "a.png"}},
      {"date-asc", {"zfolder", "img10.png", "a.png", "B.png", "img2.png"}},
      {"date-desc", {"zfolder", "img2.png", "a.png", "B.png", "img10.png"}},
      {"size-desc", {"zfolder", "img2.png", "a.png", "B.png", "img10.png"}},
  };
  for (const Row& row : rows) {
    // The order must not depend on whether the answer is compressed.
    for (const char* accept : {"", "br"}) {
      auto res =
          server_.get(files_url(dir.string()) + "&sort=" + row.sort, {{"Accept-Encoding", accept}});
      const auto listing = json_of(res);
      std::vector<std::string> names;
      for (const auto& e : listing["files"]) names.push_back(e["name"]);
      EXPECT_EQ(names, row.names) << row.sort << " " << accept;
    }
  }
  // Names collate as the client's language does: Swedish puts "ä" after "z".
  const fs::path words = server_.tree() / "empty" / "words";
  for (const char* name : {"zebra.png", "\xC3\xA4pple.png", "apa.png"})
    write_file(words / name, "x");
  // Without a locale, "ä" sorts as a variant of "a": "apa" and "äpple" tie on their first two
  // letters, and then "a" precedes "p". A locale that is not a valid tag gives the same order as
  // none, not an error.
  for (const auto& [locale, expected] :
       {std::pair{"", "apa.png \xC3\xA4pple.png zebra.png "},
        std::pair{"sv", "apa.png zebra.png \xC3\xA4pple.png "},
        std::pair{"not a tag!", "apa.png \xC3\xA4pple.png zebra.png "}}) {
    const auto listing = json_of(
        server_.get(files_url(words.string()) + "&sort=name-asc&locale=" + url_encode(locale)));
    std::string names;
    for (const auto& e : listing["files"]) {
      if (e["type"] == "file") names += e["name"].get<std::string>() + " ";
    }
    EXPECT_EQ(names, expected) << locale;
  }
  // Unlike an unusable locale, an unknown sort key is refused.
  auto bad = server_.get(files_url(dir.string()) + "&sort=colour-asc");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(FilesHttp, LongListingsStreamInTheSameOrderAsWhole) {
  // More than the first piece, with many entries per second, so the streamed answer (first
  // piece picked ahead of the sort) must match the one sorted whole before it is written.
  const fs::path dir = server_.tree() / "empty" / "long";
  for (int i = 0; i < 1200; ++i) {
    // 7 and 1200 share no factor, so i * 7 % 1200 takes each number from 0 to 1199 once: names
    // stay unique while their order differs from the order of creation. Every third name is in
    // capitals, which a byte order would group apart.
    const fs::path file = dir / ((i % 3 ? "img" : "IMG") + std::to_string(i * 7 % 1200) + ".png");
    write_file(file, std::string(i % 5, 'x'));
    // Four distinct seconds for 1200 files put 300 in each, and the five sizes above hold 240
    // each, so most of the order rests on the name tie-break.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000 + i % 4, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  for (const char* sort : {"date-desc", "name-asc", "size-asc"}) {
    const std::string url = files_url(dir.string()) + "&sort=" + sort;
    const auto whole = json_of(server_.get(url, {{"Accept-Encoding", ""}}));
    const auto streamed = json_of(server_.get(url, {{"Accept-Encoding", "br"}}));
    ASSERT_EQ(whole["files"].size(), 1200u);
    // JSON arrays compare element by element, so a single swapped pair or differing field fails.
    EXPECT_EQ(streamed, whole) << sort;
  }
}

TEST_F(FilesHttp, RootAndOddNamesList) {
  auto root = json_of(server_.get(files_url("/")));
  EXPECT_FALSE(entry_named(root, "tmp").is_null());
  // The root already ends in a slash, so joining must not produce "//tmp".
  EXPECT_EQ(entry_named(root, "tmp")["fullpath"], "/tmp");

  // Names are bytes on Linux: quotes, control characters and invalid UTF-8 still give JSON.
  write_file(server_.tree() / "empty" / "q\"uote\\\t.png", "x");
  write_file(server_.tree() / "empty" / "bad\xff.png", "x");
  auto odd = server_.get(files_url((server_.tree() / "empty").string()));
  auto listing = json_of(odd);
  ASSERT_EQ(listing["files"].size(), 2u);
  EXPECT_FALSE(entry_named(listing, "q\"uote\\\t.png").is_null());
  // The byte 0xFF cannot occur in UTF-8, so the name comes back with the private-use code point
  // U+10FEFF in its place, which keeps the JSON valid and the file visible.
  EXPECT_FALSE(entry_named(listing, "bad\xF4\x8F\xBB\xBF.png").is_null());
}

TEST_F(FilesHttp, SkipsChildrenThatCannotBeStatted) {
  // Following this link fails, and the entry is left out without failing the whole listing. The
  // link made next has a target, so it is listed under its own name with the target's type.
  fs::create_symlink(server_.tree() / "missing-target", server_.tree() / "empty" / "dangling");
  fs::create_symlink(server_.tree() / "a.png", server_.tree() / "empty" / "link.png");
  auto listing = json_of(server_.get(files_url((server_.tree() / "empty").string())));
  ASSERT_EQ(listing["files"].size(), 1u);
  EXPECT_EQ(listing["files"][0]["name"], "link.png");
  EXPECT_EQ(listing["files"][0]["type"], "file");
}

TEST_F(FilesHttp, BadFolderRequests) {
  // A missing folder is 404, while a path that is absent, empty, relative or not a folder is 400.
  // The last case adds "%00" after the escaping, so the server decodes it to a NUL byte inside the
  // path.
  struct Case {
    std::string query;
    int status;
  } cases[] = {
      {"/files", 400},
      {"/files?folder_path=", 400},
      {files_url("relative/path"), 400},
      {files_url((server_.tree() / "nope").string()), 404},
      {files_url((server_.tree() / "a.png").string()), 400},
      {"/files?folder_path=" + url_encode(server_.tree().string()) + "%00", 400},
  };
  for (const auto& c : cases) {
    auto res = server_.get(c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.query;
    EXPECT_FALSE(detail_of(res).empty()) << c.query;
  }
}

TEST_F(FilesHttp, VideoByteRangesAre206) {
  const fs::path clip = server_.tree() / "clip.mp4";
  auto whole = server_.get(file_url(clip));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body.size(), 4096u);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  auto part = server_.get(file_url(clip), {{"Range", "bytes=1000-1009"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 1000-1009/4096");
  ASSERT_EQ(part->body.size(), 10u);
  // Byte i of the clip holds i & 0xFF, so the content proves the offset: the part must run from
  // 1000 & 0xFF = 232 to 241. Both ends of a range are inclusive, hence ten bytes.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(static_cast<unsigned char>(part->body[i]), (1000 + i) & 0xFF);

  // A range without a start counts from the end: the last 4 of 4096 bytes begin at 4092.
  auto tail = server_.get(file_url(clip), {{"Range", "bytes=-4"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->get_header_value("Content-Range"), "bytes 4092-4095/4096");

  // An end past the file is cut to the file; a start past it cannot be satisfied.
  auto beyond = server_.get(file_url(clip), {{"Range", "bytes=4000-9999"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 206);
  EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes 4000-4095/4096");
  // 4000 to 4095 inclusive is 96 bytes.
  EXPECT_EQ(beyond->body.size(), 96u);

  auto outside = server_.get(file_url(clip), {{"Range", "bytes=5000-6000"}});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 416);
  // With no range to report, the header gives only the file's size, from which a client can
  // correct its request.
  EXPECT_EQ(outside->get_header_value("Content-Range"), "bytes */4096");
  EXPECT_FALSE(detail_of(outside).empty()) << outside->body;
}

TEST_F(FilesHttp, TypesAndDownloadHeaders) {
  struct Case {
    std::string name;
    std::string mime;
    bool attachment;  // non-media files are downloads in a sandbox
  } cases[] = {
      {"a.png", "image/png", false},     {"b.jpg", "image/jpeg", false},
      {"clip.mp4", "video/mp4", false},  {"a.txt", "text/plain; charset=utf-8", true},
      {"notes.html", "text/html", true},
  };
  for (const auto& c : cases) {
    auto res = server_.get(file_url(server_.tree() / c.name));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << c.name;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.mime) << c.name;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(res->has_header("Content-Disposition"), c.attachment) << c.name;
    // A header that is absent reads as an empty string, so for media files this asserts that no
    // policy is sent.
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), c.attachment ? "sandbox" : "")
        << c.name;
  }
}

TEST_F(FilesHttp, DispositionNamesTheDownload) {
  const fs::path png = server_.tree() / "a.png";
  const std::string raw =
      raw_http(server_.port(),
               "GET /tolvane" + file_url(png, "&disposition=" + url_encode("bild \"1\" ü.png")) +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
                   "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw.substr(0, 200);
  // The plain name is an ASCII fallback: each quote becomes "_", and "ü" becomes two because it is
  // two bytes in UTF-8. The starred form keeps the exact name, percent-encoded, for clients that
  // understand it.
  EXPECT_EQ(raw_header(raw, "Content-Disposition"),
            "attachment; filename=\"bild _1_ __.png\"; "
            "filename*=UTF-8''bild%20%221%22%20%C3%BC.png");

  // These are already escaped and reach the server as CR LF, LF and NUL. A line break copied into
  // the header would end it and start another, so the request is refused before any disposition is
  // set.
  for (const char* bad : {"a%0D%0AX-Injected: 1", "a%0Ab", "a%00b"}) {
    auto refused = server_.get(file_url(png, std::string("&disposition=") + bad));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
    EXPECT_FALSE(refused->has_header("X-Injected"));
    EXPECT_FALSE(refused->has_header("Content-Disposition"));
  }
}

TEST_F(FilesHttp, SameVersionIsNotFetchedTwice) {
  const fs::path png = server_.tree() / "a.png";
  // Naming a version with `t` lets the answer be marked immutable, since a changed file would be
  // asked for under another URL.
  auto first = server_.get(file_url(png, "&t=" + url_encode("2023-05-01 10:00:00")));
  ASSERT_TRUE(first);
  EXPECT_NE(first->get_header_value("Cache-Control").find("immutable"), std::string::npos);
  const std::string etag = first->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());

  // Sent without `t`: the tag belongs to the file and not to the URL it was fetched by.
  auto again = server_.get(file_url(png), {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());

  write_png(png, 17, 12);  // a new version: a new tag
  auto changed = server_.get(file_url(png), {{"If-None-Match", etag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), etag);
}

TEST_F(FilesHttp, BadFileRequests) {
  // A relative path, a folder and a device are all 400, as only a regular file named by its full
  // path can be sent; 404 is kept for a path where nothing exists.
  struct Case {
    std::string query;
    int status;
  } cases[] = {
      {"/file", 400},
      {file_url("a.png"), 400},
      {file_url(server_.tree() / "nope.png"), 404},
      {file_url(server_.tree() / "sub"), 400},
      {file_url("/dev/null"), 400},
      // the server's own files are never served
      {file_url(server_.data_dir() / "tolvane.db"), 403},
      {file_url(server_.data_dir() / "tolvane.db-wal"), 403},
      {file_url(server_.data_dir() / ".env"), 403},
      {file_url(server_.data_dir() / "thumbnails" / "x.jpg"), 403},
  };
  for (const auto& c : cases) {
    auto res = server_.get(c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.query;
    EXPECT_FALSE(detail_of(res).empty()) << c.query;
    // Errors are JSON here too, whatever type the requested name suggests.
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.query;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.query;
  }
}

class AccessControlHttp : public ::testing::Test {
 protected:
  AccessControlHttp()
      : server_([this](ServerOptions& o) {
          o.access_control = true;
          o.allowed_paths = {allowed()};
        }) {
    write_png(server_.root() / "outside" / "secret.png", 4, 4);
    // Its path begins with the same characters as the allowed folder's, so a check that compares
    // plain strings would let it through.
    write_png(server_.root() / "treeX" / "sibling.png", 4, 4);
    fs::create_symlink(server_.root() / "outside" / "secret.png", server_.tree() / "escape.png");
    fs::create_symlink(server_.root() / "outside", server_.tree() / "escape-dir");
  }
  fs::path allowed() const { return server_.root() / "tree"; }
  TestServer server_;
};

TEST_F(AccessControlHttp, OnlyAllowedFoldersAreServed) {
  const fs::path root = server_.root();
  // Paths are judged by where they lead: "sub/../a.png" stays inside and is served, while
  // "../outside" and links out of the tree are refused. The last row holds a route other than the
  // file ones to the same rule.
  struct Case {
    std::string query;
    int status;
  } cases[] = {
      {file_url(allowed() / "a.png"), 200},
      {file_url(allowed() / "sub" / ".." / "a.png"), 200},
      {files_url(allowed().string()), 200},
      {files_url((allowed() / "sub").string()), 200},
      // invalid input - must fail
      {file_url(root / "outside" / "secret.png"), 403},
      {file_url(allowed() / ".." / "outside" / "secret.png"), 403},
      {file_url(root / "treeX" / "sibling.png"), 403},  // a prefix is not a parent
      {file_url(allowed() / "escape.png"), 403},        // a link leading out
      {file_url(allowed() / "escape-dir" / "secret.png"), 403},
      {files_url((allowed() / "escape-dir").string()), 403},
      {files_url((root / "outside").string()), 403},
      {"/image_geninfo?path=" + url_encode((root / "outside" / "secret.png").string()), 403},
  };
  for (const auto& c : cases) {
    auto res = server_.get(c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.query;
  }
}

TEST_F(AccessControlHttp, FoldersAboveAnAllowedOneShowOnlyTheWayDown) {
  // From "/" the UI walks down by name, so each folder above the allowed one lists only the
  // child that leads there.
  fs::path walked = "/";
  // `relative_path` drops the leading slash, and each folder is listed before the step into it.
  // For an allowed /tmp/x/tree the loop asks for "/", "/tmp" and "/tmp/x", and ends with the
  // allowed folder itself, which is listed in full below.
  for (const auto& part : allowed().relative_path()) {
    auto listing = json_of(server_.get(files_url(walked.string())));
    ASSERT_EQ(listing["files"].size(), 1u) << walked;
    EXPECT_EQ(listing["files"][0]["name"], part.string());
    walked /= part;
  }
  auto inside = json_of(server_.get(files_url(allowed().string())));
  EXPECT_FALSE(entry_named(inside, "a.png").is_null());
  EXPECT_TRUE(entry_named(inside, "escape.png").is_null());  // leads outside: not listed
}

TEST_F(AccessControlHttp, GlobalSettingReportsIt) {
  EXPECT_EQ(json_of(server_.get("/global_setting"))["enable_access_control"], true);
}

}  // namespace
}  // namespace tlv::server::testing

namespace tlv::server::testing {
namespace {

TEST(FilesIndexed, UpdateAtStartAndScannedFlags) {
  TestServer server([](ServerOptions& o) {
    // The tree lies beside the data folder, so its path can be worked out from the options before
    // the server is up.
    o.extra_paths = {o.data_dir.parent_path() / "tree"};
    o.update_image_index = true;
  });
  // --update_image_index ran before the first answer.
  EXPECT_GE(json_of(server.get("/db/basic_info"))["img_count"].get<int>(), 4);

  auto tree = json_of(server.get(files_url(server.tree().string())));
  EXPECT_EQ(entry_named(tree, "a.png")["is_under_scanned_path"], true);
  EXPECT_EQ(entry_named(tree, "sub")["is_under_scanned_path"], true);
  // Two levels down the flag still holds, so it depends on any scanned ancestor and not just on
  // the direct parent.
  auto deeper = json_of(server.get(files_url((server.tree() / "sub" / "deeper").string())));
  EXPECT_EQ(entry_named(deeper, "d.png")["is_under_scanned_path"], true);
  // The scanned folder itself is not under it.
  auto above = json_of(server.get(files_url(server.root().string())));
  EXPECT_EQ(entry_named(above, "tree")["is_under_scanned_path"], false);
}

}  // namespace
}  // namespace tlv::server::testing
