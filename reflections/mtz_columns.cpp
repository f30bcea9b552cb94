// MTZ column labels and selection. Each function that touches the file opens its
// own reader and closes it before returning.
#include "reflections/mtz_columns.h"

#include <iostream>
#include <stdexcept>
#include <utility>  // for std::move

#include <clipper/clipper-ccp4.h>

#include "reflections/ccp4_library_lock.h"
#include "reflections/checked_mtz_file.h"
#include "util/progress_log.h"
#include "util/text_utils.h"
#include "util/thread_c_locale.h"

namespace hoarscan {

namespace {

constexpr std::size_t kPathField = 0;
constexpr std::size_t kTypeField = 1;

// The whole last component: get_filename would cut "F.1" down to "F", a column the
// file does not have.
std::string column_label(const std::string& column_path) {
  const std::size_t slash = column_path.rfind('/');
  return slash == std::string::npos ? column_path : column_path.substr(slash + 1);
}

// One reader session on a checked file: `read` gets the open file, under the
// library's lock and the C locale the CCP4 library parses with.
template <class Read>
void read_session(const std::string& filename, Read&& read) {
  const CheckedMtzFile checked(filename);
  const ThreadCLocale c_locale;
  try {
    LockedMtzReader reader;
    reader.open_read(checked.ReaderPath());
    read(reader.file());
    reader.close_read();
  } catch (...) {
    rethrow_reader_failure(filename, checked.ReaderPath());
  }
}

}  // namespace

clipper::HKL_info read_mtz_info(const std::string& filename) {
  clipper::HKL_info hkl_info;
  read_session(filename, [&hkl_info](clipper::CCP4MTZfile& mtz) {
    mtz.import_hkl_info(hkl_info, true);
  });
  if (is_centrosymmetric(hkl_info.spacegroup()))
    throw std::string("Centrosymmetric space group.");
  return hkl_info;
}

ColumnTable get_column_labels(const std::string& filename) {
  std::vector<clipper::String> labels;
  read_session(filename, [&labels](clipper::CCP4MTZfile& mtz) {
    labels = mtz.column_labels();
  });
  return column_table(std::vector<std::string>(labels.begin(), labels.end()));
}

ColumnSelection get_column(const ColumnTable& columns, const std::string& value_type,
                           const std::string& sigma_type, unsigned int skip) {
  if (columns.size() < 2)
    return {};
  unsigned int candidates = 0;
  for (std::size_t k = 0; k + 1 < columns.size(); ++k) {
    const std::vector<std::string>& value = columns[k];
    const std::vector<std::string>& sigma = columns[k + 1];
    if (value[kTypeField] != value_type || sigma[kTypeField] != sigma_type)
      continue;
    // A pair spanning two datasets still counts, so later pairs keep their number.
    ++candidates;
    if (candidates <= skip)
      continue;
    ColumnSelection selection = get_import(value[kPathField], sigma[kPathField]);
    if (selection.size() == 3)
      return selection;
  }
  return {};
}

ColumnSelection get_import(const std::string& value_path, const std::string& sigma_path) {
  const std::string dataset = get_folder(value_path);
  if (dataset != get_folder(sigma_path))
    return {};
  const std::string value_label = column_label(value_path);
  const std::string sigma_label = column_label(sigma_path);
  return {dataset + "[" + value_label + " " + sigma_label + "]", value_label, sigma_label};
}

template <class T>
clipper::HKL_data<T> read_mtz_data(const std::string& filename,
                                   const std::string& import_path,
                                   const clipper::HKL_info& hkl_info) {
  clipper::HKL_data<T> data(hkl_info, hkl_info.cell());
  read_session(filename, [&data, &import_path](clipper::CCP4MTZfile& mtz) {
    mtz.import_hkl_data(data, import_path);
  });
  return data;
}

template clipper::HKL_data<clipper::data32::F_sigF> read_mtz_data(
    const std::string&, const std::string&, const clipper::HKL_info&);
template clipper::HKL_data<clipper::data32::I_sigI> read_mtz_data(
    const std::string&, const std::string&, const clipper::HKL_info&);
template clipper::HKL_data<clipper::data32::I_sigI_ano> read_mtz_data(
    const std::string&, const std::string&, const clipper::HKL_info&);

ColumnTable column_table(const std::vector<std::string>& descriptions) {
  ColumnTable columns;
  for (const std::string& description : descriptions) {
    std::vector<std::string> fields = string_to_vector(description);
    if (fields.size() != 2) {
      progress_log() << std::endl
                << "Warning: column label incorrectly interpreted. Skipping column."
                << std::endl;
      continue;
    }
    columns.push_back(std::move(fields));
  }
  return columns;
}

void rethrow_reader_failure(const std::string& path, const std::string& opened_as) {
  try {
    throw;
  } catch (const clipper::Message_fatal& failure) {
    std::string text = failure.text();
    if (!opened_as.empty() && opened_as != path)
      for (std::size_t at = text.find(opened_as); at != std::string::npos;
           at = text.find(opened_as, at + path.size()))
        text.replace(at, opened_as.size(), path);
    throw std::runtime_error(path + ": Clipper cannot read the file: " + text);
  }
}

bool is_centrosymmetric(const clipper::Spacegroup& spacegroup) {
  // The count includes the identity.
  return spacegroup.num_inversion_symops() > 1;
}

}  // namespace hoarscan

hoarscan::ColumnTable get_column_labels(const std::string& filename) {
  return hoarscan::get_column_labels(filename);
}
