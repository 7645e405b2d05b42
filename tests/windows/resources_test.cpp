// vlk.exe's resources as Windows reads them: the version information through
// the version API (what Explorer's Properties show) and the application
// manifest through the loader's resource functions. The values come from the
// same generated header as `vlk --version`. Windows only (under Wine in the
// suite).

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "vlk_version.h"

namespace vlk::windows_test {
namespace {

// vlk.exe beside this test's folder: build-windows/tests/windows/ -> build-windows/src/.
std::wstring vlk_exe() {
  std::vector<wchar_t> own(32768);
  DWORD length = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
  std::wstring path(own.data(), length);
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + L"..\\..\\src\\vlk.exe";
}

std::wstring wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

struct VersionInfo {
  std::vector<char> block;
  std::wstring text(const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return L"<none>";
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
  }
};

VersionInfo read_version_info() {
  VersionInfo info;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(vlk_exe().c_str(), &ignored);
  if (size == 0) return info;
  info.block.resize(size);
  if (!GetFileVersionInfoW(vlk_exe().c_str(), 0, size, info.block.data())) info.block.clear();
  return info;
}

TEST(VlkExeResourcesTest, VersionInformationIsTheBuildsVersion) {
  VersionInfo info = read_version_info();
  ASSERT_FALSE(info.block.empty()) << "no version information in vlk.exe";

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(VLK_VERSION_MAJOR << 16 | VLK_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(VLK_VERSION_PATCH << 16));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(info.text(L"FileVersion"), wide(VLK_VERSION));
  EXPECT_EQ(info.text(L"ProductVersion"), wide(VLK_VERSION));
  EXPECT_EQ(info.text(L"ProductName"), L"vlk");
  EXPECT_EQ(info.text(L"LegalCopyright"), wide(VLK_COPYRIGHT));
  EXPECT_EQ(info.text(L"OriginalFilename"), L"vlk.exe");
  EXPECT_NE(info.text(L"FileDescription"), L"<none>");
}

TEST(VlkExeResourcesTest, ManifestDeclaresWindows10AndLongPaths) {
  HMODULE image = LoadLibraryExW(vlk_exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << GetLastError();
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest (resource 1 of type 24)";
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
  const std::string manifest(bytes, SizeofResource(image, found));
  FreeLibrary(image);
  EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos);
}

}  // namespace
}  // namespace vlk::windows_test
