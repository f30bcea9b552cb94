// Reflection text export: mean intensities and amplitudes written as plain text,
// one line per complete reflection, beside the input file.
#ifndef KESTRIN_EXPORT_REFLECTION_EXPORT_H
#define KESTRIN_EXPORT_REFLECTION_EXPORT_H

#include <string>

#include <clipper/clipper.h>

namespace hoarscan {

// Let one writer serve both datatypes.
double i_or_f(const clipper::data32::I_sigI& datum);
double i_or_f(const clipper::data32::F_sigF& datum);
double sigi_or_sigf(const clipper::data32::I_sigI& datum);
double sigi_or_sigf(const clipper::data32::F_sigF& datum);
// "i" or "f", by type alone.
std::string string_i_or_f(const clipper::data32::I_sigI& datum);
std::string string_i_or_f(const clipper::data32::F_sigF& datum);

// Writes "value sigma 1/d^2 epsilon centric" per reflection with value and sigma
// present, to file_id + "_i.txt" or "_f.txt"; returns the file name. Throws the
// string of write_to_file when the file cannot be opened or written.
template <class T>
std::string writeout_data(const clipper::HKL_data<T>& data, const clipper::HKL_info& hkl_info,
                          const std::string& file_id);

extern template std::string writeout_data(const clipper::HKL_data<clipper::data32::I_sigI>&,
                                          const clipper::HKL_info&, const std::string&);
extern template std::string writeout_data(const clipper::HKL_data<clipper::data32::F_sigF>&,
                                          const clipper::HKL_info&, const std::string&);

// Writes "I sigI F sigF 1/d^2 epsilon centric" per reflection with all four present,
// to file_id + "_if.txt"; returns the file name.
std::string writeout_data(const clipper::HKL_data<clipper::data32::I_sigI>& intensities,
                          const clipper::HKL_data<clipper::data32::F_sigF>& amplitudes,
                          const clipper::HKL_info& hkl_info, const std::string& file_id);

}  // namespace hoarscan

#endif
