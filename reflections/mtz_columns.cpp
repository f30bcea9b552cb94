// MTZ column labels and selection. Each function that touches the file opens its
// own reader and closes it before returning.
#include "reflections/mtz_columns.h"

#include <algorithm>  // for std::find, std::any_of
#include <cctype>     // for std::toupper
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

// column_table keeps only descriptions of exactly two fields, so both positions exist in each row
// of a table it built.
constexpr std::size_t kPathField = 0;
constexpr std::size_t kTypeField = 1;

// The whole last component: get_filename would cut "F.1" down to "F", a column the
// file does not have.
std::string column_label(const std::string& column_path) {
  // "/crystal/dataset/F.1" gives "F.1", and a text without a slash is returned whole. in_dataset
  // also applies this to a dataset path, to get the dataset's own name.
  const std::size_t slash = column_path.rfind('/');
  return slash == std::string::npos ? column_path : column_path.substr(slash + 1);
}

// One reader session on a checked file: `read` gets the open file, under the
// library's lock and the C locale the CCP4 library parses with.
template <class Read>
void read_session(const std::string& filename, Read&& read) {
  // The check comes before the try block, so its own refusals pass on unchanged, and `checked`
  // stays alive for the handler, which needs ReaderPath. The reader is a local of the try block,
  // so it is destroyed before the failure is translated.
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
    // The second argument asks Clipper to generate the list from cell, symmetry and resolution
    // limit, not to take the file's own indices. That is why the file check bounds the size of
    // this list beforehand.
    mtz.import_hkl_info(hkl_info, true);
  });
  // Tested after the session has ended. What is thrown is a std::string, so a handler for
  // std::exception does not catch it.
  if (is_centrosymmetric(hkl_info.spacegroup()))
    throw std::string("Centrosymmetric space group.");
  return hkl_info;
}

ColumnTable get_column_labels(const std::string& filename) {
  std::vector<clipper::String> labels;
  // Only the descriptions are taken out during the session. Splitting them, and any warnings
  // printed for it, happen once the reader is closed.
  read_session(filename,
               [&labels](clipper::CCP4MTZfile& mtz) { labels = mtz.column_labels(); });
  return column_table(std::vector<std::string>(labels.begin(), labels.end()));
}

ColumnSelection get_column(const ColumnTable& columns, const std::string& value_type,
                           const std::string& sigma_type, unsigned int skip) {
  if (columns.size() < 2)
    return {};
  unsigned int candidates = 0;
  // Looks at overlapping neighbours, so a pair may start at any row. For the types H H H J Q K M K
  // M, K and M with skip 1 pass over the pair at row 5 and return the one at row 7.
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
    // A pair across two datasets gives an empty selection, and the search then goes on to the next
    // candidate.
    if (selection.size() == 3)
      return selection;
  }
  return {};
}

// get_folder keeps the trailing slash, so the bracket can follow directly: "/c/d/F" and
// "/c/d/SIGF" give "/c/d/[F SIGF]", "F" and "SIGF".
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
  // The container refers to hkl_info's reflection list, so the import fills values for those
  // reflections and the returned data depends on hkl_info staying alive.
  clipper::HKL_data<T> data(hkl_info, hkl_info.cell());
  read_session(filename, [&data, &import_path](clipper::CCP4MTZfile& mtz) {
    mtz.import_hkl_data(data, import_path);
  });
  return data;
}

// The template body is visible only in this source file, so each data type that callers use has to
// be instantiated here and declared extern in the header.
template clipper::HKL_data<clipper::data32::F_sigF> read_mtz_data(const std::string&,
                                                                  const std::string&,
                                                                  const clipper::HKL_info&);
template clipper::HKL_data<clipper::data32::I_sigI> read_mtz_data(const std::string&,
                                                                  const std::string&,
                                                                  const clipper::HKL_info&);
template clipper::HKL_data<clipper::data32::I_sigI_ano> read_mtz_data(
    const std::string&, const std::string&, const clipper::HKL_info&);

namespace {

// "/crystal/dataset", without the slash get_folder leaves at its end.
std::string column_dataset(const std::vector<std::string>& column) {
  std::string folder = get_folder(column[kPathField]);
  if (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  return folder;
}

// "/crystal/dataset" matches "dataset" and "crystal/dataset".
bool in_dataset(const std::vector<std::string>& column, const std::string& name) {
  // A bare dataset name matches in every crystal that has one. A label found in more than one of
  // them is then reported as ambiguous by named_column.
  const std::string dataset = column_dataset(column);
  return dataset == "/" + name || column_label(dataset) == name;
}

std::string listing(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items)
    text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The datasets that hold more than the Miller indices, as crystal/dataset.
std::string dataset_listing(const ColumnTable& columns) {
  std::vector<std::string> names;
  for (const std::vector<std::string>& column : columns) {
    // Relies on the path starting with a slash, which is dropped here: "/crystal/dataset" is
    // listed as "crystal/dataset", a form in_dataset accepts back from the user.
    const std::string name = column_dataset(column).substr(1);
    if (column[kTypeField] != "H" &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  return listing(names);
}

std::string column_listing(const ColumnTable& columns) {
  std::vector<std::string> names;
  for (const std::vector<std::string>& column : columns)
    if (column[kTypeField] != "H")
      names.push_back(column_label(column[kPathField]) + " (" + column[kTypeField] + ")");
  return listing(names);
}

// Searches on after the first match so that a label in two datasets is refused, not settled by
// table order. The result refers into `columns`, which must outlive it.
const std::vector<std::string>& named_column(const std::string& path,
                                             const ColumnTable& columns,
                                             const std::string& label,
                                             const std::string& dataset) {
  const std::vector<std::string>* found = nullptr;
  for (const std::vector<std::string>& column : columns) {
    if (column_label(column[kPathField]) != label)
      continue;
    if (found != nullptr)
      throw std::runtime_error(path + ": column " + label + " is in datasets " +
                               column_dataset(*found).substr(1) + " and " +
                               column_dataset(column).substr(1) + "; name the dataset");
    found = &column;
  }
  if (found == nullptr)
    throw std::runtime_error(path + ": no column " + label +
                             (dataset.empty() ? "" : " in dataset " + dataset) +
                             "; the columns: " + column_listing(columns));
  return *found;
}

// The named columns as a value and sigma pair of one dataset and the given
// types, or empty when the types differ.
ColumnSelection named_pair(const std::string& path, const std::vector<std::string>& value,
                           const std::vector<std::string>& sigma, const char* value_type,
                           const char* sigma_type) {
  // Differing types give an empty result so that the caller can try another pair of types.
  // Differing datasets throw instead, since no other types would mend that.
  if (value[kTypeField] != value_type || sigma[kTypeField] != sigma_type)
    return {};
  ColumnSelection selection = get_import(value[kPathField], sigma[kPathField]);
  if (selection.empty())
    throw std::runtime_error(path + ": columns " + column_label(value[kPathField]) + " and " +
                             column_label(sigma[kPathField]) + " lie in different datasets");
  return selection;
}

ColumnPicks named_columns(const std::string& path, const ColumnTable& columns,
                          const ColumnChoice& choice) {
  // Pointers to rows of `columns`, in the order the user gave the labels. That order carries
  // meaning: value before sigma, and the plus pair before the minus pair.
  std::vector<const std::vector<std::string>*> named;
  std::string types;
  for (const std::string& label : choice.labels) {
    named.push_back(&named_column(path, columns, label, choice.dataset));
    types += (types.empty() ? "" : ", ") + label + " (" + (*named.back())[kTypeField] + ")";
  }
  ColumnPicks picks;
  if (named.size() == 2) {
    // The value type is either J or F, so at most one of the two selections is filled.
    picks.intensities = named_pair(path, *named[0], *named[1], "J", "Q");
    picks.amplitudes = named_pair(path, *named[0], *named[1], "F", "Q");
    if (!picks.intensities.empty() || !picks.amplitudes.empty())
      return picks;
    throw std::runtime_error(path + ": columns " + types +
                             " are no value and sigma: two labels name an intensity (J) "
                             "or an amplitude (F) and its sigma (Q)");
  }
  // Both pairs must be of the same kind. Types K M G L fill the plus pair alone in the first
  // attempt and the minus pair alone in the second, so they end in the error below.
  if (named.size() == 4) {
    picks.anomalous_plus = named_pair(path, *named[0], *named[1], "K", "M");
    picks.anomalous_minus = named_pair(path, *named[2], *named[3], "K", "M");
    if (!picks.anomalous_plus.empty() && !picks.anomalous_minus.empty())
      return picks;
    picks = {};
    picks.amplitude_plus = named_pair(path, *named[0], *named[1], "G", "L");
    picks.amplitude_minus = named_pair(path, *named[2], *named[3], "G", "L");
    if (!picks.amplitude_plus.empty() && !picks.amplitude_minus.empty())
      return picks;
    throw std::runtime_error(path + ": columns " + types +
                             " are no anomalous pairs: four labels name I(+), SIGI(+), "
                             "I(-), SIGI(-) of types K M K M, or F(+), SIGF(+), F(-), "
                             "SIGF(-) of types G L G L");
  }
  // Reached with one, three or more than four labels; pick_columns does not call this without
  // labels.
  throw std::runtime_error(path + ": " + std::to_string(named.size()) +
                           " labels: give a value and its sigma, or the four columns of "
                           "anomalous pairs");
}

}  // namespace

bool names_a_difference(const std::string& label) {
  std::string upper = label;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // DEL counts only at the start, so "delF" is a difference and "MODEL" is not. On a label shorter
  // than three characters compare takes what there is and finds it unequal.
  return upper.find("ANO") != std::string::npos || upper.find("DIFF") != std::string::npos ||
         upper.compare(0, 3, "DEL") == 0;
}

// Narrows the table to the chosen dataset first; named labels and the search by type both work on
// what is left. Dropping other datasets' columns can also make two columns neighbours that were
// apart in the file, which get_column needs.
ColumnPicks pick_columns(const std::string& path, const ColumnTable& all_columns,
                         const ColumnChoice& choice) {
  ColumnTable columns;
  for (const std::vector<std::string>& column : all_columns)
    if (choice.dataset.empty() || column[kTypeField] == "H" ||
        in_dataset(column, choice.dataset))
      columns.push_back(column);
  // Index columns of type H pass the filter whatever their dataset, so only a column of another
  // type shows that the dataset name matched.
  const bool dataset_found = std::any_of(
      columns.begin(), columns.end(),
      [](const std::vector<std::string>& column) { return column[kTypeField] != "H"; });
  if (!choice.dataset.empty() && !dataset_found)
    throw std::runtime_error(path + ": no dataset " + choice.dataset +
                             "; the datasets: " + dataset_listing(all_columns));
  if (!choice.labels.empty())
    return named_columns(path, columns, choice);
  ColumnPicks picks;
  picks.intensities = get_column(columns, "J", "Q", 0);
  picks.anomalous_plus = get_column(columns, "K", "M", 0);
  picks.anomalous_minus = get_column(columns, "K", "M", 1);
  // Each round passes over one more F/Q candidate until its value label is no difference. For
  // FDIFF, SIGFDIFF, F, SIGF, skip 0 gives FDIFF and skip 1 gives F. The loop ends because
  // get_column returns an empty selection once the candidates run out.
  for (unsigned int skip = 0; picks.amplitudes.empty(); ++skip) {
    const ColumnSelection candidate = get_column(columns, "F", "Q", skip);
    if (candidate.empty())
      break;
    if (!names_a_difference(candidate[1]))
      picks.amplitudes = candidate;
  }
  // One K/M pair is enough to keep the G/L pairs out; the minus pair is not consulted.
  if (picks.intensities.empty() && picks.anomalous_plus.empty() && picks.amplitudes.empty()) {
    picks.amplitude_plus = get_column(columns, "G", "L", 0);
    picks.amplitude_minus = get_column(columns, "G", "L", 1);
  }
  // Throws only when the user named a dataset. Otherwise a file without usable pairs gives picks
  // that are all empty, which the caller has to test for.
  if (!choice.dataset.empty() && picks.intensities.empty() && picks.anomalous_plus.empty() &&
      picks.amplitudes.empty() && picks.amplitude_plus.empty())
    throw std::runtime_error(
        path + ": dataset " + choice.dataset +
        " holds no intensities or amplitudes with sigmas; its columns: " +
        column_listing(columns));
  return picks;
}

ColumnTable column_table(const std::vector<std::string>& descriptions) {
  ColumnTable columns;
  for (const std::string& description : descriptions) {
    std::vector<std::string> fields = string_to_vector(description);
    // A label such as "F obs" splits "/c/d/F obs F" into three fields. Dropping the row keeps part
    // of a label from being taken for the type.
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

// Must be called from within a catch block, since a bare throw with no exception in flight ends
// the program. Exceptions other than Clipper's leave through that throw unchanged, so each path
// out of here throws.
void rethrow_reader_failure(const std::string& path, const std::string& opened_as) {
  try {
    throw;
  } catch (const clipper::Message_fatal& failure) {
    std::string text = failure.text();
    // The search resumes behind the inserted text. With "a.mtz" replaced by "/data/a.mtz" it would
    // otherwise find the name again inside its replacement and never finish.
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

// The qualified name is needed: an unqualified call here would find this function and recurse.
hoarscan::ColumnTable get_column_labels(const std::string& filename) {
  return hoarscan::get_column_labels(filename);
}
