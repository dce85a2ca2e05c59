/*
 * Checks the Windows platform functions against the running system: text conversion, file
 * attributes and access lists, host and interface data, and password input. Tests that need files
 * make them in their own TempDir, hand UTF-8 text to the function under test, and then look at the
 * result through the wide-character API or std::filesystem, so a wrong conversion shows up as a
 * missing file. An error value is true on failure, so ASSERT_FALSE on a call means that it
 * succeeded. Tests that change process or console state compare it or put it back at the end.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "impl/network/network.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"
#include "support.hpp"

namespace dorvane::platform::windows {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A document in folders with Portuguese names, as a user would keep them.
const std::u8string kDocument = u8"Notas Fiscais/São Paulo/ação.xml";

// Binary mode keeps the bytes as they are, with no line break translation. A file that cannot be
// opened reads as an empty string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WindowsTextTest, WidenAndNarrowRoundTrip) {
  // The text mixes sequence lengths: ã takes two bytes in UTF-8, € three and 𝄞 four. The last lies
  // beyond U+FFFF, so in UTF-16 it becomes the surrogate pair D834 DD1E, and Narrow has to join
  // that pair again.
  const std::string text = reinterpret_cast<const char*>(u8"Notas Fiscais\\São Paulo\\ação €𝄞.xml");
  auto [w, err] = Widen(text);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(w, L"Notas Fiscais\\S\u00e3o Paulo\\a\u00e7\u00e3o \u20ac\U0001D11E.xml");
  EXPECT_EQ(Narrow(w), text);
  // The byte E9 opens a three-byte sequence in UTF-8, but the string ends there, so Widen must
  // report an error instead of substituting a character.
  auto [bad, berr] = Widen("caf\xe9");  // Latin-1, not UTF-8
  EXPECT_TRUE(berr);
  EXPECT_NE(berr.Error().find("not UTF-8"), std::string::npos) << berr.Error();
}

TEST(HideFileTest, HidesAFileWithAnAccentedPathAndKeepsItsContent) {
  TempDir dir;
  const fs::path doc = dir.path() / fs::path(kDocument);
  // The folders must exist before the stream can create the file. The stream lives in its own
  // braces so that the content is written and the handle closed before the attributes change.
  fs::create_directories(doc.parent_path());
  { std::ofstream(doc, std::ios::binary) << "<nfeProc/>"; }
  // Attributes set before are replaced, not added to.
  ASSERT_TRUE(SetFileAttributesW(doc.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));

  error err = HideFile(dir.utf8(kDocument));
  ASSERT_FALSE(err) << err.Error();
  // (The file system may report the archive bit of its own accord.)
  const DWORD attrs = GetFileAttributesW(doc.c_str()) & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE);
  // An exact comparison rather than a bit test: it also proves that the read-only and system bits
  // set above are gone.
  EXPECT_EQ(attrs, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(readAll(doc), "<nfeProc/>");
  // Found again by a walk of the folder, under its own name.
  bool seen = false;
  for (auto& e : fs::recursive_directory_iterator(dir.path())) seen = seen || e.path().filename() == fs::path(u8"ação.xml");
  EXPECT_TRUE(seen);
}

TEST(HideFileTest, FailsWithThePathAndTheSystemsReason) {
  TempDir dir;
  const std::string missing = dir.utf8(u8"São Paulo/ausente.xml");
  error err = HideFile(missing);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find(missing), std::string::npos) << err.Error();
  // The message must be over 20 bytes longer than the path, so one that merely repeats the path
  // without a reason fails here.
  EXPECT_GT(err.Error().size(), missing.size() + 20) << err.Error();
  EXPECT_TRUE(HideFile("caf\xe9.xml"));
}

TEST(CreatePrivateFileTest, CreatesOnceAndLeavesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.utf8(u8"ação.db");
  // Only the UTF-8 form of the name goes in. The file is then looked up by a path built separately
  // from char8_t text, which fails if the name was read in the ANSI code page.
  ASSERT_FALSE(CreatePrivateFile(path));
  const fs::path p = dir.path() / fs::path(u8"ação.db");
  ASSERT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p), 0u);
  { std::ofstream(p, std::ios::binary) << "data"; }
  // A second call on an existing file counts as success and must not truncate it.
  ASSERT_FALSE(CreatePrivateFile(path));
  EXPECT_EQ(readAll(p), "data");
  // The parent folder does not exist, and the call is expected to fail rather than create it.
  EXPECT_TRUE(CreatePrivateFile(dir.utf8(u8"não existe/x.db")));
}

TEST(CreatePrivateFileTest, OthersGetNoAccess) {
  TempDir dir;
  const fs::path p = dir.path() / L"secret.db";
  ASSERT_FALSE(CreatePrivateFile(Narrow(p.wstring())));
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The returned list points into the descriptor, so sd is the one block to free here; the text
  // made from it below is a separate allocation.
  ASSERT_EQ(GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  // In this text form each entry ends with its trustee after the two object fields, which are
  // empty for files, as in "(A;;FA;;;SY)". Searching for ";;;" plus the trustee and the closing
  // bracket therefore matches the account an entry is for, not its rights.
  const std::string sddl = Narrow(text);
  LocalFree(text);
  LocalFree(sd);
  // Nothing for everyone or all users (wine keeps only what the file's
  // owner mode bits can hold: the owner and the system).
  EXPECT_EQ(sddl.find(";;;WD)"), std::string::npos) << sddl;  // Everyone
  EXPECT_EQ(sddl.find(";;;BU)"), std::string::npos) << sddl;  // Users
  EXPECT_EQ(sddl.find(";;;AU)"), std::string::npos) << sddl;  // Authenticated users
  EXPECT_NE(sddl.find(";;;SY)"), std::string::npos) << sddl;
}

TEST(OSVersionNameTest, ReadsTheProductName) {
  const std::string name = OSVersionName();
  EXPECT_NE(name.find("Windows"), std::string::npos) << name;
  // A terminator counted into the length would leave a zero inside the string, which printing it
  // would not show.
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

TEST(InterfacesTest, FirstHardwareAddressFollowsTheSystemsOrder) {
  auto [ifs, err] = Interfaces();
  ASSERT_FALSE(err) << err.Error();
  ASSERT_FALSE(ifs.empty());
  for (const auto& i : ifs) {
    EXPECT_FALSE(i.name.empty());
    // An empty address passes, so an interface without one does not fail the test.
    EXPECT_LE(i.hardwareAddr.size(), 8u) << i.name;
  }
  const std::string first = impl::network::FirstHardwareAddr(ifs);
  // The test script passes what the host's own rule gives for the same
  // interfaces: both sides must name the same machine.
  if (const char* want = std::getenv("DORVANE_EXPECT_MAC"); want && *want) {
    EXPECT_EQ(first, want);
  }
  if (!first.empty()) {
    // GetMacAddress must pick the same address as the rule applied to the list above. With no
    // address on the machine there is nothing to compare.
    EXPECT_EQ(impl::network::GetMacAddress().value, first);
  }
}

TEST(MachineTest, HostNameRandomAndProcess) {
  auto [host, err] = Hostname();
  ASSERT_FALSE(err) << err.Error();
  EXPECT_FALSE(host.empty());
  if (const char* want = std::getenv("DORVANE_EXPECT_HOST"); want && *want) {
    EXPECT_EQ(host, want);
  }

  // Both buffers start as zeros, so a call that reported success without filling them would leave
  // them equal. Two real 32-byte draws match with a chance of 1 in 2^256.
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_FALSE(SecureRandom(a, sizeof a));
  ASSERT_FALSE(SecureRandom(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(ProcessID(), static_cast<int64_t>(GetCurrentProcessId()));
}

TEST(RootDirTest, ProgramDataJoinedWithDorvane) {
  const wchar_t* old = _wgetenv(L"PROGRAMDATA");
  // Copied at once, because the pointer belongs to the runtime's environment, which the loop below
  // changes.
  const std::wstring saved = old ? old : L"";
  struct Case {
    const wchar_t* programData;
    std::u8string want;
  };
  const Case cases[] = {
      {L"D:\\Dados\\A\u00e7\u00e3o\\", u8"D:\\Dados\\Ação\\Dorvane"},
      {L"C:\\ProgramData", u8"C:\\ProgramData\\Dorvane"},
      {L"", u8"C:\\ProgramData\\Dorvane"},  // unset
  };
  for (const auto& c : cases) {
    // An empty value removes the variable, so the last case tests the fallback folder. The first
    // case ends in a backslash and must not get a second one before the joined name. The restore
    // after the loop relies on the same rule: a variable that was unset is saved as empty and so
    // is removed again.
    ASSERT_EQ(_wputenv_s(L"PROGRAMDATA", c.programData), 0);
    EXPECT_EQ(internal::pkg::servicepaths::RootDir(), reinterpret_cast<const char*>(c.want.c_str()));
  }
  _wputenv_s(L"PROGRAMDATA", saved.c_str());
}

TEST(ReadPasswordTest, FailsWhenInputIsNoConsole) {
  TempDir dir;
  const fs::path p = dir.path() / L"input.txt";
  { std::ofstream(p, std::ios::binary) << "secret\n"; }
  int fd = _wopen(p.c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  // The file holds a readable line, yet the call must refuse it and return no text.
  auto [pw, err] = ReadPassword(fd);
  _close(fd);
  EXPECT_TRUE(err);
  EXPECT_TRUE(pw.empty());
  EXPECT_NE(err.Error().find("not a console"), std::string::npos) << err.Error();
}

// Typed into the console's input: the line comes back without its line
// break, and the console's mode is restored.
TEST(ReadPasswordTest, ReadsTheConsoleLineAndRestoresTheMode) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD before = 0;
  SKIP_WITHOUT_CONSOLE(GetConsoleMode(in, &before));
  const std::wstring typed = L"s3nh@ \u00e7\u00e3o\r";
  std::vector<INPUT_RECORD> keys;
  for (wchar_t c : typed) {
    // Each character is sent as a press and a release, as a keyboard does: ten characters, the
    // final Enter included, make twenty records.
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD r{};
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.bKeyDown = down;
      r.Event.KeyEvent.wRepeatCount = 1;
      // Only Enter needs a key code. The other records carry just their character, so the test
      // does not depend on the keyboard layout.
      r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
      r.Event.KeyEvent.uChar.UnicodeChar = c;
      keys.push_back(r);
    }
  }
  DWORD written = 0;
  // The whole line is queued before the read starts, so ReadPassword finds its Enter and does not
  // wait for a person.
  ASSERT_TRUE(WriteConsoleInputW(in, keys.data(), static_cast<DWORD>(keys.size()), &written));
  auto [pw, err] = ReadPassword(0);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(pw, reinterpret_cast<const char*>(u8"s3nh@ ção"));
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(in, &after));
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace dorvane::platform::windows
