#ifndef VORNIX_TESTS_SERVERS_TEST_SERVERS_H_
#define VORNIX_TESTS_SERVERS_TEST_SERVERS_H_

// The nginx servers the network tests run against, and folders of a test's own in them.

#include <gtest/gtest.h>

#include <string>

namespace vornix::testing {

// The web servers of the network tests (test_servers.sh): nginx as the origin, over HTTP and
// HTTPS, and a second nginx as a mirror, each serving its own folder.
struct TestServers {
  std::string origin;  // http://127.0.0.1:<port>
  // https://localhost:<port> (127.0.0.1), the same folder: Wine's WinHTTP matches a certificate
  // by name only, never by address.
  std::string origin_https;
  std::string mirror;       // http://127.0.0.1:<port>
  std::string origin_root;  // the folders they serve, as paths of this system
  std::string mirror_root;
  std::string ca_file;  // the test authority that signed the origin's certificate
};

// The servers that ctest started for this run (its fixture writes the list that
// VORNIX_TEST_SERVERS names); without it, on Linux, servers this process starts itself and
// stops at its exit. nullptr, with why_not set, when there are none.
const TestServers* FindTestServers(std::string& why_not);

#define VORNIX_TEST_SERVERS_OR_SKIP(name)                                                          \
  std::string name##_why_not;                                                                      \
  const ::vornix::testing::TestServers* name = ::vornix::testing::FindTestServers(name##_why_not); \
  if (name == nullptr) GTEST_SKIP() << "no test servers: " << name##_why_not

// A path of the Linux side (where nginx runs) as this system names it: itself on Linux, on the
// Z: drive under Wine.
std::string HostPath(const std::string& linux_path);

// A folder of the test's own in the origin's and the mirror's folders, removed at the end of
// scope, so that tests running at once never meet.
class ServedDirectory {
 public:
  explicit ServedDirectory(const TestServers& servers);
  ~ServedDirectory();
  ServedDirectory(const ServedDirectory&) = delete;
  ServedDirectory& operator=(const ServedDirectory&) = delete;

  // Writes content at name (a '/'-separated relative path) in the origin's folder, and in the
  // mirror's too when asked.
  void Put(const std::string& name, const std::string& content, bool on_mirror = false) const;
  const std::string& origin_path() const { return origin_path_; }
  const std::string& mirror_path() const { return mirror_path_; }
  // The address of this folder (a base for names under it) on the origin, over HTTPS, on the
  // mirror.
  std::string OriginUrl() const { return servers_.origin + "/" + name_; }
  std::string OriginHttpsUrl() const { return servers_.origin_https + "/" + name_; }
  std::string MirrorUrl() const { return servers_.mirror + "/" + name_; }
  // The folder's path in a proxy's address space: proxy base + PathPart() + "/" + name.
  std::string PathPart() const { return "/" + name_; }

 private:
  const TestServers& servers_;
  std::string name_;
  std::string origin_path_;
  std::string mirror_path_;
};

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SERVERS_TEST_SERVERS_H_
