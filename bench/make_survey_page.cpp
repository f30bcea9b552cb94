// Writes a survey page of many made-up files for bench/survey_render.py: the
// page's size and render time at the sizes of a large survey, without
// analysing that many files. The mix is meant to look like a survey of real
// files: resolution limits from 1.2 to 3.2 A (the rings beyond not covered), a
// tenth of the files with one or two rings called ice, a fifth with a ring
// called possible, 3 % refused with a message.
// Usage: make_survey_page OUT.html --files N [--seed S]
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "analysis/ice_rings.h"
#include "facade/analyse_file.h"
#include "report/survey_html.h"
#include "util/atomic_file.h"

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[2]) != "--files") {
    std::cerr << "usage: make_survey_page OUT.html --files N [--seed S]\n";
    return 2;
  }
  const unsigned long files = std::strtoul(argv[3], nullptr, 10);
  const unsigned long seed = argc >= 6 ? std::strtoul(argv[5], nullptr, 10) : 1;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  const auto& ranges = hoarscan::built_in_ice_rings().Ranges();

  std::vector<hoarscan::SurveyEntry> entries;
  for (unsigned long i = 0; i < files; ++i) {
    hoarscan::SurveyEntry entry;
    const std::string number = std::to_string(100000 + i).substr(1);
    entry.file = "/data/survey/run-" + std::to_string(i / 250) + "/sample_" + number +
                 "_refine_free.mtz";
    if (uniform(random) < 0.03) {
      entry.status = "failed";
      entry.message = entry.file +
                      ": damaged MTZ header: the header records end without an "
                      "END record (cut short?)";
      entries.push_back(entry);
      continue;
    }
    entry.page = "sample_" + number + "_refine_free.mtz.html";
    entry.status = "ok";
    entry.kind = uniform(random) < 0.6 ? "intensities" : "amplitudes";
    entry.reflections = 10000 + static_cast<unsigned long>(uniform(random) * 90000);
    entry.resolution = 1.2 + 2.0 * uniform(random);
    const bool ice = uniform(random) < 0.1;
    const bool possible = uniform(random) < 0.2;
    const int ice_ring = 1 + static_cast<int>(uniform(random) * 6);
    const int second_ice_ring = uniform(random) < 0.5 ? 5 : 0;
    const int possible_ring = 1 + static_cast<int>(uniform(random) * 6);
    for (std::size_t ring = 0; ring < ranges.size(); ++ring) {
      hoarscan::SurveyRingCall call;
      call.ring = static_cast<int>(ring) + 1;
      call.d_max = 1 / std::sqrt(ranges[ring].first);
      call.d_min = 1 / std::sqrt(ranges[ring].second);
      if (call.d_min < entry.resolution)
        call.call = "not covered";
      else if (ice && (call.ring == ice_ring || call.ring == second_ice_ring))
        call.call = "ice";
      else if (possible && call.ring == possible_ring)
        call.call = "possible";
      else
        call.call = "clean";
      entry.calls.push_back(call);
    }
    bool any_ice = false, any_possible = false;
    for (const auto& call : entry.calls) {
      any_ice |= call.call == "ice";
      any_possible |= call.call == "possible";
    }
    entry.verdict = any_ice ? "ice" : any_possible ? "possible" : "clean";
    entries.push_back(entry);
  }
  hoarscan::write_file_atomically(
      argv[1], hoarscan::survey_html(entries, hoarscan::kestrin_version()));
  return 0;
}
