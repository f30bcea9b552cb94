// MTZ column labels and selection: the reflection list of a file, its columns with
// their MTZ types, value/sigma pairs found by type, and data read through them.
#ifndef KESTRIN_REFLECTIONS_MTZ_COLUMNS_H
#define KESTRIN_REFLECTIONS_MTZ_COLUMNS_H

#include <string>
#include <vector>

#include <clipper/clipper.h>

#include "reflections/column_choice.h"

namespace hoarscan {

// One entry per column, in the reader's order: [0] the column path
// /crystal/dataset/label, [1] the MTZ type letter.
using ColumnTable = std::vector<std::vector<std::string>>;

// Each function that reads the file passes it through check_mtz_file first and
// throws std::runtime_error ("<path>: " and the reason) for a file the check
// refuses or Clipper's reader fails on.

// Empty, or [0] the import path /crystal/dataset/[VALUE SIGMA], [1] the value
// label, [2] the sigma label.
using ColumnSelection = std::vector<std::string>;

// The file's reflection list (generated to the resolution limit). Throws the
// std::string "Centrosymmetric space group." for a space group with an
// inversion centre.
clipper::HKL_info read_mtz_info(const std::string& filename);

// The file's columns. A description that does not split into exactly a path and a
// type (a name holding a blank) is dropped, with a warning line on standard output.
ColumnTable get_column_labels(const std::string& filename);

// The value/sigma pair of the given types that are neighbours in the table and lie
// in one dataset. Candidates are counted in table order, a pair spanning two
// datasets included; the first `skip` of them are passed over.
ColumnSelection get_column(const ColumnTable& columns, const std::string& value_type,
                           const std::string& sigma_type, unsigned int skip);

// Import path and labels for two columns of one dataset; empty when the datasets
// differ. The label is the whole last path component, dots included.
ColumnSelection get_import(const std::string& value_path, const std::string& sigma_path);

// The columns named by the import path, in a container attached to hkl_info (which
// must outlive it); NaN wherever the file has no value.
template <class T>
clipper::HKL_data<T> read_mtz_data(const std::string& filename,
                                   const std::string& import_path,
                                   const clipper::HKL_info& hkl_info);

extern template clipper::HKL_data<clipper::data32::F_sigF> read_mtz_data(
    const std::string&, const std::string&, const clipper::HKL_info&);
extern template clipper::HKL_data<clipper::data32::I_sigI> read_mtz_data(
    const std::string&, const std::string&, const clipper::HKL_info&);
extern template clipper::HKL_data<clipper::data32::I_sigI_ano> read_mtz_data(
    const std::string&, const std::string&, const clipper::HKL_info&);

// What the pipeline reads from a file's columns; each selection empty, or as
// get_column gives it.
struct ColumnPicks {
  ColumnSelection intensities;
  ColumnSelection anomalous_plus, anomalous_minus;  // K/M pairs
  ColumnSelection amplitudes;
  ColumnSelection amplitude_plus, amplitude_minus;  // G/L pairs
};

// The columns a user named (labels, dataset), else the first J/Q pair, the
// first two K/M pairs, the first F/Q pair whose value is no difference, and
// only when none of these is there, the first two G/L pairs. Throws
// std::runtime_error ("<path>: " and the reason, listing what the file holds)
// for a dataset or label that is not in the file, a label in several
// datasets, or labels of types that make no value and sigma.
ColumnPicks pick_columns(const std::string& path, const ColumnTable& columns,
                         const ColumnChoice& choice);

// True for a label that marks an F-typed column as a difference rather than
// amplitudes: holding ANO (ANOM, DANO) or DIFF, or starting with DEL, in any
// case.
bool names_a_difference(const std::string& label);

// Building blocks shared with ReflectionData, which reads a file in one session.

// Column table from the reader's descriptions ("/crystal/dataset/label type"),
// with the same dropping and warnings as get_column_labels.
ColumnTable column_table(const std::vector<std::string>& descriptions);

// Rethrows the exception being handled, a failure of Clipper's reader
// (clipper::Message_fatal, which is no std::exception) as std::runtime_error
// with "<path>: Clipper cannot read the file: " and its text; `opened_as`,
// the name the reader was given where it differs, is replaced by `path`.
[[noreturn]] void rethrow_reader_failure(const std::string& path,
                                         const std::string& opened_as = "");

// True when the space group holds an inversion centre.
bool is_centrosymmetric(const clipper::Spacegroup& spacegroup);

}  // namespace hoarscan

// The column table, offered outside the namespace as well.
hoarscan::ColumnTable get_column_labels(const std::string& filename);

#endif
