// Copy, move (within one file system and onto the tmpfs at /dev/shm), trash and delete of 1,000
// and 10,000 files through a real tlv_api_server (in-process, real HTTP on 127.0.0.1) against
// cp -r, mv and rm -r on the same folders (the trash against a plain loop that writes each
// .trashinfo and renames), in the same run. Prints both times and their ratio
// (goal: within 1.5x). The trash goes to a temporary XDG_DATA_HOME, never the user's.
//   tlv_bench_file_ops [FOLDER]   (default: a temporary folder; removed afterwards)
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/api_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Times copying, deleting, moving and trashing through an HTTP server in the same process against
// shell commands or a plain loop, then prints the medians. Within a round the stages depend on
// each other: the copies are deleted to empty the target, the originals are moved there, perhaps
// sent to tmpfs and back, and finally trashed. The reference goes first each time, and where it
// moves the originals they are put back, untimed, before the server's turn. A failed server
// request leads to exit status 1.
constexpr size_t kFileBytes = 16 * 1024;  // a small picture; many files is what costs
constexpr int kRounds = 3;                // medians over this many runs of each kind
// Only printed as a yardstick; missing it does not change the exit status.
constexpr double kGoal = 1.5;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy and takes the middle, index 1 of three rounds. An even count would give the
// upper of the two middle values, and the list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns the paths in creation order; main derives the names in every later folder from them.
std::vector<fs::path> fill(const fs::path& folder, int files) {
  fs::create_directories(folder);
  std::string bytes(kFileBytes, 'p');
  std::vector<fs::path> out;
  for (int i = 0; i < files; ++i) {
    fs::path p = folder / ("00000-" + std::to_string(i) + "-seed.png");
    // The temporary stream closes at the end of the statement, so thousands of files never hold
    // more than one descriptor.
    std::ofstream(p, std::ios::binary) << bytes;
    out.push_back(p);
  }
  return out;
}

void shell(const std::string& command) {
  // A failed command is only reported; the run and its exit status go on unaffected.
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

std::string quoted(const fs::path& p) { return std::string(1, '\'') + p.string() + "'"; }

// The least a trash must do per entry, as a plain loop: write its .trashinfo (created
// exclusively, percent-encoded path, local deletion date) and rename the entry into files/.
// The reference for "trash", since rm -r writes nothing of the kind.
void trash_loop(const std::vector<fs::path>& entries, const fs::path& trash) {
  fs::create_directories(trash / "files");
  fs::create_directories(trash / "info");
  for (const fs::path& entry : entries) {
    std::string encoded;
    // The unsigned type matters for isalnum and for the two-digit hex form: a space becomes %20,
    // and a byte of 0xC3 becomes %C3.
    for (unsigned char c : entry.native()) {
      if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.') {
        encoded += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += hex;
      }
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info = "[Trash Info]\nPath=" + encoded + "\nDeletionDate=" + date + "\n";
    const std::string name = entry.filename().string();
    const fs::path info_file = trash / "info" / (name + ".trashinfo");
    // O_EXCL refuses an existing name, so the info folder must be empty of these names at the
    // start of each round.
    int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, info.data(), info.size()) != static_cast<ssize_t>(info.size())) {
      std::fprintf(stderr, "trash loop: cannot write %s\n", info_file.c_str());
    }
    if (fd >= 0) ::close(fd);
    // rename cannot cross file systems; the entries and the trash both lie under the work folder.
    if (::rename(entry.c_str(), (trash / "files" / name).c_str()) != 0) {
      std::fprintf(stderr, "trash loop: cannot move %s\n", entry.c_str());
    }
  }
}

class Jobs {
 public:
  // Keep-alive lets the many status polls share a connection, and the long read timeout leaves
  // room for a request that replies only when its work is done.
  explicit Jobs(int port) : client_("127.0.0.1", port) {
    client_.set_keep_alive(true);
    client_.set_read_timeout(600, 0);
  }
  // Starts a job and polls it to its end, as the UI does.
  bool run(const json& body) {
    auto started = client_.Post("/tolvane/file_jobs", body.dump(), "application/json");
    // The result is empty when no answer came, so it is tested before the status.
    if (!started || started->status != 202) {
      std::fprintf(stderr, "file_jobs: %s\n", started ? started->body.c_str() : "no answer");
      return false;
    }
    std::string url = "/tolvane/file_jobs/status?id=" +
                      std::to_string(json::parse(started->body)["id"].get<std::uint64_t>());
    for (;;) {
      auto status = client_.Get(url);
      if (!status) return false;
      json s = json::parse(status->body);
      // Any state other than "running" ends the polling, but only "done" counts as success.
      if (s["state"] != "running") return s["state"] == "done";
      // The pause is part of the measured time: a job can be finished for about 2 ms before the
      // next poll sees it.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool post(const std::string& path, const json& body) {
    auto r = client_.Post("/tolvane" + path, body.dump(), "application/json");
    return r && r->status == 200;
  }

 private:
  httplib::Client client_;
};

// The two times are medians in milliseconds; reference is just the label printed beside them.
struct Row {
  std::string what;
  std::string reference;
  double ours;
  double theirs;
};

}  // namespace

int main(int argc, char** argv) {
  const bool own_folder = argc < 2 || argv[1][0] == '\0';
  const fs::path base = own_folder ? fs::temp_directory_path() : fs::path(argv[1]);
  // The process id keeps simultaneous runs apart, and the cleanup removes this subfolder, not the
  // folder given by the user.
  const fs::path work = base / ("tlv-bench-ops-" + std::to_string(getpid()));
  // The environment is set before the server exists and before its thread starts, since changing
  // it while other threads read it is unsafe.
  fs::create_directories(work / "xdg");
  ::setenv("XDG_DATA_HOME", (work / "xdg").c_str(), 1);
  fs::path shm;
  struct stat a {
  }, b{};
  // Different device numbers mean a move has to copy the data. Without that, shm stays empty and
  // the tmpfs stage and its row are left out.
  if (::stat("/dev/shm", &a) == 0 && ::stat(work.c_str(), &b) == 0 && a.st_dev != b.st_dev) {
    shm = fs::path("/dev/shm") / ("tlv-bench-ops-" + std::to_string(getpid()));
  }

  tlv::server::ServerOptions options;
  options.port = 0;
  options.data_dir = work / "data";
  options.log_requests = false;
  tlv::server::ApiServer server(options);
  // Port 0 asks the system for a free port, so the client needs the number that bind returns.
  const int port = server.bind();
  std::thread serving([&] { server.serve(); });
  Jobs jobs(port);

  std::vector<Row> rows;
  bool ok = true;
  for (int files : {1000, 10000}) {
    const std::string n = std::to_string(files);
    std::vector<double> copy_ours, copy_ref, move_ours, move_ref, far_ours, far_ref, trash_ours,
        trash_ref, delete_ours, rm_ref;
    for (int round = 0; round < kRounds; ++round) {
      const fs::path src = work / "src", dst = work / "dst";
      fs::remove_all(src);
      fs::remove_all(dst);
      std::vector<fs::path> sources = fill(src, files);
      fs::create_directories(dst);
      // The path lists are built outside the timed spans, so only the request itself is measured.
      json paths = json::array();
      for (const auto& p : sources) paths.push_back(p.string());

      auto start = Clock::now();
      // The target must not exist yet, or cp would nest the folder inside it; the timed rm below
      // clears it for the next round. Reference times include starting a shell.
      shell("cp -r " + quoted(src) + " " + quoted(work / "ref-copy"));
      copy_ref.push_back(ms_since(start));
      start = Clock::now();
      // &= still runs the job after an earlier failure, where a && would skip it and upset the
      // later stages.
      ok &= jobs.run({{"operation", "copy"}, {"file_paths", paths}, {"dest", dst.string()}});
      copy_ours.push_back(ms_since(start));

      start = Clock::now();
      shell("rm -r " + quoted(work / "ref-copy"));
      rm_ref.push_back(ms_since(start));
      json copies = json::array();
      for (const auto& p : sources) copies.push_back((dst / p.filename()).string());
      start = Clock::now();
      ok &= jobs.post("/delete_files", {{"file_paths", copies}});
      delete_ours.push_back(ms_since(start));

      // Moves: the reference moves the files to another folder and back out of the way.
      fs::create_directories(work / "ref-moved");
      start = Clock::now();
      // The + form passes many names to each mv and splits them as needed, so 10,000 files do not
      // exceed the argument limit.
      shell("find " + quoted(src) + " -mindepth 1 -maxdepth 1 -exec mv -t " +
            quoted(work / "ref-moved") + " {} +");
      move_ref.push_back(ms_since(start));
      shell("find " + quoted(work / "ref-moved") + " -mindepth 1 -maxdepth 1 -exec mv -t " +
            quoted(src) + " {} +");
      start = Clock::now();
      ok &= jobs.run({{"operation", "move"}, {"file_paths", paths}, {"dest", dst.string()}});
      move_ours.push_back(ms_since(start));

      if (!shm.empty()) {
        fs::create_directories(shm / "ref");
        fs::create_directories(shm / "ours");
        json moved = json::array();
        for (const auto& p : sources) moved.push_back((dst / p.filename()).string());
        start = Clock::now();
        shell("find " + quoted(dst) + " -mindepth 1 -maxdepth 1 -exec mv -t " +
              quoted(shm / "ref") + " {} +");
        far_ref.push_back(ms_since(start));
        shell("find " + quoted(shm / "ref") + " -mindepth 1 -maxdepth 1 -exec mv -t " +
              quoted(dst) + " {} +");
        start = Clock::now();
        ok &= jobs.run(
            {{"operation", "move"}, {"file_paths", moved}, {"dest", (shm / "ours").string()}});
        far_ours.push_back(ms_since(start));
        // Brings the files back to dst, where the trash stage expects them.
        shell("find " + quoted(shm / "ours") + " -mindepth 1 -maxdepth 1 -exec mv -t " +
              quoted(dst) + " {} +");
        fs::remove_all(shm);
      }

      json trashed = json::array();
      std::vector<fs::path> in_dst;
      for (const auto& p : sources) {
        trashed.push_back((dst / p.filename()).string());
        in_dst.push_back(dst / p.filename());
      }
      start = Clock::now();
      trash_loop(in_dst, work / "ref-trash");
      trash_ref.push_back(ms_since(start));
      shell("find " + quoted(work / "ref-trash/files") + " -mindepth 1 -maxdepth 1 -exec mv -t " +
            quoted(dst) + " {} +");
      // Leftover info files would make the exclusive create fail in the next round.
      fs::remove_all(work / "ref-trash");
      start = Clock::now();
      ok &= jobs.run({{"operation", "trash"}, {"file_paths", trashed}});
      trash_ours.push_back(ms_since(start));
      // Every round thus starts with an empty trash for the server as well.
      fs::remove_all(work / "xdg/Trash");
      fs::remove_all(work / "ref-moved");
    }
    rows.push_back({"copy " + n + " files", "cp -r", median(copy_ours), median(copy_ref)});
    rows.push_back(
        {"move " + n + " files, one file system", "mv", median(move_ours), median(move_ref)});
    if (!shm.empty()) {
      rows.push_back({"move " + n + " files onto tmpfs", "mv", median(far_ours), median(far_ref)});
    }
    rows.push_back(
        {"delete " + n + " files for good", "rm -r", median(delete_ours), median(rm_ref)});
    rows.push_back({"trash " + n + " files", "loop", median(trash_ours), median(trash_ref)});
  }
  // Stopping lets serve return so that join can finish; the work folder goes last because the
  // server's data lies in it.
  server.stop();
  serving.join();
  fs::remove_all(work);

  std::printf("%-36s %10s %10s  %-6s %7s   (median of %d, %zu KB files)\n", "", "server",
              "reference", "", "ratio", kRounds, kFileBytes / 1024);
  for (const Row& r : rows) {
    // The ratio is server time over reference time, so 30 ms against 20 ms prints 1.50x and lower
    // is better.
    std::printf("%-36s %8.0f ms %8.0f ms  %-6s %6.2fx\n", r.what.c_str(), r.ours, r.theirs,
                r.reference.c_str(), r.ours / r.theirs);
  }
  std::printf(
      "goal: within %.1fx of the reference (loop: a plain loop writing each .trashinfo "
      "and renaming the entry)\n",
      kGoal);
  return ok ? 0 : 1;
}
