// Finding the servers ctest started, or starting them for a run outside ctest, and the tests' own
// served folders.

#include "servers/test_servers.h"

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "fs/path.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

// Gives the network tests a description of running servers and folders inside them.
// FindTestServers does its search once per process: it takes the list file named by the
// environment, or has OwnServers run the script and uses the list from that, then lets
// ReadServerList turn the file into a TestServers. The outcome, good or bad, is kept in function
// statics and handed to later callers. ServedDirectory builds on those roots, pairing one random
// name with a folder under each server.
constexpr char kScript[] = VORNIX_SOURCE_DIR "/tests/servers/test_servers.sh";
constexpr int kScriptTimeoutMs = 60000;

bool ReadServerList(const std::string& list_path, TestServers& servers, std::string& why_not) {
  std::error_code error;
  // Looked for first, so that a missing list becomes a reason in why_not and never reaches
  // ReadFileOrDie.
  if (!std::filesystem::exists(list_path, error)) {
    why_not = "no server list at " + list_path;
    return false;
  }
  std::istringstream lines(ReadFileOrDie(list_path));
  std::map<std::string, std::string> values;
  std::string key;
  std::string value;
  while (lines >> key >> value) values[key] = value;
  // The file is pairs of words split by white space, so a value cannot hold a space, and the last
  // of two equal keys wins. A missing key reads as empty here.
  servers.origin = values["origin"];
  servers.origin_https = values["origin_https"];
  servers.mirror = values["mirror"];
  servers.origin_root = HostPath(values["origin_root"]);
  servers.mirror_root = HostPath(values["mirror_root"]);
  servers.ca_file = HostPath(values["ca"]);
  // origin_root is checked as it stood in the file, because the converted form of an empty path
  // need not be empty. origin_https may be absent; the HTTPS test checks it for itself.
  if (servers.origin.empty() || servers.mirror.empty() || values["origin_root"].empty()) {
    why_not = "an incomplete server list at " + list_path;
    return false;
  }
  return true;
}

// Servers this process started (run outside ctest, on Linux), stopped when it exits.
class OwnServers {
 public:
  bool Start(std::string& why_not) {
    directory_ = MakeUniqueDirectory("vornix-test-servers-");
    if (directory_.empty()) {
      why_not = "no temporary directory";
      return false;
    }
    // nginx runs as nobody when the tests run as root: it must reach the folders it serves.
    std::filesystem::permissions(directory_, std::filesystem::perms(0755));
    const ProgramResult started =
        RunProgram({"/bin/sh", kScript, "start", directory_ + "/servers"}, kScriptTimeoutMs);
    if (!started.exited || started.exit_code != 0) {
      why_not = std::string(kScript) + " start failed";
      // A script that fails is a test failure as well as a reason to skip, so a broken setup does
      // not pass as a quiet skip.
      ADD_FAILURE() << why_not;
      return false;
    }
    return true;
  }
  ~OwnServers() {
    // Empty when Start got no directory: there is then nothing to stop or remove. After a failed
    // script the directory is set, so stop still runs. It runs before the removal because the
    // servers' files lie inside the directory.
    if (directory_.empty()) return;
    RunProgram({"/bin/sh", kScript, "stop", directory_ + "/servers"}, kScriptTimeoutMs);
    std::error_code error;
    std::filesystem::remove_all(directory_, error);
  }
  std::string list() const { return directory_ + "/servers/servers.txt"; }

 private:
  std::string directory_;
};

std::string RandomName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  uint8_t random[10];
  std::string name;
  if (!platform::RandomBytes(random, sizeof(random))) return "fixed";
  // sizeof counts the closing NUL, so the divisor is 26: byte 200 gives 200 % 26 = 18, the letter
  // s. Lower-case letters need no escaping in a URL or a path.
  for (uint8_t byte : random) name += kLetters[byte % (sizeof(kLetters) - 1)];
  return name;
}

}  // namespace

const TestServers* FindTestServers(std::string& why_not) {
  static std::unique_ptr<OwnServers> own;
  static std::unique_ptr<TestServers> found;
  static std::string found_why_not;
  static bool looked = false;
  if (!looked) {
    // Set before the attempt, so that a failure is remembered too and later tests do not start the
    // script again.
    looked = true;
    std::string list;
    if (!platform::ReadEnvironmentVariable("VORNIX_TEST_SERVERS", list)) {
      // HostPath changes "/" only where paths differ from the Linux side's, so this tells whether
      // the script can be run here.
      if (HostPath("/") != "/") {
        found_why_not = "VORNIX_TEST_SERVERS is not set (ctest's fixture starts the servers)";
      } else {
        own = std::make_unique<OwnServers>();
        // The reset destroys the failed object, which stops and removes whatever Start left
        // behind. On success own stays in its static until the process exits, and the servers run
        // that long.
        if (!own->Start(found_why_not)) own.reset();
        if (own) list = own->list();
      }
    } else {
      list = HostPath(list);
    }
    if (!list.empty()) {
      auto servers = std::make_unique<TestServers>();
      if (ReadServerList(list, *servers, found_why_not)) found = std::move(servers);
    }
  }
  why_not = found_why_not;
  return found.get();
}

// Keeps a reference to servers, which must outlive this object; the result of FindTestServers
// does, being static. The same name under both roots lets one PathPart fit either server.
ServedDirectory::ServedDirectory(const TestServers& servers)
    : servers_(servers), name_("t-" + RandomName()) {
  origin_path_ = JoinPath(servers.origin_root, name_);
  mirror_path_ = JoinPath(servers.mirror_root, name_);
  MakeDirectories(origin_path_);
  MakeDirectories(mirror_path_);
}

ServedDirectory::~ServedDirectory() {
  // The error_code overloads keep a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(origin_path_, error);
  std::filesystem::remove_all(mirror_path_, error);
}

void ServedDirectory::Put(const std::string& name, const std::string& content,
                          bool on_mirror) const {
  for (const std::string& root : {origin_path_, mirror_path_}) {
    if (root == mirror_path_ && !on_mirror) continue;
    const std::string path = JoinPath(root, platform::EntryPathOnDisk(name));
    // Creates the folders in between, so a name such as "a/b.bin" needs no preparation by the
    // test.
    MakeDirectories(std::filesystem::path(path).parent_path().string());
    WriteFileOrDie(path, content);
  }
}

}  // namespace vornix::testing
