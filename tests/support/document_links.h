#ifndef VORNIX_TESTS_SUPPORT_DOCUMENT_LINKS_H_
#define VORNIX_TESTS_SUPPORT_DOCUMENT_LINKS_H_

// The check that the documents' relative links name files that exist.

#include <string>
#include <vector>

namespace vornix::testing {

// The relative links of the Markdown files under folder (every level) that name no file or folder
// there, each as "<document> links to <target>"; links with a scheme and #anchors alone are left
// out. Empty when every link works.
std::vector<std::string> DeadDocumentLinks(const std::string& folder);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_DOCUMENT_LINKS_H_
