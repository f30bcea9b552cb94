// Reflection text export, and ReflectionData::Write, which lives here so that the
// data set itself does not depend on the export.
#include "export/reflection_export.h"

#include <iostream>
#include <sstream>

#include "reflections/reflection_data.h"
#include "util/text_utils.h"

namespace hoarscan {

namespace {

using clipper::data32::F_sigF;
using clipper::data32::I_sigI;

// Finishes a line the caller has begun: both writers leave a space after their last value, and the
// line end comes from here, so call it exactly once per line started. An acentric reflection of
// epsilon 2 ends in "2 0".
void write_reflection_tail(std::ostringstream& text, const clipper::HKL_info& hkl_info,
                           int index) {
  const clipper::HKL_class reflection_class = hkl_info.hkl_class(index);
  // 1/d^2 is held in single precision; epsilon is a small whole number.
  text << static_cast<double>(hkl_info.invresolsq(index)) << ' '
       << static_cast<int>(reflection_class.epsilon()) << ' '
       << (reflection_class.centric() ? 1 : 0) << '\n';
}

}  // namespace

double i_or_f(const I_sigI& datum) { return datum.I(); }
double i_or_f(const F_sigF& datum) { return datum.f(); }
double sigi_or_sigf(const I_sigI& datum) { return datum.sigI(); }
double sigi_or_sigf(const F_sigF& datum) { return datum.sigf(); }
// The argument only selects the overload, so a default-built datum will do.
std::string string_i_or_f(const I_sigI&) { return "i"; }
std::string string_i_or_f(const F_sigF&) { return "f"; }

template <class T>
std::string writeout_data(const clipper::HKL_data<T>& data, const clipper::HKL_info& hkl_info,
                          const std::string& file_id) {
  // The lines gather in memory and reach write_to_file in one piece after the loop.
  std::ostringstream text = classic_stream();
  for (int i = 0; i < hkl_info.num_reflections(); ++i) {
    // One index serves both the values and the reflection list, so data must be laid out on this
    // same hkl_info.
    if (data[i].missing())
      continue;
    text << i_or_f(data[i]) << ' ' << sigi_or_sigf(data[i]) << ' ';
    write_reflection_tail(text, hkl_info, i);
  }
  // For file_id "x" and intensities this gives "x_i.txt".
  const std::string filename = file_id + "_" + string_i_or_f(T()) + ".txt";
  write_to_file(filename, text.str());
  return filename;
}

// The template body is visible in this file alone, so these two instantiations are what other
// files link to. Another datatype needs its own here, an extern declaration in the header and the
// overloads above.
template std::string writeout_data(const clipper::HKL_data<I_sigI>&, const clipper::HKL_info&,
                                   const std::string&);
template std::string writeout_data(const clipper::HKL_data<F_sigF>&, const clipper::HKL_info&,
                                   const std::string&);

std::string writeout_data(const clipper::HKL_data<I_sigI>& intensities,
                          const clipper::HKL_data<F_sigF>& amplitudes,
                          const clipper::HKL_info& hkl_info, const std::string& file_id) {
  std::ostringstream text = classic_stream();
  for (int i = 0; i < hkl_info.num_reflections(); ++i) {
    // A reflection lacking either kind is dropped whole, which keeps seven columns on every line.
    if (intensities[i].missing() || amplitudes[i].missing())
      continue;
    text << i_or_f(intensities[i]) << ' ' << sigi_or_sigf(intensities[i]) << ' '
         << i_or_f(amplitudes[i]) << ' ' << sigi_or_sigf(amplitudes[i]) << ' ';
    write_reflection_tail(text, hkl_info, i);
  }
  const std::string filename = file_id + "_if.txt";
  write_to_file(filename, text.str());
  return filename;
}

void ReflectionData::Write() const {
  std::string filename;
  // Must come first: either single test below would also hold when both kinds exist, and would
  // export just one.
  if (fsigf_exists && isigi_exists) {
    filename = writeout_data(isigi, fsigf, hkl_info, file_id);
  } else if (fsigf_exists) {
    filename = writeout_data(fsigf, hkl_info, file_id);
  } else if (isigi_exists) {
    filename = writeout_data(isigi, hkl_info, file_id);
  } else {
    // Anomalous intensities are never exported, so there may be nothing to write.
    std::cout << "No amplitudes or mean intensities to write out." << std::endl;
    // Leaves early because filename is still empty and the closing message would name no file.
    return;
  }
  std::cout << "Written reflections out to " << filename << std::endl;
}

}  // namespace hoarscan
