// One MTZ file read into a data set, in a single reader session: the reflection
// list, the banner and column list on standard output, and the data found by type.
#include "reflections/reflection_data.h"

#include <algorithm>  // for std::max
#include <cmath>      // for std::isnan, std::sqrt
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <clipper/clipper-ccp4.h>

#include "reflections/ccp4_library_lock.h"
#include "reflections/checked_mtz_file.h"
#include "reflections/mtz_columns.h"
#include "util/file_utils.h"
#include "util/interruption.h"
#include "util/progress_log.h"
#include "util/text_utils.h"
#include "util/thread_c_locale.h"

namespace hoarscan {

namespace {

using clipper::data32::F_sigF;
using clipper::data32::F_sigF_ano;
using clipper::data32::I_sigI;
using clipper::data32::I_sigI_ano;

constexpr int kRuleWidth = 79;
constexpr int kTitleIndent = 30;
constexpr int kReadingIndent = 34;

// Where one session reads to: the data set's own list and containers, so that
// nothing has to be copied after the read.
struct FileContents {
  clipper::HKL_info& info;
  clipper::HKL_data<F_sigF>& fsigf;
  clipper::HKL_data<I_sigI>& isigi;
  clipper::HKL_data<I_sigI_ano>& isigi_anom;
  clipper::HKL_data<F_sigF_ano>& fsigf_anom;
  // The (-) pair when it lies in another dataset than the (+) pair.
  clipper::HKL_data<I_sigI_ano> isigi_anom_minus{};
  clipper::HKL_data<F_sigF_ano> fsigf_anom_minus{};
  bool list_replaced = false;
  bool fsigf_found = false;
  bool isigi_found = false;
  bool isigi_anom_found = false;
  bool fsigf_anom_found = false;
  bool anom_pairs_apart = false;
  bool amplitude_pairs_apart = false;
  bool unmerged = false;
  std::vector<std::string> fsigf_labels{};
  std::vector<std::string> isigi_labels{};
  std::vector<std::string> isigi_anom_labels{};
  std::vector<std::string> fsigf_anom_labels{};
};

// The four fields of an anomalous pair, whatever the kind of value.
struct Halves {
  float &plus, &sigma_plus, &minus, &sigma_minus;
};
Halves halves(I_sigI_ano& pair) {
  return {pair.I_pl(), pair.sigI_pl(), pair.I_mi(), pair.sigI_mi()};
}
Halves halves(F_sigF_ano& pair) {
  return {pair.f_pl(), pair.sigf_pl(), pair.f_mi(), pair.sigf_mi()};
}

// Clipper's assignment copies values only between containers of one list: take
// the source's list first, then point the copy to `own`, a copy of that list.
template <class T>
void copy_onto(const clipper::HKL_data<T>& source, const clipper::HKL_info& own,
               clipper::HKL_data<T>& target) {
  target.init(source);
  target = source;
  if (!target.is_null())
    target.init(own, own.cell());
}

// A container of an earlier list would be read past its end against a new one:
// attach it to the current list with every value missing.
template <class T>
void clear_onto(const clipper::HKL_info& info, clipper::HKL_data<T>& data) {
  if (data.is_null())
    return;
  data.init(info, info.cell());
  data = T();
}

template <class T>
void register_import(clipper::CCP4MTZfile& mtz, const clipper::HKL_info& info,
                     const std::string& import_path, clipper::HKL_data<T>& data) {
  // A fresh container starts all missing; one from an earlier file would keep
  // its old values wherever this file has none.
  const bool reused = !data.is_null();
  data.init(info, info.cell());
  if (reused)
    data = T();
  mtz.import_hkl_data(data, import_path);
}

bool has_column_type(const ColumnTable& columns, const std::string& type) {
  for (const std::vector<std::string>& column : columns)
    if (column[1] == type)
      return true;
  return false;
}

void print_rule() { progress_log() << std::string(kRuleWidth, '_') << std::endl; }

// The numbers in the classic locale, whatever the client gave the stream.
void print_banner(const clipper::HKL_info& info) {
  const clipper::Cell& cell = info.cell();
  progress_log() << std::endl;
  print_rule();
  progress_log() << std::endl;
  progress_log() << std::string(kTitleIndent, ' ') << "MTZ FILE INFORMATION" << std::endl;
  progress_log() << std::endl;
  progress_log() << "Space Group:\t\t" << info.spacegroup().symbol_hm() << std::endl;
  std::ostringstream dimensions = classic_stream(progress_log());
  dimensions << "Cell Dimensions:\t(" << cell.a() << ", " << cell.b() << ", " << cell.c()
             << ")(" << cell.alpha_deg() << ", " << cell.beta_deg() << ", "
             << cell.gamma_deg() << ")";
  progress_log() << dimensions.str() << std::endl;
  std::ostringstream resolution = classic_stream(progress_log());
  resolution << "Resolution:\t\t" << info.resolution().limit();
  progress_log() << resolution.str() << std::endl;
}

void print_column_list(const ColumnTable& columns) {
  progress_log() << std::endl << "MTZ Data Column Labels:";
  for (std::size_t i = 0; i < columns.size(); ++i)
    progress_log() << std::endl
                   << std::to_string(i) << '\t' << columns[i][0] << '\t' << columns[i][1];
  progress_log() << std::endl;
  print_rule();
  progress_log() << std::endl;
  progress_log() << std::string(kReadingIndent, ' ') << "READING DATA:" << std::endl;
}

void print_message(const std::string& message) {
  progress_log() << std::endl << message << std::endl;
}

std::string reading_message(const ColumnSelection& selection) {
  return "Reading intensity columns: " + selection[1] + " and " + selection[2];
}

// The dataset path that the import path starts with.
std::string selection_dataset(const ColumnSelection& selection) {
  const std::size_t brackets = selection[1].size() + selection[2].size() + 3;
  return selection[0].substr(0, selection[0].size() - brackets);
}

// Both pairs were read as the I(+) fields of their own container, and Clipper
// moved a value to the I(-) fields wherever the file's index is the Friedel mate
// of the list's. So the second pair's value lies in the field opposite to the one
// the first pair's would take; picking it from there gives what one import of
// all four columns gives.
template <class T>
void merge_friedel_halves(const clipper::HKL_data<T>& minus_pair,
                          clipper::HKL_data<T>& plus_pair) {
  const int reflections = plus_pair.base_hkl_info().num_reflections();
  for (int i = 0; i < reflections; ++i) {
    T first_copy = plus_pair[i];
    T second_copy = minus_pair[i];
    const Halves first = halves(first_copy);
    const Halves second = halves(second_copy);
    const Halves merged = halves(plus_pair[i]);
    if (std::isnan(first.plus)) {
      merged.plus = second.minus;
      merged.sigma_plus = second.sigma_minus;
    }
    if (!std::isnan(second.plus)) {
      merged.minus = second.plus;
      merged.sigma_minus = second.sigma_plus;
    }
  }
}

// Where the columns of one kind of anomalous pairs go.
template <class T>
struct PairTarget {
  clipper::HKL_data<T>& plus;
  clipper::HKL_data<T>& minus;  // the (-) pair read apart
  bool& found;
  bool& apart;
  std::vector<std::string>& labels;
};

// Steps c and d: the first pair is the (+) half, the second the (-) half. A single
// pair, or both steps landing on the same pair, is the (+) half alone.
template <class T>
void register_pairs(clipper::CCP4MTZfile& mtz, const clipper::HKL_info& info,
                    const ColumnSelection& first, const ColumnSelection& second,
                    PairTarget<T> target) {
  std::vector<const ColumnSelection*> pairs;
  for (const ColumnSelection* pair : {&first, &second})
    if (!pair->empty() && (pairs.empty() || *pairs.front() != *pair))
      pairs.push_back(pair);
  if (pairs.empty())
    return;
  target.found = true;
  for (const ColumnSelection* pair : pairs) {
    target.labels.push_back((*pair)[1]);
    target.labels.push_back((*pair)[2]);
  }
  if (pairs.size() == 1) {
    register_import(mtz, info, (*pairs[0])[0], target.plus);
    return;
  }
  const std::string dataset = selection_dataset(*pairs[0]);
  if (dataset == selection_dataset(*pairs[1])) {
    // One import lets Clipper place both halves by the Friedel relation itself.
    const std::string import_path = dataset + "[" + (*pairs[0])[1] + " " + (*pairs[0])[2] +
                                    " " + (*pairs[1])[1] + " " + (*pairs[1])[2] + "]";
    register_import(mtz, info, import_path, target.plus);
    return;
  }
  target.apart = true;
  register_import(mtz, info, (*pairs[0])[0], target.plus);
  register_import(mtz, info, (*pairs[1])[0], target.minus);
}

void register_anomalous(clipper::CCP4MTZfile& mtz, const ColumnSelection& first,
                        const ColumnSelection& second, FileContents& contents) {
  register_pairs(mtz, contents.info, first, second,
                 PairTarget<I_sigI_ano>{contents.isigi_anom, contents.isigi_anom_minus,
                                        contents.isigi_anom_found, contents.anom_pairs_apart,
                                        contents.isigi_anom_labels});
}

// The pipeline's columns, as pick_columns chose them.
void register_picks(clipper::CCP4MTZfile& mtz, const ColumnPicks& picks,
                    FileContents& contents) {
  if (!picks.amplitudes.empty()) {
    print_message("Reading amplitude columns: " + picks.amplitudes[1] + " and " +
                  picks.amplitudes[2]);
    contents.fsigf_found = true;
    contents.fsigf_labels = {picks.amplitudes[1], picks.amplitudes[2]};
    register_import(mtz, contents.info, picks.amplitudes[0], contents.fsigf);
  }
  if (!picks.intensities.empty()) {
    print_message(reading_message(picks.intensities));
    contents.isigi_found = true;
    contents.isigi_labels = {picks.intensities[1], picks.intensities[2]};
    register_import(mtz, contents.info, picks.intensities[0], contents.isigi);
  }
  for (const ColumnSelection* pair : {&picks.anomalous_plus, &picks.anomalous_minus})
    if (!pair->empty())
      print_message(reading_message(*pair));
  register_anomalous(mtz, picks.anomalous_plus, picks.anomalous_minus, contents);
  for (const ColumnSelection* pair : {&picks.amplitude_plus, &picks.amplitude_minus})
    if (!pair->empty())
      print_message("Reading anomalous amplitude columns: " + (*pair)[1] + " and " +
                    (*pair)[2]);
  register_pairs(
      mtz, contents.info, picks.amplitude_plus, picks.amplitude_minus,
      PairTarget<F_sigF_ano>{contents.fsigf_anom, contents.fsigf_anom_minus,
                             contents.fsigf_anom_found, contents.amplitude_pairs_apart,
                             contents.fsigf_anom_labels});
}

// One reader session: list, banner, columns, reading messages and the transfer of
// every container chosen, at close_read. Without a choice, the columns are
// chosen as hoarscan always has; `filename` names the file in messages.
void read_file(const std::string& filename, const CheckedMtzFile& checked,
               const ColumnChoice* choice, FileContents& contents) {
  // The containers live in the caller, so they outlive the reader even when a
  // failure unwinds past it.
  LockedMtzReader reader;
  clipper::CCP4MTZfile& mtz = reader.file();
  reader.open_read(checked.ReaderPath());
  // The reader has the space group from the header already; refusing here
  // leaves the data set's list as it was.
  if (is_centrosymmetric(mtz.spacegroup())) {
    reader.close_read();
    throw std::string("Centrosymmetric space group.");
  }
  contents.list_replaced = true;
  // Clipper fills a list that holds one already within that list's own space
  // group and cell, so an earlier file's list is dropped first.
  check_interruption();
  contents.info = clipper::HKL_info();
  mtz.import_hkl_info(contents.info, true);
  check_interruption();
  print_banner(contents.info);
  const std::vector<clipper::String> descriptions = mtz.column_labels();
  const ColumnTable columns =
      column_table(std::vector<std::string>(descriptions.begin(), descriptions.end()));
  print_column_list(columns);
  contents.unmerged = has_column_type(columns, "B") && has_column_type(columns, "Y");
  if (choice != nullptr) {
    const ColumnPicks picks = pick_columns(filename, columns, *choice);
    register_picks(mtz, picks, contents);
    reader.close_read();
    if (contents.anom_pairs_apart)
      merge_friedel_halves(contents.isigi_anom_minus, contents.isigi_anom);
    if (contents.amplitude_pairs_apart)
      merge_friedel_halves(contents.fsigf_anom_minus, contents.fsigf_anom);
    return;
  }

  const ColumnSelection amplitudes = get_column(columns, "F", "Q", 0);
  if (!amplitudes.empty()) {
    print_message("Reading amplitude columns: " + amplitudes[1] + " and " + amplitudes[2]);
    contents.fsigf_found = true;
    contents.fsigf_labels = {amplitudes[1], amplitudes[2]};
    register_import(mtz, contents.info, amplitudes[0], contents.fsigf);
  }
  const ColumnSelection intensities = get_column(columns, "J", "Q", 0);
  if (!intensities.empty()) {
    print_message(reading_message(intensities));
    contents.isigi_found = true;
    contents.isigi_labels = {intensities[1], intensities[2]};
    register_import(mtz, contents.info, intensities[0], contents.isigi);
  } else {
    print_message("Failed reading intensity columns: " + std::to_string(intensities.size()));
  }
  const ColumnSelection plus_pair = get_column(columns, "K", "M", 0);
  print_message(plus_pair.empty() ? "Failed on reading I(+) and I(-) columns: "
                                  : reading_message(plus_pair));
  const ColumnSelection minus_pair = get_column(columns, "K", "M", 1);
  print_message(minus_pair.empty() ? "Failed on reading intensity columns: "
                                   : reading_message(minus_pair));
  register_anomalous(mtz, plus_pair, minus_pair, contents);
  reader.close_read();

  if (contents.anom_pairs_apart)
    merge_friedel_halves(contents.isigi_anom_minus, contents.isigi_anom);
}

}  // namespace

ReflectionData::ReflectionData() = default;

ReflectionData::ReflectionData(const std::string& filename) {
  try {
    Import(filename);
  } catch (const std::string& message) {
    progress_log() << "Exception caught in ReflectionData constructor: " << message
                   << std::endl;
  }
}

ReflectionData::ReflectionData(const ReflectionData& other)
    : file_id(other.file_id),
      hkl_info(other.hkl_info),
      fsigf_exists(other.fsigf_exists),
      isigi_exists(other.isigi_exists),
      isigi_anom_exists(other.isigi_anom_exists),
      fsigf_anom_exists(other.fsigf_anom_exists),
      unmerged(other.unmerged),
      fsigf_labels(other.fsigf_labels),
      isigi_labels(other.isigi_labels),
      isigi_anom_labels(other.isigi_anom_labels),
      fsigf_anom_labels(other.fsigf_anom_labels) {
  copy_onto(other.fsigf, hkl_info, fsigf);
  copy_onto(other.isigi, hkl_info, isigi);
  copy_onto(other.isigi_anom, hkl_info, isigi_anom);
  copy_onto(other.fsigf_anom, hkl_info, fsigf_anom);
}

ReflectionData& ReflectionData::operator=(const ReflectionData& other) {
  if (this == &other)
    return *this;
  file_id = other.file_id;
  hkl_info = other.hkl_info;
  copy_onto(other.fsigf, hkl_info, fsigf);
  copy_onto(other.isigi, hkl_info, isigi);
  copy_onto(other.isigi_anom, hkl_info, isigi_anom);
  copy_onto(other.fsigf_anom, hkl_info, fsigf_anom);
  fsigf_exists = other.fsigf_exists;
  isigi_exists = other.isigi_exists;
  isigi_anom_exists = other.isigi_anom_exists;
  fsigf_anom_exists = other.fsigf_anom_exists;
  unmerged = other.unmerged;
  fsigf_labels = other.fsigf_labels;
  isigi_labels = other.isigi_labels;
  isigi_anom_labels = other.isigi_anom_labels;
  fsigf_anom_labels = other.fsigf_anom_labels;
  return *this;
}

void ReflectionData::Import(const std::string& filename) { ImportChosen(filename, nullptr); }

void ReflectionData::Import(const std::string& filename, const ColumnChoice& choice) {
  ImportChosen(filename, &choice);
}

void ReflectionData::ImportChosen(const std::string& filename, const ColumnChoice* choice) {
  check_file_exists_safe(filename);
  file_id = delete_ext(filename);
  FileContents contents{hkl_info, fsigf, isigi, isigi_anom, fsigf_anom};
  std::string opened_as;
  try {
    const CheckedMtzFile checked(filename);
    opened_as = checked.ReaderPath();
    check_interruption();
    const ThreadCLocale c_locale;  // the CCP4 library parses with the C locale
    read_file(filename, checked, choice, contents);
  } catch (...) {
    // A read that failed after the list was replaced leaves no container that
    // belongs to another list and no flag that promises data.
    if (contents.list_replaced) {
      clear_onto(hkl_info, fsigf);
      clear_onto(hkl_info, isigi);
      clear_onto(hkl_info, isigi_anom);
      clear_onto(hkl_info, fsigf_anom);
      fsigf_exists = isigi_exists = isigi_anom_exists = fsigf_anom_exists = unmerged = false;
    }
    rethrow_reader_failure(filename, opened_as);
  }
  // Kinds this file lacks lose what an earlier file gave them: those values
  // belong to the earlier list.
  if (!contents.fsigf_found)
    clear_onto(hkl_info, fsigf);
  if (!contents.isigi_found)
    clear_onto(hkl_info, isigi);
  if (!contents.isigi_anom_found)
    clear_onto(hkl_info, isigi_anom);
  if (!contents.fsigf_anom_found)
    clear_onto(hkl_info, fsigf_anom);
  fsigf_exists = contents.fsigf_found;
  isigi_exists = contents.isigi_found;
  isigi_anom_exists = contents.isigi_anom_found;
  fsigf_anom_exists = contents.fsigf_anom_found;
  unmerged = contents.unmerged;
  fsigf_labels = contents.fsigf_labels;
  isigi_labels = contents.isigi_labels;
  isigi_anom_labels = contents.isigi_anom_labels;
  fsigf_anom_labels = contents.fsigf_anom_labels;
}

namespace {

// Clipper's list of some of another list's reflections, in that list's order:
// what add_hkl_list makes of them, with each one's class and 1/d^2 copied
// instead of worked out again from the space group.
class HklSubset : public clipper::HKL_info {
 public:
  HklSubset(const clipper::HKL_info& whole, const clipper::Resolution& resolution,
            const std::vector<SubsetIntensity>& values) {
    init(whole.spacegroup(), whole.cell(), resolution);
    hkl.reserve(values.size());
    hkl_class_lookup.reserve(values.size());
    invresolsq_lookup.reserve(values.size());
    for (const SubsetIntensity& value : values) {
      hkl.push_back(whole.hkl_of(value.at));
      hkl_class_lookup.push_back(whole.hkl_class(value.at));
      invresolsq_lookup.push_back(whole.invresolsq(value.at));
      // over the single-precision values, as update_hkl_list takes it
      invresolsq_range_.include(invresolsq_lookup.back());
    }
    lookup.init(hkl);
  }
};

// Clipper leaves out reflections past the limit, and the last one would fall
// on it; a millionth keeps it in.
clipper::Resolution resolution_keeping(double max_invresolsq) {
  return clipper::Resolution(max_invresolsq > 0 ? (1 - 1e-6) / std::sqrt(max_invresolsq)
                                                : 1.0);
}

}  // namespace

void ReflectionData::SetMergedIntensities(const std::string& filename,
                                          const std::string& space_group_hall,
                                          const std::array<double, 6>& cell_values,
                                          const std::vector<MergedIntensity>& values,
                                          const std::vector<std::string>& labels,
                                          bool anomalous_pairs,
                                          std::vector<bool>* friedel_mates) {
  const clipper::Spacegroup spacegroup{
      clipper::Spgr_descr(space_group_hall, clipper::Spgr_descr::Hall)};
  const clipper::Cell cell{clipper::Cell_descr(cell_values[0], cell_values[1], cell_values[2],
                                               cell_values[3], cell_values[4],
                                               cell_values[5])};
  // The list is put into Clipper's asymmetric unit, which is not gemmi's.
  // Where its index there is the Friedel mate of gemmi's, I(+) and I(-) trade places.
  std::vector<clipper::HKL> list;
  std::vector<bool> mate;
  list.reserve(values.size());
  mate.reserve(values.size());
  double max_invresolsq = 0;
  clipper::HKL_info asu_finder(spacegroup, cell, clipper::Resolution(1.0));
  for (const MergedIntensity& value : values) {
    int sym;
    bool friedel;
    list.push_back(
        asu_finder.find_sym(clipper::HKL(value.h, value.k, value.l), sym, friedel));
    mate.push_back(friedel);
    max_invresolsq = std::max(max_invresolsq, list.back().invresolsq(cell));
  }
  file_id = delete_ext(filename);
  hkl_info = clipper::HKL_info(spacegroup, cell, resolution_keeping(max_invresolsq));
  hkl_info.add_hkl_list(list);
  const auto index_of = [&](std::size_t i) {
    const int index = hkl_info.index_of(list[i]);
    if (index < 0)  // past the limit or systematically absent: the caller's fault
      throw std::logic_error("a merged reflection that Clipper's list does not hold");
    return index;
  };
  set_merged_values(values, index_of, mate, labels, anomalous_pairs);
  if (friedel_mates != nullptr)
    *friedel_mates = std::move(mate);
}

void ReflectionData::SetMergedSubset(const ReflectionData& whole,
                                     const std::vector<SubsetIntensity>& values,
                                     const std::vector<bool>& friedel_mates,
                                     bool anomalous_pairs) {
  const clipper::HKL_info& whole_info = whole.hkl_info;
  double max_invresolsq = 0;
  std::vector<bool> mate;
  mate.reserve(values.size());
  for (const SubsetIntensity& value : values) {
    max_invresolsq =
        std::max(max_invresolsq, whole_info.hkl_of(value.at).invresolsq(whole_info.cell()));
    mate.push_back(anomalous_pairs && friedel_mates[static_cast<std::size_t>(value.at)]);
  }
  file_id = whole.file_id;
  hkl_info = HklSubset(whole_info, resolution_keeping(max_invresolsq), values);
  set_merged_values(
      values, [](std::size_t i) { return static_cast<int>(i); }, mate,
      anomalous_pairs ? whole.isigi_anom_labels : whole.isigi_labels, anomalous_pairs);
}

template <class Value, class IndexOf>
void ReflectionData::set_merged_values(const std::vector<Value>& values,
                                       const IndexOf& index_of,
                                       const std::vector<bool>& mates,
                                       const std::vector<std::string>& labels,
                                       bool anomalous_pairs) {
  // Only the kind the values are gets a list: one of the other kind, all
  // missing, would take more room than the values (I(+), I(-), their sigmas
  // and covariance: 20 bytes a reflection, in the sweep's and every range's).
  if (anomalous_pairs) {
    isigi_anom.init(hkl_info, hkl_info.cell());
    isigi_anom = I_sigI_ano();
  } else {
    isigi.init(hkl_info, hkl_info.cell());
    isigi = I_sigI();
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = index_of(i);
    const Value& value = values[i];
    if (!anomalous_pairs) {
      isigi[index] = I_sigI(static_cast<float>(value.value), static_cast<float>(value.sigma));
      continue;
    }
    I_sigI_ano& pair = isigi_anom[index];
    pair.I_pl() = static_cast<float>(value.value);
    pair.sigI_pl() = static_cast<float>(value.sigma);
    pair.I_mi() = static_cast<float>(value.minus);
    pair.sigI_mi() = static_cast<float>(value.sigma_minus);
    if (mates[i])
      pair.friedel();
  }
  clear_onto(hkl_info, fsigf);
  if (anomalous_pairs)
    clear_onto(hkl_info, isigi);
  else
    clear_onto(hkl_info, isigi_anom);
  isigi_exists = !anomalous_pairs;
  isigi_anom_exists = anomalous_pairs;
  fsigf_exists = unmerged = false;
  fsigf_labels.clear();
  isigi_labels.clear();
  isigi_anom_labels.clear();
  (anomalous_pairs ? isigi_anom_labels : isigi_labels) = labels;
}

DataKind ReflectionData::AnalysedKind() const {
  if (isigi_exists)
    return DataKind::kIntensities;
  if (isigi_anom_exists)
    return DataKind::kAnomalous;
  if (fsigf_exists)
    return DataKind::kAmplitudes;
  if (fsigf_anom_exists)
    return DataKind::kAnomalousAmplitudes;
  return DataKind::kNone;
}

const std::vector<std::string>& ReflectionData::AnalysedLabels() const {
  static const std::vector<std::string> none;
  switch (AnalysedKind()) {
    case DataKind::kIntensities:
      return isigi_labels;
    case DataKind::kAnomalous:
      return isigi_anom_labels;
    case DataKind::kAmplitudes:
      return fsigf_labels;
    case DataKind::kAnomalousAmplitudes:
      return fsigf_anom_labels;
    case DataKind::kNone:
      break;
  }
  return none;
}

const char* data_kind_name(DataKind kind) {
  switch (kind) {
    case DataKind::kIntensities:
      return "intensities";
    case DataKind::kAnomalous:
      return "anomalous";
    case DataKind::kAmplitudes:
      return "amplitudes";
    case DataKind::kAnomalousAmplitudes:
      return "anomalous_amplitudes";
    case DataKind::kNone:
      break;
  }
  return "none";
}

}  // namespace hoarscan
