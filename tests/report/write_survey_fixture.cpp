// Writes a survey page of many files for the browser test's paging checks:
// file i is "file-NNNN.mtz" with i reflections, every third one with ice in
// ring 2 and possible ice in ring 3, so any sort or filter has an answer known
// beforehand.
// Usage: write_survey_fixture OUT.html FILES
#include <cstdlib>
#include <string>

#include "report/survey_html.h"
#include "util/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  std::vector<hoarscan::SurveyEntry> entries;
  for (unsigned long i = 0; i < std::strtoul(argv[2], nullptr, 10); ++i) {
    hoarscan::SurveyEntry entry;
    entry.file = "file-" + std::to_string(10000 + i).substr(1) + ".mtz";
    entry.status = "ok";
    entry.verdict = i % 3 == 0 ? "ice" : "clean";
    entry.kind = "intensities";
    entry.reflections = i;
    entry.resolution = 2;
    for (int ring = 1; ring <= 3; ++ring)
      entry.calls.push_back({ring, 4.0 - ring * 0.3, 3.9 - ring * 0.3,
                             i % 3 != 0  ? "clean"
                             : ring == 2 ? "ice"
                             : ring == 3 ? "possible"
                                         : "clean"});
    entries.push_back(entry);
  }
  hoarscan::write_file_atomically(argv[1], hoarscan::survey_html(entries, "test"));
  return 0;
}
