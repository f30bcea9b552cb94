// Input expansion for a batch.
#include "batch/input_list.h"

#include <algorithm>
#include <cctype>  // for std::tolower
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

namespace hoarscan {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

std::vector<std::string> files_below(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                      error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored) || !is_reflection_file_name(it->path().filename().string()))
      continue;
    found.push_back(it->path().string());
  }
  if (error)
    throw std::runtime_error(folder + ": cannot be searched: " + error.message());
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

bool is_reflection_file_name(const std::string& name) {
  for (const char* extension : {".mtz", ".cif", ".ent"})
    if (ends_with(name, extension) || ends_with(name, std::string(extension) + ".gz"))
      return true;
  return false;
}

bool is_folder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

std::vector<std::string> read_path_list(std::istream& in) {
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty())
      paths.push_back(line);
  }
  return paths;
}

std::vector<std::string> expand_inputs(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  std::unordered_set<std::string> seen;
  const auto add = [&](const std::string& path) {
    // A missing file is still known by its normalised absolute path; one that
    // cannot be resolved at all by its spelling (it gets its failed row).
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
    if (seen.insert(error ? path : real.string()).second)
      files.push_back(path);
  };
  for (const std::string& path : paths) {
    if (is_folder(path)) {
      for (const std::string& file : files_below(path))
        add(file);
    } else {
      add(path);
    }
  }
  return files;
}

}  // namespace hoarscan
