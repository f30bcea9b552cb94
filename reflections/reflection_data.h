// One MTZ file's reflection data: the reflection list with space group, cell and
// resolution, and up to three kinds of observed data, each with a presence flag.
#ifndef KESTRIN_REFLECTIONS_REFLECTION_DATA_H
#define KESTRIN_REFLECTIONS_REFLECTION_DATA_H

#include <array>
#include <limits>
#include <string>
#include <vector>

#include <clipper/clipper.h>

#include "reflections/column_choice.h"

namespace hoarscan {

// One reflection's merged intensity, for data sets merged elsewhere: the mean
// in value and sigma, or for anomalous pairs I(+) there and I(-) in minus and
// sigma_minus; NaN for a half not measured.
struct MergedIntensity {
  int h, k, l;
  double value, sigma;
  double minus = std::numeric_limits<double>::quiet_NaN();
  double sigma_minus = std::numeric_limits<double>::quiet_NaN();
};

// One reflection of a data set that holds some of another's: its place in that
// data set's list and its values as in MergedIntensity, in single precision as
// the data set keeps them.
struct SubsetIntensity {
  int at;
  float value, sigma;
  float minus = std::numeric_limits<float>::quiet_NaN();
  float sigma_minus = std::numeric_limits<float>::quiet_NaN();
};

// The kind of values the analysis takes from a data set: merged intensities,
// else anomalous intensities, else amplitudes, else anomalous amplitudes.
enum class DataKind { kNone, kIntensities, kAnomalous, kAmplitudes, kAnomalousAmplitudes };

// "intensities", "anomalous", "amplitudes", "anomalous_amplitudes" or "none".
const char* data_kind_name(DataKind kind);

class ReflectionData {
 public:
  ReflectionData();
  // Reads the file at once. Thrown strings (missing file, centrosymmetric space
  // group) are printed on standard output and the object keeps what was read;
  // std::runtime_error (a file the check refuses, or a failure of Clipper's
  // reader) leaves the constructor.
  explicit ReflectionData(const std::string& filename);
  // Each container points to its reflection list; a copy attaches its containers to
  // its own list rather than to the source's.
  ReflectionData(const ReflectionData& other);
  ReflectionData& operator=(const ReflectionData& other);

  // Reads the file into this object, printing the information banner, the
  // column list and one line per kind of data found or missed on the calling
  // thread's progress stream (util/progress_log.h). Throws the std::string
  // "File not found <path>" for a path without a file and "Centrosymmetric
  // space group." (the object keeps what it held); and std::runtime_error with
  // "<path>: " and the reason for a file that check_mtz_file refuses (damaged,
  // no MTZ file, no regular file, names the CCP4 library or Clipper would
  // misread) or that Clipper's reader fails on (no data kind is left then).
  void Import(const std::string& filename);
  // As Import, with the choice of columns the pipeline makes (pick_columns in
  // reflections/mtz_columns.h): what `choice` names, else the automatic one,
  // which passes over F columns labelled as differences and falls back to
  // anomalous amplitudes. Throws std::runtime_error for names not in the file.
  void Import(const std::string& filename, const ColumnChoice& choice);

  // Replaces what the object holds by intensities merged elsewhere (from
  // unmerged observations): a list of exactly these reflections in the space
  // group of the Hall symbol and the cell (A, degrees), labelled `labels`;
  // mean intensities, or anomalous pairs when `anomalous_pairs` is set.
  // `friedel_mates`, where given, gets for each reflection whether Clipper
  // holds it as the Friedel mate of the index given, for SetMergedSubset.
  void SetMergedIntensities(const std::string& filename, const std::string& space_group_hall,
                            const std::array<double, 6>& cell,
                            const std::vector<MergedIntensity>& values,
                            const std::vector<std::string>& labels,
                            bool anomalous_pairs = false,
                            std::vector<bool>* friedel_mates = nullptr);
  // What SetMergedIntensities makes of some of the reflections of `whole`,
  // which it made (with `friedel_mates`), and other values: `values` name
  // them by their place in whole's list, in increasing order. Each one's
  // class and 1/d^2 are copied from whole's list instead of worked out again.
  void SetMergedSubset(const ReflectionData& whole,
                       const std::vector<SubsetIntensity>& values,
                       const std::vector<bool>& friedel_mates, bool anomalous_pairs);

  const clipper::HKL_info& GetInfo() const { return hkl_info; }
  bool ISigIExists() const { return isigi_exists; }
  bool ISigIAnomExists() const { return isigi_anom_exists; }
  bool FSigFExists() const { return fsigf_exists; }
  const clipper::HKL_data<clipper::data32::I_sigI>& GetIsigI() const { return isigi; }
  const clipper::HKL_data<clipper::data32::I_sigI_ano>& GetIsigIAnom() const {
    return isigi_anom;
  }
  const clipper::HKL_data<clipper::data32::F_sigF>& GetFsigF() const { return fsigf; }
  // F(+)/F(-) pairs (G/L columns); only the pipeline's choice reads them.
  bool FSigFAnomExists() const { return fsigf_anom_exists; }
  const clipper::HKL_data<clipper::data32::F_sigF_ano>& GetFsigFAnom() const {
    return fsigf_anom;
  }
  std::string GetFileID() const { return file_id; }

  // The kind the analysis takes, and the labels of the columns it was read from:
  // value and sigma, or the (+) value and sigma, then the (-) ones, for
  // anomalous pairs.
  DataKind AnalysedKind() const;
  const std::vector<std::string>& AnalysedLabels() const;

  // The file has a batch column (type B) and a symmetry-number column (type Y,
  // M/ISYM): unmerged observations as integration programs write them, of which
  // the list keeps one per reflection. A merged file may carry ISYM alone.
  bool Unmerged() const { return unmerged; }

  // Writes the amplitudes and mean intensities as text files beside the input
  // (its path without the extension of its last component, plus "_if.txt",
  // "_f.txt" or "_i.txt"), replacing an earlier export only once the new one
  // is complete. Throws the std::string of write_to_file when the file cannot
  // be opened or written.
  void Write() const;

 private:
  std::string file_id;
  clipper::HKL_info hkl_info;
  clipper::HKL_data<clipper::data32::F_sigF> fsigf;
  clipper::HKL_data<clipper::data32::I_sigI> isigi;
  clipper::HKL_data<clipper::data32::I_sigI_ano> isigi_anom;
  clipper::HKL_data<clipper::data32::F_sigF_ano> fsigf_anom;
  bool fsigf_exists = false;
  bool isigi_exists = false;
  bool isigi_anom_exists = false;
  bool fsigf_anom_exists = false;
  bool unmerged = false;
  std::vector<std::string> fsigf_labels;
  std::vector<std::string> isigi_labels;
  std::vector<std::string> isigi_anom_labels;
  std::vector<std::string> fsigf_anom_labels;

  void ImportChosen(const std::string& filename, const ColumnChoice* choice);
  // Sets the values of SetMergedIntensities and SetMergedSubset onto the new
  // list: values[i] and mates[i] belong to its reflection index_of(i).
  template <class Value, class IndexOf>
  void set_merged_values(const std::vector<Value>& values, const IndexOf& index_of,
                         const std::vector<bool>& mates,
                         const std::vector<std::string>& labels, bool anomalous_pairs);
};

}  // namespace hoarscan

#endif
