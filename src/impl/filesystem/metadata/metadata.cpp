/*
 * Derives the marker's path from a document's path and creates, looks for or deletes the file
 * there. Exists, New and Remove all go through CreatePath, so they agree on the place; the
 * overloads for an open File pass on its name. Nothing is kept in memory: the file on disk is the
 * whole state.
 */
#include "impl/filesystem/metadata/metadata.hpp"

#include "util/winpath.hpp"

namespace dorvane::impl::filesystem::metadata {

std::string CreatePathFor(PathRules rules, std::string_view path) {
  std::string m(path);
  m += ".metadata";
  if (rules == PathRules::Windows) {
    std::string dir, base;
    util::winpath::Split(m, dir, base);
    return util::winpath::Join(dir, "." + base);
  }
  size_t slash = m.rfind('/');
  // The cut falls just after the last slash: "/in/a.xml.metadata" has it at 3, so cut is 4 and the
  // result "/in/.a.xml.metadata". Without a slash the point goes at the very front.
  size_t cut = slash == std::string::npos ? 0 : slash + 1;
  return m.substr(0, cut) + "." + m.substr(cut);
}

std::string CreatePath(std::string_view path) { return CreatePathFor(kNativePathRules, path); }

bool Exists(const std::string& name) { return file::Exists(CreatePath(name)); }
bool Exists(const file::File& f) { return Exists(f.Name()); }

error New(const std::string& name, std::string_view checksum, bool* created) {
  const errors::Op op("metadata.New");
  const std::string p = CreatePath(name);
  if (created) *created = false;
  if (auto err = file::NewFile(checksum, p)) {
    return errors::E(op, errors::ConcatErrors(
                             err, errors::New("an error occurred while creating a metadata file")));
  }
  // Set before hiding, so a failure there returns an error with created already true.
  if (created) *created = true;
  if (auto err = file::HideFile(p)) {
    return errors::E(op, errors::ConcatErrors(
                             err, errors::New("an error occurred while hiding the metadata file")));
  }
  return {};
}

error New(const file::File& f, std::string_view checksum, bool* created) { return New(f.Name(), checksum, created); }

error Remove(const std::string& path) {
  // The cause is the system error itself, without the file helper's Op.
  const std::string p = CreatePath(path);
  auto err = file::Remove(p);
  if (err) return errors::E(errors::Op("metadata.Remove"), errors::GetRootError(err));
  return {};
}

}  // namespace dorvane::impl::filesystem::metadata
