// The built Windows images as files: a 32-bit GUI image that imports only known DLLs, holds the
// configured key and asks for no elevation.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fs/path.h"
#include "platform/windows/wide.h"
#include "support/child_mode.h"
#include "support/temp_dir.h"

// The built bootstrap image, read as a file: what the machine, the loader and the resources see.
namespace vornix {
namespace {

std::string ImagePath() { return JoinPath(testing::BinDir(), "vornix-bootstrap.exe"); }

// Just enough of the PE format to read the headers and the import table of a 32-bit image.
class PeFile {
 public:
  explicit PeFile(const std::string& bytes) : bytes_(bytes) {}

  // Copies with memcpy because a structure in the file need not be aligned for T. On false, value
  // is left untouched.
  template <typename T>
  bool Read(size_t offset, T& value) const {
    // Subtracting after the first test avoids the wrap-around that offset + sizeof(T) could have
    // for a huge offset. In a 100-byte file, 4 bytes at offset 98 fail, since only 2 remain.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return true;
  }

  bool Headers(IMAGE_NT_HEADERS32& headers, size_t& sections_offset) const {
    IMAGE_DOS_HEADER dos{};
    if (!Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
    if (!Read(static_cast<size_t>(dos.e_lfanew), headers)) return false;
    // The section table follows the optional header, whose length the file itself states. With
    // e_lfanew 0x80 and an optional header of 0xE0 bytes, it starts at 0x80 + 0x18 + 0xE0 = 0x178.
    sections_offset = static_cast<size_t>(dos.e_lfanew) +
                      offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                      headers.FileHeader.SizeOfOptionalHeader;
    return headers.Signature == IMAGE_NT_SIGNATURE;
  }

  // The file offset of a relative virtual address, through the section table.
  bool Offset(DWORD rva, size_t& offset) const {
    IMAGE_NT_HEADERS32 headers{};
    size_t sections = 0;
    if (!Headers(headers, sections)) return false;
    for (WORD i = 0; i < headers.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section{};
      if (!Read(sections + i * sizeof(section), section)) return false;
      // The two sizes differ through file padding or a zero-filled tail, so the larger one bounds
      // the section.
      const DWORD size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + size) {
        // For a section at address 0x2000 with its data at file offset 0x600, address 0x2010 gives
        // 0x610.
        offset = rva - section.VirtualAddress + section.PointerToRawData;
        return true;
      }
    }
    return false;
  }

  bool String(DWORD rva, std::string& text) const {
    size_t offset = 0;
    if (!Offset(rva, offset)) return false;
    // A name without a terminator is a failure, not a string that runs to the end of the file.
    const size_t end = bytes_.find('\0', offset);
    if (end == std::string::npos) return false;
    text = bytes_.substr(offset, end - offset);
    return true;
  }

  std::vector<std::string> ImportedDlls() const {
    std::vector<std::string> names;
    IMAGE_NT_HEADERS32 headers{};
    size_t sections = 0;
    if (!Headers(headers, sections)) return names;
    const IMAGE_DATA_DIRECTORY& imports =
        headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    size_t offset = 0;
    if (imports.VirtualAddress == 0 || !Offset(imports.VirtualAddress, offset)) return names;
    // The import table carries no count; a descriptor with a zero Name ends it. An unreadable
    // entry ends the walk too, keeping the names found so far.
    for (;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      IMAGE_IMPORT_DESCRIPTOR descriptor{};
      if (!Read(offset, descriptor) || descriptor.Name == 0) break;
      std::string name;
      if (!String(descriptor.Name, name)) break;
      // DLL names ignore case on Windows, so they are lower-cased to compare with fixed strings.
      // The unsigned char parameter matters: tolower is undefined for negative values other than
      // EOF.
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      names.push_back(name);
    }
    // Delay-loaded DLLs count as imports too: there must be none.
    const IMAGE_DATA_DIRECTORY& delayed =
        headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    // This entry is no DLL name, so it makes an exact comparison of the list fail.
    if (delayed.VirtualAddress != 0) names.push_back("(delay-load table)");
    return names;
  }

 private:
  // Only a reference, so the string must outlive the PeFile; the fixture's bytes_ does.
  const std::string& bytes_;
};

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = testing::ReadFileOrDie(ImagePath());
    ASSERT_FALSE(bytes_.empty());
  }
  std::string bytes_;
};

TEST_F(ImageTest, IsA32BitGuiImage) {
  PeFile pe(bytes_);
  IMAGE_NT_HEADERS32 headers{};
  size_t sections = 0;
  ASSERT_TRUE(pe.Headers(headers, sections));
  EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(headers.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST_F(ImageTest, ImportsOnlyKnownSystemDlls) {
  // bcrypt.dll is loaded from System32 at run time; a static import of it would be looked for
  // beside the image first. The C++ runtime, libgcc and winpthreads are linked in.
  std::vector<std::string> dlls = PeFile(bytes_).ImportedDlls();
  std::sort(dlls.begin(), dlls.end());
  // Comparing the whole list catches a missing import as well as an extra one, and an empty list
  // from a failed parse.
  EXPECT_EQ(dlls, (std::vector<std::string>{"kernel32.dll", "msvcrt.dll"}));
}

// The updater and the client library speak HTTP through winhttp.dll and check certificates
// through crypt32.dll, neither of them a known DLL: both are loaded from System32 at run time, so
// a copy planted in the install root is never imported. Every DLL they import is a known one.
TEST(NetworkImageTest, TheUpdaterAndTheClientLibraryImportOnlyKnownDlls) {
  const std::vector<std::string> known = {"advapi32.dll", "kernel32.dll", "msvcrt.dll",
                                          "shell32.dll"};
  for (const char* name : {"vornix-update.exe", "vornix_client.dll"}) {
    const std::string bytes = testing::ReadFileOrDie(JoinPath(testing::BinDir(), name));
    ASSERT_FALSE(bytes.empty()) << name;
    for (const std::string& dll : PeFile(bytes).ImportedDlls()) {
      EXPECT_NE(std::find(known.begin(), known.end(), dll), known.end())
          << name << " imports " << dll;
    }
  }
}

// The resources as the loader finds them in the image, without running it.
class ImageResources {
 public:
  ImageResources() {
    std::wstring path;
    EXPECT_TRUE(platform::WidenWtf8(ImagePath(), path));
    // Mapping as data runs no DllMain and resolves no imports, yet the resource functions accept
    // the handle.
    module_ = LoadLibraryExW(path.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    EXPECT_NE(module_, nullptr) << GetLastError();
  }
  ~ImageResources() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  ImageResources(const ImageResources&) = delete;
  ImageResources& operator=(const ImageResources&) = delete;

  // Returns a copy, because the locked pointer is valid only while the module stays mapped. A
  // failed load or a missing resource gives an empty string.
  std::string Bytes(WORD type, WORD id) const {
    if (module_ == nullptr) return {};
    HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    if (resource == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, resource);
    const void* data = loaded == nullptr ? nullptr : LockResource(loaded);
    if (data == nullptr) return {};
    return std::string(static_cast<const char*>(data), SizeofResource(module_, resource));
  }

 private:
  HMODULE module_ = nullptr;
};

TEST_F(ImageTest, HoldsTheConfiguredKeyAsRcdata101) {
  ImageResources resources;
  const std::string key = resources.Bytes(10, 101);  // RT_RCDATA
  // The size is checked on its own because an absent resource and an empty key file would compare
  // equal.
  EXPECT_EQ(key.size(), 283u);
  EXPECT_EQ(key, testing::ReadFileOrDie(VORNIX_EMBEDDED_KEY_BLOB));
}

TEST_F(ImageTest, AsksForNoElevation) {
  ImageResources resources;
  const std::string manifest = resources.Bytes(24, 1);  // RT_MANIFEST, the process manifest
  EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos) << manifest;
}

}  // namespace
}  // namespace vornix
