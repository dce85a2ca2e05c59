// Built for Linux and for Windows (under wine): one contract for both sides
// of the file layer. What only one system has is guarded where it is used.
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.hpp"
#include "windows/support.hpp"
// Included after platform/file.hpp: its ReplaceFile macro would hide the layer's.
#undef ReplaceFile
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#endif

namespace dorvane::platform {

#ifdef _WIN32
// The second process of FileLockIsExclusive (started by main.cpp): tries the
// lock; 0 when it is refused as held elsewhere.
int windows::testing::RunLockChild(const std::string& path) {
  auto [lock, err] = FileLock::Acquire(path);
  if (!err) return 1;
  return ErrnoOf(err) == EWOULDBLOCK ? 0 : 2;
}
#endif

namespace {

namespace fs = std::filesystem;

// A path as the layer takes it (UTF-8) in the standard library's form.
fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

#ifdef _WIN32
// tests/support's TempDir makes its folder with mkdtemp, which Windows lacks;
// this one offers its interface over the Windows tests' scratch folder.
class TempDir {
 public:
  const std::string& Path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "\\" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::string p = Join(name);
    std::ofstream(native(p), std::ios::binary) << content;
    return p;
  }

 private:
  windows::testing::TempDir dir_;
  std::string path_ = dir_.utf8();
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
#else
using dorvane::testing::ReadAll;
using dorvane::testing::TempDir;
#endif

// Makes a symbolic link. Windows gives that right only to administrators and
// developer mode, and wine 8 answers success without making one; there the
// cases that need a link are skipped.
bool makeLink(const std::string& target, const std::string& link, bool dir = false) {
#ifdef _WIN32
  auto [wt, terr] = windows::Widen(target);
  auto [wl, lerr] = windows::Widen(link);
  if (terr || lerr) return false;
  const DWORD flags = (dir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2 /* ALLOW_UNPRIVILEGED_CREATE */;
  if (!CreateSymbolicLinkW(wl.c_str(), wt.c_str(), flags)) return false;
  const DWORD attrs = GetFileAttributesW(wl.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::error_code ec;
  dir ? fs::create_directory_symlink(target, link, ec) : fs::create_symlink(target, link, ec);
  EXPECT_FALSE(ec) << link << ": " << ec.message();
  return !ec;
#endif
}

#define MAKE_LINK_OR_SKIP(...) \
  if (!makeLink(__VA_ARGS__)) GTEST_SKIP() << "this system makes no symbolic links here"

bool leavesNoTemporaryFile(const TempDir& dir) {
  for (const auto& e : fs::directory_iterator(native(dir.Path()))) {
    if (e.path().filename().string().rfind(".dorvane-", 0) == 0) return false;
  }
  return true;
}

// Everything that is not a regular file reached directly is refused, and
// nothing is ever waited for.
TEST(FileLayerTest, OpenReadTakesOnlyRegularFilesReachedDirectly) {
  TempDir dir;
  fs::create_directory(native(dir.Join("pasta.xml")));
  std::vector<std::string> refused = {dir.Join("pasta.xml")};
#ifndef _WIN32
  // FIFOs are POSIX's; a pipe and a device are their Windows kin.
  ASSERT_EQ(mkfifo(dir.Join("fifo.xml").c_str(), 0600), 0);
  refused.push_back(dir.Join("fifo.xml"));
#else
  const std::wstring pipeName = L"\\\\.\\pipe\\dorvane-file-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  refused.push_back(windows::Narrow(pipeName));
  refused.push_back("NUL");
#endif
  for (const auto& p : refused) {
    auto [f, err] = OpenRead(p);
    EXPECT_TRUE(IsRefusedKind(err)) << p << ": " << err.Error();
    EXPECT_FALSE(f.IsOpen()) << p;
  }
#ifdef _WIN32
  CloseHandle(pipe);
#endif
  auto [missing, merr] = OpenRead(dir.Join("missing.xml"));
  EXPECT_TRUE(IsNotExist(merr)) << merr.Error();
  EXPECT_FALSE(missing.IsOpen());

  auto [f, err] = OpenRead(dir.Write("a.xml", "0123456789"));
  ASSERT_FALSE(err) << err.Error();
  char buf[4];
  EXPECT_EQ(std::string(buf, f.ReadAt(buf, 4, 6).value), "6789");
  auto [st, serr] = f.Stat();
  ASSERT_FALSE(serr);
  EXPECT_EQ(st.Size, 10);
  EXPECT_EQ(st.Type, FileType::Regular);
  EXPECT_TRUE(st.SameFile(Stat(dir.Join("a.xml")).value));
}

TEST(FileLayerTest, CreateExclusiveNeverReusesAName) {
  TempDir dir;
  const std::string target = dir.Write("target", "keep");
  fs::create_directory(native(dir.Join("pasta")));
  for (const char* name : {"target", "pasta"}) {
    auto [f, err] = CreateExclusive(dir.Join(name));
    EXPECT_EQ(ErrnoOf(err), EEXIST) << name << ": " << err.Error();
  }
  EXPECT_EQ(ReadAll(target), "keep");
  auto [f, err] = CreateExclusive(dir.Join("new"));
  ASSERT_FALSE(err) << err.Error();
  ASSERT_FALSE(f.Write("made"));
  ASSERT_FALSE(f.Close());
  EXPECT_EQ(ReadAll(dir.Join("new")), "made");
}

// A link at the last element is never followed: refused where a file is
// opened, replaced or removed itself where a name is.
TEST(FileLayerTest, LinksAreNeverFollowedAtTheLastElement) {
  TempDir dir;
  const std::string secret = dir.Write("secret", "root only");
  MAKE_LINK_OR_SKIP(secret, dir.Join("steal.zip"));
  MAKE_LINK_OR_SKIP(dir.Join("gone"), dir.Join("dangling.xml"));
  for (const char* name : {"steal.zip", "dangling.xml"}) {
    auto [f, err] = OpenRead(dir.Join(name));
    EXPECT_TRUE(IsRefusedKind(err)) << name << ": " << err.Error();
    EXPECT_FALSE(f.IsOpen()) << name;
    EXPECT_TRUE(IsRefusedKind(OpenAppend(dir.Join(name)).err)) << name;
    EXPECT_TRUE(CreateExclusive(dir.Join(name)).err) << name;
    EXPECT_TRUE(platform::ReadAll(dir.Join(name), 100).err) << name;
  }
  EXPECT_FALSE(fs::exists(native(dir.Join("gone"))));
  EXPECT_EQ(ReadAll(secret), "root only");

  auto [st, err] = Lstat(dir.Join("steal.zip"));
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(st.Type, FileType::Link);
  EXPECT_TRUE(Stat(dir.Join("steal.zip")).value.SameFile(Stat(secret).value));

  ASSERT_FALSE(ReplaceFile(dir.Join("steal.zip"), "new content", 0600));
  EXPECT_EQ(ReadAll(secret), "root only");
  EXPECT_EQ(ReadAll(dir.Join("steal.zip")), "new content");
  EXPECT_EQ(Lstat(dir.Join("steal.zip")).value.Type, FileType::Regular);

  fs::create_directory(native(dir.Join("pasta")));
  dir.Write("pasta/inside.xml", "kept");
  MAKE_LINK_OR_SKIP(dir.Join("pasta"), dir.Join("lpasta"), true);
  for (const char* name : {"dangling.xml", "lpasta"}) {
    EXPECT_FALSE(RemoveFile(dir.Join(name))) << name;
    EXPECT_TRUE(IsNotExist(Lstat(dir.Join(name)).err)) << name;
  }
  EXPECT_EQ(ReadAll(dir.Join("pasta/inside.xml")), "kept");
}

TEST(FileLayerTest, ReplaceFileIsWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string report = dir.Write("report.csv", "old, longer content");
  ASSERT_FALSE(ReplaceFile(report, "new content", 0600));
  EXPECT_EQ(ReadAll(report), "new content");
  ASSERT_FALSE(ReplaceFile(dir.Join("fresh.csv"), "", 0600, false));
  EXPECT_EQ(Stat(dir.Join("fresh.csv")).value.Size, 0);
#ifndef _WIN32
  // Windows files have no modes.
  struct stat st {};
  ASSERT_EQ(::lstat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // No temporary file is left behind, after success or after an abort.
  {
    auto [a, err] = AtomicFile::Create(dir.Join("half"));
    ASSERT_FALSE(err) << err.Error();
    EXPECT_EQ(native(a.TempPath()).parent_path(), native(dir.Path()));
    ASSERT_FALSE(a.Write("torn"));
  }
  EXPECT_TRUE(leavesNoTemporaryFile(dir));
  EXPECT_FALSE(fs::exists(native(dir.Join("half"))));
}

// Nothing of a batch takes its name before the commit; a file that cannot
// take its place fails alone, and no temporary file outlives the batch.
TEST(FileLayerTest, FileBatchPlacesItsFilesOnlyAtTheCommit) {
  TempDir dir;
  fs::create_directory(native(dir.Join("sub")));
  fs::create_directory(native(dir.Join("taken")));
  const std::string kept = dir.Write("sub/b.xml", "old");
  FileBatch batch;
  ASSERT_FALSE(batch.Add(dir.Join("a.xml"), "a"));
  ASSERT_FALSE(batch.Add(kept, "b"));
  ASSERT_FALSE(batch.Add(dir.Join("taken"), "c"));  // a folder has the name
  EXPECT_TRUE(batch.Add(dir.Join("missing/d.xml"), "d"));
  EXPECT_EQ(batch.Size(), 3u);
  EXPECT_FALSE(fs::exists(native(dir.Join("a.xml"))));
  EXPECT_EQ(ReadAll(kept), "old");

  const std::vector<error> errs = batch.Commit();
  ASSERT_EQ(errs.size(), 3u);
  EXPECT_FALSE(errs[0]) << errs[0].Error();
  EXPECT_FALSE(errs[1]) << errs[1].Error();
  EXPECT_TRUE(errs[2]);
  EXPECT_EQ(ReadAll(dir.Join("a.xml")), "a");
  EXPECT_EQ(ReadAll(kept), "b");
  EXPECT_EQ(batch.Size(), 0u);
  {
    FileBatch dropped;
    ASSERT_FALSE(dropped.Add(dir.Join("dropped.xml"), "x"));
  }
  EXPECT_FALSE(fs::exists(native(dir.Join("dropped.xml"))));
  EXPECT_TRUE(leavesNoTemporaryFile(dir));
  for (const auto& e : fs::directory_iterator(native(dir.Join("sub")))) {
    EXPECT_NE(e.path().filename().string().rfind(".dorvane-", 0), 0u) << e.path();
  }
}

// A reader holding the old file (the users' programs share deletion as the
// layer does) keeps its content; the name gets the new one.
TEST(FileLayerTest, ReplaceFileOverAFileHeldOpen) {
  TempDir dir;
  const std::string p = dir.Write("nota.xml", "old");
  auto [held, herr] = OpenRead(p);
  ASSERT_FALSE(herr) << herr.Error();
  error err = ReplaceFile(p, "new");
#ifdef _WIN32
  if (err) {
    // The classic rename refuses a target that is open (before Windows 10
    // 1607, off NTFS, and under wine): refused whole, then fine once closed.
    EXPECT_EQ(ErrnoOf(err), EACCES) << err.Error();
    EXPECT_EQ(ReadAll(p), "old");
    EXPECT_TRUE(leavesNoTemporaryFile(dir));
    ASSERT_FALSE(held.Close());
    ASSERT_FALSE(ReplaceFile(p, "new"));
    EXPECT_EQ(ReadAll(p), "new");
    GTEST_SKIP() << "this system replaces no file that is open: " << err.Error();
  }
#endif
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(ReadAll(p), "new");
  char buf[8];
  auto [n, rerr] = held.ReadAt(buf, sizeof buf, 0);
  ASSERT_FALSE(rerr) << rerr.Error();
  EXPECT_EQ(std::string(buf, n), "old");
  EXPECT_TRUE(leavesNoTemporaryFile(dir));
}

TEST(FileLayerTest, ReadAllIsBounded) {
  TempDir dir;
  const std::string p = dir.Write("big", std::string(100, 'x'));
  EXPECT_EQ(platform::ReadAll(p, 100).value.size(), 100u);
  EXPECT_EQ(ErrnoOf(platform::ReadAll(p, 99).err), EFBIG);
}

// Reads at an offset leave the position of sequential reads alone (on
// Windows such a read moves it unless put back).
TEST(FileLayerTest, ReadAtLeavesThePositionAlone) {
  TempDir dir;
  auto [f, err] = OpenRead(dir.Write("a.xml", "abcdefgh"));
  ASSERT_FALSE(err) << err.Error();
  char buf[8];
  ASSERT_EQ(f.Read(buf, 2).value, 2u);
  EXPECT_EQ(std::string(buf, f.ReadAt(buf, 3, 5).value), "fgh");
  EXPECT_EQ(f.ReadAt(buf, 3, 8).value, 0u);
  EXPECT_EQ(std::string(buf, f.Read(buf, 3).value), "cde");
  EXPECT_TRUE(f.ReadAt(buf, 1, -1).err);
}

// Every append lands at the end, also when another handle wrote meanwhile
// (the log and its shipper's reader share one file).
TEST(FileLayerTest, AppendWritesLandAtTheEnd) {
  TempDir dir;
  const std::string p = dir.Write("app.log", "start;");
  auto [a, aerr] = OpenAppend(p);
  auto [b, berr] = OpenAppend(p);
  ASSERT_FALSE(aerr || berr) << aerr.Error() << berr.Error();
  ASSERT_FALSE(a.Write("a1;"));
  ASSERT_FALSE(b.Write("b1;"));
  ASSERT_FALSE(a.Write("a2;"));
  EXPECT_FALSE(a.Sync());
  EXPECT_EQ(ReadAll(p), "start;a1;b1;a2;");
  EXPECT_EQ(a.Stat().value.Size, 15);
  // Created when missing.
  auto [c, cerr] = OpenAppend(dir.Join("new.log"));
  ASSERT_FALSE(cerr) << cerr.Error();
  ASSERT_FALSE(c.Write("x"));
  ASSERT_FALSE(c.Close());
  EXPECT_EQ(ReadAll(dir.Join("new.log")), "x");
}

// Sizes and offsets are 64-bit everywhere, the 32-bit Windows build too.
TEST(FileLayerTest, SizesAndOffsetsBeyond4GiB) {
  TempDir dir;
  const std::string p = dir.Write("big.zip", "head");
  const int64_t beyond = (int64_t{5} << 30) + 7;
  fs::resize_file(native(p), static_cast<uintmax_t>(beyond));  // sparse where the file system can
  {
    auto [f, err] = OpenAppend(p);
    ASSERT_FALSE(err) << err.Error();
    ASSERT_FALSE(f.Write("tail"));
  }
  auto [st, serr] = Stat(p);
  ASSERT_FALSE(serr) << serr.Error();
  EXPECT_EQ(st.Size, beyond + 4);
  auto [f, err] = OpenRead(p);
  ASSERT_FALSE(err) << err.Error();
  char buf[8];
  EXPECT_EQ(std::string(buf, f.ReadAt(buf, sizeof buf, beyond).value), "tail");
  EXPECT_EQ(std::string(buf, f.ReadAt(buf, 4, 0).value), "head");
  EXPECT_EQ(f.Stat().value.Size, beyond + 4);
}

TEST(FileLayerTest, StatTellsFilesApartAndGivesUnixTimes) {
  TempDir dir;
  const std::string a = dir.Write("a.xml", "a"), b = dir.Write("b.xml", "b");
  auto [fa1, e1] = OpenRead(a);
  auto [fa2, e2] = OpenRead(a);
  auto [fb, e3] = OpenRead(b);
  ASSERT_FALSE(e1 || e2 || e3);
  const FileStat sa1 = fa1.Stat().value, sa2 = fa2.Stat().value, sb = fb.Stat().value;
  EXPECT_TRUE(sa1.SameFile(sa2));
  EXPECT_TRUE(sa1.SameFile(Lstat(a).value));
  EXPECT_FALSE(sa1.SameFile(sb));
  EXPECT_NE(sa1.Inode, 0u);
  // Just written: now, in seconds since 1970 (a wrong epoch is centuries off).
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(std::abs(sa1.MtimeSec - now), 120) << sa1.MtimeSec << " vs " << now;
  EXPECT_LE(std::abs(sa1.CtimeSec - now), 120) << sa1.CtimeSec << " vs " << now;
  EXPECT_GE(sa1.MtimeNsec, 0);
  EXPECT_LT(sa1.MtimeNsec, 1000000000);
  EXPECT_EQ(Stat(dir.Path()).value.Type, FileType::Directory);
  EXPECT_EQ(Lstat(dir.Path()).value.Type, FileType::Directory);
}

// The same situations give the same POSIX numbers on both systems, which is
// what callers compare with.
TEST(FileLayerTest, ErrorsCarryPOSIXNumbersOnEverySystem) {
  TempDir dir;
  const std::string file = dir.Write("file.xml", "x");
  fs::create_directory(native(dir.Join("pasta")));
  const std::string missing = dir.Join("missing.xml");
  struct Case {
    const char* what;
    error err;
    int code;  // 0: any
    bool notExist, refused;
  };
  const Case cases[] = {
      {"OpenRead missing", OpenRead(missing).err, ENOENT, true, false},
      {"OpenRead in a missing folder", OpenRead(dir.Join("none/a.xml")).err, 0, true, false},
      {"OpenRead below a file", OpenRead(file + "/a.xml").err, 0, true, false},
      {"OpenRead folder", OpenRead(dir.Join("pasta")).err, EISDIR, false, true},
      {"OpenAppend folder", OpenAppend(dir.Join("pasta")).err, EISDIR, false, true},
      {"Stat missing", Stat(missing).err, ENOENT, true, false},
      {"Lstat missing", Lstat(missing).err, ENOENT, true, false},
      {"CreateExclusive existing", CreateExclusive(file).err, EEXIST, false, false},
      {"ListDir file", ListDir(file).err, ENOTDIR, true, false},
      {"ListDir missing", ListDir(missing).err, ENOENT, true, false},
      {"MkdirAll below a file", MkdirAll(file + "/sub"), ENOTDIR, true, false},
      {"RemoveFile missing", RemoveFile(missing), ENOENT, true, false},
      {"RemoveFile folder", RemoveFile(dir.Join("pasta")), EISDIR, false, true},
      {"Rename missing", Rename(missing, dir.Join("b.xml")), ENOENT, true, false},
      {"OpenRead with a NUL", OpenRead(std::string("a\0b", 3)).err, EINVAL, false, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.err) << c.what;
    if (c.code) {
      EXPECT_EQ(ErrnoOf(c.err), c.code) << c.what << ": " << c.err.Error();
    }
    EXPECT_EQ(IsNotExist(c.err), c.notExist) << c.what << ": " << c.err.Error();
    EXPECT_EQ(IsRefusedKind(c.err), c.refused) << c.what << ": " << c.err.Error();
  }
#ifdef _WIN32
  // The message is the system's own; the Win32 code stays at hand.
  auto [f, err] = OpenRead(missing);
  auto* pe = dynamic_cast<const PathError*>(errors::GetRootError(err).get());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->SystemCode(), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(err.Error(), "open " + missing + ": " + windows::SystemMessage(ERROR_FILE_NOT_FOUND));
#endif
}

// Read-only guards the content, not the name, on both systems.
TEST(FileLayerTest, RemoveFileTakesReadOnlyFilesToo) {
  TempDir dir;
  const std::string plain = dir.Write("a.xml", "x"), readOnly = dir.Write("ro.xml", "x");
  fs::permissions(native(readOnly), fs::perms::owner_read, fs::perm_options::replace);
  for (const auto& p : {plain, readOnly}) {
    EXPECT_FALSE(RemoveFile(p)) << p;
    EXPECT_FALSE(fs::exists(native(p))) << p;
  }
}

// The log rotates while it is open, and the users' programs may move or
// delete a file the service is reading.
TEST(FileLayerTest, OpenFilesCanBeRenamedAndDeleted) {
  TempDir dir;
  auto [log, lerr] = OpenAppend(dir.Join("app.log"));
  ASSERT_FALSE(lerr) << lerr.Error();
  ASSERT_FALSE(log.Write("one;"));
  ASSERT_FALSE(Rename(dir.Join("app.log"), dir.Join("app.log.1")));
  ASSERT_FALSE(log.Write("two;"));
  ASSERT_FALSE(log.Close());
  EXPECT_EQ(ReadAll(dir.Join("app.log.1")), "one;two;");
  EXPECT_FALSE(fs::exists(native(dir.Join("app.log"))));

  auto [doc, derr] = OpenRead(dir.Write("nota.xml", "<nfe/>"));
  ASSERT_FALSE(derr) << derr.Error();
  std::error_code ec;
  fs::rename(native(dir.Join("nota.xml")), native(dir.Join("movida.xml")), ec);
  EXPECT_FALSE(ec) << "rename by another program: " << ec.message();
  EXPECT_TRUE(fs::remove(native(dir.Join("movida.xml")), ec)) << "delete by another program: " << ec.message();
  char buf[16];
  EXPECT_EQ(std::string(buf, doc.ReadAt(buf, sizeof buf, 0).value), "<nfe/>");
  ASSERT_FALSE(doc.Close());
  EXPECT_FALSE(fs::exists(native(dir.Join("movida.xml"))));
}

// Folder names as users write them reach the system unchanged.
TEST(FileLayerTest, AccentedNamesRoundTrip) {
  TempDir dir;
  const std::string folder = dir.Join("Notas Fiscais/S\xc3\xa3o Paulo");
  ASSERT_FALSE(MkdirAll(folder, 0755, dir.Path()));
  ASSERT_FALSE(ReplaceFile(folder + "/a\xc3\xa7\xc3\xa3o.xml", "<nfeProc/>"));
  EXPECT_TRUE(fs::is_regular_file(native(dir.Path()) / fs::path(u8"Notas Fiscais/São Paulo/ação.xml")));
  EXPECT_EQ(platform::ReadAll(folder + "/a\xc3\xa7\xc3\xa3o.xml", 100).value, "<nfeProc/>");
  auto [entries, err] = ListDir(dir.Join("Notas Fiscais"));
  ASSERT_FALSE(err) << err.Error();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "S\xc3\xa3o Paulo");
  EXPECT_EQ(entries[0].Type, FileType::Directory);
  // Bytes that are not UTF-8 are no name on Windows; POSIX takes any.
#ifdef _WIN32
  EXPECT_TRUE(OpenRead(dir.Join("caf\xe9.xml")).err);
#endif
}

TEST(FileLayerTest, MkdirAllCreatesFolderByFolder) {
  TempDir dir;
  const std::string base = dir.Join("download");
  ASSERT_FALSE(MkdirAll(base + "/nfe/2024", 0755, base));
  EXPECT_TRUE(fs::is_directory(native(base + "/nfe/2024")));
  EXPECT_FALSE(MkdirAll(base + "/nfe/2024", 0755, base)) << "existing folders are fine";
  ASSERT_FALSE(MkdirAll(dir.Join("sem/base")));
  EXPECT_TRUE(fs::is_directory(native(dir.Join("sem/base"))));
  // A file in the way is refused, and so is a way out of the base.
  dir.Write("download/arquivo", "x");
  EXPECT_TRUE(MkdirAll(base + "/arquivo/x", 0755, base));
  EXPECT_TRUE(MkdirAll(base + "/../fora", 0755, base));
  EXPECT_FALSE(fs::exists(native(dir.Join("fora"))));
}

TEST(FileLayerTest, MkdirAllRefusesALinkBelowTheBase) {
  TempDir dir, elsewhere;
  const std::string base = dir.Join("download");
  ASSERT_FALSE(MkdirAll(base, 0755, base));
  // A link planted inside the base is never walked through.
  MAKE_LINK_OR_SKIP(elsewhere.Path(), base + "/cte", true);
  EXPECT_TRUE(MkdirAll(base + "/cte/2024", 0755, base));
  EXPECT_FALSE(fs::exists(native(elsewhere.Join("2024"))));
  // The base itself may be a link: it is the configured, trusted folder.
  MAKE_LINK_OR_SKIP(base, dir.Join("atalho"), true);
  EXPECT_FALSE(MkdirAll(dir.Join("atalho") + "/mdfe", 0755, dir.Join("atalho")));
  EXPECT_TRUE(fs::is_directory(native(base + "/mdfe")));
}

TEST(FileLayerTest, ListDirNamesFilesAndFolders) {
  TempDir dir;
  dir.Write("a.xml", "x");
  fs::create_directory(native(dir.Join("sub")));
  dir.Write("sub/b.xml", "x");
  auto [entries, err] = ListDir(dir.Path());
  ASSERT_FALSE(err) << err.Error();
  std::map<std::string, FileType> got;
  for (auto& e : entries) got[e.Name] = e.Type;
  EXPECT_EQ(got, (std::map<std::string, FileType>{{"a.xml", FileType::Regular}, {"sub", FileType::Directory}}));
  EXPECT_EQ(ListDir(dir.Join("sub"), false).value.size(), 1u);
  fs::create_directory(native(dir.Join("vazia")));
  auto [none, nerr] = ListDir(dir.Join("vazia"));
  EXPECT_FALSE(nerr) << nerr.Error();
  EXPECT_TRUE(none.empty());
}

TEST(FileLayerTest, ListDirNamesLinksAsLinks) {
  TempDir dir;
  dir.Write("a.xml", "x");
  fs::create_directory(native(dir.Join("sub")));
  dir.Write("sub/b.xml", "x");
  MAKE_LINK_OR_SKIP(dir.Join("a.xml"), dir.Join("l.xml"));
  MAKE_LINK_OR_SKIP(dir.Join("sub"), dir.Join("lsub"), true);
  std::map<std::string, FileType> got;
  for (auto& e : ListDir(dir.Path()).value) got[e.Name] = e.Type;
  EXPECT_EQ(got, (std::map<std::string, FileType>{{"a.xml", FileType::Regular},
                                                   {"sub", FileType::Directory},
                                                   {"l.xml", FileType::Link},
                                                   {"lsub", FileType::Link}}));
  // A watched folder may be a link; a folder met below it may not.
  EXPECT_EQ(ListDir(dir.Join("lsub"), true).value.size(), 1u);
  // Refused, and not as a folder removed meanwhile (the walk logs it).
  auto [below, berr] = ListDir(dir.Join("lsub"), false);
  EXPECT_TRUE(berr);
  EXPECT_NE(ErrnoOf(berr), ENOENT) << berr.Error();
}

TEST(FileLayerTest, FileLockIsExclusive) {
  TempDir dir;
  const std::string p = dir.Join("lock");
  auto [held, err] = FileLock::Acquire(p);
  ASSERT_FALSE(err) << err.Error();
  // Another handle of the same process is another holder.
  auto [again, aerr] = FileLock::Acquire(p);
  EXPECT_EQ(ErrnoOf(aerr), EWOULDBLOCK) << aerr.Error();
  EXPECT_FALSE(again.Held());
  // And so is another process.
#ifdef _WIN32
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  auto [wp, werr] = windows::Widen(p);
  ASSERT_FALSE(werr);
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --lock-child \"" + wp + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 99;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(status, 0u) << "a second process took the lock (1) or failed otherwise (2)";
#else
  pid_t pid = ::fork();
  if (pid == 0) {
    auto [other, oerr] = FileLock::Acquire(p);
    ::_exit(oerr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process took the lock";
#endif
  // A moved lock is still held; released, it can be taken again.
  FileLock moved = std::move(held);
  EXPECT_TRUE(moved.Held());
  EXPECT_TRUE(FileLock::Acquire(p).err);
  moved.Unlock();
  EXPECT_FALSE(FileLock::Acquire(p).err);
}

#ifdef _WIN32

// What only Windows has: sharing modes, both separators, volumes, long
// paths, FILETIME.

// A program that opened a file without sharing it (or locked it) keeps the
// service out: EACCES, neither missing nor of a refused kind.
TEST(FileLayerTest, AFileHeldWithoutSharingIsNotOpened) {
  TempDir dir;
  const std::string p = dir.Write("nota.xml", "<nfe/>");
  auto [wp, werr] = windows::Widen(p);
  ASSERT_FALSE(werr);
  HANDLE excl = CreateFileW(wp.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(excl, INVALID_HANDLE_VALUE);
  const error errs[] = {OpenRead(p).err, OpenAppend(p).err, platform::ReadAll(p, 100).err, FileLock::Acquire(p).err};
  for (const auto& err : errs) {
    EXPECT_EQ(ErrnoOf(err), EACCES) << err.Error();
    EXPECT_FALSE(IsNotExist(err) || IsRefusedKind(err)) << err.Error();
  }
  EXPECT_NE(errs[0].Error().find(windows::SystemMessage(ERROR_SHARING_VIOLATION)), std::string::npos) << errs[0].Error();
  // Its status is still readable: attributes are outside sharing.
  EXPECT_EQ(Stat(p).value.Size, 6);
  CloseHandle(excl);
  EXPECT_EQ(platform::ReadAll(p, 100).value, "<nfe/>");
}

// A program's range lock: the open succeeds, the read is refused.
TEST(FileLayerTest, ARangeLockKeepsReadsOut) {
  TempDir dir;
  const std::string p = dir.Write("nota.xml", "<nfe/>");
  auto [wp, werr] = windows::Widen(p);
  ASSERT_FALSE(werr);
  HANDLE locker = CreateFileW(wp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locker, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ASSERT_TRUE(LockFileEx(locker, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov));
  auto [text, rerr] = platform::ReadAll(p, 100);
  CloseHandle(locker);
  EXPECT_EQ(platform::ReadAll(p, 100).value, "<nfe/>");
  if (!rerr) GTEST_SKIP() << "this system does not hold reads to range locks (wine)";
  EXPECT_EQ(ErrnoOf(rerr), EACCES) << rerr.Error();
}

TEST(FileLayerTest, BothSeparatorsAndVolumePrefixesAreAccepted) {
  TempDir dir;
  const std::string root = dir.Path();
  std::string slashed = root;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  ASSERT_FALSE(MkdirAll(slashed + "/a\\b/c"));
  ASSERT_FALSE(MkdirAll(root + "\\a/b\\d", 0755, slashed + "/a"));
  ASSERT_FALSE(ReplaceFile(slashed + "/a\\b/c/x.xml", "x"));
  EXPECT_EQ(ReadAll(root + "\\a\\b\\c\\x.xml"), "x");
  EXPECT_EQ(platform::ReadAll(slashed + "/a/b/c/x.xml", 10).value, "x");
  EXPECT_TRUE(fs::is_directory(native(root + "\\a\\b\\d")));
  EXPECT_EQ(ListDir(slashed + "/a/b/").value.size(), 2u);
  EXPECT_EQ(ListDir(root + "\\a\\b\\").value.size(), 2u);
  // The "\\?\" form: its volume part is never created nor walked.
  ASSERT_FALSE(MkdirAll("\\\\?\\" + root + "\\e\\f"));
  EXPECT_TRUE(fs::is_directory(native(root + "\\e\\f")));
  // A temporary name is built beside the target whichever separator it has.
  auto [a, err] = AtomicFile::Create(slashed + "/a/b/y.xml");
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(native(a.TempPath()).parent_path(), native(root + "\\a\\b"));
}

TEST(FileLayerTest, PathsLongerThanMaxPathWork) {
  TempDir dir;
  std::string deep = dir.Path();
  while (deep.size() < 320) deep += "\\Notas Fiscais Eletronicas de Sao Paulo";
  ASSERT_FALSE(MkdirAll(deep, 0755, dir.Path()));
  const std::string p = deep + "\\nota.xml";
  ASSERT_FALSE(ReplaceFile(p, "<nfeProc/>"));
  EXPECT_EQ(platform::ReadAll(p, 100).value, "<nfeProc/>");
  EXPECT_EQ(Stat(p).value.Size, 10);
  EXPECT_EQ(ListDir(deep).value.size(), 1u);
  ASSERT_FALSE(Rename(p, deep + "\\movida.xml"));
  EXPECT_FALSE(RemoveFile(deep + "\\movida.xml"));
  EXPECT_TRUE(ListDir(deep).value.empty());
  // The scratch folder's own clean-up does not reach that deep.
  while (deep.size() > dir.Path().size()) {
    EXPECT_TRUE(RemoveDirectoryW(windows::Widen("\\\\?\\" + deep).value.c_str())) << deep;
    deep.resize(deep.rfind('\\'));
  }
}

TEST(FileLayerTest, TimesComeFromTheFileTime) {
  TempDir dir;
  const std::string p = dir.Write("a.xml", "x");
  auto [wp, werr] = windows::Widen(p);
  ASSERT_FALSE(werr);
  // 2024-01-02 03:04:05.1234567 UTC, in 100 ns since 1601.
  const uint64_t ticks = 1704164645ULL * 10000000ULL + 1234567ULL + 116444736000000000ULL;
  FILETIME ft{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileW(wp.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
  auto [st, err] = Stat(p);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(st.MtimeSec, 1704164645);
  EXPECT_EQ(st.MtimeNsec, 123456700);
}

#endif  // _WIN32

}  // namespace
}  // namespace dorvane::platform
