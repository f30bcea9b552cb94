// Text-file and path-string utilities.
#include "util/text_utils.h"

#include <fstream>
#include <locale>

#include "util/file_utils.h"

namespace hoarscan {

std::ostringstream classic_stream() {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  return text;
}

std::ostringstream classic_stream(const std::ostream& like) {
  std::ostringstream text;
  text.copyfmt(like);
  text.imbue(std::locale::classic());
  return text;
}

std::vector<std::string> string_to_vector(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!field.empty()) {
        fields.push_back(field);
        field.clear();
      }
    } else {
      field += c;
    }
  }
  if (!field.empty())
    fields.push_back(field);
  return fields;
}

std::vector<std::vector<std::string>> read_file_lines(const std::string& path) {
  std::vector<std::vector<std::string>> records;
  // Opening a FIFO would wait for a writer for ever.
  if (!is_regular_file(path))
    return records;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open())
    return records;
  // getline drops the '\n' and yields no line for an empty tail, so a file
  // ending in '\n' gets no extra record.
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] == '#')
      continue;
    records.push_back(string_to_vector(line));
  }
  return records;
}

void write_to_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open())
    throw std::string("Unable to open output file " + path + " for writing");
  file << text << '\n';
  file.flush();
}

std::string get_filename(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t name_end = path.rfind('.');
  if (name_end == std::string::npos || name_end < name_start)
    name_end = path.size();
  return path.substr(name_start, name_end - name_start);
}

std::string get_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? path : path.substr(0, slash + 1);
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder;
}

std::string delete_ext(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path;
  return path.substr(0, dot);
}

}  // namespace hoarscan
